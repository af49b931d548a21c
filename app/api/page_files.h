#ifndef APP_API_PAGE_FILES_H_
#define APP_API_PAGE_FILES_H_

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

#include "app/api/file_cache.h"
#include "app/api/webroot_index.h"

// Choosing and sending the page file a request path names; shared by the
// library's HTTP side and the answers the request-head reader sends itself.

// The cache of page file contents (one per process).
PageFileCache& FileCache();

// The file of the web root's index that answers |path| ("/" or a path
// below the root): the ".gz" companion when there is one and the client
// accepts gzip. False when the index has no such path.
struct IndexedFile {
  std::string file;
  const char* type = nullptr;
  bool compressed = false;
};
bool FindIndexedFile(const WebRootSnapshot& webRoot, const std::string& path, bool acceptsGzip,
                     IndexedFile* found);

// Opens the page file |file| (a path under the web root, as the index or
// the request names it) for an answer, or finds it in the cache: the file
// is resolved inside the web root's real path (ResolveInsideWebRoot), and a
// cached copy whose status is still the file's answers without opening it;
// otherwise the resolved path is opened once, following no link and
// without waiting (OpenWithoutLinks), and the descriptor must be a regular
// file. |found| then holds what the answer sends, its size (the answer's
// Content-Length) taken from that descriptor's fstat.
enum class PageFileOpen {
  kOpened,
  kNotFound,     // missing, not a regular file, unreadable, or changed meanwhile
  kOutsideRoot,  // it resolves to a path outside the web root
};
PageFileOpen OpenPageFile(const WebRootSnapshot& webRoot, const std::string& file,
                          PageFileCache::Lookup* found);

// The header lines, after type and length, of a page file's answer: the
// entry page is asked for again each time, the rest is kept a year.
const char* PageFileHeaders(const std::string& path, bool compressed);

constexpr size_t kHeaderRoom = 1024;

// An answer still being sent on one connection: the rest of its head, then
// its body.
struct PendingBody {
  std::shared_ptr<CachedFile> contents;
  size_t sent = 0;
  size_t headLength = 0;
  size_t headSent = 0;
  unsigned char head[kHeaderRoom];
};

// Hands the socket |fd| the next piece of |body|: what it takes, 0 when the
// body's file ended early (the answer can't be whole), or -1 with errno. A
// body in a file goes out with sendfile, so that no byte is copied in user
// space.
ssize_t SendPiece(int fd, PendingBody& body);

// True once all of |body| is sent.
inline bool AllSent(const PendingBody& body) {
  return body.headSent >= body.headLength && body.sent >= body.contents->size();
}

#endif  // APP_API_PAGE_FILES_H_
