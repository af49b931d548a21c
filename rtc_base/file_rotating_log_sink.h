#ifndef RTC_BASE_FILE_ROTATING_LOG_SINK_H_
#define RTC_BASE_FILE_ROTATING_LOG_SINK_H_

#include <cstddef>
#include <mutex>
#include <string>

#include "rtc_base/logging.h"

namespace rtc {

// Writes log lines into |dir|/|prefix|_0. When that file would pass
// |max_file_size|, |prefix|_1 is deleted, _0 becomes _1 and a new _0 is
// opened (|num_files| is 2 in this system). Files stay open close-on-exec
// and hold a shared lock while this sink lives, so that a log cleanup in any
// process can tell that they are in use. A new _0 is always a file of this
// sink's own: when another live sink holds that name, Init() fails.
class FileRotatingLogSink : public LogSink {
 public:
  FileRotatingLogSink(const std::string& dir, const std::string& prefix,
                      size_t max_file_size, size_t num_files);
  ~FileRotatingLogSink() override;
  FileRotatingLogSink(const FileRotatingLogSink&) = delete;
  FileRotatingLogSink& operator=(const FileRotatingLogSink&) = delete;

  // Deletes the folder's files whose names begin with the prefix (except
  // those another live sink holds), then opens _0. False when it can't.
  bool Init();
  // Lines are written straight through; there is no buffer to switch off.
  bool DisableBuffering() { return true; }

  void OnLogMessage(const std::string& message) override;

  // Path of the file being written ("" before Init).
  std::string current_path() const;

  // True when some sink, in this or another process, holds the file. The
  // check never disturbs that sink.
  static bool IsFileInUse(const std::string& path);
  // Deletes the file unless a sink holds it, holding an exclusive lock while
  // it deletes, so a held file is never deleted. True when the file is gone.
  static bool DeleteFileIfUnused(const std::string& path);

 private:
  std::string FilePath(size_t index) const;
  bool OpenCurrent();
  void Rotate();

  const std::string dir_;
  const std::string prefix_;
  const size_t max_file_size_;
  const size_t num_files_;
  mutable std::mutex mutex_;
  int fd_ = -1;
  int held_fds_[8];  // older files we still hold, index i for _i
  size_t written_ = 0;
};

}  // namespace rtc

#endif  // RTC_BASE_FILE_ROTATING_LOG_SINK_H_
