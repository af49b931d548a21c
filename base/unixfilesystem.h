/*
 * Declares the POSIX file system behind FilesystemInterface. The one-argument CreateFolder uses
 * mode 0755 through the overload that takes a mode.
 */
#ifndef BASE_UNIXFILESYSTEM_H_
#define BASE_UNIXFILESYSTEM_H_

#include <sys/types.h>

#include "base/fileutils.h"

namespace rtc {

// The POSIX file system. Tests follow symbolic links.
class UnixFilesystem : public FilesystemInterface {
 public:
  bool CreateFolder(const Pathname& path) override;
  bool DeleteFile(const Pathname& path) override;
  bool MoveFile(const Pathname& old_path, const Pathname& new_path) override;
  bool CopyFile(const Pathname& old_path, const Pathname& new_path) override;
  bool IsFolder(const Pathname& path) override;
  bool IsFile(const Pathname& path) override;
  bool GetFileSize(const Pathname& path, size_t* size) override;
  // Virtual, so the recursion into parent folders goes through any override.
  virtual bool CreateFolder(const Pathname& path, mode_t mode);
};

}  // namespace rtc

#endif  // BASE_UNIXFILESYSTEM_H_
