#ifndef SDK_WEBSOCKET_H_
#define SDK_WEBSOCKET_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace braidnetsdk {

// A minimal client-side WebSocket over TCP: handshake with the subprotocol
// "event-protocol", masked frames out, whole messages in, pings answered,
// fragments joined. It has no thread of its own: the owner polls it, queues
// text with Send and takes messages with Dispatch, all from one thread.
class WebSocket {
 public:
  enum ReadyState { CLOSING = 0, CLOSED = 1, CONNECTING = 2, OPEN = 3 };

  // Time allowed for the TCP connect and the handshake answer together.
  static constexpr int kHandshakeTimeoutMs = 2000;
  // Largest frame payload, and largest joined message, taken from the peer;
  // a larger one closes the connection as an invalid frame does.
  static constexpr size_t kMaxMessageBytes = 16 * 1024 * 1024;
  // Most bytes waiting to be written. A peer that stops reading while more
  // piles up is dropped: the socket is closed as for an invalid frame. The
  // bound leaves room for a pong of the largest ping.
  static constexpr size_t kMaxPendingSendBytes = kMaxMessageBytes + 1024 * 1024;

  // Opens ws://host[:port][/path] and completes the handshake. Null on any
  // failure (no message: the caller retries on its own schedule). The open
  // also gives up as soon as |abortFd| (when not -1) becomes readable.
  // |refused| (when given) tells whether it failed because the peer refused
  // the TCP connection: nothing listens on that port.
  static std::unique_ptr<WebSocket> FromUrl(const std::string& url, const std::string& origin,
                                            int handshakeTimeoutMs = kHandshakeTimeoutMs, int abortFd = -1,
                                            bool* refused = nullptr);

  virtual ~WebSocket() = default;

  // Waits up to |timeoutMs| (0: no wait, negative: no limit) for the socket
  // to have bytes to read, or room for the bytes queued, or for the wake
  // descriptor; reads what is there, writes what the socket takes, and
  // closes the socket once a queued close is out or the peer is gone. Of
  // the pings received since the last Poll only the newest is answered.
  virtual void Poll(int timeoutMs) = 0;
  // Queue one frame; nothing is written before the next Poll. Ignored once
  // closing.
  virtual void Send(const std::string& text) = 0;
  virtual void SendBinary(const std::string& bytes) = 0;
  virtual void SendBinary(const std::vector<uint8_t>& bytes) = 0;
  virtual void SendPing() = 0;
  // Queues the close frame and enters CLOSING.
  virtual void Close() = 0;
  virtual ReadyState GetReadyState() const = 0;
  // Parses the frames received so far and hands each whole data message
  // (text or binary) to the callable.
  virtual void Dispatch(const std::function<void(const std::string&)>& callable) = 0;
  virtual void DispatchBinary(const std::function<void(const std::vector<uint8_t>&)>& callable) = 0;
  // A descriptor whose readability ends a Poll's wait early (-1: none). The
  // owner drains it.
  virtual void SetWakeFd(int fd) = 0;

  // For an owner whose thread waits in Wait while other threads write under
  // the owner's lock (the owner's thread touching nothing else meanwhile).
  // Whether the connection is open with nothing waiting to be written.
  virtual bool IsIdleForWrite() const = 0;
  // Waits like Poll for bytes to read or the wake descriptor, but reads and
  // writes nothing. True when the socket has something to read (or failed).
  virtual bool Wait(int timeoutMs) = 0;
  // Frames |text| and writes it at once without waiting; what the socket
  // does not take is queued for the next Poll. False when some of it was
  // queued (or the connection is not open): the owner's thread must Poll.
  virtual bool SendNow(const std::string& text) = 0;

  // The connected socket; -1 once closed.
  virtual int GetSocketFd() const = 0;
};

}  // namespace braidnetsdk

#endif  // SDK_WEBSOCKET_H_
