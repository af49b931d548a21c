/*
 * Splits Connection header values on commas, trims blanks around each token, and sets the two
 * flags that EndsConnection reads.
 */
#include "app/api/connection_options.h"

#include <string.h>
#include <strings.h>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

void ConnectionOptions::Add(const char* value, size_t length) {
  size_t start = 0;
  while (start <= length) {
    const char* comma = static_cast<const char*>(memchr(value + start, ',', length - start));
    size_t end = comma ? static_cast<size_t>(comma - value) : length;
    // This is one past the comma. After the last token it is length + 1, which ends the loop. A
    // trailing comma still gives one empty token, which matches neither flag.
    const size_t next = end + 1;
    size_t first = start;
    while (first < end && IsBlank(value[first])) ++first;
    while (end > first && IsBlank(value[end - 1])) --end;
    const size_t size = end - first;
    if (size == 5 && strncasecmp(value + first, "close", 5) == 0) close_ = true;
    if (size == 10 && strncasecmp(value + first, "keep-alive", 10) == 0) keepAlive_ = true;
    start = next;
  }
}
