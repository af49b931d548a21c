// Page requests to the local web server while other local clients hold
// slow and idle connections: prints the median, 95th percentile and worst
// time of a request, and how many failed, without and with 100 slow
// sockets (headers a byte at a time), 100 idle ones and 8 endless chunked
// POSTs, and with 300 clients taking a large file at 1 KB a second through
// a 1 KB receive buffer, all reopened whenever the server closes them.
//
//   slow_sockets_bench [REQUESTS]
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/api/connection_gate.h"
#include "app/api/ws_server.h"
#include "rtc_base/logging.h"

namespace {

using Clock = std::chrono::steady_clock;

// The receive buffer is set before connect so that the small window holds from the handshake on;
// the 10 s receive timeout makes a stalled recv fail instead of hanging. Returns -1 when no
// connection is made.
int Connect(int port, int receiveBuffer = 0) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (receiveBuffer > 0) {
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
  }
  struct timeval timeout = {10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One request on a new connection, as a page load makes them; true when
// the whole answer came.
bool Request(int port, const std::string& target) {
  // Connection: close lets the server end the answer by closing, which is what ends the recv loop
  // below; a receive timeout ends it too. Success is judged from the status line alone.
  const int fd = Connect(port);
  if (fd < 0) return false;
  const std::string request = "GET " + target +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  bool ok = send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size());
  std::string answer;
  char buffer[16384];
  ssize_t n;
  while (ok && (n = recv(fd, buffer, sizeof(buffer), 0)) > 0) answer.append(buffer, n);
  close(fd);
  return ok && answer.rfind("HTTP/1.1 200", 0) == 0;
}

// Slow clients, each reopened when the server closes it.
class Attackers {
 public:
  // An fd of -1 marks a socket not yet open; the thread starts at once, opens every socket and
  // then keeps them going.
  Attackers(int port, int slow, int idle, int posts, int readers = 0) : port_(port) {
    for (int i = 0; i < slow; ++i) sockets_.push_back({-1, kSlow, 0});
    for (int i = 0; i < idle; ++i) sockets_.push_back({-1, kIdle, 0});
    for (int i = 0; i < posts; ++i) sockets_.push_back({-1, kPost, 0});
    for (int i = 0; i < readers; ++i) sockets_.push_back({-1, kRead, 0});
    thread_ = std::thread([this] { Run(); });
  }
  // The thread sees stop_ only between passes, so this can wait out a 100 ms sleep and any
  // connects in progress; sockets are closed only after the join, so the thread never uses a
  // closed fd.
  ~Attackers() {
    stop_ = true;
    thread_.join();
    for (Socket& s : sockets_) {
      if (s.fd >= 0) close(s.fd);
    }
  }
  // Counts sockets found closed, answered or cut and then reopened; first opens, and failed
  // connects retried on the next pass, are not counted.
  int reopened() const { return reopened_; }

 private:
  enum Kind { kSlow, kIdle, kPost, kRead };
  struct Socket {
    int fd;
    Kind kind;
    size_t sent;
  };
  void Open(Socket& s) {
    // Readers get a 1024-byte receive buffer and a keep-alive GET of the large file, which they
    // then drain slowly.
    s.fd = Connect(port_, s.kind == kRead ? 1024 : 0);
    s.sent = 0;
    if (s.fd >= 0 && s.kind == kRead) {
      const std::string get = "GET /large.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
      send(s.fd, get.data(), get.size(), MSG_NOSIGNAL);
    }
    // Only the chunked head is sent here; the chunks follow one per pass.
    if (s.fd >= 0 && s.kind == kPost) {
      const std::string head =
          "POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
      send(s.fd, head.data(), head.size(), MSG_NOSIGNAL);
    }
  }
  void Run() {
    const std::string slow_head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: ";
    for (Socket& s : sockets_) Open(s);
    while (!stop_) {
      for (Socket& s : sockets_) {
        if (s.fd < 0) {
          Open(s);
          continue;
        }
        // At most 100 bytes per 100 ms pass, about 1 KB a second; EAGAIN only means nothing has
        // arrived yet, while 0 or any other error means the server cut the socket.
        if (s.kind == kRead) {
          // 100 bytes each 100 ms; cut: open again.
          char taken[100];
          const ssize_t n = recv(s.fd, taken, sizeof(taken), MSG_DONTWAIT);
          if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
            close(s.fd);
            ++reopened_;
            Open(s);
          }
          continue;
        }
        // Idle sockets only ever reach this check and send nothing; any readable data or hang-up
        // with a zero timeout means the server answered or closed.
        struct pollfd p = {s.fd, POLLIN, 0};
        if (poll(&p, 1, 0) > 0) {  // closed (or answered): open again
          close(s.fd);
          ++reopened_;
          Open(s);
          continue;
        }
        // One byte per pass: first the header prefix, then 'a' forever, so the X-Padding line
        // never ends; about 10 bytes a second.
        if (s.kind == kSlow) {
          const char c = s.sent < slow_head.size() ? slow_head[s.sent] : 'a';
          send(s.fd, &c, 1, MSG_NOSIGNAL);
          ++s.sent;
        } else if (s.kind == kPost) {
          // A one-byte chunk, 6 bytes per pass; the closing zero-size chunk is never sent, so the
          // body never ends.
          send(s.fd, "1\r\na\r\n", 6, MSG_NOSIGNAL);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  const int port_;
  std::vector<Socket> sockets_;
  std::atomic<bool> stop_{false};
  std::atomic<int> reopened_{0};
  std::thread thread_;
};

// Alternates "/" and "/app.js"; failed requests are timed too, so a 10 s receive timeout shows in
// max. With 200 requests the median is index 100 and p95 index 190.
void Measure(const char* label, int port, int requests) {
  std::vector<double> times;
  int failed = 0;
  for (int i = 0; i < requests; ++i) {
    const auto start = Clock::now();
    if (!Request(port, i % 2 ? "/app.js" : "/")) ++failed;
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  printf("%-44s requests %d  failed %d  median %.2f ms  p95 %.2f ms  max %.2f ms\n", label,
         requests, failed, times[times.size() / 2], times[times.size() * 95 / 100], times.back());
}

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? atoi(argv[1]) : 200;
  rtc::LogMessage::LogToDebug(rtc::LS_NONE);
  // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
  char root[] = "/tmp/braidnet-slowbench-XXXXXX";
  if (!mkdtemp(root)) return 1;
  const std::string page = "<!doctype html>" + std::string(4000, 'x');
  const std::string script = "var x = '" + std::string(20000, 'y') + "';";
  FILE* f = fopen((std::string(root) + "/index.html").c_str(), "w");
  fwrite(page.data(), 1, page.size(), f);
  fclose(f);
  f = fopen((std::string(root) + "/app.js").c_str(), "w");
  fwrite(script.data(), 1, script.size(), f);
  fclose(f);
  // 4,000,000 bytes: at 1 KB a second a reader would take over an hour to finish it.
  const std::string large(4000 * 1000, 'z');
  f = fopen((std::string(root) + "/large.js").c_str(), "w");
  fwrite(large.data(), 1, large.size(), f);
  fclose(f);

  int port = 0;
  {
    // Port 0 lets the system choose; the loop waits up to 200 × 10 ms = 2 s for the listening
    // port.
    WebsocketServer server("127.0.0.1", 0, root, "");
    server.Start();
    for (int i = 0; i < 200 && (port = server.ListeningPort()) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (port == 0) return 1;
    Measure("alone", port, requests);
    {
      Attackers attackers(port, 100, 100, 8);
      // Gives the thread half a second to open its sockets and start sending before the timing.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      Measure("with 100 slow, 100 idle, 8 chunked-POST sockets", port, requests);
      // Long enough for the server's header time limit to cut them.
      std::this_thread::sleep_for(std::chrono::seconds(kRequestSeconds + 1));
      Measure("... after their header time ran out", port, requests);
      printf("slow sockets closed by the server and reopened: %d\n", attackers.reopened());
    }
    {
      // Readers run on their own, without slow, idle or POST sockets.
      Attackers readers(port, 0, 0, 0, 300);
      // Two seconds for the readers to connect and fill their small buffers.
      std::this_thread::sleep_for(std::chrono::seconds(2));
      Measure("with 300 readers taking 1 KB a second", port, requests);
      printf("readers cut by the server and reopened: %d\n", readers.reopened());
    }
  }
  // The server has been destroyed at the end of the block above, so it no longer serves these
  // files.
  for (const char* name : {"/index.html", "/app.js", "/large.js"}) unlink((std::string(root) + name).c_str());
  rmdir(root);
  return 0;
}
