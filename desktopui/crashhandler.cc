/*
 * Installs one process-wide Breakpad handler and, after each dump, writes the log-context lines to
 * the dump's path plus ".logctx"; the callback reports success only when both the dump and that
 * file were written.
 */
#include "desktopui/crashhandler.h"

#include <stdio.h>
#include <string.h>

#include "base/logcontext.h"
#include "breakpad/exception_handler.h"

namespace {
google_breakpad::ExceptionHandler* g_exceptionHandler = nullptr;
}  // namespace

bool onMinidumpWritten(const google_breakpad::MinidumpDescriptor& descriptor, void* context,
                       bool succeeded) {
  if (!succeeded) {
    static const char kFailed[] = "minidump failed to write";
    braidnet::addLogContextLine(kFailed, sizeof(kFailed) - 1);
  }
  char path[4096];
  memset(path, 0, sizeof(path));
  const int n = snprintf(path, sizeof(path) - 1, "%s.logctx", descriptor.path());
  // The limit passed was one byte short of the buffer, so n of 4095 or more means a cut name; no
  // context file is written then.
  if (n < 0 || n >= static_cast<int>(sizeof(path) - 1)) return false;
  const bool written = braidnet::writeLogContextFile(path);
  return succeeded && written;
}

void installCrashHandler(const std::string& directory, const std::string& prefix) {
  if (g_exceptionHandler) return;
  google_breakpad::MinidumpDescriptor descriptor(directory, prefix);
  g_exceptionHandler = new google_breakpad::ExceptionHandler(descriptor, nullptr, onMinidumpWritten,
                                                             nullptr, true, -1);
}
