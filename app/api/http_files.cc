#include "app/api/http_files.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include "app/api/connection_gate.h"
#include "app/api/file_cache.h"
#include "app/api/mime_types.h"
#include "app/api/page_files.h"
#include "app/api/request_checks.h"
#include "app/api/request_headers.h"
#include "app/api/webroot_index.h"
#include "base/logginghelpers.h"
#include "base/lograte.h"
#include "rtc_base/logging.h"

namespace {

// The body of a POST is not used; this much of each piece reaches the log.
constexpr size_t kLoggedBodyBytes = 20;

// Lines that requests cause, each kind at a bounded rate.
braidnet::LogRate g_noHostLog("Refusing a request without Host");
braidnet::LogRate g_badPathLog("Refusing request path");
braidnet::LogRate g_unknownTypeLog("Unknown mimetype");
braidnet::LogRate g_outsideRootLog("Refusing a file outside the web root");
braidnet::LogRate g_notFoundLog("File not found");
braidnet::LogRate g_bodyLog("LWS_CALLBACK_HTTP_BODY");
braidnet::LogRate g_bodyDoneLog("LWS_CALLBACK_HTTP_BODY_COMPLETION");
braidnet::LogRate g_upgradeLog("Refusing an upgrade");

void LogNotFound(const std::string& file) {
  BRAIDNET_LOG_RATED(g_notFoundLog, LS_ERROR) << "File not found: " << braidnet::EscapeForLog(file);
}

std::mutex& ProtectionMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}
bool g_http_protection = true;  // guarded by ProtectionMutex()

bool IsReadableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), R_OK) == 0;
}

// Ends the current request; -1 when the connection can't be kept.
int CompleteTransaction(struct lws* wsi) { return lws_http_transaction_completed(wsi) ? -1 : 0; }

// Answers |status| and closes the connection. The answer says so
// ("Connection: close"), so that the client knows to send again what it
// sent after this request, and the head reader takes no more of it.
int Refuse(struct lws* wsi, unsigned int status) {
  char body[64];
  const int body_length =
      snprintf(body, sizeof(body), "<html><body><h1>%u</h1></body></html>", status);
  unsigned char buffer[LWS_PRE + kHeaderRoom + sizeof(body)];
  unsigned char* start = buffer + LWS_PRE;
  unsigned char* p = start;
  unsigned char* end = start + kHeaderRoom;
  static const unsigned char kClose[] = "close";
  static const unsigned char kHtml[] = "text/html";
  if (body_length <= 0 || static_cast<size_t>(body_length) >= sizeof(body) ||
      lws_add_http_header_status(wsi, status, &p, end) ||
      lws_add_http_header_by_token(wsi, WSI_TOKEN_CONNECTION, kClose, sizeof(kClose) - 1, &p,
                                   end) ||
      lws_add_http_header_by_token(wsi, WSI_TOKEN_HTTP_CONTENT_TYPE, kHtml, sizeof(kHtml) - 1, &p,
                                   end) ||
      lws_add_http_header_content_length(wsi, static_cast<lws_filepos_t>(body_length), &p, end) ||
      lws_finalize_http_header(wsi, &p, end)) {
    return -1;
  }
  memcpy(p, body, static_cast<size_t>(body_length));
  p += body_length;
  lws_write(wsi, start, static_cast<size_t>(p - start), LWS_WRITE_HTTP_HEADERS);
  return -1;
}

// Answers 200 with |contents|: the status line, type and length as the
// library writes them, then |headers|. The reader of the connection sends
// the answer (AnswerFromReader), so that every byte of a page file goes to
// the client by one path, which sends no more than this length and ends
// the connection when the file ends early.
int AnswerWithFile(struct lws* wsi, std::shared_ptr<CachedFile> contents, const char* type,
                   const char* headers) {
  auto answer = std::make_unique<PendingBody>();
  unsigned char buffer[LWS_PRE + kHeaderRoom];
  unsigned char* start = buffer + LWS_PRE;
  unsigned char* p = start;
  unsigned char* end = start + kHeaderRoom;
  const size_t headers_length = strlen(headers);
  if (lws_add_http_common_headers(wsi, HTTP_STATUS_OK, type, contents->size(), &p, end) ||
      static_cast<size_t>(end - p) < headers_length) {
    return -1;
  }
  memcpy(p, headers, headers_length);
  p += headers_length;
  if (lws_finalize_http_header(wsi, &p, end)) return -1;
  answer->headLength = static_cast<size_t>(p - start);
  memcpy(answer->head, start, answer->headLength);
  answer->contents = std::move(contents);
  if (!AnswerFromReader(wsi, std::move(answer))) return -1;
  return CompleteTransaction(wsi);
}

bool AcceptsGzip(struct lws* wsi) {
  std::string encodings;
  return ReadRequestHeader(wsi, WSI_TOKEN_HTTP_ACCEPT_ENCODING, &encodings) == HeaderRead::kRead &&
         encodings.find("gzip") != std::string::npos;
}

// While protected, a request naming any host but the loopback address is
// refused (a page of another site reaching us through DNS rebinding).
bool HostAllowed(struct lws* wsi) { return !HttpApiProtection() || HostHeaderIsLocal(wsi); }

int ServeRequest(struct lws* wsi, const char* in, size_t len) {
  if (len == 0) {
    lws_return_http_status(wsi, HTTP_STATUS_BAD_REQUEST, nullptr);
    return CompleteTransaction(wsi);
  }
  const std::string uri(in, len);
  if (uri == "/RPC2") return Refuse(wsi, HTTP_STATUS_FORBIDDEN);
  if (!HasHostHeader(wsi)) {
    BRAIDNET_LOG_RATED(g_noHostLog, LS_WARNING) << "Refusing a request without Host";
    return Refuse(wsi, HTTP_STATUS_BAD_REQUEST);
  }
  if (!HostAllowed(wsi)) return Refuse(wsi, HTTP_STATUS_FORBIDDEN);
  if (lws_hdr_total_length(wsi, WSI_TOKEN_POST_URI) > 0) return 0;  // the body follows

  if (!IsSafeRequestPath(in, len)) {
    BRAIDNET_LOG_RATED(g_badPathLog, LS_WARNING)
        << "Refusing request path " << braidnet::EscapeForLog(uri);
    return Refuse(wsi, HTTP_STATUS_FORBIDDEN);
  }
  const std::string path = uri[0] == '/' ? uri : "/" + uri;
  const bool accepts_gzip = AcceptsGzip(wsi);
  const WebRootSnapshot web_root = CurrentWebRoot();

  IndexedFile indexed;
  if (!FindIndexedFile(web_root, path, accepts_gzip, &indexed)) {
    const std::string full_path = web_root.root + (path == "/" ? "/index.html" : path);
    indexed.type = MimeTypeForPath(full_path.c_str());
    if (!indexed.type) {
      BRAIDNET_LOG_RATED(g_unknownTypeLog, LS_ERROR)
          << "Unknown mimetype for " << braidnet::EscapeForLog(full_path);
      return Refuse(wsi, HTTP_STATUS_UNSUPPORTED_MEDIA_TYPE);
    }
    indexed.compressed = accepts_gzip && IsReadableFile(full_path + ".gz");
    indexed.file = indexed.compressed ? full_path + ".gz" : full_path;
  }
  const std::string& file = indexed.file;
  const char* type = indexed.type;

  // Only regular files inside the web root's real path are served: a link
  // leading out of the root, a folder named like a script, or a file gone
  // since indexing, is not found.
  PageFileCache::Lookup lookup;
  switch (OpenPageFile(web_root, file, &lookup)) {
    case PageFileOpen::kOpened:
      break;
    case PageFileOpen::kOutsideRoot:
      BRAIDNET_LOG_RATED(g_outsideRootLog, LS_ERROR)
          << "Refusing a file outside the web root: " << braidnet::EscapeForLog(file);
      return Refuse(wsi, HTTP_STATUS_NOT_FOUND);
    case PageFileOpen::kNotFound:
      LogNotFound(file);
      return Refuse(wsi, HTTP_STATUS_NOT_FOUND);
  }
  return AnswerWithFile(wsi, std::move(lookup.contents), type,
                        PageFileHeaders(path, indexed.compressed));
}

}  // namespace

void SetHttpApiProtection(bool enabled) {
  std::lock_guard<std::mutex> lock(ProtectionMutex());
  g_http_protection = enabled;
}

bool HttpApiProtection() {
  std::lock_guard<std::mutex> lock(ProtectionMutex());
  return g_http_protection;
}

int HttpOnlyCallback(struct lws* wsi, enum lws_callback_reasons reason, void* user, void* in,
                     size_t len) {
  switch (reason) {
    case LWS_CALLBACK_HTTP:
      return ServeRequest(wsi, static_cast<const char*>(in), in ? len : 0);
    case LWS_CALLBACK_HTTP_BODY: {
      const size_t logged = std::min(len, kLoggedBodyBytes);
      BRAIDNET_LOG_RATED(g_bodyLog, LS_INFO)
          << "LWS_CALLBACK_HTTP_BODY: "
          << braidnet::EscapeForLog(static_cast<const char*>(in), in ? logged : 0) << "... len "
          << len;
      return 0;
    }
    case LWS_CALLBACK_HTTP_BODY_COMPLETION:
      BRAIDNET_LOG_RATED(g_bodyDoneLog, LS_INFO) << "LWS_CALLBACK_HTTP_BODY_COMPLETION";
      lws_return_http_status(wsi, HTTP_STATUS_OK, nullptr);
      return CompleteTransaction(wsi);
    case LWS_CALLBACK_HTTP_FILE_COMPLETION:
      return CompleteTransaction(wsi);
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
      // WebSocket sessions belong to "event-protocol" only.
      return -1;
    case LWS_CALLBACK_HTTP_CONFIRM_UPGRADE:
      // HTTP/1.1 only: the library's HTTP/2 upgrade mixes HTTP/1 answers into
      // HTTP/2 frames and trusts the client's settings.
      if (in && strcasecmp(static_cast<const char*>(in), "websocket") != 0) {
        BRAIDNET_LOG_RATED(g_upgradeLog, LS_WARNING)
            << "Refusing an upgrade to "
            << braidnet::EscapeForLog(static_cast<const char*>(in),
                                      strlen(static_cast<const char*>(in)));
        if (lws_return_http_status(wsi, HTTP_STATUS_BAD_REQUEST, nullptr)) return -1;
        return 1;
      }
      return 0;
    default:
      return 0;
  }
}
