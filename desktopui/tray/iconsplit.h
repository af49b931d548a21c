#ifndef DESKTOPUI_TRAY_ICONSPLIT_H_
#define DESKTOPUI_TRAY_ICONSPLIT_H_

#include <string>

namespace tray {

// Splits the tray's icon text into the published icon name and theme path.
// A text with a "/" is a file: the folder (before the last "/") becomes
// |themePath| and the file name without its extension |name|. A text
// without one is an icon-theme name: it becomes |name| and |themePath| keeps
// its value.
void splitIconText(const std::string& icon, std::string* themePath, std::string* name);

}  // namespace tray

#endif  // DESKTOPUI_TRAY_ICONSPLIT_H_
