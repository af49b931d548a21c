#include "sdk/websocket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstring>

#include "rtc_base/logging.h"
#include "sdk/clock.h"

namespace braidnetsdk {
namespace {

// The key of every handshake and the mask of every frame are fixed: the
// peer is the local service, and nothing here needs them to be random.
constexpr char kHandshakeKey[] = "pT7wQe2LzR5nKd8yVh3sAg==";
constexpr uint8_t kMask[4] = {0xA7, 0xC3, 0xE9, 0x1D};
// Close queues these bytes unchanged, and Poll writes them before it shuts the socket.
constexpr uint8_t kCloseFrame[6] = {0x88, 0x80, 0x00, 0x00, 0x00, 0x00};

// A URL longer than this is refused before parsing, so its host and path each fit the 128-byte
// arrays in FromUrl.
constexpr size_t kMaxUrlLength = 127;
constexpr size_t kMaxOriginLength = 199;
// The answer to the handshake, status line and headers, must fit in this.
constexpr size_t kMaxHandshakeAnswer = 16384;
constexpr size_t kMaxStatusLine = 254;
// Reads per Poll stop after this much, so a peer that floods us cannot keep
// the owner's thread inside one Poll.
constexpr size_t kReadChunk = 65536;
constexpr size_t kMaxReadPerPoll = 1024 * 1024;

enum Opcode : uint8_t {
  kContinuation = 0x0,
  kText = 0x1,
  kBinary = 0x2,
  kCloseOp = 0x8,
  kPing = 0x9,
  kPong = 0xA,
};

// Never negative, so once the deadline has passed poll gets 0 (no wait) rather than -1 (wait
// forever).
int RemainingMs(int64_t deadline) {
  const int64_t left = deadline - NowMillis();
  return left > 0 ? static_cast<int>(left) : 0;
}

// How long an open may take, and what ends it early.
struct OpenLimit {
  // An absolute time on the NowMillis clock, shared by every step of one open, so connect, send
  // and read all stay within one time-out.
  int64_t deadline;
  int abortFd;
};

// Waits for |events| on |fd|. False on time-out, abort or error.
bool WaitFor(int fd, short events, const OpenLimit& limit) {
  for (;;) {
    pollfd p[2] = {{fd, events, 0}, {limit.abortFd, POLLIN, 0}};
    const int n = poll(p, limit.abortFd >= 0 ? 2 : 1, RemainingMs(limit.deadline));
    // Any event on the abort descriptor wins over the socket; an error or hang-up on the socket
    // counts as ready, and the caller's next call finds the failure.
    if (n > 0) return p[1].revents == 0 && p[0].revents != 0;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Sets |*refused| when the peer refused the connection (nothing listens
// there: known at once on this machine, unlike a peer that stays silent).
int ConnectTo(const addrinfo* ai, const OpenLimit& limit, bool* refused) {
  // The socket is non-blocking from the start, so connect returns at once and the wait that
  // follows is bounded by |limit|.
  const int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0) return -1;
  if (connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) return fd;
  int error = errno;
  if (error == EINPROGRESS && WaitFor(fd, POLLOUT, limit)) {
    socklen_t len = sizeof(error);
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0) return fd;
  }
  // |error| holds either connect's own errno or the value from SO_ERROR, so a refusal is noticed
  // either way; after a time-out it stays EINPROGRESS.
  if (error == ECONNREFUSED) *refused = true;
  close(fd);
  return -1;
}

bool SendAll(int fd, const std::string& data, const OpenLimit& limit) {
  size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE that would end the process.
    const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(fd, POLLOUT, limit)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Reads the handshake answer up to its empty line. |rest| receives what
// came after it (the start of the first frames).
bool ReadHandshakeAnswer(int fd, const OpenLimit& limit, std::string* head, std::string* rest) {
  std::string data;
  char buf[4096];
  for (;;) {
    // The search covers everything read so far, so a blank line split across two reads is still
    // found.
    const size_t end = data.find("\r\n\r\n");
    // The head keeps the last header's CRLF, and the rest may already hold frames the service sent
    // straight after its answer.
    if (end != std::string::npos) {
      *head = data.substr(0, end + 2);
      *rest = data.substr(end + 4);
      return true;
    }
    // Checked before each read, so the data can pass the limit by less than one 4096-byte read
    // before it is refused.
    if (data.size() >= kMaxHandshakeAnswer) return false;
    if (!WaitFor(fd, POLLIN, limit)) return false;
    const ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n > 0) {
      data.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
      continue;
    } else {
      return false;
    }
  }
}

bool IsSwitchingProtocols(const std::string& head) {
  const size_t lineEnd = head.find("\r\n");
  if (lineEnd == std::string::npos || lineEnd + 2 > kMaxStatusLine) return false;
  const std::string line = head.substr(0, lineEnd);
  int status = 0;
  // Only an "HTTP/1.1" status line with code 101 counts; "HTTP/1.0 101" or a 200 fails the open.
  return sscanf(line.c_str(), "HTTP/1.1 %d", &status) == 1 && status == 101;
}

class WebSocketImpl : public WebSocket {
 public:
  WebSocketImpl(int fd, std::string received) : socketFd_(fd) {
    receiveBuffer_.assign(received.begin(), received.end());
  }
  ~WebSocketImpl() override { CloseSocket(); }

  void Poll(int timeoutMs) override;
  void Send(const std::string& text) override {
    SendData(kText, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
  void SendBinary(const std::string& bytes) override {
    SendData(kBinary, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  void SendBinary(const std::vector<uint8_t>& bytes) override {
    SendData(kBinary, bytes.data(), bytes.size());
  }
  void SendPing() override { SendData(kPing, nullptr, 0); }
  void Close() override {
    // Only an open socket queues the close frame. After that SendData drops new frames, and Poll
    // shuts the socket once the buffer, close frame included, is written.
    if (state_ != OPEN) return;
    sendBuffer_.insert(sendBuffer_.end(), kCloseFrame, kCloseFrame + sizeof(kCloseFrame));
    state_ = CLOSING;
  }
  ReadyState GetReadyState() const override { return state_; }
  // Frames are parsed only here, since Poll only fills the buffer; a ping is therefore noted, and
  // its pong queued at the next Poll, only after a Dispatch.
  void Dispatch(const std::function<void(const std::string&)>& callable) override {
    ParseFrames([&callable](const uint8_t* data, size_t size) {
      callable(std::string(reinterpret_cast<const char*>(data), size));
    });
  }
  void DispatchBinary(const std::function<void(const std::vector<uint8_t>&)>& callable) override {
    ParseFrames([&callable](const uint8_t* data, size_t size) {
      callable(std::vector<uint8_t>(data, data + size));
    });
  }
  void SetWakeFd(int fd) override { wakeFd_ = fd; }
  bool IsIdleForWrite() const override { return state_ == OPEN && Unwritten() == 0 && !pongDue_; }
  bool Wait(int timeoutMs) override;
  bool SendNow(const std::string& text) override;
  int GetSocketFd() const override { return socketFd_; }

 private:
  size_t Unwritten() const { return sendBuffer_.size() - sendOffset_; }
  void SendData(uint8_t opcode, const uint8_t* data, size_t size);
  // Queues the pong of the newest ping, if one is waiting.
  void QueuePong();
  void FailSend();
  template <typename Deliver>
  void ParseFrames(Deliver deliver);
  void FailReceive();
  void CloseSocket() {
    if (socketFd_ >= 0) close(socketFd_);
    socketFd_ = -1;
    state_ = CLOSED;
  }

  // Raw bytes from the socket not yet parsed; a partial frame stays at the front until the rest of
  // it arrives.
  std::vector<uint8_t> receiveBuffer_;
  std::unique_ptr<uint8_t[]> readChunk_;  // where each recv lands first
  std::vector<uint8_t> sendBuffer_;
  size_t sendOffset_ = 0;  // bytes at the front of sendBuffer_ already written
  std::vector<uint8_t> messageBuffer_;
  // The payload of the newest ping not yet answered: a peer that pings
  // faster than it reads gets one pong per Poll, not one per ping.
  std::vector<uint8_t> pongPayload_;
  bool pongDue_ = false;
  int socketFd_;
  ReadyState state_ = OPEN;
  bool receiveFailed_ = false;
  int wakeFd_ = -1;
};

void WebSocketImpl::Poll(int timeoutMs) {
  // After close Poll only sleeps up to |timeoutMs|, woken early by the wake descriptor if one is
  // set, so a loop that calls it does not spin.
  if (state_ == CLOSED) {
    if (timeoutMs > 0) {
      pollfd p = {wakeFd_, POLLIN, 0};
      poll(&p, wakeFd_ >= 0 ? 1 : 0, timeoutMs);
    }
    return;
  }
  // Queuing the pong can push the send buffer over its limit, which closes the socket; hence the
  // second check.
  QueuePong();
  if (state_ == CLOSED) return;
  if (timeoutMs != 0) {
    // Frames to write wait for room in the socket, like reads wait for
    // bytes: a peer that stops reading must not make this return at once.
    const short events = static_cast<short>(POLLIN | (Unwritten() > 0 ? POLLOUT : 0));
    pollfd fds[2] = {{socketFd_, events, 0}, {wakeFd_, POLLIN, 0}};
    // The result is not needed: the reads and writes below are non-blocking and each finds out for
    // itself what is ready.
    poll(fds, wakeFd_ >= 0 ? 2 : 1, timeoutMs < 0 ? -1 : timeoutMs);
  }

  size_t readThisPoll = 0;
  if (!readChunk_) readChunk_.reset(new uint8_t[kReadChunk]);
  while (readThisPoll < kMaxReadPerPoll) {
    const ssize_t n = recv(socketFd_, readChunk_.get(), kReadChunk, 0);
    if (n > 0) {
      receiveBuffer_.insert(receiveBuffer_.end(), readChunk_.get(), readChunk_.get() + n);
      readThisPoll += static_cast<size_t>(n);
      if (static_cast<size_t>(n) < kReadChunk) break;  // drained for now; the rest comes next Poll
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    CloseSocket();  // end of stream or a receive error
    return;
  }

  // Writes as much as the socket will take; the rest stays queued from sendOffset_, and the
  // POLLOUT above waits for room on the next call.
  while (Unwritten() > 0) {
    const ssize_t n = send(socketFd_, sendBuffer_.data() + sendOffset_, Unwritten(), MSG_NOSIGNAL);
    if (n > 0) {
      sendOffset_ += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    CloseSocket();
    return;
  }
  // Compacts the buffer only once more than half of it has been written: 10 of 30 bytes sent
  // leaves it as it is, while 20 of 30 erases the front 20.
  if (sendOffset_ == sendBuffer_.size()) {
    sendBuffer_.clear();
    sendOffset_ = 0;
  } else if (sendOffset_ > sendBuffer_.size() / 2) {
    sendBuffer_.erase(sendBuffer_.begin(), sendBuffer_.begin() + static_cast<std::ptrdiff_t>(sendOffset_));
    sendOffset_ = 0;
  }
  if (sendBuffer_.empty() && state_ == CLOSING) CloseSocket();
}

bool WebSocketImpl::Wait(int timeoutMs) {
  if (state_ == CLOSED) return false;
  pollfd fds[2] = {{socketFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  // Waits only for incoming data or the wake descriptor, never for room to write; false covers
  // time-out, wake-up and poll failure.
  if (poll(fds, wakeFd_ >= 0 ? 2 : 1, timeoutMs < 0 ? -1 : timeoutMs) <= 0) return false;
  return fds[0].revents != 0;
}

bool WebSocketImpl::SendNow(const std::string& text) {
  if (state_ != OPEN) return false;
  // Sampled before queuing: when earlier frames are still waiting, the new frame just joins the
  // queue for Poll and false is returned.
  const bool idle = Unwritten() == 0;
  SendData(kText, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  if (!idle) return false;
  while (Unwritten() > 0) {
    const ssize_t n = send(socketFd_, sendBuffer_.data() + sendOffset_, Unwritten(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sendOffset_ += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Full socket or an error: the owner's Poll writes the rest or finds
    // the error.
    return false;
  }
  sendBuffer_.clear();
  sendOffset_ = 0;
  return true;
}

void WebSocketImpl::QueuePong() {
  if (!pongDue_) return;
  pongDue_ = false;
  SendData(kPong, pongPayload_.data(), pongPayload_.size());
  // Swapping with an empty vector also frees the payload's storage, which clear would keep.
  std::vector<uint8_t>().swap(pongPayload_);
}

void WebSocketImpl::FailSend() {
  RTC_LOG(LS_ERROR) << "The peer stopped reading (" << Unwritten() << " bytes waiting). Closing.";
  sendBuffer_.clear();
  sendBuffer_.shrink_to_fit();
  sendOffset_ = 0;
  pongDue_ = false;
  std::vector<uint8_t>().swap(pongPayload_);
  CloseSocket();
}

void WebSocketImpl::SendData(uint8_t opcode, const uint8_t* data, size_t size) {
  if (state_ == CLOSING || state_ == CLOSED) return;
  // 14 bytes is the largest header: 2 fixed bytes, 8 of extended length and 4 of mask.
  const size_t frameSize = size + 14;
  // A frame is always accepted into an empty buffer, however large; otherwise a backlog that would
  // pass kMaxPendingSendBytes drops the connection instead of growing further.
  if (Unwritten() > 0 && Unwritten() + frameSize > kMaxPendingSendBytes) {
    FailSend();
    return;
  }
  uint8_t header[14];
  size_t n = 0;
  header[n++] = 0x80 | opcode;
  // For example, 100 bytes fit in the second byte; 1000 bytes take 126 and two length bytes, 0x03
  // 0xE8; 70000 bytes take 127 and eight bytes, high byte first. The 0x80 bit marks the frame as
  // masked.
  if (size < 126) {
    header[n++] = 0x80 | static_cast<uint8_t>(size);
  } else if (size < 65536) {
    header[n++] = 0x80 | 126;
    header[n++] = static_cast<uint8_t>(size >> 8);
    header[n++] = static_cast<uint8_t>(size);
  } else {
    header[n++] = 0x80 | 127;
    for (int shift = 56; shift >= 0; shift -= 8) header[n++] = static_cast<uint8_t>(static_cast<uint64_t>(size) >> shift);
  }
  memcpy(header + n, kMask, 4);
  n += 4;
  sendBuffer_.insert(sendBuffer_.end(), header, header + n);
  const size_t start = sendBuffer_.size();
  sendBuffer_.resize(start + size);
  uint8_t* out = sendBuffer_.data() + start;
  for (size_t i = 0; i < size; ++i) out[i] = data[i] ^ kMask[i & 3];
}

void WebSocketImpl::FailReceive() {
  receiveFailed_ = true;
  RTC_LOG(LS_ERROR) << "Frame has invalid frame length. Closing.";
  // Queues a close frame if the socket is still open; with receiveFailed_ set, ParseFrames
  // delivers nothing more.
  Close();
}

template <typename Deliver>
void WebSocketImpl::ParseFrames(Deliver deliver) {
  if (receiveFailed_) return;
  size_t pos = 0;
  // Each pass needs the two fixed header bytes; the full header size then depends on the length
  // code and the mask bit.
  while (receiveBuffer_.size() - pos >= 2) {
    uint8_t* frame = receiveBuffer_.data() + pos;
    const size_t available = receiveBuffer_.size() - pos;
    const bool fin = (frame[0] & 0x80) != 0;
    const uint8_t opcode = frame[0] & 0x0F;
    const bool masked = (frame[1] & 0x80) != 0;
    const uint8_t code = frame[1] & 0x7F;
    const size_t header = 2 + (code == 126 ? 2 : 0) + (code == 127 ? 8 : 0) + (masked ? 4 : 0);
    // An incomplete header here, or an incomplete payload below, stops parsing and leaves the
    // bytes buffered for the next Dispatch.
    if (available < header) break;
    uint64_t length = code;
    size_t maskAt = 2;
    if (code == 126) {
      length = (static_cast<uint64_t>(frame[2]) << 8) | frame[3];
      maskAt = 4;
    } else if (code == 127) {
      length = 0;
      for (int i = 0; i < 8; ++i) length = (length << 8) | frame[2 + i];
      maskAt = 10;
    }
    // A 64-bit length with its top bit set, or any length over kMaxMessageBytes, fails the
    // connection and throws away everything buffered.
    if ((code == 127 && (frame[2] & 0x80)) || length > kMaxMessageBytes) {
      FailReceive();
      receiveBuffer_.clear();
      return;
    }
    if (available - header < length) break;
    uint8_t* payload = frame + header;
    const size_t size = static_cast<size_t>(length);
    if (masked) {
      const uint8_t* mask = frame + maskAt;
      for (size_t i = 0; i < size; ++i) payload[i] ^= mask[i & 3];
    }
    switch (opcode) {
      case kContinuation:
      case kText:
      case kBinary:
        if (messageBuffer_.empty() && fin) {
          deliver(payload, size);
        } else {
          // The limit also applies to the sum of the fragments, so many small frames cannot build
          // an oversized message.
          if (messageBuffer_.size() + size > kMaxMessageBytes) {
            messageBuffer_.clear();
            FailReceive();
            receiveBuffer_.clear();
            return;
          }
          messageBuffer_.insert(messageBuffer_.end(), payload, payload + size);
          if (fin) {
            std::vector<uint8_t> message;
            message.swap(messageBuffer_);
            deliver(message.data(), message.size());
          }
        }
        break;
      case kPing:
        // Answered at the next Poll; a newer ping replaces this one.
        if (state_ == OPEN) {
          pongPayload_.assign(payload, payload + size);
          pongDue_ = true;
        }
        break;
      case kPong:
        break;
      default:
        // An unknown opcode, or a close frame from the peer, which has no case of its own, starts
        // the close.
        Close();
        break;
    }
    pos += header + size;
  }
  // Consumed bytes are removed from the front: with 10 bytes buffered and one whole 6-byte frame,
  // 4 bytes remain as the start of the next frame.
  if (pos == receiveBuffer_.size()) {
    receiveBuffer_.clear();
  } else if (pos > 0) {
    receiveBuffer_.erase(receiveBuffer_.begin(), receiveBuffer_.begin() + static_cast<std::ptrdiff_t>(pos));
  }
}

}  // namespace

std::unique_ptr<WebSocket> WebSocket::FromUrl(const std::string& url, const std::string& origin,
                                              int handshakeTimeoutMs, int abortFd, bool* refused) {
  bool refusedHere = false;
  if (!refused) refused = &refusedHere;
  *refused = false;
  if (url.size() > kMaxUrlLength || origin.size() > kMaxOriginLength) return nullptr;
  char host[128] = {0};
  char path[128] = {0};
  int port = 80;
  // The URL forms are tried most specific first: host, port and path; host and path on port 80;
  // host and port; host alone. For example, host h with ":9000/events" gives port 9000 and the
  // path "events" without its slash.
  if (sscanf(url.c_str(), "ws://%127[^:/]:%d/%127s", host, &port, path) == 3) {
  } else if (sscanf(url.c_str(), "ws://%127[^:/]/%127s", host, path) == 2) {
    port = 80;
  } else if (sscanf(url.c_str(), "ws://%127[^:/]:%d", host, &port) == 2) {
    path[0] = '\0';
  } else if (sscanf(url.c_str(), "ws://%127[^:/]", host) == 1) {
    port = 80;
    path[0] = '\0';
  } else {
    return nullptr;
  }
  if (port <= 0 || port > 65535) return nullptr;

  const OpenLimit limit = {NowMillis() + handshakeTimeoutMs, abortFd};
  int fd = -1;
  sockaddr_in numeric;
  memset(&numeric, 0, sizeof(numeric));
  if (inet_pton(AF_INET, host, &numeric.sin_addr) == 1) {
    // A dotted address (the service's own) needs no resolver: retries
    // while the service is away stay at socket, connect and close.
    numeric.sin_family = AF_INET;
    numeric.sin_port = htons(static_cast<uint16_t>(port));
    addrinfo ai;
    memset(&ai, 0, sizeof(ai));
    ai.ai_family = AF_INET;
    ai.ai_socktype = SOCK_STREAM;
    ai.ai_addr = reinterpret_cast<sockaddr*>(&numeric);
    ai.ai_addrlen = sizeof(numeric);
    fd = ConnectTo(&ai, limit, refused);
  } else {
    addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(host, std::to_string(port).c_str(), &hints, &result) != 0) return nullptr;
    // Addresses are tried in order until one connects, all within the same deadline; a refusal
    // from any of them sets |*refused|.
    for (addrinfo* ai = result; ai && fd < 0; ai = ai->ai_next) fd = ConnectTo(ai, limit, refused);
    freeaddrinfo(result);
  }
  if (fd < 0) return nullptr;

  // The path was read without its leading slash, so the slash is put back; an empty path asks for
  // "/".
  std::string request = "GET /" + std::string(path) + " HTTP/1.1\r\n";
  request += port == 80 ? "Host: " + std::string(host) + "\r\n"
                        : "Host: " + std::string(host) + ":" + std::to_string(port) + "\r\n";
  request += "Upgrade: websocket\r\nConnection: Upgrade\r\n";
  if (!origin.empty()) request += "Origin: " + origin + "\r\n";
  request += std::string("Sec-WebSocket-Key: ") + kHandshakeKey + "\r\n";
  request += "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: event-protocol\r\n\r\n";

  std::string head;
  std::string rest;
  // Any failure closes the socket here; the socket passes to WebSocketImpl only after a 101
  // answer.
  if (!SendAll(fd, request, limit) || !ReadHandshakeAnswer(fd, limit, &head, &rest) ||
      !IsSwitchingProtocols(head)) {
    close(fd);
    return nullptr;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return std::make_unique<WebSocketImpl>(fd, std::move(rest));
}

}  // namespace braidnetsdk
