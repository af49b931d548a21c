/*
 * Reads request headers from the library's parsed connection into strings of bounded size, and
 * judges the Host header against the names IsLocalHost accepts. ReadRequestHeader asks for the
 * total length first, so a header too long for the fixed stack buffer is reported as unreadable
 * rather than cut short. HostHeaderIsLocal builds on it and logs each refusal through a rate
 * limiter of its own kind.
 */
#include "app/api/request_headers.h"

#include "app/api/request_checks.h"
#include "base/logginghelpers.h"
#include "base/lograte.h"
#include "rtc_base/logging.h"

namespace {

// Lines that requests cause, each kind at a bounded rate.
braidnet::LogRate g_unreadableHostLog("Refusing request with an unreadable Host");
braidnet::LogRate g_foreignHostLog("Refusing request for Host");

}  // namespace

HeaderRead ReadRequestHeader(struct lws* wsi, enum lws_token_indexes token, std::string* value) {
  value->clear();
  const int length = lws_hdr_total_length(wsi, token);
  // A zero or negative length counts as absent, so an empty Host header is treated like none and
  // HostHeaderIsLocal accepts it.
  if (length <= 0) return HeaderRead::kAbsent;
  if (length > kMaxHeaderBytes) return HeaderRead::kUnreadable;
  char buffer[kMaxHeaderBytes + 1];
  const int copied = lws_hdr_copy(wsi, buffer, sizeof(buffer), token);
  if (copied < 0) return HeaderRead::kUnreadable;
  value->assign(buffer, static_cast<size_t>(copied));
  return HeaderRead::kRead;
}

bool HostHeaderIsLocal(struct lws* wsi) {
  std::string host;
  switch (ReadRequestHeader(wsi, WSI_TOKEN_HOST, &host)) {
    case HeaderRead::kAbsent:
      return true;
    case HeaderRead::kUnreadable:
      BRAIDNET_LOG_RATED(g_unreadableHostLog, LS_WARNING)
          << "Refusing request with an unreadable Host";
      return false;
    case HeaderRead::kRead:
      break;
  }
  if (IsLocalHost(host)) return true;
  BRAIDNET_LOG_RATED(g_foreignHostLog, LS_WARNING)
      << "Refusing request for Host " << braidnet::EscapeForLog(host);
  return false;
}

bool HasHostHeader(struct lws* wsi) { return lws_hdr_total_length(wsi, WSI_TOKEN_HOST) > 0; }
