#include "base/keystore.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "base/keyring.h"
#include "rtc_base/logging.h"

namespace braidnet {
namespace {

constexpr const char kLockFileName[] = "rsa_key.lock";
// Both files are one short line; anything longer is not ours.
constexpr off_t kMaxFileSize = 64 * 1024;

std::mutex& folderMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

std::string& folderText() {
  static std::string* folder = new std::string();
  return *folder;
}

std::string errorText(int error) { return strerror(error); }

// Why an entry of another user's, or one open to group or others, is
// refused; empty when it is neither. Only the owner's change (as root) mends
// the first, so it is named whether or not the entry could be opened.
std::string ownerOrModeRefusal(const struct stat& st) {
  std::string reasons;
  if (st.st_uid != geteuid()) {
    reasons = "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  }
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    reasons += std::string(reasons.empty() ? "it" : " and it") + " is open to group or others (mode " +
               mode + ")";
  }
  return reasons;
}

// What the open folder or key file |fd| must be: a folder or a regular
// file, owned by the effective user and closed to group and others. Each
// reason it is not is named, since each has its own repair; empty when it
// is fine. |st| receives its status.
std::string refusalOf(int fd, bool folder, struct stat* status) {
  struct stat& st = *status;
  if (fstat(fd, &st) != 0) return "it can't be examined (" + errorText(errno) + ")";
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
    return folder ? "it is not a folder" : "it is not a regular file";
  }
  return ownerOrModeRefusal(st);
}

// Why |name| in |dirFd| (or the path itself with AT_FDCWD) did not open
// without following links, given the open's |error|. An entry of another
// user's is named as such, as refusalOf names it when it opens.
std::string openRefusal(int dirFd, const std::string& name, int error, bool folder) {
  struct stat st;
  if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
    if (folder && !S_ISDIR(st.st_mode)) return "it is not a folder";
    if (st.st_uid != geteuid()) return ownerOrModeRefusal(st);
  }
  return "it can't be opened (" + errorText(error) + ")";
}

void logRefusal(const std::string& what, const std::string& path, const std::string& reason) {
  RTC_LOG(LS_ERROR) << what << " " << path << " refused: " << reason << "; not used";
}

bool writeAll(int fd, const unsigned char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// Renames |from| to |to| in |dirFd| unless |to| exists.
bool renameNoReplace(int dirFd, const char* from, const char* to) {
  if (renameat2(dirFd, from, dirFd, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a hard link fails just as well on an
  // existing name.
  if (linkat(dirFd, from, dirFd, to, 0) != 0) return false;
  unlinkat(dirFd, from, 0);
  return true;
}

std::string& rootFolderText() {
  static std::string* folder = new std::string("/");
  return *folder;
}

}  // namespace

void setKeyStoreFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(folderMutex());
  folderText() = folder;
}

std::string getKeyStoreFolder() {
  std::lock_guard<std::mutex> lock(folderMutex());
  return folderText();
}

std::unique_ptr<KeyStoreFolder> KeyStoreFolder::Open(bool create, bool* missing) {
  bool ignored = false;
  if (!missing) missing = &ignored;
  *missing = false;
  std::string path = getKeyStoreFolder();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty() || path == "/") {
    *missing = true;
    RTC_LOG(LS_ERROR) << "Could not determine key file path";
    return nullptr;
  }
  if (create && mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    RTC_LOG(LS_ERROR) << "Failed to create key store folder " << path << ": " << errorText(errno);
    return nullptr;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT && !create) {
      *missing = true;
      return nullptr;
    }
    logRefusal("Key store folder", path, openRefusal(AT_FDCWD, path, errno, true));
    return nullptr;
  }
  struct stat st;
  const std::string reason = refusalOf(fd, true, &st);
  if (!reason.empty()) {
    logRefusal("Key store folder", path, reason);
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<KeyStoreFolder>(new KeyStoreFolder(fd, path));
}

std::unique_ptr<KeyStoreFolder> KeyStoreFolder::OpenRoot() {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(folderMutex());
    path = rootFolderText();
  }
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  while (!path.empty() && path.back() == '/') path.pop_back();
  return std::unique_ptr<KeyStoreFolder>(new KeyStoreFolder(fd, path));
}

void setRootKeyFolderForTesting(const std::string& folder) {
  std::lock_guard<std::mutex> lock(folderMutex());
  rootFolderText() = folder;
}

KeyStoreFolder::~KeyStoreFolder() {
  if (lockFd_ >= 0) close(lockFd_);  // closing releases the lock
  close(fd_);
}

std::string KeyStoreFolder::filePath(const char* name) const { return path_ + "/" + name; }

KeyFileState KeyStoreFolder::Read(const char* name, SecretBytes* firstLine) const {
  firstLine->wipe();
  const int fd = openat(fd_, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return KeyFileState::kAbsent;
    logRefusal("Key store file", filePath(name), openRefusal(fd_, name, errno, false));
    return KeyFileState::kRefused;
  }
  struct stat st;
  const std::string reason = refusalOf(fd, false, &st);
  if (!reason.empty()) {
    logRefusal("Key store file", filePath(name), reason);
    close(fd);
    return KeyFileState::kRefused;
  }
  if (st.st_size > kMaxFileSize) {
    RTC_LOG(LS_ERROR) << filePath(name) << " is too large; not used";
    close(fd);
    return KeyFileState::kBad;
  }
  SecretBytes content(static_cast<size_t>(st.st_size));
  size_t total = 0;
  while (total < content.size()) {
    const ssize_t got = read(fd, content.data() + total, content.size() - total);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    total += static_cast<size_t>(got);
  }
  const bool failed = total < content.size();
  close(fd);
  if (failed) {
    RTC_LOG(LS_ERROR) << "Failed to read " << filePath(name);
    return KeyFileState::kBad;
  }
  const size_t lineEnd = content.str().find('\n');
  content.resize(lineEnd == std::string::npos ? total : lineEnd);
  firstLine->resize(content.size());
  if (!content.empty()) memcpy(firstLine->data(), content.data(), content.size());
  return KeyFileState::kRead;
}

bool KeyStoreFolder::WriteNew(const char* name, const SecretBytes& content,
                              const std::string& openFailure,
                              const std::string& writeFailure) const {
  const std::string temp = std::string(name) + ".tmp";
  // A temporary file left by a crash; the caller holds the lock.
  unlinkat(fd_, temp.c_str(), 0);
  const int fd = openat(fd_, temp.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    RTC_LOG(LS_ERROR) << openFailure << " (" << errorText(errno) << ")";
    return false;
  }
  bool ok = writeAll(fd, content.data(), content.size());
  if (ok && fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  if (ok && !renameNoReplace(fd_, temp.c_str(), name)) ok = false;
  if (!ok) {
    RTC_LOG(LS_ERROR) << writeFailure << " (" << errorText(errno) << ")";
    unlinkat(fd_, temp.c_str(), 0);
    return false;
  }
  fsync(fd_);  // the new name itself
  return true;
}

bool KeyStoreFolder::Lock() {
  if (lockFd_ >= 0) return true;
  const int fd = openat(fd_, kLockFileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    RTC_LOG(LS_ERROR) << "Failed to open the key store lock " << filePath(kLockFileName) << ": "
                      << errorText(errno);
    return false;
  }
  while (flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    RTC_LOG(LS_ERROR) << "Failed to lock the key store " << path_ << ": " << errorText(errno);
    close(fd);
    return false;
  }
  lockFd_ = fd;
  return true;
}

}  // namespace braidnet
