/*
 * Runs an owner's messages on a target thread through a Handler that a posted task creates on that
 * thread, while the constructor waits up to the install timeout for it. State is shared with that
 * task only through a weak pointer, and holds the handler under its mutex. Post, PostDelayed and
 * Clear therefore either find the handler or drop the data. The destructor marks State destroyed,
 * takes the handler out, detaches it and posts its deletion to the target thread.
 */
#include "desktopui/threadedmessagehandler.h"

#include <atomic>
#include <chrono>

namespace {
// Atomic, because every constructor reads it on whatever thread it runs on, and
// SetInstallTimeoutForTesting writes it.
std::atomic<int> g_installTimeoutMs{5000};
}  // namespace

void ThreadedMessageHandlerProxy::SetInstallTimeoutForTesting(int ms) { g_installTimeoutMs = ms; }

void ThreadedMessageHandlerProxy::Handler::OnMessage(rtc::Message* msg) {
  // Detach takes this lock too, so it waits for a delivery in progress. The lock is recursive, so
  // a proxy destroyed from inside the owner's OnMessage on this thread can detach without
  // deadlocking itself.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (owner_) {
    owner_->OnMessage(msg);
  } else {
    // Once detached, the owner no longer takes ownership of the data, so it is freed here instead
    // of leaking.
    delete msg->pdata;
  }
}

void ThreadedMessageHandlerProxy::Handler::Detach() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  owner_ = nullptr;
}

ThreadedMessageHandlerProxy::ThreadedMessageHandlerProxy(ThreadedMessageHandler* owner,
                                                         std::shared_ptr<rtc::Thread> thread)
    : state_(std::make_shared<State>()), thread_(std::move(thread)) {
  if (!thread_) {
    thread_ = rtc::Thread::Create();
    thread_->Start();
  }
  std::weak_ptr<State> weakState = state_;
  // Installs the handler on the target thread. The weak pointer and the destroyed flag keep a task
  // that runs late, after a timed-out constructor's proxy is gone or its destructor has begun,
  // from installing anything.
  thread_->PostTask(RTC_FROM_HERE, [weakState, owner] {
    std::shared_ptr<State> state = weakState.lock();
    if (!state) return;
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->destroyed) return;
    delete state->handler;
    state->handler = new Handler(owner);
    state->installed.notify_all();
  });
  // With the default of 5000 ms, a target thread busy for longer lets the constructor return with
  // no handler. Posts then drop their data until the task runs.
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->installed.wait_for(lock, std::chrono::milliseconds(g_installTimeoutMs.load()),
                             [this] { return state_->handler != nullptr; });
}

ThreadedMessageHandlerProxy::~ThreadedMessageHandlerProxy() {
  Handler* handler;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->destroyed = true;
    handler = state_->handler;
    state_->handler = nullptr;
  }
  if (handler) {
    handler->Detach();
    // Deleted on its own thread, so that no delivery of it is running then;
    // its queued messages go with it. The task owns it: a thread that has
    // ended (as the worker thread has at the program's end) deletes the task
    // unrun, and the handler with it.
    std::shared_ptr<Handler> owned(handler);
    thread_->PostTask(RTC_FROM_HERE, [owned = std::move(owned)]() mutable { owned.reset(); });
  }
  thread_.reset();
}

void ThreadedMessageHandlerProxy::Post(uint32_t id, rtc::MessageData* data) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Post owns |data| in every case: when there is no handler yet, or no thread, the data is
  // deleted rather than queued.
  if (!state_->handler || !thread_) {
    delete data;
    return;
  }
  thread_->Post(RTC_FROM_HERE, state_->handler, id, data);
}

void ThreadedMessageHandlerProxy::PostDelayed(int delayMs, uint32_t id, rtc::MessageData* data) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (!state_->handler || !thread_) {
    delete data;
    return;
  }
  thread_->PostDelayed(RTC_FROM_HERE, delayMs, state_->handler, id, data);
}

void ThreadedMessageHandlerProxy::Clear(uint32_t id) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->handler && thread_) thread_->Clear(state_->handler, id);
}
