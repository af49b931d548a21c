#ifndef APP_API_MIME_TYPES_H_
#define APP_API_MIME_TYPES_H_

// The content type of a page file, chosen by the text from the last '.' of
// |path| (dot included, compared case-sensitively). Null for a path without
// '.' or with an extension the page does not use.
const char* MimeTypeForPath(const char* path);

#endif  // APP_API_MIME_TYPES_H_
