#ifndef DESKTOPUI_MAINLOOP_H_
#define DESKTOPUI_MAINLOOP_H_

#include <functional>
#include <memory>

// Runs |task| on the GTK main loop (the default main context) as long as
// |owner| is alive then; callable from any thread. Owners are released on
// that thread, so a task that finds its owner also finds everything the
// owner's creator outlives. The task is always queued, never run inside the
// call.
void runOnMainLoop(std::weak_ptr<void> owner, std::function<void()> task);

#endif  // DESKTOPUI_MAINLOOP_H_
