#include "app/api/connection_gate.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "app/api/coarse_clock.h"
#include "app/api/direct_answer.h"
#include "app/api/page_files.h"
#include "app/api/request_head.h"
#include "app/api/ws_frames.h"
#include "app/api/ws_server.h"
#include "base/logginghelpers.h"
#include "rtc_base/logging.h"

const char kHeadReaderProtocol[] = "request-head-reader";
const char kProxyPeerProtocol[] = "websocket-proxy-peer";

namespace {

// The first pause before looking again at a request head that is not
// complete; each further pause doubles, up to 16 times this.
constexpr lws_usec_t kHeadPeekPauseUs = 10 * 1000;
// Bytes passed per readiness in each direction of a WebSocket session.
constexpr size_t kProxyChunkBytes = 16 * 1024;
// A close frame with status 1002 (protocol error); a server's frames carry
// no mask.
const unsigned char kCloseProtocolError[] = {0x88, 0x02, 0x03, 0xea};

// What a WebSocket session passes between the client's socket and the
// library's end of the socket pair.
struct ProxyState {
  WebSocketFrameScan clientFrames;
  WebSocketFrameScan libraryFrames;
  // Bytes of the library's handshake answer matched against its end
  // ("\r\n\r\n"); its frames follow.
  unsigned int answerEndMatched = 0;
  std::string toLibrary;  // client bytes the pair didn't take yet
  std::string toClient;   // library bytes the client's socket didn't take yet
  bool libraryEnded = false;
};

enum class Stage : uint8_t {
  kReading = 0,  // checking the next request head
  kServing,      // the HTTP side reads and answers the request handed over
  kProxying,     // passing a WebSocket session's bytes
  kAnswering,    // sending an answer of the reader's own the socket didn't take at once
};

// The reader's session; the library allocates it zeroed, which is the
// starting state of every field (RequestHeadCheck included).
struct HeadReaderSession {
  RequestHeadCheck check;
  size_t used;
  unsigned int pauses;
  Stage stage;
  bool timed;       // the header time limit runs for a later head
  bool served;      // a request was handed over before
  bool credit;      // a checked request waits for the HTTP side
  bool closeAfter;  // the connection ends with the current request
  bool webSocket;   // the HTTP side sits on the socket pair
  bool freezePending;  // the HTTP side answered and still may read
  // The second (coarse monotonic clock) in which the idle limit was last
  // set after an answer of the reader's own.
  int64_t idleLimitSet;
  // Stream bytes of all heads handed to the HTTP side.
  uint64_t checkedBytes;
  struct lws* reader;
  struct lws* http;
  struct lws* peer;
  ProxyState* proxy;
  PendingBody* unsent;  // the rest of an answer of the reader's own
  char bytes[RequestHeadCheck::kMaxRequestHeadBytes];
};

WebsocketServer* ServerOf(struct lws* wsi) {
  return static_cast<WebsocketServer*>(lws_context_user(lws_get_context(wsi)));
}

HeadReaderSession* SessionOf(struct lws* wsi) {
  return static_cast<HeadReaderSession*>(lws_get_opaque_user_data(wsi));
}

bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

// Closes another connection of the loop once the current callback is done.
void CloseLater(struct lws* wsi) { lws_set_timeout(wsi, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC); }

// Answers 400 to a refused request head and closes the connection.
int RefuseHead(int fd, const HeadReaderSession& session, const char* why) {
  RTC_LOG(LS_WARNING) << why << ": " << braidnet::EscapeForLog(session.bytes, session.used, 200);
  static const char kAnswer[] =
      "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  if (send(fd, kAnswer, sizeof(kAnswer) - 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) return -1;
  shutdown(fd, SHUT_WR);
  return -1;
}

// Reads away what a client sent and nobody will read, so that closing the
// socket ends the connection in order rather than with a reset.
void DrainUnread(int fd) {
  char scratch[4096];
  for (int i = 0; i < 16 && recv(fd, scratch, sizeof(scratch), MSG_DONTWAIT) > 0; ++i) {
  }
}

// True when the HTTP side has read exactly |expected| bytes of the socket:
// all the checked heads and nothing after them. Bytes it read beyond them
// would be parsed unchecked. Mostly nothing else has arrived, and the count
// of bytes received tells at once; otherwise the bytes still queued are
// taken off, measured first so that bytes arriving in between can only
// make the count too high (one more try tells that apart from a real
// excess).
bool ReadExactly(int fd, uint64_t expected) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    int queued = 0;
    if (attempt > 0 && (ioctl(fd, SIOCINQ, &queued) != 0 || queued < 0)) return false;
    struct tcp_info info;
    socklen_t size = sizeof(info);
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        size < offsetof(struct tcp_info, tcpi_bytes_received) + sizeof(info.tcpi_bytes_received)) {
      return false;
    }
    const uint64_t read = info.tcpi_bytes_received - static_cast<uint64_t>(queued);
    if (read == expected) return true;
    if (read < expected) return false;
  }
  return false;
}

// The reader waits while the HTTP side answers: no reading, no time limit.
// Readies the session for the next head once the current one is dealt
// with, and cancels its pause timer. True when a header time limit runs:
// the first head's (set when the connection was accepted) or a later one's.
// Timers and limits are cleared only where set: each costs a walk of the
// loop's sorted timer list.
bool EndHead(struct lws* wsi, HeadReaderSession* session) {
  const bool limited = session->timed || !session->served;
  if (session->pauses > 0) lws_set_timer_usecs(wsi, LWS_SET_TIMER_USEC_CANCEL);
  session->check = RequestHeadCheck();
  session->used = 0;
  session->pauses = 0;
  session->timed = false;
  session->served = true;
  return limited;
}

void PauseReader(struct lws* wsi, HeadReaderSession* session, Stage stage) {
  session->stage = stage;
  const bool limited = EndHead(wsi, session);
  if (stage != Stage::kProxying) lws_rx_flow_control(wsi, 0);
  if (limited) lws_set_timeout(wsi, NO_PENDING_TIMEOUT, 0);
}

// Has the library serve |wsi| at once, as if the loop had found it
// readable (LWS_POLLIN) or writable (LWS_POLLOUT); |wsi| may be closed by
// the time this returns.
void ServeNow(struct lws_context* context, struct lws* wsi, short events = LWS_POLLIN) {
  struct lws_pollfd ready;
  ready.fd = lws_get_socket_fd(wsi);
  ready.events = events;
  ready.revents = events;
  lws_service_fd(context, &ready);
}

// Stops the HTTP side reading once its answer is complete. The library
// parks a kept-alive connection until it has seen the socket writable, and
// sees nothing for a connection that may not read: left so, it would wake
// the loop again and again. So it is taken through that step first.
void FreezeHttpSide(HeadReaderSession* session) {
  session->freezePending = false;
  struct lws* http = session->http;
  if (!http) return;
  ServeNow(lws_get_context(http), http, LWS_POLLOUT);
  if (session->http) lws_rx_flow_control(session->http, 0);
}

// Asks for |wsi|'s next writable callback from inside its writable
// callback. The library drops the wish of a raw connection made there once
// the callback returns, so a timer due at once makes it on the next turn of
// the loop (see the timer cases of the callbacks).
void WritableAgainSoon(struct lws* wsi) { lws_set_timer_usecs(wsi, 0); }

// Sends |data| to |fd|; what the socket doesn't take waits in |pending|,
// reading from |source| stops and |destination| is asked for when writable.
int Pass(int fd, const unsigned char* data, size_t length, std::string* pending,
         struct lws* source, struct lws* destination) {
  const ssize_t sent = send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent < 0 && !WouldBlock()) return -1;
  const size_t taken = sent < 0 ? 0 : static_cast<size_t>(sent);
  if (taken == length) return 0;
  pending->assign(reinterpret_cast<const char*>(data) + taken, length - taken);
  lws_rx_flow_control(source, 0);
  lws_callback_on_writable(destination);
  return 0;
}

// Sends what waits in |pending|; true once all is sent.
bool Flush(int fd, std::string* pending, bool* failed) {
  *failed = false;
  if (pending->empty()) return true;
  const ssize_t sent = send(fd, pending->data(), pending->size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent < 0) {
    *failed = !WouldBlock();
    return false;
  }
  pending->erase(0, static_cast<size_t>(sent));
  return pending->empty();
}

// Consumes the checked handshake and hands it to the library over a socket
// pair, whose other end this session passes bytes through.
int StartWebSocketSession(struct lws* wsi, HeadReaderSession* session, size_t head) {
  const int fd = lws_get_socket_fd(wsi);
  if (session->served) {
    return RefuseHead(fd, *session, "Refusing a WebSocket handshake on a reused connection");
  }
  if (recv(fd, session->bytes, head, MSG_DONTWAIT) != static_cast<ssize_t>(head)) return -1;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
    RTC_LOG(LS_ERROR) << "socketpair failed: " << errno;
    return -1;
  }
  if (send(pair[0], session->bytes, head, MSG_NOSIGNAL | MSG_DONTWAIT) !=
      static_cast<ssize_t>(head)) {
    close(pair[0]);
    close(pair[1]);
    return -1;
  }
  struct lws_vhost* vhost = lws_get_vhost(wsi);
  // On failure the library closes the descriptor it was given.
  struct lws* http = lws_adopt_socket_vhost(vhost, pair[1]);
  if (!http) {
    close(pair[0]);
    RTC_LOG(LS_ERROR) << "handing over a WebSocket handshake failed";
    return -1;
  }
  lws_set_opaque_user_data(http, session);
  session->reader = wsi;
  session->http = http;
  session->webSocket = true;
  session->credit = true;
  session->proxy = new ProxyState();
  lws_sock_file_fd_type descriptor;
  descriptor.filefd = pair[0];
  struct lws* peer =
      lws_adopt_descriptor_vhost(vhost, LWS_ADOPT_RAW_FILE_DESC, descriptor, kProxyPeerProtocol,
                                 nullptr);
  if (!peer) return -1;
  lws_set_opaque_user_data(peer, session);
  session->peer = peer;
  PauseReader(wsi, session, Stage::kProxying);
  return 0;
}

// Sends what the socket takes of the reader's own answer; the rest waits in
// session->unsent until the socket is writable, and reading waits with it.
// An answer that waits must move on within kAnswerSeconds each time; once
// it is sent, the connection's idle limit starts.
int SendOwnAnswer(struct lws* wsi, HeadReaderSession* session, PendingBody* answer) {
  const int fd = lws_get_socket_fd(wsi);
  // Only the writable callback continues an answer already waiting.
  const bool writableCallback = answer == session->unsent;
  bool moved = false;
  while (!AllSent(*answer)) {
    const ssize_t n = SendPiece(fd, *answer);
    if (n > 0) {
      moved = true;
      continue;
    }
    if (n < 0 && WouldBlock()) {
      if (!writableCallback) {
        session->unsent = new PendingBody(*answer);
        session->stage = Stage::kAnswering;
        lws_rx_flow_control(wsi, 0);
        moved = true;
      }
      if (moved) {
        lws_set_timeout(wsi, PENDING_TIMEOUT_USER_OK, WebsocketServer::kAnswerSeconds);
      }
      if (writableCallback) {
        WritableAgainSoon(wsi);
      } else {
        lws_callback_on_writable(wsi);
      }
      return 0;
    }
    return -1;
  }
  if (writableCallback) {
    delete session->unsent;
    session->unsent = nullptr;
    session->stage = Stage::kReading;
    lws_set_timeout(wsi, PENDING_TIMEOUT_USER_OK, WebsocketServer::kIdleSeconds);
    session->idleLimitSet = CoarseSecond();
    lws_rx_flow_control(wsi, 1);
  }
  return 0;
}

// Answers a plain GET of a cached page file itself (see direct_answer.h);
// 1 when the request is left to the library. The head is consumed, and the
// connection waits for its next head under the idle limit. That limit is
// set again at most once a second, each setting being a walk of the
// loop's sorted timer list: an idle connection closes after
// kIdleSeconds - 1 to kIdleSeconds.
int AnswerItself(struct lws* wsi, HeadReaderSession* session, size_t head) {
  PlainGet request;
  PendingBody answer;
  if (session->check.HasBody() || !ParsePlainGet(session->bytes, head, &request) ||
      !PrepareDirectAnswer(request, &answer)) {
    return 1;
  }
  const int fd = lws_get_socket_fd(wsi);
  if (recv(fd, session->bytes, head, MSG_DONTWAIT) != static_cast<ssize_t>(head)) return -1;
  // The library may read this connection later: it then counts these bytes
  // among those checked.
  session->checkedBytes += head;
  const bool limited = EndHead(wsi, session);
  const int64_t second = CoarseSecond();
  if (limited || session->idleLimitSet != second) {
    lws_set_timeout(wsi, PENDING_TIMEOUT_USER_OK, WebsocketServer::kIdleSeconds);
    session->idleLimitSet = second;
  }
  return SendOwnAnswer(wsi, session, &answer);
}

// Peeks at the next request head without consuming it, refuses a malformed
// one and hands a sound one to the HTTP side (created on a duplicate of the
// socket for the first request).
int ReadHead(struct lws* wsi, HeadReaderSession* session) {
  if (session->freezePending) FreezeHttpSide(session);
  const int fd = lws_get_socket_fd(wsi);
  // Peeked, not read: the library reads the request from the socket itself
  // (handing it bytes already read loses the request body).
  const ssize_t got = recv(fd, session->bytes, sizeof(session->bytes), MSG_PEEK | MSG_DONTWAIT);
  if (got == 0) return -1;
  if (got < 0) return WouldBlock() ? 0 : -1;
  session->used = static_cast<size_t>(got);
  switch (session->check.Feed(session->bytes, session->used)) {
    case RequestHeadCheck::Result::kIncomplete:
      if (!session->timed && session->served) {
        // A later request's headers get the same time as the first's.
        session->timed = true;
        lws_set_timeout(wsi, PENDING_TIMEOUT_USER_OK, WebsocketServer::kHeaderSeconds);
      }
      // The peeked bytes keep the socket readable: look again a moment
      // later instead of waking at once, later each time, so that
      // dribbling clients cost few wake-ups.
      lws_rx_flow_control(wsi, 0);
      lws_set_timer_usecs(wsi, kHeadPeekPauseUs << std::min(session->pauses++, 4u));
      return 0;
    case RequestHeadCheck::Result::kMalformed:
      return RefuseHead(fd, *session, "Refusing malformed request head");
    case RequestHeadCheck::Result::kComplete:
      break;
  }
  const size_t head = session->check.HeadLength();
  if (session->check.WantsWebSocket()) return StartWebSocketSession(wsi, session, head);
  // Only while the library has no side of this connection: a side left
  // idle would end the connection at its own idle limit.
  if (!session->http && session->used == head) {
    const int answered = AnswerItself(wsi, session, head);
    if (answered <= 0) return answered;
  }
  if (!session->http) {
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
      RTC_LOG(LS_ERROR) << "handing over a connection failed: " << errno;
      return -1;
    }
    // On failure the library closes the copy itself.
    struct lws* http = lws_adopt_socket_vhost(lws_get_vhost(wsi), copy);
    if (!http) return -1;
    lws_set_opaque_user_data(http, session);
    session->reader = wsi;
    session->http = http;
  }
  session->checkedBytes += head;
  session->credit = true;
  // Where the library reads past the checked head, that is, a body or a
  // request sent before this one is answered, the connection isn't kept.
  session->closeAfter = session->check.HasBody() || session->used > head;
  // The HTTP side reads only from here to the end of its answer.
  struct lws* http = session->http;
  lws_rx_flow_control(http, 1);
  PauseReader(wsi, session, Stage::kServing);
  // It reads the head now rather than a turn of the loop later, and mostly
  // answers it too. It may close meanwhile; this session lives on until
  // this callback returns.
  ServeNow(lws_get_context(wsi), http);
  if (session->freezePending) FreezeHttpSide(session);
  return 0;
}

// Stops a WebSocket session whose client sent a frame without a mask: a
// close frame with status 1002 where it can't land inside one of the
// library's frames, then the end of the connection.
int RefuseUnmaskedFrame(struct lws* wsi, HeadReaderSession* session) {
  RTC_LOG(LS_WARNING) << "Closing a WebSocket session: the client sent an unmasked frame";
  const int fd = lws_get_socket_fd(wsi);
  const ProxyState& proxy = *session->proxy;
  if (proxy.answerEndMatched == 4 && proxy.toClient.empty() && proxy.libraryFrames.AtFrameStart()) {
    send(fd, kCloseProtocolError, sizeof(kCloseProtocolError), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  shutdown(fd, SHUT_WR);
  return -1;
}

// What ReadToPass returns while earlier bytes still wait.
constexpr ssize_t kHeldBack = -2;

// Reads the next chunk of |wsi| (up to kProxyChunkBytes into |buffer|) to
// pass on: what recv returned, or kHeldBack, with reading from |wsi|
// stopped, while bytes read before still wait in |pending| for the other
// side to take them.
ssize_t ReadToPass(struct lws* wsi, const std::string& pending, unsigned char* buffer) {
  if (!pending.empty()) {
    lws_rx_flow_control(wsi, 0);
    return kHeldBack;
  }
  return recv(lws_get_socket_fd(wsi), buffer, kProxyChunkBytes, MSG_DONTWAIT);
}

// Client bytes: every frame header checked, then on to the library.
int PassFromClient(struct lws* wsi, HeadReaderSession* session) {
  ProxyState& proxy = *session->proxy;
  if (!session->peer) return -1;
  unsigned char buffer[kProxyChunkBytes];
  const ssize_t got = ReadToPass(wsi, proxy.toLibrary, buffer);
  if (got == kHeldBack) return 0;
  if (got == 0) return -1;
  if (got < 0) return WouldBlock() ? 0 : -1;
  const size_t length = static_cast<size_t>(got);
  if (proxy.clientFrames.Scan(buffer, length, true) == WebSocketFrameScan::Result::kUnmasked) {
    return RefuseUnmaskedFrame(wsi, session);
  }
  if (Pass(lws_get_socket_fd(session->peer), buffer, length, &proxy.toLibrary, wsi,
           session->peer) != 0) {
    return -1;
  }
  // The library reads them now rather than a turn of the loop later.
  if (session->http) ServeNow(lws_get_context(wsi), session->http);
  return 0;
}

// Library bytes: the handshake answer, then frames whose ends are followed
// so that a close frame of our own can go between them.
int PassToClient(struct lws* wsi, HeadReaderSession* session) {
  ProxyState& proxy = *session->proxy;
  if (!session->reader) return -1;
  unsigned char buffer[kProxyChunkBytes];
  const ssize_t got = ReadToPass(wsi, proxy.toClient, buffer);
  if (got == kHeldBack) return 0;
  const int client = lws_get_socket_fd(session->reader);
  if (got == 0) {
    // The library closed the session, and all it sent has gone on.
    proxy.libraryEnded = true;
    shutdown(client, SHUT_WR);
    return -1;
  }
  if (got < 0) return WouldBlock() ? 0 : -1;
  const size_t length = static_cast<size_t>(got);
  size_t i = 0;
  static const char kAnswerEnd[] = "\r\n\r\n";
  while (i < length && proxy.answerEndMatched < 4) {
    const char c = static_cast<char>(buffer[i++]);
    if (c == kAnswerEnd[proxy.answerEndMatched]) {
      ++proxy.answerEndMatched;
    } else {
      proxy.answerEndMatched = c == '\r' ? 1 : 0;
    }
  }
  proxy.libraryFrames.Scan(buffer + i, length - i, false);
  return Pass(client, buffer, length, &proxy.toClient, wsi, session->reader);
}

}  // namespace

const size_t kHeadReaderSessionBytes = sizeof(HeadReaderSession);

int HeadReaderCallback(struct lws* wsi, enum lws_callback_reasons reason, void* user, void* in,
                       size_t len) {
  HeadReaderSession* session = static_cast<HeadReaderSession*>(user);
  switch (reason) {
    case LWS_CALLBACK_RAW_RX_FILE:
      if (!session) return -1;
      session->reader = wsi;
      if (session->stage == Stage::kProxying) return PassFromClient(wsi, session);
      if (session->stage == Stage::kServing || session->stage == Stage::kAnswering) {
        lws_rx_flow_control(wsi, 0);
        return 0;
      }
      return ReadHead(wsi, session);
    case LWS_CALLBACK_RAW_WRITEABLE_FILE: {
      if (session && session->freezePending) FreezeHttpSide(session);
      if (session && session->unsent) return SendOwnAnswer(wsi, session, session->unsent);
      if (!session || !session->proxy) return 0;
      ProxyState& proxy = *session->proxy;
      bool failed = false;
      if (!Flush(lws_get_socket_fd(wsi), &proxy.toClient, &failed)) {
        if (failed) return -1;
        WritableAgainSoon(wsi);
        return 0;
      }
      if (proxy.libraryEnded) {
        shutdown(lws_get_socket_fd(wsi), SHUT_WR);
        return -1;
      }
      if (session->peer) lws_rx_flow_control(session->peer, 1);
      return 0;
    }
    case LWS_CALLBACK_TIMER:
      if (!session) return 0;
      if (session->unsent || (session->proxy && !session->proxy->toClient.empty())) {
        lws_callback_on_writable(wsi);
      } else if (session->stage == Stage::kReading) {
        lws_rx_flow_control(wsi, 1);
      }
      return 0;
    case LWS_CALLBACK_RAW_CLOSE_FILE: {
      if (session) {
        DrainUnread(lws_get_socket_fd(wsi));
        if (session->http) {
          lws_set_opaque_user_data(session->http, nullptr);
          CloseLater(session->http);
          session->http = nullptr;
        }
        if (session->peer) {
          lws_set_opaque_user_data(session->peer, nullptr);
          CloseLater(session->peer);
          session->peer = nullptr;
        }
        delete session->proxy;
        session->proxy = nullptr;
        delete session->unsent;
        session->unsent = nullptr;
        session->reader = nullptr;
      }
      WebsocketServer* server = ServerOf(wsi);
      if (server) server->ConnectionDestroyed(wsi);
      return 0;
    }
    default:
      return RawConnectionDefault(reason);
  }
}

int ProxyPeerCallback(struct lws* wsi, enum lws_callback_reasons reason, void* user, void* in,
                      size_t len) {
  HeadReaderSession* session = SessionOf(wsi);
  switch (reason) {
    case LWS_CALLBACK_RAW_RX_FILE:
      if (!session || !session->proxy) return -1;
      return PassToClient(wsi, session);
    case LWS_CALLBACK_RAW_WRITEABLE_FILE: {
      if (session && session->freezePending) FreezeHttpSide(session);
      if (!session || !session->proxy) return 0;
      bool failed = false;
      if (!Flush(lws_get_socket_fd(wsi), &session->proxy->toLibrary, &failed)) {
        if (failed) return -1;
        WritableAgainSoon(wsi);
        return 0;
      }
      if (session->reader) lws_rx_flow_control(session->reader, 1);
      return 0;
    }
    case LWS_CALLBACK_TIMER:
      if (session && session->proxy && !session->proxy->toLibrary.empty()) {
        lws_callback_on_writable(wsi);
      }
      return 0;
    case LWS_CALLBACK_RAW_CLOSE_FILE:
      if (session) {
        session->peer = nullptr;
        // The client's side ends once what waits for it is sent.
        if (session->proxy) session->proxy->libraryEnded = true;
        if (session->reader && session->proxy && session->proxy->toClient.empty()) {
          CloseLater(session->reader);
        }
      }
      return 0;
    default:
      return RawConnectionDefault(reason);
  }
}

int RawConnectionDefault(enum lws_callback_reasons reason) {
  return reason == LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION ||
                 reason == LWS_CALLBACK_FILTER_HTTP_CONNECTION
             ? -1
             : 0;
}

bool TakeRequestCredit(struct lws* http) {
  HeadReaderSession* session = SessionOf(http);
  if (!session || session->http != http || !session->credit) {
    RTC_LOG(LS_WARNING) << "Refusing a request whose head was not checked";
    return false;
  }
  session->credit = false;
  // Checked before answering, so that only a client sending ahead of the
  // answer makes the count differ.
  if (!session->closeAfter && !session->webSocket &&
      !ReadExactly(lws_get_socket_fd(http), session->checkedBytes)) {
    RTC_LOG(LS_WARNING) << "Closing a connection after this request: the next one came early";
    session->closeAfter = true;
  }
  return true;
}

bool IsCheckedWebSocketHandshake(struct lws* http) {
  HeadReaderSession* session = SessionOf(http);
  return session && session->http == http && session->webSocket;
}

int EndHttpTransaction(struct lws* http, bool late) {
  HeadReaderSession* session = SessionOf(http);
  if (!session || session->http != http || !session->reader) return -1;
  // Closing flushes what the library still holds of the answer first.
  if (session->closeAfter || session->webSocket || lws_partial_buffered(http)) return -1;
  // An answer sent over several turns of the loop leaves the library time
  // to read on.
  if (late && !ReadExactly(lws_get_socket_fd(http), session->checkedBytes)) {
    RTC_LOG(LS_WARNING) << "Closing a connection after this request: the next one came early";
    return -1;
  }
  if (lws_http_transaction_completed(http)) return -1;
  // The reader stops the HTTP side reading: at once where it handed the
  // request over, otherwise on its next turn.
  session->freezePending = true;
  if (late) lws_callback_on_writable(session->reader);
  session->stage = Stage::kReading;
  lws_rx_flow_control(session->reader, 1);
  return 0;
}

void HttpSideDestroyed(struct lws* http) {
  HeadReaderSession* session = SessionOf(http);
  if (!session || session->http != http) return;
  session->http = nullptr;
  // A WebSocket session ends through the socket pair, once its last bytes
  // have reached the client.
  if (session->stage != Stage::kProxying && session->reader) CloseLater(session->reader);
}
