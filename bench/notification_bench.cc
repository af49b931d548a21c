// Notifications per second through the notification manager against the
// notification daemon stand-in on a private session bus, the service
// client's round-trip latency while pair requests are shown: with the
// shows handed to the main loop (as the sharing manager does) and with the
// shows made on the connection thread itself, and the main loop's longest
// stall while notices are shown and closed from it against a daemon that
// answers every show and close 4 s late.
//   notification_bench [notifications] [round trips] [slow-daemon seconds]
#include <glib.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktopui/notification/notificationmanager.h"
#include "desktopui/sharingmanager.h"
#include "sdk/braidnetsdk.h"
#include "standins/service/standinservice.h"
#include "tests/notification/mocknotificationdaemon.h"
#include "tests/notification/stallprobe.h"
#include "translations/desktopuitranslations.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Latency {
  double medianUs;
  double p99Us;
  double maxUs;
};

// Times |count| synchronous round trips of |client| to the service.
Latency roundTrips(braidnetsdk::SdkClient* client, int count) {
  std::vector<double> us;
  for (int i = 0; i < count; ++i) {
    const auto t0 = Clock::now();
    if (braidnetsdk::RequestVendorRemoteSettings(client, nullptr, nullptr).isError) {
      fprintf(stderr, "round trip %d failed\n", i);
      exit(1);
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[us.size() * 99 / 100], us.back()};
}

void printLatency(const char* what, const Latency& l) {
  printf("%-44s median %9.1f us   p99 %9.1f us   max %9.1f us\n", what, l.medianUs, l.p99Us,
         l.maxUs);
}

// Shows a pair request on the connection thread, as the sharing notices
// would without the hand-off.
bool showOnConnectionThread(void*, braidnetsdk::PairRequestResult request) {
  auto notification =
      std::make_shared<Notification>(std::string(kPairRequestNotificationId) + request.uuid);
  notification->title = "Pair request";
  notification->caption = request.displayName;
  notification->replaceCurrent = true;
  NotificationManager::GetInstance()->Show(notification);
  return true;
}

// Measures round trips on a thread of their own while the service pushes
// pair requests and this thread runs the main loop.
Latency underPairRequests(standin::StandinService& service, braidnetsdk::SdkClient* client,
                          int count) {
  std::atomic<bool> done{false};
  Latency latency{};
  std::thread measuring([&] {
    latency = roundTrips(client, count);
    done = true;
  });
  int n = 0;
  while (!done) {
    Json::Value peer(Json::objectValue);
    peer["uuid"] = "bench-" + std::to_string(n++ % 50);
    peer["display_name"] = "Bench peer";
    service.PushEvent("report_networkshare_auth_request", peer);
    for (int i = 0; i < 5; ++i) g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  measuring.join();
  NotificationManager::GetInstance()->CloseAll();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  return latency;
}

// The longest gap between two turns of the GLib default main loop, in
// milliseconds, for |seconds|; with |notices| it shows a notice every 250 ms
// and closes each 100 ms later.
double longestStall(double seconds, bool notices) {
  int shown = 0;
  const guint show = g_timeout_add(
      notices ? 250 : 3600000,
      [](gpointer data) -> gboolean {
        int* shown = static_cast<int*>(data);
        const std::string id = "slow" + std::to_string((*shown)++);
        auto notification = std::make_shared<Notification>(id);
        notification->title = "Slow";
        notification->caption = id;
        NotificationManager::GetInstance()->Show(notification);
        g_timeout_add(
            100,
            [](gpointer text) -> gboolean {
              auto* id = static_cast<std::string*>(text);
              NotificationManager::GetInstance()->Close(*id);
              delete id;
              return G_SOURCE_REMOVE;
            },
            new std::string(id));
        return G_SOURCE_CONTINUE;
      },
      &shown);
  notification_test::StallProbe probe;
  // What earlier phases left on the loop is dispatched before measuring.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  const auto start = Clock::now();
  probe.Reset();
  while (secondsSince(start) < seconds) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(show);
  return probe.longestMs();
}

}  // namespace

int main(int argc, char** argv) {
  const int notifications = argc > 1 ? atoi(argv[1]) : 300;
  const int trips = argc > 2 ? atoi(argv[2]) : 2000;
  const double slowSeconds = argc > 3 ? atof(argv[3]) : 10;
  if (!notification_test::UsePrivateSessionBus()) return 1;
  notification_test::MockNotificationDaemon daemon;
  if (!daemon.Start()) {
    fprintf(stderr, "the notification daemon stand-in did not start\n");
    return 1;
  }
  RegisterDesktopUiTranslations();
  initNativeNotifications();
  std::shared_ptr<NotificationManager> manager = NotificationManager::GetInstance();

  // Shows through the manager.
  const auto start = Clock::now();
  for (int i = 0; i < notifications; ++i) {
    auto notification = std::make_shared<Notification>("bench" + std::to_string(i));
    notification->title = "Title";
    notification->caption = "Body";
    manager->Show(notification);
  }
  if (!manager->WaitUntilIdleForTesting(60000)) {
    fprintf(stderr, "the shows did not end\n");
    return 1;
  }
  const double seconds = secondsSince(start);
  printf("%-44s %9.0f notifications/s (%.2f ms each)\n", "Show against the daemon stand-in",
         notifications / seconds, seconds * 1000 / notifications);
  manager->CloseAll();
  while (g_main_context_iteration(nullptr, FALSE)) {
  }

  standin::StandinService service;
  if (!service.Start()) return 1;
  braidnetsdk::ClientOptions options;
  braidnetsdk::DefaultOptions(&options);
  options.port = static_cast<uint16_t>(service.port());
  auto client = std::make_shared<braidnetsdk::SdkClient>(options);
  roundTrips(client.get(), trips / 10);  // connected and warm
  printLatency("service round trip, idle", roundTrips(client.get(), trips));

  {
    SharingManager sharing(client);
    Json::Value settings(Json::objectValue);
    settings["duoIncomingPairingRequests_alerts"] = true;
    service.PushEvent("report_vendor_local_settings", settings);
    roundTrips(client.get(), 1);
    printLatency("... with pair requests shown on the main loop",
                 underPairRequests(service, client.get(), trips));
  }
  {
    braidnetsdk::PairRequestResult subscription = braidnetsdk::SubscribeNetworkShareAuthRequest(
        client.get(), showOnConnectionThread, nullptr);
    printLatency("... shown on the connection thread",
                 underPairRequests(service, client.get(), trips));
    braidnetsdk::Unsubscribe(client.get(), subscription.subscriptionId);
  }
  client.reset();
  daemon.Stop();

  // A daemon that answers every show and close 4 s late.
  const std::string script = BRAIDNET_SOURCE_DIR "/tests/notification/slownotificationdaemon.py";
  const char* slowArgv[] = {"/usr/bin/python3", script.c_str(), "--delay-ms", "4000", nullptr};
  GPid slowPid = 0;
  if (!g_spawn_async(nullptr, const_cast<char**>(slowArgv), nullptr, G_SPAWN_DEFAULT, nullptr,
                     nullptr, &slowPid, nullptr)) {
    fprintf(stderr, "the slow daemon stand-in did not start\n");
    return 1;
  }
  if (!notification_test::WaitForNotificationDaemon(true)) {
    fprintf(stderr, "the slow daemon stand-in did not take its name\n");
    return 1;
  }
  printf("%-44s %9.1f ms (%.0f s, nothing shown)\n", "main loop's longest stall, idle",
         longestStall(slowSeconds, false), slowSeconds);
  printf("%-44s %9.1f ms (notices shown and closed for %.0f s)\n",
         "main loop's longest stall, daemon 4 s late", longestStall(slowSeconds, true),
         slowSeconds);
  // The manager's thread is still waiting for the daemon: not waited for.
  manager->Shutdown();
  kill(slowPid, SIGTERM);
  g_spawn_close_pid(slowPid);
  return 0;
}
