#ifndef DESKTOPUI_SINGLETON_DISPLAYLOSS_H_
#define DESKTOPUI_SINGLETON_DISPLAYLOSS_H_

// A logout may end the X server while the program shuts down. The toolkit
// then ends the process at once, with status 1, as soon as a call finds the
// display's connection lost (closing the window does), and the shutdown's
// end goes unlogged. Going on is no choice: the drawing library waits for
// the display forever once it is gone. From this call on, the loss is logged
// first ("the display's connection was lost during the shutdown: the
// process ends here, with status 1"), then the toolkit ends the process as
// before. Without an X display (Wayland, none), nothing changes. The thread
// that runs the main loop, once it has ended.
void logDisplayLossDuringShutdown();

#endif  // DESKTOPUI_SINGLETON_DISPLAYLOSS_H_
