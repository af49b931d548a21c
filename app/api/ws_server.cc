#include "app/api/ws_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <libwebsockets.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stddef.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "app/api/coarse_clock.h"
#include "app/api/connection_gate.h"
#include "app/api/http_files.h"
#include "app/api/protocol_event.h"
#include "app/api/request_checks.h"
#include "app/api/request_head.h"
#include "app/api/webroot_index.h"
#include "base/descriptorlimit.h"
#include "base/logginghelpers.h"
#include "base/lograte.h"
#include "rtc_base/logging.h"

namespace {

// The protocol of our own listening socket, adopted into the context as a
// plain descriptor. A client asking for it as a WebSocket subprotocol is
// refused.
const char kListenerProtocol[] = "loopback-listener";
// Connections taken per readiness of the listening socket, so that a flood
// of new connections can't starve the established ones.
constexpr size_t kAcceptsPerWakeup = 64;
constexpr unsigned int kFileChunkBytes = 64 * 1024;

ClientSlots* SlotsOf(struct lws* wsi) {
  return static_cast<ClientSlots*>(lws_context_user(lws_get_context(wsi)));
}

braidnet::LogRate g_acceptLog("accept failed");
braidnet::LogRate g_adoptLog("taking a connection failed");

// Stops polling the listening socket for a moment: with no descriptor or
// connection left, a pending connection would wake the loop again at once.
void RestListener(struct lws* wsi) {
  lws_rx_flow_control(wsi, 0);
  lws_set_timer_usecs(wsi, static_cast<lws_usec_t>(WebsocketServer::kAcceptPauseMs) * 1000);
}

// The connections waiting to be accepted on |listener|, at most |most|:
// the kernel tells a listening socket's backlog among its TCP details.
size_t PendingConnections(int listener, size_t most) {
  struct tcp_info details;
  socklen_t length = sizeof(details);
  if (getsockopt(listener, IPPROTO_TCP, TCP_INFO, &details, &length) == 0 &&
      length >= offsetof(struct tcp_info, tcpi_sacked) + sizeof(details.tcpi_sacked)) {
    return std::min<size_t>(details.tcpi_unacked, most);
  }
  struct pollfd pending = {listener, POLLIN, 0};
  return poll(&pending, 1, 0) == 1 && (pending.revents & POLLIN) ? 1 : 0;
}

// Accepts the pending connections of the listening socket and hands each
// to the context as an HTTP connection. Accepted sockets are close-on-exec,
// so no child process keeps them.
int ListenerCallback(struct lws* wsi, enum lws_callback_reasons reason, void* user, void* in,
                     size_t len) {
  switch (reason) {
    case LWS_CALLBACK_RAW_RX_FILE: {
      // The last failure logged, so that a lasting one (no descriptors
      // left) writes one line rather than one per wake-up; failures between
      // accepts that work are kept to a bounded rate.
      thread_local int logged_errno = 0;
      ClientSlots* slots = SlotsOf(wsi);
      const int listener = lws_get_socket_fd(wsi);
      const size_t pending = PendingConnections(listener, kAcceptsPerWakeup);
      for (size_t i = 0; i < pending; ++i) {
        // Room is made only for connections that are there to take it, and
        // those closed for them count until they are: the new ones are
        // taken on a later turn of the loop, once that is done.
        if (slots && !slots->Room()) {
          if (!slots->MakeRoom(pending - i, CoarseMs())) RestListener(wsi);
          break;
        }
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
          if (errno == EINTR || errno == ECONNABORTED) continue;
          if (errno == EAGAIN || errno == EWOULDBLOCK) break;
          if (errno != logged_errno) {
            logged_errno = errno;
            BRAIDNET_LOG_RATED(g_acceptLog, LS_ERROR) << "accept failed: " << errno;
          }
          // Out of descriptors or memory: the connection stays pending and
          // would wake the loop again at once.
          RestListener(wsi);
          break;
        }
        logged_errno = 0;
        // Headers and body go out in separate writes: without this each
        // answer would wait for the client's delayed acknowledgement.
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        // Adopted as a plain descriptor, which the library does not close
        // when it fails to adopt it (only sockets adopted as such).
        lws_sock_file_fd_type descriptor;
        descriptor.filefd = fd;
        struct lws* connection = lws_adopt_descriptor_vhost(
            lws_get_vhost(wsi), LWS_ADOPT_RAW_FILE_DESC, descriptor, kHeadReaderProtocol, nullptr);
        if (!connection) {
          BRAIDNET_LOG_RATED(g_adoptLog, LS_ERROR) << "taking a connection failed";
          close(fd);
          continue;
        }
        if (slots) slots->Opened();
        // A connection that sends nothing is idle from the start.
        lws_set_timeout(connection, PENDING_TIMEOUT_USER_OK, kIdleSeconds);
      }
      return 0;
    }
    case LWS_CALLBACK_TIMER:
      lws_rx_flow_control(wsi, 1);
      return 0;
    default:
      return RawConnectionDefault(reason);
  }
}

// "http-only", first in the table: the library tells the table's first
// protocol of the end of every connection of the context, whatever its
// own protocol.
int FirstProtocolCallback(struct lws* wsi, enum lws_callback_reasons reason, void* user, void* in,
                          size_t len) {
  if (reason == LWS_CALLBACK_WSI_DESTROY) {
    LibrarySideEnded(wsi);
    return 0;
  }
  return HttpOnlyCallback(wsi, reason, user, in, len);
}

const struct lws_protocols kProtocols[] = {
    {"http-only", FirstProtocolCallback, 0, 0, 0, nullptr, 0},
    {"event-protocol", EventProtocolCallback, sizeof(EventSessionData), 1024, 0, nullptr, 0},
    {kListenerProtocol, ListenerCallback, 0, 0, 0, nullptr, 0},
    {kHeadReaderProtocol, HeadReaderCallback, kHeadReaderSessionBytes, 0, 0, nullptr, 0},
    {kLibraryPeerProtocol, LibraryPeerCallback, 0, 0, 0, nullptr, 0},
    {nullptr, nullptr, 0, 0, 0, nullptr, 0},
};

// The library's own log lines go to our log (and so to the log file), at a
// bounded rate: clients cause some of them (a refused handshake is one line
// each). The burst leaves room for the lines of a context's creation.
braidnet::LogRate g_libraryLog("lws", 20);

void EmitLibraryLog(int level, const char* line) {
  const rtc::LoggingSeverity severity =
      (level & LLL_ERR) ? rtc::LS_ERROR : (level & LLL_WARN) ? rtc::LS_WARNING : rtc::LS_INFO;
  if (!g_libraryLog.Admit(severity)) return;
  size_t length = strlen(line);
  while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) --length;
  RTC_LOG_V(severity) << "lws: " << braidnet::EscapeForLog(line, length, 512);
}

void RouteLibraryLog() {
  static std::once_flag once;
  std::call_once(once, [] { lws_set_log_level(LLL_ERR | LLL_WARN | LLL_NOTICE, EmitLibraryLog); });
}

int BoundPort(int socket) {
  struct sockaddr_storage address;
  socklen_t length = sizeof(address);
  if (getsockname(socket, reinterpret_cast<struct sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<struct sockaddr_in*>(&address)->sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<struct sockaddr_in6*>(&address)->sin6_port);
  }
  return 0;
}

// A close-on-exec, non-blocking TCP socket that may reuse a port still in
// TIME_WAIT; -1 when the system refuses one.
int NewListenSocket(int family) {
  const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  return fd;
}

// A socket on every interface: IPv6 accepting IPv4 too, or IPv4 alone where
// the system has no IPv6.
int OpenUnboundListenSocket(int port) {
  struct sockaddr_in6 any6 = {};
  any6.sin6_family = AF_INET6;
  any6.sin6_addr = in6addr_any;
  any6.sin6_port = htons(static_cast<uint16_t>(port));
  struct sockaddr_in any4 = {};
  any4.sin_family = AF_INET;
  any4.sin_addr.s_addr = htonl(INADDR_ANY);
  any4.sin_port = htons(static_cast<uint16_t>(port));

  const struct sockaddr* address = reinterpret_cast<const struct sockaddr*>(&any6);
  socklen_t length = sizeof(any6);
  int fd = NewListenSocket(AF_INET6);
  if (fd >= 0) {
    const int off = 0;
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
  } else {
    address = reinterpret_cast<const struct sockaddr*>(&any4);
    length = sizeof(any4);
    fd = NewListenSocket(AF_INET);
    if (fd < 0) {
      RTC_LOG(LS_ERROR) << "failed to create socket " << errno;
      return -1;
    }
  }
  if (bind(fd, address, length) == 0) return fd;
  RTC_LOG(LS_INFO) << "failed to bind " << errno;
  close(fd);
  return -1;
}

}  // namespace

WebsocketServer::WebsocketServer(const std::string& host, int port, const std::string& webRoot,
                                 const std::string& socketPath, bool apiProtection,
                                 int retryPauseMs)
    : host_(host), port_(port), webRoot_(webRoot), socketPath_(socketPath),
      retryPauseMs_(retryPauseMs), pingSeconds_(kEventPingSeconds),
      hangupSeconds_(kEventHangupSeconds), idlePolicy_(new lws_retry_bo_t()) {
  RouteLibraryLog();
  rtc::CritScope lock(&mutex_);
  apiProtection_ = apiProtection;
  // The callbacks' flags are process-wide; a new server starts them afresh.
  SetHttpApiProtection(apiProtection);
  SetEventApiProtection(apiProtection);
  StartWebRootIndexing(webRoot_);
}

WebsocketServer::~WebsocketServer() {
  if (thread_) {
    // Logged before the stop request, so that the thread's own last lines
    // end the log.
    RTC_LOG(LS_INFO) << "~WebsocketServer: Waiting for websocket thread to stop";
    Stop();
    thread_->Stop();
    thread_.reset();
  }
  JoinWebRootIndexing();
}

bool WebsocketServer::Start() {
  rtc::CritScope lock(&mutex_);
  if (thread_) {
    RTC_LOG(LS_ERROR) << "WebsocketServer already started";
    return false;
  }
  stop_ = false;
  recreate_ = false;
  thread_ = rtc::Thread::CreateWithSocketServer();
  thread_->SetName("ws-srv");
  thread_->Start();
  thread_->PostTask(RTC_FROM_HERE, [this] { ThreadMain(); });
  return true;
}

void WebsocketServer::Stop() {
  rtc::CritScope lock(&mutex_);
  stop_ = true;
  if (context_) lws_cancel_service(context_);
  wake_.Set();
}

void WebsocketServer::SetApiProtection(bool enabled) {
  {
    rtc::CritScope lock(&mutex_);
    if (enabled == apiProtection_) return;
  }
  RTC_LOG(LS_INFO) << "Setting API protection to " << (enabled ? "enabled" : "disabled");
  rtc::CritScope lock(&mutex_);
  apiProtection_ = enabled;
  SetHttpApiProtection(enabled);
  SetEventApiProtection(enabled);
  recreate_ = true;
  if (context_) lws_cancel_service(context_);
}

void WebsocketServer::SetSessionIdleLimits(int pingSeconds, int hangupSeconds) {
  if (pingSeconds <= 0 || hangupSeconds <= pingSeconds || hangupSeconds > 65535) {
    RTC_LOG(LS_ERROR) << "Ignoring session idle limits " << pingSeconds << " and "
                      << hangupSeconds;
    return;
  }
  rtc::CritScope lock(&mutex_);
  pingSeconds_ = pingSeconds;
  hangupSeconds_ = hangupSeconds;
}

void WebsocketServer::SetConnectionLimits(size_t maxConnections, int answerIdleSeconds) {
  if (maxConnections < 1 || answerIdleSeconds < 1) {
    RTC_LOG(LS_ERROR) << "Ignoring connection limits " << maxConnections << " and "
                      << answerIdleSeconds;
    return;
  }
  rtc::CritScope lock(&mutex_);
  maxConnections_ = std::min(maxConnections, kMaxConnections);
  answerIdleSeconds_ = answerIdleSeconds;
}

size_t WebsocketServer::DescriptorBudget(uint64_t descriptors) {
  const uint64_t most = kDescriptorsPerConnection * kMaxConnections;
  const uint64_t least = kDescriptorsPerConnection * kMinConnections;
  if (descriptors == 0 || descriptors == RLIM_INFINITY) return most;
  if (descriptors <= kReservedDescriptors + least) return least;
  return static_cast<size_t>(std::min(descriptors - kReservedDescriptors, most));
}

size_t WebsocketServer::FitConnections(size_t maxConnections, uint64_t descriptors) {
  return std::min(maxConnections, DescriptorBudget(descriptors) / kDescriptorsPerConnection);
}

int WebsocketServer::ListeningPort() const {
  rtc::CritScope lock(&mutex_);
  return listeningPort_;
}

WebsocketServer::ListenState WebsocketServer::GetListenState() const {
  rtc::CritScope lock(&mutex_);
  return listenState_;
}

WebsocketServer::ListenState WebsocketServer::SetListenReport(
    std::function<void(ListenState)> report) {
  rtc::CritScope lock(&mutex_);
  listenReport_ = std::move(report);
  return listenState_;
}

void WebsocketServer::SetListenStateLocked(ListenState state) {
  if (state == listenState_) return;
  listenState_ = state;
  if (listenReport_) listenReport_(state);
}

void WebsocketServer::ThreadMain() {
  RTC_LOG(LS_WARNING) << "WebsocketServer thread running!";
  Run();
  RTC_LOG(LS_WARNING) << "WebsocketServer thread exiting.";
}

void WebsocketServer::Run() {
  failures_ = 0;
  RTC_LOG(LS_INFO) << "Using resource path " << webRoot_;
  CreateContext();
  int result = 0;
  int64_t countsWritten = CoarseSecond();
  for (;;) {
    struct lws_context* context;
    {
      rtc::CritScope lock(&mutex_);
      if (stop_) break;
      context = context_;
    }
    if (context) {
      // Only this thread destroys the context, so it stays valid here. The
      // call returns after handling events or when Stop() or
      // SetApiProtection() cancel it; a context without a listening socket
      // simply waits for that.
      result = lws_service(context, INT_MAX);
      if (result < 0) RTC_LOG(LS_ERROR) << "Error from lws_service " << result;
      slots_.NextTurn();
      // The counts of lines held back by a burst of requests that is over.
      const int64_t second = CoarseSecond();
      if (second != countsWritten) {
        countsWritten = second;
        braidnet::LogRate::WriteDueCounts();
      }
    } else {
      RTC_LOG(LS_ERROR) << "context is null while running websocket server";
      rtc::CritScope lock(&mutex_);
      recreate_ = true;
    }
    bool recreate;
    {
      rtc::CritScope lock(&mutex_);
      recreate = recreate_;
    }
    if (recreate) {
      CreateContext();
      rtc::CritScope lock(&mutex_);
      if (context_) {
        recreate_ = false;
        result = 0;
      }
    }
    if (result < 0) break;
  }
  {
    rtc::CritScope lock(&mutex_);
    ClearEventSubscribers();
    DestroyContextLocked();
    if (listenState_ != ListenState::kGaveUp) SetListenStateLocked(ListenState::kStopped);
  }
  braidnet::LogRate::WriteDueCounts(true);
  RTC_LOG(LS_INFO) << "Websocket server exited cleanly";
}

void WebsocketServer::CreateContext() {
  {
    rtc::CritScope lock(&mutex_);
    if (context_) {
      RTC_LOG(LS_INFO) << "Destroying existing lws context";
      DestroyContextLocked();
      SetListenStateLocked(ListenState::kStarting);
    }
  }
  if (InitContext()) {
    failures_ = 0;
    return;
  }
  if (++failures_ >= kMaxContextFailures) {
    {
      rtc::CritScope lock(&mutex_);
      stop_ = true;
      SetListenStateLocked(ListenState::kGaveUp);
    }
    RTC_LOG(LS_ERROR) << "Failed to create context, could not obtain socket on port " << port_
                      << ", exiting...";
    return;
  }
  wake_.Wait(retryPauseMs_);
}

bool WebsocketServer::InitContext() {
  RTC_LOG(LS_INFO) << "Creating websocket context on port " << port_ << " with sock path "
                   << socketPath_;
  // The soft limit of descriptors, which the connections are fitted to and
  // the library sizes its tables by.
  const uint64_t descriptors = braidnet::DescriptorLimit();
  bool protect;
  {
    rtc::CritScope lock(&mutex_);
    protect = apiProtection_;
    // The previous context, the policy's only reader, is gone.
    *idlePolicy_ = lws_retry_bo_t();
    idlePolicy_->secs_since_valid_ping = static_cast<uint16_t>(pingSeconds_);
    idlePolicy_->secs_since_valid_hangup = static_cast<uint16_t>(hangupSeconds_);
    // No connection of the previous context is left.
    slots_.SetLimit(FitConnections(maxConnections_, descriptors), DescriptorBudget(descriptors));
    slots_.SetAnswerIdleSeconds(answerIdleSeconds_);
    RTC_LOG_V(slots_.Limit() < maxConnections_ ? rtc::LS_WARNING : rtc::LS_INFO)
        << "Descriptor limit " << descriptors << ": serving at most " << slots_.Limit()
        << " connections at once";
  }
  int listener = -1;
  if (socketPath_.empty()) {
    listener = OpenListenSocket(protect);
    if (listener < 0) {
      RTC_LOG(LS_ERROR) << "libwebsocket init failed";
      return false;
    }
  }

  struct lws_context_creation_info info;
  memset(&info, 0, sizeof(info));
  // The context never listens itself: it adopts our socket below, the only
  // way to bind it to the loopback device with this library.
  info.port = CONTEXT_PORT_NO_LISTEN_SERVER;
  info.protocols = kProtocols;
  info.max_http_header_pool = kHeaderBuffers;
  // Room for every head the reader passes on (the library's small default
  // closes a longer one without a status).
  info.max_http_header_data = static_cast<unsigned short>(RequestHeadCheck::kMaxRequestHeadBytes);
  info.timeout_secs_ah_idle = kLibrarySeconds;
  info.keepalive_timeout = kLibrarySeconds;
  info.timeout_secs = kLibraryAnswerSeconds;
  // WebSocket sessions are pinged when idle and closed when the pong stays
  // away; the library keeps the timer of every connection adopted into the
  // vhost, the WebSocket side on its socket pair included. Other
  // connections have no ping and are not affected.
  info.retry_and_idle_policy = idlePolicy_.get();
  info.user = &slots_;
  // Files beyond the in-memory ones go out in pieces of this size.
  info.pt_serv_buf_size = kFileChunkBytes;
  // The library sizes its tables of descriptors by this: the soft limit,
  // which the program raised only as far as it needs (kDescriptorsWanted).
  if (descriptors > 0 && descriptors < static_cast<uint64_t>(INT_MAX)) {
    info.fd_limit_per_thread = static_cast<unsigned int>(descriptors);
  }
  info.gid = -1;
  info.uid = -1;
  info.options = LWS_SERVER_OPTION_DISABLE_IPV6;

  rtc::CritScope lock(&mutex_);
  context_ = lws_create_context(&info);
  if (!context_) {
    if (listener >= 0) close(listener);
    RTC_LOG(LS_ERROR) << "libwebsocket init failed";
    return false;
  }
  if (listener >= 0) {
    lws_sock_file_fd_type fd;
    fd.filefd = listener;
    struct lws_vhost* vhost = lws_get_vhost_by_name(context_, "default");
    if (!vhost ||
        !lws_adopt_descriptor_vhost(vhost, LWS_ADOPT_RAW_FILE_DESC, fd, kListenerProtocol,
                                    nullptr)) {
      close(listener);
      DestroyContextLocked();
      RTC_LOG(LS_ERROR) << "libwebsocket init failed";
      return false;
    }
    // The context owns the socket from here and closes it when destroyed.
    listeningPort_ = BoundPort(listener);
    SetListenStateLocked(ListenState::kListening);
  }
  return true;
}

int WebsocketServer::OpenListenSocket(bool protect) {
  int fd;
  if (protect) {
    // Protected, the server listens on the loopback address and nowhere else.
    if (!IsLocalHost(host_) || host_.find(':') != std::string::npos) {
      RTC_LOG(LS_ERROR) << "Refusing to listen on " << braidnet::EscapeForLog(host_)
                        << ": not a loopback address";
      return -1;
    }
    fd = NewListenSocket(AF_INET);
    if (fd < 0) {
      RTC_LOG(LS_ERROR) << "failed to create socket " << errno;
      return -1;
    }
    const std::string interface_text = host_ + ":" + std::to_string(port_) + ":lo";
    if (BindListenSocket(interface_text.c_str(), fd) != 0) {
      close(fd);
      return -1;
    }
  } else {
    RTC_LOG(LS_INFO) << "listening on every interface, port " << port_;
    fd = OpenUnboundListenSocket(port_);
    if (fd < 0) return -1;
  }
  if (listen(fd, SOMAXCONN) != 0) {
    RTC_LOG(LS_INFO) << "failed to listen " << errno;
    close(fd);
    return -1;
  }
  return fd;
}

int WebsocketServer::BindListenSocket(const char* interfaceText, int socket) {
  const std::string text = interfaceText ? interfaceText : "";
  const size_t first = text.find(':');
  if (first == std::string::npos) {
    RTC_LOG(LS_ERROR) << "bad listening interface " << braidnet::EscapeForLog(text);
    return -1;
  }
  const size_t second = text.find(':', first + 1);
  const std::string address_text = text.substr(0, first);
  const std::string port_text =
      text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  const std::string device = second == std::string::npos ? "" : text.substr(second + 1);

  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  char* end = nullptr;
  const long port = strtol(port_text.c_str(), &end, 10);
  if (port_text.empty() || *end != '\0' || port < 0 || port > 65535 ||
      inet_pton(AF_INET, address_text.c_str(), &address.sin_addr) != 1) {
    RTC_LOG(LS_ERROR) << "bad listening interface " << braidnet::EscapeForLog(text);
    return -1;
  }
  address.sin_port = htons(static_cast<uint16_t>(port));

  RTC_LOG(LS_INFO) << "binding to " << address_text << ":" << port;
  if (bind(socket, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0) {
    RTC_LOG(LS_INFO) << "failed to bind " << errno;
    return -1;
  }
  if (device.empty()) return 0;
  RTC_LOG(LS_INFO) << "binding to " << device;
  if (setsockopt(socket, SOL_SOCKET, SO_BINDTODEVICE, device.c_str(),
                 static_cast<socklen_t>(device.size())) != 0) {
    RTC_LOG(LS_INFO) << "failed to bind to device " << errno;
    return -1;
  }
  return 0;
}

void WebsocketServer::DestroyContextLocked() {
  if (!context_) return;
  lws_context_destroy(context_);
  context_ = nullptr;
  listeningPort_ = 0;
}
