#ifndef DESKTOPUI_CRASHHANDLER_H_
#define DESKTOPUI_CRASHHANDLER_H_

#include <string>

namespace google_breakpad {
class MinidumpDescriptor;
}

// Installs the process's crash-dump handler (once): a crash writes
// "<directory>/<prefix><guid>.dmp" and the log-context lines beside it in
// the same name plus ".logctx".
void installCrashHandler(const std::string& directory, const std::string& prefix);

// Runs in the crashed process after the dump was (or failed to be) written.
bool onMinidumpWritten(const google_breakpad::MinidumpDescriptor& descriptor, void* context,
                       bool succeeded);

#endif  // DESKTOPUI_CRASHHANDLER_H_
