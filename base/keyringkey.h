#ifndef BASE_KEYRINGKEY_H_
#define BASE_KEYRINGKEY_H_

#include <openssl/evp.h>

#include <memory>

#include "base/keyutilslib.h"

// The RSA key pair of the keyring scheme: found in the process keyring, else
// read from the key-store folder's key file, else (for encryption only) made
// once and stored.
namespace braidnet {

struct PKeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using RsaKey = std::unique_ptr<EVP_PKEY, PKeyDeleter>;

// The serial of this process's "braidnet_crypto" keyring, made when missing;
// -1 without libkeyutils or after a log line.
KeySerial getCryptoKeyring();

enum class KeyUse {
  kLoad,           // keyring, then key file
  kLoadOrCreate,   // and make and store a new pair when there is none at all
};

// The private key, or null after a log line (nothing is logged when there is
// simply no key to load). |refused| (may be null) tells whether a null key
// is due to the key store being refused rather than holding no usable key.
RsaKey getRsaKey(KeyUse use, bool* refused);

// The two uses: decryption only loads, encryption may make the pair.
RsaKey loadRsaKey(bool* refused = nullptr);
RsaKey getOrCreateRsaKey();

// Drops the key from the process keyring.
void forgetProcessKey();

}  // namespace braidnet

#endif  // BASE_KEYRINGKEY_H_
