#ifndef APP_API_WEBROOT_INDEX_H_
#define APP_API_WEBROOT_INDEX_H_

#include <sys/stat.h>

#include <memory>
#include <string>
#include <unordered_map>

// One page file found under the web root.
struct WebRootFile {
  std::string path;          // the file as found under the web root
  std::string gzPath;        // path + ".gz"
  const char* mimeType;      // points into the MIME table
  bool hasGz;                // the ".gz" companion exists
};

// Request path ("/" and the path under the root) to file.
using WebRootIndex = std::unordered_map<std::string, WebRootFile>;

// What the HTTP side serves: the web root and its index. The index is empty
// until the indexing thread has run, and never changes once published.
struct WebRootSnapshot {
  std::string root;
  std::shared_ptr<const WebRootIndex> index;
  std::string realRoot;  // the root with every link resolved; empty if it was missing
  // The folder realRoot named when the root was set; 0 if it was missing.
  dev_t rootDevice = 0;
  ino_t rootInode = 0;
};

// The check every file the server sends passes: true when |path|, with every
// symbolic link resolved, is a path inside the real path of the web root
// (so a linked folder or file can't lead out of it); |realPath| then holds
// that resolved path, the one to open. False (nothing to serve) when
// either path can't be resolved. |status|, when given, receives the status of
// the file at |realPath|; false when it has none.
//
// A path that leads from the root through folders and a file none of which
// is a link costs one stat of the root and one lstat per level below it;
// anything else is resolved link by link.
bool ResolveInsideWebRoot(const WebRootSnapshot& webRoot, const std::string& path,
                          std::string* realPath, struct stat* status = nullptr);

// Walks |root| (symbolic links to folders are not followed; links to files
// are) and indexes every regular file with a known type, except the ".gz"
// companions. "/index.html" is also indexed as "/". An unreadable folder is
// logged and skipped.
std::shared_ptr<const WebRootIndex> BuildWebRootIndex(const std::string& root);

// Makes |root| the web root (with an empty index) and indexes it on a thread
// of its own, which then publishes the index. An earlier indexing thread is
// joined first.
void StartWebRootIndexing(const std::string& root);
// Joins the indexing thread when there is one.
void JoinWebRootIndexing();

// The current web root and index, safe to use without any lock.
WebRootSnapshot CurrentWebRoot();

#endif  // APP_API_WEBROOT_INDEX_H_
