#ifndef APP_API_LIBRARY_HEAD_H_
#define APP_API_LIBRARY_HEAD_H_

#include <cstddef>
#include <string>

// The head the library is handed for a request head the reader checked
// (connection_gate.h says which lines it keeps, and why). |head| is whole,
// up to its empty line; |bodyLength| is the size of the body that follows
// it (the decoded one of a chunked request). A HEAD request goes on as a
// GET: its answer's body is cut out on the way back (AnswerScan), so that no
// HEAD answer carries one, whoever made it.
std::string LibraryHead(const std::string& head, size_t bodyLength);

#endif  // APP_API_LIBRARY_HEAD_H_
