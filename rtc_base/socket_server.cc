/*
 * Implements the wake-up wait shared by every socket server, the factory for the default server,
 * and the process-wide lock that signals use.
 */
#include "rtc_base/socket_server.h"

#include <chrono>

#include "rtc_base/signal.h"

namespace rtc {

void SocketServer::Wait(int cms) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto ready = [this] { return signaled_; };
  if (cms == kForever) {
    cv_.wait(lock, ready);
  } else {
    cv_.wait_for(lock, std::chrono::milliseconds(cms), ready);
  }
  // Cleared whether woken or timed out; a WakeUp that came before Wait is remembered and ends the
  // next Wait at once, and each wake-up counts only once.
  signaled_ = false;
}

void SocketServer::WakeUp() {
  std::lock_guard<std::mutex> lock(mutex_);
  signaled_ = true;
  cv_.notify_all();
}

std::unique_ptr<SocketServer> CreateDefaultSocketServer() {
  return std::make_unique<NullSocketServer>();
}

std::recursive_mutex& SignalGlobalLock() {
  // Never freed, so signals emitted while other statics are destroyed still find it.
  static std::recursive_mutex* lock = new std::recursive_mutex();
  return *lock;
}

}  // namespace rtc
