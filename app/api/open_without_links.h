#ifndef APP_API_OPEN_WITHOUT_LINKS_H_
#define APP_API_OPEN_WITHOUT_LINKS_H_

#include <string>

// Opens a page file by the path its checks resolved, so that what is opened
// is what was checked: no symbolic link may lie anywhere on the way (a link
// put in place of the file or of a folder since then fails the open, rather
// than lead out of the web root), and the open never waits (a FIFO put in
// place of the file opens at once; its caller's fstat then refuses it).
// Read-only, close-on-exec. The kernel's openat2 does it in one step; where
// it has none, the last part is opened without following a link and the
// descriptor's own path (/proc/self/fd) must be |realPath|.
//
// |realPath| is absolute, with every link resolved and no "." or ".."
// part. The descriptor, or -1 with errno (ELOOP or EXDEV: a link on the way).
int OpenWithoutLinks(const std::string& realPath);

// Tests: while set, the way without openat2 is taken.
void AvoidOpenat2ForTests(bool avoid);

#endif  // APP_API_OPEN_WITHOUT_LINKS_H_
