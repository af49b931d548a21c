/*
 * Follows the framing of the HTTP answers relayed on one connection and matches each one against
 * the queue of expected requests. Scan passes body bytes on or drops them, and gathers each head
 * into head_, capped at kMaxAnswerHeadBytes. It then hands the whole head to EndHead, which sets
 * bodyLeft_, cutting_, upgrading_ and endsConnection_. Once Scan stops on an upgrade or an
 * unframed answer, it returns that result on each later call.
 */
#include "app/api/answer_scan.h"

#include <string.h>
#include <strings.h>

#include <cstdlib>

#include <algorithm>

#include "app/api/connection_options.h"

namespace {

// Where the value of header |name| (lower case, with ':') begins in |head|,
// on the first line of it after the one holding |from|; npos when none.
size_t FindHeaderValue(const std::string& head, const char* name, size_t from = 0) {
  const size_t name_length = strlen(name);
  // Each turn looks at the line after a CR LF. Starting the search at |from| skips the rest of the
  // line holding it, so repeated calls walk the matching lines one by one.
  for (size_t line = head.find("\r\n", from); line != std::string::npos && line + 2 < head.size();
       line = head.find("\r\n", line + 2)) {
    const size_t start = line + 2;
    if (head.size() - start >= name_length &&
        strncasecmp(head.data() + start, name, name_length) == 0) {
      return start + name_length;
    }
  }
  return std::string::npos;
}

// Whether the whole answer head |head| says that the connection ends with
// its answer (ConnectionOptions).
bool HeadEndsConnection(const std::string& head) {
  ConnectionOptions connection;
  for (size_t options = FindHeaderValue(head, "connection:"); options != std::string::npos;
       options = FindHeaderValue(head, "connection:", options)) {
    // The value runs to the CR LF that ends its line. Passing its start as |from| makes the next
    // search begin past this header.
    connection.Add(head.data() + options, head.find("\r\n", options) - options);
  }
  return connection.EndsConnection(head.compare(0, 9, "HTTP/1.1 ") == 0);
}

}  // namespace

bool AnswerScan::EndHead() {
  // "HTTP/1.1 200 ..."
  if (head_.size() < 12 || head_.compare(0, 5, "HTTP/") != 0) return false;
  // Offset 9 skips "HTTP/1.1 ", so atoi of "200 OK" gives 200.
  const int status = atoi(head_.c_str() + 9);
  upgrading_ = status == 101;
  if (status >= 100 && status < 200) {
    // No body; an interim answer leaves the request waiting for its final one.
    bodyLeft_ = 0;
    return true;
  }
  // This is reached only for final answers, so a 1xx neither takes the HEAD flag of the request
  // still waiting nor counts toward endsConnection_.
  cutting_ = !expected_.empty() && expected_.front();
  endsConnection_ = endsConnection_ || HeadEndsConnection(head_);
  if (status == 204 || status == 304) {
    bodyLeft_ = 0;
    return true;
  }
  // A transfer coding, or a missing Content-Length, leaves the answer's end to the end of the
  // stream: false makes Scan stop with kUnframed.
  if (FindHeaderValue(head_, "transfer-encoding:") != std::string::npos) return false;
  size_t at = FindHeaderValue(head_, "content-length:");
  if (at == std::string::npos) return false;
  while (at < head_.size() && (head_[at] == ' ' || head_[at] == '\t')) ++at;
  uint64_t length = 0;
  bool digits = false;
  for (; at < head_.size() && head_[at] >= '0' && head_[at] <= '9'; ++at) {
    // The check comes before multiplying, so length * 10 + 9 can't wrap.
    if (length > UINT64_MAX / 10 - 1) return false;
    length = length * 10 + static_cast<uint64_t>(head_[at] - '0');
    digits = true;
  }
  bodyLeft_ = length;
  return digits;
}

AnswerScan::Result AnswerScan::Scan(char* data, size_t* length) {
  if (stopped_) return stoppedWith_;
  const size_t total = *length;
  size_t i = 0;
  size_t kept = 0;  // bytes that go on, moved to the front of |data|
  const auto keep = [&](size_t count) {
    if (kept != i) memmove(data + kept, data + i, count);
    kept += count;
    i += count;
  };
  const auto stop = [&](Result result) {
    // The unscanned rest stays in place, so after a 101 the session's bytes go on untouched.
    keep(total - i);
    *length = kept;
    stopped_ = true;
    return stoppedWith_ = result;
  };
  while (i < total) {
    if (bodyLeft_ > 0) {
      const size_t skipped = static_cast<size_t>(std::min<uint64_t>(bodyLeft_, total - i));
      bodyLeft_ -= skipped;
      if (cutting_) {
        i += skipped;
      } else {
        keep(skipped);
      }
      if (bodyLeft_ == 0 && !expected_.empty()) expected_.pop_front();
      continue;
    }
    // Within a head: up to its empty line.
    const size_t before = head_.size();
    const size_t take = std::min(total - i, kMaxAnswerHeadBytes - before);
    head_.append(data + i, take);
    // Starting three bytes before the old end finds an empty line split across calls: with 10
    // bytes held, ending in "\r\n\r", the search starts at 7.
    const size_t end = head_.find("\r\n\r\n", before >= 3 ? before - 3 : 0);
    if (end == std::string::npos) {
      if (head_.size() >= kMaxAnswerHeadBytes) return stop(Result::kUnframed);
      keep(take);
      continue;
    }
    // Only this piece's share of the head, end + 4 - before bytes, is kept here. The bytes after
    // it are scanned on the next turn as body or as the next head.
    keep(end + 4 - before);
    head_.resize(end + 4);
    const bool framed = EndHead();
    // This is read before head_ is cleared, since EndHead keeps no status. An interim answer
    // leaves its request expected.
    const bool interim = framed && !upgrading_ && atoi(head_.c_str() + 9) < 200;
    head_.clear();
    if (!framed) return stop(Result::kUnframed);
    if (upgrading_) {
      if (!expected_.empty()) expected_.pop_front();
      // The 101 head is kept whole, so its end in the output is where the session's bytes begin.
      upgradedAt_ = kept;
      return stop(Result::kUpgraded);
    }
    if (!interim && bodyLeft_ == 0 && !expected_.empty()) expected_.pop_front();
  }
  *length = kept;
  return Result::kSound;
}

bool AnswerScan::AnsweredElsewhere(const std::string& head, bool* cutBody) {
  // Refused while part of an answer has come, since that answer belongs to the request at the
  // front.
  if (expected_.empty() || InAnswer() || stopped_) return false;
  endsConnection_ = endsConnection_ || HeadEndsConnection(head);
  *cutBody = expected_.front();
  expected_.pop_front();
  return true;
}
