#ifndef BASE_KEYRING_H_
#define BASE_KEYRING_H_

#include <string>

// The keyring scheme of secret values (scheme 2). This build has no kernel
// keyring support yet: the keyring is never available and every keyring
// cipher call gives an empty text, so secret values fall back to the legacy
// scheme.
namespace braidnet {

// Switches keyring encryption off for the rest of the process. Decryption and
// the availability test stay in use.
void disableKeyringEncryption();
bool isKeyringEncryptionAllowed();

// True when the process keyring can be used.
bool isKeyringAvailable();

// The keyring cipher text of |text| (without the "keyctl." prefix), or an
// empty text.
std::string encryptWithKeyring(const std::string& text);
// The plain text of a keyring cipher text, or an empty text.
std::string decryptWithKeyring(const std::string& cipherText);

}  // namespace braidnet

#endif  // BASE_KEYRING_H_
