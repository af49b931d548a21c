/*
 * Keeps the web root the HTTP side serves, with a map from request path to file built by walking
 * the root on a background thread, and resolves request paths to real files inside that root.
 * StartWebRootIndexing publishes a snapshot with an empty index at once, and its thread later
 * replaces only the index. CurrentWebRoot hands out copies under IndexMutex().
 * ResolveInsideWebRoot first tries a walk without links and falls back to realpath when that walk
 * can't decide.
 */
#include "app/api/webroot_index.h"

#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "app/api/mime_types.h"
#include "base/logginghelpers.h"
#include "rtc_base/logging.h"

namespace {

// Allocated once and never deleted, so the mutex is never destroyed and stays usable during static
// destruction at exit.
std::mutex& IndexMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

// Guarded by IndexMutex().
WebRootSnapshot& Current() {
  static WebRootSnapshot* snapshot =
      new WebRootSnapshot{std::string(), std::make_shared<const WebRootIndex>(), std::string()};
  return *snapshot;
}

std::mutex& IndexingThreadMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

// Guarded by IndexingThreadMutex().
std::thread& IndexingThread() {
  // A default-constructed thread is not joinable, which is how the start and join functions tell
  // that no indexing thread has run yet.
  static std::thread* thread = new std::thread();
  return *thread;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Example: folder "/srv" with "a/b" gives "/srv/a/b", and folder "/" gives "/a/b" rather than
// "//a/b".
std::string JoinPath(const std::string& folder, const std::string& relative) {
  if (!folder.empty() && folder.back() == '/') return folder + relative;
  return folder + "/" + relative;
}

// |path| with every link resolved, or "" when it can't be.
std::string RealPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return std::string();
  std::string text = real;
  free(real);
  return text;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::shared_ptr<const WebRootIndex> BuildWebRootIndex(const std::string& root) {
  auto index = std::make_shared<WebRootIndex>();
  char* canonical = realpath(root.c_str(), nullptr);
  if (!canonical) {
    RTC_LOG(LS_WARNING) << "Web root " << braidnet::EscapeForLog(root) << " can't be read; serving from disk";
    return index;
  }
  const std::string canonical_root = canonical;
  free(canonical);

  // Folders still to walk, as paths relative to the root ("" is the root).
  std::vector<std::string> folders{std::string()};
  while (!folders.empty()) {
    const std::string relative_folder = std::move(folders.back());
    folders.pop_back();
    const std::string folder = JoinPath(canonical_root, relative_folder);
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
      RTC_LOG(LS_WARNING) << "Can't read web folder " << braidnet::EscapeForLog(folder);
      continue;
    }
    while (struct dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string relative = relative_folder.empty() ? name : relative_folder + "/" + name;
      const std::string full = JoinPath(canonical_root, relative);
      struct stat st;
      // lstat, not stat, so a link to a folder shows up as a link. It is never pushed as a folder,
      // and after the stat below it fails the regular-file test.
      if (lstat(full.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        folders.push_back(relative);
        continue;
      }
      // A link counts by what it points to, but a link to a folder is not
      // walked (it could lead out of the root or round in a loop).
      if (S_ISLNK(st.st_mode) && stat(full.c_str(), &st) != 0) continue;
      // Compressed companions are not entries of their own; they are reached through hasGz of the
      // file they accompany.
      if (!S_ISREG(st.st_mode) || EndsWith(relative, ".gz")) continue;
      const std::string key = "/" + relative;
      const char* type = MimeTypeForPath(key.c_str());
      if (!type) continue;
      const std::string path = JoinPath(root, relative);
      const std::string gz_path = path + ".gz";
      (*index)[key] = WebRootFile{path, gz_path, type, IsRegularFile(gz_path)};
    }
    closedir(dir);
  }
  auto entry_page = index->find("/index.html");
  if (entry_page != index->end()) (*index)["/"] = entry_page->second;
  return index;
}

void StartWebRootIndexing(const std::string& root) {
  // Holding this mutex for the whole call keeps two concurrent starts from both joining or both
  // assigning the one thread object.
  std::lock_guard<std::mutex> thread_lock(IndexingThreadMutex());
  std::thread& thread = IndexingThread();
  if (thread.joinable()) thread.join();
  {
    std::lock_guard<std::mutex> lock(IndexMutex());
    // The new root is published with an empty index before the walk begins, so requests in between
    // find no indexed file rather than files of the previous root.
    WebRootSnapshot snapshot{root, std::make_shared<const WebRootIndex>(), RealPath(root)};
    struct stat st;
    if (!snapshot.realRoot.empty() && stat(snapshot.realRoot.c_str(), &st) == 0) {
      snapshot.rootDevice = st.st_dev;
      snapshot.rootInode = st.st_ino;
    }
    Current() = std::move(snapshot);
  }
  // A later start joins this thread before it publishes its own snapshot. The index therefore
  // always lands in the snapshot of the same root; the lambda holds its own copy of |root|.
  thread = std::thread([root] {
    std::shared_ptr<const WebRootIndex> index = BuildWebRootIndex(root);
    std::lock_guard<std::mutex> lock(IndexMutex());
    Current().index = std::move(index);
  });
}

void JoinWebRootIndexing() {
  std::lock_guard<std::mutex> thread_lock(IndexingThreadMutex());
  std::thread& thread = IndexingThread();
  if (thread.joinable()) thread.join();
}

WebRootSnapshot CurrentWebRoot() {
  std::lock_guard<std::mutex> lock(IndexMutex());
  return Current();
}

namespace {

enum class Resolved { kInside, kNotFound, kAskRealPath };

// The quick answer for |path| below the web root: found through folders and
// a file that are no links, with the root's path still leading to the
// folder it named when it was set. Anything else (a link on the way, a root
// changed since, an unusual path) is left to the full resolution.
Resolved ResolveWithoutLinks(const WebRootSnapshot& webRoot, const std::string& path,
                             std::string* realPath, struct stat* status) {
  const std::string& root = webRoot.root;
  // Needs a known root inode, and |path| must start with |root| and be longer than it. With root
  // "/srv/web", "/srv/web/a.html" goes on; "/srv/web" goes to full resolution, and "/srv/webx"
  // does too, by the separator check below.
  if (webRoot.rootInode == 0 || root.empty() || path.size() <= root.size() ||
      path.compare(0, root.size(), root) != 0) {
    return Resolved::kAskRealPath;
  }
  size_t at = root.size();
  if (root.back() != '/') {
    if (path[at] != '/') return Resolved::kAskRealPath;
    ++at;
  }
  struct stat st;
  // Comparing device and inode catches a root path that now leads to a different folder than the
  // one recorded when the root was set.
  if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != webRoot.rootDevice ||
      st.st_ino != webRoot.rootInode) {
    return Resolved::kAskRealPath;
  }
  std::string real = webRoot.realRoot == "/" ? std::string() : webRoot.realRoot;
  while (at < path.size()) {
    size_t next = path.find('/', at);
    if (next == std::string::npos) next = path.size();
    const size_t length = next - at;
    // Empty, "." and ".." components (from "//", "/./" or "/../") are left to realpath, because a
    // plain walk would not keep ".." inside the root.
    if (length == 0 || (length == 1 && path[at] == '.') ||
        (length == 2 && path[at] == '.' && path[at + 1] == '.')) {
      return Resolved::kAskRealPath;
    }
    real.append("/").append(path, at, length);
    if (lstat(real.c_str(), &st) != 0) {
      // A missing component is a definite miss; any other lstat error is left to the full
      // resolution.
      return errno == ENOENT ? Resolved::kNotFound : Resolved::kAskRealPath;
    }
    if (S_ISLNK(st.st_mode)) return Resolved::kAskRealPath;
    const bool last = next == path.size();
    if (!last && !S_ISDIR(st.st_mode)) return Resolved::kNotFound;
    at = next + 1;
  }
  *realPath = std::move(real);
  // |st| holds the lstat of the last component. That component is no link, so this is also the
  // status of the resolved file.
  if (status) *status = st;
  return Resolved::kInside;
}

}  // namespace

bool ResolveInsideWebRoot(const WebRootSnapshot& webRoot, const std::string& path,
                          std::string* realPath, struct stat* status) {
  realPath->clear();
  switch (ResolveWithoutLinks(webRoot, path, realPath, status)) {
    case Resolved::kInside:
      return true;
    case Resolved::kNotFound:
      return false;
    case Resolved::kAskRealPath:
      break;
  }
  const std::string root = webRoot.realRoot.empty() ? RealPath(webRoot.root) : webRoot.realRoot;
  if (root.empty()) return false;
  std::string real = RealPath(path);
  if (real.empty()) return false;
  // The byte after the root prefix must be '/', so root "/srv/web" does not admit "/srv/webx/a".
  // The root itself is never admitted, while a root of "/" admits every resolved path.
  const bool inside = root == "/" || (real.size() > root.size() &&
                                      real.compare(0, root.size(), root) == 0 &&
                                      real[root.size()] == '/');
  if (!inside) return false;
  if (status && stat(real.c_str(), status) != 0) return false;
  *realPath = std::move(real);
  return true;
}
