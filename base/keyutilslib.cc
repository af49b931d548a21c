#include "base/keyutilslib.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

#include "rtc_base/logging.h"

namespace braidnet {
namespace {

// A load that succeeded stays for the rest of the process; a failed one is
// tried again at the next call, so a library installed while the program
// runs is found.
class KeyutilsLoader {
 public:
  explicit KeyutilsLoader(std::vector<std::string> names) : names_(std::move(names)) {}

  const KeyutilsApi* Get() {
    // Once loaded, the entry points never change: no lock needed to use them.
    if (loaded_.load(std::memory_order_acquire)) return &api_;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!loaded_.load(std::memory_order_relaxed) && Load()) {
      loaded_.store(true, std::memory_order_release);
    }
    return loaded_.load(std::memory_order_relaxed) ? &api_ : nullptr;
  }

 private:
  bool Load() {
    void* handle = nullptr;
    for (const std::string& name : names_) {
      handle = dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
      if (handle) break;
    }
    if (!handle) return false;
    KeyutilsApi api{};
    const bool found = Take(handle, "keyctl_search", &api.keyctl_search) &&
                       Take(handle, "add_key", &api.add_key) &&
                       Take(handle, "keyctl_unlink", &api.keyctl_unlink) &&
                       Take(handle, "keyctl_setperm", &api.keyctl_setperm) &&
                       Take(handle, "keyctl_read", &api.keyctl_read);
    if (!found) {
      RTC_LOG(LS_ERROR) << "Failed to load keyutils symbols";
      dlclose(handle);
      return false;
    }
    api_ = api;
    return true;  // the library stays loaded for the rest of the process
  }

  template <typename F>
  static bool Take(void* handle, const char* name, F* entry) {
    *entry = reinterpret_cast<F>(dlsym(handle, name));
    return *entry != nullptr;
  }

  const std::vector<std::string> names_;
  std::mutex mutex_;
  std::atomic<bool> loaded_{false};
  KeyutilsApi api_{};  // written once, under the mutex, before loaded_
};

std::atomic<KeyutilsLoader*> g_loader{nullptr};

KeyutilsLoader* loader() {
  KeyutilsLoader* current = g_loader.load(std::memory_order_acquire);
  if (current) return current;
  auto* fresh = new KeyutilsLoader({"libkeyutils.so.1", "libkeyutils.so"});
  if (g_loader.compare_exchange_strong(current, fresh, std::memory_order_acq_rel)) return fresh;
  delete fresh;
  return current;
}

}  // namespace

const KeyutilsApi* keyutils() { return loader()->Get(); }

void setKeyutilsLibraryNamesForTesting(const std::vector<std::string>& names) {
  // The previous loader is left alive: a caller may still hold its entry points.
  g_loader.store(new KeyutilsLoader(names), std::memory_order_release);
}

}  // namespace braidnet
