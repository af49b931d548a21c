#ifndef RTC_BASE_LOGGING_H_
#define RTC_BASE_LOGGING_H_

#include <sstream>
#include <string>

namespace rtc {

enum LoggingSeverity { LS_VERBOSE, LS_INFO, LS_WARNING, LS_ERROR, LS_NONE };

// Receives formatted log lines (each ends in a line break).
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void OnLogMessage(const std::string& message) = 0;
};

// One log statement: collects the text and hands the formatted line to the
// standard-error stream and every sink whose severity it reaches.
class LogMessage {
 public:
  LogMessage(const char* file, int line, LoggingSeverity sev);
  ~LogMessage();
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  std::ostream& stream() { return stream_; }

  // Options, separated by blanks: "tstamp" (time stamps), "thread" (thread
  // names), and a severity word ("verbose", "info", "warning", "error",
  // "none") that sets what reaches standard error.
  static void ConfigureLogging(const char* params);
  static void LogTimestamps(bool on);
  static void LogThreads(bool on);
  static void LogToDebug(LoggingSeverity min_sev);

  // After RemoveLogToStream returns, the sink receives nothing more, even
  // from lines being written on other threads at that moment.
  static void AddLogToStream(LogSink* stream, LoggingSeverity min_sev);
  static void RemoveLogToStream(LogSink* stream);

  static bool IsNoop(LoggingSeverity sev);

 private:
  const char* file_;
  int line_;
  LoggingSeverity severity_;
  std::ostringstream stream_;
};

// Makes "if (noop) ; else LogMessage(...).stream() << ..." a void expression.
class LogMessageVoidify {
 public:
  void operator&(std::ostream&) {}
};

}  // namespace rtc

#define RTC_LOG_V(sev)                        \
  !(!::rtc::LogMessage::IsNoop(sev))          \
      ? (void)0                               \
      : ::rtc::LogMessageVoidify() &          \
            ::rtc::LogMessage(__FILE__, __LINE__, sev).stream()
#define RTC_LOG(sev) RTC_LOG_V(::rtc::sev)

#endif  // RTC_BASE_LOGGING_H_
