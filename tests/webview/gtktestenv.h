#ifndef TESTS_WEBVIEW_GTKTESTENV_H_
#define TESTS_WEBVIEW_GTKTESTENV_H_

#include <functional>
#include <string>

namespace webview_test {

// Iterates the GLib main loop until |done| returns true or |timeoutMs| has
// passed; returns the last result of |done|.
bool RunLoopUntil(const std::function<bool()>& done, int timeoutMs = 30000);
// Iterates the main loop for |ms| milliseconds.
void RunLoopFor(int ms);

// Linking gtktestenv.cc registers a test environment that makes the
// process's single-instance application (with an id of its own, so test
// programs run side by side), registers it so that windows can be made,
// and opens the UI settings in a fresh folder.
std::string SettingsPath();

}  // namespace webview_test

#endif  // TESTS_WEBVIEW_GTKTESTENV_H_
