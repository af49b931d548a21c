#ifndef RTC_BASE_LOCATION_H_
#define RTC_BASE_LOCATION_H_

namespace webrtc {

// Where a message was posted from: kept with each queued message for logs.
class Location {
 public:
  constexpr Location() = default;
  constexpr Location(const char* function_name, const char* file_name, int line)
      : function_name_(function_name), file_name_(file_name), line_(line) {}

  const char* function_name() const { return function_name_; }
  const char* file_name() const { return file_name_; }
  int line() const { return line_; }

 private:
  const char* function_name_ = "unknown";
  const char* file_name_ = "unknown";
  int line_ = -1;
};

}  // namespace webrtc

#define RTC_FROM_HERE ::webrtc::Location(__func__, __FILE__, __LINE__)

#endif  // RTC_BASE_LOCATION_H_
