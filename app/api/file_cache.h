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
// kernel then passes the pages on without copying them. A file too large
// to keep is sent the same way from its own descriptor, opened for the
// answer, with the size its fstat gave then: the answer never sends more,
// and ends early when the file does.
class CachedFile {
 public:
  // |size| bytes in memory, to be filled through data().
  explicit CachedFile(size_t size) : size_(size), bytes_(LWS_PRE + size) {}
  // |size| bytes in |fd| (a sealed memory file, or the page file itself),
  // which this object owns.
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
// read again, from the descriptor its answer opened (the file is never
// opened by its path here). Files above kMaxFileBytes, and files that no
// longer fit in kMaxTotalBytes, are served from that descriptor.
class PageFileCache {
 public:
  static constexpr size_t kMaxFileBytes = 4 * 1024 * 1024;
  static constexpr size_t kMaxTotalBytes = 32 * 1024 * 1024;
  // Files up to this size stay in the process's memory; larger ones go to
  // a memory file (in memory as well when none can be made).
  static constexpr size_t kMaxInProcessBytes = 16 * 1024;

  enum class Kind {
    kMissing,  // not there, not a regular file, a link, or unreadable
    kCached,   // |contents| holds it
    kLarge,    // a regular file not kept in memory: |contents| sends it from disk
  };
  struct Lookup {
    Kind kind = Kind::kMissing;
    // Shared with the cache; only the thread that serves requests writes to
    // a connection from it.
    std::shared_ptr<CachedFile> contents;
  };

  // The cached contents of |path| when |st| (the file's status, taken just
  // before) is still the status they were read with; null otherwise.
  std::shared_ptr<CachedFile> Find(const std::string& path, const struct stat& st);
  // The contents of |path| from |fd|, its descriptor opened for this answer
  // (taken over: closed, or kept to send from), and |st|, its fstat: kept
  // in memory when they fit (and read whole there), else sent from |fd|.
  Lookup Load(const std::string& path, int fd, const struct stat& st);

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
