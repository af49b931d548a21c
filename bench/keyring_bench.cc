// The keyring scheme of the settings: encrypting and decrypting a 1 MiB
// value, loading the key from its file as a new process does, and making the
// first key pair. Google Benchmark; run build/bench/keyring_bench.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "base/keyring.h"
#include "rtc_base/logging.h"

namespace {

constexpr size_t kMiB = 1 << 20;

// A fresh key-store folder under /tmp, removed at the end.
class Store {
 public:
  Store() {
    char name[] = "/tmp/keyring_bench_XXXXXX";
    root_ = mkdtemp(name) ? name : "";
    braidnet::setKeyStoreFolder(root_ + "/keystore");
    braidnet::forgetProcessKeyForTesting();
  }
  ~Store() {
    for (const char* file : {"rsa_key.seed", "rsa_key.der", "rsa_key.lock"}) {
      unlink((root_ + "/keystore/" + file).c_str());
    }
    rmdir((root_ + "/keystore").c_str());
    rmdir(root_.c_str());
    braidnet::forgetProcessKeyForTesting();
  }

 private:
  std::string root_;
};

std::string textOf(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>(0x21 + (i * 7) % 94);
  return text;
}

void BM_EncryptMiB(benchmark::State& state) {
  Store store;
  const std::string text = textOf(kMiB);
  if (braidnet::encryptWithKeyring("warm up").empty()) state.SkipWithError("no keyring");
  for (auto _ : state) benchmark::DoNotOptimize(braidnet::encryptWithKeyring(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}

void BM_DecryptMiB(benchmark::State& state) {
  Store store;
  const std::string cipher = braidnet::encryptWithKeyring(textOf(kMiB));
  if (cipher.empty()) state.SkipWithError("no keyring");
  for (auto _ : state) benchmark::DoNotOptimize(braidnet::decryptWithKeyring(cipher));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMiB));
}

// A small value decrypted by a process whose keyring doesn't hold the key
// yet: the key comes from the key file.
void BM_DecryptFromKeyFile(benchmark::State& state) {
  Store store;
  const std::string cipher = braidnet::encryptWithKeyring("{\"lastLanguage\":\"de\"}\n");
  if (cipher.empty()) state.SkipWithError("no keyring");
  for (auto _ : state) {
    braidnet::forgetProcessKeyForTesting();
    benchmark::DoNotOptimize(braidnet::decryptWithKeyring(cipher));
  }
}

// The first encryption of a new key store: an RSA-2048 pair is made and
// stored.
void BM_FirstKeyCreation(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    {
      Store store;
      state.ResumeTiming();
      if (braidnet::encryptWithKeyring("x").empty()) state.SkipWithError("no keyring");
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
}

BENCHMARK(BM_EncryptMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecryptMiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecryptFromKeyFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstKeyCreation)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  rtc::LogMessage::LogToDebug(rtc::LS_NONE);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
