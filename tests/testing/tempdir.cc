/*
 * Gives each test its own scratch folder under /tmp, removed depth-first on destruction, plus
 * small whole-file read, write, exist and list helpers.
 */
#include "tests/testing/tempdir.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include <ftw.h>
#include <unistd.h>

namespace testing_util {
namespace {
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  // Failures are ignored and 0 keeps the walk going, so one stuck entry doesn't stop removal of
  // the rest.
  remove(path);
  return 0;
}
}  // namespace

TempDir::TempDir() {
  // mkdtemp replaces the six X's in place and creates the folder with owner-only access.
  char tmpl[] = "/tmp/braidnet-test-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  path_ = std::string(dir ? dir : "/tmp") + "/";
}

// FTW_DEPTH visits a folder's contents before the folder, so each folder is empty when removed;
// FTW_PHYS removes symbolic links themselves instead of following them; 16 bounds the descriptors
// held open.
TempDir::~TempDir() { nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // A file that cannot be opened gives no characters here, so the result is an empty string.
  out << in.rdbuf();
  return out.str();
}

bool WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // True only if the file opened and every byte was accepted by the stream.
  return static_cast<bool>(out);
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> ListDir(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  // readdir returns entries in no set order; sorting makes results comparable in tests.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace testing_util
