#ifndef APP_API_REQUEST_HEADERS_H_
#define APP_API_REQUEST_HEADERS_H_

#include <libwebsockets.h>

#include <string>

enum class HeaderRead {
  kAbsent,      // the request has no such header
  kRead,        // |value| holds it
  kUnreadable,  // longer than kMaxHeaderBytes, or the library could not copy it
};

constexpr int kMaxHeaderBytes = 255;

// Reads one request header of a connection whose headers are still at hand
// (the HTTP request callback, the WebSocket handshake filter).
HeaderRead ReadRequestHeader(struct lws* wsi, enum lws_token_indexes token, std::string* value);

// True when the request has a Host header (HTTP/1.1 and the WebSocket
// handshake require one).
bool HasHostHeader(struct lws* wsi);

// True when the request's Host names the loopback address (IsLocalHost) or
// the request has none; a refusal is logged.
bool HostHeaderIsLocal(struct lws* wsi);

#endif  // APP_API_REQUEST_HEADERS_H_
