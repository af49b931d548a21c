/*
 * Performs one blocking HTTPS POST with libcurl for the message feed. httpsPost configures an easy
 * handle from the request, onData gathers the answer into a Transfer, and onProgress polls the
 * request's abort flag. Both callbacks get the same Transfer, which points back at the caller's
 * request, so the request must outlive the call. libcurl's global setup runs once per process
 * through a once_flag.
 */
#include "desktopui/messagepull.h"

#include <curl/curl.h>

#include <mutex>

namespace {

// This state is shared by both callbacks for one transfer; it points to the request but does not
// own it.
struct Transfer {
  const HttpsPostRequest* request;
  std::string answer;
};

size_t onData(char* data, size_t size, size_t count, void* user) {
  Transfer* transfer = static_cast<Transfer*>(user);
  // The cap is checked per chunk. With a 4 MiB cap, an answer of 3 MiB followed by a 2 MiB chunk
  // is refused, and the 3 MiB already gathered is still returned.
  const size_t bytes = size * count;
  // A short count ends the transfer with CURLE_WRITE_ERROR.
  if (transfer->answer.size() + bytes > transfer->request->maxAnswerBytes) return 0;
  transfer->answer.append(data, bytes);
  return bytes;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const Transfer* transfer = static_cast<const Transfer*>(user);
  // A nonzero return makes libcurl abort the transfer; with a null abort pointer the transfer is
  // never aborted.
  return transfer->request->abort && transfer->request->abort->load() ? 1 : 0;
}

void initCurlOnce() {
  static std::once_flag once;
  // Several threads may make their first call at once; call_once lets exactly one of them run
  // curl_global_init.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

HttpsPostResult httpsPost(const HttpsPostRequest& request) {
  initCurlOnce();
  HttpsPostResult result;
  CURL* curl = curl_easy_init();
  if (!curl) {
    result.curlResult = CURLE_FAILED_INIT;
    return result;
  }
  Transfer transfer{&request, std::string()};
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // No redirect is followed, so a 3xx comes back as its own status, which the messaging manager
  // treats as a failed pull.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  if (!request.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, request.caFile.c_str());
  curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NO_REVOKE));
  // libcurl then uses no signals for its timeouts, which matters because the call runs on a worker
  // thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, request.timeoutMs);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.timeoutMs);
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                   static_cast<curl_off_t>(request.maxAnswerBytes));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  // No progress meter: the callback only watches for the abort.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  // The body goes at once, without waiting for "100 Continue".
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

  // The status is read even after a failure; it stays 0 when no response arrived.
  result.curlResult = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.httpStatus);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // A partial answer is handed back even on failure, so callers check curlResult and httpStatus
  // before reading it.
  result.answer = std::move(transfer.answer);
  return result;
}
