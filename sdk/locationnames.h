#ifndef SDK_LOCATIONNAMES_H_
#define SDK_LOCATIONNAMES_H_

#include <string>

#include "sdk/serverinfo.h"

namespace braidnetsdk {

// The country's name in the current language; an unknown code comes back as
// the code itself, an empty code as the empty text.
std::string CountryName(const std::string& code);
// The city's name in the current language; an unknown tag comes back as the
// tag with blanks for underscores, an empty tag as the empty text.
std::string CityName(const std::string& tag);

// The record forms below write into process-wide buffers of
// kMaxDisplayTextBytes + 1 bytes, one per function; the text stays valid until
// the next call of the same function. Not reentrant: one thread at a time.

// The name of the record's country, cut to 256 bytes on a character boundary.
const char* CountryName(ServerInfo server);
// The name of the record's city, cut the same way.
const char* CityName(ServerInfo server);
// The server's display line: its display name when it has one, otherwise
// ["Self-Hosted: "] country [" - " city] [" #" number], cut the same way.
const char* ServerDisplayName(ServerInfo server);

}  // namespace braidnetsdk

#endif  // SDK_LOCATIONNAMES_H_
