#ifndef RTC_BASE_SIGNAL_H_
#define RTC_BASE_SIGNAL_H_

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace rtc {

// The one process-wide lock of multi-threaded-global signals.
std::recursive_mutex& SignalGlobalLock();

// A signal whose connect, disconnect and emit all run under one process-wide
// lock, so that a slot is never called while another thread changes the list.
template <class... Args>
class Signal {
 public:
  using Slot = std::function<void(Args...)>;

  // Returns an id for Disconnect.
  int Connect(Slot slot) {
    std::lock_guard<std::recursive_mutex> lock(SignalGlobalLock());
    slots_.emplace_back(++last_id_, std::move(slot));
    return last_id_;
  }

  void Disconnect(int id) {
    std::lock_guard<std::recursive_mutex> lock(SignalGlobalLock());
    for (auto it = slots_.begin(); it != slots_.end(); ++it) {
      if (it->first == id) {
        slots_.erase(it);
        return;
      }
    }
  }

  void DisconnectAll() {
    std::lock_guard<std::recursive_mutex> lock(SignalGlobalLock());
    slots_.clear();
  }

  // Whether any slot is connected: an emitter may then skip making what it
  // would pass.
  bool HasSlots() {
    std::lock_guard<std::recursive_mutex> lock(SignalGlobalLock());
    return !slots_.empty();
  }

  void operator()(Args... args) {
    std::lock_guard<std::recursive_mutex> lock(SignalGlobalLock());
    auto slots = slots_;  // a slot may disconnect itself
    for (auto& slot : slots) slot.second(args...);
  }

 private:
  std::vector<std::pair<int, Slot>> slots_;
  int last_id_ = 0;
};

}  // namespace rtc

#endif  // RTC_BASE_SIGNAL_H_
