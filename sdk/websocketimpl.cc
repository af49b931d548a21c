#include "sdk/websocketimpl.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "rtc_base/logging.h"

namespace braidnetsdk {
namespace {

constexpr size_t kStackSize = 4194304;
constexpr int kFastPollMs = 10;
constexpr int kSlowPollMs = 40;
// Polls stay short for this long after each connect attempt.
constexpr int64_t kFastPollPeriodMs = 5001;
constexpr char kOrigin[] = "easywsclient://";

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

WebsocketImpl::~WebsocketImpl() {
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
  if (threadStarted_) pthread_join(thread_, nullptr);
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
  static_cast<WebsocketImpl*>(self)->Run();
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

void WebsocketImpl::WaitForWake(int64_t untilMs) {
  const int64_t left = untilMs - braidnetsdk::NowMillis();
  if (left <= 0) return;
  pollfd p = {wakeFd_, POLLIN, 0};
  poll(&p, wakeFd_ >= 0 ? 1 : 0, static_cast<int>(left));
}

void WebsocketImpl::Run() {
  isInReaderThread = true;
  const std::string url = "ws://" + host_ + ":" + std::to_string(port_) + "/";
  bool fastPoll = true;
  int64_t lastAttemptMs = 0;   // on the connection's clock
  int64_t nextAttemptAt = 0;   // real monotonic time
  for (;;) {
    // Whatever was signalled before the drain is seen by this turn.
    DrainWake();
    if (!IsRunning()) break;
    const int64_t now = clock_->NowMillis();
    if (!connection_ && braidnetsdk::NowMillis() >= nextAttemptAt) {
      connection_ = WebSocket::FromUrl(url, kOrigin, params_.handshakeTimeoutMs, stopFd_);
      fastPoll = true;
      lastAttemptMs = now;
      if (connection_) {
        connection_->SetWakeFd(wakeFd_);
        connected_ = true;
        RTC_LOG(LS_INFO) << "Connected to the service at " << url;
      } else {
        nextAttemptAt = braidnetsdk::NowMillis() + params_.reconnectDelayMs;
      }
    }
    const bool open = connection_ && connection_->GetReadyState() == WebSocket::OPEN;
    {
      std::lock_guard<std::recursive_mutex> lock(handlerLock_);
      MergePendingLocked(open);
    }
    if (!connection_) {
      WaitForWake(nextAttemptAt);
    } else {
      bool drop = false;
      switch (connection_->GetReadyState()) {
        case WebSocket::OPEN:
          if (now - lastAttemptMs >= kFastPollPeriodMs) fastPoll = false;
          connection_->Poll(fastPoll ? kFastPollMs : kSlowPollMs);
          connection_->Dispatch([this](const std::string& text) { OnMessageText(text); });
          break;
        case WebSocket::CLOSING:
          // One short poll writes the close frame; then the connection goes.
          connection_->Poll(kFastPollMs);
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
      }
    }
    ScanTimeouts();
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

void WebsocketImpl::Send(const std::string& name, const Json::Value& payload) {
  std::string text = BuildRequestMessage(name, payload);
  {
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (closed_) return;
    sendQueue_.push_back(std::move(text));
  }
  Wake();
}

void WebsocketImpl::Send(const std::string& name) { Send(name, Json::Value()); }

SubscriptionId WebsocketImpl::AddHandler(HandlerSpec spec, Completion completion) {
  const SubscriptionId id = NewSubscriptionId();
  AddHandler(id, std::move(spec), std::move(completion));
  return id;
}

void WebsocketImpl::AddHandler(SubscriptionId id, HandlerSpec spec, Completion completion) {
  auto handler = std::make_shared<Handler>();
  handler->spec = std::move(spec);
  handler->spec.completion = std::move(completion);
  handler->sentTimeMs = clock_->NowMillis();
  bool closed;
  {
    std::lock_guard<std::mutex> lock(sendMutex_);
    closed = closed_;
    if (!closed) {
      pending_.emplace_back(id, handler);
      hasPending_ = true;
      for (const std::string& text : handler->spec.outgoing) sendQueue_.push_back(text);
    }
  }
  if (closed) {
    if (handler->spec.wakeOnShutdown) CompleteWaiters({handler});
    return;
  }
  Wake();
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

void WebsocketImpl::DispatchMessage(const std::string& text) {
  if (text.size() < 5 || text[0] != '[' || text[1] != '"') return;
  const size_t end = text.find('"', 2);
  if (end == std::string::npos) return;
  const std::string name = text.substr(2, end - 2);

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
    if (remove && !handler.removed) EraseLocked(entry.first, entry.second);
  }
}

void WebsocketImpl::ScanTimeouts() {
  const int64_t now = clock_->NowMillis();
  std::lock_guard<std::recursive_mutex> lock(handlerLock_);
  std::vector<std::pair<SubscriptionId, HandlerPtr>> overdue;
  for (const auto& entry : handlers_) {
    const Handler& handler = *entry.second;
    if (handler.spec.timeoutMs != 0 && handler.awaitingFirst && !handler.spec.eventFilters.empty() &&
        now - handler.sentTimeMs > handler.spec.timeoutMs) {
      overdue.push_back(entry);
    }
  }
  if (overdue.empty()) return;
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
}

void WebsocketImpl::CompleteWaiters(std::vector<HandlerPtr> handlers) {
  const Json::Value error = LocalError("Unable to connect", kUnableToConnect);
  for (const HandlerPtr& handler : handlers) handler->spec.completion("sdk_error", "sdk_error", error);
}

}  // namespace braidnetsdk
