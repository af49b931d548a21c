#ifndef BREAKPAD_MINIDUMP_WRITER_H_
#define BREAKPAD_MINIDUMP_WRITER_H_

#include <signal.h>

namespace google_breakpad {

// Writes a minidump of the calling thread to |path|: header, system info,
// the exception (signal, address, registers), the thread with its stack
// memory, and the process's memory map as text. |info| and |uc| may be null
// (a dump on request). Async-signal-safe: no allocation, no locks.
bool WriteMinidump(const char* path, int sig, const siginfo_t* info, const void* uc);

}  // namespace google_breakpad

#endif  // BREAKPAD_MINIDUMP_WRITER_H_
