#ifndef BREAKPAD_EXCEPTION_HANDLER_H_
#define BREAKPAD_EXCEPTION_HANDLER_H_

#include <signal.h>

#include "breakpad/minidump_descriptor.h"

namespace google_breakpad {

// Catches fatal signals, writes a minidump of the crashing thread to the
// descriptor's next path and calls the callback; then the signal takes its
// default course. Everything on the crash path is async-signal-safe and runs
// on an alternate signal stack, so stack overflows are caught too.
class ExceptionHandler {
 public:
  // Called before the dump; returning false skips it.
  using FilterCallback = bool (*)(void* context);
  // Called after the dump was written (|succeeded|) or failed to be.
  using MinidumpCallback = bool (*)(const MinidumpDescriptor& descriptor, void* context,
                                    bool succeeded);

  ExceptionHandler(const MinidumpDescriptor& descriptor, FilterCallback filter,
                   MinidumpCallback callback, void* callback_context, bool install_handler,
                   int server_fd);
  ~ExceptionHandler();
  ExceptionHandler(const ExceptionHandler&) = delete;
  ExceptionHandler& operator=(const ExceptionHandler&) = delete;

  // Writes a dump of the calling thread now, without crashing.
  bool WriteMinidump();

 private:
  static void SignalHandler(int sig, siginfo_t* info, void* uc);
  bool HandleSignal(int sig, siginfo_t* info, void* uc);
  bool GenerateDump(int sig, const siginfo_t* info, const void* uc);

  MinidumpDescriptor descriptor_;
  FilterCallback filter_;
  MinidumpCallback callback_;
  void* callback_context_;
  bool installed_ = false;
};

}  // namespace google_breakpad

#endif  // BREAKPAD_EXCEPTION_HANDLER_H_
