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

#endif  // DESKTOPUI_DIRECTORIES_H_
