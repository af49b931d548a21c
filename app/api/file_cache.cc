#include "app/api/file_cache.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Reads |fd| to its end into |out|; false unless it held exactly |size| bytes.
bool ReadExactly(int fd, unsigned char* out, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = read(fd, out + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  char extra;
  return done == size && read(fd, &extra, 1) == 0;
}

// The |size| bytes of |file| in a sealed memory file; null when they can't
// be read whole. Sets |unavailable| when no memory file can be made.
std::shared_ptr<CachedFile> ReadIntoMemoryFile(int file, size_t size, bool* unavailable) {
  const int memory = memfd_create("page-file", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (memory < 0) {
    *unavailable = true;
    return nullptr;
  }
  auto contents = std::make_shared<CachedFile>(memory, size);
  if (ftruncate(memory, static_cast<off_t>(size)) != 0) {
    *unavailable = true;
    return nullptr;
  }
  void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
  if (map == MAP_FAILED) {
    *unavailable = true;
    return nullptr;
  }
  const bool whole = ReadExactly(file, static_cast<unsigned char*>(map), size);
  munmap(map, size);
  if (!whole) return nullptr;
  // Sealed, its pages can be handed to sockets while later requests share
  // them: nobody can change or shorten them meanwhile.
  if (fcntl(memory, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    *unavailable = true;
    return nullptr;
  }
  return contents;
}

// The whole file of |size| bytes, or null when it can't be read or changed
// size meanwhile.
std::shared_ptr<CachedFile> ReadWhole(const std::string& path, size_t size) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  std::shared_ptr<CachedFile> contents;
  bool in_process = size <= PageFileCache::kMaxInProcessBytes;
  if (!in_process) {
    bool unavailable = false;
    contents = ReadIntoMemoryFile(fd, size, &unavailable);
    // Without memory files, the file is kept like a small one; read it
    // again from its start.
    in_process = unavailable && lseek(fd, 0, SEEK_SET) == 0;
  }
  if (in_process) {
    contents = std::make_shared<CachedFile>(size);
    if (!ReadExactly(fd, contents->data(), size)) contents.reset();
  }
  close(fd);
  return contents;
}

}  // namespace

CachedFile::~CachedFile() {
  if (fd_ >= 0) close(fd_);
}

PageFileCache::Lookup PageFileCache::Get(const std::string& path, const struct stat& st) {
  Lookup result;
  if (!S_ISREG(st.st_mode)) return result;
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
  std::shared_ptr<CachedFile> contents = ReadWhole(path, static_cast<size_t>(st.st_size));
  if (!contents) {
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
