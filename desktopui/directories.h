#ifndef DESKTOPUI_DIRECTORIES_H_
#define DESKTOPUI_DIRECTORIES_H_

#include <string>

// Installed paths and icon names.
std::string getInstallDirectory();
// The folder of the log files, the settings file and the crash dumps: the
// fixed folder under the install directory when this user can write there,
// otherwise a folder of the user's own under $XDG_STATE_HOME (by default
// ~/.local/state), made private. Chosen once per process; the only one of
// these that looks at the environment and the disk.
std::string getLogDirectory();
// The folder of "uisettings.txt" and its companions: the log directory.
std::string getSettingsDirectory();
// Whether getLogDirectory is the user's own folder rather than the fixed one.
bool usesOwnLogDirectory();
std::string getUiFilesPath();
std::string getUiIndexPath();
std::string getActiveIcon();
std::string getInactiveIcon();
std::string getKillswitchIcon();
std::string getKeyStoreDirectory();

// The choice behind getLogDirectory, with its inputs given (tests):
// |fixedDir| when it is, or can be made, a folder this process can write;
// otherwise "zuzazuzeza/" in |stateHome| (when absolute) or in
// |home|/.local/state, each folder made 0700 when missing. When no own
// folder can be made either, |fixedDir|, and |own| is false.
struct LogDirectoryChoice {
  std::string path;
  bool own;
};
LogDirectoryChoice chooseLogDirectory(const std::string& fixedDir, const char* stateHome,
                                      const char* home);
// The key-store folder that goes with a settings file: "keystore" in the
// folder holding it; empty for a path without a folder.
std::string keyStoreDirectoryFor(const std::string& settingsFile);
// Makes |folder| the process's key-store folder, for getKeyStoreDirectory and
// the keyring scheme of the settings. Called once at start-up.
void setKeyStoreDirectory(const std::string& folder);

#endif  // DESKTOPUI_DIRECTORIES_H_
