/*
 * Maps a path to a content type by looking up the text after its last dot in a fixed table; a path
 * without a dot, or an extension not in the table, gives null.
 */
#include "app/api/mime_types.h"

#include <string.h>

namespace {

struct MimeEntry {
  const char* extension;
  const char* type;
};

constexpr MimeEntry kMimeTable[] = {
    {".js", "application/javascript"},
    {".css", "text/css"},
    {".html", "text/html"},
    {".htm", "text/html"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"},
    {".webp", "image/webp"},
    {".bmp", "image/bmp"},
    {".ttf", "application/x-font-ttf"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".txt", "text/plain"},
    {".gz", "application/gzip"},
    {".mp3", "audio/mpeg"},
};

}  // namespace

const char* MimeTypeForPath(const char* path) {
  if (!path) return nullptr;
  // strrchr finds the last dot, so "app.min.js" yields ".js", while "a.b/c" yields ".b/c", which
  // matches nothing.
  const char* extension = strrchr(path, '.');
  if (!extension) return nullptr;
  for (const MimeEntry& entry : kMimeTable) {
    if (strcmp(extension, entry.extension) == 0) return entry.type;
  }
  return nullptr;
}
