/*
 * Runs message loops. Each Thread keeps a queue of immediate messages and a heap of delayed ones
 * ordered by due time, both under its mutex. Post, PostAt and PostTask add to them from any thread
 * and wake the loop; Get moves due delayed messages into the immediate queue and hands them out in
 * order, and Dispatch calls the handler's OnMessage, which owns the payload. ThreadManager lists
 * the live threads so a dying MessageHandler can purge its messages from all of them. Quit stops
 * new posts and lets the loop drain what is immediate; Stop then joins the worker.
 */
#include "rtc_base/thread.h"

#include <signal.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>

#include "rtc_base/time_utils.h"

namespace rtc {
namespace {

// The Thread whose loop runs on this OS thread, set by Start's worker or by WrapCurrentThread.
thread_local Thread* g_current_thread = nullptr;

class TaskData : public MessageData {
 public:
  explicit TaskData(std::function<void()> task) : task_(std::move(task)) {}
  void Run() { task_(); }

 private:
  std::function<void()> task_;
};

// Runs posted closures. Lives for the whole process.
class TaskRunner : public MessageHandler {
 public:
  // In the shown code this runner only receives TaskData payloads posted by PostTask and
  // PostDelayedTask, so the cast holds; the payload is deleted after its closure runs.
  void OnMessage(Message* msg) override {
    auto* data = static_cast<TaskData*>(msg->pdata);
    data->Run();
    delete data;
  }
};

TaskRunner* GetTaskRunner() {
  // Never destroyed, so its MessageHandler destructor never purges queued tasks.
  static TaskRunner* runner = new TaskRunner();
  return runner;
}

// Ties on due time fall back to post sequence, so messages due in the same millisecond keep their
// posting order.
bool DueBefore(int64_t due_a, uint64_t seq_a, int64_t due_b, uint64_t seq_b) {
  return due_a != due_b ? due_a < due_b : seq_a < seq_b;
}

// Deletes payloads without dispatching them; callers run it after releasing their locks, so a
// payload destructor that posts or clears does not block on a mutex its caller still holds.
void DeleteMessages(std::vector<Message>* messages) {
  for (Message& msg : *messages) delete msg.pdata;
  messages->clear();
}

// Each kit thread runs with an alternate signal stack of its own, so that a
// crash handler installed with SA_ONSTACK still runs after a stack overflow
// on that thread. Installed when the thread starts; the stack it replaced
// (if any) comes back, and ours is freed, when the thread ends.
class AlternateSignalStack {
 public:
  static constexpr size_t kSize = 64 * 1024;

  AlternateSignalStack() {
    // Never smaller than the system's minimum signal-stack size.
    const size_t size = std::max<size_t>(kSize, SIGSTKSZ);
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    // On failure the thread runs without an alternate stack; memory_ stays null, so the destructor
    // does nothing.
    if (memory == MAP_FAILED) return;
    stack_t ss = {};
    ss.ss_sp = memory;
    ss.ss_size = size;
    if (sigaltstack(&ss, &previous_) != 0) {
      munmap(memory, size);
      return;
    }
    memory_ = memory;
    size_ = size;
  }
  ~AlternateSignalStack() {
    if (!memory_) return;
    stack_t current = {};
    if (sigaltstack(nullptr, &current) != 0 || current.ss_sp != memory_ ||
        (current.ss_flags & SS_ONSTACK)) {
      return;  // replaced by someone else, or in use: leave it
    }
    // A thread that had no alternate stack before gets none back, rather than a stack_t whose
    // pointer means nothing.
    if (previous_.ss_flags & SS_DISABLE) {
      stack_t off = {};
      off.ss_flags = SS_DISABLE;
      sigaltstack(&off, nullptr);
    } else {
      sigaltstack(&previous_, nullptr);
    }
    // Unmapped only after it is no longer installed.
    munmap(memory_, size_);
  }
  AlternateSignalStack(const AlternateSignalStack&) = delete;
  AlternateSignalStack& operator=(const AlternateSignalStack&) = delete;

 private:
  void* memory_ = nullptr;
  size_t size_ = 0;
  stack_t previous_ = {};
};

}  // namespace

// ThreadManager -------------------------------------------------------------

ThreadManager* ThreadManager::Instance() {
  static ThreadManager* instance = new ThreadManager();
  return instance;
}

Thread* ThreadManager::CurrentThread() { return g_current_thread; }

Thread* ThreadManager::WrapCurrentThread() {
  // A thread that already has a Thread keeps it.
  if (g_current_thread) return g_current_thread;
  Thread* thread = new Thread(CreateDefaultSocketServer());
  // Start refuses a wrapped thread, and only UnwrapCurrentThread deletes one.
  thread->wrapped_ = true;
  g_current_thread = thread;
  return thread;
}

void ThreadManager::UnwrapCurrentThread() {
  Thread* thread = g_current_thread;
  if (!thread || !thread->wrapped_) return;
  g_current_thread = nullptr;
  delete thread;
}

void ThreadManager::ClearAll(MessageHandler* handler) {
  std::vector<Message> removed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Thread* thread : threads_) {
      // Takes the manager's lock before each thread's; this is the only place both are held.
      std::lock_guard<std::mutex> thread_lock(thread->mutex_);
      thread->ClearLocked(handler, MQID_ANY, &removed);
    }
  }
  DeleteMessages(&removed);
}

void ThreadManager::Add(Thread* thread) {
  std::lock_guard<std::mutex> lock(mutex_);
  threads_.push_back(thread);
}

void ThreadManager::Remove(Thread* thread) {
  std::lock_guard<std::mutex> lock(mutex_);
  threads_.erase(std::remove(threads_.begin(), threads_.end(), thread),
                 threads_.end());
}

// MessageHandler --------------------------------------------------------------

MessageHandler::~MessageHandler() { ThreadManager::Instance()->ClearAll(this); }

// Thread -------------------------------------------------------------------

Thread::Thread(std::unique_ptr<SocketServer> ss) : ss_(std::move(ss)) {
  // Registered at construction, so ClearAll reaches it even before Start.
  ThreadManager::Instance()->Add(this);
}

Thread::~Thread() {
  // Joined first, so no loop is still reading the queues when they are emptied.
  Stop();
  ThreadManager::Instance()->Remove(this);
  DeleteAllQueued();
  // Touches only the calling OS thread's pointer.
  if (g_current_thread == this) g_current_thread = nullptr;
}

std::unique_ptr<Thread> Thread::Create() {
  return std::make_unique<Thread>(CreateDefaultSocketServer());
}

std::unique_ptr<Thread> Thread::CreateWithSocketServer() {
  return std::make_unique<Thread>(std::make_unique<NullSocketServer>());
}

Thread* Thread::Current() { return g_current_thread; }

void Thread::SleepMs(int millis) {
  // Zero or negative values return at once.
  if (millis > 0) std::this_thread::sleep_for(std::chrono::milliseconds(millis));
}

bool Thread::SetName(const std::string& name) {
  std::lock_guard<std::mutex> lock(run_mutex_);
  // The name is fixed while the worker runs.
  if (thread_.joinable()) return false;
  name_ = name;
  return true;
}

bool Thread::IsRunning() const { return thread_.joinable(); }

bool Thread::Start() {
  std::lock_guard<std::mutex> lock(run_mutex_);
  if (thread_.joinable() || wrapped_) return false;
  // Clears an earlier Quit, so a stopped thread can start again.
  quitting_ = false;
  thread_ = std::thread([this] {
    // Installed on the worker itself because sigaltstack works per thread; torn down as the lambda
    // returns.
    AlternateSignalStack signal_stack;
    g_current_thread = this;
    Run();
    g_current_thread = nullptr;
  });
  return true;
}

void Thread::Quit() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Delayed messages already due join the immediate queue so they still run; later ones never
    // will, since Get stops moving them once quitting.
    if (!quitting_) MoveDueMessagesLocked(TimeMillis());
    quitting_ = true;
  }
  cv_wake();
}

void Thread::Stop() {
  Quit();
  std::lock_guard<std::mutex> lock(run_mutex_);
  // A thread stopping itself from its own loop cannot join itself, so it only quits.
  if (thread_.joinable() && std::this_thread::get_id() != thread_.get_id()) {
    thread_.join();
  }
}

void Thread::Run() {
  Message msg;
  while (Get(&msg, kForever)) Dispatch(&msg);
  // What is left, such as delayed messages not yet due, is deleted without being dispatched.
  DeleteAllQueued();
}

bool Thread::ProcessMessages(int cms) {
  // Example: cms 50 at clock 1000 gives deadline 1050; a negative cms other than kForever gives
  // the current time, so only messages already due run.
  const int64_t deadline =
      cms == kForever ? kForever : TimeMillis() + std::max(cms, 0);
  Message msg;
  while (Get(&msg, deadline)) Dispatch(&msg);
  // True unless Quit was called.
  return !IsQuitting();
}

void Thread::Post(const webrtc::Location& posted_from, MessageHandler* phandler,
                  uint32_t id, MessageData* pdata) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A quitting thread accepts nothing, and the payload is then deleted below, outside the lock.
    if (!quitting_) {
      messages_.push_back(Message{phandler, id, pdata, posted_from});
      // Ownership has passed to the queue, so the delete below does nothing.
      pdata = nullptr;
    }
  }
  delete pdata;  // posted to a quitting thread
  cv_wake();
}

void Thread::PostDelayed(const webrtc::Location& posted_from, int delay_ms,
                         MessageHandler* phandler, uint32_t id,
                         MessageData* pdata) {
  // A zero or negative delay is an ordinary post and runs after the messages already queued.
  if (delay_ms <= 0) {
    Post(posted_from, phandler, id, pdata);
    return;
  }
  // Example: a delay of 200 at clock 5000 makes it due at 5200.
  PostAt(posted_from, TimeMillis() + delay_ms, phandler, id, pdata);
}

void Thread::PostAt(const webrtc::Location& posted_from, int64_t due_ms,
                    MessageHandler* phandler, uint32_t id, MessageData* pdata) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!quitting_) {
      // delayed_seq_ breaks ties between equal due times in posting order.
      delayed_.push_back(
          DelayedMessage{due_ms, delayed_seq_++, Message{phandler, id, pdata, posted_from}});
      // The comparator is reversed so std::push_heap's max-heap keeps the earliest due,
      // lowest-sequence message at the front.
      std::push_heap(delayed_.begin(), delayed_.end(),
                     [](const DelayedMessage& a, const DelayedMessage& b) {
                       return DueBefore(b.due_ms, b.seq, a.due_ms, a.seq);
                     });
      pdata = nullptr;
    }
  }
  delete pdata;
  cv_wake();
}

void Thread::PostTask(const webrtc::Location& posted_from,
                      std::function<void()> task) {
  Post(posted_from, GetTaskRunner(), 0, new TaskData(std::move(task)));
}

void Thread::PostDelayedTask(const webrtc::Location& posted_from,
                             std::function<void()> task, int delay_ms) {
  PostDelayed(posted_from, delay_ms, GetTaskRunner(), 0,
              new TaskData(std::move(task)));
}

void Thread::Clear(MessageHandler* phandler, uint32_t id,
                   std::vector<Message>* removed) {
  // Without a caller vector the removed payloads are deleted here, after unlocking; with one, the
  // caller receives them and must delete them.
  std::vector<Message> local;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ClearLocked(phandler, id, removed ? removed : &local);
  }
  DeleteMessages(&local);
}

void Thread::ClearLocked(MessageHandler* phandler, uint32_t id,
                         std::vector<Message>* removed) {
  auto matches = [&](const Message& msg) {
    return msg.phandler == phandler && (id == MQID_ANY || msg.message_id == id);
  };
  for (auto it = messages_.begin(); it != messages_.end();) {
    if (matches(*it)) {
      // Immediate messages keep their relative order.
      removed->push_back(*it);
      it = messages_.erase(it);
    } else {
      ++it;
    }
  }
  bool changed = false;
  for (auto it = delayed_.begin(); it != delayed_.end();) {
    if (matches(it->msg)) {
      removed->push_back(it->msg);
      it = delayed_.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  // Erasing from the middle breaks the heap order, so it is rebuilt, but only when something was
  // removed.
  if (changed) {
    std::make_heap(delayed_.begin(), delayed_.end(),
                   [](const DelayedMessage& a, const DelayedMessage& b) {
                     return DueBefore(b.due_ms, b.seq, a.due_ms, a.seq);
                   });
  }
}

size_t Thread::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts delayed messages that are not yet due as well.
  return messages_.size() + delayed_.size();
}

void Thread::MoveDueMessagesLocked(int64_t now_ms) {
  auto later = [](const DelayedMessage& a, const DelayedMessage& b) {
    return DueBefore(b.due_ms, b.seq, a.due_ms, a.seq);
  };
  // Example: fronts due at 100 (seq 2), 100 (seq 3) and 150 with now at 120: both 100s move in
  // sequence order and 150 stays.
  while (!delayed_.empty() && delayed_.front().due_ms <= now_ms) {
    std::pop_heap(delayed_.begin(), delayed_.end(), later);
    messages_.push_back(delayed_.back().msg);
    delayed_.pop_back();
  }
}

bool Thread::Get(Message* msg, int64_t deadline_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const int64_t now = TimeMillis();
    // Once quitting, delayed messages stay where they are and only the immediate queue drains.
    if (!quitting_) MoveDueMessagesLocked(now);
    if (!messages_.empty()) {
      *msg = messages_.front();
      messages_.pop_front();
      return true;
    }
    // Returns false only when quitting and nothing immediate is left.
    if (quitting_) return false;
    // Sleeps until the earlier of the caller's deadline and the next delayed message's due time.
    int64_t wake_at = deadline_ms;
    if (!delayed_.empty() &&
        (wake_at == kForever || delayed_.front().due_ms < wake_at)) {
      wake_at = delayed_.front().due_ms;
    }
    // A finite deadline that has passed with nothing ready ends the call.
    if (deadline_ms != kForever && now >= deadline_ms) return false;
    if (wake_at == kForever) {
      cv_.wait(lock);
    } else {
      // A post wakes it early through cv_wake; a spurious or early wake just loops and checks
      // again.
      cv_.wait_for(lock, std::chrono::milliseconds(std::max<int64_t>(wake_at - now, 1)));
    }
  }
}

void Thread::Dispatch(Message* msg) {
  // A message with no handler has its payload freed and nothing else.
  if (msg->phandler) {
    msg->phandler->OnMessage(msg);
  } else {
    delete msg->pdata;
  }
}

void Thread::DeleteAllQueued() {
  std::vector<Message> removed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Both queues are emptied under the lock and their payloads deleted after it is released.
    for (Message& m : messages_) removed.push_back(m);
    for (DelayedMessage& d : delayed_) removed.push_back(d.msg);
    messages_.clear();
    delayed_.clear();
  }
  DeleteMessages(&removed);
}

void Thread::cv_wake() { cv_.notify_all(); }

}  // namespace rtc
