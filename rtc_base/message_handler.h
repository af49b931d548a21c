#ifndef RTC_BASE_MESSAGE_HANDLER_H_
#define RTC_BASE_MESSAGE_HANDLER_H_

#include <cstdint>
#include <string>

#include "rtc_base/location.h"

namespace rtc {

// Payload of a posted message. The receiver's OnMessage owns and deletes it.
class MessageData {
 public:
  MessageData() = default;
  virtual ~MessageData() = default;
  MessageData(const MessageData&) = delete;
  MessageData& operator=(const MessageData&) = delete;
};

// A payload holding one value of any copyable type.
template <class T>
class TypedMessageData : public MessageData {
 public:
  explicit TypedMessageData(const T& data) : data_(data) {}
  const T& data() const { return data_; }
  T& data() { return data_; }

 private:
  T data_;
};

class MessageHandler;

// Matches every message id in Clear().
constexpr uint32_t MQID_ANY = static_cast<uint32_t>(-1);

struct Message {
  MessageHandler* phandler = nullptr;
  uint32_t message_id = 0;
  MessageData* pdata = nullptr;
  webrtc::Location posted_from;
};

// Receiver of posted messages. OnMessage runs on the thread the message was
// posted to. Destroying a handler drops (and deletes) every message still
// queued for it on any thread; it does not wait for an OnMessage that another
// thread is running at that moment, so owners stop posting first.
class MessageHandler {
 public:
  virtual ~MessageHandler();
  virtual void OnMessage(Message* msg) = 0;

 protected:
  MessageHandler() = default;

 private:
  MessageHandler(const MessageHandler&) = delete;
  MessageHandler& operator=(const MessageHandler&) = delete;
};

}  // namespace rtc

#endif  // RTC_BASE_MESSAGE_HANDLER_H_
