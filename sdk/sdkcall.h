#ifndef SDK_SDKCALL_H_
#define SDK_SDKCALL_H_

#include <json/json.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/safejson.h"
#include "sdk/handlerrecord.h"
#include "sdk/sdkresult.h"
#include "sdk/spinwait.h"
#include "sdk/websocketimpl.h"

namespace braidnetsdk {

// The callback of a typed call: the user data and a copy of the result. It
// runs on the connection thread; for a persistent call true keeps the
// subscription and false ends it.
template <typename R>
using ResultCallback = bool (*)(void* userData, R result);

struct CallOptions {
  bool async = false;       // a callback was given
  bool persistent = false;  // the handler stays after an answer
  // A "report_settings_error" naming this setting ends the call.
  std::string settingName;

  CallOptions(bool async, bool persistent, std::string settingName)
      : async(async), persistent(persistent), settingName(std::move(settingName)) {}
  static CallOptions Persistent(bool async, std::string settingName = std::string()) {
    return CallOptions(async, true, std::move(settingName));
  }
  static CallOptions OneShot(bool async, std::string settingName = std::string()) {
    return CallOptions(async, false, std::move(settingName));
  }
};

// The record a call fills, shared by the caller and the completion.
template <typename R>
struct ResultHolder {
  std::mutex mutex;
  R result{};
};

// Fills the record from a message (under the holder's mutex) and says
// whether the call is complete.
template <typename R>
using ReplyParser =
    std::function<bool(const std::string& name, const std::string& text, const Json::Value& message, R& result)>;

// Calls the user's callback with the record; false when there is none.
template <typename R>
using CallbackInvoker = std::function<bool(R& result)>;

template <typename R>
CallbackInvoker<R> MakeInvoker(ResultCallback<R> callback, void* userData) {
  if (!callback) return nullptr;
  return [callback, userData](R& result) { return callback(userData, result); };
}

// An invoker for one-shot calls: the callback's answer does not matter.
template <typename R>
CallbackInvoker<R> MakeOneShotInvoker(ResultCallback<R> callback, void* userData) {
  if (!callback) return nullptr;
  return [callback, userData](R& result) {
    callback(userData, result);
    return false;
  };
}

// Wakes a synchronous caller. |ready| mirrors |done| for a caller that
// watches it for a moment before it sleeps on the condition.
struct DoneSignal {
  std::mutex mutex;
  std::condition_variable condition;
  bool done = false;
  std::atomic<bool> ready{false};
};

// How long a synchronous caller whose request went straight onto the
// socket watches for its answer before it sleeps: a local service answers
// most requests well within it, and the caller then needs no wake-up.
constexpr std::chrono::microseconds kCallerAnswerSpin{50};

// The completion of one call: turns replies, local errors and settings
// errors into the record and hands it to the callback or the waiting caller.
template <typename R>
class CompletionHandler {
 public:
  CompletionHandler(std::shared_ptr<DoneSignal> done, std::shared_ptr<ResultHolder<R>> holder, CallOptions options,
                    ReplyParser<R> parser, CallbackInvoker<R> invoker)
      : done_(std::move(done)),
        holder_(std::move(holder)),
        options_(std::move(options)),
        parser_(std::move(parser)),
        invoker_(std::move(invoker)) {}

  bool OnReply(const std::string& name, const std::string& text, const Json::Value& message) {
    std::unique_lock<std::mutex> lock(holder_->mutex);
    R& result = holder_->result;
    bool complete = false;
    if (name == "sdk_error") {
      const int32_t code = braidnet::json::hasMember(message, "type") ? braidnet::json::getInt(message, "type")
                                                                       : static_cast<int32_t>(kSdkError);
      const std::string msg = braidnet::json::hasMember(message, "msg") ? braidnet::json::getString(message, "msg")
                                                                         : std::string("Error from SDK");
      SdkResult::Set(result, code, msg);
      complete = true;
    } else if (name == "report_settings_error" && !options_.settingName.empty()) {
      const Json::Value& payload = braidnet::json::element(message, 1);
      if (braidnet::json::getString(payload, "setting") == options_.settingName &&
          braidnet::json::hasMember(payload, "msg")) {
        SdkResult::Set(result, braidnet::json::getInt(payload, "type"), braidnet::json::getString(payload, "msg"));
        complete = true;
      }
    } else {
      complete = parser_(name, text, message, result);
    }
    if (!complete) return false;
    if (options_.async) {
      const bool keep = invoker_ ? invoker_(result) : false;
      return !(options_.persistent && keep);
    }
    // The record is complete: released before the caller is told, so that
    // the caller reading it does not wait for this thread.
    lock.unlock();
    {
      std::lock_guard<std::mutex> doneLock(done_->mutex);
      done_->done = true;
      done_->ready.store(true, std::memory_order_release);
    }
    // Outside the lock: the woken caller does not wait for it again.
    done_->condition.notify_all();
    return true;
  }

 private:
  std::shared_ptr<DoneSignal> done_;
  std::shared_ptr<ResultHolder<R>> holder_;
  CallOptions options_;
  ReplyParser<R> parser_;
  CallbackInvoker<R> invoker_;
};

// Registers the call's handler (which queues its requests) and, for a
// synchronous call, waits for its first complete answer. A synchronous call
// on the connection thread would wait for itself: it fails with 3846.
// Returns the id the handler was registered under. |holder| must not be
// shared with anyone else before the call.
//
// Once an asynchronous call's handler is registered, the connection thread
// may be running its completion, holding the holder's mutex while the
// callback takes its owner's locks; an asynchronous call never takes that
// mutex, so an owner may call holding any mutex its callback takes.
template <typename R>
SubscriptionId CallAndWait(WebsocketImpl* connection, HandlerSpec spec, const std::shared_ptr<ResultHolder<R>>& holder,
                 const CallOptions& options, ReplyParser<R> parser, CallbackInvoker<R> invoker) {
  auto done = std::make_shared<DoneSignal>();
  // Until its handler is registered the holder is this call's alone: it is
  // filled without its mutex. So the caller's own locks are never taken
  // before the holder's, the order the connection thread's callbacks use.
  holder->result.isError = false;
  holder->result.code = kNoError;
  if (!options.async && WebsocketImpl::isInReaderThread) {
    SdkResult::SetSdkError(holder->result, kSyncCallFromCallback);
    return holder->result.subscriptionId;
  }
  if (!options.settingName.empty()) HandlerSpec::AddEventFilter(spec, "report_settings_error");
  spec.wakeOnShutdown = !options.async;
  const SubscriptionId id = WebsocketImpl::NewSubscriptionId();
  if (options.async) SdkResult::SetSdkError(holder->result, kAsyncCall);
  holder->result.subscriptionId = id;
  auto handler =
      std::make_shared<CompletionHandler<R>>(done, holder, options, std::move(parser), std::move(invoker));
  auto completion = [handler](const std::string& name, const std::string& text, const Json::Value& message) {
    return handler->OnReply(name, text, message);
  };
  if (options.async) {
    connection->AddHandler(id, std::move(spec), std::move(completion));
    return id;
  }
  const int64_t timeoutMs = spec.timeoutMs;
  const bool wakeAtTimeout = connection->AddWaitedHandler(id, std::move(spec), std::move(completion));
  // Sent already: the answer usually comes before a sleep would have begun.
  if (wakeAtTimeout && connection->AnswersComeQuickly()) {
    const bool answered = SpinUntilSet(done->ready, kCallerAnswerSpin);
    connection->NoteAnswerWatch(answered);
    if (answered) return id;
  }
  std::unique_lock<std::mutex> lock(done->mutex);
  const auto isDone = [&done] { return done->done; };
  if (wakeAtTimeout && timeoutMs > 0 && !done->condition.wait_for(lock, std::chrono::milliseconds(timeoutMs), isDone)) {
    // The connection thread was not told of this call: unanswered, it
    // would not see the time-out pass.
    lock.unlock();
    connection->Wake();
    lock.lock();
  }
  done->condition.wait(lock, isDone);
  return id;
}

}  // namespace braidnetsdk

#endif  // SDK_SDKCALL_H_
