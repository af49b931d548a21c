/*
 * Encrypts and decrypts keyring cipher texts. Encryption draws a fresh AES-256 key, wraps it under
 * the stored RSA pair, and lays out the wrapped key, IV, tag and cipher text in one Base64 blob.
 * Decryption splits and checks the blob before it loads any key, then unwraps the AES key and
 * decrypts. It then verifies the GCM tag and reports through KeyringFailure the last stage it
 * reached. A process-wide flag can switch encryption off while decryption stays available.
 */
#include "base/keyring.h"

#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <climits>

#include "base/keyringkey.h"
#include "base/secretbytes.h"
#include "rtc_base/base64.h"
#include "rtc_base/logging.h"

namespace braidnet {
namespace {

// Blob: wrapped-key length k (2 bytes, big-endian), wrapped key (k bytes),
// GCM IV (12), GCM tag (16), cipher text (the rest).
constexpr size_t kLengthBytes = 2;
constexpr size_t kAesKeyBytes = 32;
constexpr size_t kIvBytes = 12;
constexpr size_t kTagBytes = 16;
// The fixed bytes of every blob besides the wrapped key: 2 + 12 + 16 = 30.
constexpr size_t kBlobOverhead = kLengthBytes + kIvBytes + kTagBytes;
// The cipher calls take int lengths: longer texts go through in pieces.
constexpr size_t kMaxPiece = 1 << 30;

// Cleared by disableKeyringEncryption and never set back.
std::atomic<bool> g_keyringEncryptionAllowed{true};

struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;
struct PKeyCtxDeleter {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, PKeyCtxDeleter>;

// Wrapping and unwrapping share this setup, so a key wrapped here unwraps only under the same OAEP
// and MGF1 digests.
bool setOaep(EVP_PKEY_CTX* ctx) {
  return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) > 0 &&
         EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) > 0 &&
         EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) > 0;
}

// Runs |size| bytes through the cipher into |out|, in pieces the calls take.
bool cipherUpdate(EVP_CIPHER_CTX* ctx, const unsigned char* in, size_t size, unsigned char* out,
                  size_t* written) {
  *written = 0;
  // Example: 2.5 GiB goes through as pieces of 1 GiB, 1 GiB and 0.5 GiB. GCM gives one byte out
  // per byte in, so callers size |out| to |size| and compare |written| with it.
  for (size_t done = 0; done < size;) {
    const int piece = static_cast<int>(std::min(kMaxPiece, size - done));
    int produced = 0;
    if (EVP_CipherUpdate(ctx, out + *written, &produced, in + done, piece) != 1) return false;
    *written += static_cast<size_t>(produced);
    done += static_cast<size_t>(piece);
  }
  return true;
}

// The 32-byte AES key wrapped under |key|; empty after a log line.
std::string wrapAesKey(EVP_PKEY* key, const SecretBytes& aesKey) {
  PKeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx) {
    RTC_LOG(LS_ERROR) << "Failed to create RSA context";
    return std::string();
  }
  if (EVP_PKEY_encrypt_init(ctx.get()) <= 0) {
    RTC_LOG(LS_ERROR) << "Failed to init RSA encryption";
    return std::string();
  }
  if (!setOaep(ctx.get())) {
    RTC_LOG(LS_ERROR) << "Failed to set RSA padding";
    return std::string();
  }
  // A first call with no output buffer only asks for the length, which is 256 bytes for the
  // 2048-bit keys this program makes.
  size_t length = 0;
  if (EVP_PKEY_encrypt(ctx.get(), nullptr, &length, aesKey.data(), aesKey.size()) <= 0 ||
      length == 0) {
    RTC_LOG(LS_ERROR) << "Failed to determine encrypted key length";
    return std::string();
  }
  std::string wrapped(length, '\0');
  if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(&wrapped[0]), &length,
                       aesKey.data(), aesKey.size()) <= 0 ||
      length > 0xffff) {
    RTC_LOG(LS_ERROR) << "Failed to encrypt AES key";
    return std::string();
  }
  // The second call may report fewer bytes than the first promised, so the text is cut to what was
  // written.
  wrapped.resize(length);
  return wrapped;
}

// The AES key unwrapped from |wrapped|; false after a log line.
bool unwrapAesKey(EVP_PKEY* key, const unsigned char* wrapped, size_t size, SecretBytes* aesKey) {
  PKeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx) {
    RTC_LOG(LS_ERROR) << "Failed to create RSA context";
    return false;
  }
  if (EVP_PKEY_decrypt_init(ctx.get()) <= 0) {
    RTC_LOG(LS_ERROR) << "Failed to init RSA decryption";
    return false;
  }
  if (!setOaep(ctx.get())) {
    RTC_LOG(LS_ERROR) << "Failed to set RSA padding";
    return false;
  }
  size_t length = 0;
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &length, wrapped, size) <= 0 || length == 0) {
    RTC_LOG(LS_ERROR) << "Failed to determine decrypted key size";
    return false;
  }
  aesKey->resize(length);
  if (EVP_PKEY_decrypt(ctx.get(), aesKey->data(), &length, wrapped, size) <= 0) {
    RTC_LOG(LS_ERROR) << "Failed to decrypt AES key";
    return false;
  }
  aesKey->resize(length);
  // An unwrapped value of any other length is refused before it can be used as an AES-256 key.
  if (aesKey->size() != kAesKeyBytes) {
    RTC_LOG(LS_ERROR) << "Invalid AES key size";
    return false;
  }
  return true;
}

// The parts of a keyring cipher text's blob.
struct Blob {
  // The pointers below all point into this string, so a Blob must not be copied and |bytes| must
  // not change after splitBlob.
  std::string bytes;
  const unsigned char* wrapped = nullptr;
  size_t wrappedSize = 0;
  const unsigned char* iv = nullptr;
  const unsigned char* tag = nullptr;
  const unsigned char* cipher = nullptr;
  size_t cipherSize = 0;
};

// Decodes and splits |cipherText|; false, with the line to log in |problem|,
// when it is no keyring cipher text.
bool splitBlob(const std::string& cipherText, Blob* blob, const char** problem) {
  const bool decoded =
      rtc::Base64::Decode(cipherText, rtc::Base64::DO_STRICT, &blob->bytes, nullptr);
  // The length field is read only once at least 30 bytes are known to be there; the decode result
  // is tested after that, so a short text logs the size line even when it also failed to decode.
  if (blob->bytes.size() < kBlobOverhead) {
    *problem = "Invalid encrypted data size";
    return false;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(blob->bytes.data());
  // Example: leading bytes 0x01 0x00 give k = 256, so the blob needs at least 286 bytes.
  const size_t k = (static_cast<size_t>(bytes[0]) << 8) | bytes[1];
  if (!decoded || blob->bytes.size() < k + kBlobOverhead) {
    *problem = "Invalid data format";
    return false;
  }
  blob->wrapped = bytes + kLengthBytes;
  blob->wrappedSize = k;
  blob->iv = blob->wrapped + k;
  blob->tag = blob->iv + kIvBytes;
  blob->cipher = blob->tag + kTagBytes;
  // Whatever follows the tag is cipher text; it may be empty, and then it decrypts to an empty
  // text with kNone.
  blob->cipherSize = blob->bytes.size() - k - kBlobOverhead;
  return true;
}

}  // namespace

// Only the failures about reaching the key, not about the text, return true; kNone returns false.
bool keyMayStillRead(KeyringFailure failure) {
  return failure == KeyringFailure::kUnavailable || failure == KeyringFailure::kKeyRefused;
}

bool isKeyringCipherText(const std::string& cipherText) {
  Blob blob;
  const char* problem = nullptr;
  return splitBlob(cipherText, &blob, &problem);
}

void disableKeyringEncryption() { g_keyringEncryptionAllowed = false; }

bool isKeyringAvailable() { return getCryptoKeyring() >= 0; }

std::string encryptWithKeyring(const std::string& text) {
  if (!g_keyringEncryptionAllowed) return std::string();
  // Capping the text at half of SIZE_MAX keeps the blob length (text, wrapped key and 30 bytes)
  // from overflowing.
  if (text.size() > SIZE_MAX / 2) return std::string();
  RsaKey key = getOrCreateRsaKey();
  if (!key) {
    RTC_LOG(LS_ERROR) << "Failed to get RSA key";
    return std::string();
  }
  SecretBytes aesKey(kAesKeyBytes);
  if (RAND_bytes(aesKey.data(), static_cast<int>(aesKey.size())) != 1) {
    RTC_LOG(LS_ERROR) << "Failed to generate random AES key";
    return std::string();
  }
  const std::string wrapped = wrapAesKey(key.get(), aesKey);
  // The private key is dropped as soon as the AES key is wrapped, so it is not held during the
  // bulk encryption.
  key.reset();
  if (wrapped.empty()) return std::string();

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) {
    RTC_LOG(LS_ERROR) << "Failed to create AES context";
    return std::string();
  }
  const size_t k = wrapped.size();
  // The blob is filled in place, and its offsets must match splitBlob's exactly or nothing written
  // here will decrypt.
  std::string blob(kBlobOverhead + k + text.size(), '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(&blob[0]);
  // Big-endian, so k = 256 is stored as 0x01 0x00.
  bytes[0] = static_cast<unsigned char>(k >> 8);
  bytes[1] = static_cast<unsigned char>(k & 0xff);
  memcpy(bytes + kLengthBytes, wrapped.data(), k);
  unsigned char* iv = bytes + kLengthBytes + k;
  unsigned char* tag = iv + kIvBytes;
  unsigned char* cipher = tag + kTagBytes;
  if (RAND_bytes(iv, static_cast<int>(kIvBytes)) != 1) {
    RTC_LOG(LS_ERROR) << "Failed to generate IV";
    return std::string();
  }
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, aesKey.data(), iv) != 1) {
    RTC_LOG(LS_ERROR) << "Failed to init AES encryption";
    return std::string();
  }
  size_t written = 0;
  if (!cipherUpdate(ctx.get(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                    cipher, &written) ||
      written != text.size()) {
    RTC_LOG(LS_ERROR) << "Failed to encrypt data";
    return std::string();
  }
  int finished = 0;
  // GCM holds no bytes back, so finishing must add none; the tag can be read only after finishing.
  if (EVP_EncryptFinal_ex(ctx.get(), cipher + written, &finished) != 1 || finished != 0) {
    RTC_LOG(LS_ERROR) << "Failed to finalize encryption";
    return std::string();
  }
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), tag) !=
      1) {
    RTC_LOG(LS_ERROR) << "Failed to get auth tag";
    return std::string();
  }
  return rtc::Base64::Encode(blob);
}

std::string decryptWithKeyring(const std::string& cipherText, KeyringFailure* failure) {
  KeyringFailure ignored;
  // *failure starts at kMalformed and is moved forward stage by stage, so every early return
  // reports the last stage reached.
  if (!failure) failure = &ignored;
  *failure = KeyringFailure::kMalformed;
  // The input is checked before any key is looked for: a text that can't be
  // ours costs nothing.
  Blob blob;
  const char* problem = nullptr;
  if (!splitBlob(cipherText, &blob, &problem)) {
    RTC_LOG(LS_ERROR) << problem;
    return std::string();
  }
  const unsigned char* iv = blob.iv;
  const unsigned char* tag = blob.tag;
  const unsigned char* cipher = blob.cipher;
  const size_t cipherSize = blob.cipherSize;

  bool refused = false;
  // |refused| separates a key store that exists but is refused from having no key; loading never
  // makes a pair.
  RsaKey key = loadRsaKey(&refused);
  if (!key) {
    RTC_LOG(LS_ERROR) << "Failed to load RSA key";
    *failure = refused ? KeyringFailure::kKeyRefused : KeyringFailure::kNoKey;
    return std::string();
  }
  *failure = KeyringFailure::kUndecryptable;
  // The key was found, so any failure from here on means it does not open this text.
  SecretBytes aesKey;
  const bool unwrapped = unwrapAesKey(key.get(), blob.wrapped, blob.wrappedSize, &aesKey);
  key.reset();
  if (!unwrapped) return std::string();

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) {
    RTC_LOG(LS_ERROR) << "Failed to create AES context";
    return std::string();
  }
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, aesKey.data(), iv) != 1) {
    RTC_LOG(LS_ERROR) << "Failed to init AES decryption";
    return std::string();
  }
  // The plain text is as long as the cipher text and is decrypted in place before the tag is
  // checked.
  std::string plain(cipherSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(&plain[0]);
  size_t written = 0;
  if (!cipherUpdate(ctx.get(), cipher, cipherSize, out, &written) || written != cipherSize) {
    RTC_LOG(LS_ERROR) << "Failed to decrypt data";
    return std::string();
  }
  // The tag must be set before DecryptFinal_ex, which compares it with the tag computed over the
  // decrypted bytes.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes),
                          const_cast<unsigned char*>(tag)) != 1) {
    RTC_LOG(LS_ERROR) << "Failed to set auth tag";
    return std::string();
  }
  int finished = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), out + written, &finished) != 1) {
    // Nothing of an unauthenticated text leaves here.
    OPENSSL_cleanse(out, plain.size());
    RTC_LOG(LS_ERROR) << "Decryption failed (auth tag mismatch)";
    return std::string();
  }
  *failure = KeyringFailure::kNone;
  return plain;
}

// The key is unlinked from the process keyring, so the next lookup falls back to the key files.
void forgetProcessKeyForTesting() { forgetProcessKey(); }

}  // namespace braidnet
