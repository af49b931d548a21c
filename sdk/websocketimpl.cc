#include "sdk/websocketimpl.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <limits>

#include "base/safejson.h"
#include "rtc_base/logging.h"
#include "sdk/spinwait.h"

namespace braidnetsdk {
namespace {

constexpr size_t kStackSize = 4194304;
// How long a connection that is closing gets to write its close frame.
constexpr int kClosingPollMs = 10;
constexpr char kOrigin[] = "easywsclient://";
// After answering a waiting caller the connection thread watches this long
// for its next request, and then this long for that request's answer,
// before it sleeps in poll.
constexpr std::chrono::microseconds kNextRequestSpin{50};
constexpr std::chrono::microseconds kAnswerSpin{50};
// Meanwhile the socket is looked at every two microseconds (a system call each).
constexpr std::chrono::microseconds kSocketCheckEvery{2};
// After this many answers in a row that came later than a watch lasts,
// waits no longer watch first, but for one in kWatchProbeEvery.
constexpr uint32_t kSlowAnswersBeforeBackOff = 3;
constexpr uint32_t kWatchProbeEvery = 16;

std::atomic<SubscriptionId> g_nextSubscriptionId{0};

Json::Value LocalError(const char* text, int32_t code) {
  Json::Value error(Json::objectValue);
  error["msg"] = text;
  error["type"] = code;
  return error;
}

bool MentionsName(const HandlerSpec& spec, const std::string& name) {
  for (const std::string& reply : spec.replyNames) {
    if (reply == name) return true;
  }
  for (const EventFilter& filter : spec.eventFilters) {
    if (filter.event == name) return true;
  }
  return false;
}

}  // namespace

thread_local bool WebsocketImpl::isInReaderThread = false;
constexpr char WebsocketImpl::kConnectionEvent[];
constexpr int64_t WebsocketImpl::kNoDeadline;

SubscriptionId WebsocketImpl::NewSubscriptionId() { return g_nextSubscriptionId.fetch_add(1); }

WebsocketImpl::WebsocketImpl(const char* host, int port, ConnectionParams params)
    : host_(host ? host : ""),
      port_(port),
      params_(std::move(params)),
      clock_(params_.clock ? params_.clock : MonotonicClock()) {
  wakeFd_ = eventfd(0, EFD_CLOEXEC);  // blocking reads: see DrainWake
  stopFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ < 0 || stopFd_ < 0) RTC_LOG(LS_ERROR) << "eventfd failed; the service connection polls only";
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStackSize);
  threadStarted_ = pthread_create(&thread_, &attr, &WebsocketImpl::ThreadMain, this) == 0;
  pthread_attr_destroy(&attr);
  if (!threadStarted_) {
    RTC_LOG(LS_ERROR) << "Failed to start the service connection thread";
    std::lock_guard<std::mutex> lock(sendMutex_);
    closed_ = true;
  }
}

void WebsocketImpl::Dispose(std::unique_ptr<WebsocketImpl> impl) {
  if (!impl) return;
  if (!impl->threadStarted_ || !pthread_equal(pthread_self(), impl->thread_)) {
    impl.reset();
    return;
  }
  RTC_LOG(LS_WARNING) << "The service client was destroyed from its own callback; it ends after the callback";
  WebsocketImpl* self = impl.release();
  {
    std::lock_guard<std::mutex> lock(self->runMutex_);
    self->running_ = false;
  }
  {
    // Held by the dispatcher that runs this callback: nothing it has yet to
    // call is called.
    std::lock_guard<std::recursive_mutex> lock(self->handlerLock_);
    for (auto& entry : self->handlers_) entry.second->removed = true;
  }
  self->disposed_ = true;
  self->Wake();  // the loop must not wait once the callback returns
  pthread_detach(self->thread_);
}

WebsocketImpl::~WebsocketImpl() {
  const bool ownThread = threadStarted_ && pthread_equal(pthread_self(), thread_);
  if (ownThread && !disposed_) {
    // Would join itself and free the loop that is running this.
    RTC_LOG(LS_ERROR) << "The service connection was destroyed on its own thread; aborting";
    abort();
  }
  {
    std::lock_guard<std::mutex> lock(runMutex_);
    running_ = false;
  }
  Wake();
  if (stopFd_ >= 0) {
    const uint64_t one = 1;
    ssize_t ignored = write(stopFd_, &one, sizeof(one));
    (void)ignored;
  }
  if (threadStarted_ && !ownThread) pthread_join(thread_, nullptr);
  connection_.reset();

  std::vector<HandlerPtr> waiters;
  {
    std::lock_guard<std::recursive_mutex> handlerLock(handlerLock_);
    std::lock_guard<std::mutex> sendLock(sendMutex_);
    closed_ = true;
    for (auto& entry : handlers_) {
      if (entry.second->spec.wakeOnShutdown) waiters.push_back(entry.second);
    }
    for (auto& entry : pending_) {
      if (entry.second->spec.wakeOnShutdown) waiters.push_back(entry.second);
    }
    handlers_.clear();
    pending_.clear();
    sendQueue_.clear();
  }
  CompleteWaiters(std::move(waiters));
  if (wakeFd_ >= 0) close(wakeFd_);
  if (stopFd_ >= 0) close(stopFd_);
}

void* WebsocketImpl::ThreadMain(void* self) {
  pthread_setname_np(pthread_self(), "sdk-connection");
  WebsocketImpl* impl = static_cast<WebsocketImpl*>(self);
  impl->Run();
  // Disposed from one of its callbacks: the object is this thread's to free.
  if (impl->disposed_) delete impl;
  return nullptr;
}

bool WebsocketImpl::IsRunning() {
  std::lock_guard<std::mutex> lock(runMutex_);
  return running_;
}

void WebsocketImpl::Wake() {
  if (wakeFd_ < 0 || wakePending_.exchange(true)) return;
  const uint64_t one = 1;
  ssize_t ignored = write(wakeFd_, &one, sizeof(one));
  (void)ignored;
}

void WebsocketImpl::DrainWake() {
  // The descriptor is written only by the Wake that set the flag, right
  // after setting it: with the flag set this read returns at once or as
  // soon as that write lands, and with it clear there is nothing to read.
  if (wakeFd_ < 0 || !wakePending_.load()) return;
  uint64_t count;
  while (read(wakeFd_, &count, sizeof(count)) < 0 && errno == EINTR) {
  }
  wakePending_.store(false);
}

void WebsocketImpl::WaitForWake(int timeoutMs) {
  if (timeoutMs == 0) return;
  pollfd p = {wakeFd_, POLLIN, 0};
  poll(&p, wakeFd_ >= 0 ? 1 : 0, timeoutMs);
}

namespace {

// Milliseconds from |now| to |at| for a wait: 0 when past, -1 for "no
// deadline" (kNoDeadline), never more than an int holds.
int MillisUntil(int64_t at, int64_t now) {
  if (at == WebsocketImpl::kNoDeadline) return -1;
  const int64_t left = at - now;
  if (left <= 0) return 0;
  return left > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(left);
}

// The shorter of two waits, where -1 is "no limit".
int ShorterWait(int a, int b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return a < b ? a : b;
}

}  // namespace

void WebsocketImpl::Run() {
  isInReaderThread = true;
  const std::string url = "ws://" + host_ + ":" + std::to_string(port_) + "/";
  int64_t nextAttemptAt = 0;  // real monotonic time
  // Each turn waits once, in the connection's Poll or on the wake
  // descriptor, until there is work: bytes to read, room for bytes to
  // write, a request or handler queued (Wake), the next call time-out or
  // the next connect attempt. Nothing wakes it otherwise.
  for (;;) {
    // Whatever was signalled before the drain is seen by this turn.
    DrainWake();
    if (!IsRunning()) break;
    turns_.fetch_add(1, std::memory_order_relaxed);
    const bool attemptNow = attemptNow_.exchange(false);
    if (!connection_ && (attemptNow || braidnetsdk::NowMillis() >= nextAttemptAt)) {
      connection_ = WebSocket::FromUrl(url, kOrigin, params_.handshakeTimeoutMs, stopFd_, &refused_);
      if (connection_) {
        connection_->SetWakeFd(wakeFd_);
        connected_ = true;
        RTC_LOG(LS_INFO) << "Connected to the service at " << url;
        DispatchConnectionChange(true);
      } else {
        nextAttemptAt = braidnetsdk::NowMillis() + params_.reconnectDelayMs;
      }
    }
    const bool open = connection_ && connection_->GetReadyState() == WebSocket::OPEN;
    {
      std::lock_guard<std::recursive_mutex> lock(handlerLock_);
      MergePendingLocked(open);
    }
    // Time-outs are checked before the wait, so the wait can end at the
    // next one.
    const int64_t nextTimeout = ScanTimeouts(refused_ && !connection_);
    int waitMs = MillisUntil(nextTimeout, clock_->NowMillis());
    if (!connection_) {
      WaitForWake(ShorterWait(waitMs, MillisUntil(nextAttemptAt, braidnetsdk::NowMillis())));
      continue;
    }
    bool drop = false;
    switch (connection_->GetReadyState()) {
      case WebSocket::OPEN: {
        // Bytes that came with the handshake answer are already buffered:
        // they are handed on before the wait, which only sees the socket.
        const auto dispatch = [this](const std::string& text) { OnMessageText(text); };
        connection_->Dispatch(dispatch);
        // Set by the dispatches since the last wait.
        const bool answeredWaiter = answeredWaiter_;
        answeredWaiter_ = false;
        bool direct = false;
        if (waitMs != 0 && connection_->GetReadyState() == WebSocket::OPEN) {
          std::lock_guard<std::mutex> lock(sendMutex_);
          direct = directWrites_ = sendQueue_.empty() && !hasPending_ && connection_->IsIdleForWrite();
        }
        if (direct) {
          // Requests written by callers meanwhile go out in the order they
          // took sendMutex_, before anything queued after them.
          bool readable = answeredWaiter && SpinForNextAnswer();
          if (!readable) readable = connection_->Wait(waitMs);
          bool idle;
          {
            std::lock_guard<std::mutex> lock(sendMutex_);
            directWrites_ = false;
            idle = connection_->IsIdleForWrite();
          }
          if (readable || !idle) connection_->Poll(0);
        } else {
          connection_->Poll(waitMs);
        }
        connection_->Dispatch(dispatch);
        break;
      }
      case WebSocket::CLOSING:
        // One short poll writes the close frame; then the connection goes.
        connection_->Poll(kClosingPollMs);
        drop = true;
        break;
      default:
        drop = true;
        break;
    }
    if (drop || connection_->GetReadyState() == WebSocket::CLOSED) {
      connection_.reset();
      connected_ = false;
      RTC_LOG(LS_INFO) << "The service connection closed";
      nextAttemptAt = braidnetsdk::NowMillis() + params_.reconnectDelayMs;
      DispatchConnectionChange(false);
    }
  }

  // Requests queued during shutdown still go out on an open connection.
  if (connection_ && connection_->GetReadyState() == WebSocket::OPEN) {
    {
      std::lock_guard<std::recursive_mutex> lock(handlerLock_);
      MergePendingLocked(true);
    }
    connection_->Close();
    connection_->Poll(1);
  }
  connected_ = false;
}

void WebsocketImpl::DispatchConnectionChange(bool connected) {
  Json::Value payload(Json::objectValue);
  payload["connected"] = connected;
  Json::Value message(Json::arrayValue);
  message.append(kConnectionEvent);
  message.append(payload);
  DispatchLocal(braidnet::json::write(message));
}

void WebsocketImpl::MergePendingLocked(bool flush) {
  std::vector<std::pair<SubscriptionId, HandlerPtr>> added;
  std::deque<std::string> texts;
  {
    std::lock_guard<std::mutex> lock(sendMutex_);
    added.swap(pending_);
    hasPending_ = false;
    if (flush) texts.swap(sendQueue_);
  }
  for (auto& entry : added) handlers_.emplace(entry.first, std::move(entry.second));
  for (const std::string& text : texts) connection_->Send(text);
}

bool WebsocketImpl::AnswersComeQuickly() {
  if (slowAnswers_.load(std::memory_order_relaxed) < kSlowAnswersBeforeBackOff) return true;
  return skippedWatches_.fetch_add(1, std::memory_order_relaxed) % kWatchProbeEvery == 0;
}

void WebsocketImpl::NoteAnswerWatch(bool answered) {
  if (answered) {
    slowAnswers_.store(0, std::memory_order_relaxed);
  } else if (slowAnswers_.load(std::memory_order_relaxed) < kSlowAnswersBeforeBackOff) {
    slowAnswers_.fetch_add(1, std::memory_order_relaxed);
  }
}

bool WebsocketImpl::SpinForNextAnswer() {
  // Not for a service whose answers outlast the watch.
  if (slowAnswers_.load(std::memory_order_relaxed) >= kSlowAnswersBeforeBackOff) return false;
  // Each phase ends early when anything wakes the thread.
  const uint64_t sent = directSends_.load(std::memory_order_relaxed);
  const bool requested = SpinUntil(
      [this, sent] { return wakePending_.load() || directSends_.load(std::memory_order_relaxed) != sent; },
      kNextRequestSpin);
  if (!requested || wakePending_.load()) return false;
  bool readable = false;
  SpinUntil([this, &readable] { return wakePending_.load() || (readable = connection_->Wait(0)); }, kAnswerSpin,
            kSocketCheckEvery);
  return readable;
}

bool WebsocketImpl::WriteOrQueueLocked(std::string text) {
  if (directWrites_ && sendQueue_.empty()) {
    if (connection_->SendNow(text)) {
      directSends_.fetch_add(1, std::memory_order_relaxed);
      return true;
    }
    // The rest waits in the connection; what follows queues behind it.
    directWrites_ = false;
    return false;
  }
  sendQueue_.push_back(std::move(text));
  return false;
}

void WebsocketImpl::Send(const std::string& name, const Json::Value& payload) {
  std::string text = BuildRequestMessage(name, payload);
  bool written;
  {
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (closed_) return;
    written = WriteOrQueueLocked(std::move(text));
  }
  if (!written) Wake();
}

void WebsocketImpl::Send(const std::string& name) { Send(name, Json::Value()); }

SubscriptionId WebsocketImpl::AddHandler(HandlerSpec spec, Completion completion) {
  const SubscriptionId id = NewSubscriptionId();
  AddHandler(id, std::move(spec), std::move(completion));
  return id;
}

void WebsocketImpl::AddHandler(SubscriptionId id, HandlerSpec spec, Completion completion) {
  Register(id, std::move(spec), std::move(completion), false);
}

bool WebsocketImpl::AddWaitedHandler(SubscriptionId id, HandlerSpec spec, Completion completion) {
  return Register(id, std::move(spec), std::move(completion), true);
}

bool WebsocketImpl::Register(SubscriptionId id, HandlerSpec spec, Completion completion, bool callerWakes) {
  auto handler = std::make_shared<Handler>();
  handler->spec = std::move(spec);
  handler->spec.completion = std::move(completion);
  handler->sentTimeMs = clock_->NowMillis();
  // Only a new time-out or requests left in the queue need the connection
  // thread now; the handler itself is merged when the answer comes.
  bool wake = !callerWakes && handler->spec.timeoutMs != 0 && !handler->spec.eventFilters.empty();
  if (handler->spec.endsWhenRefused) {
    attemptNow_ = true;
    wake = true;
  }
  bool closed;
  {
    std::lock_guard<std::mutex> lock(sendMutex_);
    closed = closed_;
    if (!closed) {
      pending_.emplace_back(id, handler);
      hasPending_ = true;
      if (handler->spec.outgoing.empty()) wake = true;
      for (const std::string& text : handler->spec.outgoing) {
        if (!WriteOrQueueLocked(text)) wake = true;
      }
    }
  }
  if (closed) {
    if (handler->spec.wakeOnShutdown) CompleteWaiters({handler});
    return false;
  }
  if (wake) Wake();
  return !wake;
}

void WebsocketImpl::RemoveHandler(SubscriptionId id) {
  {
    std::lock_guard<std::mutex> lock(sendMutex_);
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (it->first == id) {
        pending_.erase(it);
        return;
      }
    }
  }
  std::lock_guard<std::recursive_mutex> lock(handlerLock_);
  auto it = handlers_.find(id);
  if (it != handlers_.end()) EraseLocked(id, it->second);
}

size_t WebsocketImpl::HandlerCount() {
  std::lock_guard<std::recursive_mutex> handlerLock(handlerLock_);
  std::lock_guard<std::mutex> sendLock(sendMutex_);
  return handlers_.size() + pending_.size();
}

void WebsocketImpl::EraseLocked(SubscriptionId id, const HandlerPtr& handler) {
  handler->removed = true;
  handlers_.erase(id);
}

void WebsocketImpl::DispatchMessage(const std::string& text) { Dispatch(text, false); }

void WebsocketImpl::DispatchLocal(const std::string& text) { Dispatch(text, true); }

void WebsocketImpl::Dispatch(const std::string& text, bool local) {
  if (disposed_) return;
  if (text.size() < 5 || text[0] != '[' || text[1] != '"') return;
  const size_t end = text.find('"', 2);
  if (end == std::string::npos) return;
  const std::string name = text.substr(2, end - 2);
  // The client's own events cannot be sent by the service.
  if (!local && name == kConnectionEvent) return;

  Json::Value message;
  bool parsed = false;
  auto ensureParsed = [&]() {
    if (parsed) return;
    parsed = true;
    ParseMessageJson(text, &message);
  };

  std::lock_guard<std::recursive_mutex> lock(handlerLock_);
  if (hasPending_) MergePendingLocked(false);
  // The walk runs over its own list: completions may add and remove
  // handlers, their own included, and the list keeps each one alive until
  // its call has returned.
  std::vector<std::pair<SubscriptionId, HandlerPtr>> matched;
  for (const auto& entry : handlers_) {
    if (MentionsName(entry.second->spec, name)) matched.push_back(entry);
  }
  for (const auto& entry : matched) {
    Handler& handler = *entry.second;
    bool remove = false;
    for (const std::string& reply : handler.spec.replyNames) {
      if (handler.removed) break;
      if (reply != name) continue;
      if (!handler.spec.wantsRawText) ensureParsed();
      handler.awaitingFirst = false;
      if (handler.spec.completion(name, text, message)) remove = true;
    }
    for (const EventFilter& filter : handler.spec.eventFilters) {
      if (handler.removed) break;
      if (filter.event != name) continue;
      if (!filter.members.empty() || !handler.spec.wantsRawText) ensureParsed();
      if (!FilterMatches(filter, name, message)) continue;
      handler.awaitingFirst = false;
      if (handler.spec.completion(name, text, message)) remove = true;
      break;
    }
    if (remove && !handler.removed) {
      EraseLocked(entry.first, entry.second);
      if (handler.spec.wakeOnShutdown && isInReaderThread) answeredWaiter_ = true;
    }
  }
}

int64_t WebsocketImpl::ScanTimeouts(bool refused) {
  if (disposed_) return kNoDeadline;
  const int64_t now = clock_->NowMillis();
  std::lock_guard<std::recursive_mutex> lock(handlerLock_);
  std::vector<std::pair<SubscriptionId, HandlerPtr>> overdue;
  int64_t next = kNoDeadline;
  for (const auto& entry : handlers_) {
    const Handler& handler = *entry.second;
    if (handler.spec.timeoutMs == 0 || !handler.awaitingFirst || handler.spec.eventFilters.empty()) continue;
    // Overdue once more than timeoutMs have passed.
    const int64_t dueAt = handler.sentTimeMs + handler.spec.timeoutMs + 1;
    if (now >= dueAt || (refused && handler.spec.endsWhenRefused)) {
      overdue.push_back(entry);
    } else if (next == kNoDeadline || dueAt < next) {
      next = dueAt;
    }
  }
  if (overdue.empty()) return next;
  const bool down = !connection_ || connection_->GetReadyState() == WebSocket::CLOSED;
  const Json::Value error = down ? LocalError("Unable to connect", kUnableToConnect)
                                 : LocalError("Timeout", kTimeout);
  for (const auto& entry : overdue) {
    Handler& handler = *entry.second;
    if (handler.removed) continue;
    handler.awaitingFirst = false;
    if (handler.spec.completion("sdk_error", "sdk_error", error) && !handler.removed) {
      EraseLocked(entry.first, entry.second);
    }
  }
  // Completions may have added handlers (merged, and their time-outs
  // counted, on the next turn, which their Wake starts at once).
  return next;
}

void WebsocketImpl::CompleteWaiters(std::vector<HandlerPtr> handlers) {
  const Json::Value error = LocalError("Unable to connect", kUnableToConnect);
  for (const HandlerPtr& handler : handlers) handler->spec.completion("sdk_error", "sdk_error", error);
}

}  // namespace braidnetsdk
