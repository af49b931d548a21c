#ifndef RTC_BASE_THREAD_H_
#define RTC_BASE_THREAD_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtc_base/location.h"
#include "rtc_base/message_handler.h"
#include "rtc_base/socket_server.h"

namespace rtc {

class Thread;

// Keeps the list of live kit threads and wraps foreign threads (the main
// thread) as kit threads.
class ThreadManager {
 public:
  static ThreadManager* Instance();

  Thread* CurrentThread();
  // Makes the calling thread a kit thread (idempotent) and returns it. The
  // wrapped thread runs its messages only through ProcessMessages().
  Thread* WrapCurrentThread();
  // Undoes WrapCurrentThread() for the calling thread.
  void UnwrapCurrentThread();

  // Drops the handler's queued messages on every thread (handler teardown).
  void ClearAll(MessageHandler* handler);

 private:
  friend class Thread;
  ThreadManager() = default;
  void Add(Thread* thread);
  void Remove(Thread* thread);

  std::mutex mutex_;
  std::vector<Thread*> threads_;
};

// A thread with a message queue. Posted messages run in posting order;
// delayed ones when due (in due order, posting order for equal times).
// Stop() runs every message posted before it, then ends and joins the
// thread; delayed messages not yet due and posts made afterwards are
// deleted unrun.
// Each started thread runs on an alternate signal stack of its own, so a
// crash handler still runs after a stack overflow on it.
class Thread {
 public:
  static constexpr int kForever = -1;

  explicit Thread(std::unique_ptr<SocketServer> ss);
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // A thread over the kit's default socket server.
  static std::unique_ptr<Thread> Create();
  // A thread over a socket server that does no I/O.
  static std::unique_ptr<Thread> CreateWithSocketServer();

  // The calling thread's kit thread, or null.
  static Thread* Current();
  static void SleepMs(int millis);

  // Call before Start(); ignored on a running thread.
  bool SetName(const std::string& name);
  const std::string& name() const { return name_; }

  bool Start();
  // Asks the loop to end and joins it (see the class comment).
  void Stop();
  void Quit();
  bool IsQuitting() const { return quitting_.load(); }
  bool IsCurrent() const { return Current() == this; }
  bool IsRunning() const;

  void Post(const webrtc::Location& posted_from, MessageHandler* phandler,
            uint32_t id = 0, MessageData* pdata = nullptr);
  void PostDelayed(const webrtc::Location& posted_from, int delay_ms,
                   MessageHandler* phandler, uint32_t id = 0,
                   MessageData* pdata = nullptr);
  void PostTask(const webrtc::Location& posted_from, std::function<void()> task);
  void PostDelayedTask(const webrtc::Location& posted_from,
                       std::function<void()> task, int delay_ms);

  // Removes the handler's pending messages with the id (MQID_ANY: all) and
  // deletes their data. With |removed|, moves them there instead (the caller
  // then owns their data).
  void Clear(MessageHandler* phandler, uint32_t id = MQID_ANY,
             std::vector<Message>* removed = nullptr);

  // Runs due messages on the calling thread for up to |cms| milliseconds
  // (0: only what is due now). For wrapped threads and tests. Returns false
  // once the thread is quitting.
  bool ProcessMessages(int cms);

  // Number of queued messages, delayed ones included.
  size_t size() const;

 protected:
  // The loop. Subclasses may run their own loop around ProcessMessages().
  virtual void Run();

 private:
  struct DelayedMessage {
    int64_t due_ms;
    uint64_t seq;
    Message msg;
  };
  friend class ThreadManager;

  // Takes the next message due by |deadline_ms| (kForever: wait for one);
  // false when quitting and nothing is left, or when the deadline passed.
  bool Get(Message* msg, int64_t deadline_ms);
  void Dispatch(Message* msg);
  void ClearLocked(MessageHandler* phandler, uint32_t id,
                   std::vector<Message>* removed);
  void PostAt(const webrtc::Location& posted_from, int64_t due_ms,
              MessageHandler* phandler, uint32_t id, MessageData* pdata);
  void MoveDueMessagesLocked(int64_t now_ms);
  void DeleteAllQueued();

  void cv_wake();

  std::unique_ptr<SocketServer> ss_;
  std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Message> messages_;
  std::vector<DelayedMessage> delayed_;  // a heap ordered by (due, seq)
  uint64_t delayed_seq_ = 0;
  std::atomic<bool> quitting_{false};
  std::thread thread_;
  bool wrapped_ = false;
  std::mutex run_mutex_;  // serialises Start/Stop
};

}  // namespace rtc

#endif  // RTC_BASE_THREAD_H_
