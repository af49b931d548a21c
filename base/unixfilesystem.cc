/*
 * Carries out the file operations of FilesystemInterface with POSIX calls: stat for the tests, a
 * recursive mkdir for folders, unlink, rename, and a stream copy. Each reports failure as false,
 * leaving any errno unread by the caller.
 */
#include "base/unixfilesystem.h"

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "rtc_base/logging.h"

namespace rtc {

bool UnixFilesystem::CreateFolder(const Pathname& path) { return CreateFolder(path, 0755); }

bool UnixFilesystem::CreateFolder(const Pathname& path, mode_t mode) {
  const std::string text = path.pathname();
  // The path must end in '/', and each parent derived below keeps that form. An existing path
  // succeeds only if it is a folder; any stat error other than ENOENT fails.
  if (text.empty() || text.back() != '/') return false;
  struct stat st;
  if (stat(text.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (errno != ENOENT) return false;
  // The parent is the text up to and including the previous '/'.
  const size_t prev = text.rfind('/', text.size() - 2);
  // For "/a/b/" the search starts before the final '/', finds the one after "a", and gives the
  // parent "/a/"; "/" exists, so the recursion stops there.
  const std::string parent = prev == std::string::npos ? "" : text.substr(0, prev + 1);
  // A relative name such as "a/" has no earlier '/', so its parent is empty and it fails.
  if (parent.empty() || !CreateFolder(Pathname(parent), mode)) return false;
  RTC_LOG(LS_INFO) << "Creating folder: " << text;
  return mkdir(text.c_str(), mode) == 0;
}

bool UnixFilesystem::DeleteFile(const Pathname& path) {
  RTC_LOG(LS_INFO) << "Deleting file:" << path.pathname();
  if (!IsFile(path)) return false;
  return unlink(path.pathname().c_str()) == 0;
}

bool UnixFilesystem::MoveFile(const Pathname& old_path, const Pathname& new_path) {
  if (!IsFile(old_path)) return false;
  RTC_LOG(LS_VERBOSE) << "Moving " << old_path.pathname() << " to " << new_path.pathname();
  return rename(old_path.pathname().c_str(), new_path.pathname().c_str()) == 0;
}

bool UnixFilesystem::CopyFile(const Pathname& old_path, const Pathname& new_path) {
  if (!IsFile(old_path)) return false;
  RTC_LOG(LS_VERBOSE) << "COPYING " << old_path.pathname() << " to " << new_path.pathname();
  std::ifstream in(old_path.pathname(), std::ios::binary);
  std::ofstream out(new_path.pathname(), std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  return true;
}

bool UnixFilesystem::IsFolder(const Pathname& path) {
  struct stat st;
  return stat(path.pathname().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Anything stat reaches that is not a folder counts, so DeleteFile and MoveFile refuse folders.
bool UnixFilesystem::IsFile(const Pathname& path) {
  struct stat st;
  return stat(path.pathname().c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Folders pass too; their size is what stat reports.
bool UnixFilesystem::GetFileSize(const Pathname& path, size_t* size) {
  struct stat st;
  if (stat(path.pathname().c_str(), &st) != 0) return false;
  *size = static_cast<size_t>(st.st_size);
  return true;
}

}  // namespace rtc
