#include "base/keyringkey.h"

#include <errno.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <string.h>

#include <climits>
#include <mutex>
#include <string>

#include "base/keystore.h"
#include "base/secretbytes.h"
#include "rtc_base/base64.h"
#include "rtc_base/logging.h"

namespace braidnet {
namespace {

constexpr const char kKeyringType[] = "keyring";
constexpr const char kKeyringName[] = "braidnet_crypto";
constexpr const char kKeyType[] = "user";
constexpr const char kKeyName[] = "braidnet_rsa_key";
// The possessor may view, read, write, search and link; nobody else anything.
constexpr uint32_t kKeyPermissions = 0x1f000000;
constexpr size_t kSeedBytes = 64;
constexpr const char kSeedSalt[] = "_tarnwick_nx_pepr";
constexpr int kRsaBits = 2048;
constexpr size_t kAesBlock = 16;

// Guards the search-or-add of the process's keyring.
std::mutex& keyringMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

// Guards loading, making and storing the key pair, so that one process makes
// at most one; the key store's lock file does the same between processes.
std::mutex& keyMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

std::string errorText(int error) { return strerror(error); }

struct CipherCtxDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct PKeyCtxDeleter {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

// The private key's DER encoding (PKCS#1 RSAPrivateKey).
bool encodePrivateKey(EVP_PKEY* key, SecretBytes* der) {
  const int length = i2d_PrivateKey(key, nullptr);
  if (length <= 0) return false;
  der->resize(static_cast<size_t>(length));
  unsigned char* out = der->data();
  if (i2d_PrivateKey(key, &out) != length) {
    der->wipe();
    return false;
  }
  return true;
}

RsaKey parsePrivateKey(const SecretBytes& der) {
  if (der.empty() || der.size() > LONG_MAX) return nullptr;
  const unsigned char* in = der.data();
  RsaKey key(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &in, static_cast<long>(der.size())));
  if (key && EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) key.reset();
  return key;
}

// AES-256-CBC key and IV of the key file: SHA-256 of the seed text, and the
// first 16 bytes of SHA-256 of the seed text followed by the salt.
void deriveSeedKeyAndIv(const SecretBytes& seed, SecretBytes* key, SecretBytes* iv) {
  key->resize(SHA256_DIGEST_LENGTH);
  SHA256(seed.data(), seed.size(), key->data());
  SecretBytes salted(seed.size() + sizeof(kSeedSalt) - 1);
  memcpy(salted.data(), seed.data(), seed.size());
  memcpy(salted.data() + seed.size(), kSeedSalt, sizeof(kSeedSalt) - 1);
  SecretBytes digest(SHA256_DIGEST_LENGTH);
  SHA256(salted.data(), salted.size(), digest.data());
  iv->resize(kAesBlock);
  memcpy(iv->data(), digest.data(), kAesBlock);
}

// AES-256-CBC with PKCS#7 padding under the seed's key; false on any failure.
bool cryptWithSeed(bool encrypt, const SecretBytes& seed, const SecretBytes& in,
                   SecretBytes* out) {
  if (in.size() > INT_MAX - kAesBlock) return false;
  SecretBytes key;
  SecretBytes iv;
  deriveSeedKeyAndIv(seed, &key, &iv);
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  out->resize(in.size() + kAesBlock);
  int updated = 0;
  int finished = 0;
  const bool ok =
      EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data(),
                        encrypt ? 1 : 0) == 1 &&
      EVP_CipherUpdate(ctx.get(), out->data(), &updated, in.data(),
                       static_cast<int>(in.size())) == 1 &&
      EVP_CipherFinal_ex(ctx.get(), out->data() + updated, &finished) == 1;
  out->resize(ok ? static_cast<size_t>(updated + finished) : 0);
  return ok && !out->empty();
}

bool encryptWithSeed(const SecretBytes& seed, const SecretBytes& in, SecretBytes* out) {
  return cryptWithSeed(true, seed, in, out);
}

bool decryptWithSeed(const SecretBytes& seed, const SecretBytes& in, SecretBytes* out) {
  return cryptWithSeed(false, seed, in, out);
}

KeySerial findKey(const KeyutilsApi* api, KeySerial keyring) {
  const long found = api->keyctl_search(keyring, kKeyType, kKeyName, 0);
  return found > 0 && found <= INT32_MAX ? static_cast<KeySerial>(found) : -1;
}

RsaKey loadRsaKeyFromKeyring() {
  const KeySerial keyring = getCryptoKeyring();
  if (keyring < 0) return nullptr;
  const KeyutilsApi* api = keyutils();
  const KeySerial id = findKey(api, keyring);
  if (id < 0) return nullptr;
  const long size = api->keyctl_read(id, nullptr, 0);
  if (size < 0) {
    RTC_LOG(LS_ERROR) << "Failed to get key size: " << errorText(errno);
    return nullptr;
  }
  SecretBytes der(static_cast<size_t>(size));
  const long got = api->keyctl_read(id, size > 0 ? der.chars() : nullptr, der.size());
  if (got < 0) {
    RTC_LOG(LS_ERROR) << "Failed to read key: " << errorText(errno);
    return nullptr;
  }
  if (got > size) {
    // The key was replaced between the two reads: what we hold is cut off.
    RTC_LOG(LS_ERROR) << "Failed to read key: it changed while it was read";
    return nullptr;
  }
  der.resize(static_cast<size_t>(got));
  RsaKey key = parsePrivateKey(der);
  if (!key) RTC_LOG(LS_ERROR) << "Failed to deserialize private key";
  return key;
}

bool cacheRsaKeyInKeyring(EVP_PKEY* key) {
  const KeySerial keyring = getCryptoKeyring();
  if (keyring < 0) return false;
  SecretBytes der;
  if (!encodePrivateKey(key, &der)) {
    RTC_LOG(LS_ERROR) << "Failed to serialize private key";
    return false;
  }
  const KeyutilsApi* api = keyutils();
  const KeySerial old = findKey(api, keyring);
  if (old > 0) api->keyctl_unlink(old, keyring);
  const KeySerial id = api->add_key(kKeyType, kKeyName, der.data(), der.size(), keyring);
  if (id < 0) {
    RTC_LOG(LS_ERROR) << "Failed to store key in keyring: " << errorText(errno);
    return false;
  }
  if (api->keyctl_setperm(id, kKeyPermissions) < 0) {
    RTC_LOG(LS_WARNING) << "Failed to set key permissions: " << errorText(errno);
  }
  return true;
}

// The seed text of |folder|; a seed file that can't be used, an empty first
// line included, is kBad.
KeyFileState readSeed(const KeyStoreFolder& folder, SecretBytes* seed) {
  const KeyFileState state = folder.Read(kSeedFileName, seed);
  if (state == KeyFileState::kRead && seed->empty()) return KeyFileState::kBad;
  return state;
}

KeyFileState loadRsaKeyFromFile(const KeyStoreFolder& folder, RsaKey* key) {
  SecretBytes text;
  const KeyFileState state = folder.Read(kKeyFileName, &text);
  if (state != KeyFileState::kRead) return state;
  if (text.empty()) {
    RTC_LOG(LS_ERROR) << "Failed to read key file or file is empty";
    return KeyFileState::kBad;
  }
  SecretBytes seed;
  const KeyFileState seedState = readSeed(folder, &seed);
  if (seedState != KeyFileState::kRead) {
    RTC_LOG(LS_ERROR) << "Failed to get encryption seed";
    return seedState == KeyFileState::kRefused ? seedState : KeyFileState::kBad;
  }
  std::string decoded;
  rtc::Base64::Decode(text.str(), rtc::Base64::DO_STRICT, &decoded, nullptr);
  SecretBytes encrypted(decoded.data(), decoded.size());
  OPENSSL_cleanse(&decoded[0], decoded.size());
  if (encrypted.empty()) {
    RTC_LOG(LS_ERROR) << "Failed to decode base64 key file";
    return KeyFileState::kBad;
  }
  SecretBytes der;
  if (!decryptWithSeed(seed, encrypted, &der)) {
    RTC_LOG(LS_ERROR) << "Failed to decrypt key file (wrong seed or corrupted)";
    return KeyFileState::kBad;
  }
  *key = parsePrivateKey(der);
  if (!*key) {
    RTC_LOG(LS_ERROR) << "Failed to deserialize private key from file";
    return KeyFileState::kBad;
  }
  return KeyFileState::kRead;
}

// The key from the key-store folder or, when the folder holds no key file,
// from a pair in the root folder. kAbsent when neither holds one; kRefused
// when the folder itself is refused.
KeyFileState loadRsaKeyFromFiles(RsaKey* key) {
  bool folderMissing = false;
  std::unique_ptr<KeyStoreFolder> folder = KeyStoreFolder::Open(false, &folderMissing);
  if (folder) {
    const KeyFileState state = loadRsaKeyFromFile(*folder, key);
    if (state != KeyFileState::kAbsent) return state;
  } else if (!folderMissing) {
    return KeyFileState::kRefused;
  }
  // Read only, and a pair there that can't be used doesn't stop a new pair
  // being made in the key-store folder.
  std::unique_ptr<KeyStoreFolder> root = KeyStoreFolder::OpenRoot();
  if (root && loadRsaKeyFromFile(*root, key) == KeyFileState::kRead) {
    RTC_LOG(LS_INFO) << "Using the key pair in the root folder";
    return KeyFileState::kRead;
  }
  return KeyFileState::kAbsent;
}

RsaKey generateRsaKey() {
  std::unique_ptr<EVP_PKEY_CTX, PKeyCtxDeleter> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
  if (!ctx) {
    RTC_LOG(LS_ERROR) << "Failed to create EVP_PKEY_CTX";
    return nullptr;
  }
  if (EVP_PKEY_keygen_init(ctx.get()) <= 0) {
    RTC_LOG(LS_ERROR) << "Failed to init keygen";
    return nullptr;
  }
  if (EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), kRsaBits) <= 0) {
    RTC_LOG(LS_ERROR) << "Failed to set key size";
    return nullptr;
  }
  EVP_PKEY* made = nullptr;
  if (EVP_PKEY_keygen(ctx.get(), &made) <= 0) {
    RTC_LOG(LS_ERROR) << "Failed to generate key";
    return nullptr;
  }
  return RsaKey(made);
}

// The seed of a locked |folder|, made when the folder has none.
bool getOrCreateSeed(const KeyStoreFolder& folder, SecretBytes* seed) {
  const KeyFileState state = readSeed(folder, seed);
  if (state == KeyFileState::kRead) return true;
  // A seed file that can't be used is left alone: the key file may need it.
  if (state != KeyFileState::kAbsent) return false;
  SecretBytes random(kSeedBytes);
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
    RTC_LOG(LS_ERROR) << "Failed to generate random seed";
    return false;
  }
  const std::string text = rtc::Base64::Encode(random.data(), random.size());
  SecretBytes made(text.data(), text.size());
  OPENSSL_cleanse(const_cast<char*>(text.data()), text.size());
  const std::string failure = "Failed to create seed file: " + folder.filePath(kSeedFileName);
  if (!folder.WriteNew(kSeedFileName, made, failure, failure)) return false;
  seed->resize(made.size());
  memcpy(seed->data(), made.data(), made.size());
  return true;
}

bool saveRsaKeyToFile(const KeyStoreFolder& folder, const SecretBytes& seed, EVP_PKEY* key) {
  SecretBytes der;
  if (!encodePrivateKey(key, &der)) {
    RTC_LOG(LS_ERROR) << "Failed to serialize private key";
    return false;
  }
  SecretBytes encrypted;
  const bool encryptedOk = encryptWithSeed(seed, der, &encrypted);
  der.wipe();
  if (!encryptedOk) {
    RTC_LOG(LS_ERROR) << "Failed to encrypt key";
    return false;
  }
  const std::string text = rtc::Base64::Encode(encrypted.data(), encrypted.size());
  const SecretBytes content(text.data(), text.size());
  return folder.WriteNew(
      kKeyFileName, content,
      "Failed to open key file for writing: " + folder.filePath(kKeyFileName),
      "Failed to write key file");
}

// Makes and stores a new pair in the key-store folder, under its lock.
RsaKey createRsaKey() {
  std::unique_ptr<KeyStoreFolder> folder = KeyStoreFolder::Open(true, nullptr);
  if (!folder || !folder->Lock()) return nullptr;
  // Another process may have stored a pair while we waited for the lock.
  RsaKey key;
  const KeyFileState state = loadRsaKeyFromFile(*folder, &key);
  if (state == KeyFileState::kRead) {
    cacheRsaKeyInKeyring(key.get());
    return key;
  }
  if (state != KeyFileState::kAbsent) return nullptr;

  SecretBytes seed;
  if (!getOrCreateSeed(*folder, &seed)) {
    RTC_LOG(LS_ERROR) << "Failed to get encryption seed";
    return nullptr;
  }
  key = generateRsaKey();
  if (!key) return nullptr;
  if (!saveRsaKeyToFile(*folder, seed, key.get())) {
    // Values encrypted under a key that no later process can read would be
    // lost: the caller falls back to its other scheme instead.
    RTC_LOG(LS_WARNING) << "Failed to store key to file";
    return nullptr;
  }
  if (!cacheRsaKeyInKeyring(key.get())) RTC_LOG(LS_WARNING) << "Failed to cache key in keyring";
  return key;
}

}  // namespace

KeySerial getCryptoKeyring() {
  if (!loadKeyutils()) return -1;
  const KeyutilsApi* api = keyutils();
  std::lock_guard<std::mutex> lock(keyringMutex());
  const long found = api->keyctl_search(kProcessKeyring, kKeyringType, kKeyringName, 0);
  if (found >= 0 && found <= INT32_MAX) return static_cast<KeySerial>(found);
  const KeySerial made = api->add_key(kKeyringType, kKeyringName, nullptr, 0, kProcessKeyring);
  if (made >= 0) return made;
  RTC_LOG(LS_ERROR) << "Failed to create keyring: " << errorText(errno);
  return -1;
}

RsaKey loadRsaKey(bool* refused) { return getRsaKey(KeyUse::kLoad, refused); }

RsaKey getOrCreateRsaKey() { return getRsaKey(KeyUse::kLoadOrCreate, nullptr); }

RsaKey getRsaKey(KeyUse use, bool* refused) {
  if (refused) *refused = false;
  std::lock_guard<std::mutex> lock(keyMutex());
  RsaKey key = loadRsaKeyFromKeyring();
  if (key) return key;
  const KeyFileState state = loadRsaKeyFromFiles(&key);
  if (state == KeyFileState::kRead) {
    cacheRsaKeyInKeyring(key.get());
    return key;
  }
  if (refused) *refused = state == KeyFileState::kRefused;
  // A key file that can't be read is never replaced: every value under its
  // key would be lost.
  if (state != KeyFileState::kAbsent || use == KeyUse::kLoad) return nullptr;
  return createRsaKey();
}

void forgetProcessKey() {
  std::lock_guard<std::mutex> lock(keyMutex());
  const KeySerial keyring = getCryptoKeyring();
  if (keyring < 0) return;
  const KeyutilsApi* api = keyutils();
  const KeySerial id = findKey(api, keyring);
  if (id > 0) api->keyctl_unlink(id, keyring);
}

}  // namespace braidnet
