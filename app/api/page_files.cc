/*
 * Chooses, opens and sends page files for answers. FindIndexedFile picks a file from the web
 * root's index, preferring the gzip companion when the client accepts gzip. OpenPageFile resolves
 * that file inside the root and answers from the process-wide cache, or opens the file without
 * links and loads it. PageFileHeaders adds the caching lines. SendPiece then moves a PendingBody
 * over a nonblocking socket, head first, either from memory or with sendfile from the cached
 * descriptor, one call at a time until AllSent.
 */
#include "app/api/page_files.h"

#include <errno.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>

#include "app/api/open_without_links.h"

namespace {

const char kEntryPageHeaders[] = "Cache-Control: no-cache\r\n";
const char kEntryPageGzHeaders[] = "Cache-Control: no-cache\r\nContent-Encoding: gzip\r\n";
const char kFileHeaders[] = "Cache-Control: public, max-age=31536000, immutable\r\n";
const char kFileGzHeaders[] =
    "Cache-Control: public, max-age=31536000, immutable\r\nContent-Encoding: gzip\r\n";

}  // namespace

PageFileCache& FileCache() {
  // The cache is allocated once and never deleted, so it stays usable by any caller during process
  // exit.
  static PageFileCache* cache = new PageFileCache();
  return *cache;
}

bool FindIndexedFile(const WebRootSnapshot& webRoot, const std::string& path, bool acceptsGzip,
                     IndexedFile* found) {
  auto entry = webRoot.index->find(path);
  if (entry == webRoot.index->end()) return false;
  found->type = entry->second.mimeType;
  // The file is compressed only when a companion exists and the client accepts gzip; gzPath is
  // used only in that case.
  found->compressed = entry->second.hasGz && acceptsGzip;
  found->file = found->compressed ? entry->second.gzPath : entry->second.path;
  return true;
}

PageFileOpen OpenPageFile(const WebRootSnapshot& webRoot, const std::string& file,
                          PageFileCache::Lookup* found) {
  std::string real_file;
  struct stat status;
  if (!ResolveInsideWebRoot(webRoot, file, &real_file, &status)) {
    // Once the resolve fails, access separates a path that does not exist (not found) from one
    // that exists, which is reported as outside the root.
    return access(file.c_str(), F_OK) != 0 ? PageFileOpen::kNotFound : PageFileOpen::kOutsideRoot;
  }
  if (!S_ISREG(status.st_mode)) return PageFileOpen::kNotFound;
  if (std::shared_ptr<CachedFile> cached = FileCache().Find(real_file, status)) {
    *found = PageFileCache::Lookup{PageFileCache::Kind::kCached, std::move(cached)};
    return PageFileOpen::kOpened;
  }
  const int fd = OpenWithoutLinks(real_file);
  if (fd < 0) return PageFileOpen::kNotFound;
  struct stat opened;
  // The status comes from the opened descriptor, not from the earlier stat, so the size belongs to
  // the file actually opened.
  if (fstat(fd, &opened) != 0) {
    close(fd);
    return PageFileOpen::kNotFound;
  }
  *found = FileCache().Load(real_file, fd, opened);
  // Load can still report the file as missing, which becomes not found.
  return found->kind == PageFileCache::Kind::kMissing ? PageFileOpen::kNotFound
                                                      : PageFileOpen::kOpened;
}

const char* PageFileHeaders(const std::string& path, bool compressed) {
  // Only "/" and "/index.html" count as the entry page; every other path gets the year-long
  // immutable lines.
  const bool entry_page = path == "/" || path == "/index.html";
  return entry_page ? (compressed ? kEntryPageGzHeaders : kEntryPageHeaders)
                    : (compressed ? kFileGzHeaders : kFileHeaders);
}

ssize_t SendPiece(int fd, PendingBody& body) {
  const CachedFile& contents = *body.contents;
  // A negative descriptor means the contents are held in memory.
  if (contents.fd() < 0) {
    // Head and body from memory in one call, so that they share a packet.
    struct iovec pieces[2];
    int count = 0;
    if (body.headSent < body.headLength) {
      pieces[count].iov_base = body.head + body.headSent;
      pieces[count++].iov_len = body.headLength - body.headSent;
    }
    if (body.sent < contents.size()) {
      pieces[count].iov_base = const_cast<unsigned char*>(contents.data()) + body.sent;
      pieces[count++].iov_len = contents.size() - body.sent;
    }
    struct msghdr message = {};
    message.msg_iov = pieces;
    message.msg_iovlen = static_cast<size_t>(count);
    const ssize_t n = sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) return n;
    // sendmsg fills the head piece before the body, so bytes up to the head's remainder count as
    // head and the rest as body. For example, with a 200-byte head, 50 bytes already sent and n =
    // 400, 150 bytes count as head and 250 as body.
    const size_t head_part = std::min(static_cast<size_t>(n), body.headLength - body.headSent);
    body.headSent += head_part;
    body.sent += static_cast<size_t>(n) - head_part;
    return n;
  }
  // For a file body, the head goes out alone with send; the body starts only on a later call,
  // after the whole head has been taken.
  if (body.headSent < body.headLength) {
    // Held back until the body follows, so that the head and the start of
    // the body share a packet; an answer without a body goes at once.
    const int more = body.sent < contents.size() ? MSG_MORE : 0;
    const ssize_t n = send(fd, body.head + body.headSent, body.headLength - body.headSent,
                           MSG_NOSIGNAL | MSG_DONTWAIT | more);
    if (n > 0) body.headSent += static_cast<size_t>(n);
    return n;
  }
  // sendfile advances a local offset, and body.sent is updated from n alone, so body.sent stays
  // the only record of progress.
  off_t offset = static_cast<off_t>(body.sent);
  const ssize_t n = sendfile(fd, contents.fd(), &offset, contents.size() - body.sent);
  if (n > 0) body.sent += static_cast<size_t>(n);
  return n;
}
