/*
 * Decides, once per process, where logs, settings and crash dumps live, and builds the fixed
 * install paths, UI address and icon names. The log folder is the fixed one under the install
 * directory when it is writable or can be made; otherwise it is a private folder under the user's
 * state directory, and the settings folder follows it. The key-store folder is process-wide text
 * set at start-up and also handed to the keyring.
 */
#include "desktopui/directories.h"

#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "base/keyring.h"
#include "desktopui/buildconfig.h"

namespace {

constexpr char kOwnFolderName[] = "zuzazuzeza/";

bool isAbsolute(const char* path) { return path && path[0] == '/'; }

bool isDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes |path| and any missing parents with |mode|; true when it is a
// folder afterwards.
bool makeFolders(const std::string& path, mode_t mode) {
  // Tries mkdir on each prefix ending before a slash, then on the whole path: "/a/b" gives "/a"
  // and then "/a/b"; an existing folder (EEXIST) is accepted, and any other failure stops the
  // walk.
  for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (!part.empty() && mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  return isDirectory(path);
}

bool writableFolder(const std::string& path) {
  return isDirectory(path) && access(path.c_str(), W_OK | X_OK) == 0;
}

// Prefers an absolute $HOME, then the password entry's home; it returns empty when neither is
// absolute, which chooseLogDirectory treats as having no home.
std::string userHome() {
  const char* home = getenv("HOME");
  if (isAbsolute(home)) return home;
  std::vector<char> buffer(16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      isAbsolute(found->pw_dir)) {
    return found->pw_dir;
  }
  return "";
}

const LogDirectoryChoice& logDirectoryChoice() {
  // Chosen on first use and kept for the life of the process; the heap object is never freed, so
  // the reference stays valid during static destruction.
  static const LogDirectoryChoice* choice = new LogDirectoryChoice(chooseLogDirectory(
      BRAIDNET_INSTALL_DIR "/logs/", getenv("XDG_STATE_HOME"), userHome().c_str()));
  return *choice;
}

}  // namespace

LogDirectoryChoice chooseLogDirectory(const std::string& fixedDir, const char* stateHome,
                                      const char* home) {
  // Made as the log set-up would make it: a root install's first run.
  if (writableFolder(fixedDir) || (!isDirectory(fixedDir) && makeFolders(fixedDir, 0755) &&
                                   writableFolder(fixedDir))) {
    return {fixedDir, false};
  }
  std::string base;
  if (isAbsolute(stateHome)) {
    base = stateHome;
  } else if (isAbsolute(home)) {
    base = std::string(home) + "/.local/state";
  } else {
    return {fixedDir, false};
  }
  const std::string own = base + "/" + kOwnFolderName;
  // A folder that exists but that this user cannot write also falls back to the fixed folder, with
  // own false.
  if (!makeFolders(own, 0700) || !writableFolder(own)) return {fixedDir, false};
  return {own, true};
}

std::string getInstallDirectory() { return BRAIDNET_INSTALL_DIR "/"; }

std::string getLogDirectory() { return logDirectoryChoice().path; }

std::string getSettingsDirectory() { return getLogDirectory(); }

bool usesOwnLogDirectory() { return logDirectoryChoice().own; }

// The install directory ends in '/', so the result keeps a double slash.
std::string getUiFilesPath() { return getInstallDirectory() + "/files"; }

std::string getUiIndexPath() { return "http://127.0.0.1:9550/index.html?wsPort=9330"; }

std::string getActiveIcon() { return "quillmarsh-braidnetui"; }

std::string getInactiveIcon() { return "quillmarsh-braidnetui-inactive"; }

std::string getKillswitchIcon() { return "quillmarsh-braidnetui-killswitch"; }

namespace {
std::string& KeyStoreDirectory() {
  static std::string* dir = new std::string();
  return *dir;
}
}  // namespace

std::string getKeyStoreDirectory() { return KeyStoreDirectory(); }

std::string keyStoreDirectoryFor(const std::string& settingsFile) {
  const size_t slash = settingsFile.rfind('/');
  if (slash == std::string::npos) return std::string();
  // Trailing slashes are dropped, so "/etc/x//uisettings.txt" gives "/etc/x/keystore"; a file at
  // the root, "/s.txt", gives "/keystore".
  std::string folder = settingsFile.substr(0, slash);
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  return folder + "/keystore";
}

void setKeyStoreDirectory(const std::string& folder) {
  KeyStoreDirectory() = folder;
  braidnet::setKeyStoreFolder(folder);
}
