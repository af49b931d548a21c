#ifndef APP_API_ANSWER_SCAN_H_
#define APP_API_ANSWER_SCAN_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

// Follows the answers an HTTP server sends on one connection, so that the
// side relaying them knows when every request it passed on is answered:
// each answer head is read up to its empty line, and its body skipped by
// its Content-Length. An answer to HEAD, a 1xx, 204 or 304 has no body; a
// 101 ends the HTTP part of the stream (a WebSocket session follows).
class AnswerScan {
 public:
  enum class Result {
    kSound,
    kUpgraded,  // a 101 ended; UpgradedAt() is where its stream goes on
    kUnframed,  // an answer whose end only the end of the stream tells
  };
  static constexpr size_t kMaxAnswerHeadBytes = 16 * 1024;

  // A request was passed on: its answer is expected next in line.
  void Expect(bool headRequest) { expected_.push_back(headRequest); }
  // Answers expected and not yet whole.
  size_t Outstanding() const { return expected_.size(); }
  // Scans the next |length| bytes. After kUpgraded or kUnframed nothing
  // more is scanned.
  Result Scan(const char* data, size_t length);
  size_t UpgradedAt() const { return upgradedAt_; }

 private:
  // Judges a whole answer head (|head_|); false when unframed.
  bool EndHead();

  std::deque<bool> expected_;  // per request: was it a HEAD
  std::string head_;
  uint64_t bodyLeft_ = 0;
  size_t upgradedAt_ = 0;
  bool upgrading_ = false;
  bool stopped_ = false;
  Result stoppedWith_ = Result::kSound;
};

#endif  // APP_API_ANSWER_SCAN_H_
