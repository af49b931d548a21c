#ifndef RTC_BASE_SOCKET_SERVER_H_
#define RTC_BASE_SOCKET_SERVER_H_

#include <condition_variable>
#include <memory>
#include <mutex>

namespace rtc {

// What a thread waits on between messages. This system's threads do no socket
// I/O through the kit, so every server is a wake-up event; the two kinds
// differ only in name.
class SocketServer {
 public:
  static constexpr int kForever = -1;

  virtual ~SocketServer() = default;
  // Waits until WakeUp() or until |cms| milliseconds passed (kForever: no limit).
  virtual void Wait(int cms);
  virtual void WakeUp();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signaled_ = false;
};

// A socket server that does no I/O.
class NullSocketServer : public SocketServer {};

// The kit's default socket server.
std::unique_ptr<SocketServer> CreateDefaultSocketServer();

}  // namespace rtc

#endif  // RTC_BASE_SOCKET_SERVER_H_
