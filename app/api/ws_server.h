#ifndef APP_API_WS_SERVER_H_
#define APP_API_WS_SERVER_H_

#include <functional>
#include <memory>
#include <string>

#include "app/api/client_slots.h"
#include "app/api/connection_gate.h"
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
// listens on every interface and checks neither Host nor Origin. Either way
// a reader of our own owns every client connection and the library only
// ever sees what that reader checked (connection_gate.h says why).
// Port 0 lets the system choose a free port (ListeningPort() tells which).
class WebsocketServer {
 public:
  static constexpr int kRetryPauseMs = 500;
  static constexpr int kMaxContextFailures = 10;
  // Connections open at once, at most: when all are taken a new one takes
  // the place of the one that gave least lately (client_slots.h); when none
  // may give way but those just accepted, the listener rests a moment and
  // new connections wait in its backlog. Fewer when the descriptor limit
  // leaves no room for so many: each may hold kDescriptorsPerConnection
  // (its socket and the file of its answer; the socket pair of the
  // library's side, with one to spare), beside
  // kReservedDescriptors for the rest of the program (its windows, web
  // views, buses, logs and threads), and the descriptors counted (those of
  // connections being closed included) stay within what that leaves.
  static constexpr size_t kMaxConnections = 256;
  static constexpr size_t kDescriptorsPerConnection =
      ClientSlots::kReaderDescriptors + ClientSlots::kLibraryDescriptors;
  static constexpr size_t kReservedDescriptors = 192;
  static constexpr size_t kMinConnections = 8;
  // The descriptor limit the program needs: what the server counts at most
  // and the rest. It raises its soft limit this far and no further: the
  // library sizes its tables of descriptors by that limit.
  static constexpr uint64_t kDescriptorsWanted =
      kReservedDescriptors + kMaxConnections * kDescriptorsPerConnection;
  // Header buffers of the library: it parses only whole heads the reader
  // passed on, but one per connection leaves none waiting for a buffer,
  // and the library's sides of connections that made room end a turn
  // after them.
  static constexpr int kHeaderBuffers = static_cast<int>(2 * kMaxConnections);
  // The library's limits for a head and an idle kept-alive connection are
  // only a backstop behind the reader's (kRequestSeconds, kIdleSeconds): it
  // never waits for a client directly.
  static constexpr int kLibrarySeconds = kLibraryBackstopSeconds;
  // Its limit for an answer that doesn't move on, which also bounds the wait
  // for a pong, is the reader's idle limit; while the reader keeps the
  // connection of an answer the library can't write on, it keeps the
  // library's side going.
  static constexpr int kLibraryAnswerSeconds = kIdleSeconds;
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
  // At most |maxConnections| open at once (no more than kMaxConnections,
  // and fewer when the descriptor limit says so), and the idle limit of a
  // connection whose answer is under way (kAnswerIdleSeconds unless set;
  // tests lower both). Applies from the next context creation, so call it
  // before Start(). Values below 1 are logged and ignored.
  void SetConnectionLimits(size_t maxConnections, int answerIdleSeconds);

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

  // The descriptors the connections may hold under the limit |descriptors|,
  // and how many connections that leaves room for (at most |maxConnections|).
  static size_t DescriptorBudget(uint64_t descriptors);
  static size_t FitConnections(size_t maxConnections, uint64_t descriptors);

  // Client connections open now (read on "ws-srv" only; for tests).
  size_t OpenConnections() const { return slots_.Open(); }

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
  size_t maxConnections_ = kMaxConnections;
  int answerIdleSeconds_ = kAnswerIdleSeconds;
  ListenState listenState_ = ListenState::kStarting;
  std::function<void(ListenState)> listenReport_;

  // Used on "ws-srv" only.
  // The library's idle policy of the context's sessions, which it reads
  // while the context lives.
  std::unique_ptr<struct lws_retry_bo> idlePolicy_;
  int failures_ = 0;
  // The client connections of the context (its user data).
  ClientSlots slots_{kMaxConnections};
};

#endif  // APP_API_WS_SERVER_H_
