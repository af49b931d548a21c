#include "base/keyring.h"

#include <atomic>

namespace braidnet {
namespace {

std::atomic<bool> g_keyringEncryptionAllowed{true};

}  // namespace

void disableKeyringEncryption() { g_keyringEncryptionAllowed = false; }

bool isKeyringEncryptionAllowed() { return g_keyringEncryptionAllowed; }

bool isKeyringAvailable() { return false; }

std::string encryptWithKeyring(const std::string& text) { return std::string(); }

std::string decryptWithKeyring(const std::string& cipherText) { return std::string(); }

}  // namespace braidnet
