#include "app/api/file_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The whole file, or false when it can't be read or changed size meanwhile.
bool ReadWhole(const std::string& path, CachedFile* contents) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  const size_t size = contents->size();
  size_t done = 0;
  while (done < size) {
    const ssize_t n = read(fd, contents->data() + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  char extra;
  const bool whole = done == size && read(fd, &extra, 1) == 0;
  close(fd);
  return whole;
}

}  // namespace

PageFileCache::Lookup PageFileCache::Get(const std::string& path) {
  Lookup result;
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return result;
  if (static_cast<size_t>(st.st_size) > kMaxFileBytes) {
    result.kind = access(path.c_str(), R_OK) == 0 ? Kind::kLarge : Kind::kMissing;
    return result;
  }

  std::lock_guard<std::mutex> lock(mutex_);
  auto found = entries_.find(path);
  if (found != entries_.end()) {
    const Entry& entry = found->second;
    if (st.st_ino == entry.inode && st.st_dev == entry.device && st.st_size == entry.size &&
        SameTime(st.st_mtim, entry.modified) && SameTime(st.st_ctim, entry.changed)) {
      result.kind = Kind::kCached;
      result.contents = entry.contents;
      return result;
    }
    totalBytes_ -= entry.contents->size() + path.size();
    entries_.erase(found);
  }
  const size_t cost = static_cast<size_t>(st.st_size) + path.size();
  if (totalBytes_ + cost > kMaxTotalBytes) {
    // The cache is full: reading the file for every request would cost more
    // than the library's own serving from disk.
    result.kind = access(path.c_str(), R_OK) == 0 ? Kind::kLarge : Kind::kMissing;
    return result;
  }
  auto contents = std::make_shared<CachedFile>(static_cast<size_t>(st.st_size));
  if (!ReadWhole(path, contents.get())) {
    // Unreadable, or changing right now: the library's own reading decides.
    result.kind = access(path.c_str(), R_OK) == 0 ? Kind::kLarge : Kind::kMissing;
    return result;
  }
  result.kind = Kind::kCached;
  result.contents = contents;
  entries_[path] = Entry{st.st_ino, st.st_dev, st.st_size, st.st_mtim, st.st_ctim, contents};
  totalBytes_ += cost;
  return result;
}
