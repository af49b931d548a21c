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
// A POST whose head gives no length goes on with "Content-Length: 0": the
// library would wait for its body without end.
std::string LibraryHead(const std::string& head, size_t bodyLength);

// True for a request the library never answers, which the reader answers
// itself: a CONNECT (the library reads a method in any case), which the
// library holds unanswered until its own time limit.
bool LibraryLeavesUnanswered(const std::string& head);

#endif  // APP_API_LIBRARY_HEAD_H_
