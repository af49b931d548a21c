#ifndef SDK_TYPEDCALL_H_
#define SDK_TYPEDCALL_H_

#include <memory>
#include <mutex>
#include <utility>

#include "sdk/sdkcall.h"
#include "sdk/sdkclient.h"

namespace braidnetsdk {

// The common frame of every typed call: 3840 without a connection, else the
// handler is registered through CallAndWait and the caller gets the pending
// record of an asynchronous call (3584, and the subscription id) or the
// answer of a synchronous one.
// A typed call only fills the HandlerSpec (requests, reply names, filters,
// time-out), picks its options and names its parser and invoker.
template <typename R>
R RunCall(SdkClient* client, HandlerSpec spec, const CallOptions& options, ReplyParser<R> parser,
          CallbackInvoker<R> invoker) {
  auto holder = std::make_shared<ResultHolder<R>>();
  WebsocketImpl* connection = client ? client->connection() : nullptr;
  if (!connection) {
    std::lock_guard<std::mutex> lock(holder->mutex);
    SdkResult::SetSdkError(holder->result, kSdkError);
    return holder->result;
  }
  const SubscriptionId id =
      CallAndWait<R>(connection, std::move(spec), holder, options, std::move(parser), std::move(invoker));
  if (options.async) {
    // The answer may have come in already; the caller gets the pending
    // record all the same, and the answer goes to the callback. The holder
    // is not touched: the connection thread may hold it while the callback
    // waits for a lock this caller holds.
    R pending{};
    SdkResult::SetSdkError(pending, kAsyncCall);
    pending.subscriptionId = id;
    return pending;
  }
  // A synchronous call's answer is complete; the completion has released
  // the holder or is about to (it runs no callback).
  std::lock_guard<std::mutex> lock(holder->mutex);
  return holder->result;
}

// A persistent subscription: asks |request| (no payload) once and follows
// every |report|. Without a callback it returns the first report.
template <typename R>
R RequestAndFollow(SdkClient* client, const char* request, const char* report, ReplyParser<R> parser,
                   ResultCallback<R> callback, void* userData) {
  HandlerSpec spec;
  HandlerSpec::AddRequest(spec, request);
  HandlerSpec::AddEventFilter(spec, report);
  return RunCall<R>(client, std::move(spec), CallOptions::Persistent(callback != nullptr), std::move(parser),
                    MakeInvoker(callback, userData));
}

// A plain result: no error, code 0, empty text.
inline SdkResult OkResult() { return SdkResult{}; }

// A record (plain unless named) holding one of the client's own codes.
template <typename R = SdkResult>
R SdkErrorResult(int32_t code) {
  R result{};
  SdkResult::SetSdkError(result, code);
  return result;
}

}  // namespace braidnetsdk

#endif  // SDK_TYPEDCALL_H_
