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
  // Asks the socket |fd|: sets |*took| when the client took bytes since the
  // last look (or since the connection began), and |*waiting| to the bytes
  // it has not taken yet. False, with nothing set, when the socket can't
  // tell.
  bool Look(int fd, bool* took, size_t* waiting);
  // What the client took lately: the bytes taken between the last
  // kRecentLooks looks, and those handed since the last look (of which it
  // can't have taken more). So a client just begun counts with what it was
  // handed, and one that stopped with nothing.
  uint64_t Recent() const;
  // The socket may still hold bytes the client has not taken: some were
  // handed since a look last found it empty.
  bool MayHold() const { return handed_ > taken_; }

 private:
  uint64_t handed_ = 0;
  uint64_t taken_ = 0;  // at the last look
  uint64_t handedAtLook_ = 0;
  // Taken between consecutive looks, the latest at lastLook_.
  uint64_t lately_[kRecentLooks] = {};
  int lastLook_ = 0;
};

#endif  // APP_API_TAKEN_BYTES_H_
