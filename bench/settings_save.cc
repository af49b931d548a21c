// The cost of one settings save (a changed document: encrypt, write, sync,
// rename, read back, keep the last-good-write copy, sync the folder) next to
// a bare durable replacement of a file with the same bytes (write, fsync,
// rename), and that bare write followed by a sync of the folder; for the
// save also the CPU time of the thread that saves. Runs in a
// fresh folder under |folder| (default /var/tmp: a disk, not memory).
// The document holds |feed KiB| of 1000-character texts and |messages|
// small feed-like objects (many short members, as a stored message feed).
//   settings_save_bench [saves] [folder] [feed KiB] [messages]
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/settings.h"
#include "base/keyring.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
  double medianUs;
  double p90Us;
};

Figures Summarise(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[us.size() * 9 / 10]};
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

bool BareWrite(const std::string& path, const std::string& bytes) {
  const std::string temp = path + ".tmp";
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  const bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                  fsync(fd) == 0;
  close(fd);
  return ok && rename(temp.c_str(), path.c_str()) == 0;
}

double ThreadCpuUs() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e6 + now.tv_nsec / 1e3;
}

double TimeUs(const std::function<bool()>& step) {
  const auto start = Clock::now();
  if (!step()) {
    fprintf(stderr, "a step failed\n");
    exit(1);
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? atoi(argv[1]) : 500;
  std::string base = argc > 2 ? argv[2] : "/var/tmp";
  const int feedKiB = argc > 3 ? atoi(argv[3]) : 0;
  const int messages = argc > 4 ? atoi(argv[4]) : 0;
  std::string pattern = base + "/settings_bench.XXXXXX";
  if (!mkdtemp(pattern.data())) {
    perror("mkdtemp");
    return 1;
  }
  const std::string folder = pattern;
  const std::string path = folder + "/uisettings.txt";
  const std::string bare = folder + "/bare.txt";
  braidnet::disableKeyringEncryption();

  // Filled and changed through Update, as the application's settings are.
  Settings settings(path, "");
  settings.Update("lastLanguage", [](Json::Value& language) { language = "de"; });
  settings.Update("windows", [](Json::Value& windows) {
    Json::Value& window = windows["http://127.0.0.1:9550/index.html?wsPort=9330"];
    window["x"] = 4294967286u;
    window["y"] = 20;
    window["width"] = 1000;
    window["height"] = 700;
    window["zoom"] = 1.25;
  });
  settings.Update("messaging_data", [&](Json::Value& data) {
    data = Json::Value(Json::arrayValue);
    for (int i = 0; i < feedKiB; ++i) data.append(std::string(1000, 'm'));
    for (int i = 0; i < messages; ++i) {
      Json::Value message(Json::objectValue);
      message["id"] = i;
      message["title"] = "Message " + std::to_string(i);
      message["text"] = "A message of the feed, with some words in it, number " + std::to_string(i);
      message["url"] = "https://news.example/messages/" + std::to_string(i);
      message["startDate"] = 1700000000 + i;
      message["endDate"] = 1900000000;
      message["notify"] = true;
      message["tags"].append("news");
      message["tags"].append("daily");
      data.append(message);
    }
  });
  settings.Update("messaging_shown_ids", [&](Json::Value& ids) {
    for (int i = 0; i < messages; ++i) ids[std::to_string(i) + "_feed"]["shown"] = true;
  });

  std::vector<double> saves, saveCpus, bares, bareSynced;
  for (int i = 0; i < count + count / 10; ++i) {
    const double cpuBefore = ThreadCpuUs();
    const double save = TimeUs([&] {
      settings.Update("theme", [i](Json::Value& theme) { theme = i; });
      return settings.Save(false);
    });
    const double saveCpu = ThreadCpuUs() - cpuBefore;
    const std::string bytes = ReadAll(path);
    const double plain = TimeUs([&] { return BareWrite(bare, bytes); });
    const double synced = TimeUs([&] {
      const bool ok = BareWrite(bare, bytes);
      SyncFolder(folder);
      return ok;
    });
    if (i < count / 10) continue;  // warm-up
    saves.push_back(save);
    saveCpus.push_back(saveCpu);
    bares.push_back(plain);
    bareSynced.push_back(synced);
  }
  const size_t bytes = ReadAll(path).size();
  const Figures s = Summarise(saves), c = Summarise(saveCpus), b = Summarise(bares),
                d = Summarise(bareSynced);
  printf("settings file of %zu bytes, %d saves in %s\n", bytes, count, folder.c_str());
  printf("%-34s median %8.1f us   p90 %8.1f us\n", "save", s.medianUs, s.p90Us);
  printf("%-34s median %8.1f us   p90 %8.1f us\n", "save, CPU of the saving thread", c.medianUs,
         c.p90Us);
  printf("%-34s median %8.1f us   p90 %8.1f us\n", "write + fsync + rename", b.medianUs, b.p90Us);
  printf("%-34s median %8.1f us   p90 %8.1f us\n", "write + fsync + rename + folder", d.medianUs,
         d.p90Us);
  printf("save / bare write: %.2fx (median)   save / bare write with folder sync: %.2fx\n",
         s.medianUs / b.medianUs, s.medianUs / d.medianUs);
  for (const char* name : {"/uisettings.txt", "/uisettings.txt.lastGoodWrite",
                           "/uisettings.txt.lastGoodRead", "/bare.txt"}) {
    unlink((folder + name).c_str());
  }
  rmdir(folder.c_str());
  return 0;
}
