#ifndef TESTS_APP_API_CROWD_CLIENTS_H_
#define TESTS_APP_API_CROWD_CLIENTS_H_

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Crowds of clients of the local web server, and the page's probes beside
// them, for the tests of who gives way under pressure.
namespace test_clients {

using Clock = std::chrono::steady_clock;

// Raises this process's soft descriptor limit to |wanted| (at most the
// hard limit) when it is lower.
void RaiseOwnDescriptorLimit(rlim_t wanted);

// "GET |target|" with a loopback Host, the connection kept.
std::string Get(const std::string& target);

// |count| clients that each take |target| at about |bytesPerSecond|
// (through a receive buffer of |receiveBuffer| bytes when above 0), and ask
// again on a new connection when the server cuts them, until stopped. At
// most |opensPerTick| connect per tick of |ticksPerSecond|, so they come
// within a moment, not all at once.
class Readers {
 public:
  Readers(int port, const std::string& target, int count, int bytesPerSecond, int receiveBuffer,
          int ticksPerSecond = 4, int opensPerTick = 100);
  ~Readers();
  // Connections the server cut (each asked again).
  int cut() const { return cut_; }

 private:
  void Run();

  const int port_;
  const std::string request_;
  const int bytesPerTick_;
  const int receiveBuffer_;
  const int ticksPerSecond_;
  const int opensPerTick_;
  std::vector<int> fds_;
  std::atomic<int> cut_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The page asked for every 0.2 s, each answer within 2 s.
struct ProbeResult {
  int asked = 0;
  int lost = 0;
  // The longest time the page was asked for without an answer.
  Clock::duration longestWithout{};
};

// Asks for the page until |duration| passed, calling |eachSecond| about
// once a second meanwhile.
ProbeResult ProbePage(int port, Clock::duration duration,
                      const std::function<void()>& eachSecond = nullptr);
// At most 2 % lost, never 2 s without an answer.
void ExpectPageKept(const ProbeResult& probes);

// The accepted sockets of this process on |port|: the kernel's TCP
// sockets with an owner (sockets the listener has not accepted yet, and
// those closed with bytes left to send, have none), counting those held
// throughout two listings of them one after the other: at least that many
// were held at once.
size_t AcceptedSockets(int port);

}  // namespace test_clients

#endif  // TESTS_APP_API_CROWD_CLIENTS_H_
