/*
 * Splits a path at its last folder delimiter into folder and file name, then the file name at its
 * last dot into base name and extension; the setters keep the folder ending in a delimiter and the
 * extension starting with a dot, and pathname() joins the three again.
 */
#include "base/pathutils.h"

namespace rtc {

Pathname::Pathname(const std::string& pathname) { SetPathname(pathname); }

Pathname::Pathname(const std::string& folder, const std::string& filename) {
  SetFolder(folder);
  SetFilename(filename);
}

void Pathname::SetPathname(const std::string& pathname) {
  const size_t pos = pathname.find_last_of(FOLDER_DELIMS);
  if (pos == std::string::npos) {
    SetFolder("");
    SetFilename(pathname);
  } else {
    SetFolder(pathname.substr(0, pos + 1));
    SetFilename(pathname.substr(pos + 1));
  }
}

void Pathname::SetFolder(const std::string& folder) {
  folder_ = folder;
  if (!folder_.empty() && !IsFolderDelimiter(folder_.back())) {
    folder_.push_back(folder_delimiter_);
  }
}

bool Pathname::SetFilename(const std::string& filename) {
  const size_t pos = filename.rfind(EXT_DELIM);
  // A name with no dot, or only a leading one such as ".bashrc", is all base name with an empty
  // extension.
  if (pos == std::string::npos || pos == 0) {
    if (!SetExtension("")) return false;
    if (filename.find_first_of(FOLDER_DELIMS) != std::string::npos) return false;
    basename_ = filename;
    return true;
  }
  const std::string base = filename.substr(0, pos);
  if (!SetExtension(filename.substr(pos))) return false;
  if (base.find_first_of(FOLDER_DELIMS) != std::string::npos) return false;
  basename_ = base;
  return true;
}

bool Pathname::SetExtension(const std::string& extension) {
  // An extension may hold a dot only as its first character: ".tar.gz" is refused, while "gz" is
  // stored as ".gz".
  if (extension.find_first_of(FOLDER_DELIMS) != std::string::npos ||
      extension.find(EXT_DELIM, 1) != std::string::npos) {
    return false;
  }
  extension_ = extension;
  if (!extension_.empty() && extension_[0] != EXT_DELIM) {
    extension_.insert(extension_.begin(), EXT_DELIM);
  }
  return true;
}

std::string Pathname::pathname() const {
  std::string path = folder_ + basename_ + extension_;
  // An empty path comes back as "./", the current folder.
  if (path.empty()) {
    path.push_back('.');
    path.push_back(folder_delimiter_);
  }
  return path;
}

}  // namespace rtc
