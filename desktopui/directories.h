#ifndef DESKTOPUI_DIRECTORIES_H_
#define DESKTOPUI_DIRECTORIES_H_

#include <string>

// Installed paths and icon names. None reads the environment or the disk.
std::string getInstallDirectory();
std::string getLogDirectory();
std::string getUiFilesPath();
std::string getUiIndexPath();
std::string getActiveIcon();
std::string getInactiveIcon();
std::string getKillswitchIcon();
std::string getKeyStoreDirectory();

// The key-store folder that goes with a settings file: "keystore" in the
// folder holding it; empty for a path without a folder.
std::string keyStoreDirectoryFor(const std::string& settingsFile);
// Makes |folder| the process's key-store folder, for getKeyStoreDirectory and
// the keyring scheme of the settings. Called once at start-up.
void setKeyStoreDirectory(const std::string& folder);

#endif  // DESKTOPUI_DIRECTORIES_H_
