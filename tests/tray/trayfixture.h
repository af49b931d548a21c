#ifndef TESTS_TRAY_TRAYFIXTURE_H_
#define TESTS_TRAY_TRAYFIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "desktopui/tray/itrayicon.h"
#include "desktopui/traymenuitem.h"
#include "tests/notification/mocknotificationdaemon.h"
#include "tests/tray/trayclient.h"

namespace tray_test {

constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kMenuPath[] = "/MenuBar";
constexpr char kMenuInterface[] = "com.canonical.dbusmenu";

// A private session bus for the test program (each CTest test runs alone in
// one), a test client on it, and the tray under test on the GLib default
// main context of the test's thread.
class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(notification_test::UsePrivateSessionBus());
    ASSERT_TRUE(client.Connect());
  }

  // Makes |tray| and waits until its objects are on the bus.
  void MakeTray(const std::string& title = "Braidnet",
                const std::string& icon = "quillmarsh-braidnetui") {
    tray = ITrayIcon::Create(title, icon);
    ASSERT_TRUE(client.WaitForName(TrayBusName(), true));
  }

  std::shared_ptr<TrayMenuItem> AddItem(const std::string& label, bool enabled,
                                        std::function<void()> action) {
    auto item = std::make_shared<TrayMenuItem>(label, std::move(action), 1, enabled, "x.png");
    tray->AddMenuItem(item);
    return item;
  }

  TrayClient client;
  std::shared_ptr<ITrayIcon> tray;
};

}  // namespace tray_test

#endif  // TESTS_TRAY_TRAYFIXTURE_H_
