// Messages through the local web server's event endpoint, as a local client
// sends them: small masked text frames on one session. Prints the median
// time from sending a message to its subscriber having it (one at a time),
// and the rate of messages sent back to back.
//   event_frames_bench [messages]
#include <stdio.h>
#include <stdlib.h>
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
#include "tests/app_api/test_clients.h"
#include "rtc_base/logging.h"

namespace {

using Clock = std::chrono::steady_clock;

// g_count totals the "greet" events received over both phases; g_mutex guards it and g_arrived
// wakes WaitCount after each increment.
std::mutex g_mutex;
std::condition_variable g_arrived;
long g_count = 0;

// Blocks until the running total reaches count, not until count more arrive; returns false if 10
// seconds pass first, which main reports as lost messages.
bool WaitCount(long count) {
  std::unique_lock<std::mutex> lock(g_mutex);
  return g_arrived.wait_for(lock, std::chrono::seconds(10), [&] { return g_count >= count; });
}

}  // namespace

int main(int argc, char** argv) {
  const long messages = argc > 1 ? atol(argv[1]) : 20000;
  rtc::LogMessage::ConfigureLogging("tstamp thread warning");
  // mkdtemp rewrites the XXXXXX in place, so root then names the new folder that serves as the
  // server's document root.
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
    // Port 0 lets the system choose; this polls every 10 ms, at most 1000 times, leaving port 0 if
    // none appears.
    for (int i = 0; i < 1000 && !(port = server.ListeningPort()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    test_clients::WsClient client;
    if (!port || client.Connect(port, "http://127.0.0.1:" + std::to_string(port)) != 101) {
      fprintf(stderr, "handshake failed\n");
    } else {
      const std::string frame = test_clients::WsFrame(0x1, true, "[\"greet\",{\"n\":12345}]");
      std::vector<double> micros;
      micros.reserve(static_cast<size_t>(messages));
      bool ok = true;
      for (long i = 0; ok && i < messages; ++i) {
        const Clock::time_point start = Clock::now();
        // Waiting for i + 1 makes each sample span one send through its delivery; the first
        // failure ends the loop with ok false.
        ok = client.SendBytes(frame) && WaitCount(i + 1);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      }
      std::string batch;
      for (long i = 0; i < messages; ++i) batch += frame;
      const Clock::time_point start = Clock::now();
      // All frames go out in one write, and the count already holds the first phase's messages, so
      // with 20000 messages this waits for 40000.
      ok = ok && client.SendBytes(batch) && WaitCount(2 * messages);
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      if (ok) {
        std::sort(micros.begin(), micros.end());
        // After sorting, the median is index size / 2 and p90 index size * 9 / 10: 10000 and 18000
        // for 20000 samples.
        printf("event message one at a time: median %.1f us, p90 %.1f us (%ld messages)\n",
               micros[micros.size() / 2], micros[micros.size() * 9 / 10], messages);
        printf("event messages back to back: %.0f messages/s\n", messages / seconds);
        status = 0;
      } else {
        fprintf(stderr, "messages lost\n");
      }
    }
  }
  ClearEventSubscribers();
  unlink((std::string(root) + "/index.html").c_str());
  rmdir(root);
  return status;
}
