#ifndef DESKTOPUI_LOGGING_H_
#define DESKTOPUI_LOGGING_H_

#include <string>

namespace rtc {
class FileRotatingLogSink;
}

// Opens the program's rotating file log in the log directory and trims the
// folder to the newest log files. Returns the sink (owned by the caller, who
// removes it from the log streams and deletes it at the end), or null when
// the log file can't be opened.
rtc::FileRotatingLogSink* setupLogging(const std::string& namePrefix);
// The same in another folder (tests).
rtc::FileRotatingLogSink* setupLoggingIn(const std::string& logPath,
                                         const std::string& namePrefix);

#endif  // DESKTOPUI_LOGGING_H_
