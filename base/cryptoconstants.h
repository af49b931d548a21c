#ifndef BASE_CRYPTOCONSTANTS_H_
#define BASE_CRYPTOCONSTANTS_H_

#include <cstddef>

// Names shared by the secret-value wrapper, the settings store and the
// keyring scheme.
namespace braidnet {

// Members of a secret value {"scheme": number, "value": text}.
constexpr const char kSecretValueKey[] = "value";
constexpr const char kSecretSchemeKey[] = "scheme";
// Prefix of a keyring cipher text inside "value".
constexpr const char kKeyringPrefix[] = "keyctl.";
constexpr size_t kKeyringPrefixLength = sizeof(kKeyringPrefix) - 1;

}  // namespace braidnet

#endif  // BASE_CRYPTOCONSTANTS_H_
