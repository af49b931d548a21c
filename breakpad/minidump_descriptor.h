#ifndef BREAKPAD_MINIDUMP_DESCRIPTOR_H_
#define BREAKPAD_MINIDUMP_DESCRIPTOR_H_

#include <limits.h>

#include <string>

namespace google_breakpad {

// Where a dump goes: a folder and a file-name prefix. UpdatePath() picks a
// fresh "<directory>/<prefix><guid>.dmp" for each dump, without allocating.
class MinidumpDescriptor {
 public:
  MinidumpDescriptor(const std::string& directory, const std::string& prefix);

  const std::string& directory() const { return directory_; }
  const std::string& prefix() const { return prefix_; }
  // The current dump path ("" before the first UpdatePath).
  const char* path() const { return path_; }
  // Async-signal-safe.
  bool UpdatePath();

 private:
  std::string directory_;
  std::string prefix_;
  char path_[PATH_MAX];
};

// 16 random bytes marked as a version 4 GUID, as "%08x-%04x-%04x-%08x-%08x".
// Async-signal-safe; |out| holds at least 37 bytes.
bool CreateGuidString(char* out, size_t size);

}  // namespace google_breakpad

#endif  // BREAKPAD_MINIDUMP_DESCRIPTOR_H_
