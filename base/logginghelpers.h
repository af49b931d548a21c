#ifndef BASE_LOGGINGHELPERS_H_
#define BASE_LOGGINGHELPERS_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace braidnet {

// Deletes the oldest log files of one program in |path| until at most
// |filesToKeep| remain. A file that a running program still writes is never
// deleted; it counts as one of the kept files.
void cleanupOldLogs(const char* path, const char* namePrefix, const char* fileFormat,
                    unsigned filesToKeep);

// True when log file name |a| is older than |b|.
bool rotatingLogSort(const std::string& a, const std::string& b);

// Lower-case hexadecimal without prefix or leading zeros ("0" for zero).
std::string toHexString(uint64_t value);
std::string toHexString(const void* pointer);

// |text| made safe for one log line: control bytes and backslashes written
// as escapes, at most |max_bytes| of input kept ("..." marks a cut).
std::string EscapeForLog(const char* text, size_t length, size_t max_bytes = 256);
inline std::string EscapeForLog(const std::string& text, size_t max_bytes = 256) {
  return EscapeForLog(text.data(), text.size(), max_bytes);
}

}  // namespace braidnet

#endif  // BASE_LOGGINGHELPERS_H_
