#ifndef BASE_LOGCONTEXT_H_
#define BASE_LOGCONTEXT_H_

#include <cstddef>

// A ring of the last context lines in static memory, written out next to a
// crash dump. Both calls are async-signal-safe and take no lock: only the
// crash handler uses them.
namespace braidnet {

constexpr size_t kLogContextLines = 25;
constexpr size_t kLogContextLineSize = 1024;

// Copies at most 1023 bytes of |text| into the next slot.
void addLogContextLine(const char* text, size_t length);
// Appends every non-empty slot, oldest first, to |path| (created 0600).
bool writeLogContextFile(const char* path);
// Empties the ring (tests).
void clearLogContext();

}  // namespace braidnet

#endif  // BASE_LOGCONTEXT_H_
