#ifndef APP_API_WS_SERVER_H_
#define APP_API_WS_SERVER_H_

#include <functional>
#include <memory>
#include <string>
#include <unordered_set>

#include "rtc_base/critical_section.h"
#include "rtc_base/event.h"
#include "rtc_base/thread.h"

struct lws;
struct lws_context;
struct lws_retry_bo;

// The application's loopback HTTP server: serves the page files of a web
// root ("http-only") and carries the "event-protocol" WebSocket endpoint, on
// one libwebsockets context serviced by the thread "ws-srv".
//
// While API protection is on, the server listens on host:port bound to the
// loopback device "lo" and admits only loopback Host names; with it off it
// listens on every interface and checks neither Host nor Origin. Either way every
// request head is checked byte by byte before the library parses it, and
// every client frame header of a WebSocket session (connection_gate.h).
// Port 0 lets the system choose a free port (ListeningPort() tells which).
class WebsocketServer {
 public:
  static constexpr int kRetryPauseMs = 500;
  static constexpr int kMaxContextFailures = 10;
  // Connections open at once; beyond them the listener rests until one
  // closes. A browser opens a handful; the rest is room for slow clients.
  static constexpr size_t kMaxConnections = 256;
  // Header buffers: a connection holds one from its first byte until its
  // request headers are complete (the library takes one for a new
  // connection at once). One per connection, so that slow clients can't
  // leave a request waiting for a buffer.
  static constexpr int kHeaderBuffers = static_cast<int>(kMaxConnections);
  // A request's headers must be complete this long after they begin, and an
  // idle kept-alive connection is closed after kIdleSeconds.
  static constexpr int kHeaderSeconds = 3;
  static constexpr int kIdleSeconds = 5;
  // A request's answer must be sent within this long. Shorter than
  // kIdleSeconds on purpose: the library files every time limit in one list
  // sorted by deadline and searched from the front, and a limit ending before
  // every idle connection's is filed near the front rather than behind all
  // of them (with hundreds of kept-alive connections, a tenth of the time
  // spent per answer).
  static constexpr int kAnswerSeconds = kIdleSeconds - 1;
  // The listener's rest when no descriptor or connection is left.
  static constexpr int kAcceptPauseMs = 100;

  // Starts indexing |webRoot| in the background. A non-empty |socketPath|
  // makes the server run without a listening socket. |retryPauseMs| is the
  // pause after a failed context creation.
  WebsocketServer(const std::string& host, int port, const std::string& webRoot,
                  const std::string& socketPath, bool apiProtection = true,
                  int retryPauseMs = kRetryPauseMs);
  // Stops and joins "ws-srv" (when started) and the indexing thread.
  ~WebsocketServer();
  WebsocketServer(const WebsocketServer&) = delete;
  WebsocketServer& operator=(const WebsocketServer&) = delete;

  // Starts "ws-srv", which creates the context and services it until Stop().
  // A server starts once; false when it already did.
  bool Start();
  // Asks the loop to end and wakes it; returns at once.
  void Stop();
  // Switches protection; a change rebuilds the context with the new binding.
  void SetApiProtection(bool enabled);
  // When a WebSocket session that gave no sign of life is pinged, and when
  // it is closed without a pong (kEventPingSeconds and kEventHangupSeconds
  // unless set; tests shorten them). Applies from the next context creation,
  // so call it before Start(). Needs 0 < |pingSeconds| < |hangupSeconds|
  // <= 65535; other values are logged and ignored.
  void SetSessionIdleLimits(int pingSeconds, int hangupSeconds);

  // The port of the listening socket, 0 while there is none.
  int ListeningPort() const;

  // Whether the server listens, for its owner: the page's port is fixed, and
  // while our server does not hold it anything may answer there.
  enum class ListenState {
    kStarting,   // no listening socket yet (or again, while the context is rebuilt)
    kListening,  // our listening socket is open
    kGaveUp,     // no listening socket after every retry; nothing starts it again
    kStopped,    // the service loop has ended otherwise
  };
  ListenState GetListenState() const;
  // |report| runs on "ws-srv" with each later state, under the server's
  // lock: it only hands the news on and calls nothing of the server but
  // GetListenState(). Replaces an earlier report; an empty one removes it.
  // Returns the state at the time, so that no change is missed or told twice.
  ListenState SetListenReport(std::function<void(ListenState)> report);

  // Binds |socket| as "address:port[:device]" says (an IPv4 address); 0 on
  // success, -1 (logged) on failure.
  static int BindListenSocket(const char* interfaceText, int socket);

 // For the context's callbacks, on "ws-srv": the connections handed to the
  // context and not yet destroyed.
  void ConnectionOpened(struct lws* wsi) { connections_.insert(wsi); }
  void ConnectionDestroyed(struct lws* wsi) { connections_.erase(wsi); }
  size_t OpenConnections() const { return connections_.size(); }

 private:
  void ThreadMain();
  void Run();
  void CreateContext();
  bool InitContext();
  // A listening socket as the protection flag asks for, or -1 (logged).
  int OpenListenSocket(bool protect);
  void DestroyContextLocked();
  void SetListenStateLocked(ListenState state);

  const std::string host_;
  const int port_;
  mutable rtc::RecursiveCriticalSection mutex_;
  const std::string webRoot_;
  const std::string socketPath_;
  const int retryPauseMs_;
  std::unique_ptr<rtc::Thread> thread_;
  rtc::Event wake_;  // cuts the pause after a failed creation short

  // Guarded by mutex_.
  struct lws_context* context_ = nullptr;
  int listeningPort_ = 0;
  bool stop_ = false;
  bool recreate_ = false;
  bool apiProtection_ = true;
  int pingSeconds_;
  int hangupSeconds_;
  ListenState listenState_ = ListenState::kStarting;
  std::function<void(ListenState)> listenReport_;

  // Used on "ws-srv" only.
  // The library's idle policy of the context's sessions, which it reads
  // while the context lives.
  std::unique_ptr<struct lws_retry_bo> idlePolicy_;
  int failures_ = 0;
  // The connections the listener handed to the context and not yet closed.
  std::unordered_set<struct lws*> connections_;
};

#endif  // APP_API_WS_SERVER_H_
