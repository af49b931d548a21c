#ifndef APP_SETTINGSFILES_H_
#define APP_SETTINGSFILES_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

// The file work of the settings store: reading a settings file safely,
// replacing one atomically, and keeping one aside.
namespace settingsfiles {

constexpr char kTempSuffix[] = ".tmp";
// The name a file is kept aside under, followed by ".2" to ".9" when that
// name already holds other bytes.
constexpr char kKeptSuffix[] = ".keyringKept";
constexpr int kMaxKeptCopies = 9;

// What tells one version of a file from another.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  int64_t modifiedNs = -1;
  int64_t changedNs = -1;
  bool operator==(const FileStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modifiedNs == other.modifiedNs && changedNs == other.changedNs;
  }
};

bool isUnchanged(const std::string& path, const FileStamp& stamp);

std::string systemError(int error);

// The whole content of the regular file |path|. A missing file gives false
// and an empty |refusal|; anything else that can't be read (a link, a FIFO,
// a device, a folder, a file above the size bound) gives false and the
// reason in |refusal|. Never follows a link and never blocks on a FIFO.
// |stamp| receives what identifies this version of the file, when it was
// opened.
bool readWholeFile(const std::string& path, std::string* content, std::string* refusal,
                   FileStamp* stamp);

// Removes whatever is left at |temp| from an earlier save: a file, a link,
// a FIFO or an empty folder. False, with the cause, when something stays.
bool removeStale(const std::string& temp, std::string* failure);

// Writes |text| to "<path>.tmp", a new file readable by the owner only,
// syncs it and renames it over |path|. A temporary file whose write or close
// failed is removed so that it can never replace a good file. The folder is
// not synced here. False with the cause in |failure|.
bool replaceFile(const std::string& path, const std::string& text, std::string* failure);

// Makes the renames in the folder of |path| durable.
void syncFolder(const std::string& path);

// Keeps |content|, the bytes of the file |path|, in a file of its own beside
// it: "<path>.keyringKept", or the first of "<path>.keyringKept.2" to ".9"
// that is free, made private to the owner and synced. A kept copy is never
// overwritten: when one of those names already holds the same bytes, that
// is the copy. |kept| receives its path and |fresh| whether it was made now.
// False, with the cause in |failure|, when no copy could be made.
bool keepAside(const std::string& path, const std::string& content, std::string* kept,
               bool* fresh, std::string* failure);

}  // namespace settingsfiles

#endif  // APP_SETTINGSFILES_H_
