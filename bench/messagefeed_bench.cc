// The message feed's costs with a large feed: processing a 1 MiB feed (parse,
// filter, store, page message), a settings save with it stored (changed and
// unchanged), and whole pulls through the real manager against the message
// server stand-in over HTTPS: one of the 1 MiB feed, one that shows 50 due
// messages through the notification daemon stand-in, and the process's CPU
// time for showing and recording 1,000 due messages through a daemon that
// answers at once and through one that answers each show 50 ms late, with
// the main thread running the GLib default main loop as the application's
// does, and that CPU time split by thread. Beside those, its anchor: the same
// shows made straight through libnotify on the notification thread, nothing
// else done, through the same two daemons; the synchronous D-Bus call each
// show is made with costs that much on this machine whatever the
// application does around it. Runs on a private session bus of its own.
//   messagefeed_bench [runs]
#include <dirent.h>
#include <glib-unix.h>
#include <glib.h>
#include <libnotify/notify.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/settings.h"
#include "base/keyring.h"
#include "base/safejson.h"
#include "desktopui/basicmessagehandler.h"
#include "desktopui/messagefeed.h"
#include "desktopui/messagingmanager.h"
#include "desktopui/notification/notificationmanager.h"
#include "desktopui/uisettings.h"
#include "rtc_base/thread.h"
#include "sdk/braidnetsdk.h"
#include "standins/service/standinservice.h"
#include "tests/desktopui/messageserver.h"
#include "tests/notification/mocknotificationdaemon.h"
#include "tests/sdk/sdktestutil.h"
#include "tests/testing/tempdir.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Median of |runs| timings of |run| in milliseconds.
double median(int runs, const std::function<double()>& run) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) times.push_back(run());
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// A feed of about |bytes| of elements that ask for a notification, none of
// them due (a start date far ahead), so that a pull shows nothing.
Json::Value bigFeed(size_t bytes) {
  Json::Value list(Json::arrayValue);
  size_t size = 0;
  for (int64_t id = 1; size < bytes; ++id) {
    Json::Value e(Json::objectValue);
    e["id"] = static_cast<Json::Int64>(id);
    e["topic"] = "marketing";
    e["type"] = "text-banner";
    e["start_date"] = "2099-01-01T00:00:00";
    e["message"]["show_local_notification"] = true;
    e["message"]["content_tag"] = "tag" + std::to_string(id);
    e["message"]["title"] = "A message title of an ordinary length";
    e["message"]["subtitle"] = std::string(300, 's');
    e["message"]["link_url"] = "https://www.braidnet.example/offer?id=" + std::to_string(id);
    e["message"]["link_text"] = "Open";
    size += braidnet::json::write(e).size();
    list.append(e);
  }
  return list;
}

// |count| due messages; |tag| begins their content tags, which name their
// notifications.
Json::Value dueMessages(int count, const std::string& tag = "due") {
  Json::Value list(Json::arrayValue);
  for (int id = 1; id <= count; ++id) {
    Json::Value e(Json::objectValue);
    e["id"] = 1000000 + id;
    e["topic"] = "braidnetLive";
    e["type"] = "notification-center";
    e["start_date"] = "2000-01-01T00:00:00";
    e["message"]["show_local_notification"] = true;
    e["message"]["content_tag"] = tag + std::to_string(id);
    e["message"]["title"] = "Due " + std::to_string(id);
    e["message"]["subtitle"] = "Subtitle";
    list.append(e);
  }
  return list;
}

// The CPU time this process has used so far, user and system, in seconds.
double processCpuSeconds() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

pid_t threadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// The CPU seconds (user and system) each thread of this process has used so
// far, by thread id, with its name.
struct ThreadCpu {
  std::string name;
  double seconds = 0;
};

std::map<pid_t, ThreadCpu> threadCpuSeconds() {
  std::map<pid_t, ThreadCpu> threads;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return threads;
  while (dirent* entry = readdir(dir)) {
    const pid_t tid = static_cast<pid_t>(atoi(entry->d_name));
    if (tid <= 0) continue;
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    // "tid (name) state ..." with utime and stime the 14th and 15th fields.
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stoull(field);
      if (i == 15) stime = std::stoull(field);
    }
    threads[tid] = {line.substr(open + 1, close - open - 1), (utime + stime) / tick};
  }
  closedir(dir);
  return threads;
}

// The threads a run's CPU time is split into.
struct KnownThreads {
  pid_t notifications = 0;  // the notification manager's
  pid_t worker = 0;         // the messaging manager's, which also saves
};

const char* const kThreadKinds[] = {"main", "worker (saves)", "notifications", "gdbus",
                                    "other"};
using ThreadSplit = std::map<std::string, double>;

// What each kind of thread used between |before| and |after|.
ThreadSplit splitByThread(const std::map<pid_t, ThreadCpu>& before,
                          const std::map<pid_t, ThreadCpu>& after, const KnownThreads& known) {
  ThreadSplit split;
  for (const char* kind : kThreadKinds) split[kind] = 0;
  for (const auto& [tid, cpu] : after) {
    auto earlier = before.find(tid);
    const double used = cpu.seconds - (earlier == before.end() ? 0 : earlier->second.seconds);
    const char* kind = tid == getpid()                  ? "main"
                       : tid == known.worker            ? "worker (saves)"
                       : tid == known.notifications     ? "notifications"
                       : cpu.name == "gdbus"            ? "gdbus"
                                                        : "other";
    split[kind] += used;
  }
  return split;
}

std::string describeSplit(const ThreadSplit& split) {
  std::string text;
  char part[64];
  for (const char* kind : kThreadKinds) {
    snprintf(part, sizeof(part), "%s%s %.2f s", text.empty() ? "" : ", ", kind, split.at(kind));
    text += part;
  }
  return text;
}

using Post = std::function<void(std::function<void()>)>;

// Runs |work| on the thread |post| hands a task to and returns that thread's
// id once |work| has returned; 0 when that takes longer than |bound|.
pid_t runOn(const Post& post, std::function<void()> work = nullptr,
            std::chrono::seconds bound = std::chrono::seconds(10)) {
  struct Told {
    std::mutex mutex;
    std::condition_variable changed;
    pid_t tid = 0;
  };
  auto told = std::make_shared<Told>();
  post([told, work] {
    if (work) work();
    std::lock_guard<std::mutex> lock(told->mutex);
    told->tid = threadId();
    told->changed.notify_all();
  });
  std::unique_lock<std::mutex> lock(told->mutex);
  told->changed.wait_for(lock, bound, [&] { return told->tid != 0; });
  return told->tid;
}

// The notification manager's thread runs a show's sendIf; this one is then
// not sent.
void postToNotificationThread(std::function<void()> task) {
  auto probe = std::make_shared<Notification>("thread-probe");
  probe->sendIf = [task] {
    task();
    return false;
  };
  NotificationManager::GetInstance()->Show(probe);
}

// One pull through the manager: the feed's answer is |answer|; returns the
// milliseconds from the pull's start to the page message and, in
// |afterTransferMs|, from the transfer's end to it. With |settled|, the
// manager is kept until it holds (at most 60 s), and |settledMs| is the time
// from the pull's start until then.
double timePull(desktopui_test::MessageServer& server, standin::StandinService& service,
                const std::string& answer, double* afterTransferMs,
                const std::function<bool()>& settled = nullptr, double* settledMs = nullptr) {
  setMessagingShownIds(Json::Value());
  server.Answer(200, answer);
  auto client = std::shared_ptr<braidnetsdk::SdkClient>(
      sdktest::MakeClient(service.port(), braidnetsdk::ClientTuning()).release());
  auto worker = std::shared_ptr<rtc::Thread>(rtc::Thread::Create().release());
  worker->Start();
  sdktest::Recorder<Clock::time_point> pulled, paged;
  Clock::time_point start;
  MessagingOptions options;
  options.caFile = server.caFile();
  options.firstPullDelayMs = 0;
  options.onPosted = [&](uint32_t id, int delay) {
    if (id != MessagingManager::MSG_PULL) return;
    if (delay == 0) start = Clock::now();
    else pulled.Add(Clock::now());
  };
  options.showInWindow = [&](const std::string&, bool) { paged.Add(Clock::now()); };
  auto manager = std::make_shared<MessagingManager>(client, worker, options);
  paged.WaitForCount(1, 60000);
  pulled.WaitForCount(1, 1000);
  const Clock::time_point end = paged.values()[0];
  *afterTransferMs = std::chrono::duration<double, std::milli>(end - pulled.values()[0]).count();
  if (settled) {
    sdktest::Eventually(settled, 60000);
    *settledMs = msSince(start);
  }
  manager.reset();
  worker->Stop();
  NotificationManager::GetInstance()->CloseAll();
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// What showing a feed cost: the process's CPU seconds, the wall-clock
// seconds and the settings saves that changed the record of shown ids.
struct ShowCost {
  double cpu = 0;
  double wall = 0;
  int saves = 0;
  ThreadSplit threads;
};

// Shows the due messages of |answer| (|count| of them) through the
// notification daemon stand-in answering each call |delayMs| late, from the
// manager's start until every message is recorded as shown and the manager
// is gone.
ShowCost costOfShows(desktopui_test::MessageServer& server, standin::StandinService& service,
                     const std::string& answer, size_t count, int delayMs,
                     KnownThreads known, const std::string& folder) {
  ShowCost cost;
  // Saves replace the files of |folder|.
  const int replaced = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (replaced < 0 || inotify_add_watch(replaced, folder.c_str(), IN_MOVED_TO) < 0) {
    printf("the settings folder can't be watched\n");
    if (replaced >= 0) close(replaced);
    return cost;
  }
  notification_test::ScriptNotificationDaemon daemon;
  if (!daemon.Start({"--delay-ms", std::to_string(delayMs)})) {
    printf("the notification daemon stand-in did not start\n");
    close(replaced);
    return cost;
  }
  setMessagingShownIds(Json::Value());
  server.Answer(200, answer);
  auto client = std::shared_ptr<braidnetsdk::SdkClient>(
      sdktest::MakeClient(service.port(), braidnetsdk::ClientTuning()).release());
  auto worker = std::shared_ptr<rtc::Thread>(rtc::Thread::Create().release());
  worker->Start();
  known.worker = runOn(
      [&](std::function<void()> task) { worker->PostTask(RTC_FROM_HERE, std::move(task)); });
  MessagingOptions options;
  options.caFile = server.caFile();
  options.firstPullDelayMs = 0;
  // The main thread runs the GLib default main loop meanwhile, as the
  // application's does, and looks at the stored record (a size under the
  // store's lock) each time a save has replaced a file in the settings
  // folder. Looking four times a second instead cost the main thread more
  // than the application's own work there in a slow run; listening to the
  // store would make each save copy the whole document for the listener,
  // which the application does not pay either.
  struct Watch {
    Settings* store = Settings::GetInstance(std::string(), std::string());
    size_t count;
    size_t recorded = 0;
    int* saves;
    bool done = false;
  } watch{};
  watch.count = count;
  watch.saves = &cost.saves;
  const guint look = g_unix_fd_add(
      replaced, G_IO_IN,
      [](gint fd, GIOCondition, gpointer data) -> gboolean {
        char events[4096];
        while (read(fd, events, sizeof(events)) > 0) {
        }
        auto* watch = static_cast<Watch*>(data);
        rtc::CritScope lock(watch->store->GetLock());
        const size_t size = watch->store->Has("messaging_shown_ids")
                                ? watch->store->Get("messaging_shown_ids").size()
                                : 0;
        if (size != watch->recorded) ++*watch->saves;
        watch->recorded = size;
        watch->done = size >= watch->count;
        return G_SOURCE_CONTINUE;
      },
      &watch);
  bool timedOut = false;
  const guint bound = g_timeout_add_seconds(
      600,
      [](gpointer out) -> gboolean {
        *static_cast<bool*>(out) = true;
        return G_SOURCE_REMOVE;
      },
      &timedOut);
  const std::map<pid_t, ThreadCpu> threadsBefore = threadCpuSeconds();
  const Clock::time_point start = Clock::now();
  const double cpuBefore = processCpuSeconds();
  auto manager = std::make_shared<MessagingManager>(client, worker, options);
  while (!watch.done && !timedOut) g_main_context_iteration(nullptr, TRUE);
  if (!timedOut) g_source_remove(bound);
  g_source_remove(look);
  close(replaced);
  cost.threads = splitByThread(threadsBefore, threadCpuSeconds(), known);
  manager.reset();
  cost.cpu = processCpuSeconds() - cpuBefore;
  cost.wall = msSince(start) / 1000;
  worker->Stop();
  daemon.Stop();
  if (timedOut) printf("only %u of %zu recorded\n", getMessagingShownIds().size(), count);
  return cost;
}

// The anchor of costOfShows: |count| shows made straight through libnotify
// (a new native notification, its show, its release) on the notification
// thread, where the application makes its own libnotify calls, through the
// stand-in answering each call |delayMs| late; nothing is recorded or saved.
// The process's CPU seconds over the shows, split by thread.
ShowCost costOfBareShows(size_t count, int delayMs, const KnownThreads& known) {
  ShowCost cost;
  notification_test::ScriptNotificationDaemon daemon;
  if (!daemon.Start({"--delay-ms", std::to_string(delayMs)})) {
    printf("the notification daemon stand-in did not start\n");
    return cost;
  }
  const std::map<pid_t, ThreadCpu> threadsBefore = threadCpuSeconds();
  const Clock::time_point start = Clock::now();
  const double cpuBefore = processCpuSeconds();
  const pid_t ran = runOn(
      postToNotificationThread,
      [count] {
        for (size_t i = 1; i <= count; ++i) {
          const std::string title = "Due " + std::to_string(i);
          NotifyNotification* native = notify_notification_new(title.c_str(), "Subtitle", nullptr);
          notify_notification_show(native, nullptr);
          g_object_unref(native);
        }
      },
      std::chrono::seconds(600));
  cost.cpu = processCpuSeconds() - cpuBefore;
  cost.wall = msSince(start) / 1000;
  cost.threads = splitByThread(threadsBefore, threadCpuSeconds(), known);
  if (ran == 0) printf("the shows straight through libnotify took over 600 s\n");
  daemon.Stop();
  return cost;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
  testing_util::TempDir dir;
  // As the application's start-up does: its settings file is always in the
  // legacy scheme.
  braidnet::disableKeyringEncryption();
  initUiSettings(dir.file("uisettings.txt"));

  const Json::Value feed = bigFeed(1024 * 1024);
  const std::string feedText = braidnet::json::write(feed);
  printf("feed: %u elements, %zu bytes\n", feed.size(), feedText.size());

  // Processing the feed as a pull does after the transfer.
  const double processing = median(runs, [&] {
    const Clock::time_point start = Clock::now();
    Json::Value list;
    braidnet::json::parse(feedText, &list);
    size_t notifying = 0;
    for (const Json::Value& e : list) notifying += feedElementNotifies(e);
    setMessagingData(list);
    Json::Value data(Json::objectValue);
    data["events"] = list;
    const std::string page = makeMessage("setNewsEvents", data);
    const double took = msSince(start);
    if (notifying == 0 || page.empty()) printf("unexpected\n");
    setMessagingData(Json::Value());
    return took;
  });
  printf("processing the 1 MiB feed (parse, filter, store, page message): %.1f ms\n",
         processing);

  // Saves with the feed stored: what each recorded id costs.
  setMessagingData(feed);
  int n = 0;
  const double changed = median(runs, [&] {
    Json::Value ids(Json::objectValue);
    ids[std::to_string(++n)]["shown"] = true;
    const Clock::time_point start = Clock::now();
    setMessagingShownIds(ids);
    return msSince(start);
  });
  const double unchanged = median(runs, [&] {
    const Json::Value same = getMessagingShownIds();
    const Clock::time_point start = Clock::now();
    setMessagingShownIds(same);
    return msSince(start);
  });
  setMessagingData(Json::Value());
  const double empty = median(runs, [&] {
    Json::Value ids(Json::objectValue);
    ids[std::to_string(++n)]["shown"] = true;
    const Clock::time_point start = Clock::now();
    setMessagingShownIds(ids);
    return msSince(start);
  });
  printf("settings save with the feed stored: changed %.1f ms, unchanged %.1f ms "
         "(no feed stored: %.1f ms)\n",
         changed, unchanged, empty);

  // Whole pulls through the manager.
  if (!notification_test::UsePrivateSessionBus()) return 1;
  notification_test::MockNotificationDaemon daemon;
  desktopui_test::MessageServer server;
  standin::StandinService service;
  if (!daemon.Start() || !server.Start() || !service.Start()) {
    printf("the stand-ins did not start\n");
    return 1;
  }
  initNativeNotifications();
  KnownThreads known;
  known.notifications = runOn(postToNotificationThread);
  Json::Value remote(Json::objectValue);
  remote["newsMessagingUrl"] = server.url();
  remote["shouldPullNewsEvents"] = true;
  service.SetReport("report_vendor_remote_settings", remote);
  Json::Value config(Json::objectValue);
  config["messagingServer"] = server.url();
  config["shouldPullNewsEvents"] = true;
  setMessagingSettingsConfig(config);
  Json::Value requestData(Json::objectValue);
  requestData["braidnetData"]["user"] = "bench";
  setRequestPostData(requestData);
  double after = 0;
  std::vector<double> afters;
  const double bigPull = median(runs, [&] {
    const double total = timePull(server, service, feedText, &after);
    afters.push_back(after);
    return total;
  });
  std::sort(afters.begin(), afters.end());
  printf("a pull of the 1 MiB feed (nothing due): %.1f ms, of which %.1f ms after the transfer\n",
         bigPull, afters[afters.size() / 2]);

  const std::string due = braidnet::json::write(dueMessages(50));
  afters.clear();
  size_t shown = 0;
  std::vector<double> allShown;
  const double duePull = median(runs, [&] {
    const size_t before = daemon.NotifyCalls().size();
    double settledMs = 0;
    const double total = timePull(
        server, service, due, &after,
        [&] { return daemon.NotifyCalls().size() - before >= 50; }, &settledMs);
    shown = daemon.NotifyCalls().size() - before;
    afters.push_back(after);
    allShown.push_back(settledMs);
    return total;
  });
  std::sort(afters.begin(), afters.end());
  std::sort(allShown.begin(), allShown.end());
  printf("a pull that shows 50 due messages (%zu shown): %.1f ms, of which %.1f ms after the "
         "transfer; all shown after %.1f ms\n",
         shown, duePull, afters[afters.size() / 2], allShown[allShown.size() / 2]);

  // 1,000 shows through a daemon that answers at once and through one that
  // answers 50 ms late, in turn; each run has tags of its own, so that no
  // show replaces one of an earlier run.
  daemon.Stop();
  constexpr int kShows = 1000;
  // Each slow run takes about a minute, its anchor's as long: at most three
  // of each.
  const int showRuns = std::min(runs, 3);
  std::vector<ShowCost> costs[2];
  std::vector<ShowCost> bare[2];
  for (int run = 0; run < showRuns; ++run) {
    for (int slow = 0; slow < 2; ++slow) {
      const std::string tag = "run" + std::to_string(run) + (slow ? "slow" : "fast") + "_";
      const std::string answer = braidnet::json::write(dueMessages(kShows, tag));
      costs[slow].push_back(costOfShows(server, service, answer, kShows, slow ? 50 : 0, known,
                                        dir.path()));
    }
    for (int slow = 0; slow < 2; ++slow) {
      bare[slow].push_back(costOfBareShows(kShows, slow ? 50 : 0, known));
    }
  }
  // The run of median CPU of each side.
  auto medianOf = [](std::vector<ShowCost> runs) {
    std::sort(runs.begin(), runs.end(),
              [](const ShowCost& a, const ShowCost& b) { return a.cpu < b.cpu; });
    return runs[runs.size() / 2];
  };
  ShowCost medians[2];
  ShowCost bareMedians[2];
  for (int slow = 0; slow < 2; ++slow) {
    medians[slow] = medianOf(costs[slow]);
    bareMedians[slow] = medianOf(bare[slow]);
  }
  printf("%d due messages shown and recorded (the run of median CPU of %d): daemon answering at "
         "once: CPU %.2f s in %.1f s, %d saves of the record; daemon answering 50 ms late: CPU "
         "%.2f s in %.1f s, %d saves of the record; CPU ratio %.2f\n",
         kShows, showRuns, medians[0].cpu, medians[0].wall, medians[0].saves, medians[1].cpu,
         medians[1].wall, medians[1].saves, medians[1].cpu / medians[0].cpu);
  for (int slow = 0; slow < 2; ++slow) {
    for (const ShowCost& cost : costs[slow]) {
      printf("  daemon answering %s: CPU %.2f s by thread: %s\n", slow ? "50 ms late" : "at once",
             cost.cpu, describeSplit(cost.threads).c_str());
    }
  }
  printf("anchor, the same %d shows straight through libnotify on the notification thread, "
         "nothing else done (the run of median CPU of %d): daemon answering at once: CPU %.2f s "
         "in %.1f s; daemon answering 50 ms late: CPU %.2f s in %.1f s; CPU ratio %.2f\n",
         kShows, showRuns, bareMedians[0].cpu, bareMedians[0].wall, bareMedians[1].cpu,
         bareMedians[1].wall, bareMedians[1].cpu / bareMedians[0].cpu);
  for (int slow = 0; slow < 2; ++slow) {
    for (const ShowCost& cost : bare[slow]) {
      printf("  anchor, daemon answering %s: CPU %.2f s by thread: %s\n",
             slow ? "50 ms late" : "at once", cost.cpu, describeSplit(cost.threads).c_str());
    }
  }
  service.Stop();
  server.Stop();
  return 0;
}
