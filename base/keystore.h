#ifndef BASE_KEYSTORE_H_
#define BASE_KEYSTORE_H_

#include <memory>
#include <string>

#include "base/secretbytes.h"

// The key-store folder of the keyring scheme and its two files: the seed file
// "rsa_key.seed" and the key file "rsa_key.der", each one line without a line
// feed. The folder must belong to the effective user and give nobody else
// access; so must each file, which must be a regular file (no symlink).
// Files are written once, atomically and private from their first byte, and
// never replaced.
namespace braidnet {

constexpr const char kSeedFileName[] = "rsa_key.seed";
constexpr const char kKeyFileName[] = "rsa_key.der";

enum class KeyFileState {
  kAbsent,   // no such file
  kRead,     // read
  kRefused,  // there, but refused: not a private regular file of this user,
             // or it can't be opened (already logged)
  kBad,      // there, but its content is not usable (already logged)
};

class KeyStoreFolder {
 public:
  // The configured folder (setKeyStoreFolder). |create| makes it with mode
  // 0700 when it is missing. Null after a log line when the folder is not set
  // or is unusable; silently null when it is missing and not to be made.
  // |missing| (may be null) tells whether the folder is unset or missing, as
  // opposed to refused.
  static std::unique_ptr<KeyStoreFolder> Open(bool create, bool* missing);
  // The root folder, where a build without a key-store folder kept its pair.
  // Only ever read; the files in it get the same checks.
  static std::unique_ptr<KeyStoreFolder> OpenRoot();

  ~KeyStoreFolder();
  KeyStoreFolder(const KeyStoreFolder&) = delete;
  KeyStoreFolder& operator=(const KeyStoreFolder&) = delete;

  const std::string& path() const { return path_; }
  // The folder followed by '/' and |name|.
  std::string filePath(const char* name) const;

  // The first line of file |name|. A file that is not a private regular
  // file of this user, or that can't be opened, is kRefused; one that is too
  // large or can't be read is kBad.
  KeyFileState Read(const char* name, SecretBytes* firstLine) const;

  // Writes a new file |name| holding |content|: a temporary file made with
  // mode 0600, synced, then renamed to |name|; an existing |name| is never
  // replaced. False after |openFailure| (the temporary file can't be made) or
  // |writeFailure| (writing, syncing or renaming failed) is logged.
  bool WriteNew(const char* name, const SecretBytes& content, const std::string& openFailure,
                const std::string& writeFailure) const;

  // Holds the folder's lock file against other processes until this object
  // goes. False after a log line.
  bool Lock();

 private:
  KeyStoreFolder(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  int fd_;
  int lockFd_ = -1;
  std::string path_;
};

// Tests: the folder OpenRoot opens instead of "/".
void setRootKeyFolderForTesting(const std::string& folder);

}  // namespace braidnet

#endif  // BASE_KEYSTORE_H_
