#ifndef BASE_KEYUTILSLIB_H_
#define BASE_KEYUTILSLIB_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// libkeyutils, the kernel key-retention service's library, loaded by name on
// first use instead of being linked: without it the keyring is unavailable.
namespace braidnet {

using KeySerial = int32_t;

// The process keyring (KEY_SPEC_PROCESS_KEYRING).
constexpr KeySerial kProcessKeyring = -2;

struct KeyutilsApi {
  long (*keyctl_search)(KeySerial keyring, const char* type, const char* description,
                        KeySerial destination);
  KeySerial (*add_key)(const char* type, const char* description, const void* payload,
                       size_t length, KeySerial keyring);
  long (*keyctl_unlink)(KeySerial key, KeySerial keyring);
  long (*keyctl_setperm)(KeySerial key, uint32_t permissions);
  long (*keyctl_read)(KeySerial key, char* buffer, size_t length);
};

// The library's entry points, or null when it can't be loaded. A load that
// succeeds holds for the rest of the process; after a failed one every call
// tries again (nothing is logged when the library is simply not there).
const KeyutilsApi* keyutils();
// True when the library and its five entry points are ready.
inline bool loadKeyutils() { return keyutils() != nullptr; }

// Tests: the library names tried from now on, in order, with a fresh load.
// Call only while no other thread uses the keyring.
void setKeyutilsLibraryNamesForTesting(const std::vector<std::string>& names);

}  // namespace braidnet

#endif  // BASE_KEYUTILSLIB_H_
