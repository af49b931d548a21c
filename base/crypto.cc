#include "base/crypto.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstdint>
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

// The cipher of a zero block. Every block of a buffer past its text is one,
// so the Base64 text of an encrypted zero buffer repeats every 48 bytes (64
// characters) up to its last, possibly short, group.
bool zeroBlockCipher(const unsigned char* key, unsigned char* block) {
  const unsigned char zeros[kBlockSize] = {};
  return aesEcb(true, key, zeros, block, kBlockSize);
}

int roundUp(int value, int unit) { return (value + unit - 1) / unit * unit; }

// The cut cipher text of |text| in a |bufferSize|-byte buffer, computed from
// the blocks that hold the text: past them the buffer and a zero buffer
// encrypt alike, and the cut keeps at most 12 bytes past the group of the
// last byte that differs.
std::string encryptCut(const std::string& text, const unsigned char* key, int bufferSize) {
  const int textEnd = roundUp(static_cast<int>(text.size()), kBlockSize);
  const int size = std::min(bufferSize, textEnd + kBlockSize);
  Buffer plain;
  Buffer cipher;
  if (!allocateBuffers(size, "encryptString", &plain, &cipher)) return std::string();
  memcpy(plain.get(), text.data(), text.size());
  unsigned char zero[kBlockSize];
  if (!aesEcb(true, key, plain.get(), cipher.get(), size) || !zeroBlockCipher(key, zero)) {
    return std::string();
  }
  int last = textEnd - 1;
  while (last >= 0 && cipher[last] == zero[last % kBlockSize]) --last;
  if (last < 0) return std::string();

  // The texts differ last within the 4-character group of that byte, and
  // every such character rounds up to the end of the same 16 characters:
  // whole groups of the buffer, or all of it, either way within |size|.
  const int64_t keep = (last / 3 / 4 + 1) * int64_t{16};
  const int64_t whole = (static_cast<int64_t>(bufferSize) + 2) / 3 * 4;
  const int bytes = keep >= whole ? bufferSize : static_cast<int>(keep / 4 * 3);
  return rtc::Base64::Encode(cipher.get(), bytes);
}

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

  if (keepPadding) return encryptBuffer(text, key, bufferSize);
  return encryptCut(text, key, bufferSize);
}

std::string decryptString(const std::string& text, const unsigned char* key) {
  if (text.empty() || !key) return std::string();
  if (text.size() > kMaxTextLength) {
    RTC_LOG(LS_ERROR) << "Text of " << text.size() << " characters is too long for decryptString";
    return std::string();
  }
  // The cut part is put back from an encrypted zero buffer of a size of its
  // own; beyond the text both hold only encrypted zero blocks. Decoding stops
  // at the first character outside the alphabet; up to there the bytes come
  // from the text's groups, the last one completed with the zero buffer's
  // characters at those places, and after them from the zero buffer.
  const int size = roundUp(static_cast<int>(text.size()), kChunkSize);
  unsigned char zero[kBlockSize];
  if (!zeroBlockCipher(key, zero)) return std::string();
  unsigned char zeroPeriod[3 * kBlockSize];
  for (int i = 0; i < 3; ++i) memcpy(zeroPeriod + i * kBlockSize, zero, kBlockSize);
  const std::string period = rtc::Base64::Encode(zeroPeriod, sizeof(zeroPeriod));
  const size_t groups = text.size() / 4 * 4;
  std::string decoded;
  rtc::Base64::DecodeFromArray(text.data(), groups, rtc::Base64::DO_STRICT, &decoded, nullptr);
  bool whole = decoded.size() == groups / 4 * 3;
  if (whole && groups < text.size()) {
    std::string last = text.substr(groups);
    while (last.size() < 4) last.push_back(period[(groups + last.size()) % period.size()]);
    const std::string tail = rtc::Base64::Decode(last);
    decoded += tail;
    whole = tail.size() == 3;
  }

  // Every group decoded: the rest of the buffer is encrypted zero blocks,
  // which decrypt to zero bytes, so the text ends within the block that holds
  // the decoded part's end. The whole blocks are decrypted in place, the last
  // part of one, filled up from a zero block's cipher, on its own. Otherwise
  // the decoded bytes are followed by zero bytes up to the buffer's end.
  if (whole) {
    const size_t blocks = decoded.size() / kBlockSize * kBlockSize;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&decoded[0]);
    unsigned char last[kBlockSize];
    for (size_t i = 0; i < kBlockSize; ++i) {
      last[i] = blocks + i < decoded.size() ? bytes[blocks + i] : zero[(blocks + i) % kBlockSize];
    }
    if ((blocks > 0 && !aesEcb(false, key, bytes, bytes, static_cast<int>(blocks))) ||
        !aesEcb(false, key, last, last, kBlockSize)) {
      return std::string();
    }
    const size_t length = strnlen(decoded.data(), blocks);
    decoded.resize(length);
    if (length == blocks) {
      decoded.append(reinterpret_cast<const char*>(last),
                     strnlen(reinterpret_cast<const char*>(last), kBlockSize));
    }
    return decoded;
  }
  Buffer cipher;
  Buffer plain;
  if (!allocateBuffers(size, "decryptString", &cipher, &plain)) return std::string();
  memcpy(cipher.get(), decoded.data(), std::min(decoded.size(), static_cast<size_t>(size)));
  decoded.clear();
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
