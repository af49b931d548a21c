/*
 * Holds the process-wide file system object, which is made once and never freed. It also holds the
 * folder walker, which opens a folder, reads its entries one by one and stats each by joining the
 * entry's name to the folder's path text.
 */
#include "base/fileutils.h"

#include "base/unixfilesystem.h"

namespace rtc {

UnixFilesystem* Filesystem::GetFilesystem() {
  static UnixFilesystem* filesystem = new UnixFilesystem();
  return filesystem;
}

DirectoryIterator::~DirectoryIterator() {
  if (dir_) closedir(dir_);
}

bool DirectoryIterator::Iterate(const Pathname& path) {
  directory_ = path.pathname();
  if (dir_) closedir(dir_);
  dir_ = opendir(directory_.c_str());
  if (!dir_) return false;
  dirent_ = readdir(dir_);
  if (!dirent_) return false;
  return StatCurrent();
}

bool DirectoryIterator::Next() {
  if (!dir_) return false;
  dirent_ = readdir(dir_);
  if (!dirent_) return false;
  return StatCurrent();
}

bool DirectoryIterator::StatCurrent() {
  // The name is appended to directory_ with no separator added, so the stat finds the entry only
  // when that text already ends in one.
  return stat((directory_ + dirent_->d_name).c_str(), &stat_) == 0;
}

bool DirectoryIterator::IsDirectory() const { return S_ISDIR(stat_.st_mode); }

std::string DirectoryIterator::Name() const { return dirent_ ? dirent_->d_name : ""; }

}  // namespace rtc
