#include "base/lingeringoutput.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/logginghelpers.h"
#include "base/lograte.h"
#include "rtc_base/logging.h"

namespace braidnet {
namespace {

// Read from one output per turn of the loop before the others get theirs.
constexpr size_t kReadPerTurnBytes = 64 * 1024;

struct Entry {
  int fd;
  std::string command;
  std::string output;
  int status;
  CommandReplyTarget reply;
  std::string line;  // the start of a line not logged yet
};

struct Reader {
  std::mutex mutex;
  bool stopped = false;                  // under mutex
  std::vector<Entry> incoming;           // under mutex: adopted, not yet read
  std::unique_ptr<rtc::Thread> thread;   // under mutex
  std::vector<int> keptOpen;             // under mutex
  std::vector<Entry> entries;            // the thread's; Stop's once it has ended
  std::atomic<size_t> open{0};
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
};

// Never deleted: its thread may still read as the process ends.
Reader& TheReader() {
  static Reader* reader = new Reader();
  return *reader;
}

void Wake(Reader& reader) {
  const uint64_t one = 1;
  if (reader.wake >= 0) (void)!write(reader.wake, &one, sizeof(one));
}

// Logs the line |entry| has gathered and starts the next.
void LogLine(Entry* entry) {
  static LogRate rate("later output of commands", 50);
  BRAIDNET_LOG_RATED(rate, LS_INFO) << "later output of " << entry->command << ": "
                                    << EscapeForLog(entry->line, LingeringOutput::kMaxLineBytes);
  entry->line.clear();
}

// Adds what was read to the reply's output and logs each line it ends; of
// a line longer than kMaxLineBytes only the start is kept ("..." marks it).
void Take(Entry* entry, const char* data, size_t size) {
  AppendCommandOutput(&entry->output, data, size);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      LogLine(entry);
    } else if (entry->line.size() <= LingeringOutput::kMaxLineBytes) {
      entry->line += data[i];
    }
  }
}

// Reads what |entry| has now; true once its output has ended.
bool ReadSome(Entry* entry) {
  return ReadCommandOutput(entry->fd, kReadPerTurnBytes,
                           [entry](const char* data, size_t size) { Take(entry, data, size); });
}

void Finish(Reader& reader, Entry* entry) {
  if (!entry->line.empty()) LogLine(entry);
  close(entry->fd);
  reader.open--;
  RTC_LOG(LS_INFO) << "output ended: " << entry->command;
  entry->reply.Deliver(entry->output, entry->status);
}

void Abandon(Reader& reader, Entry* entry) {
  RTC_LOG(LS_WARNING) << "shutdown: abandoning the output of " << entry->command;
  {
    std::lock_guard<std::mutex> lock(reader.mutex);
    reader.keptOpen.push_back(entry->fd);
  }
  entry->reply.Deliver(entry->output, -1);
}

// The reading thread's loop, until Stop.
void ReadLoop(Reader& reader) {
  std::vector<pollfd> fds;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(reader.mutex);
      if (reader.stopped) return;
      for (Entry& entry : reader.incoming) reader.entries.push_back(std::move(entry));
      reader.incoming.clear();
    }
    fds.assign(1, pollfd{reader.wake, POLLIN, 0});
    for (const Entry& entry : reader.entries) fds.push_back(pollfd{entry.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      RTC_LOG(LS_ERROR) << "cannot wait for the output of commands, errno " << errno;
      return;
    }
    if (fds[0].revents) {
      uint64_t count;
      (void)!read(reader.wake, &count, sizeof(count));
    }
    // From the back, so that erasing keeps the earlier indices.
    for (size_t i = reader.entries.size(); i-- > 0;) {
      if (fds[i + 1].revents == 0) continue;
      Entry& entry = reader.entries[i];
      if (!ReadSome(&entry)) continue;
      Finish(reader, &entry);
      reader.entries.erase(reader.entries.begin() + static_cast<std::ptrdiff_t>(i));
    }
    LogRate::WriteDueCounts();
  }
}

}  // namespace

void LingeringOutput::Adopt(int fd, const std::string& command, std::string output, int status,
                            const CommandReplyTarget& reply) {
  Reader& reader = TheReader();
  Entry entry{fd, command, std::move(output), status, reply, std::string()};
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  {
    std::lock_guard<std::mutex> lock(reader.mutex);
    if (!reader.stopped && reader.wake >= 0) {
      if (!reader.thread) {
        reader.thread = rtc::Thread::CreateWithSocketServer();
        reader.thread->SetName("sys-cmd-output");
        reader.thread->Start();
        reader.thread->PostTask(RTC_FROM_HERE, [&reader] { ReadLoop(reader); });
      }
      RTC_LOG(LS_INFO) << "output still open after the command ended, read on: " << command;
      reader.incoming.push_back(std::move(entry));
      reader.open++;
      Wake(reader);
      return;
    }
  }
  Abandon(reader, &entry);
}

void LingeringOutput::KeepOpen(int fd) {
  Reader& reader = TheReader();
  std::lock_guard<std::mutex> lock(reader.mutex);
  reader.keptOpen.push_back(fd);
}

void LingeringOutput::Stop() {
  Reader& reader = TheReader();
  std::unique_ptr<rtc::Thread> thread;
  {
    std::lock_guard<std::mutex> lock(reader.mutex);
    reader.stopped = true;
    thread = std::move(reader.thread);
  }
  Wake(reader);
  // The loop returns at its next turn: it only reads what is there.
  if (thread) thread->Stop();
  std::vector<Entry> left = std::move(reader.entries);
  reader.entries.clear();
  {
    std::lock_guard<std::mutex> lock(reader.mutex);
    for (Entry& entry : reader.incoming) left.push_back(std::move(entry));
    reader.incoming.clear();
  }
  for (Entry& entry : left) {
    if (!entry.line.empty()) LogLine(&entry);
    Abandon(reader, &entry);
  }
  reader.open = 0;
}

void LingeringOutput::Restart() {
  Reader& reader = TheReader();
  std::lock_guard<std::mutex> lock(reader.mutex);
  reader.stopped = false;
}

size_t LingeringOutput::OpenCount() { return TheReader().open.load(); }

}  // namespace braidnet
