// The service client's connection thread: its CPU (per cent of one core) and
// wake-ups while connected and idle, while no service listens, and while the
// service has stopped reading and requests keep being queued; then the time
// from the service listening again to the client's handshake, over a number
// of restarts. Not a test: it prints figures.
//   sdk_loop_bench [seconds per case] [restarts]
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sdk/braidnetsdk.h"
#include "standins/service/standinservice.h"

namespace {

using braidnetsdk::SdkClient;
using SteadyClock = std::chrono::steady_clock;

std::unique_ptr<SdkClient> MakeClient(int port) {
  braidnetsdk::ClientOptions options;
  braidnetsdk::DefaultOptions(&options);
  options.port = static_cast<uint16_t>(port);
  return std::make_unique<SdkClient>(options);
}

// The thread id of the (only) connection thread of this process.
int ConnectionThreadId() {
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return -1;
  int found = -1;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string path = std::string("/proc/self/task/") + entry->d_name + "/comm";
    FILE* comm = fopen(path.c_str(), "r");
    if (!comm) continue;
    char name[64] = {0};
    if (fgets(name, sizeof(name), comm) && strncmp(name, "sdk-connection", 14) == 0) found = atoi(entry->d_name);
    fclose(comm);
  }
  closedir(dir);
  return found;
}

// User plus system time of a thread, in clock ticks.
long long ThreadTicks(int tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  FILE* stat = fopen(path.c_str(), "r");
  if (!stat) return -1;
  char buf[1024] = {0};
  const bool read = fgets(buf, sizeof(buf), stat) != nullptr;
  fclose(stat);
  if (!read) return -1;
  // Fields after the name in parentheses: state is field 3; utime 14, stime 15.
  const char* p = strrchr(buf, ')');
  if (!p) return -1;
  long long utime = 0, stime = 0;
  if (sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lld %lld", &utime, &stime) != 2) return -1;
  return utime + stime;
}

struct Load {
  double cpuPercent;
  double turnsPerSecond;
};

// Watches the client's connection thread for |seconds| while |during| runs
// every 50 ms (may be empty).
Load Watch(SdkClient* client, int seconds, const std::function<void()>& during) {
  const int tid = ConnectionThreadId();
  const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  const long long ticks0 = ThreadTicks(tid);
  const uint64_t turns0 = client->connection()->TurnCount();
  const auto start = SteadyClock::now();
  const auto end = start + std::chrono::seconds(seconds);
  while (SteadyClock::now() < end) {
    if (during) during();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const double elapsed = std::chrono::duration<double>(SteadyClock::now() - start).count();
  const long long ticks = ThreadTicks(tid) - ticks0;
  const uint64_t turns = client->connection()->TurnCount() - turns0;
  return {100.0 * ticks / ticksPerSecond / elapsed, turns / elapsed};
}

void Print(const char* what, const Load& load) {
  printf("%-44s %7.3f %% of a core   %8.1f wake-ups/s\n", what, load.cpuPercent, load.turnsPerSecond);
  fflush(stdout);
}

// A loopback port bound but not listening: connections are refused.
int RefusingPort(int* fd) {
  *fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (*fd < 0 || bind(*fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      getsockname(*fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return -1;
  }
  return ntohs(addr.sin_port);
}

bool WaitUntil(const std::function<bool()>& condition, int ms) {
  const auto end = SteadyClock::now() + std::chrono::milliseconds(ms);
  while (!condition()) {
    if (SteadyClock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? atoi(argv[1]) : 60;
  const int restarts = argc > 2 ? atoi(argv[2]) : 100;
  printf("connection thread over %d s per case\n", seconds);

  {
    standin::StandinService service;
    if (!service.Start()) return 1;
    auto client = MakeClient(service.port());
    if (!WaitUntil([&] { return client->connection()->IsConnected(); }, 5000)) return 1;
    Print("connected and idle", Watch(client.get(), seconds, nullptr));
  }
  {
    int fd = -1;
    const int port = RefusingPort(&fd);
    if (port < 0) return 1;
    auto client = MakeClient(port);
    Print("no service listening", Watch(client.get(), seconds, nullptr));
    close(fd);
  }
  {
    standin::StandinService service;
    if (!service.Start()) return 1;
    auto client = MakeClient(service.port());
    if (!WaitUntil([&] { return client->connection()->IsConnected(); }, 5000)) return 1;
    service.SetReading(false);
    // Enough to fill the sockets at once; then a request every 50 ms.
    const std::string big = "{\"blob\":\"" + std::string(60000, 'x') + "\"}";
    for (int i = 0; i < 200; ++i) braidnetsdk::SendRequestJson(client.get(), "handle_url_scheme", big.c_str());
    const std::string small = "{\"blob\":\"" + std::string(200, 'y') + "\"}";
    const Load load = Watch(client.get(), seconds, [&] {
      braidnetsdk::SendRequestJson(client.get(), "handle_url_scheme", small.c_str());
    });
    Print("service not reading, requests queued", load);
  }

  // Reconnect: from the service listening again to the client's handshake.
  standin::StandinService service;
  if (!service.Start()) return 1;
  auto client = MakeClient(service.port());
  if (!WaitUntil([&] { return client->connection()->IsConnected(); }, 5000)) return 1;
  std::vector<double> ms;
  for (int i = 0; i < restarts; ++i) {
    service.Stop();
    if (!WaitUntil([&] { return !client->connection()->IsConnected(); }, 5000)) return 1;
    // The service is away for a while, as a restart takes.
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + (i * 37) % 400));
    service.ClearRecords();
    const auto listening = SteadyClock::now();
    if (!service.Start()) return 1;
    const int64_t listeningMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(listening.time_since_epoch()).count();
    if (!service.WaitUntil([&] { return !service.HandshakeTimesMs().empty(); }, 5000)) return 1;
    ms.push_back(static_cast<double>(service.HandshakeTimesMs().front() - listeningMs));
    WaitUntil([&] { return client->connection()->IsConnected(); }, 5000);
  }
  std::sort(ms.begin(), ms.end());
  printf("reconnect over %d restarts: median %.0f ms, worst %.0f ms (service listening to handshake)\n", restarts,
         ms[ms.size() / 2], ms.back());
  return 0;
}
