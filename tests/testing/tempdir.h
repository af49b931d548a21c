#ifndef TESTS_TESTING_TEMPDIR_H_
#define TESTS_TESTING_TEMPDIR_H_

#include <string>
#include <vector>

namespace testing_util {

// A fresh folder under /tmp, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder's path, ending in '/'.
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::string& content);
bool FileExists(const std::string& path);
// Entry names of a folder, sorted, without "." and "..".
std::vector<std::string> ListDir(const std::string& path);

}  // namespace testing_util

#endif  // TESTS_TESTING_TEMPDIR_H_
