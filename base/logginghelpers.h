#ifndef BASE_LOGGINGHELPERS_H_
#define BASE_LOGGINGHELPERS_H_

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

}  // namespace braidnet

#endif  // BASE_LOGGINGHELPERS_H_
