#ifndef TESTS_APP_API_SERVER_FIXTURE_H_
#define TESTS_APP_API_SERVER_FIXTURE_H_

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/api/ws_server.h"
#include "rtc_base/logging.h"
#include "tests/testing/tempdir.h"

namespace test_clients {

// Collects the log lines written while it lives, each of them: lines kept
// to a bounded rate (braidnet::LogRate) are all written meanwhile. Its state
// lives on the heap, so that the thread sanitizer sees its lock die with it.
class LogCapture : public rtc::LogSink {
 public:
  LogCapture();
  ~LogCapture() override;
  void OnLogMessage(const std::string& message) override;

  // Lines containing |text|, and how many.
  std::vector<std::string> Matching(const std::string& text);
  int Count(const std::string& text);
  // Waits until |count| lines contain |text|.
  bool WaitFor(const std::string& text, int count = 1, int timeoutMs = 10000);

 private:
  struct Lines {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
  };
  const std::unique_ptr<Lines> state_;
};

// Polls |done| until it holds or |timeoutMs| passed.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000);

// A copy of the fixture web root in a temporary folder ("root/"), with a
// file beside the root ("secret.txt") that no request may reach.
class FixtureRoot {
 public:
  static constexpr const char* kSecret = "outside the web root";
  FixtureRoot();
  const std::string& root() const { return root_; }
  std::string file(const std::string& relative) const { return root_ + relative; }
  std::string outside(const std::string& name) const { return dir_.file(name); }

 private:
  testing_util::TempDir dir_;
  std::string root_;  // ends in '/'
};

// A started server on an ephemeral port of 127.0.0.1, serving a fixture root.
// |pingSeconds| and |hangupSeconds| above 0 shorten the idle limits of its
// WebSocket sessions. A connection whose answer is under way is idle after
// |answerIdleSeconds| without its client taking a byte (shorter than the
// program's by default, so that tests of clients that stop end soon), and
// at most |maxConnections| are open at once.
class RunningServer {
 public:
  explicit RunningServer(bool protect = true, int pingSeconds = 0, int hangupSeconds = 0,
                         int answerIdleSeconds = kIdleSeconds,
                         size_t maxConnections = WebsocketServer::kMaxConnections);
  ~RunningServer();
  WebsocketServer& server() { return *server_; }
  // The listening port once the server listens (0 after 10 s without).
  int WaitForPort();
  const FixtureRoot& web() const { return web_; }

 private:
  FixtureRoot web_;
  std::unique_ptr<WebsocketServer> server_;
};

}  // namespace test_clients

#endif  // TESTS_APP_API_SERVER_FIXTURE_H_
