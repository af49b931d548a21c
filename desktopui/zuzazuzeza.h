#ifndef DESKTOPUI_ZUZAZUZEZA_H_
#define DESKTOPUI_ZUZAZUZEZA_H_

// The desktop application's whole run: start-up, the main loop, shutdown.
void desktopUiMain(int argc, char** argv);

#endif  // DESKTOPUI_ZUZAZUZEZA_H_
