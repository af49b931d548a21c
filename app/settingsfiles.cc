/*
 * File helpers for the settings store, built on POSIX calls. readWholeFile refuses symbolic links,
 * anything that is not a regular file, and files larger than kMaxFileBytes, and it fills a
 * FileStamp that isUnchanged later compares against. replaceFile writes the text to the temporary
 * name with writeNewFile, which syncs it, then renames it over the path; callers follow this with
 * syncFolder. keepAside stores bytes under the first numbered kept name that is free or already
 * matches them, and it links a temporary file there so that no existing file is overwritten.
 * Failures come back as text for the caller to log.
 */
#include "app/settingsfiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "rtc_base/logging.h"

namespace settingsfiles {
namespace {

// Far above the largest document the program writes (the message feed of up
// to 4 MiB, escaped and encrypted); a larger file is not read at all.
constexpr off_t kMaxFileBytes = off_t{64} << 20;

// Device, inode, size and both times in nanoseconds. A file replaced by a rename gets a new inode,
// so it counts as changed even when its size and times match.
FileStamp stampOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size,
          int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec,
          int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec};
}

// Writes all of |text| to |fd|.
bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    // A write of 0 bytes ends the loop as a failure instead of repeating forever.
    if (wrote <= 0) return false;
    done += static_cast<size_t>(wrote);
  }
  return true;
}

// Writes |text| to a new private file |temp|, replacing what an earlier
// attempt left there, and syncs it. False with the cause in |failure|; a
// file that could not be written whole is removed.
bool writeNewFile(const std::string& temp, const std::string& text, std::string* failure) {
  // O_EXCL together with O_NOFOLLOW makes creation fail on any existing name, even a symbolic
  // link, so the data always goes into a new file readable only by its owner.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
  int fd = open(temp.c_str(), flags, S_IRUSR | S_IWUSR);
  if (fd < 0 && errno == EEXIST) {
    // Left by an earlier save that never finished.
    if (!removeStale(temp, failure)) return false;
    fd = open(temp.c_str(), flags, S_IRUSR | S_IWUSR);
  }
  if (fd < 0) {
    *failure = "error saving settings! cannot create " + temp + ": " + systemError(errno);
    return false;
  }
  const char* failed = nullptr;
  int error = 0;
  if (!writeAll(fd, text)) {
    failed = "error writing settings to file";
    error = errno;
  } else if (fsync(fd) != 0) {
    RTC_LOG(LS_ERROR) << "error fsyncing settings file: " << systemError(errno);
  }
  // A close error is reported only when the write succeeded, so the first cause is kept. Each
  // errno is saved before unlink can change it.
  if (close(fd) != 0 && !failed) {
    failed = "error closing settings file";
    error = errno;
  }
  if (failed) {
    *failure = std::string(failed) + " " + temp + ": " + systemError(error);
    unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool isUnchanged(const std::string& path, const FileStamp& stamp) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && stampOf(st) == stamp;
}

std::string systemError(int error) {
  return std::error_code(error, std::generic_category()).message();
}

bool readWholeFile(const std::string& path, std::string* content, std::string* refusal,
                   FileStamp* stamp) {
  // O_NONBLOCK keeps the open from waiting on a FIFO, which fstat then refuses as not a regular
  // file. O_NOFOLLOW turns a final symbolic link into ELOOP.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    struct stat st;
    // A missing file (ENOENT) leaves the refusal empty and the stamp untouched. A symbolic link is
    // stamped by lstat, as isUnchanged stamps it.
    if (error == ELOOP) {
      *refusal = "it is a symbolic link";
      if (lstat(path.c_str(), &st) == 0) *stamp = stampOf(st);
    } else if (error != ENOENT) {
      *refusal = "it cannot be opened: " + systemError(error);
    }
    return false;
  }
  struct stat st;
  // fstat checks the file actually opened, not whatever the name points to afterwards.
  if (fstat(fd, &st) != 0) {
    *refusal = "it cannot be examined: " + systemError(errno);
  } else {
    *stamp = stampOf(st);
    if (!S_ISREG(st.st_mode)) {
      *refusal = "it is not a regular file";
    } else if (st.st_size > kMaxFileBytes) {
      *refusal = "it is too large (" + std::to_string(st.st_size) + " bytes)";
    }
  }
  if (!refusal->empty()) {
    close(fd);
    return false;
  }
  content->clear();
  content->reserve(static_cast<size_t>(st.st_size));
  char chunk[65536];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof(chunk));
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      *refusal = "it cannot be read: " + systemError(errno);
      break;
    }
    content->append(chunk, static_cast<size_t>(got));
    // The read runs to end of file, so a file that grows past 67108864 bytes after fstat is
    // refused as well.
    if (content->size() > static_cast<size_t>(kMaxFileBytes)) {
      *refusal = "it is too large (it grew while read)";
      break;
    }
  }
  close(fd);
  if (refusal->empty()) return true;
  // On any refusal, the partial bytes are dropped.
  content->clear();
  return false;
}

bool removeStale(const std::string& temp, std::string* failure) {
  if (unlink(temp.c_str()) == 0 || errno == ENOENT) return true;
  int error = errno;
  // A directory makes unlink fail with EISDIR on Linux and EPERM elsewhere, so rmdir is tried
  // next, and the error reported is rmdir's.
  if ((error == EISDIR || error == EPERM) && rmdir(temp.c_str()) == 0) return true;
  if (error == EISDIR || error == EPERM) error = errno;
  *failure = "error saving settings! cannot remove the stale " + temp + ": " + systemError(error);
  return false;
}

bool replaceFile(const std::string& path, const std::string& text, std::string* failure) {
  const std::string temp = path + kTempSuffix;
  if (!writeNewFile(temp, text, failure)) return false;
  // If the rename fails, the temporary file stays, and the next writeNewFile removes it through
  // its EEXIST path.
  if (rename(temp.c_str(), path.c_str()) != 0) {
    *failure = "error renaming settings file: " + systemError(errno);
    return false;
  }
  return true;
}

void syncFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  // "s.json" gives ".", "/s.json" gives "/", and "/a/b/s.json" gives "/a/b".
  const std::string folder =
      slash == std::string::npos ? std::string(".") : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0) {
    RTC_LOG(LS_ERROR) << "error fsyncing the settings folder " << folder << ": "
                      << systemError(errno);
  }
  if (fd >= 0) close(fd);
}

bool keepAside(const std::string& path, const std::string& content, std::string* kept,
               bool* fresh, std::string* failure) {
  *fresh = false;
  const std::string temp = path + kKeptSuffix + kTempSuffix;
  bool written = false;
  // Tries the kept name, then ".2" and so on. If the kept name holds other bytes and ".2" is
  // missing, the bytes go to ".2". The temporary copy is written at most once across all names.
  for (int n = 1; n <= kMaxKeptCopies; ++n) {
    const std::string name = path + kKeptSuffix + (n > 1 ? "." + std::to_string(n) : "");
    std::string existing;
    std::string refusal;
    FileStamp stamp;
    if (readWholeFile(name, &existing, &refusal, &stamp)) {
      if (existing == content) {
        *kept = name;
        if (written) unlink(temp.c_str());
        return true;
      }
      continue;
    }
    if (!refusal.empty()) continue;  // something else stands there: not ours to replace
    if (!written && !writeNewFile(temp, content, failure)) return false;
    written = true;
    // A link fails on a name that appeared meanwhile: nothing is overwritten.
    if (link(temp.c_str(), name.c_str()) != 0) {
      if (errno == EEXIST) continue;
      *failure = "cannot keep " + path + " as " + name + ": " + systemError(errno);
      unlink(temp.c_str());
      return false;
    }
    unlink(temp.c_str());
    syncFolder(name);
    *kept = name;
    *fresh = true;
    return true;
  }
  // Every name holds other bytes or was refused, so the temporary copy is removed.
  if (written) unlink(temp.c_str());
  *failure = "cannot keep " + path + ": " + path + kKeptSuffix + " to \"." +
             std::to_string(kMaxKeptCopies) + "\" all hold other files";
  return false;
}

}  // namespace settingsfiles
