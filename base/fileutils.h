#ifndef BASE_FILEUTILS_H_
#define BASE_FILEUTILS_H_

#include <dirent.h>
#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "base/pathutils.h"

namespace rtc {

// File operations; every one reports failure only by its result.
class FilesystemInterface {
 public:
  virtual ~FilesystemInterface() = default;
  // |path| must end in a folder delimiter; parents are made first.
  virtual bool CreateFolder(const Pathname& path) = 0;
  virtual bool DeleteFile(const Pathname& path) = 0;
  virtual bool MoveFile(const Pathname& old_path, const Pathname& new_path) = 0;
  virtual bool CopyFile(const Pathname& old_path, const Pathname& new_path) = 0;
  virtual bool IsFolder(const Pathname& path) = 0;
  virtual bool IsFile(const Pathname& path) = 0;
  virtual bool GetFileSize(const Pathname& path, size_t* size) = 0;
};

class UnixFilesystem;

// The process-wide file system.
class Filesystem {
 public:
  static UnixFilesystem* GetFilesystem();
};

// Walks one folder's entries in the order the system gives them, "." and
// ".." included. A walk ends at the first entry that can't be stat'ed.
class DirectoryIterator {
 public:
  DirectoryIterator() = default;
  virtual ~DirectoryIterator();
  DirectoryIterator(const DirectoryIterator&) = delete;
  DirectoryIterator& operator=(const DirectoryIterator&) = delete;

  virtual bool Iterate(const Pathname& path);
  virtual bool Next();
  virtual bool IsDirectory() const;
  virtual std::string Name() const;

 private:
  bool StatCurrent();

  std::string directory_;
  DIR* dir_ = nullptr;
  struct dirent* dirent_ = nullptr;
  struct stat stat_ = {};
};

}  // namespace rtc

#endif  // BASE_FILEUTILS_H_
