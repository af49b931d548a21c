#include "app/api/request_headers.h"

HeaderRead ReadRequestHeader(struct lws* wsi, enum lws_token_indexes token, std::string* value) {
  value->clear();
  const int length = lws_hdr_total_length(wsi, token);
  if (length <= 0) return HeaderRead::kAbsent;
  if (length > kMaxHeaderBytes) return HeaderRead::kUnreadable;
  char buffer[kMaxHeaderBytes + 1];
  const int copied = lws_hdr_copy(wsi, buffer, sizeof(buffer), token);
  if (copied < 0) return HeaderRead::kUnreadable;
  value->assign(buffer, static_cast<size_t>(copied));
  return HeaderRead::kRead;
}
