#ifndef SDK_SDKCLIENT_H_
#define SDK_SDKCLIENT_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sdk/clock.h"
#include "sdk/websocketimpl.h"

struct cJSON;

namespace braidnetsdk {

struct ClientOptions {
  char appName[32];
  char host[46];
  uint16_t port;
};

// Fills the defaults: no application name, 127.0.0.1, port 9330.
void DefaultOptions(ClientOptions* options);

// Timing of a client; tests shorten it or drive its clock.
struct ClientTuning {
  std::shared_ptr<Clock> clock;  // null: the monotonic clock
  int reconnectDelayMs = 250;
  int handshakeTimeoutMs = WebSocket::kHandshakeTimeoutMs;
  int64_t statsRenewalMs = 45000;
};

// The handle of the service client: every call goes through one. Making it
// starts connecting in the background; a second thread renews the
// statistics subscription while that is on.
//
// Rules for the owners of subscriptions. Callbacks run on the connection
// thread under the client's handler lock, and usually take their owner's
// mutex. So an owner:
//   - may subscribe and make asynchronous calls from any thread, holding
//     any mutex, and from its callbacks;
//   - must not call Unsubscribe, nor make a synchronous call, while holding
//     a mutex that its own callbacks take (Unsubscribe waits for a callback
//     that is running; a synchronous call waits for the connection thread);
//   - unsubscribes before the data its callbacks use goes away, and the
//     handle outlives every owner that subscribed through it.
// A synchronous call made from a callback fails at once with 3846.
// Destroying the handle from one of its callbacks is refused safely: no
// further callback runs and the connection thread frees the connection
// once that callback has returned.
class SdkClient {
 public:
  explicit SdkClient(const ClientOptions& options, const ClientTuning& tuning = ClientTuning());
  ~SdkClient();
  SdkClient(const SdkClient&) = delete;
  SdkClient& operator=(const SdkClient&) = delete;

  // Null only when the connection could not be made.
  WebsocketImpl* connection() const { return connection_.get(); }
  const char* appName() const { return appName_; }

  // Held while the statistics subscription flag changes.
  std::recursive_mutex& lock() { return lock_; }
  bool statsSubscribed() const { return statsSubscribed_.load(); }
  // Sets the flag and wakes the statistics thread. Caller holds lock().
  void SetStatsSubscribed(bool on);

  // Per-adapter provider statistics trees, written on the connection thread
  // only and freed after that thread has stopped.
  std::map<std::string, cJSON*>& ispStatsCache() { return ispStatsCache_; }

 private:
  void ResubscribeLoop();
  void WakeStatsThread();

  char appName_[32];
  std::unique_ptr<WebsocketImpl> connection_;
  std::atomic<bool> statsSubscribed_{false};
  std::atomic<bool> running_{false};
  std::condition_variable statsCondition_;
  std::shared_ptr<std::mutex> statsMutex_;
  std::thread statsThread_;
  std::recursive_mutex lock_;
  std::map<std::string, cJSON*> ispStatsCache_;
  int64_t statsRenewalMs_;
};

// A client for the service on 127.0.0.1 at |port|.
SdkClient* Create(int port);
// Ends the client's threads and frees it; null is ignored.
void Destroy(SdkClient* client);

}  // namespace braidnetsdk

#endif  // SDK_SDKCLIENT_H_
