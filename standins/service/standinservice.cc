#include "standins/service/standinservice.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string_view>
#include <utility>

#include "base/safejson.h"
#include "rtc_base/time_utils.h"

namespace standin {
namespace {

// A client whose header block grows past this without a blank line is dropped.
constexpr size_t kMaxHandshake = 16384;
// Beyond this many, the oldest recorded request is discarded.
constexpr size_t kMaxRequestsKept = 100000;
// Frames are trimmed from the oldest until both the count and the total payload bytes are within
// these two limits.
constexpr size_t kMaxFramesKept = 10000;
constexpr size_t kMaxFrameBytesKept = 64 * 1024 * 1024;
// While a flood is on, each open client is kept at least this many unsent bytes deep.
constexpr size_t kFloodFill = 256 * 1024;
// Caps one client's reading per turn, so other clients are still served; poll reports the rest
// again on the next turn.
constexpr size_t kMaxReadPerTurn = 4 * 1024 * 1024;

}  // namespace

// Only [name, payload]: the service adds no third element.
Json::Value MakeMessage(const std::string& name, const Json::Value& payload) {
  Json::Value message(Json::arrayValue);
  message.append(name);
  message.append(payload);
  return message;
}

// The reports are loaded before the responders, which read them through Report().
StandinService::StandinService(int port) : port_(port), reports_(DefaultReports()) {
  InstallDefaultResponders();
}

StandinService::~StandinService() { Stop(); }

bool StandinService::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Already running: nothing changes and the port stays the same.
  if (thread_.joinable()) return true;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int one = 1;
  // Lets Restart bind the same port again right after Stop has closed it.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Only the loopback address is bound; port 0 lets the system choose a free port.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 64) != 0) {
    close(fd);
    return false;
  }
  socklen_t len = sizeof(addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // port_ is overwritten with the bound port, so after a start on port 0 that picked, say, 40123,
  // Restart binds 40123 again.
  port_ = ntohs(addr.sin_port);
  listenFd_ = fd;
  // A counter descriptor: Wake adds 1 to it and Loop reads it back to zero.
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  stopping_ = false;
  thread_ = std::thread(&StandinService::Loop, this);
  return true;
}

void StandinService::Stop() {
  std::thread thread;
  {
    // The thread is moved out under the lock, so a second, concurrent Stop finds nothing joinable
    // and returns at once.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!thread_.joinable()) return;
    stopping_ = true;
    thread = std::move(thread_);
  }
  // The lock is released before joining: Loop needs mutex_ to see stopping_, and only a wake ends
  // its poll.
  Wake();
  thread.join();
  std::lock_guard<std::mutex> lock(mutex_);
  CloseAllLocked();
  close(listenFd_);
  listenFd_ = -1;
  close(wakeFd_);
  wakeFd_ = -1;
  // Lets WaitUntil callers re-check, e.g. for zero open clients after the stop.
  ChangedLocked();
}

bool StandinService::Restart() {
  // Recorded requests, frames and handshakes are kept across the restart; only the clients are
  // closed.
  Stop();
  return Start();
}

int StandinService::port() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return port_;
}

void StandinService::Wake() {
  if (wakeFd_ < 0) return;
  const uint64_t one = 1;
  // A failed write is ignored: the counter still makes the descriptor readable for the next poll.
  ssize_t ignored = write(wakeFd_, &one, sizeof(one));
  (void)ignored;
}

void StandinService::ChangedLocked() {
  // WaitUntil compares this counter to see whether anything changed while it slept.
  ++generation_;
  changed_.notify_all();
}

void StandinService::CloseAllLocked() {
  for (auto& client : clients_) close(client->fd);
  clients_.clear();
}

void StandinService::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    std::vector<pollfd> fds;
    // The poll set is rebuilt each turn in a fixed order: wake, listener, then clients_[i] at
    // index i + 2.
    fds.push_back({wakeFd_, POLLIN, 0});
    fds.push_back({listenFd_, POLLIN, 0});
    for (auto& client : clients_) {
      // Unless reading is on, open clients are polled without POLLIN, while clients still in the
      // handshake are read anyway; poll reports hang-ups and errors without asking.
      const short in = reading_ || !client->open ? POLLIN : 0;
      fds.push_back({client->fd, static_cast<short>(in | (client->out.empty() ? 0 : POLLOUT)), 0});
    }
    lock.unlock();
    poll(fds.data(), fds.size(), -1);
    lock.lock();
    if (stopping_) break;
    if (fds[0].revents & POLLIN) {
      uint64_t count;
      ssize_t ignored = read(wakeFd_, &count, sizeof(count));
      (void)ignored;
    }
    if (fds[1].revents & POLLIN) AcceptLocked();

    std::vector<ReceivedRequest> requests;
    // AcceptLocked may just have appended clients that have no poll entry; the bound on fds skips
    // them until the next turn.
    for (size_t i = 0; i + 2 < fds.size() && i < clients_.size(); ++i) {
      Client& client = *clients_[i];
      if (!reading_ && client.open) {
        // Not reading: only a reset or hang-up ends the connection.
        if (fds[i + 2].revents & (POLLHUP | POLLERR)) client.dead = true;
      } else if (fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR)) {
        ReadLocked(client);
      }
      // What arrived before the end of the stream still counts.
      ProcessLocked(client, &requests);
    }
    if (!requests.empty()) {
      // Responders and the observer run without the lock: they may call us.
      // Each request takes a copy of its own responder.
      std::vector<Responder> responders(requests.size());
      // When silent, every responder stays empty: requests are recorded and observed but not
      // answered.
      if (!silent_) {
        for (size_t i = 0; i < requests.size(); ++i) {
          auto it = responders_.find(requests[i].name);
          if (it != responders_.end()) responders[i] = it->second;
        }
      }
      // The observer is copied, so a SetRequestObserver while it runs does not affect this turn.
      RequestObserver observer = observer_;
      lock.unlock();
      std::vector<std::string> replies;
      for (size_t i = 0; i < requests.size(); ++i) {
        if (observer) observer(requests[i]);
        if (!responders[i]) continue;
        for (const Json::Value& message : responders[i](requests[i].payload)) {
          replies.push_back(EncodeFrame(0x1, braidnet::json::write(message)));
        }
      }
      lock.lock();
      // A Stop during the responders ends the loop without sending their replies.
      if (stopping_) break;
      // Each reply goes to every open client, not only the one that asked.
      for (const std::string& frame : replies) BroadcastLocked(frame);
    }
    if (dropAll_) {
      // Dropped clients get no close frame: their sockets are simply closed below.
      for (auto& client : clients_) client->dead = true;
      dropAll_ = false;
    }
    // Filled before writing, so the flood frames go out in this same turn.
    RefillFloodLocked();
    for (auto& client : clients_) {
      if (!client->dead) WriteLocked(*client);
    }
    bool gone = false;
    for (auto it = clients_.begin(); it != clients_.end();) {
      if ((*it)->dead) {
        close((*it)->fd);
        it = clients_.erase(it);
        gone = true;
      } else {
        ++it;
      }
    }
    // Lets waits on OpenClients() see the removed clients.
    if (gone) ChangedLocked();
  }
}

void StandinService::AcceptLocked() {
  for (;;) {
    // Loops until accept fails, which on the non-blocking listener includes having nothing left to
    // accept.
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    int one = 1;
    // Small frames leave at once instead of waiting to be coalesced.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    auto client = std::make_unique<Client>();
    client->fd = fd;
    clients_.push_back(std::move(client));
  }
}

void StandinService::ReadLocked(Client& client) {
  char buf[65536];
  size_t total = 0;
  while (total < kMaxReadPerTurn) {
    const ssize_t n = recv(client.fd, buf, sizeof(buf), 0);
    if (n > 0) {
      // An ignoring client is still drained, but what it sends is thrown away.
      if (!client.ignoring) client.in.append(buf, static_cast<size_t>(n));
      total += static_cast<size_t>(n);
      // A short read took all there was: the next turn reads what follows.
      if (static_cast<size_t>(n) < sizeof(buf)) return;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // A zero return (the peer closed) or any other error ends the client; what was already read is
    // still processed this turn.
    client.dead = true;
    return;
  }
}

void StandinService::ProcessLocked(Client& client, std::vector<ReceivedRequest>* requests) {
  if (client.ignoring) return;
  if (!client.open) {
    HandshakeLocked(client);
    // Bytes after the header stay in client.in and are parsed as frames below.
    if (!client.open) return;
  }
  // Frames are taken off the front all at once: erasing each one would make
  // a turn's work grow with the square of what it read.
  size_t consumed = 0;
  for (;;) {
    ReceivedFrame frame;
    size_t used = 0;
    const FrameParse result =
        ParseFrame(std::string_view(client.in).substr(consumed), kMaxMessageBytes, &frame, &used);
    if (result == kFrameIncomplete) break;
    if (result == kFrameInvalid) {
      client.in.clear();
      client.out += EncodeFrame(0x8, std::string("\x03\xF1", 2));  // 1009: too big
      client.closeAfterFlush = true;
      return;
    }
    consumed += used;
    framesBytes_ += frame.payload.size();
    frames_.push_back(std::move(frame));
    // Trimming may drop frames of this very client, but never the one just pushed, which is read
    // through frames_.back().
    while (frames_.size() > kMaxFramesKept || framesBytes_ > kMaxFrameBytesKept) {
      framesBytes_ -= frames_.front().payload.size();
      frames_.pop_front();
    }
    ChangedLocked();
    const ReceivedFrame& kept = frames_.back();
    switch (kept.opcode) {
      case 0x0:
      case 0x1:
      // Data and continuation frames are joined until one has fin set; the whole message is then
      // handled as text, e.g. "[\"a\"" then ",1]" gives one request.
      case 0x2:
        client.fragments += kept.payload;
        if (kept.fin) {
          HandleMessageLocked(client.fragments, requests);
          client.fragments.clear();
        }
        break;
      case 0x9:
        // A ping is answered with a pong carrying the same payload.
        client.out += EncodeFrame(0xA, kept.payload);
        break;
      case 0xA:
        break;
      default:  // close, or an opcode we do not know
        client.out += EncodeFrame(0x8, std::string("\x03\xE8", 2));
        client.closeAfterFlush = true;
        // Anything after the close frame is discarded.
        client.in.clear();
        return;
    }
  }
  // Erased once for all frames taken; an incomplete frame stays at the front for the next turn.
  client.in.erase(0, consumed);
}

void StandinService::HandshakeLocked(Client& client) {
  const size_t end = client.in.find("\r\n\r\n");
  if (end == std::string::npos) {
    if (client.in.size() > kMaxHandshake) client.dead = true;
    return;
  }
  // The header keeps the CRLF of its last line; the blank line is removed from the input with it.
  const std::string head = client.in.substr(0, end + 2);
  client.in.erase(0, end + 4);
  // Every handshake is recorded, whatever the mode answers.
  handshakes_.push_back(head);
  handshakeTimes_.push_back(rtc::TimeMillis());
  ChangedLocked();
  switch (handshakeMode_) {
    case HandshakeMode::kSilent:
      // From now on ProcessLocked returns at once and ReadLocked discards input: the client hangs
      // until it gives up.
      client.ignoring = true;
      client.in.clear();
      return;
    case HandshakeMode::kReject:
      client.out += "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      client.closeAfterFlush = true;
      return;
    case HandshakeMode::kAnswer:
      break;
  }
  if (!handshakeAnswer_.empty()) {
    client.out += handshakeAnswer_;
    // A custom answer opens the connection only if it starts with "HTTP/1.1 101"; e.g. "HTTP/1.1
    // 200 OK..." is sent, then the client is closed.
    if (handshakeAnswer_.compare(0, 12, "HTTP/1.1 101") == 0) {
      client.open = true;
    } else {
      client.closeAfterFlush = true;
    }
    return;
  }
  const std::string key = HeaderValue(head, "Sec-WebSocket-Key");
  if (head.compare(0, 4, "GET ") != 0 || key.empty()) {
    client.out += "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    client.closeAfterFlush = true;
    return;
  }
  std::string answer =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: " + AcceptKey(key) + "\r\n";
  // The subprotocol is echoed only when the client offered one containing "event-protocol".
  if (HeaderValue(head, "Sec-WebSocket-Protocol").find("event-protocol") != std::string::npos) {
    answer += "Sec-WebSocket-Protocol: event-protocol\r\n";
  }
  client.out += answer + "\r\n";
  client.open = true;
  ChangedLocked();
}

void StandinService::HandleMessageLocked(const std::string& text, std::vector<ReceivedRequest>* requests) {
  ReceivedRequest request;
  request.text = text;
  Json::Value message;
  // Text that does not parse is still recorded and handed on, with an empty name, payload and tag.
  if (braidnet::json::parse(text, &message)) {
    request.name = braidnet::json::asString(braidnet::json::element(message, 0));
    request.payload = braidnet::json::element(message, 1);
    request.tag = braidnet::json::asString(braidnet::json::element(message, 2));
  }
  requests_.push_back(request);
  if (requests_.size() > kMaxRequestsKept) requests_.pop_front();
  ChangedLocked();
  // Handed back to Loop, which runs the responder and the observer outside the lock.
  requests->push_back(std::move(request));
}

void StandinService::WriteLocked(Client& client) {
  while (client.outSent < client.out.size()) {
    const ssize_t n = send(client.fd, client.out.data() + client.outSent, client.out.size() - client.outSent,
                           MSG_NOSIGNAL);
    if (n > 0) {
      client.outSent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    client.dead = true;
    break;
  }
  if (client.outSent == client.out.size()) {
    client.out.clear();
    client.outSent = 0;
  } else if (client.outSent > client.out.size() / 2) {
    client.out.erase(0, client.outSent);
    client.outSent = 0;
  }
  // A client marked to close is ended only once its last queued byte is written.
  if (client.out.empty() && client.closeAfterFlush) client.dead = true;
}

int StandinService::BroadcastLocked(const std::string& frame) {
  int reached = 0;
  for (auto& client : clients_) {
    // Clients still in the handshake, closing or dead get nothing and are not counted; the count
    // is what "push" reports.
    if (client->open && !client->closeAfterFlush && !client->dead) {
      client->out += frame;
      ++reached;
    }
  }
  return reached;
}

void StandinService::RefillFloodLocked() {
  if (floodFrame_.empty()) return;
  for (auto& client : clients_) {
    if (!client->open || client->closeAfterFlush || client->dead) continue;
    while (client->out.size() - client->outSent < kFloodFill) client->out += floodFrame_;
  }
}

void StandinService::SetResponder(const std::string& request, Responder responder) {
  std::lock_guard<std::mutex> lock(mutex_);
  responders_[request] = std::move(responder);
}

void StandinService::SetReport(const std::string& report, const Json::Value& payload) {
  std::lock_guard<std::mutex> lock(mutex_);
  reports_[report] = payload;
}

Json::Value StandinService::Report(const std::string& report) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = reports_.find(report);
  return it == reports_.end() ? Json::Value() : it->second;
}

void StandinService::SetState(int state, bool announce) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = state;
  // Without announce only the stored value changes; the responders send their own state messages
  // instead.
  if (!announce) return;
  Json::Value payload(Json::objectValue);
  payload["state"] = state;
  BroadcastLocked(EncodeFrame(0x1, braidnet::json::write(MakeMessage("report_current_state", payload))));
  // Queued frames leave only when Loop runs a turn, hence the wake after each broadcast.
  Wake();
}

int StandinService::state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

void StandinService::SetSilent(bool silent) {
  std::lock_guard<std::mutex> lock(mutex_);
  silent_ = silent;
}

void StandinService::SetReading(bool reading) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    reading_ = reading;
  }
  Wake();
}

void StandinService::SendPings(size_t size, int count) {
  // One ping frame of |size| 'p' bytes, queued |count| times to each open client.
  const std::string frame = EncodeFrame(0x9, std::string(size, 'p'));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < count; ++i) BroadcastLocked(frame);
  }
  Wake();
}

void StandinService::SetHandshakeMode(HandshakeMode mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  handshakeMode_ = mode;
}

void StandinService::SetHandshakeAnswer(const std::string& raw) {
  std::lock_guard<std::mutex> lock(mutex_);
  handshakeAnswer_ = raw;
}

void StandinService::SetRequestObserver(RequestObserver observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = std::move(observer);
}

int StandinService::PushEvent(const std::string& name, const Json::Value& payload) {
  return SendText(braidnet::json::write(MakeMessage(name, payload)));
}

int StandinService::SendText(const std::string& text) { return SendRaw(EncodeFrame(0x1, text)); }

// |bytes| are queued as they are, with no framing added.
int StandinService::SendRaw(const std::string& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int reached = BroadcastLocked(bytes);
  Wake();
  return reached;
}

void StandinService::StartFlood(const std::string& name, const Json::Value& payload) {
  std::lock_guard<std::mutex> lock(mutex_);
  floodFrame_ = EncodeFrame(0x1, braidnet::json::write(MakeMessage(name, payload)));
  Wake();
}

void StandinService::StopFlood() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Flood frames already queued are still written.
  floodFrame_.clear();
}

void StandinService::CloseClients() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& client : clients_) {
    // A client still in the handshake gets no close frame; it is closed once its queued bytes are
    // written.
    if (client->open && !client->closeAfterFlush) client->out += EncodeFrame(0x8, std::string("\x03\xE8", 2));
    client->closeAfterFlush = true;
  }
  Wake();
}

void StandinService::DropClients() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Acted on in Loop's next turn, which the wake starts.
  dropAll_ = true;
  Wake();
}

std::vector<ReceivedRequest> StandinService::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<ReceivedRequest>(requests_.begin(), requests_.end());
}

std::vector<ReceivedRequest> StandinService::RequestsNamed(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<ReceivedRequest> named;
  for (const ReceivedRequest& request : requests_) {
    if (request.name == name) named.push_back(request);
  }
  return named;
}

std::vector<ReceivedFrame> StandinService::Frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<ReceivedFrame>(frames_.begin(), frames_.end());
}

std::vector<std::string> StandinService::Handshakes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return handshakes_;
}

std::vector<int64_t> StandinService::HandshakeTimesMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return handshakeTimes_;
}

int StandinService::OpenClients() const {
  std::lock_guard<std::mutex> lock(mutex_);
  int open = 0;
  for (const auto& client : clients_) {
    if (client->open && !client->dead && !client->closeAfterFlush) ++open;
  }
  return open;
}

// The generation is not bumped: nothing waiting is woken by the clearing.
void StandinService::ClearRecords() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
  frames_.clear();
  framesBytes_ = 0;
  handshakes_.clear();
  handshakeTimes_.clear();
}

bool StandinService::WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    uint64_t seen;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Read before testing the condition, so a change between the test and the wait is not
      // missed.
      seen = generation_;
    }
    if (condition()) return true;
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_until(lock, deadline, [&] { return generation_ != seen; })) {
      lock.unlock();  // the condition takes the lock itself
      // One last test at the deadline, so a change that came just before it still counts.
      return condition();
    }
  }
}

bool StandinService::WaitForRequests(const std::string& name, size_t count, int timeoutMs) {
  return WaitUntil([&] { return RequestsNamed(name).size() >= count; }, timeoutMs);
}

bool StandinService::WaitForOpenClients(int count, int timeoutMs) {
  // An exact count, so waiting for zero also works after clients have gone.
  return WaitUntil([&] { return OpenClients() == count; }, timeoutMs);
}

}  // namespace standin
