#ifndef APP_API_FILE_CACHE_H_
#define APP_API_FILE_CACHE_H_

#include <libwebsockets.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// The bytes of one page file. Small files are kept in memory with LWS_PRE
// bytes of room in front, so that the server writes them to a connection
// as they are, headers included. Larger ones are kept in a sealed memory
// file (fd()), which the server hands to the socket with sendfile: the
// kernel then passes the pages on without copying them.
class CachedFile {
 public:
  // |size| bytes in memory, to be filled through data().
  explicit CachedFile(size_t size) : size_(size), bytes_(LWS_PRE + size) {}
  // |size| bytes in the sealed memory file |fd|, which this object owns.
  CachedFile(int fd, size_t size) : size_(size), fd_(fd) {}
  ~CachedFile();
  CachedFile(const CachedFile&) = delete;
  CachedFile& operator=(const CachedFile&) = delete;

  size_t size() const { return size_; }
  // -1 when the bytes are in memory.
  int fd() const { return fd_; }
  // Null when the bytes are in fd().
  unsigned char* data() { return fd_ < 0 ? bytes_.data() + LWS_PRE : nullptr; }
  const unsigned char* data() const { return fd_ < 0 ? bytes_.data() + LWS_PRE : nullptr; }

 private:
  size_t size_;
  int fd_ = -1;
  std::vector<unsigned char> bytes_;
};

// Keeps the contents of page files in memory, so that answering for one
// takes the stat the caller made instead of opening and reading it. Each use
// compares that status with the file's when it was read: a changed file is
// read again. Files above kMaxFileBytes, and files that no longer fit in
// kMaxTotalBytes, are served from disk.
class PageFileCache {
 public:
  static constexpr size_t kMaxFileBytes = 4 * 1024 * 1024;
  static constexpr size_t kMaxTotalBytes = 32 * 1024 * 1024;
  // Files up to this size stay in the process's memory; larger ones go to
  // a memory file (in memory as well when none can be made).
  static constexpr size_t kMaxInProcessBytes = 16 * 1024;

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

  // |st| is the file's status, taken just before.
  Lookup Get(const std::string& path, const struct stat& st);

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
