// The floor of the service round-trip benchmark: a bare ping-pong over a
// loopback TCP connection with frames the size of a masked WebSocket request
// and its reply, blocking reads and writes, no threads between.
//   loopback_pingpong [round trips]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr size_t kRequestBytes = 54;   // ["request_current_state",null,"braidnet_sdk"] + header
constexpr size_t kReplyBytes = 40;     // ["report_current_state",{"state":6}] + header

// read may return fewer bytes than asked, so this loops until size bytes have arrived; false on
// end of stream or error, which ends the server's loop.
bool ReadExactly(int fd, char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = read(fd, buffer + done, size - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? atoi(argv[1]) : 20000;
  // The address is left at port 0 so bind picks a free port; getsockname then writes it back into
  // address for the later connect.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    perror("listen");
    return 1;
  }
  // The server answers each full request with a zeroed reply of fixed size; contents are never
  // looked at, only sizes.
  std::thread server([listener] {
    const int fd = accept(listener, nullptr, nullptr);
    int on = 1;
    // TCP_NODELAY on both ends sends each small write at once instead of holding it under Nagle's
    // algorithm.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    char request[kRequestBytes];
    char reply[kReplyBytes] = {};
    while (ReadExactly(fd, request, sizeof(request))) {
      if (write(fd, reply, sizeof(reply)) != static_cast<ssize_t>(sizeof(reply))) break;
    }
    close(fd);
  });
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    perror("connect");
    return 1;
  }
  char request[kRequestBytes] = {};
  char reply[kReplyBytes];
  auto roundTrip = [&] {
    return write(fd, request, sizeof(request)) == static_cast<ssize_t>(sizeof(request)) &&
           ReadExactly(fd, reply, sizeof(reply));
  };
  // count / 10 untimed round trips warm the connection first, 2000 for the default 20000; their
  // results are ignored.
  for (int i = 0; i < count / 10; ++i) roundTrip();
  std::vector<double> us;
  us.reserve(count);
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    const auto t0 = Clock::now();
    if (!roundTrip()) {
      fprintf(stderr, "round trip %d failed\n", i);
      return 1;
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::sort(us.begin(), us.end());
  // The p99 sample is index size * 99 / 100, 19800 of 20000; the rate divides by the whole loop's
  // time, clock reads included.
  printf("%-16s %9.0f round trips/s   median %7.1f us   p99 %7.1f us\n", "loopback floor",
         count / seconds, us[us.size() / 2], us[us.size() * 99 / 100]);
  // Closing first makes the server's read return 0 so its loop ends; joining before this would
  // wait forever.
  close(fd);
  server.join();
  close(listener);
  return 0;
}
