#include "desktopui/directories.h"

#include "base/keyring.h"
#include "desktopui/buildconfig.h"

std::string getInstallDirectory() { return BRAIDNET_INSTALL_DIR "/"; }

std::string getLogDirectory() { return BRAIDNET_INSTALL_DIR "/logs/"; }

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
  std::string folder = settingsFile.substr(0, slash);
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  return folder + "/keystore";
}

void setKeyStoreDirectory(const std::string& folder) {
  KeyStoreDirectory() = folder;
  braidnet::setKeyStoreFolder(folder);
}
