/*
 * Blocking test clients over loopback, built on ConnectTo, which gives every socket a receive
 * time-out. The one-shot HTTP helpers send a request, read until the server closes, and split the
 * bytes with Parse. HttpConnection and WsClient each keep a buffered_ string of received bytes
 * across calls, so each answer or frame is cut out by its length and any surplus waits for the
 * next call. The remaining helpers scan /proc/self/fd: to find the server's own ends of
 * connections when the server runs in this process, and to list sockets that lack close-on-exec.
 */
#include "tests/app_api/test_clients.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <set>
#include <utility>
#include <thread>
#include <cctype>


namespace test_clients {
namespace {

// After this many seconds with nothing to read, a blocking recv fails. Every read loop below then
// ends with what it has instead of hanging.
constexpr int kReceiveTimeoutSeconds = 10;

}  // namespace

int ConnectTo(int port, int receiveBuffer) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Set before connect, so the size applies from the handshake on; a failed setsockopt is ignored.
  if (receiveBuffer > 0) {
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
  }
  struct timeval timeout = {kReceiveTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Loops because send may take only part of the buffer. MSG_NOSIGNAL turns a closed peer into an
// error instead of SIGPIPE, and a return of 0 also counts as failure.
bool SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

namespace {

// Stops on close, error or the receive time-out alike, so a server that stalls mid-answer yields a
// truncated string, not a failure.
std::string ReadAll(int fd) {
  std::string data;
  char buffer[16384];
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Without a blank line the result stays empty with status 0. The line loop starts after the status
// line and stops once the last header line (ending at |end|) is taken. A repeated header name
// keeps its last value, and only spaces before a value are dropped.
HttpResponse Parse(const std::string& data) {
  HttpResponse response;
  const size_t end = data.find("\r\n\r\n");
  if (end == std::string::npos) return response;
  response.headerText = data.substr(0, end + 4);
  response.body = data.substr(end + 4);
  // The minor version is skipped; when the status line doesn't match, status stays 0.
  sscanf(data.c_str(), "HTTP/1.%*d %d", &response.status);
  size_t line = data.find("\r\n") + 2;
  while (line < end + 2) {
    const size_t next = data.find("\r\n", line);
    const std::string text = data.substr(line, next - line);
    const size_t colon = text.find(':');
    if (colon != std::string::npos) {
      size_t value = colon + 1;
      while (value < text.size() && text[value] == ' ') ++value;
      response.headers[Lower(text.substr(0, colon))] = text.substr(value);
    }
    line = next + 2;
  }
  return response;
}

}  // namespace

// A failed send is not reported; whatever the server sent back is still read and parsed.
HttpResponse SendRaw(int port, const std::string& request) {
  const int fd = ConnectTo(port);
  if (fd < 0) return HttpResponse();
  SendAll(fd, request);
  const std::string data = ReadAll(fd);
  close(fd);
  return Parse(data);
}

// The pause follows every piece, the last one included, before reading starts.
HttpResponse SendInPieces(int port, const std::vector<std::string>& pieces, int pauseMs) {
  const int fd = ConnectTo(port);
  if (fd < 0) return HttpResponse();
  for (const std::string& piece : pieces) {
    SendAll(fd, piece);
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
  const std::string data = ReadAll(fd);
  close(fd);
  return Parse(data);
}

// POST alone gets a Content-Length, taken from |body|; other methods send |body| with no length.
HttpResponse Fetch(int port, const std::string& target, const std::string& extraHeaders,
                   const std::string& host, const std::string& method, const std::string& body) {
  std::string request = method + " " + target + " HTTP/1.1\r\n";
  if (host != "-") {
    request += "Host: " + (host.empty() ? "127.0.0.1:" + std::to_string(port) : host) + "\r\n";
  }
  request += "Connection: close\r\n" + extraHeaders;
  if (method == "POST") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n" + body;
  return SendRaw(port, request);
}

HttpConnection::~HttpConnection() {
  if (fd_ >= 0) close(fd_);
}

bool HttpConnection::Open(int port) {
  fd_ = ConnectTo(port);
  return fd_ >= 0;
}

bool HttpConnection::Send(const std::string& data) { return fd_ >= 0 && SendAll(fd_, data); }

// The head is parsed first only to learn Content-Length. A missing header reads as 0 through atol,
// so such an answer is taken as its header block alone. Bytes past the answer stay in buffered_
// for the next call, which serves pipelined answers. On close or time-out before a whole answer,
// the partial bytes stay buffered and an empty response is returned.
HttpResponse HttpConnection::Next() {
  char buffer[16384];
  for (;;) {
    const size_t end = buffered_.find("\r\n\r\n");
    if (end != std::string::npos) {
      HttpResponse head = Parse(buffered_.substr(0, end + 4));
      const size_t length = static_cast<size_t>(atol(head.header("content-length").c_str()));
      if (buffered_.size() >= end + 4 + length) {
        HttpResponse response = Parse(buffered_.substr(0, end + 4 + length));
        buffered_.erase(0, end + 4 + length);
        return response;
      }
    }
    const ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
    if (n <= 0) return HttpResponse();
    buffered_.append(buffer, static_cast<size_t>(n));
  }
}

// Blocks up to the receive time-out. A time-out reads as open, and a byte that does arrive is
// consumed and lost.
bool HttpConnection::Closed() {
  if (!buffered_.empty()) return false;
  char byte;
  return recv(fd_, &byte, 1, 0) == 0;
}

WsClient::~WsClient() {
  if (fd_ >= 0) close(fd_);
}

// Returns 0 when connecting or sending fails, as well as when no status line comes back.
int WsClient::Connect(int port, const std::string& origin, const std::string& host) {
  fd_ = ConnectTo(port);
  if (fd_ < 0) return 0;
  const int on = 1;
  // Without Nagle's delay each small frame leaves at once.
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  std::string request = "GET / HTTP/1.1\r\nHost: " +
                        (host.empty() ? "127.0.0.1:" + std::to_string(port) : host) +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                        "Sec-WebSocket-Version: 13\r\n"
                        "Sec-WebSocket-Protocol: event-protocol\r\n";
  if (origin != "-") request += "Origin: " + origin + "\r\n";
  request += "\r\n";
  if (!SendAll(fd_, request)) return 0;
  // Read the answer's header block byte by byte, leaving any frame after it.
  std::string data;
  // One byte at a time, so a frame sent right after the handshake stays in the socket for
  // ReadFrame, whose buffer starts empty.
  char c;
  while (data.find("\r\n\r\n") == std::string::npos && recv(fd_, &c, 1, 0) == 1) data += c;
  return Parse(data).status;
}

// Length forms: below 126 in the second byte; below 65536 as 126 plus two big-endian bytes (300
// masked gives 0xFE 0x01 0x2C); otherwise 127 plus eight bytes.
std::string WsFrame(unsigned char opcode, bool fin, const std::string& payload, bool masked) {
  std::string frame;
  frame += static_cast<char>((fin ? 0x80 : 0) | opcode);
  const size_t size = payload.size();
  const int mask_bit = masked ? 0x80 : 0;
  if (size < 126) {
    frame += static_cast<char>(mask_bit | size);
  } else if (size < 65536) {
    frame += static_cast<char>(mask_bit | 126);
    frame += static_cast<char>(size >> 8);
    frame += static_cast<char>(size & 0xff);
  } else {
    frame += static_cast<char>(mask_bit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((size >> shift) & 0xff);
  }
  if (!masked) return frame + payload;
  // A fixed mask key; payload byte i is XORed with mask[i % 4].
  const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
  frame.append(reinterpret_cast<const char*>(mask), 4);
  for (size_t i = 0; i < size; ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
  return frame;
}

bool WsClient::SendFrame(unsigned char opcode, bool fin, const std::string& payload, bool masked) {
  return SendAll(fd_, WsFrame(opcode, fin, payload, masked));
}

bool WsClient::SendBytes(const std::string& data) { return fd_ >= 0 && SendAll(fd_, data); }

// The first piece goes as text and the rest as continuations, FIN only on the last. An empty list
// sends nothing and returns true.
bool WsClient::SendFragments(const std::vector<std::string>& pieces) {
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (!SendFrame(i == 0 ? 0x1 : 0x0, i + 1 == pieces.size(), pieces[i])) return false;
  }
  return true;
}

// Returns 1 with a frame, 0 on time-out or poll failure, -1 when recv ends or fails. The FIN bit
// is not reported.
int WsClient::ReadFrame(int timeoutMs, unsigned char* opcode, std::string* payload) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // A whole frame in the buffer: its header, then the payload by length.
    if (buffered_.size() >= 2) {
      const auto byte = [&](size_t i) { return static_cast<unsigned char>(buffered_[i]); };
      const bool masked = byte(1) & 0x80;
      uint64_t length = byte(1) & 0x7f;
      size_t header = 2;
      // While the extended length bytes are missing, length keeps 126 or 127 but header already
      // counts those bytes. The size check below then fails and more is read.
      if (length >= 126) {
        const size_t bytes = length == 126 ? 2 : 8;
        if (buffered_.size() >= 2 + bytes) {
          length = 0;
          for (size_t i = 0; i < bytes; ++i) length = (length << 8) | byte(2 + i);
        }
        header += bytes;
      }
      if (masked) header += 4;
      if (buffered_.size() >= header && buffered_.size() - header >= length) {
        *opcode = byte(0) & 0x0f;
        payload->assign(buffered_, header, static_cast<size_t>(length));
        if (masked) {
          // The four mask bytes sit just before the payload.
          for (size_t i = 0; i < payload->size(); ++i) (*payload)[i] ^= buffered_[header - 4 + i % 4];
        }
        buffered_.erase(0, header + static_cast<size_t>(length));
        return 1;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    struct pollfd pfd = {fd_, POLLIN, 0};
    // A frame already buffered is returned even at zero time left; otherwise zero or less means
    // time-out.
    if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) != 1) return 0;
    char buffer[4096];
    const ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
    if (n <= 0) return -1;
    buffered_.append(buffer, static_cast<size_t>(n));
  }
}

bool WsClient::WaitClosed(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    unsigned char opcode = 0;
    std::string payload;
    // A negative remainder is clamped to 0, which makes ReadFrame return at once unless a frame is
    // buffered.
    const int got = ReadFrame(static_cast<int>(std::max<int64_t>(left.count(), 0)), &opcode, &payload);
    if (got < 0) return true;
    if (got == 0) return false;
    if (opcode == 0x8) {
      // The status is the first two payload bytes, big-endian; a shorter close payload leaves
      // closeStatus_ as it was.
      if (payload.size() >= 2) {
        closeStatus_ = (static_cast<unsigned char>(payload[0]) << 8) |
                       static_cast<unsigned char>(payload[1]);
      }
      return true;
    }
  }
}

// Each pong echoes its ping's payload. A close frame, end of stream or failed pong gives -1, even
// after pings were answered.
int WsClient::AnswerPings(int durationMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(durationMs);
  int answered = 0;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return answered;
    unsigned char opcode = 0;
    std::string payload;
    const int got = ReadFrame(static_cast<int>(left.count()), &opcode, &payload);
    if (got < 0 || (got > 0 && opcode == 0x8)) return -1;
    if (got == 0) return answered;
    if (opcode == 0x9) {
      if (!SendFrame(0xA, true, payload)) return -1;
      ++answered;
    }
  }
}

namespace {

// This process's ends of the connections |clients|: the sockets whose peers
// are the clients' own addresses. Empty when a client's address is unknown.
std::vector<int> ServerEnds(const std::vector<int>& clients) {
  // Works only because the server shares this process's descriptor table: a server end is any
  // socket whose peer address equals a client's local address. One failed getsockname returns an
  // empty list.
  std::vector<int> ends;
  std::set<std::pair<uint32_t, uint16_t>> wanted;
  for (int fd : clients) {
    struct sockaddr_in mine = {};
    socklen_t length = sizeof(mine);
    if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&mine), &length) != 0) return ends;
    wanted.insert({mine.sin_addr.s_addr, mine.sin_port});
  }
  std::set<int> own(clients.begin(), clients.end());
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return ends;
  while (struct dirent* entry = readdir(dir)) {
    const int fd = atoi(entry->d_name);
    // Skips ".", ".." and the standard streams (atoi gives 0 for the dot entries), the clients
    // themselves and the directory's own descriptor.
    if (fd <= 2 || own.count(fd) || fd == dirfd(dir)) continue;
    struct sockaddr_in peer = {};
    socklen_t length = sizeof(peer);
    if (getpeername(fd, reinterpret_cast<struct sockaddr*>(&peer), &length) != 0 ||
        length != sizeof(peer) || peer.sin_family != AF_INET ||
        !wanted.count({peer.sin_addr.s_addr, peer.sin_port})) {
      continue;
    }
    ends.push_back(fd);
  }
  closedir(dir);
  return ends;
}

}  // namespace

bool LimitServerSendBuffers(const std::vector<int>& clients, int bytes) {
  // Counts only successful settings, so a client whose server end is not found, or a failed
  // setsockopt, makes the result false.
  size_t found = 0;
  for (int fd : ServerEnds(clients)) {
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes)) == 0) ++found;
  }
  return found == clients.size();
}

// True until the server closes its descriptor and it leaves the table.
bool ServerEndOpen(int client) { return !ServerEnds({client}).empty(); }

// Entries come back as "<fd> <link target>".
std::vector<std::string> InheritableSockets() {
  std::vector<std::string> found;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return found;
  while (struct dirent* entry = readdir(dir)) {
    const int fd = atoi(entry->d_name);
    if (entry->d_name[0] == '.' || fd == dirfd(dir)) continue;
    // readlink does not terminate its result; the zeroed buffer and the size - 1 limit keep it
    // terminated.
    char target[256] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    if (readlink(link.c_str(), target, sizeof(target) - 1) < 0) continue;
    if (strncmp(target, "socket:", 7) != 0) continue;
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) found.push_back(std::string(entry->d_name) + " " + target);
  }
  closedir(dir);
  return found;
}

// The command runs through the shell. A popen failure gives an empty string, and the exit status
// is ignored.
std::string CommandOutput(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
    pclose(pipe);
  }
  return output;
}

}  // namespace test_clients
