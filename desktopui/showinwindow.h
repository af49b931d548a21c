#ifndef DESKTOPUI_SHOWINWINDOW_H_
#define DESKTOPUI_SHOWINWINDOW_H_

#include <functional>
#include <string>

// Hands a page message text to the main window; with |show| the window is
// made when missing and shown by its saved settings first. Without a window
// and without |show| the message is dropped. Callable from any thread while
// |show| is false. The shell makes it (activation.h); the components that
// reach the page take it.
using ShowInWindowCallback = std::function<void(const std::string& message, bool show)>;

#endif  // DESKTOPUI_SHOWINWINDOW_H_
