/*
 * Formats log lines and delivers them. Each LogMessage collects text in its stream; its destructor
 * builds a prefix (elapsed and local time, thread name, file base name and line), then writes the
 * line to standard error when the severity reaches the debug threshold, and to each registered
 * sink whose own threshold it reaches. All settings live in one process-wide LogState. The
 * severities and switches are atomics, so IsNoop and the setters read or write them without the
 * mutex, while the sink list and all output are serialised by it.
 */
#include "rtc_base/logging.h"

#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"

namespace rtc {
namespace {

struct LogState {
  std::mutex mutex;  // guards streams and serialises output
  std::vector<std::pair<LogSink*, LoggingSeverity>> streams;
  std::atomic<int> debug_severity{LS_NONE};
  std::atomic<int> min_stream_severity{LS_NONE};
  std::atomic<bool> timestamps{false};
  std::atomic<bool> threads{false};
  // Set by the first time-stamped message, so elapsed times count from that message, not from
  // process start.
  int64_t start_ms = -1;  // the log clock, set at the first message
};

LogState& State() {
  // Allocated once and never destroyed, so it stays valid while other static objects are being
  // torn down.
  static LogState* state = new LogState();
  return *state;
}

void UpdateMinStreamSeverityLocked(LogState& s) {
  int min = LS_NONE;
  // With no sinks this stays LS_NONE, so IsNoop then depends on the debug severity alone.
  for (auto& stream : s.streams) min = std::min<int>(min, stream.second);
  s.min_stream_severity = min;
}

const char* BaseName(const char* file) {
  const char* end1 = strrchr(file, '/');
  const char* end2 = strrchr(file, '\\');
  // Whichever separator comes last wins; with neither, both pointers are null and the whole name
  // is kept.
  const char* end = end1 > end2 ? end1 : end2;
  return end ? end + 1 : file;
}

}  // namespace

LogMessage::LogMessage(const char* file, int line, LoggingSeverity sev)
    : file_(file), line_(line), severity_(sev) {}

LogMessage::~LogMessage() {
  LogState& s = State();
  std::string prefix;
  char buf[64];
  // Held through every delivery, so sinks receive whole lines one at a time and RemoveLogToStream
  // cannot return while a sink is being called.
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.timestamps) {
    const int64_t now = TimeMillis();
    if (s.start_ms < 0) s.start_ms = now;
    const int64_t elapsed = now - s.start_ms;
    // Example: 65432 ms elapsed prints [065:432].
    snprintf(buf, sizeof(buf), "[%03ld:%03ld]", static_cast<long>(elapsed / 1000),
             static_cast<long>(elapsed % 1000));
    prefix += buf;
    time_t t = time(nullptr);
    struct tm local;
    if (localtime_r(&t, &local)) {
      snprintf(buf, sizeof(buf), "[%02d-%02d-%02d %02d:%02d:%02d]", local.tm_mon + 1,
               local.tm_mday, local.tm_year % 100, local.tm_hour, local.tm_min,
               local.tm_sec);
      prefix += buf;
    }
  }
  if (s.threads) {
    Thread* thread = Thread::Current();
    if (thread && !thread->name().empty()) prefix += "[" + thread->name() + "] ";
  }
  if (file_) {
    prefix += "(";
    prefix += BaseName(file_);
    snprintf(buf, sizeof(buf), ":%d): ", line_);
    prefix += buf;
  }
  const std::string line = prefix + stream_.str() + "\n";
  // Higher enum values are more severe, so a threshold of LS_NONE keeps every real severity off
  // standard error.
  if (severity_ >= s.debug_severity) {
    ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
  }
  for (auto& stream : s.streams) {
    if (severity_ >= stream.second) stream.first->OnLogMessage(line);
  }
}

void LogMessage::ConfigureLogging(const char* params) {
  LogState& s = State();
  std::string text = params ? params : "";
  size_t pos = 0;
  while (pos < text.size()) {
    // Words are split on single blanks; empty words from doubled blanks and unknown words are
    // ignored, and a later severity word overrides an earlier one.
    size_t end = text.find(' ', pos);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(pos, end - pos);
    pos = end + 1;
    if (word == "tstamp") s.timestamps = true;
    else if (word == "thread") s.threads = true;
    else if (word == "verbose" || word == "sensitive") s.debug_severity = LS_VERBOSE;
    else if (word == "info") s.debug_severity = LS_INFO;
    else if (word == "warning") s.debug_severity = LS_WARNING;
    else if (word == "error") s.debug_severity = LS_ERROR;
    else if (word == "none") s.debug_severity = LS_NONE;
  }
}

void LogMessage::LogTimestamps(bool on) { State().timestamps = on; }
void LogMessage::LogThreads(bool on) { State().threads = on; }
void LogMessage::LogToDebug(LoggingSeverity min_sev) { State().debug_severity = min_sev; }

void LogMessage::AddLogToStream(LogSink* stream, LoggingSeverity min_sev) {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.streams.emplace_back(stream, min_sev);
  UpdateMinStreamSeverityLocked(s);
}

void LogMessage::RemoveLogToStream(LogSink* stream) {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (auto it = s.streams.begin(); it != s.streams.end();) {
    it = it->first == stream ? s.streams.erase(it) : it + 1;
  }
  UpdateMinStreamSeverityLocked(s);
}

bool LogMessage::IsNoop(LoggingSeverity sev) {
  LogState& s = State();
  // A statement is skipped only when its severity is below both the standard-error threshold and
  // the lowest sink threshold; the atomics make this check lock-free.
  return sev < s.debug_severity && sev < s.min_stream_severity;
}

}  // namespace rtc
