#ifndef SDK_WEBSOCKETIMPL_H_
#define SDK_WEBSOCKETIMPL_H_

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sdk/clock.h"
#include "sdk/handlerrecord.h"
#include "sdk/sdkresult.h"
#include "sdk/websocket.h"

namespace braidnetsdk {

// What the connection needs besides host and port; tests shorten or drive it.
struct ConnectionParams {
  std::shared_ptr<Clock> clock;  // time-outs; null means MonotonicClock()
  int reconnectDelayMs = 250;
  int handshakeTimeoutMs = WebSocket::kHandshakeTimeoutMs;
};

// The service client's connection. Its thread keeps a WebSocket open to the
// service (reconnecting while the service is away), writes the queued
// requests, hands each received message to the handlers that match it and
// turns calls left unanswered into local "sdk_error" replies.
//
// Completions run on the connection thread holding the handler lock. They
// may register handlers (asynchronous calls) and remove any handler, their
// own included. Registering never takes the handler lock, so it is safe
// from any thread holding any mutex. RemoveHandler does take it (it waits
// for a completion that is running, so that nothing runs after it returns):
// never remove a handler while holding a mutex that your own completions
// take.
class WebsocketImpl {
 public:
  WebsocketImpl(const char* host, int port, ConnectionParams params = ConnectionParams());
  ~WebsocketImpl();
  WebsocketImpl(const WebsocketImpl&) = delete;
  WebsocketImpl& operator=(const WebsocketImpl&) = delete;

  // Set on the connection thread only.
  static thread_local bool isInReaderThread;

  // The client's own event, dispatched to handlers like a message of the
  // service whenever the connection to the service opens or drops:
  // ["sdk_service_connection", {"connected": bool}]. A message of that name
  // from the service is ignored.
  static constexpr char kConnectionEvent[] = "sdk_service_connection";
  static constexpr int64_t kNoDeadline = -1;

  // Ends |impl|. From any thread but its connection thread this stops and
  // joins that thread and frees the object. On the connection thread (a
  // callback destroying its own client) joining would wait for itself: no
  // further callback runs, the thread is detached and frees the object once
  // the running callback has returned and the loop has ended.
  static void Dispose(std::unique_ptr<WebsocketImpl> impl);

  // The next id of the process-wide registration counter.
  static SubscriptionId NewSubscriptionId();

  // Queues [name, payload, "braidnet_sdk"] without awaiting anything.
  void Send(const std::string& name, const Json::Value& payload);
  void Send(const std::string& name);

  // Registers the handler, then queues its outgoing requests: the handler
  // exists before they can leave.
  SubscriptionId AddHandler(HandlerSpec spec, Completion completion);
  void AddHandler(SubscriptionId id, HandlerSpec spec, Completion completion);
  // For a caller that waits for the answer: like AddHandler, but when the
  // requests went straight onto the socket the connection thread is not
  // woken. True then: the caller must Wake() once the handler's time-out
  // has passed unanswered, so that it fires.
  bool AddWaitedHandler(SubscriptionId id, HandlerSpec spec, Completion completion);
  // Whether a caller waiting for an answer should first watch for it
  // without sleeping: not while the last few answers came later than such a
  // watch lasts (a slow service), except one wait in a few all the same, to
  // see when answers come quickly again.
  bool AnswersComeQuickly();
  // Tells what a caller's watch found: the answer within it, or not.
  void NoteAnswerWatch(bool answered);
  // Removes the handler without calling it; an unknown id is ignored.
  void RemoveHandler(SubscriptionId id);

  // Time on the connection's clock.
  int64_t NowMillis() const { return clock_->NowMillis(); }
  // Makes the connection thread run a turn now (after moving the clock).
  void Wake();
  // Whether a connection to the service is open at the moment.
  bool IsConnected() const { return connected_.load(); }
  // Registered handlers, those not yet merged included.
  size_t HandlerCount();
  // Turns the connection loop has made (each ends one wait); tests and
  // benchmarks see from it whether the thread wakes without work.
  uint64_t TurnCount() const { return turns_.load(std::memory_order_relaxed); }

  // Hands one received message to the matching handlers.
  void DispatchMessage(const std::string& text);

 private:
  struct Handler {
    HandlerSpec spec;
    int64_t sentTimeMs = 0;
    bool awaitingFirst = true;  // no delivery yet: the time-out applies
    bool removed = false;
  };
  using HandlerPtr = std::shared_ptr<Handler>;

  static void* ThreadMain(void* self);
  void Run();
  bool IsRunning();
  void DrainWake();
  // Waits on the wake descriptor (-1: no limit, 0: not at all).
  void WaitForWake(int timeoutMs);
  void DispatchConnectionChange(bool connected);
  // A message made by the client itself (its name may be a reserved one).
  void DispatchLocal(const std::string& text);
  void Dispatch(const std::string& text, bool local);
  // Moves new handlers into the table; with |flush|, also hands the queued
  // requests to the open connection. Caller holds handlerLock_.
  void MergePendingLocked(bool flush);
  // Completes the overdue handlers, and with |refused| (the service's port
  // refused the last attempt, no connection is open) those that end then;
  // returns when the next one is due on the connection's clock
  // (kNoDeadline: none).
  int64_t ScanTimeouts(bool refused);
  void EraseLocked(SubscriptionId id, const HandlerPtr& handler);
  // Registers the handler and sends or queues its requests; true when the
  // connection thread needs no wake for them. Also the time-out needs
  // none when |callerWakes|.
  bool Register(SubscriptionId id, HandlerSpec spec, Completion completion, bool callerWakes);
  // Writes |text| on the connection at once when the connection thread
  // allows it and nothing is queued before it, else queues it; true when
  // it went out whole. Caller holds sendMutex_.
  bool WriteOrQueueLocked(std::string text);
  void OnMessageText(const std::string& text) { DispatchMessage(text); }
  // After a waiting caller got its answer: watches for a moment, without
  // sleeping, for the caller's next request to go out and for its answer,
  // so that a run of synchronous calls costs this thread no wake-up each.
  // True when the socket has bytes to read; false when the moment passed
  // or the thread was woken. Only while direct writes are allowed.
  bool SpinForNextAnswer();
  // Completes the handlers that callers wait on with "Unable to connect".
  void CompleteWaiters(std::vector<HandlerPtr> handlers);

  std::string host_;
  int port_;
  ConnectionParams params_;
  std::shared_ptr<Clock> clock_;
  std::unique_ptr<WebSocket> connection_;  // connection thread only

  std::mutex runMutex_;
  bool running_ = true;
  pthread_t thread_;
  bool threadStarted_ = false;
  // Connection thread only: Dispose ran on it. Nothing more is dispatched,
  // and the thread frees the object when it ends.
  bool disposed_ = false;
  // Connection thread only: this turn answered a waiting caller.
  bool answeredWaiter_ = false;

  std::recursive_mutex handlerLock_;
  std::map<SubscriptionId, HandlerPtr> handlers_;

  std::mutex sendMutex_;  // guards the next five
  std::deque<std::string> sendQueue_;
  // The connection thread waits in WebSocket::Wait with nothing unwritten
  // and touches the connection's sending side only after clearing this:
  // meanwhile other threads may write on it (under sendMutex_), which saves
  // a request the hop through the queue and the wake-up.
  bool directWrites_ = false;
  std::vector<std::pair<SubscriptionId, HandlerPtr>> pending_;
  bool closed_ = false;  // the connection thread has ended
  std::atomic<bool> hasPending_{false};
  // Requests written straight onto the socket by callers, ever.
  std::atomic<uint64_t> directSends_{0};
  // Callers' watches for an answer that ended unanswered, in a row; and
  // waits that skipped the watch meanwhile.
  std::atomic<uint32_t> slowAnswers_{0};
  std::atomic<uint32_t> skippedWatches_{0};

  // Set by a caller registering a handler that ends when refused: the
  // connection thread tries to connect at once, without the usual delay.
  std::atomic<bool> attemptNow_{false};
  // Connection thread only: the last connect attempt was refused.
  bool refused_ = false;

  int wakeFd_ = -1;
  int stopFd_ = -1;  // written once, by the destructor: ends an open in progress
  std::atomic<bool> wakePending_{false};
  std::atomic<bool> connected_{false};
  std::atomic<uint64_t> turns_{0};
};

}  // namespace braidnetsdk

#endif  // SDK_WEBSOCKETIMPL_H_
