#ifndef DESKTOPUI_MESSAGEPULL_H_
#define DESKTOPUI_MESSAGEPULL_H_

#include <atomic>
#include <cstddef>
#include <string>

// One POST of a JSON body over HTTPS, for the message feed.
struct HttpsPostRequest {
  std::string url;
  std::string body;
  // The CA certificates that verify the server; empty uses the system's CA
  // store.
  std::string caFile;
  long timeoutMs = 20000;  // connecting, and the whole transfer
  size_t maxAnswerBytes = 4 * 1024 * 1024;
  // Set from another thread, ends the transfer within about a second.
  const std::atomic<bool>* abort = nullptr;
};

struct HttpsPostResult {
  int curlResult = 0;  // a CURLcode; 0 is success
  long httpStatus = 0;
  std::string answer;
};

// The transfer is restricted to HTTPS and follows no redirect; an answer
// over |maxAnswerBytes| ends it with a failure. Blocks until it is done.
HttpsPostResult httpsPost(const HttpsPostRequest& request);

#endif  // DESKTOPUI_MESSAGEPULL_H_
