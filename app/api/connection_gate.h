#ifndef APP_API_CONNECTION_GATE_H_
#define APP_API_CONNECTION_GATE_H_

#include <libwebsockets.h>

#include <cstddef>
#include <cstdint>
#include <memory>

struct PendingBody;

// Why every connection is owned by a "request-head-reader" of our own
// rather than handed to libwebsockets:
//
// libwebsockets 4.1 parses requests leniently. It cuts a header value at a
// bare CR, drops folded lines silently, keeps only one of two Host lines,
// takes a Content-Length beside a Transfer-Encoding, accepts repeated
// Origin, Upgrade, Content-Length and Sec-WebSocket-* lines, accepts client
// frames without a mask, waits for a chunked request body it never ends, and
// gives a slow client all the time it likes. So the reader holds the
// client's socket for the connection's whole life and the library never
// reads it: each request head is checked byte by byte (RequestHeadCheck),
// its body taken whole by its length or chunked framing (at most
// kMaxRequestBodyBytes, within kRequestSeconds of its first byte), and only
// then passed to the library over a socket pair; the library's answers come
// back the same way and are followed to their ends (AnswerScan), so that
// answers of the reader's own keep their place among them. A WebSocket
// session goes over the same pair, every client frame header checked on
// its way in: a frame without a mask closes the session with 1002.
//
// The library is handed a head the reader rebuilt (LibraryHead), not the
// one the client sent: 4.1.6 never answers a head whose last header name is
// a strict prefix of one it knows ("Ho", "Content-Lengt", "Sec-WebSocket-"),
// so no header line the client chose reaches its parser as sent. The
// rebuilt head holds the request line (a HEAD going on as a GET, its
// answer's body cut out on the way back, since the library's own answers to
// HEAD carry one) and only the lines the library path reads: Host and
// Origin (the Host and Origin rules, http_files.cc and protocol_event.cc),
// Connection (keeping the connection), Upgrade, Sec-WebSocket-Key,
// Sec-WebSocket-Version, Sec-WebSocket-Protocol, Sec-WebSocket-Extensions
// (the handshake), Accept-Encoding (the compressed files), HTTP2-Settings
// (so that an HTTP/2 upgrade is refused as such), and a Content-Length of
// the body passed on (for a chunked one too), each as "Name: value".
//
// Where a connection ends is decided here, for both sides: after a request
// that asks to close, after an answer that closes (ConnectionOptions reads
// both), and after a refusal of the reader's own, no further request is
// taken, whether the reader or the library would answer it, and the
// connection ends once the answers under way are out.
//
// A connection counts as waiting (ClientSlots) whenever no answer is on its
// way to its client: from its accept, while a request arrives, from the
// moment the request is whole until the first byte of its answer, and while
// it idles. So a request that nobody answers holds no slot that others
// need. An answer handed to the socket whole is on its way until the
// client has taken it. A WebSocket session no longer waits once the
// library's 101 begins.
//
// An answer ends once its last byte is handed to the client's socket, and
// only then is the socket closed: the library's side may end right after
// the last byte of an answer that closes the connection, and what its end
// of the socket pair still holds then goes on to the client first.
//
// A connection with nothing under way is idle after kIdleSeconds. One
// whose answer is under way, or handed to the socket and not yet taken, is
// idle only when its client took nothing for kAnswerIdleSeconds (the
// server's setting): what the client took is looked at once a second
// (TakenBytes), since a full send buffer may stay unwritable for many
// seconds while a slow or bursty client reads steadily. The library's
// answer that waits on such a client is kept going with it. Under pressure
// the slots, not these limits, decide who gives way (ClientSlots).
//
// The common request, a plain GET of a page file on a connection
// with nothing else under way, is answered by the reader itself
// (direct_answer.h), with the bytes the library would send: this spares the
// pair and the library's parsing, and is what puts the server ahead of
// nginx in serving the page.
//
// Every other answer that sends a page file is the reader's too: the
// library judges the request (its path, Host and headers) and chooses the
// file and the answer's head, and hands both over (AnswerFromReader)
// instead of sending them. So one path sends every byte of a page file,
// from a descriptor opened once and checked (OpenPageFile): it sends no
// more than the Content-Length, and ends the connection when the file ends
// early. The library's own file serving reads a file that shrinks under
// it again and again without end, holding the loop, and sends past the
// Content-Length of one that grows. The library answers the rest: the
// WebSocket handshake and session, a POST, and the refusals.

extern const char kHeadReaderProtocol[];
extern const char kLibraryPeerProtocol[];
extern const size_t kHeadReaderSessionBytes;

// A request's head and body must arrive within this long of its first byte.
constexpr int kRequestSeconds = 10;
// Larger request bodies are refused with 413 as soon as their size is known.
constexpr size_t kMaxRequestBodyBytes = 64 * 1024;
// A connection with nothing under way is closed after this long.
constexpr int kIdleSeconds = 5;
// The library's own limits (a head, a kept-alive connection, an answer
// whose client takes it slowly) are only a backstop behind the reader's.
constexpr int kLibraryBackstopSeconds = 30;

// The callbacks of the two protocols above: the client's socket, and the
// reader's end of the socket pair whose other end the library reads.
int HeadReaderCallback(struct lws* wsi, enum lws_callback_reasons reason, void* user, void* in,
                       size_t len);
int LibraryPeerCallback(struct lws* wsi, enum lws_callback_reasons reason, void* user, void* in,
                        size_t len);

// Every connection of the context ends here (the library tells the first
// protocol of the table): the reader forgets the library's side of a
// connection it relays, which it otherwise keeps moving while its client
// takes an answer slowly.
void LibrarySideEnded(struct lws* wsi);

// The library chose to answer the request it is handling on |wsi| (its
// side of a relayed connection, inside its HTTP callback) with |answer|, a
// page file's head and contents: the reader sends it in the library's
// place, after what the library sent before, without the body when the
// request was a HEAD. The library then completes the transaction as if it
// had sent it. False (logged) when there is no reader to send it: the
// library's side then closes.
bool AnswerFromReader(struct lws* wsi, std::unique_ptr<PendingBody> answer);

// Tests: while set, WebSocket handshakes are not passed on, as if the
// library never answered them.
void HoldHandshakesForTests(bool hold);
// Tests: while set, requests for the library are not passed on, as if it
// never answered them; the reader's own answers go out as ever.
void HoldRequestsForTests(bool hold);

// What a raw connection's callback answers to a reason it doesn't handle:
// the library's offers to take it as HTTP or WebSocket are refused, the
// rest ignored.
int RawConnectionDefault(enum lws_callback_reasons reason);

#endif  // APP_API_CONNECTION_GATE_H_
