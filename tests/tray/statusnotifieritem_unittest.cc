// The icon object, the bus name and the registration with the watcher.

#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/testing/logcollector.h"
#include "tests/testing/tempdir.h"
#include "tests/tray/trayfixture.h"

namespace tray_test {
namespace {

using notification_test::DrainMainLoop;
using notification_test::RunMainLoopUntil;
using testing_util::FileExists;
using testing_util::ReadFile;

// "method Name(in)(out)", "signal Name(args)" and "property Name type read"
// for every member of |interfaceName| at |path|, sorted.
std::vector<std::string> publishedMembers(TrayClient& client, const std::string& path,
                                          const std::string& interfaceName) {
  GVariant* reply =
      client.Call(path, "org.freedesktop.DBus.Introspectable", "Introspect", nullptr, "(s)");
  if (!reply) return {};
  const gchar* xml = nullptr;
  g_variant_get(reply, "(&s)", &xml);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
  // xml borrows from reply through the & format, so reply is released only after the XML has been
  // parsed.
  g_variant_unref(reply);
  if (!node) return {};
  std::vector<std::string> members;
  // Joins the argument signatures inside parentheses; a null array gives "()", so Activate prints
  // as "method Activate(ii)()".
  auto signature = [](GDBusArgInfo** args) {
    std::string text = "(";
    for (; args && *args; ++args) text += (*args)->signature;
    return text + ")";
  };
  for (GDBusInterfaceInfo** iface = node->interfaces; *iface; ++iface) {
    const std::string name = (*iface)->name;
    // Standard interfaces such as Introspectable and Properties are skipped, so the expected lists
    // need not name them.
    if (name.rfind("org.freedesktop.DBus.", 0) == 0) continue;
    // Any other interface than the one asked for is listed as "interface NAME" with its members,
    // so an extra interface on the object fails the comparison.
    if (name != interfaceName) members.push_back("interface " + name);
    for (GDBusMethodInfo** m = (*iface)->methods; m && *m; ++m) {
      members.push_back(std::string("method ") + (*m)->name + signature((*m)->in_args) +
                        signature((*m)->out_args));
    }
    for (GDBusSignalInfo** s = (*iface)->signals; s && *s; ++s) {
      members.push_back(std::string("signal ") + (*s)->name + signature((*s)->args));
    }
    for (GDBusPropertyInfo** p = (*iface)->properties; p && *p; ++p) {
      // Only flags exactly equal to READABLE print " read"; a writable or otherwise flagged
      // property prints " ?".
      members.push_back(std::string("property ") + (*p)->name + " " + (*p)->signature +
                        ((*p)->flags == G_DBUS_PROPERTY_INFO_FLAGS_READABLE ? " read" : " ?"));
    }
  }
  g_dbus_node_info_unref(node);
  // Sorting removes the introspection order, which is why the expected lists in the tests are
  // written in sorted order.
  std::sort(members.begin(), members.end());
  return members;
}

// Every property of an interface as "type value".
std::map<std::string, std::string> allProperties(TrayClient& client, const std::string& path,
                                                 const std::string& interfaceName) {
  std::map<std::string, std::string> properties;
  GVariant* reply = client.Call(path, "org.freedesktop.DBus.Properties", "GetAll",
                                g_variant_new("(s)", interfaceName.c_str()), "(a{sv})");
  if (!reply) return properties;
  GVariantIter* iter = nullptr;
  g_variant_get(reply, "(a{sv})", &iter);
  const gchar* name = nullptr;
  GVariant* value = nullptr;
  // name is borrowed and value is owned by the iterator, so value gets an extra reference before
  // PrintAndRelease drops one; a string property maps to, e.g., "s 'Active'".
  while (g_variant_iter_loop(iter, "{&sv}", &name, &value)) {
    properties[name] =
        std::string(g_variant_get_type_string(value)) + " " + PrintAndRelease(g_variant_ref(value));
  }
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  return properties;
}

// Each object must publish exactly these members and no other interface, compared member by member
// after sorting.
TEST_F(TrayTest, ObjectsPublishExactlyTheirMembers) {
  MakeTray();
  std::vector<std::string> item = {
      "method Activate(ii)()",
      "method ContextMenu(ii)()",
      "method Scroll(is)()",
      "method SecondaryActivate(ii)()",
      "property AttentionIconName s read",
      "property Category s read",
      "property IconName s read",
      "property IconThemePath s read",
      "property Id s read",
      "property ItemIsMenu b read",
      "property Menu o read",
      "property Status s read",
      "property Title s read",
      "property ToolTip (sa(iiay)ss) read",
      "signal NewIcon()",
      "signal NewStatus(s)",
      "signal NewTitle()",
      "signal NewToolTip()",
  };
  EXPECT_EQ(publishedMembers(client, kItemPath, kItemInterface), item);
  std::vector<std::string> menu = {
      "method AboutToShow(i)(b)",
      "method AboutToShowGroup(ai)(aiai)",
      "method Event(isvu)()",
      "method EventGroup(a(isvu))(ai)",
      "method GetGroupProperties(aias)(a(ia{sv}))",
      "method GetLayout(iias)(u(ia{sv}av))",
      "property Status s read",
      "property TextDirection s read",
      "property Version u read",
      "signal LayoutUpdated(ui)",
  };
  EXPECT_EQ(publishedMembers(client, kMenuPath, kMenuInterface), menu);
}

TEST_F(TrayTest, PropertiesReadWithTheirTypes) {
  // A theme icon name leaves IconThemePath empty. The tooltip repeats the title in its third
  // field.
  MakeTray("Braidnet Logged In", "quillmarsh-braidnetui");
  std::map<std::string, std::string> item = {
      {"Category", "s 'ApplicationStatus'"},
      {"Id", "s 'zuzazuzeza'"},
      {"Title", "s 'Braidnet Logged In'"},
      {"Status", "s 'Active'"},
      {"IconName", "s 'quillmarsh-braidnetui'"},
      {"IconThemePath", "s ''"},
      {"AttentionIconName", "s ''"},
      {"Menu", "o '/MenuBar'"},
      {"ItemIsMenu", "b true"},
      {"ToolTip", "(sa(iiay)ss) ('', [], 'Braidnet Logged In', '')"},
  };
  EXPECT_EQ(allProperties(client, kItemPath, kItemInterface), item);
  std::map<std::string, std::string> menu = {
      {"Version", "u 3"},
      {"TextDirection", "s 'ltr'"},
      {"Status", "s 'normal'"},
  };
  EXPECT_EQ(allProperties(client, kMenuPath, kMenuInterface), menu);

  // A property that does not exist is an error reply, not a crash.
  std::string error;
  // An unknown property gives a null value and an error whose message names the property, rather
  // than ending the tray.
  EXPECT_EQ(client.Get(kItemPath, kItemInterface, "WindowId", &error), nullptr);
  EXPECT_NE(error.find("WindowId"), std::string::npos) << error;
  // Print shows the bare value, without the "s " type prefix that allProperties adds.
  EXPECT_EQ(client.Print(kItemPath, kItemInterface, "Id"), "'zuzazuzeza'");
}

TEST_F(TrayTest, RegistersWithTheWatcherUnderItsBusName) {
  testing_util::TempDir dir;
  const std::string record = dir.file("registrations");
  WatcherProcess watcher(&client);
  ASSERT_TRUE(watcher.Start(record));
  MakeTray();
  const std::string expected = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1\n";
  // The check polls the file while iterating the main loop, so the tray, on this same thread, can
  // make its registration call.
  EXPECT_TRUE(RunMainLoopUntil([&] { return ReadFile(record) == expected; }));
  // The name is our process's.
  EXPECT_EQ(TrayBusName() + "\n", expected);
}

TEST_F(TrayTest, WatcherAppearingLaterGetsTheRegistration) {
  testing_util::LogCollector logs;
  testing_util::TempDir dir;
  const std::string record = dir.file("registrations");
  MakeTray();
  // With no watcher on the bus the tray logs once. The record file is never created, because no
  // watcher has been started to write it.
  ASSERT_TRUE(RunMainLoopUntil(
      [&] { return logs.Count("no org.kde.StatusNotifierWatcher on the session bus") == 1; }));
  EXPECT_FALSE(FileExists(record));
  // Without a watcher the tray serves all the same.
  EXPECT_EQ(client.Print(kItemPath, kItemInterface, "Status"), "'Active'");

  // A watcher started after the tray still gets exactly one registration line, so the tray reacts
  // to the watcher name appearing.
  WatcherProcess watcher(&client);
  ASSERT_TRUE(watcher.Start(record));
  const std::string line = TrayBusName() + "\n";
  EXPECT_TRUE(RunMainLoopUntil([&] { return ReadFile(record) == line; }));

  // A desktop panel that restarts its watcher gets the icon again.
  watcher.Stop();
  // Stop waits until the old watcher's name is free, so the second line can only come from the
  // tray registering again with the new one.
  ASSERT_TRUE(watcher.Start(record));
  EXPECT_TRUE(RunMainLoopUntil([&] { return ReadFile(record) == line + line; }));
}

TEST_F(TrayTest, RefusedRegistrationIsTriedAgainAFewTimes) {
  testing_util::LogCollector logs;
  testing_util::TempDir dir;
  const std::string record = dir.file("registrations");
  // A watcher still starting up refuses the first two calls.
  WatcherProcess watcher(&client);
  // The watcher refuses the first two calls. The record must show two "refused" lines and then the
  // accepted name, so the tray retried twice after the first call.
  ASSERT_TRUE(watcher.Start(record, 2));
  MakeTray();
  const std::string refused = "refused " + TrayBusName() + "\n";
  // The wait bound of 10000 is longer than the default, leaving room for the retries.
  EXPECT_TRUE(RunMainLoopUntil(
      [&] { return ReadFile(record) == refused + refused + TrayBusName() + "\n"; }, 10000))
      << ReadFile(record);
  watcher.Stop();

  // One that never takes it: the tries end.
  testing_util::TempDir other;
  const std::string never = other.file("registrations");
  // A refusal count of 1000 means every call is refused, until the tray logs once that it gives
  // up.
  ASSERT_TRUE(watcher.Start(never, 1000));
  ASSERT_TRUE(RunMainLoopUntil(
      [&] { return logs.Count("giving up registering with the StatusNotifierWatcher") == 1; },
      10000));
  // Draining the main loop after the log shows that no further tries are queued.
  DrainMainLoop();
  std::string expected;
  // The first call and four more.
  for (int i = 0; i < 5; ++i) expected += refused;
  EXPECT_EQ(ReadFile(never), expected);
}

TEST_F(TrayTest, IconFromAFileThenFromTheTheme) {
  // A file icon splits into its directory as IconThemePath and its base name as IconName.
  MakeTray("Braidnet", "/opt/icons/tray.png");
  EXPECT_EQ(client.Print(kItemPath, kItemInterface, "IconThemePath"), "'/opt/icons'");
  EXPECT_EQ(client.Print(kItemPath, kItemInterface, "IconName"), "'tray'");

  // Switching to a theme name emits NewIcon from the item object and keeps the earlier theme path,
  // as in splitIconText.
  tray->SetIcon("quillmarsh-braidnetui-inactive");
  ASSERT_TRUE(client.WaitForSignals("NewIcon", 1));
  EXPECT_EQ(client.Print(kItemPath, kItemInterface, "IconName"),
            "'quillmarsh-braidnetui-inactive'");
  EXPECT_EQ(client.Print(kItemPath, kItemInterface, "IconThemePath"), "'/opt/icons'");
  EXPECT_EQ(client.Signals().front().path, kItemPath);
}

TEST_F(TrayTest, TitleAndHideAreAnnounced) {
  MakeTray();
  // One SetTitle emits both NewTitle and NewToolTip; the \r\n is kept in the value, and the print
  // shows it escaped.
  tray->SetTitle("Braidnet Connected\r\nNew York City");
  ASSERT_TRUE(client.WaitForSignals("NewTitle", 1));
  // Hosts that keep the tooltip are told it changed with the title.
  ASSERT_TRUE(client.WaitForSignals("NewToolTip", 1));
  EXPECT_EQ(client.Print(kItemPath, kItemInterface, "Title"),
            "'Braidnet Connected\\r\\nNew York City'");
  EXPECT_EQ(client.Print(kItemPath, kItemInterface, "ToolTip"),
            "('', [], 'Braidnet Connected\\r\\nNew York City', '')");

  // Hide announces Passive through NewStatus, with the status as its one argument.
  tray->Hide();
  ASSERT_TRUE(client.WaitForSignals("NewStatus", 1));
  EXPECT_EQ(client.SignalArgs("NewStatus"), std::vector<std::string>{"('Passive',)"});
  tray->Show();
  EXPECT_EQ(client.Print(kItemPath, kItemInterface, "Status"), "'Passive'");
}

// Invalid UTF-8 in a menu label and in the title must each reach the bus as the UTF-8 replacement
// character, with the following valid text kept.
TEST_F(TrayTest, TextsThatAreNotUtf8AreRepaired) {
  MakeTray();
  AddItem("Server \xff", true, [] {});
  tray->SetTitle("Braidnet Connected\r\n\xc3(");
  ASSERT_TRUE(client.WaitForSignals("NewTitle", 1));
  EXPECT_EQ(client.Print(kItemPath, kItemInterface, "Title"),
            "'Braidnet Connected\\r\\n\xef\xbf\xbd('");
  // An empty property list and depth -1 ask for the whole tree. The printed reply is searched for
  // the repaired label.
  GVariant* layout =
      client.Call(kMenuPath, kMenuInterface, "GetLayout",
                  g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
  const std::string printed = PrintAndRelease(layout);
  EXPECT_NE(printed.find("'Server \xef\xbf\xbd'"), std::string::npos) << printed;
}

TEST_F(TrayTest, IconClicksRunTheActivateCallbackOnTheMainThread) {
  MakeTray();
  struct Case {
    const char* method;
    GVariant* (*parameters)();
    int runs;  // how many times the callback runs
  };
  auto position = [] { return g_variant_new("(ii)", 10, 20); };
  const Case cases[] = {
      {"Activate", position, 1},
      {"SecondaryActivate", position, 1},
      {"ContextMenu", position, 0},
      {"Scroll", [] { return g_variant_new("(is)", 120, "vertical"); }, 0},
  };
  // Without a callback a click only replies.
  GVariant* reply = client.Call(kItemPath, kItemInterface, "Activate", position(), "()");
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);

  const std::thread::id mainThread = std::this_thread::get_id();
  int runs = 0;
  bool onMainThread = true;
  // The callback records each run and whether it ran on the test's thread while it owned the
  // default main context.
  tray->SetActivateCallback([&] {
    ++runs;
    onMainThread = onMainThread && std::this_thread::get_id() == mainThread &&
                   g_main_context_is_owner(g_main_context_default());
  });
  for (const Case& c : cases) {
    // runs is reset per case and checked right after Call returns, so the callback must have run
    // before the reply came back.
    runs = 0;
    reply = client.Call(kItemPath, kItemInterface, c.method, c.parameters(), "()");
    ASSERT_NE(reply, nullptr) << c.method;
    g_variant_unref(reply);
    EXPECT_EQ(runs, c.runs) << c.method;
  }
  EXPECT_TRUE(onMainThread);
}

TEST_F(TrayTest, DestroyedTrayLeavesTheBusCleanly) {
  // Released before the main loop ever ran: nothing queued reaches it.
  ITrayIcon::Create("Braidnet", "quillmarsh-braidnetui").reset();
  DrainMainLoop();

  MakeTray();
  AddItem("Show", true, [] {});
  tray->MenuChanged();
  tray->SetTitle("Braidnet Logged Out");
  tray->SetIcon("quillmarsh-braidnetui-inactive");
  // Changes are queued and the tray is then released. The bus name must go free and a final
  // Passive status be sent.
  tray.reset();
  ASSERT_TRUE(client.WaitForName(TrayBusName(), false));
  ASSERT_TRUE(client.WaitForSignals("NewStatus", 1));
  EXPECT_EQ(client.SignalArgs("NewStatus"), std::vector<std::string>{"('Passive',)"});
  DrainMainLoop();
  // The changes queued before the end were not announced by a dead tray.
  EXPECT_TRUE(client.SignalArgs("LayoutUpdated").empty());
  EXPECT_TRUE(client.SignalArgs("NewTitle").empty());
  EXPECT_TRUE(client.SignalArgs("NewIcon").empty());

  // A new tray of the same process takes the name again.
  MakeTray("Braidnet again");
  EXPECT_EQ(client.Print(kItemPath, kItemInterface, "Title"), "'Braidnet again'");
}

}  // namespace
}  // namespace tray_test
