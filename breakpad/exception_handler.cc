/*
 * Installs one process-wide handler for six fatal signals and, on a crash, writes a dump through
 * the descriptor and the writer before letting the signal go on. The constructor saves each
 * previous action and sets up an alternate stack, and the destructor puts the saved actions back.
 * SignalHandler passes the first signal to the installed instance, which runs the filter,
 * GenerateDump and then the callback. WriteMinidump uses the same path without a signal.
 */
#include "breakpad/exception_handler.h"

#include <string.h>
#include <unistd.h>

#include "breakpad/minidump_writer.h"

namespace google_breakpad {
namespace {

const int kSignals[] = {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS, SIGTRAP};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
// Saved in the same order as kSignals so that RestoreHandlers can put each one back.
struct sigaction g_old_actions[kSignalCount];
ExceptionHandler* g_handler = nullptr;
// Set by the first signal and not cleared, so any later signal skips the dump and only restores
// and re-raises.
bool g_handling = false;

// Room to run the handler after a stack overflow.
alignas(16) char g_alt_stack[64 * 1024];

void RestoreHandlers() {
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &g_old_actions[i], nullptr);
}

}  // namespace

ExceptionHandler::ExceptionHandler(const MinidumpDescriptor& descriptor, FilterCallback filter,
                                   MinidumpCallback callback, void* callback_context,
                                   bool install_handler, int server_fd)
    : descriptor_(descriptor), filter_(filter), callback_(callback),
      callback_context_(callback_context) {
  // Only the first installing instance takes the signals; others can still write dumps on request.
  if (!install_handler || g_handler) return;
  stack_t ss;
  memset(&ss, 0, sizeof(ss));
  ss.ss_sp = g_alt_stack;
  ss.ss_size = sizeof(g_alt_stack);
  sigaltstack(&ss, nullptr);
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  sigemptyset(&action.sa_mask);
  // Blocking every handled signal while the handler runs keeps a second fault from breaking into a
  // dump in progress.
  for (int sig : kSignals) sigaddset(&action.sa_mask, sig);
  action.sa_sigaction = SignalHandler;
  // SA_ONSTACK runs the handler on g_alt_stack, so a thread whose own stack is exhausted can still
  // dump.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  for (int i = 0; i < kSignalCount; ++i) sigaction(kSignals[i], &action, &g_old_actions[i]);
  g_handler = this;
  installed_ = true;
}

ExceptionHandler::~ExceptionHandler() {
  if (installed_ && g_handler == this) {
    RestoreHandlers();
    g_handler = nullptr;
  }
}

void ExceptionHandler::SignalHandler(int sig, siginfo_t* info, void* uc) {
  if (g_handler && !g_handling) {
    g_handling = true;
    g_handler->HandleSignal(sig, info, uc);
  }
  // Let the signal take its default course: a fault re-raises on return.
  RestoreHandlers();
  if (info && info->si_code <= 0) raise(sig);  // sent by kill/raise: send again
}

bool ExceptionHandler::HandleSignal(int sig, siginfo_t* info, void* uc) {
  if (filter_ && !filter_(callback_context_)) return false;
  return GenerateDump(sig, info, uc);
}

bool ExceptionHandler::GenerateDump(int sig, const siginfo_t* info, const void* uc) {
  // A fresh path is chosen before each dump; if that fails, nothing is written and the callback
  // still runs with false.
  bool ok = descriptor_.UpdatePath() && google_breakpad::WriteMinidump(descriptor_.path(), sig, info, uc);
  // With a callback, its return value becomes the result instead of the write status.
  if (callback_) return callback_(descriptor_, callback_context_, ok);
  return ok;
}

bool ExceptionHandler::WriteMinidump() {
  // Signal 0 with null info and context: the writer leaves the registers zeroed and uses the
  // current frame as the stack.
  return GenerateDump(0, nullptr, nullptr);
}

}  // namespace google_breakpad
