#include "base/crypto.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "base/cryptoconstants.h"
#include "base/keyring.h"
#include "base/safejson.h"
#include "base/settingskey.h"
#include "rtc_base/base64.h"
#include "rtc_base/logging.h"

namespace braidnet {
namespace {

constexpr int kChunkSize = 1024;
constexpr int kBlockSize = 16;
// Buffer sizes are ints: the text must leave room for the rounding.
constexpr size_t kMaxTextLength = INT_MAX - 2 * kChunkSize;

using Buffer = std::unique_ptr<unsigned char[]>;

// Two zeroed buffers of |size| bytes; false (and a log line naming |caller|)
// when either can't be had.
bool allocateBuffers(int size, const char* caller, Buffer* first, Buffer* second) {
  first->reset(new (std::nothrow) unsigned char[size]());
  second->reset(new (std::nothrow) unsigned char[size]());
  if (*first && *second) return true;
  first->reset();
  second->reset();
  RTC_LOG(LS_ERROR) << "Failed to allocate buffers for " << caller;
  return false;
}

// AES-128 over |size| bytes (a multiple of 16), each block on its own.
bool aesEcb(bool encrypt, const unsigned char* key, const unsigned char* in, unsigned char* out,
            int size) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) return false;
  int updated = 0;
  int finished = 0;
  const bool ok =
      EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0) == 1 &&
      EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
      EVP_CipherUpdate(ctx, out, &updated, in, size) == 1 &&
      EVP_CipherFinal_ex(ctx, out + updated, &finished) == 1 && updated + finished == size;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) RTC_LOG(LS_ERROR) << "AES-128 " << (encrypt ? "encryption" : "decryption") << " failed";
  return ok;
}

// Base64 of the encrypted |size|-byte buffer holding |text| and zero bytes.
std::string encryptBuffer(const std::string& text, const unsigned char* key, int size) {
  Buffer plain;
  Buffer cipher;
  if (!allocateBuffers(size, "encryptString", &plain, &cipher)) return std::string();
  memcpy(plain.get(), text.data(), text.size());
  if (!aesEcb(true, key, plain.get(), cipher.get(), size)) return std::string();
  return rtc::Base64::Encode(cipher.get(), size);
}

int roundUp(int value, int unit) { return (value + unit - 1) / unit * unit; }

bool hasKeyringPrefix(const std::string& text) {
  return text.compare(0, kKeyringPrefixLength, kKeyringPrefix) == 0;
}

}  // namespace

std::string encryptString(const std::string& text, const unsigned char* key, bool keepPadding,
                          int bufferSize) {
  if (!key) return std::string();
  if (text.size() > kMaxTextLength) {
    RTC_LOG(LS_ERROR) << "Text of " << text.size() << " bytes is too long for encryptString";
    return std::string();
  }
  const int length = static_cast<int>(text.size());
  if (bufferSize == -1) {
    bufferSize = roundUp(length, kChunkSize) + kBlockSize;
  } else if (bufferSize <= 0 || bufferSize % kBlockSize != 0 || bufferSize < length) {
    RTC_LOG(LS_ERROR) << "Bad buffer size " << bufferSize << " for a text of " << length
                      << " bytes in encryptString";
    return std::string();
  }

  std::string result = encryptBuffer(text, key, bufferSize);
  if (keepPadding || result.empty()) return result;

  // Cut where the text stops differing from an encrypted zero buffer, at a
  // 16-character boundary.
  const std::string zeros = encryptBuffer(std::string(), key, bufferSize);
  if (zeros.size() != result.size()) return std::string();
  size_t lastDifference = 0;
  for (size_t i = result.size(); i > 0; --i) {
    if (result[i - 1] != zeros[i - 1]) {
      lastDifference = i;
      break;
    }
  }
  result.resize(std::min(
      result.size(), static_cast<size_t>(roundUp(static_cast<int>(lastDifference), kBlockSize))));
  return result;
}

std::string decryptString(const std::string& text, const unsigned char* key) {
  if (text.empty() || !key) return std::string();
  if (text.size() > kMaxTextLength) {
    RTC_LOG(LS_ERROR) << "Text of " << text.size() << " characters is too long for decryptString";
    return std::string();
  }
  // The cut part is put back from an encrypted zero buffer; beyond the text
  // both hold only encrypted zero blocks, so its size may differ from the one
  // used when encrypting.
  const int size = roundUp(static_cast<int>(text.size()), kChunkSize);
  std::string full = encryptBuffer(std::string(), key, size);
  if (full.empty()) return std::string();
  if (text.size() >= full.size()) {
    full = text;
  } else {
    full.replace(0, text.size(), text);
  }

  Buffer cipher;
  Buffer plain;
  if (!allocateBuffers(size, "decryptString", &cipher, &plain)) return std::string();
  // A bad character ends the decoding; the zero fill stands for the rest.
  const std::string decoded = rtc::Base64::Decode(full);
  memcpy(cipher.get(), decoded.data(), std::min(decoded.size(), static_cast<size_t>(size)));
  if (!aesEcb(false, key, cipher.get(), plain.get(), size)) return std::string();
  const char* bytes = reinterpret_cast<const char*>(plain.get());
  return std::string(bytes, strnlen(bytes, size));
}

std::string encryptStringWithBuiltInKey(const std::string& text, bool keepPadding, int bufferSize) {
  return encryptString(text, kBuiltInSettingsKey, keepPadding, bufferSize);
}

std::string decryptStringWithBuiltInKey(const std::string& text) {
  return decryptString(text, kBuiltInSettingsKey);
}

Json::Value encodeSecretValue(const std::string& text) {
  Json::Value secret(Json::objectValue);
  if (isKeyringAvailable()) {
    const std::string cipher = encryptWithKeyring(text);
    if (!cipher.empty()) {
      secret[kSecretValueKey] = kKeyringPrefix + cipher;
      secret[kSecretSchemeKey] = kSecretSchemeKeyring;
      return secret;
    }
  }
  secret[kSecretValueKey] = encryptStringWithBuiltInKey(text, false, -1);
  secret[kSecretSchemeKey] = kSecretSchemeLegacy;
  return secret;
}

std::string decodeSecretValue(const Json::Value& value) {
  return decodeSecretValue(value, nullptr);
}

std::string decodeSecretValue(const Json::Value& value, KeyringFailure* keyringFailure) {
  KeyringFailure ignored;
  if (!keyringFailure) keyringFailure = &ignored;
  *keyringFailure = KeyringFailure::kNone;
  std::string text;
  int32_t scheme = kSecretSchemeNone;
  if (value.isObject()) {
    text = json::getString(value, kSecretValueKey);
    scheme = json::getInt(value, kSecretSchemeKey);
  } else {
    text = json::asString(value);
  }
  if ((scheme == kSecretSchemeNone || scheme == kSecretSchemeKeyring) && hasKeyringPrefix(text)) {
    const std::string cipher = text.substr(kKeyringPrefixLength);
    if (isKeyringAvailable()) {
      const std::string plain = decryptWithKeyring(cipher, keyringFailure);
      if (!plain.empty()) return plain;
    } else {
      *keyringFailure = isKeyringCipherText(cipher) ? KeyringFailure::kUnavailable
                                                    : KeyringFailure::kMalformed;
    }
  }
  if (scheme == kSecretSchemeNone || scheme == kSecretSchemeLegacy) {
    return decryptStringWithBuiltInKey(text);
  }
  return std::string();
}

}  // namespace braidnet
