#include "rtc_base/file_rotating_log_sink.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace rtc {
namespace {

void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// True when |path| still names the open file |fd|.
bool StillNamedBy(int fd, const std::string& path) {
  struct stat held, named;
  return fstat(fd, &held) == 0 && held.st_nlink > 0 && lstat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// How often a new file is made again when a cleanup deleted it before we
// held it.
constexpr int kOpenAttempts = 20;

}  // namespace

FileRotatingLogSink::FileRotatingLogSink(const std::string& dir,
                                         const std::string& prefix,
                                         size_t max_file_size, size_t num_files)
    : dir_(dir.empty() || dir.back() == '/' ? dir : dir + "/"),
      prefix_(prefix),
      max_file_size_(max_file_size),
      num_files_(num_files < 1 ? 1 : (num_files > 8 ? 8 : num_files)) {
  for (int& fd : held_fds_) fd = -1;
}

FileRotatingLogSink::~FileRotatingLogSink() {
  std::lock_guard<std::mutex> lock(mutex_);
  CloseFd(&fd_);
  for (int& fd : held_fds_) CloseFd(&fd);
}

std::string FileRotatingLogSink::FilePath(size_t index) const {
  return dir_ + prefix_ + "_" + std::to_string(index);
}

std::string FileRotatingLogSink::current_path() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fd_ >= 0 ? FilePath(0) : std::string();
}

bool FileRotatingLogSink::IsFileInUse(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  // A live sink holds its files with a shared lock and waits for (never
  // fails on) this short exclusive one.
  bool in_use = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);  // drops our own lock, if we got it
  return in_use;
}

bool FileRotatingLogSink::DeleteFileIfUnused(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;  // held by a live sink
  }
  // Deleted while we hold the lock, so no sink can have taken the file in
  // between; a sink creating it meanwhile waits, then sees it gone.
  bool deleted = true;
  if (StillNamedBy(fd, path)) deleted = unlink(path.c_str()) == 0 || errno == ENOENT;
  close(fd);
  return deleted;
}

bool FileRotatingLogSink::Init() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Remove what an earlier run of the same prefix left, except files that a
  // live sink still writes.
  std::vector<std::string> names;
  if (DIR* d = opendir(dir_.c_str())) {
    while (dirent* entry = readdir(d)) {
      std::string name = entry->d_name;
      if (name.compare(0, prefix_.size(), prefix_) == 0) names.push_back(name);
    }
    closedir(d);
  }
  for (const std::string& name : names) {
    const std::string path = dir_ + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!DeleteFileIfUnused(path) && !IsFileInUse(path)) {
      fprintf(stderr, "Failed to delete: %s\n", path.c_str());
    }
  }
  return OpenCurrent();
}

bool FileRotatingLogSink::OpenCurrent() {
  const std::string path = FilePath(0);
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    // A new file of our own: one that another sink holds is never shared.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW,
                  0600);  // logs are private to their user
    if (fd < 0) {
      if (errno == EEXIST && DeleteFileIfUnused(path)) continue;  // a leftover
      fprintf(stderr, "Failed to open: %s Error: %d\n", path.c_str(),
              errno == EEXIST ? EBUSY : errno);
      return false;
    }
    // Waits out a cleanup's short exclusive lock instead of failing on it.
    int locked;
    while ((locked = flock(fd, LOCK_SH)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
      fprintf(stderr, "Failed to open: %s Error: %d\n", path.c_str(), errno);
      close(fd);
      return false;
    }
    if (StillNamedBy(fd, path)) {
      fd_ = fd;
      written_ = 0;
      return true;
    }
    close(fd);  // a cleanup deleted it before we held it: make it again
  }
  fprintf(stderr, "Failed to open: %s Error: %d\n", path.c_str(), EBUSY);
  return false;
}

void FileRotatingLogSink::Rotate() {
  // Oldest first: the last file goes, every other moves up by one.
  const size_t last = num_files_ - 1;
  if (last == 0) {
    CloseFd(&fd_);
    OpenCurrent();
    return;
  }
  const std::string last_path = FilePath(last);
  if (unlink(last_path.c_str()) != 0 && errno != ENOENT) {
    fprintf(stderr, "Failed to delete: %s\n", last_path.c_str());
  }
  CloseFd(&held_fds_[last]);
  for (size_t i = last; i >= 1; --i) {
    const std::string from = FilePath(i - 1);
    const std::string to = FilePath(i);
    if (rename(from.c_str(), to.c_str()) != 0 && errno != ENOENT) {
      fprintf(stderr, "Failed to move: %s to %s\n", from.c_str(), to.c_str());
    }
    if (i - 1 == 0) {
      held_fds_[i] = fd_;  // keep holding the older file's lock
      fd_ = -1;
    } else {
      held_fds_[i] = held_fds_[i - 1];
      held_fds_[i - 1] = -1;
    }
  }
  OpenCurrent();
}

void FileRotatingLogSink::OnLogMessage(const std::string& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0) return;
  if (written_ > 0 && written_ + message.size() > max_file_size_) {
    Rotate();
    if (fd_ < 0) return;
  }
  const char* data = message.data();
  size_t left = message.size();
  while (left > 0) {
    ssize_t n = write(fd_, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    left -= static_cast<size_t>(n);
    written_ += static_cast<size_t>(n);
  }
}

}  // namespace rtc
