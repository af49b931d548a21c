#ifndef APP_API_REQUEST_CHECKS_H_
#define APP_API_REQUEST_CHECKS_H_

#include <cstddef>
#include <string>

// Checks of what a client sends to the local web server. Pure functions, so
// both protocols and the tests share one reading of each rule.

// The origin of the mobile application, the one HTTPS origin the event
// endpoint accepts.
extern const char kMobileAppOrigin[];

// True for a Host header naming this machine's loopback address: an IPv4
// literal in 127.0.0.0/8 with or without a port, or "localhost" with a port.
// A host name that merely starts with "127." (DNS rebinding), a bare
// "localhost", IPv6 literals and anything malformed are refused.
bool IsLocalHost(const std::string& host);

// True for an Origin the event endpoint admits while protected: a local page
// ("http://" and a host IsLocalHost() accepts), exactly "null" or "file://",
// the file, extension and client-library schemes of local clients followed
// by a well-formed host (and port), and the mobile application's origin.
bool IsAllowedEventOrigin(const std::string& origin);

// True for a request path that may be joined to the web root: no NUL, no
// backslash and no ".." segment.
bool IsSafeRequestPath(const char* path, size_t length);

#endif  // APP_API_REQUEST_CHECKS_H_
