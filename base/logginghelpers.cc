#include "base/logginghelpers.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/fileutils.h"
#include "base/pathutils.h"
#include "base/unixfilesystem.h"
#include "rtc_base/file_rotating_log_sink.h"
#include "rtc_base/logging.h"

namespace braidnet {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Names written by setupLogging carry a "%Y%m%d_%H%M%S" stamp, which sorts
// by time in byte order. Legacy names carry "_MMDDYY." and are older than
// every stamped name.
bool HasTimeStamp(const std::string& name) {
  // <prefix>_YYYYMMDD_HHMMSS.log...
  const size_t log = name.find(".log");
  if (log == std::string::npos || log < 16) return false;
  const size_t start = log - 15;
  if (start == 0 || name[start - 1] != '_' || name[start + 8] != '_') return false;
  for (size_t i = 0; i < 15; ++i) {
    if (i == 8) continue;
    if (!IsDigit(name[start + i])) return false;
  }
  return true;
}

// The key of a legacy name <letters>_MMDDYY.<rest> is <letters>_YYMMDD.<rest>,
// so that legacy names sort among themselves by date; every other name is its
// own key.
std::string rotatingLogDateKey(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot < 8) return name;
  if (name[dot - 7] != '_' || !std::isalpha(static_cast<unsigned char>(name[dot - 8]))) return name;
  for (size_t i = dot - 6; i < dot; ++i) {
    if (!IsDigit(name[i])) return name;
  }
  return name.substr(0, dot - 6) + name.substr(dot - 2, 2) + name.substr(dot - 6, 2) +
         name.substr(dot - 4, 2) + name.substr(dot);
}

// The rotation index after ".log_", or -1 when it isn't a decimal number.
long RotationIndex(const std::string& name, size_t marker) {
  const std::string tail = name.substr(marker + 5);
  if (tail.empty() || tail.size() > 9) return -1;
  for (char c : tail) {
    if (!IsDigit(c)) return -1;
  }
  return std::strtol(tail.c_str(), nullptr, 10);
}

}  // namespace

bool rotatingLogSort(const std::string& a, const std::string& b) {
  const size_t ma = a.find(".log_");
  const size_t mb = b.find(".log_");
  if (ma != std::string::npos && mb != std::string::npos &&
      a.compare(0, ma, b, 0, mb) == 0) {
    // Same run: the higher rotation index is the older file. Names without a
    // number sort after numbered ones, then by text.
    const long ia = RotationIndex(a, ma);
    const long ib = RotationIndex(b, mb);
    if (ia >= 0 && ib >= 0) {
      if (ia != ib) return ib < ia;
    } else if ((ia >= 0) != (ib >= 0)) {
      return ia >= 0;
    }
    return a < b;
  }
  // Legacy names are older than stamped ones, whatever their text.
  const bool sa = HasTimeStamp(a);
  const bool sb = HasTimeStamp(b);
  if (sa != sb) return sb;
  return rotatingLogDateKey(a) < rotatingLogDateKey(b);
}

void cleanupOldLogs(const char* path, const char* namePrefix, const char* fileFormat,
                    unsigned filesToKeep) {
  const rtc::Pathname logPrefixPath(path, namePrefix);
  const rtc::Pathname logPath(logPrefixPath.folder(), "");
  const std::string logSuffix = std::string(".") + fileFormat;
  const std::string prefix = logPrefixPath.filename();

  std::vector<std::string> names;
  rtc::DirectoryIterator it;
  if (it.Iterate(logPath)) {
    do {
      const std::string name = it.Name();
      if (name.compare(0, prefix.size(), prefix) == 0 &&
          name.find(logSuffix) != std::string::npos) {
        names.push_back(name);
      }
    } while (it.Next());
  }
  if (names.size() <= filesToKeep) return;

  std::sort(names.begin(), names.end(), rotatingLogSort);
  rtc::UnixFilesystem* fs = rtc::Filesystem::GetFilesystem();
  // Newest last. Files still held by a running program count as kept and are
  // skipped; the next-oldest name goes in their place.
  size_t keep = filesToKeep;
  std::vector<bool> remove(names.size(), false);
  for (size_t i = names.size(); i-- > 0;) {
    if (keep > 0) {
      --keep;
      continue;
    }
    remove[i] = true;
  }
  for (size_t i = 0; i < names.size(); ++i) {
    if (!remove[i]) continue;
    const rtc::Pathname file(logPath.folder(), names[i]);
    if (rtc::FileRotatingLogSink::IsFileInUse(file.pathname())) {
      // In use: keep it instead of the oldest name still kept.
      for (size_t j = i + 1; j < names.size(); ++j) {
        if (!remove[j] && !rtc::FileRotatingLogSink::IsFileInUse(
                              rtc::Pathname(logPath.folder(), names[j]).pathname())) {
          remove[j] = true;
          break;
        }
      }
      continue;
    }
    if (fs->IsFile(file)) {
      RTC_LOG(LS_INFO) << "cleanup: removing file " << file.pathname();
      // Not if a running program took it meanwhile.
      if (!rtc::FileRotatingLogSink::DeleteFileIfUnused(file.pathname())) {
        RTC_LOG(LS_WARNING) << "cleanup: kept " << file.pathname() << " (in use or not deletable)";
      }
    }
  }
}

std::string toHexString(uint64_t value) {
  static const char kDigits[] = "0123456789abcdef";
  if (value == 0) return "0";
  std::string out;
  while (value) {
    out.insert(out.begin(), kDigits[value & 15]);
    value >>= 4;
  }
  return out;
}

std::string toHexString(const void* pointer) {
  return toHexString(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer)));
}

std::string EscapeForLog(const char* text, size_t length, size_t max_bytes) {
  std::string out;
  const size_t kept = length < max_bytes ? length : max_bytes;
  out.reserve(kept);
  for (size_t i = 0; i < kept; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f || c == '\\') {
      char escape[8];
      snprintf(escape, sizeof(escape), "\\x%02x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (kept < length) out += "...";
  return out;
}

}  // namespace braidnet
