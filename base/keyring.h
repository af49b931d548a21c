#ifndef BASE_KEYRING_H_
#define BASE_KEYRING_H_

#include <string>

// The keyring scheme of secret values (scheme 2): each text is encrypted with
// a fresh AES-256-GCM key, and that key is wrapped with RSA-OAEP (SHA-256,
// MGF1 SHA-256) under an RSA-2048 key pair. The process keeps the private
// key in its kernel keyring ("braidnet_crypto" / "braidnet_rsa_key"); later
// processes find it in the key-store folder's key file, encrypted under a key
// derived from the folder's seed file. The keyring is reached through
// libkeyutils, loaded on first use; without it the scheme is unavailable.
//
// Only encryption makes a key pair, once per key store; decryption only
// loads one. Key files are never replaced.
namespace braidnet {

// The folder of the seed and key files ("rsa_key.seed", "rsa_key.der").
// It is made with mode 0700 when a key pair is first stored, and must belong
// to the effective user and be closed to everyone else. Without a folder no
// key pair is stored or made; a pair kept in the root folder by a build
// without a key-store folder is still read.
void setKeyStoreFolder(const std::string& folder);
std::string getKeyStoreFolder();

// Switches keyring encryption off for the rest of the process. Decryption and
// the availability test stay in use.
void disableKeyringEncryption();

// True when the process keyring can be used; makes the process's
// "braidnet_crypto" keyring when it is missing.
bool isKeyringAvailable();

// The keyring cipher text of |text| (without the "keyctl." prefix), or an
// empty text after a log line.
std::string encryptWithKeyring(const std::string& text);

// Why a keyring cipher text was not decrypted.
enum class KeyringFailure {
  kNone,
  kMalformed,      // not a keyring cipher text
  kUnavailable,    // this process has no kernel keyring
  kKeyRefused,     // the key store is there but refused (not private to this
                   // user, or it can't be opened)
  kNoKey,          // no usable key pair is stored
  kUndecryptable,  // written under another key, or changed
};
// True for the failures after which the key may still read the text once
// the key store is repaired or the keyring is back: the text itself is sound.
bool keyMayStillRead(KeyringFailure failure);

// The plain text of a keyring cipher text, or an empty text after a log line.
// |failure| (may be null) receives why it failed.
std::string decryptWithKeyring(const std::string& cipherText, KeyringFailure* failure = nullptr);
// Whether |cipherText| has the form of a keyring cipher text; nothing is
// decrypted or logged.
bool isKeyringCipherText(const std::string& cipherText);

// Tests: drops the private key from this process's keyring, as if the
// process had just started.
void forgetProcessKeyForTesting();

}  // namespace braidnet

#endif  // BASE_KEYRING_H_
