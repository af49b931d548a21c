#ifndef APP_API_FILE_CACHE_H_
#define APP_API_FILE_CACHE_H_

#include <libwebsockets.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// The bytes of one page file, kept with LWS_PRE bytes of room in front so
// that the server can write them to a connection as they are, without
// copying them into a send buffer first.
class CachedFile {
 public:
  explicit CachedFile(size_t size) : bytes_(LWS_PRE + size) {}
  size_t size() const { return bytes_.size() - LWS_PRE; }
  unsigned char* data() { return bytes_.data() + LWS_PRE; }
  const unsigned char* data() const { return bytes_.data() + LWS_PRE; }
  std::string text() const { return std::string(reinterpret_cast<const char*>(data()), size()); }

 private:
  std::vector<unsigned char> bytes_;
};

// Keeps the contents of page files in memory, so that answering for one
// takes a single stat instead of opening and reading it. Each use checks the
// file on disk first: a changed file is read again. Files above
// kMaxFileBytes, and files that no longer fit in kMaxTotalBytes, are served
// from disk.
class PageFileCache {
 public:
  static constexpr size_t kMaxFileBytes = 4 * 1024 * 1024;
  static constexpr size_t kMaxTotalBytes = 32 * 1024 * 1024;

  enum class Kind {
    kMissing,  // not there, not a regular file (after links), or unreadable
    kCached,   // |contents| holds it
    kLarge,    // a regular file not kept in memory; serve it from disk
  };
  struct Lookup {
    Kind kind = Kind::kMissing;
    // Shared with the cache; only the thread that serves requests writes to
    // a connection from it.
    std::shared_ptr<CachedFile> contents;
  };

  Lookup Get(const std::string& path);

 private:
  struct Entry {
    ino_t inode;
    dev_t device;
    off_t size;
    struct timespec modified;
    struct timespec changed;  // also moves on a change of permissions
    std::shared_ptr<CachedFile> contents;
  };

  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  size_t totalBytes_ = 0;
};

#endif  // APP_API_FILE_CACHE_H_
