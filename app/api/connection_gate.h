#ifndef APP_API_CONNECTION_GATE_H_
#define APP_API_CONNECTION_GATE_H_

#include <libwebsockets.h>

#include <cstddef>

// Every accepted connection first belongs to a "request-head-reader", which
// holds the socket for its whole life and checks each request head on it
// (RequestHeadCheck) before the HTTP library reads it:
//  - a plain GET of a cached page file, on a connection the library has no
//    side of yet, is read and answered by the reader itself
//    (direct_answer.h), with the bytes the library would send;
//  - another sound head goes to the connection's HTTP side, a second descriptor
//    of the same socket adopted by the library; the reader stops reading
//    until that request is answered, and then reads the next head itself;
//  - a WebSocket handshake goes to the library over a socket pair, and the
//    reader passes the bytes both ways, checking each client frame header on
//    the way in: a frame without a mask closes the session with 1002;
//  - a malformed head is answered 400 and the connection closed.
// Requests reach the library one at a time: the HTTP side answers only a
// request the reader handed over (a credit), and a kept-alive connection
// goes on only while the library has read exactly the heads the reader
// checked.

extern const char kHeadReaderProtocol[];
extern const char kProxyPeerProtocol[];
extern const size_t kHeadReaderSessionBytes;

// The callbacks of the two protocols above.
int HeadReaderCallback(struct lws* wsi, enum lws_callback_reasons reason, void* user, void* in,
                       size_t len);
int ProxyPeerCallback(struct lws* wsi, enum lws_callback_reasons reason, void* user, void* in,
                      size_t len);

// What a raw connection's callback answers to a reason it doesn't handle:
// the library's offers to take it as HTTP or WebSocket are refused, the
// rest ignored.
int RawConnectionDefault(enum lws_callback_reasons reason);

// For the HTTP side (protocol "http-only"):
// Takes the credit of the request the library has just parsed; false (logged)
// when the reader handed no request over, which must then be refused.
bool TakeRequestCredit(struct lws* http);
// True when the connection came through the reader as a WebSocket handshake.
bool IsCheckedWebSocketHandshake(struct lws* http);
// Ends the current request like lws_http_transaction_completed, and hands a
// kept-alive connection back to its reader; -1 when it must close. |late|:
// the answer ends in a later callback than the request's own.
int EndHttpTransaction(struct lws* http, bool late);
// The HTTP side is being destroyed.
void HttpSideDestroyed(struct lws* http);

#endif  // APP_API_CONNECTION_GATE_H_
