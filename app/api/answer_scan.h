#ifndef APP_API_ANSWER_SCAN_H_
#define APP_API_ANSWER_SCAN_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

// Follows the answers an HTTP server sends on one connection, so that the
// side relaying them knows when every request it passed on is answered:
// each answer head is read up to its empty line, and its body skipped by
// its Content-Length. A 1xx, 204 or 304 has no body; a 101 ends the HTTP
// part of the stream (a WebSocket session follows). The body of an answer
// to a HEAD request that went on as a GET is cut out of the stream.
class AnswerScan {
 public:
  enum class Result {
    kSound,
    kUpgraded,  // a 101 ended; UpgradedAt() is where its stream goes on
    kUnframed,  // an answer whose end only the end of the stream tells
  };
  static constexpr size_t kMaxAnswerHeadBytes = 16 * 1024;

  // A request was passed on: its answer is expected next in line. |cutBody|:
  // a HEAD request passed on as a GET, whose answer goes on without its body.
  void Expect(bool cutBody) { expected_.push_back(cutBody); }
  // The answer expected next is sent by someone else, with the whole head
  // |head|: it is no longer expected here, and the head is judged as if it
  // had come (EndsConnection). |*cutBody| tells whether it goes without its
  // body. False unless an answer is expected and nothing of it has come
  // (and scanning has not stopped).
  bool AnsweredElsewhere(const std::string& head, bool* cutBody);
  // Answers expected and not yet whole.
  size_t Outstanding() const { return expected_.size(); }
  // Part of an answer has come, and not all of it.
  bool InAnswer() const { return !head_.empty() || bodyLeft_ > 0; }
  // A final answer has said that the connection ends with it (its
  // Connection header, or its version, says so; ConnectionOptions).
  bool EndsConnection() const { return endsConnection_; }
  // Scans the next |*length| bytes of |data| and takes the bodies to cut
  // out of them: |data| then holds the |*length| bytes that go on. After
  // kUpgraded or kUnframed nothing more is scanned or cut.
  Result Scan(char* data, size_t* length);
  // Where, in what goes on, the stream of an upgraded connection goes on.
  size_t UpgradedAt() const { return upgradedAt_; }

 private:
  // Judges a whole answer head (|head_|); false when unframed.
  bool EndHead();

  std::deque<bool> expected_;  // per request: is its answer's body cut
  std::string head_;
  uint64_t bodyLeft_ = 0;
  bool cutting_ = false;  // the body being skipped is cut out
  size_t upgradedAt_ = 0;
  bool upgrading_ = false;
  bool stopped_ = false;
  bool endsConnection_ = false;
  Result stoppedWith_ = Result::kSound;
};

#endif  // APP_API_ANSWER_SCAN_H_
