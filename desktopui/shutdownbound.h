#ifndef DESKTOPUI_SHUTDOWNBOUND_H_
#define DESKTOPUI_SHUTDOWNBOUND_H_

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

// The shutdown's own bound. Its steps wait on peers (the service's answer
// to the disconnect on exit, the notification daemon, the page's web
// process), each step with a time-out of its own; added up, or through a
// wait that has none, they could still hold the process past the point
// where a session or a run gives up on it and kills it, with nothing in the
// log. The bound ends the process once its limit has passed, logging the
// step it cut.
// Its thread also watches a descriptor for the rest of the shutdown (the
// quit signals noted meanwhile) and calls |onReadable| when it turns
// readable: the main loop, which would otherwise, no longer runs.
class ShutdownBound {
 public:
  // Above the longest single wait of the shutdown, the disconnect on exit's
  // 10 s.
  static constexpr std::chrono::milliseconds kLimit{20000};
  // The process's status when the bound cuts the shutdown.
  static constexpr int kCutStatus = 1;

  // Starts the clock. |fd| may be -1 (nothing to watch). Once the limit has
  // passed, the bound logs the step it cut and calls |onCut| with it on its
  // own thread; by default the process ends at once with kCutStatus.
  ShutdownBound(std::chrono::milliseconds limit, int fd, std::function<void()> onReadable,
                std::function<void(const std::string& step)> onCut = nullptr);
  // The shutdown ended within the limit: logs its time, ends the thread.
  ~ShutdownBound();
  ShutdownBound(const ShutdownBound&) = delete;
  ShutdownBound& operator=(const ShutdownBound&) = delete;

  // What the shutdown does from now on; |what| is a literal ("stopping the
  // worker thread").
  void Step(const char* what) { step_ = what; }

 private:
  void Watch();

  const std::chrono::steady_clock::time_point start_;
  const std::chrono::milliseconds limit_;
  const int fd_;
  std::function<void()> onReadable_;
  std::function<void(const std::string&)> onCut_;
  std::atomic<const char*> step_{"beginning the shutdown"};
  int wake_[2] = {-1, -1};  // written by the destructor
  std::thread thread_;
};

#endif  // DESKTOPUI_SHUTDOWNBOUND_H_
