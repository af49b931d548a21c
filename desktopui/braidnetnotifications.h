#ifndef DESKTOPUI_BRAIDNETNOTIFICATIONS_H_
#define DESKTOPUI_BRAIDNETNOTIFICATIONS_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "desktopui/subscriptions.h"
#include "desktopui/threadedmessagehandler.h"
#include "sdk/sdkresult.h"

namespace rtc {
class Thread;
}
namespace braidnetsdk {
class SdkClient;
struct JsonTextResult;
struct ConnectionSettingsResult;
struct StateResult;
struct StreamingStatsResult;
struct NetworksResult;
}  // namespace braidnetsdk

// Turns what the service reports into desktop notifications in the user's
// language: the connection coming up or going down, streams starting and
// ending, one-time streaming health hints and the satellite-link error. It
// also applies the interface language the service reports.
//
// Notices wait on the worker thread (delayed messages by id), so that a
// change undone within the delay shows nothing. The service callbacks run on
// the client's connection thread and take the mutex; OnMessage runs on the
// worker thread and takes no lock of its own. Lock order: this mutex, then
// the notification manager's.
class BraidnetNotifications : public ThreadedMessageHandler {
 public:
  static constexpr int kConnectDelayMs = 2000;
  static constexpr int kStreamDelayMs = 5000;

  // Message ids; 3 and 4 carry the stream names as StringMessageData.
  enum MessageId : uint32_t {
    kConnected = 1,
    kDisconnected = 2,
    kStreamsStarted = 3,
    kStreamsEnded = 4,
    kCpuHint = 5,
    kMemoryHint = 6,
    kLossHint = 7,
    kLatencyHint = 8,
    kShowStarlinkError = 9,
    kCloseStarlinkError = 10,
  };

  // Subscribes on |thread| (delivered through the proxy, so an object gone
  // before then never subscribes).
  BraidnetNotifications(std::shared_ptr<braidnetsdk::SdkClient> client,
                        std::shared_ptr<rtc::Thread> thread, int connectDelayMs = kConnectDelayMs,
                        int streamDelayMs = kStreamDelayMs);
  ~BraidnetNotifications() override;
  BraidnetNotifications(const BraidnetNotifications&) = delete;
  BraidnetNotifications& operator=(const BraidnetNotifications&) = delete;

  void OnMessage(rtc::Message* msg) override;

  static bool OnVendorLocalSettings(void* userData, braidnetsdk::JsonTextResult result);
  static bool OnConnectionSettings(void* userData, braidnetsdk::ConnectionSettingsResult result);
  static bool OnStateChanged(void* userData, braidnetsdk::StateResult result);
  static bool OnStreamingStats(void* userData, braidnetsdk::StreamingStatsResult result);
  static bool OnNetworks(void* userData, braidnetsdk::NetworksResult result);

 private:
  // Delivers Init through the proxy.
  static constexpr uint32_t kInitMessage = 100;

  void Init();
  void ShowNotice(uint32_t id, const std::string& streamNames);
  // Clears |id| and posts it after |delayMs| (0: at once).
  void Repost(uint32_t id, int delayMs, const std::string* names = nullptr);

  std::shared_ptr<braidnetsdk::SdkClient> client_;
  const int connectDelayMs_;
  const int streamDelayMs_;

  std::recursive_mutex mutex_;  // guards every field below
  bool connectAlerts_ = true;
  bool streamsaveAlerts_ = true;
  bool starlinkAlerts_ = true;
  int32_t lastState_ = 0;
  int32_t activeStreamCount_ = 0;
  std::string activeStreamNames_;
  bool cpuHintShown_ = false;
  bool memoryHintShown_ = false;
  bool lossHintShown_ = false;
  bool latencyHintShown_ = false;
  bool starlinkErrorShown_ = false;
  bool destroying_ = false;
  SubscriptionList subscriptions_;

  // Made last; taken out under the lock and destroyed after the
  // subscriptions have ended, so null once the destructor is ending it.
  std::unique_ptr<ThreadedMessageHandlerProxy> proxy_;
};

// How the names of several streams become one text: joined by ", ".
std::string joinStreamNames(const braidnetsdk::StreamingStatsResult& stats, int32_t* count);

#endif  // DESKTOPUI_BRAIDNETNOTIFICATIONS_H_
