#ifndef TESTS_NOTIFICATION_STALLPROBE_H_
#define TESTS_NOTIFICATION_STALLPROBE_H_

#include <glib.h>

#include <algorithm>
#include <chrono>

namespace notification_test {

// The longest gap between two turns of the GLib default main loop, in
// milliseconds, from the probe's making (or its last Reset) on. The loop's
// thread makes, reads and ends it.
class StallProbe {
 public:
  StallProbe() : source_(g_timeout_add(1, &StallProbe::Tick, this)) {}
  ~StallProbe() { g_source_remove(source_); }
  StallProbe(const StallProbe&) = delete;
  StallProbe& operator=(const StallProbe&) = delete;

  void Reset() {
    last_ = Clock::now();
    longestMs_ = 0;
  }
  double longestMs() const { return longestMs_; }

 private:
  using Clock = std::chrono::steady_clock;

  static gboolean Tick(gpointer data) {
    auto* probe = static_cast<StallProbe*>(data);
    const Clock::time_point now = Clock::now();
    probe->longestMs_ = std::max(
        probe->longestMs_, std::chrono::duration<double, std::milli>(now - probe->last_).count());
    probe->last_ = now;
    return G_SOURCE_CONTINUE;
  }

  Clock::time_point last_ = Clock::now();
  double longestMs_ = 0;
  guint source_;
};

}  // namespace notification_test

#endif  // TESTS_NOTIFICATION_STALLPROBE_H_
