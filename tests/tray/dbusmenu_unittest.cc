// The menu object: layout, revisions, clicks.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/tray/menulayout.h"
#include "tests/tray/trayfixture.h"

namespace tray_test {
namespace {

using notification_test::DrainMainLoop;

// The printed reply of a menu method, "" on an error.
std::string callPrinted(TrayClient& client, const char* method, GVariant* parameters,
                        const char* replyType) {
  return PrintAndRelease(client.Call(kMenuPath, kMenuInterface, method, parameters, replyType));
}

class MenuTest : public TrayTest {
 protected:
  // The six entries of the application's menu; Connect and Disconnect start
  // disabled and Exit has a label provider. Each action appends its id.
  void MakeMenu() {
    MakeTray();
    const char* labels[] = {
        "Show", "Connect", "Disconnect", "Generate Logs", "Exit and Stop Service", "Exit"};
    for (int i = 0; i < 6; ++i) {
      items.push_back(
          AddItem(labels[i], i != 1 && i != 2, [this, i] { clicked.push_back(i + 1); }));
    }
    items[5]->labelProvider = [this] {
      ++exitLabelCalls;
      return std::string("Exit ") + std::to_string(exitLabelCalls);
    };
  }

  std::vector<std::shared_ptr<TrayMenuItem>> items;
  std::vector<int> clicked;
  int exitLabelCalls = 0;
};

TEST_F(MenuTest, LayoutHoldsEveryEntryWhateverIsAskedFor) {
  MakeMenu();
  const Layout layout = getLayout(client);
  EXPECT_EQ(layout.revision, 1u);
  EXPECT_EQ(layout.rootId, 0);
  EXPECT_EQ(layout.rootProperties, "{'children-display': <'submenu'>}");
  const std::vector<std::string> labels = {
      "Show", "Connect", "Disconnect", "Generate Logs", "Exit and Stop Service", "Exit 1"};
  ASSERT_EQ(layout.entries.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    const Entry& entry = layout.entries[i];
    EXPECT_EQ(entry.id, i + 1);
    EXPECT_EQ(entry.label, labels[i]);
    EXPECT_EQ(entry.enabled, i != 1 && i != 2) << entry.label;
    EXPECT_TRUE(entry.visible);
    EXPECT_EQ(entry.children, 0u);
  }
  // A part of the menu, a depth or a property list still gives all of it;
  // the label provider is asked at every publication.
  const Layout part = getLayout(client, 3, 0, "label");
  ASSERT_EQ(part.entries.size(), 6u);
  EXPECT_EQ(part.rootId, 0);
  EXPECT_EQ(part.entries[5].label, "Exit 2");
}

TEST_F(MenuTest, RevisionRisesAtEachAnnouncedMenuChange) {
  MakeMenu();
  // Two changes waiting together are announced once, with the next revision.
  tray->MenuChanged();
  tray->MenuChanged();
  ASSERT_TRUE(client.WaitForSignals("LayoutUpdated", 1));
  EXPECT_EQ(getLayout(client).revision, 2u);
  EXPECT_EQ(client.SignalArgs("LayoutUpdated"), (std::vector<std::string>{"(2, 0)"}));
  EXPECT_EQ(client.Signals().back().path, kMenuPath);

  // The state callback's way: flags first, then the change.
  items[1]->SetEnabled(true);
  items[0]->SetEnabled(false);
  tray->MenuChanged();
  ASSERT_TRUE(client.WaitForSignals("LayoutUpdated", 2));
  EXPECT_EQ(client.SignalArgs("LayoutUpdated").back(), "(3, 0)");
  const Layout layout = getLayout(client);
  EXPECT_EQ(layout.revision, 3u);
  EXPECT_FALSE(layout.entries[0].enabled);
  EXPECT_TRUE(layout.entries[1].enabled);
}

TEST_F(MenuTest, ClickRunsTheActionOnTheMainThreadBeforeTheReply) {
  MakeMenu();
  const std::thread::id mainThread = std::this_thread::get_id();
  bool onMainThread = false;
  items[3]->action = [&] {
    clicked.push_back(4);
    onMainThread = std::this_thread::get_id() == mainThread &&
                   g_main_context_is_owner(g_main_context_default());
  };
  ASSERT_TRUE(sendEvent(client, 4, "clicked"));
  // The reply is sent after the action has run.
  EXPECT_EQ(clicked, std::vector<int>{4});
  EXPECT_TRUE(onMainThread);
}

TEST_F(MenuTest, EventsThatRunNothingStillReply) {
  MakeMenu();
  items[3]->action = nullptr;
  struct Case {
    int32_t id;
    const char* eventId;
  };
  const Case cases[] = {
      {0, "clicked"},                                                  // the root
      {7, "clicked"},                                                  // above the last entry
      {-1, "clicked"},                                                 // below the root
      {1, "hovered"},                                                  // other kinds of event
      {1, "opened"},   {1, "closed"}, {1, "Clicked"}, {2, "clicked"},  // disabled
      {4, "clicked"},                                                  // without an action
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(sendEvent(client, c.id, c.eventId)) << c.id << " " << c.eventId;
  }
  EXPECT_TRUE(clicked.empty());
  EXPECT_TRUE(sendEvent(client, 1, "clicked"));
  EXPECT_EQ(clicked, std::vector<int>{1});
}

TEST_F(MenuTest, EventGroupRunsTheClickedEntriesInOrder) {
  MakeMenu();
  GVariantBuilder events;
  g_variant_builder_init(&events, G_VARIANT_TYPE("a(isvu)"));
  const std::pair<int32_t, const char*> sent[] = {
      {3, "clicked"}, {1, "hovered"}, {2, "clicked"}, {9, "clicked"}, {1, "clicked"}};
  for (const auto& event : sent) {
    g_variant_builder_add(&events, "(isvu)", event.first, event.second, g_variant_new_int32(0), 0u);
  }
  // Entry 3 is enabled here, entry 2 is not.
  items[2]->SetEnabled(true);
  EXPECT_EQ(callPrinted(client, "EventGroup", g_variant_new("(a(isvu))", &events), "(ai)"),
            "([],)");
  EXPECT_EQ(clicked, (std::vector<int>{3, 1}));
}

TEST_F(MenuTest, GroupPropertiesAndAboutToShow) {
  MakeMenu();
  const gint32 ids[] = {0, 2, 99};
  GVariant* idArray = g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, ids, 3, sizeof(gint32));
  EXPECT_EQ(callPrinted(client, "GetGroupProperties",
                        g_variant_new("(@ai@as)", idArray, g_variant_new_strv(nullptr, 0)),
                        "(a(ia{sv}))"),
            "([(0, {'children-display': <'submenu'>}), "
            "(2, {'label': <'Connect'>, 'enabled': <false>, 'visible': <true>}), "
            "(99, {})],)");
  EXPECT_EQ(callPrinted(client, "AboutToShow", g_variant_new("(i)", 1), "(b)"), "(false,)");
  GVariant* group = g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, ids, 2, sizeof(gint32));
  EXPECT_EQ(callPrinted(client, "AboutToShowGroup", g_variant_new("(@ai)", group), "(aiai)"),
            "([], [])");
}

// A flood of updates while the main loop is busy leaves one waiting update
// of each kind, which publishes the newest values.
TEST_F(MenuTest, AFloodOfUpdatesWaitsAsOneOfEachKind) {
  MakeMenu();
  constexpr int kUpdates = 100000;
  for (int i = 1; i <= kUpdates; ++i) {
    tray->SetTitle("Braidnet " + std::to_string(i));
    tray->SetIcon(i % 2 ? "quillmarsh-braidnetui" : "quillmarsh-braidnetui-inactive");
    tray->MenuChanged();
  }
  DrainMainLoop();
  EXPECT_EQ(client.Print(kItemPath, kItemInterface, "Title"), "'Braidnet 100000'");
  EXPECT_EQ(client.Print(kItemPath, kItemInterface, "IconName"),
            "'quillmarsh-braidnetui-inactive'");
  EXPECT_EQ(getLayout(client).revision, 2u);
  EXPECT_EQ(client.SignalArgs("NewTitle").size(), 1u);
  EXPECT_EQ(client.SignalArgs("NewIcon").size(), 1u);
  EXPECT_EQ(client.SignalArgs("LayoutUpdated"), std::vector<std::string>{"(2, 0)"});
}

// Arrays of ids and events are bounded: a longer one gets an error at once
// and runs nothing; the bound itself is served.
TEST_F(MenuTest, OverlongListsGetAnErrorReply) {
  MakeMenu();
  auto ids = [](size_t count) {
    const std::vector<gint32> values(count, 1);
    return g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, values.data(), count, sizeof(gint32));
  };
  auto events = [](size_t count) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(isvu)"));
    for (size_t i = 0; i < count; ++i) {
      g_variant_builder_add(&builder, "(isvu)", 1, "clicked", g_variant_new_int32(0), 0u);
    }
    return g_variant_builder_end(&builder);
  };
  auto names = [](size_t count) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (size_t i = 0; i < count; ++i) g_variant_builder_add(&builder, "s", "label");
    return g_variant_builder_end(&builder);
  };
  const size_t kBound = 1024;
  const struct {
    const char* method;
    std::function<GVariant*()> parameters;
    bool refused;
  } cases[] = {
      {"GetGroupProperties",
       [&] { return g_variant_new("(@ai@as)", ids(1000000), names(0)); }, true},
      {"GetGroupProperties",
       [&] { return g_variant_new("(@ai@as)", ids(kBound + 1), names(1)); }, true},
      {"GetGroupProperties",
       [&] { return g_variant_new("(@ai@as)", ids(1), names(kBound + 1)); }, true},
      {"GetGroupProperties", [&] { return g_variant_new("(@ai@as)", ids(kBound), names(1)); },
       false},
      {"GetLayout", [&] { return g_variant_new("(ii@as)", 0, -1, names(kBound + 1)); }, true},
      {"EventGroup", [&] { return g_variant_new("(@a(isvu))", events(kBound + 1)); }, true},
      {"AboutToShowGroup", [&] { return g_variant_new("(@ai)", ids(kBound + 1)); }, true},
      {"AboutToShowGroup", [&] { return g_variant_new("(@ai)", ids(kBound)); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    std::string error;
    GVariant* reply =
        client.Call(kMenuPath, kMenuInterface, c.method, c.parameters(), nullptr, &error);
    EXPECT_EQ(reply == nullptr, c.refused);
    if (reply) g_variant_unref(reply);
    if (c.refused) {
      EXPECT_NE(error.find("LimitsExceeded"), std::string::npos) << error;
    }
  }
  EXPECT_TRUE(clicked.empty());
  // Still serving.
  EXPECT_EQ(getLayout(client).entries.size(), 6u);
}

TEST_F(MenuTest, ActionsMayCallBackIntoTheTray) {
  MakeMenu();
  items[0]->action = [this] {
    tray->SetTitle("Braidnet Disconnecting");
    items[1]->SetEnabled(false);
    tray->MenuChanged();
    tray->Hide();
  };
  // Exit's way out: the action drops the last reference to the tray.
  items[4]->action = [this] { tray.reset(); };
  ASSERT_TRUE(sendEvent(client, 1, "clicked"));
  ASSERT_TRUE(client.WaitForSignals("LayoutUpdated", 1));
  ASSERT_TRUE(client.WaitForSignals("NewTitle", 1));
  EXPECT_EQ(client.SignalArgs("NewStatus"), std::vector<std::string>{"('Passive',)"});
  EXPECT_EQ(client.Print(kItemPath, kItemInterface, "Title"), "'Braidnet Disconnecting'");

  ASSERT_TRUE(sendEvent(client, 5, "clicked"));
  EXPECT_EQ(tray, nullptr);
  EXPECT_TRUE(client.WaitForName(TrayBusName(), false));
}

TEST_F(MenuTest, ChangesFromAnotherThreadAreAnnouncedOnTheMainContext) {
  MakeMenu();
  // The Exit label reads the application's state under its own lock, which
  // the service's thread also takes, though never while calling the tray.
  std::mutex stateMutex;
  int state = 2;
  items[5]->labelProvider = [&] {
    std::lock_guard<std::mutex> lock(stateMutex);
    return state == 6 ? std::string("Disconnect and Exit") : std::string("Exit");
  };
  constexpr int kChanges = 100;
  std::atomic<bool> done{false};
  std::thread service([&] {
    for (int i = 0; i < kChanges; ++i) {
      {
        std::lock_guard<std::mutex> lock(stateMutex);
        state = i % 2 ? 6 : 2;
      }
      items[1]->SetEnabled(i % 2 == 0);
      items[2]->SetEnabled(i % 2 == 1);
      tray->MenuChanged();
      tray->SetTitle("Braidnet " + std::to_string(i));
    }
    tray->SetIcon("quillmarsh-braidnetui-killswitch");
    done = true;
  });
  // The panel keeps reading meanwhile.
  while (!done) {
    EXPECT_EQ(getLayout(client).entries.size(), 6u);
  }
  service.join();
  // Changes that waited together were announced together; the last
  // announcement carries the newest revision.
  DrainMainLoop();
  const Layout layout = getLayout(client);
  const std::vector<std::string> announced = client.SignalArgs("LayoutUpdated");
  ASSERT_FALSE(announced.empty());
  EXPECT_LE(announced.size(), static_cast<size_t>(kChanges));
  EXPECT_EQ(announced.back(), "(" + std::to_string(layout.revision) + ", 0)");
  EXPECT_EQ(layout.revision, 1u + announced.size());
  EXPECT_EQ(client.SignalArgs("NewIcon").size(), 1u);
  EXPECT_FALSE(client.SignalArgs("NewTitle").empty());
  EXPECT_FALSE(layout.entries[1].enabled);
  EXPECT_TRUE(layout.entries[2].enabled);
  EXPECT_EQ(layout.entries[5].label, "Disconnect and Exit");
  EXPECT_EQ(client.Print(kItemPath, kItemInterface, "Title"), "'Braidnet 99'");
  EXPECT_EQ(client.Print(kItemPath, kItemInterface, "IconName"),
            "'quillmarsh-braidnetui-killswitch'");
}

}  // namespace
}  // namespace tray_test
