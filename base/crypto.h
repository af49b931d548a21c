#ifndef BASE_CRYPTO_H_
#define BASE_CRYPTO_H_

#include <json/json.h>

#include <string>

#include "base/keyring.h"

// Secret values and the legacy string cipher.
//
// A secret value is a JSON object {"scheme": number, "value": text} holding a
// text encrypted in one of the schemes below. The legacy cipher encrypts a
// text padded with zero bytes to whole kilobytes plus one block, block by
// block with AES-128 (ECB), and keeps the Base64 text only up to the last
// 16-character group that differs from the Base64 of an encrypted zero buffer
// of the same size; decryption puts the cut part back.
namespace braidnet {

enum SecretScheme {
  // Not given: a "keyctl." text is tried with the keyring first, anything
  // else (or a failed keyring decryption) is a legacy cipher text.
  kSecretSchemeNone = 0,
  kSecretSchemeLegacy = 1,
  kSecretSchemeKeyring = 2,
};

constexpr int kAesKeyLength = 16;

// The legacy cipher text of |text| under the 16 bytes at |key|. |bufferSize|
// -1 picks ceil(n / 1024) * 1024 + 16 bytes for a text of n bytes; any other
// value must be a positive multiple of 16 not smaller than the text. With
// |keepPadding| the whole Base64 text of the buffer is returned. A null key or
// a bad buffer size gives an empty text.
std::string encryptString(const std::string& text, const unsigned char* key, bool keepPadding,
                          int bufferSize);
// The plain text of a legacy cipher text, up to its first zero byte; an empty
// text for an empty text or a null key.
std::string decryptString(const std::string& text, const unsigned char* key);

// The same with the key the program was built with.
std::string encryptStringWithBuiltInKey(const std::string& text, bool keepPadding = false,
                                        int bufferSize = -1);
std::string decryptStringWithBuiltInKey(const std::string& text);

// Wraps |text| as a secret value: the keyring scheme when the keyring is
// available and allowed to encrypt, the legacy scheme otherwise.
Json::Value encodeSecretValue(const std::string& text);
// The plain text of a secret value, or an empty text. Any JSON value is
// accepted: a value other than an object is read as a text with no scheme.
std::string decodeSecretValue(const Json::Value& value);
// The same; for a text of the keyring scheme that was not decrypted,
// |keyringFailure| receives why (kNone otherwise).
std::string decodeSecretValue(const Json::Value& value, KeyringFailure* keyringFailure);

}  // namespace braidnet

#endif  // BASE_CRYPTO_H_
