/*
 * Checks that splitIconText turns an icon text into a theme path and a name. A file path gives its
 * directory and its base name without the last extension. A bare theme name leaves the theme path
 * that was already there.
 */
#include "desktopui/tray/iconsplit.h"

#include <gtest/gtest.h>

namespace {

TEST(IconSplitTest, NameAndThemePath) {
  struct Case {
    const char* icon;
    const char* themePathBefore;
    const char* themePath;
    const char* name;
  };
  const Case cases[] = {
      {"/opt/icons/tray.png", "", "/opt/icons", "tray"},
      {"quillmarsh-braidnetui-inactive", "", "", "quillmarsh-braidnetui-inactive"},
      // A theme name keeps the path a file set before.
      {"quillmarsh-braidnetui", "/opt/icons", "/opt/icons", "quillmarsh-braidnetui"},
      {"/opt/icons/tray", "", "/opt/icons", "tray"},
      {"/opt/icons.d/tray", "", "/opt/icons.d", "tray"},
      {"/opt/icons/tray.big.png", "", "/opt/icons", "tray.big"},
      {"/tray.png", "x", "", "tray"},
      {"", "/opt", "/opt", ""},
  };
  for (const Case& c : cases) {
    std::string themePath = c.themePathBefore;
    // name starts as "old" so every case shows the name is overwritten, even by the empty icon;
    // themePath starts from themePathBefore to show when an earlier path survives.
    std::string name = "old";
    tray::splitIconText(c.icon, &themePath, &name);
    EXPECT_EQ(themePath, c.themePath) << c.icon;
    EXPECT_EQ(name, c.name) << c.icon;
  }
}

}  // namespace
