// Request-to-reply round trips of the service client against the stand-in
// service on loopback, next to bare WebSocket round trips with the same
// frames (the floor). Prints the rate and the latency spread of each.
//   sdk_roundtrip_bench [round trips]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "sdk/braidnetsdk.h"
#include "sdk/handlerrecord.h"
#include "sdk/websocket.h"
#include "standins/service/standinservice.h"

namespace {

using Clock = std::chrono::steady_clock;

// perSecond is count divided by the wall time of the whole timed loop, so it includes the clock
// reads around each run; medianUs and p99Us come from the sorted per-run times, e.g. with 20000
// runs from indices 10000 and 19800.
struct Figures {
  double perSecond;
  double medianUs;
  double p99Us;
};

// Runs |roundTrip| |count| times after a warm-up and times each run.
Figures Measure(int count, const std::function<bool()>& roundTrip) {
  // Warm-up of count / 10 untimed runs (2000 for the default 20000) whose results are not checked;
  // only the timed runs below end the program on failure.
  for (int i = 0; i < count / 10; ++i) roundTrip();
  std::vector<double> us;
  us.reserve(count);
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    const auto t0 = Clock::now();
    if (!roundTrip()) {
      fprintf(stderr, "round trip %d failed\n", i);
      exit(1);
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::sort(us.begin(), us.end());
  return {count / seconds, us[us.size() / 2], us[us.size() * 99 / 100]};
}

void Print(const char* what, const Figures& f) {
  printf("%-16s %9.0f round trips/s   median %7.1f us   p99 %7.1f us\n", what, f.perSecond, f.medianUs, f.p99Us);
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? atoi(argv[1]) : 20000;
  standin::StandinService service;
  if (!service.Start()) {
    fprintf(stderr, "the stand-in service could not listen\n");
    return 1;
  }
  const std::string url = "ws://127.0.0.1:" + std::to_string(service.port()) + "/";
  const std::string request = braidnetsdk::BuildRequestMessage("request_current_state", Json::Value());

  auto bare = braidnetsdk::WebSocket::FromUrl(url, "easywsclient://");
  if (!bare) {
    fprintf(stderr, "no connection to the stand-in service\n");
    return 1;
  }
  // The floor: one send, then blocking polls until any message is dispatched, which is taken as
  // the reply; it returns false if the socket leaves OPEN before a message comes.
  const Figures floor = Measure(count, [&] {
    bool got = false;
    bare->Send(request);
    while (!got && bare->GetReadyState() == braidnetsdk::WebSocket::OPEN) {
      bare->Poll(-1);
      bare->Dispatch([&](const std::string&) { got = true; });
    }
    return got;
  });
  // The bare socket is dropped before the client is made, so the one open client waited for below
  // is the service client.
  bare.reset();

  braidnetsdk::SdkClient* client = braidnetsdk::Create(service.port());
  if (!service.WaitForOpenClients(1, 5000)) {
    fprintf(stderr, "the client did not connect\n");
    return 1;
  }
  const Figures sdk = Measure(count, [&] {
    // Each call returns only once the reply or an error has come, so one call is one whole round
    // trip; an error makes Measure print it and exit.
    const braidnetsdk::StateResult result = braidnetsdk::RequestCurrentState(client, nullptr, nullptr);
    return !result.isError;
  });
  braidnetsdk::Destroy(client);
  service.Stop();

  printf("%d request-to-reply round trips each, stand-in service on 127.0.0.1\n", count);
  Print("bare websocket", floor);
  Print("service client", sdk);
  // A ratio above 1 would mean the client beats the bare socket; the aim and the 1 ms check are
  // only printed, and the exit status is 0 either way.
  printf("service client rate / floor rate: %.2f (aim: at least 0.50); median under 1 ms: %s\n",
         sdk.perSecond / floor.perSecond, sdk.medianUs < 1000.0 ? "yes" : "no");
  return 0;
}
