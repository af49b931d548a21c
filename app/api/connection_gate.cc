#include "app/api/connection_gate.h"

#include <errno.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

#include "app/api/answer_scan.h"
#include "app/api/chunked_body.h"
#include "app/api/client_slots.h"
#include "app/api/coarse_clock.h"
#include "app/api/direct_answer.h"
#include "app/api/library_head.h"
#include "app/api/page_files.h"
#include "app/api/request_head.h"
#include "app/api/taken_bytes.h"
#include "app/api/ws_frames.h"
#include "base/logginghelpers.h"
#include "base/lograte.h"
#include "rtc_base/logging.h"

const char kHeadReaderProtocol[] = "request-head-reader";
const char kLibraryPeerProtocol[] = "library-peer";

namespace {

// Bytes read per readiness in each direction.
constexpr size_t kChunkBytes = 16 * 1024;
// Client bytes read ahead of the request being dealt with; beyond this the
// reader stops reading until that request is taken.
constexpr size_t kMaxReadAhead = 16 * 1024;
// Requests passed to the library and not yet answered: one. With the next
// request already read while an answer still waits to go out, the library
// services that connection again and again without waiting (seen with 4.1.6
// under pipelined requests and a slow reader: the loop then starves
// everything else).
constexpr size_t kMaxPipelined = 1;
// A close frame with status 1002 (protocol error); a server's frames carry
// no mask.
const unsigned char kCloseProtocolError[] = {0x88, 0x02, 0x03, 0xea};

// How often a connection whose answer is under way looks at what its
// client took (LookAtClient).
constexpr lws_usec_t kLookMicros = LWS_USEC_PER_SEC;

enum class Phase : uint8_t {
  kHead,   // checking the next request head
  kBody,   // taking its body
  kReady,  // whole, waiting for its turn
};

struct Relay;

// The timer of a connection's looks at its client.
struct ClientWatch {
  lws_sorted_usec_list_t timer;  // first: its callback is given its address
  Relay* relay;
};

// Everything the reader keeps for one client connection.
struct Relay {
  struct lws* reader = nullptr;  // the client's socket
  struct lws* peer = nullptr;    // our end of the pair, once the library has a side
  // The library's connection on the other end of the pair, while it lives
  // (LibrarySideEnded forgets it).
  struct lws* library = nullptr;
  ClientSlots* slots = nullptr;

  // Client to library.
  std::string in;  // client bytes not yet taken
  Phase phase = Phase::kHead;
  RequestHeadCheck check;
  std::string head;
  std::string body;
  uint64_t bodyLeft = 0;
  bool chunked = false;
  ChunkedBodyDecoder chunks;
  std::string toLibrary;  // what the pair didn't take yet
  bool served = false;    // a request was taken before
  bool webSocket = false;
  WebSocketFrameScan clientFrames;

  // Library to client.
  AnswerScan answers;
  bool unframed = false;  // the library's answer ends with its side
  bool upgraded = false;  // its WebSocket session has begun
  WebSocketFrameScan libraryFrames;
  std::string toClient;             // what the client's socket didn't take yet
  std::unique_ptr<PendingBody> own;  // an answer of the reader's own under way
  std::string refusal;              // the last answer, once the library's are through
  // No further request is taken: the connection ends once the answers
  // under way (and the refusal) are out. Set by the one rule of where a
  // connection ends (EndAfterAnswersUnderWay).
  bool ending = false;

  // Inside the writable callback of the client's socket, or of the peer.
  bool readerWriting = false;
  bool peerWriting = false;

  bool clientEnded = false;
  bool libraryEnded = false;
  bool reading = true;
  bool limited = true;        // a time limit runs (the listener sets the first)
  bool requestTimed = false;  // it is the request time limit
  // The second (coarse monotonic clock) in which the idle limit was last set.
  int64_t idleLimitSet = -1;

  // What the client took of the bytes handed to its socket, looked at once
  // a second while an answer is under way or not yet taken (watching).
  TakenBytes taken;
  ClientWatch watch = {};
  bool watching = false;
};

// The session the library keeps for the reader; zeroed by it.
struct HeadReaderSession {
  Relay* relay;
  SlotLink link;
};

// The reader's state, made when the connection is adopted.
Relay* RelayOf(struct lws* wsi, HeadReaderSession* session) {
  if (!session->relay) {
    session->relay = new Relay();
    session->relay->reader = wsi;
    session->relay->watch.relay = session->relay;
    session->relay->slots = static_cast<ClientSlots*>(lws_context_user(lws_get_context(wsi)));
  }
  return session->relay;
}

// Tests: WebSocket handshakes, and requests, are held back from the library.
std::atomic<bool> g_holdHandshakes{false};
std::atomic<bool> g_holdRequests{false};

bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

// Reads away what a client sent and nobody will read, so that closing the
// socket ends the connection in order rather than with a reset (which
// would drop an answer the client has not read yet).
void DrainUnread(int fd) {
  char scratch[4096];
  for (int i = 0; i < 16 && recv(fd, scratch, sizeof(scratch), MSG_DONTWAIT) > 0; ++i) {
  }
}

// Closes another connection of the loop once the current callback is done.
void CloseLater(struct lws* wsi) { lws_set_timeout(wsi, PENDING_TIMEOUT_USER_OK, LWS_TO_KILL_ASYNC); }

// Asks for |wsi|'s next writable callback. The library drops the wish of a
// raw connection made inside that connection's own writable callback once
// the callback returns, so there a timer due at once makes it on the next
// turn of the loop (see the timer cases of the callbacks).
void AskWritable(struct lws* wsi, bool inItsWritableCallback) {
  if (inItsWritableCallback) {
    lws_set_timer_usecs(wsi, 0);
  } else {
    lws_callback_on_writable(wsi);
  }
}

HeadReaderSession* SessionOf(Relay* relay) {
  return static_cast<HeadReaderSession*>(lws_wsi_user(relay->reader));
}

// Closed to make room: it only waits for its close on the loop's next
// turn, which nothing may put off.
bool Evicted(Relay* r) {
  const HeadReaderSession* session = SessionOf(r);
  return session && session->link.evicted;
}

// Nothing of the library's or our own is on its way to the client.
bool OutputIdle(const Relay& r) {
  return r.answers.Outstanding() == 0 && !r.unframed && r.toClient.empty() && !r.own;
}

// An answer has begun on its way to the client and is not through yet.
bool AnswerUnderWay(const Relay& r) {
  return r.own || !r.toClient.empty() || r.unframed || r.answers.InAnswer();
}

// Sends what |fd| takes of |pending|, adding it to |*handed| when given;
// true once all is sent.
bool Flush(int fd, std::string* pending, bool* failed, TakenBytes* handed = nullptr) {
  *failed = false;
  if (pending->empty()) return true;
  const ssize_t sent = send(fd, pending->data(), pending->size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent < 0) {
    *failed = !WouldBlock();
    return false;
  }
  pending->erase(0, static_cast<size_t>(sent));
  if (handed) handed->Handed(static_cast<size_t>(sent));
  return pending->empty();
}

// Appends |data| to |pending| and sends what |fd| takes (counted in
// |*handed| when given); the rest waits for |destination|'s writable
// callback (|writing|: this runs inside it). False when the socket failed.
bool Pass(int fd, const char* data, size_t length, std::string* pending, struct lws* destination,
          bool writing, TakenBytes* handed = nullptr) {
  const bool was_empty = pending->empty();
  pending->append(data, length);
  bool failed = false;
  if (!Flush(fd, pending, &failed, handed) && !failed && was_empty) {
    AskWritable(destination, writing);
  }
  return !failed;
}

// The reasons for refusing a request, each logged at a bounded rate
// (clients send as many as they like).
braidnet::LogRate g_unknownCodingLog("Refusing a request body in an unknown transfer coding");
braidnet::LogRate g_largeBodyLog("Refusing a request body over 64 KiB");
braidnet::LogRate g_malformedHeadLog("Refusing malformed request head");
braidnet::LogRate g_reusedHandshakeLog("Refusing a WebSocket handshake on a reused connection");
braidnet::LogRate g_malformedChunksLog("Refusing a malformed chunked request body");
braidnet::LogRate g_unansweredMethodLog("Refusing a request the library never answers");
braidnet::LogRate g_unmaskedLog("Closing a WebSocket session: the client sent an unmasked frame");
braidnet::LogRate g_socketPairLog("socketpair failed");
braidnet::LogRate g_adoptLog("handing a connection to the library failed");
braidnet::LogRate g_handOverLog("an answer can't be handed over");

// What the library's side of a connection is known by once the reader no
// longer relays it (LibrarySideEnded counts its descriptors out).
char g_orphanedLibrarySide;

// Takes no further request on the connection, whichever side would answer
// it: what the client sent after the request taken last is dropped, and the
// connection ends once the answers under way are out. Called after a
// request or an answer that ends the connection (ConnectionOptions), and
// for a refusal of the reader's own.
void EndAfterAnswersUnderWay(Relay* r) {
  r->ending = true;
  r->in.clear();
}

// A refusal of the reader's own, then the end of the connection.
std::string Refusal(const char* status) {
  return std::string("HTTP/1.1 ") + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// Refuses the request at the front for |why|: its answer follows the
// library's answers to earlier requests, and the connection ends with it.
void Refuse(Relay* r, const char* status, braidnet::LogRate* why) {
  const std::string& shown = r->head.empty() ? r->in : r->head;
  if (why->Admit(rtc::LS_WARNING)) {
    RTC_LOG(LS_WARNING) << why->what() << ": "
                        << braidnet::EscapeForLog(shown.data(), shown.size(), 200);
  }
  r->refusal = Refusal(status);
  r->phase = Phase::kReady;
  EndAfterAnswersUnderWay(r);
}

// Gives the library a side of this connection: a socket pair whose one end
// it adopts as an HTTP connection and whose other end the reader relays.
bool OpenLibrarySide(Relay* r) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
    // Out of descriptors, this comes with every request until some are free.
    BRAIDNET_LOG_RATED(g_socketPairLog, LS_ERROR) << "socketpair failed: " << errno;
    return false;
  }
  // Counted from here until each end is closed (RelayEndClosed and
  // LibrarySideEnded).
  if (r->slots) r->slots->LibrarySideOpened();
  struct lws_vhost* vhost = lws_get_vhost(r->reader);
  // On failure the library closes the socket it was given.
  struct lws* library = lws_adopt_socket_vhost(vhost, pair[1]);
  if (!library) {
    close(pair[0]);
    if (r->slots) {
      r->slots->RelayEndClosed();
      r->slots->LibrarySideClosed();
    }
    BRAIDNET_LOG_RATED(g_adoptLog, LS_ERROR) << "handing a connection to the library failed";
    return false;
  }
  lws_sock_file_fd_type descriptor;
  descriptor.filefd = pair[0];
  struct lws* peer = lws_adopt_descriptor_vhost(vhost, LWS_ADOPT_RAW_FILE_DESC, descriptor,
                                                kLibraryPeerProtocol, nullptr);
  if (!peer) {
    // The library closes only sockets it fails to adopt, not plain
    // descriptors: this end is ours to close. The library's side then sees
    // the end of its stream and ends.
    close(pair[0]);
    if (r->slots) r->slots->RelayEndClosed();
    lws_set_opaque_user_data(library, &g_orphanedLibrarySide);
    RTC_LOG(LS_ERROR) << "relaying a connection to the library failed";
    return false;
  }
  lws_set_opaque_user_data(peer, r);
  r->peer = peer;
  // Until either side ends: the library's connection is known by its
  // relay (LibrarySideEnded) and the relay by it.
  lws_set_opaque_user_data(library, r);
  r->library = library;
  return true;
}

// Hands |bytes| (checked) to the library.
bool ToLibrary(Relay* r, const std::string& bytes) {
  if (!r->peer && (r->libraryEnded || !OpenLibrarySide(r))) return false;
  return Pass(lws_get_socket_fd(r->peer), bytes.data(), bytes.size(), &r->toLibrary, r->peer,
              r->peerWriting);
}

// A request was passed to the library: the connection keeps its slot
// while the answer comes back.
void PassedOn(Relay* r) {
  HeadReaderSession* session = SessionOf(r);
  if (r->slots && session) r->slots->Passed(&session->link, CoarseMs());
}

// Sends what the client's socket takes of the reader's own answer; the
// rest waits for its writable callback. -1 when the socket failed.
int SendOwnAnswer(Relay* r) {
  const int fd = lws_get_socket_fd(r->reader);
  while (!AllSent(*r->own)) {
    const ssize_t n = SendPiece(fd, *r->own);
    if (n > 0) {
      r->taken.Handed(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && WouldBlock()) {
      AskWritable(r->reader, r->readerWriting);
      return 0;
    }
    return -1;
  }
  r->own.reset();
  return 0;
}

// Answers a plain GET of a page file itself (see direct_answer.h);
// 1 when the request is left to the library.
int AnswerItself(Relay* r) {
  PlainGet request;
  auto answer = std::make_unique<PendingBody>();
  if (!r->body.empty() || !ParsePlainGet(r->head.data(), r->head.size(), &request) ||
      !PrepareDirectAnswer(request, answer.get())) {
    return 1;
  }
  r->own = std::move(answer);
  return SendOwnAnswer(r);
}

// Passes the whole request at the front to the library, or answers it
// itself. 1: not its turn yet.
int TakeRequest(Relay* r) {
  if (r->own || !r->toLibrary.empty()) return 1;
  if (OutputIdle(*r)) {
    const int answered = AnswerItself(r);
    if (answered <= 0) return answered;
  }
  if (r->unframed || r->answers.Outstanding() >= kMaxPipelined) return 1;
  const bool head_request = r->head.compare(0, 5, "HEAD ") == 0;
  if (!g_holdRequests && !ToLibrary(r, LibraryHead(r->head, r->body.size()) + r->body)) return -1;
  PassedOn(r);
  r->answers.Expect(head_request);
  return 0;
}

// Starts the body phase of the head just checked, or refuses the request.
void BeginBody(Relay* r) {
  const RequestHeadCheck& check = r->check;
  r->chunked = check.Chunked();
  r->bodyLeft = 0;
  r->chunks = ChunkedBodyDecoder();
  if (check.UnknownCoding()) {
    Refuse(r, "501 Not Implemented", &g_unknownCodingLog);
  } else if (!r->chunked && check.ContentLength() > kMaxRequestBodyBytes) {
    Refuse(r, "413 Payload Too Large", &g_largeBodyLog);
  } else {
    r->bodyLeft = r->chunked ? 0 : check.ContentLength();
    r->phase = r->chunked || r->bodyLeft > 0 ? Phase::kBody : Phase::kReady;
  }
}

// Client bytes of a WebSocket session: every frame header checked, then on
// to the library. -1 closes the connection.
int PassFrames(Relay* r, const char* data, size_t length) {
  if (r->clientFrames.Scan(reinterpret_cast<const unsigned char*>(data), length, true) ==
      WebSocketFrameScan::Result::kUnmasked) {
    BRAIDNET_LOG_RATED(g_unmaskedLog, LS_WARNING)
        << "Closing a WebSocket session: the client sent an unmasked frame";
    const int fd = lws_get_socket_fd(r->reader);
    // A close frame where it can't land inside one of the library's frames.
    if (r->upgraded && r->toClient.empty() && r->libraryFrames.AtFrameStart()) {
      send(fd, kCloseProtocolError, sizeof(kCloseProtocolError), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    shutdown(fd, SHUT_WR);
    return -1;
  }
  if (!r->peer) return -1;
  return Pass(lws_get_socket_fd(r->peer), data, length, &r->toLibrary, r->peer, r->peerWriting)
             ? 0
             : -1;
}

// Takes the client's requests off r->in one after the other, as far as each
// can go now. -1 closes the connection.
int TakeRequests(Relay* r) {
  while (!r->ending && !r->webSocket) {
    if (r->phase == Phase::kHead) {
      if (r->in.empty()) return 0;
      // A head must end within kMaxRequestHeadBytes: the check sees no more.
      const size_t seen = std::min(r->in.size(), RequestHeadCheck::kMaxRequestHeadBytes);
      switch (r->check.Feed(r->in.data(), seen)) {
        case RequestHeadCheck::Result::kIncomplete:
          return 0;
        case RequestHeadCheck::Result::kMalformed:
          Refuse(r, "400 Bad Request", &g_malformedHeadLog);
          return 0;
        case RequestHeadCheck::Result::kComplete:
          break;
      }
      const size_t length = r->check.HeadLength();
      r->head.assign(r->in, 0, length);
      r->body.clear();
      if (LibraryLeavesUnanswered(r->head)) {
        Refuse(r, "501 Not Implemented", &g_unansweredMethodLog);
        return 0;
      }
      if (r->check.WantsWebSocket()) {
        if (r->served || !OutputIdle(*r)) {
          Refuse(r, "400 Bad Request", &g_reusedHandshakeLog);
          return 0;
        }
        r->in.erase(0, length);
        if (!g_holdHandshakes && !ToLibrary(r, LibraryHead(r->head, 0))) return -1;
        r->answers.Expect(false);
        r->webSocket = true;
        r->served = true;
        std::string rest;
        rest.swap(r->in);
        return rest.empty() ? 0 : PassFrames(r, rest.data(), rest.size());
      }
      r->in.erase(0, length);
      BeginBody(r);
      continue;
    }
    if (r->phase == Phase::kBody) {
      if (r->in.empty()) return 0;
      if (r->chunked) {
        size_t used = 0;
        const ChunkedBodyDecoder::Result result =
            r->chunks.Feed(r->in.data(), r->in.size(), kMaxRequestBodyBytes, &r->body, &used);
        r->in.erase(0, used);
        if (result == ChunkedBodyDecoder::Result::kMore) return 0;
        if (result == ChunkedBodyDecoder::Result::kMalformed) {
          Refuse(r, "400 Bad Request", &g_malformedChunksLog);
          return 0;
        }
        if (result == ChunkedBodyDecoder::Result::kTooLarge) {
          Refuse(r, "413 Payload Too Large", &g_largeBodyLog);
          return 0;
        }
      } else {
        const size_t taken = static_cast<size_t>(std::min<uint64_t>(r->bodyLeft, r->in.size()));
        r->body.append(r->in, 0, taken);
        r->in.erase(0, taken);
        r->bodyLeft -= taken;
        if (r->bodyLeft > 0) return 0;
      }
      r->phase = Phase::kReady;
      continue;
    }
    const int taken = TakeRequest(r);
    if (taken != 0) return taken > 0 ? 0 : -1;
    r->served = true;
    if (r->check.EndsConnection()) EndAfterAnswersUnderWay(r);
    r->phase = Phase::kHead;
    r->check = RequestHeadCheck();
    r->head.clear();
    r->body.clear();
  }
  return 0;
}

// A WebSocket handshake passed on whose 101 answer hasn't gone out yet: it
// is a request like any other until then (timed by the request limit and
// evictable), however long the library takes.
bool AwaitingUpgrade(const Relay& r) { return r.webSocket && !r.upgraded; }

// A request is partly in, or a handshake unanswered: its time limit runs.
bool RequestUnderWay(const Relay& r) {
  return !r.ending && (r.phase == Phase::kBody || (r.phase == Phase::kHead && !r.in.empty()) ||
                       AwaitingUpgrade(r));
}

// An answer is on its way to the client, or handed to its socket and
// perhaps not all taken yet.
bool Answering(const Relay& r) { return AnswerUnderWay(r) || r.taken.MayHold(); }

// (Re)starts the idle limit: the short one with nothing under way, the
// long one while the client has an answer to take.
void SetIdleLimit(Relay* r) {
  if (Evicted(r)) return;
  r->requestTimed = false;
  r->idleLimitSet = CoarseSecond();
  lws_set_timeout(r->reader, PENDING_TIMEOUT_USER_OK,
                  Answering(*r) && r->slots ? r->slots->AnswerIdleSeconds() : kIdleSeconds);
}

// Lists the connection among those waiting, or those whose answer is on
// its way, or (a WebSocket session) neither, for who gives way under
// pressure. An answer handed to the socket whole is answered until its
// client has taken it.
void ListInSlots(Relay* r) {
  HeadReaderSession* session = SessionOf(r);
  if (!r->slots || !session) return;
  if (r->upgraded) {
    r->slots->Unlist(&session->link);
  } else if (AnswerUnderWay(*r) || (session->link.list == SlotLink::kAnswering &&
                                     r->taken.Holds(lws_get_socket_fd(r->reader)))) {
    r->slots->StartAnswering(&session->link, r->reader, &r->taken, CoarseMs());
  } else {
    // Waiting, for its client or for an answer to begin: a request nobody
    // answers must not keep its slot.
    r->slots->StartWaiting(&session->link, r->reader);
  }
}

void LookAtClient(lws_sorted_usec_list_t* timer);

// Looks at what the client took a second from now (LookAtClient), unless
// a look is due already.
void WatchClient(Relay* r) {
  if (r->watching) return;
  r->watching = true;
  lws_sul_schedule(lws_get_context(r->reader), 0, &r->watch.timer, LookAtClient, kLookMicros);
}

// A look at what the client took, once a second while an answer is under
// way or not all taken: a connection is idle only when its client takes
// nothing. Bytes taken since the last look start the idle limit again. The
// library's limit for an answer still on its way is renewed at each look
// while the connection lasts: the library can't write while the client's
// socket is full, which may last longer than its limit however steadily
// the client takes; the reader's own limit decides. A client that takes
// nothing keeps nothing: its idle limit runs out within a second (the
// looks) of the idle limit after the last byte it took. The looks also
// feed the choice of who gives way under pressure (ClientSlots).
void LookAtClient(lws_sorted_usec_list_t* timer) {
  Relay* r = reinterpret_cast<ClientWatch*>(timer)->relay;
  r->watching = false;
  if (r->upgraded || Evicted(r)) return;
  bool took = false;
  size_t waiting = 0;
  if (!r->taken.Look(lws_get_socket_fd(r->reader), CoarseMs(), &took, &waiting)) return;
  // A request partly in keeps its own limit.
  if (took && !RequestUnderWay(*r)) SetIdleLimit(r);
  if (r->library && (r->answers.Outstanding() > 0 || r->unframed)) {
    lws_set_timeout(r->library, PENDING_TIMEOUT_HTTP_CONTENT, kLibraryBackstopSeconds);
  }
  ListInSlots(r);
  if (waiting > 0 || AnswerUnderWay(*r)) WatchClient(r);
}

// Sets the connection's time limit: a request's from its first byte, else
// the idle limit, set again whenever something moved, at most once a
// second (each setting is a walk of the loop's sorted timer list), and
// while an answer is under way whenever its client took bytes (the looks
// above, at most once a second too).
void SetLimits(Relay* r) {
  struct lws* wsi = r->reader;
  if (r->upgraded) {
    // The library watches a session's life (pings) from here on.
    if (r->limited) lws_set_timeout(wsi, NO_PENDING_TIMEOUT, 0);
    r->limited = false;
    return;
  }
  if (RequestUnderWay(*r)) {
    if (!r->requestTimed) {
      r->requestTimed = true;
      lws_set_timeout(wsi, PENDING_TIMEOUT_USER_OK, kRequestSeconds);
    }
    return;
  }
  if (r->requestTimed || r->idleLimitSet != CoarseSecond()) SetIdleLimit(r);
  if (Answering(*r)) WatchClient(r);
}

// Brings the connection up to date after anything happened on either side:
// takes what requests can go on, ends the connection when it is done, and
// sets its reading, time limit and place among the waiting. -1 closes it.
int Settle(Relay* r) {
  if (Evicted(r) || TakeRequests(r) < 0) return -1;
  const int fd = lws_get_socket_fd(r->reader);
  if (r->ending && OutputIdle(*r)) {
    if (!r->refusal.empty()) {
      send(fd, r->refusal.data(), r->refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    shutdown(fd, SHUT_WR);
    return -1;
  }
  if (r->libraryEnded && r->toClient.empty() && !r->own) {
    // The library ended its side, and all it sent has gone on.
    shutdown(fd, SHUT_WR);
    return -1;
  }
  if (r->clientEnded && (RequestUnderWay(*r) || (OutputIdle(*r) && r->phase == Phase::kHead) ||
                         r->webSocket)) {
    return -1;
  }
  const bool read = !r->clientEnded && !r->ending &&
                    (r->webSocket ? r->toLibrary.empty()
                                  : r->phase != Phase::kReady && r->in.size() < kMaxReadAhead);
  if (read != r->reading) {
    r->reading = read;
    lws_rx_flow_control(r->reader, read ? 1 : 0);
  }
  SetLimits(r);
  ListInSlots(r);
  return 0;
}

// Client bytes: checked requests, or a WebSocket session's frames.
int ReadClient(Relay* r) {
  if (!r->reading) {
    lws_rx_flow_control(r->reader, 0);
    return 0;
  }
  char buffer[kChunkBytes];
  const ssize_t got = recv(lws_get_socket_fd(r->reader), buffer, sizeof(buffer), MSG_DONTWAIT);
  if (got < 0) return WouldBlock() ? 0 : -1;
  if (got == 0) {
    r->clientEnded = true;
  } else if (r->webSocket) {
    if (PassFrames(r, buffer, static_cast<size_t>(got)) < 0) return -1;
  } else {
    r->in.append(buffer, static_cast<size_t>(got));
  }
  return Settle(r);
}

// Library bytes: answers followed to their ends, then a WebSocket
// session's frames, on to the client. -1 when the client's socket failed.
int TakeFromLibrary(Relay* r, char* buffer, size_t length) {
  size_t frames_at = length;
  if (r->upgraded) {
    frames_at = 0;
  } else if (!r->unframed) {
    switch (r->answers.Scan(buffer, &length)) {
      case AnswerScan::Result::kSound:
        break;
      case AnswerScan::Result::kUpgraded:
        r->upgraded = true;
        frames_at = r->answers.UpgradedAt();
        break;
      case AnswerScan::Result::kUnframed:
        r->unframed = true;
        break;
    }
    if (r->answers.EndsConnection() && !r->ending) EndAfterAnswersUnderWay(r);
  }
  if (length == 0) return 0;  // all of it a body cut out
  if (frames_at < length) {
    r->libraryFrames.Scan(reinterpret_cast<const unsigned char*>(buffer) + frames_at,
                          length - frames_at, false);
  }
  return Pass(lws_get_socket_fd(r->reader), buffer, length, &r->toClient, r->reader,
              r->readerWriting, &r->taken)
             ? 0
             : -1;
}

int ReadLibrary(Relay* r) {
  if (!r->toClient.empty() || r->own) {
    lws_rx_flow_control(r->peer, 0);
    return 0;
  }
  char buffer[kChunkBytes];
  const ssize_t got = recv(lws_get_socket_fd(r->peer), buffer, sizeof(buffer), MSG_DONTWAIT);
  if (got < 0) return WouldBlock() ? 0 : -1;
  if (got == 0) return -1;  // the library ended its side
  if (TakeFromLibrary(r, buffer, static_cast<size_t>(got)) < 0) return -1;
  if (!r->toClient.empty()) lws_rx_flow_control(r->peer, 0);
  return 0;
}

// Our end of the pair closes: what the library sent before it ended its
// side is still in it. The library closes its side right after the last
// byte of an answer that ends the connection, and our end then closes on
// the hang-up while it isn't read (its client takes the answer slowly),
// so that last part is taken here and goes on to the client before the
// client's socket is closed. What the pair holds is bounded by its buffer.
void TakeLibraryRest(Relay* r, int fd) {
  char buffer[kChunkBytes];
  for (;;) {
    const ssize_t got = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (got <= 0 || TakeFromLibrary(r, buffer, static_cast<size_t>(got)) < 0) return;
  }
}

// The client's socket is writable: what waits for it goes on, then
// whatever can follow.
int ContinueToClient(Relay* r) {
  // What the library sent comes first: an answer of the reader's own that
  // the library chose (AnswerFromReader) may wait behind the end of its
  // answer to an earlier request.
  bool failed = false;
  if (!Flush(lws_get_socket_fd(r->reader), &r->toClient, &failed, &r->taken)) {
    if (failed) return -1;
    AskWritable(r->reader, true);
    return 0;
  }
  if (r->own) {
    if (SendOwnAnswer(r) < 0) return -1;
    if (r->own) return 0;
  }
  if (r->peer) lws_rx_flow_control(r->peer, 1);
  return Settle(r);
}

// Runs Settle for the reader from a callback of its peer.
void SettleFromPeer(Relay* r) {
  if (r->reader && Settle(r) < 0) CloseLater(r->reader);
}

}  // namespace

const size_t kHeadReaderSessionBytes = sizeof(HeadReaderSession);

int HeadReaderCallback(struct lws* wsi, enum lws_callback_reasons reason, void* user, void* in,
                       size_t len) {
  HeadReaderSession* session = static_cast<HeadReaderSession*>(user);
  Relay* r = session ? session->relay : nullptr;
  switch (reason) {
    case LWS_CALLBACK_RAW_ADOPT_FILE: {
      if (!session) return -1;
      // Waiting for its client from the start: a connection that never
      // sends a byte may make room for others like any other.
      Relay* relay = RelayOf(wsi, session);
      if (relay->slots) relay->slots->Accepted(&session->link, wsi, CoarseMs());
      return 0;
    }
    case LWS_CALLBACK_RAW_RX_FILE:
      if (!session) return -1;
      return ReadClient(RelayOf(wsi, session));
    case LWS_CALLBACK_RAW_WRITEABLE_FILE: {
      if (!r) return 0;
      r->readerWriting = true;
      const int result = ContinueToClient(r);
      r->readerWriting = false;
      return result;
    }
    case LWS_CALLBACK_TIMER:
      if (r && (r->own || !r->toClient.empty())) lws_callback_on_writable(wsi);
      return 0;
    case LWS_CALLBACK_RAW_CLOSE_FILE:
      DrainUnread(lws_get_socket_fd(wsi));
      if (session) {
        ClientSlots* slots = static_cast<ClientSlots*>(lws_context_user(lws_get_context(wsi)));
        if (slots) slots->Closed(&session->link);
        if (r) {
          lws_sul_cancel(&r->watch.timer);
          if (r->peer) {
            lws_set_opaque_user_data(r->peer, nullptr);
            CloseLater(r->peer);
          }
          if (r->library) lws_set_opaque_user_data(r->library, &g_orphanedLibrarySide);
        }
        delete r;
        session->relay = nullptr;
      }
      return 0;
    default:
      return RawConnectionDefault(reason);
  }
}

int LibraryPeerCallback(struct lws* wsi, enum lws_callback_reasons reason, void* user, void* in,
                        size_t len) {
  Relay* r = static_cast<Relay*>(lws_get_opaque_user_data(wsi));
  switch (reason) {
    case LWS_CALLBACK_RAW_RX_FILE: {
      if (!r) return -1;
      if (ReadLibrary(r) < 0) return -1;
      SettleFromPeer(r);
      return 0;
    }
    case LWS_CALLBACK_RAW_WRITEABLE_FILE: {
      if (!r) return 0;
      bool failed = false;
      if (!Flush(lws_get_socket_fd(wsi), &r->toLibrary, &failed)) {
        if (failed) return -1;
        AskWritable(wsi, true);
        return 0;
      }
      r->peerWriting = true;
      SettleFromPeer(r);
      r->peerWriting = false;
      return 0;
    }
    case LWS_CALLBACK_TIMER:
      if (r && !r->toLibrary.empty()) lws_callback_on_writable(wsi);
      return 0;
    case LWS_CALLBACK_RAW_CLOSE_FILE: {
      ClientSlots* slots = static_cast<ClientSlots*>(lws_context_user(lws_get_context(wsi)));
      if (slots) slots->RelayEndClosed();
      if (r) {
        if (r->reader) TakeLibraryRest(r, lws_get_socket_fd(wsi));
        r->peer = nullptr;
        r->libraryEnded = true;
        // The client's side ends once what waits for it is sent.
        SettleFromPeer(r);
        if (r->reader && r->toClient.empty() && !r->own) CloseLater(r->reader);
      }
      return 0;
    }
    default:
      return RawConnectionDefault(reason);
  }
}

void LibrarySideEnded(struct lws* wsi) {
  void* known = lws_get_opaque_user_data(wsi);
  if (!known) return;
  if (known != &g_orphanedLibrarySide) {
    // A relay's peer knows it too: only its library side counts here.
    Relay* r = static_cast<Relay*>(known);
    if (r->library != wsi) return;
    r->library = nullptr;
  }
  ClientSlots* slots = static_cast<ClientSlots*>(lws_context_user(lws_get_context(wsi)));
  if (slots) slots->LibrarySideClosed();
}

bool AnswerFromReader(struct lws* wsi, std::unique_ptr<PendingBody> answer) {
  void* known = lws_get_opaque_user_data(wsi);
  if (!known || known == &g_orphanedLibrarySide) return false;  // its client is gone
  Relay* r = static_cast<Relay*>(known);
  bool cut_body = false;
  const std::string head(reinterpret_cast<const char*>(answer->head), answer->headLength);
  if (r->library != wsi || !r->reader || r->own || !r->answers.AnsweredElsewhere(head, &cut_body)) {
    BRAIDNET_LOG_RATED(g_handOverLog, LS_ERROR) << "an answer can't be handed over: closing";
    return false;
  }
  // The one rule of where a connection ends, as for the library's answers
  // (TakeFromLibrary).
  if (r->answers.EndsConnection() && !r->ending) EndAfterAnswersUnderWay(r);
  // A HEAD request: its answer is the head alone.
  if (cut_body) answer->sent = answer->contents->size();
  r->own = std::move(answer);
  // Unless the end of an earlier answer still waits for the client, when
  // it follows that (ContinueToClient).
  if (r->toClient.empty() && SendOwnAnswer(r) < 0) {
    CloseLater(r->reader);
    return true;
  }
  SettleFromPeer(r);
  return true;
}

void HoldHandshakesForTests(bool hold) { g_holdHandshakes = hold; }

void HoldRequestsForTests(bool hold) { g_holdRequests = hold; }

int RawConnectionDefault(enum lws_callback_reasons reason) {
  return reason == LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION ||
                 reason == LWS_CALLBACK_FILTER_HTTP_CONNECTION
             ? -1
             : 0;
}
