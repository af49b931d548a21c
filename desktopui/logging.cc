#include "desktopui/logging.h"

#include <stdio.h>
#include <time.h>

#include "base/logginghelpers.h"
#include "base/pathutils.h"
#include "base/unixfilesystem.h"
#include "desktopui/directories.h"
#include "rtc_base/file_rotating_log_sink.h"
#include "rtc_base/logging.h"

namespace {
constexpr size_t logFilesSize = 3145728;
constexpr size_t logFilesInstances = 2;
constexpr unsigned logFilesToKeep = 5;
}  // namespace

rtc::FileRotatingLogSink* setupLogging(const std::string& namePrefix) {
  const std::string logPath = getLogDirectory();
  rtc::FileRotatingLogSink* sink = setupLoggingIn(logPath, namePrefix);
  // The folder depends on who runs the program: said once, in the log.
  if (usesOwnLogDirectory()) {
    RTC_LOG(LS_INFO) << "logs, settings and crash dumps are kept in " << logPath
                     << " (the installed log folder is not writable)";
  } else {
    RTC_LOG(LS_INFO) << "logs, settings and crash dumps are kept in " << logPath;
  }
  return sink;
}

rtc::FileRotatingLogSink* setupLoggingIn(const std::string& logPath,
                                         const std::string& namePrefix) {
  rtc::Filesystem::GetFilesystem()->CreateFolder(rtc::Pathname(logPath, ""), 0755);

  char timeDateStamp[35];
  char logFileName[256];
  const time_t now = time(nullptr);
  struct tm utc;
  if (now != static_cast<time_t>(-1) && gmtime_r(&now, &utc) &&
      strftime(timeDateStamp, sizeof(timeDateStamp), "%Y%m%d_%H%M%S.log", &utc) > 0) {
    snprintf(logFileName, sizeof(logFileName), "%s_%s", namePrefix.c_str(), timeDateStamp);
  } else {
    snprintf(logFileName, sizeof(logFileName), "%s_unknown", namePrefix.c_str());
  }

  rtc::LogMessage::ConfigureLogging("tstamp thread info");
  auto* sink = new rtc::FileRotatingLogSink(logPath, logFileName, logFilesSize,
                                            logFilesInstances);
  if (!sink->Init()) {
    delete sink;
    return nullptr;
  }
  sink->DisableBuffering();
  rtc::LogMessage::AddLogToStream(sink, rtc::LS_INFO);

  struct tm local;
  char localText[44];
  if (now != static_cast<time_t>(-1) && localtime_r(&now, &local) &&
      strftime(localText, sizeof(localText), "%Y/%m/%d %H:%M:%S", &local) > 0) {
    RTC_LOG(LS_INFO) << "Local time is " << localText;
  } else {
    RTC_LOG(LS_INFO) << "Could not determine local time!";
  }

  braidnet::cleanupOldLogs(logPath.c_str(), namePrefix.c_str(), "log", logFilesToKeep);
  return sink;
}
