#include "desktopui/tray/iconsplit.h"

namespace tray {

void splitIconText(const std::string& icon, std::string* themePath, std::string* name) {
  const size_t slash = icon.rfind('/');
  if (slash == std::string::npos) {
    *name = icon;
    return;
  }
  *themePath = icon.substr(0, slash);
  const std::string file = icon.substr(slash + 1);
  // The extension is looked for in the file name only: a dot in a folder
  // name is not one.
  *name = file.substr(0, file.rfind('.'));
}

}  // namespace tray
