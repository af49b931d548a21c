#include "tests/app_api/crowd_clients.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "tests/app_api/test_clients.h"

namespace test_clients {

void RaiseOwnDescriptorLimit(rlim_t wanted) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= wanted) return;
  limit.rlim_cur = std::min(wanted, limit.rlim_max);
  setrlimit(RLIMIT_NOFILE, &limit);
}

std::string Get(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

Readers::Readers(int port, const std::string& target, int count, int bytesPerSecond,
                 int receiveBuffer, int ticksPerSecond, int opensPerTick)
    : port_(port), request_(Get(target)),
      bytesPerTick_(std::max(1, bytesPerSecond / ticksPerSecond)), receiveBuffer_(receiveBuffer),
      ticksPerSecond_(ticksPerSecond), opensPerTick_(opensPerTick) {
  fds_.assign(static_cast<size_t>(count), -1);
  thread_ = std::thread([this] { Run(); });
}

Readers::~Readers() {
  stop_ = true;
  thread_.join();
  for (int fd : fds_) {
    if (fd >= 0) close(fd);
  }
}

void Readers::Run() {
  std::vector<char> buffer(static_cast<size_t>(bytesPerTick_));
  while (!stop_) {
    const auto tick = Clock::now();
    int opened = 0;
    for (int& fd : fds_) {
      if (fd >= 0) {
        const ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) continue;
        close(fd);
        fd = -1;
        ++cut_;
      }
      if (++opened > opensPerTick_) continue;
      fd = ConnectTo(port_, receiveBuffer_);
      if (fd >= 0 && send(fd, request_.data(), request_.size(), MSG_NOSIGNAL) < 0) {
        close(fd);
        fd = -1;
      }
    }
    std::this_thread::sleep_until(tick + std::chrono::milliseconds(1000 / ticksPerSecond_));
  }
}

namespace {

bool PageAnswered(int port, Clock::time_point deadline) {
  const int fd = ConnectTo(port);
  if (fd < 0) return false;
  const std::string request =
      "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  std::string answer;
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
    char buffer[4096];
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      struct pollfd readable = {fd, POLLIN, 0};
      if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) != 1) break;
      const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
      if (n <= 0) break;
      answer.append(buffer, static_cast<size_t>(n));
    }
  }
  close(fd);
  return answer.compare(0, 15, "HTTP/1.1 200 OK") == 0 &&
         answer.find("</html>") != std::string::npos;
}

}  // namespace

ProbeResult ProbePage(int port, Clock::duration duration,
                      const std::function<void()>& eachSecond) {
  ProbeResult result;
  const auto start = Clock::now();
  auto last_second = start;
  // When the page was first asked for since its last answer: the time
  // without an answer runs from there, so that the prober's own pauses
  // (|eachSecond| starting a command on a busy machine) don't count.
  bool waiting = false;
  Clock::time_point asked_since;
  while (Clock::now() - start < duration) {
    const auto asked = Clock::now();
    ++result.asked;
    if (!waiting) asked_since = asked;
    waiting = true;
    if (PageAnswered(port, asked + std::chrono::seconds(2))) {
      result.longestWithout = std::max(result.longestWithout, Clock::now() - asked_since);
      waiting = false;
    } else {
      ++result.lost;
    }
    if (eachSecond && Clock::now() - last_second >= std::chrono::seconds(1)) {
      last_second = Clock::now();
      eachSecond();
    }
    std::this_thread::sleep_until(asked + std::chrono::milliseconds(200));
  }
  if (waiting) result.longestWithout = std::max(result.longestWithout, Clock::now() - asked_since);
  return result;
}

void ExpectPageKept(const ProbeResult& probes) {
  EXPECT_GT(probes.asked, 0);
  EXPECT_LE(probes.lost * 50, probes.asked) << probes.lost << " of " << probes.asked << " lost";
  EXPECT_LT(probes.longestWithout, std::chrono::seconds(2))
      << std::chrono::duration_cast<std::chrono::milliseconds>(probes.longestWithout).count()
      << " ms without an answer";
}

namespace {

// The inodes of this machine's TCP sockets on |port| that a process holds.
std::set<std::string> HeldSocketInodes(int port) {
  // Asked over netlink: the text table of /proc changes under the reader
  // while connections come and go, and shows some twice.
  std::istringstream sockets(CommandOutput("ss -Htne '( sport = :" + std::to_string(port) + " )'"));
  std::set<std::string> inodes;
  std::string line;
  while (std::getline(sockets, line)) {
    const size_t at = line.find(" ino:");
    if (at == std::string::npos) continue;
    const size_t end = line.find(' ', at + 5);
    const std::string inode = line.substr(at + 5, end == std::string::npos ? end : end - at - 5);
    if (inode != "0") inodes.insert(inode);
  }
  return inodes;
}

}  // namespace

size_t AcceptedSockets(int port) {
  // A listing is no snapshot: a socket closed while it is made may be
  // shown beside one accepted in its place. A socket in two listings one
  // after the other was held all the time between them (a closed socket's
  // inode never comes back), so those were all held at the first one's end.
  const std::set<std::string> first = HeldSocketInodes(port);
  const std::set<std::string> second = HeldSocketInodes(port);
  size_t count = 0;
  for (const std::string& inode : first) count += second.count(inode);
  return count;
}

}  // namespace test_clients
