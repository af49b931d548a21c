#include "app/api/page_files.h"

#include <errno.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>

namespace {

const char kEntryPageHeaders[] = "Cache-Control: no-cache\r\n";
const char kEntryPageGzHeaders[] = "Cache-Control: no-cache\r\nContent-Encoding: gzip\r\n";
const char kFileHeaders[] = "Cache-Control: public, max-age=31536000, immutable\r\n";
const char kFileGzHeaders[] =
    "Cache-Control: public, max-age=31536000, immutable\r\nContent-Encoding: gzip\r\n";

}  // namespace

PageFileCache& FileCache() {
  static PageFileCache* cache = new PageFileCache();
  return *cache;
}

bool FindIndexedFile(const WebRootSnapshot& webRoot, const std::string& path, bool acceptsGzip,
                     IndexedFile* found) {
  auto entry = webRoot.index->find(path);
  if (entry == webRoot.index->end()) return false;
  found->type = entry->second.mimeType;
  found->compressed = entry->second.hasGz && acceptsGzip;
  found->file = found->compressed ? entry->second.gzPath : entry->second.path;
  return true;
}

const char* PageFileHeaders(const std::string& path, bool compressed) {
  const bool entry_page = path == "/" || path == "/index.html";
  return entry_page ? (compressed ? kEntryPageGzHeaders : kEntryPageHeaders)
                    : (compressed ? kFileGzHeaders : kFileHeaders);
}

ssize_t SendPiece(int fd, PendingBody& body) {
  const CachedFile& contents = *body.contents;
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
    const size_t head_part = std::min(static_cast<size_t>(n), body.headLength - body.headSent);
    body.headSent += head_part;
    body.sent += static_cast<size_t>(n) - head_part;
    return n;
  }
  if (body.headSent < body.headLength) {
    // Held back until the body follows, so that the head and the start of
    // the body share a packet.
    const ssize_t n = send(fd, body.head + body.headSent, body.headLength - body.headSent,
                           MSG_NOSIGNAL | MSG_DONTWAIT | MSG_MORE);
    if (n > 0) body.headSent += static_cast<size_t>(n);
    return n;
  }
  off_t offset = static_cast<off_t>(body.sent);
  const ssize_t n = sendfile(fd, contents.fd(), &offset, contents.size() - body.sent);
  if (n > 0) body.sent += static_cast<size_t>(n);
  return n;
}
