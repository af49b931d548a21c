/*
 * Checks that a TrayMenuItem keeps its constructor's label, enabled flag, action, group and icon,
 * and that a labelProvider, once set, is called again on every GetLabel, as the counts 1 then 2
 * show.
 */
#include "desktopui/traymenuitem.h"

#include <gtest/gtest.h>

namespace {

TEST(TrayMenuItemTest, LabelProviderAndEnabledFlag) {
  int clicks = 0;
  TrayMenuItem item("Connect", [&] { ++clicks; }, 1, false, "connect.png");
  EXPECT_EQ(item.GetLabel(), "Connect");
  EXPECT_FALSE(item.IsEnabled());
  item.SetEnabled(true);
  EXPECT_TRUE(item.IsEnabled());
  int calls = 0;
  item.labelProvider = [&] { return "Exit " + std::to_string(++calls); };
  EXPECT_EQ(item.GetLabel(), "Exit 1");
  EXPECT_EQ(item.GetLabel(), "Exit 2");
  item.action();
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(item.group, 1);
  EXPECT_EQ(item.icon, "connect.png");
}

}  // namespace
