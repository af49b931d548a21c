#ifndef DESKTOPUI_THREADEDMESSAGEHANDLER_H_
#define DESKTOPUI_THREADEDMESSAGEHANDLER_H_

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "rtc_base/message_handler.h"
#include "rtc_base/thread.h"

// Receiver of a ThreadedMessageHandlerProxy's messages. OnMessage owns and
// deletes the message data.
class ThreadedMessageHandler {
 public:
  virtual void OnMessage(rtc::Message* msg) = 0;
  virtual ~ThreadedMessageHandler() = default;
};

// Lets an owner made and destroyed on one thread receive its messages and
// timers, by id, on another thread. The owner outlives its proxy. Once the
// proxy's destructor has begun no message reaches the owner, and the
// destructor waits for a delivery that is running on the target thread.
class ThreadedMessageHandlerProxy {
 public:
  // With a null |thread| the proxy makes and owns an unnamed thread.
  ThreadedMessageHandlerProxy(ThreadedMessageHandler* owner, std::shared_ptr<rtc::Thread> thread);
  virtual ~ThreadedMessageHandlerProxy();
  ThreadedMessageHandlerProxy(const ThreadedMessageHandlerProxy&) = delete;
  ThreadedMessageHandlerProxy& operator=(const ThreadedMessageHandlerProxy&) = delete;

  void Post(uint32_t id, rtc::MessageData* data);
  void PostDelayed(int delayMs, uint32_t id, rtc::MessageData* data);
  void Clear(uint32_t id);

  // How long the constructor waits for the handler to be installed (5 s;
  // tests shorten it).
  static void SetInstallTimeoutForTesting(int ms);

 private:
  class Handler : public rtc::MessageHandler {
   public:
    explicit Handler(ThreadedMessageHandler* owner) : owner_(owner) {}
    void OnMessage(rtc::Message* msg) override;
    // No message reaches the owner after this returns.
    void Detach();

   private:
    std::recursive_mutex mutex_;
    ThreadedMessageHandler* owner_;
  };

  // Shared with the installation task, which may run after a timed-out
  // constructor's proxy is gone.
  struct State {
    std::mutex mutex;
    std::condition_variable installed;
    Handler* handler = nullptr;
    bool destroyed = false;
  };

  std::shared_ptr<State> state_;
  std::shared_ptr<rtc::Thread> thread_;
};

#endif  // DESKTOPUI_THREADEDMESSAGEHANDLER_H_
