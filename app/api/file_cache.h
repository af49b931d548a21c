#ifndef APP_API_FILE_CACHE_H_
#define APP_API_FILE_CACHE_H_

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

// Keeps the contents of small page files in memory, so that answering for
// one takes a single stat instead of opening and reading it. Each use checks
// the file on disk first: a changed file is read again.
class SmallFileCache {
 public:
  static constexpr size_t kMaxFileBytes = 64 * 1024;
  static constexpr size_t kMaxTotalBytes = 4 * 1024 * 1024;

  enum class Kind {
    kMissing,  // not there, not a regular file (after links), or unreadable
    kSmall,    // |contents| holds it
    kLarge,    // a regular file too big to keep; serve it from disk
  };
  struct Lookup {
    Kind kind = Kind::kMissing;
    std::shared_ptr<const std::string> contents;
  };

  Lookup Get(const std::string& path);

 private:
  struct Entry {
    ino_t inode;
    dev_t device;
    off_t size;
    struct timespec modified;
    struct timespec changed;  // also moves on a change of permissions
    std::shared_ptr<const std::string> contents;
  };

  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  size_t totalBytes_ = 0;
};

#endif  // APP_API_FILE_CACHE_H_
