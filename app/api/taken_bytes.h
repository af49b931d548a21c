#ifndef APP_API_TAKEN_BYTES_H_
#define APP_API_TAKEN_BYTES_H_

#include <cstddef>
#include <cstdint>

// How much of what was handed to a connection's socket its client has
// taken, as the kernel counts it: the bytes handed so far less those the
// socket still holds (not yet acknowledged by the client). Writes only add
// to a counter; the socket is asked now and then, so that a client taking
// an answer slowly can be told from one that takes nothing although no
// write happens for a long time (a full send buffer becomes writable again
// only once a good part of it has drained).
class TakenBytes {
 public:
  // Looks remembered for Recent().
  static constexpr int kRecentLooks = 3;

  // |bytes| more were handed to the socket.
  void Handed(size_t bytes) { handed_ += bytes; }
  // Asks the socket |fd| at |nowMs| (a monotonic clock's milliseconds):
  // sets |*took| when the client took bytes since the last look (or since
  // the connection began), and |*waiting| to the bytes it has not taken
  // yet. False, with nothing set, when the socket can't tell.
  bool Look(int fd, int64_t nowMs, bool* took, size_t* waiting);
  // The same, with the bytes the socket holds (|held|) already known.
  void Record(uint64_t held, int64_t nowMs, bool* took);
  // What the client took lately: the bytes taken between the last
  // kRecentLooks looks. Bytes handed to the socket count only once the
  // client took them, so a client that stopped counts with nothing however
  // much its socket still accepted.
  uint64_t Recent() const;
  // When a look last found bytes taken (0: never).
  int64_t LastTookMs() const { return lastTookMs_; }
  // A look was made: Recent() tells what the client took lately. Before
  // the first, TakenNow() does.
  bool Looked() const { return looks_ > 0; }
  // What the client of the socket |fd| has taken so far, asked at once
  // (0 when the socket can't tell).
  uint64_t TakenNow(int fd) const;
  // The socket may still hold bytes the client has not taken: some were
  // handed since a look last found it empty.
  bool MayHold() const { return handed_ > taken_; }
  // The socket |fd| holds bytes its client has not taken (or can't tell):
  // asked at once, without counting it as a look.
  bool Holds(int fd) const;

 private:
  uint64_t handed_ = 0;
  uint64_t taken_ = 0;  // at the last look
  // Taken between consecutive looks, the latest at lastLook_.
  uint64_t lately_[kRecentLooks] = {};
  int lastLook_ = 0;
  int looks_ = 0;
  int64_t lastTookMs_ = 0;
};

#endif  // APP_API_TAKEN_BYTES_H_
