#ifndef APP_API_HTTP_FILES_H_
#define APP_API_HTTP_FILES_H_

#include <libwebsockets.h>

#include <cstddef>

// The "http-only" protocol: serves the page files of the current web root
// (webroot_index.h) and answers a POST with 200. While protected, only
// requests whose Host names the loopback address are served.
int HttpOnlyCallback(struct lws* wsi, enum lws_callback_reasons reason, void* user, void* in,
                     size_t len);

// The HTTP side's protection flag (on at start).
void SetHttpApiProtection(bool enabled);
bool HttpApiProtection();

#endif  // APP_API_HTTP_FILES_H_
