// Messages through the local web server's event endpoint, as a local client
// sends them: small masked text frames on one session. Prints the median
// time from sending a message to its subscriber having it (one at a time),
// and the rate of messages sent back to back.
//   event_frames_bench [messages]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/api/protocol_event.h"
#include "app/api/ws_server.h"
#include "rtc_base/logging.h"

namespace {

using Clock = std::chrono::steady_clock;

std::mutex g_mutex;
std::condition_variable g_arrived;
long g_count = 0;

bool SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

std::string MaskedText(const std::string& payload) {
  std::string frame = "\x81";
  frame += static_cast<char>(0x80 | payload.size());
  const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
  frame.append(reinterpret_cast<const char*>(mask), 4);
  for (size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
  return frame;
}

bool WaitCount(long count) {
  std::unique_lock<std::mutex> lock(g_mutex);
  return g_arrived.wait_for(lock, std::chrono::seconds(10), [&] { return g_count >= count; });
}

}  // namespace

int main(int argc, char** argv) {
  const long messages = argc > 1 ? atol(argv[1]) : 20000;
  rtc::LogMessage::ConfigureLogging("tstamp thread warning");
  char root[] = "/tmp/event-frames-XXXXXX";
  if (!mkdtemp(root)) return 1;
  std::ofstream(std::string(root) + "/index.html") << "<html></html>\n";

  AddEventSubscriber("greet", [](const Json::Value&) {
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_count;
    g_arrived.notify_all();
  });
  int status = 1;
  {
    WebsocketServer server("127.0.0.1", 0, root, "");
    server.Start();
    int port = 0;
    for (int i = 0; i < 1000 && !(port = server.ListeningPort()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    const std::string handshake = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                  "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                  "Sec-WebSocket-Version: 13\r\n"
                                  "Sec-WebSocket-Protocol: event-protocol\r\nOrigin: " +
                                  origin + "\r\n\r\n";
    std::string answer;
    char c;
    if (port && connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) == 0 &&
        SendAll(fd, handshake)) {
      while (answer.find("\r\n\r\n") == std::string::npos && recv(fd, &c, 1, 0) == 1) answer += c;
    }
    if (answer.rfind("HTTP/1.1 101", 0) != 0) {
      fprintf(stderr, "handshake failed\n");
    } else {
      const std::string frame = MaskedText("[\"greet\",{\"n\":12345}]");
      std::vector<double> micros;
      micros.reserve(static_cast<size_t>(messages));
      bool ok = true;
      for (long i = 0; ok && i < messages; ++i) {
        const Clock::time_point start = Clock::now();
        ok = SendAll(fd, frame) && WaitCount(i + 1);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      }
      std::string batch;
      for (long i = 0; i < messages; ++i) batch += frame;
      const Clock::time_point start = Clock::now();
      ok = ok && SendAll(fd, batch) && WaitCount(2 * messages);
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      if (ok) {
        std::sort(micros.begin(), micros.end());
        printf("event message one at a time: median %.1f us, p90 %.1f us (%ld messages)\n",
               micros[micros.size() / 2], micros[micros.size() * 9 / 10], messages);
        printf("event messages back to back: %.0f messages/s\n", messages / seconds);
        status = 0;
      } else {
        fprintf(stderr, "messages lost\n");
      }
    }
    close(fd);
  }
  ClearEventSubscribers();
  unlink((std::string(root) + "/index.html").c_str());
  rmdir(root);
  return status;
}
