#ifndef BASE_PATHUTILS_H_
#define BASE_PATHUTILS_H_

#include <string>

namespace rtc {

// A path split into folder, base name and extension. Both '/' and '\' count
// as folder delimiters when splitting; '/' is the one appended.
class Pathname {
 public:
  static constexpr char DEFAULT_FOLDER_DELIM = '/';
  static constexpr const char* FOLDER_DELIMS = "/\\";
  static constexpr char EXT_DELIM = '.';

  Pathname() = default;
  explicit Pathname(const std::string& pathname);
  Pathname(const std::string& folder, const std::string& filename);

  void SetPathname(const std::string& pathname);
  void SetFolder(const std::string& folder);
  bool SetFilename(const std::string& filename);
  bool SetExtension(const std::string& extension);

  std::string pathname() const;
  const std::string& folder() const { return folder_; }
  std::string filename() const { return basename_ + extension_; }
  const std::string& basename() const { return basename_; }
  const std::string& extension() const { return extension_; }

 private:
  static bool IsFolderDelimiter(char c) { return c == '/' || c == '\\'; }

  std::string folder_;
  std::string basename_;
  std::string extension_;
  char folder_delimiter_ = DEFAULT_FOLDER_DELIM;
};

}  // namespace rtc

#endif  // BASE_PATHUTILS_H_
