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

// Reads |fd| from its start into |out|; false unless it held exactly |size|
// bytes.
bool ReadExactly(int fd, unsigned char* out, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, out + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  char extra;
  return done == size && pread(fd, &extra, 1, static_cast<off_t>(size)) == 0;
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

// The whole file |fd| of |size| bytes, or null when it can't be read or
// changed size meanwhile.
std::shared_ptr<CachedFile> ReadWhole(int fd, size_t size) {
  std::shared_ptr<CachedFile> contents;
  bool in_process = size <= PageFileCache::kMaxInProcessBytes;
  if (!in_process) {
    bool unavailable = false;
    contents = ReadIntoMemoryFile(fd, size, &unavailable);
    // Without memory files, the file is kept like a small one.
    in_process = unavailable;
  }
  if (in_process) {
    contents = std::make_shared<CachedFile>(size);
    if (!ReadExactly(fd, contents->data(), size)) contents.reset();
  }
  return contents;
}

}  // namespace

CachedFile::~CachedFile() {
  if (fd_ >= 0) close(fd_);
}

std::shared_ptr<CachedFile> PageFileCache::Find(const std::string& path, const struct stat& st) {
  if (!S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > kMaxFileBytes) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = entries_.find(path);
  if (found == entries_.end()) return nullptr;
  const Entry& entry = found->second;
  if (st.st_ino == entry.inode && st.st_dev == entry.device && st.st_size == entry.size &&
      SameTime(st.st_mtim, entry.modified) && SameTime(st.st_ctim, entry.changed)) {
    return entry.contents;
  }
  return nullptr;
}

PageFileCache::Lookup PageFileCache::Load(const std::string& path, int fd, const struct stat& st) {
  Lookup result;
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return result;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  // Sent from its own descriptor, as far as the file goes then: never more
  // than |size| bytes.
  auto from_disk = [&] {
    result.kind = Kind::kLarge;
    result.contents = std::make_shared<CachedFile>(fd, size);
    return result;
  };
  if (size > kMaxFileBytes) return from_disk();

  std::lock_guard<std::mutex> lock(mutex_);
  auto found = entries_.find(path);
  if (found != entries_.end()) {
    totalBytes_ -= found->second.contents->size() + path.size();
    entries_.erase(found);
  }
  const size_t cost = size + path.size();
  // The cache is full: reading the file for every request would cost more
  // than sending it from disk.
  if (totalBytes_ + cost > kMaxTotalBytes) return from_disk();
  std::shared_ptr<CachedFile> contents = ReadWhole(fd, size);
  // Changing right now: this answer is sent from the descriptor.
  if (!contents) return from_disk();
  close(fd);
  result.kind = Kind::kCached;
  result.contents = contents;
  entries_[path] = Entry{st.st_ino, st.st_dev, st.st_size, st.st_mtim, st.st_ctim, contents};
  totalBytes_ += cost;
  return result;
}
