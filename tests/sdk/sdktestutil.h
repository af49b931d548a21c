#ifndef TESTS_SDK_SDKTESTUTIL_H_
#define TESTS_SDK_SDKTESTUTIL_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "sdk/clock.h"
#include "sdk/sdkclient.h"
#include "tests/testing/sanitizerbuild.h"

namespace sdktest {

// A clock the test moves; it starts far from 0.
class FakeClock : public braidnetsdk::Clock {
 public:
  int64_t NowMillis() override { return now_.load(); }
  void Advance(int64_t ms) { now_ += ms; }

 private:
  std::atomic<int64_t> now_{1000000};
};

// Collects values handed over from other threads; waits for a count.
template <typename T>
class Recorder {
 public:
  void Add(const T& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_.push_back(value);
    changed_.notify_all();
  }
  bool WaitForCount(size_t count, int timeoutMs = testing_util::WaitBoundMs(5000)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return values_.size() >= count; });
  }
  std::vector<T> values() {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_;
  }
  size_t size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<T> values_;
};

// A client for 127.0.0.1:|port|.
inline std::unique_ptr<braidnetsdk::SdkClient> MakeClient(int port, const braidnetsdk::ClientTuning& tuning) {
  braidnetsdk::ClientOptions options;
  braidnetsdk::DefaultOptions(&options);
  options.port = static_cast<uint16_t>(port);
  return std::make_unique<braidnetsdk::SdkClient>(options, tuning);
}

// A client for 127.0.0.1:|port| on |clock|.
inline std::unique_ptr<braidnetsdk::SdkClient> MakeClient(int port, std::shared_ptr<braidnetsdk::Clock> clock,
                                                          int64_t statsRenewalMs = 45000) {
  braidnetsdk::ClientTuning tuning;
  tuning.clock = std::move(clock);
  tuning.statsRenewalMs = statsRenewalMs;
  return MakeClient(port, tuning);
}

// A loopback port bound without listening: connections to it are refused,
// and no other test can take it while this lives.
class ReservedPort {
 public:
  ReservedPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port_ = ntohs(addr.sin_port);
    }
  }
  ~ReservedPort() {
    if (fd_ >= 0) close(fd_);
  }
  ReservedPort(const ReservedPort&) = delete;
  ReservedPort& operator=(const ReservedPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Destroys the client when it goes out of scope: declared after the data a
// test's callbacks use, it ends those callbacks before the data goes.
struct DestroyAtExit {
  std::unique_ptr<braidnetsdk::SdkClient>& client;
  ~DestroyAtExit() { client.reset(); }
};

// Polls |condition| (cheap checks only) until it holds or 5 s pass (longer
// in a sanitizer build).
template <typename F>
bool Eventually(F condition, int timeoutMs = testing_util::WaitBoundMs(5000)) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace sdktest

#endif  // TESTS_SDK_SDKTESTUTIL_H_
