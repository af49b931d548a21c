#include "app/api/request_checks.h"

#include <string.h>

// "https://" and a host of our own: 31 characters.
const char kMobileAppOrigin[] = "https://mobile.braidnet.invalid";

namespace {

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, strlen(prefix), prefix) == 0;
}

bool IsDigits(const std::string& text, size_t min_length, size_t max_length) {
  if (text.size() < min_length || text.size() > max_length) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool IsPort(const std::string& text) {
  return IsDigits(text, 1, 5) && std::stoul(text) <= 65535;
}

// One decimal octet without leading zeros (which some parsers read as octal).
bool IsOctet(const std::string& text) {
  if (!IsDigits(text, 1, 3)) return false;
  if (text.size() > 1 && text[0] == '0') return false;
  return std::stoul(text) <= 255;
}

bool IsLoopbackIpv4(const std::string& text) {
  size_t start = 0;
  for (int part = 0; part < 4; ++part) {
    const size_t end = part < 3 ? text.find('.', start) : text.size();
    if (end == std::string::npos) return false;
    const std::string octet = text.substr(start, end - start);
    if (!IsOctet(octet)) return false;
    if (part == 0 && octet != "127") return false;
    start = end + 1;
  }
  return true;
}

// A host name (letters, digits, '-' in dot-separated labels) with an
// optional port: the part of an origin after "scheme://".
bool IsHostAndPort(const std::string& text) {
  const size_t colon = text.find(':');
  const std::string host = text.substr(0, colon);
  if (colon != std::string::npos && !IsPort(text.substr(colon + 1))) return false;
  if (host.empty() || host.size() > 253) return false;
  size_t label = 0;
  for (char c : host) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && c != '-') return false;
    if (++label > 63) return false;
  }
  return label > 0;
}

}  // namespace

bool IsLocalHost(const std::string& host) {
  static const char kLocalhost[] = "localhost:";
  if (StartsWith(host, kLocalhost)) return IsPort(host.substr(strlen(kLocalhost)));
  const size_t colon = host.find(':');
  if (colon != std::string::npos && !IsPort(host.substr(colon + 1))) return false;
  return IsLoopbackIpv4(host.substr(0, colon));
}

bool IsAllowedEventOrigin(const std::string& origin) {
  // Exactly these: "null" (a local file, or a sandboxed frame), and the
  // bare schemes that some local clients send.
  static const char* const kExact[] = {"null", "file://", "easywsclient://", "wssharp://"};
  for (const char* exact : kExact) {
    if (origin == exact) return true;
  }
  // Schemes only local programs send, each followed by a well-formed origin
  // and nothing else; a web site's page never has them.
  static const char* const kLocalClientSchemes[] = {
      "file://", "chrome-extension://", "easywsclient://", "wssharp://",
  };
  for (const char* scheme : kLocalClientSchemes) {
    if (StartsWith(origin, scheme)) return IsHostAndPort(origin.substr(strlen(scheme)));
  }
  static const char kHttp[] = "http://";
  if (StartsWith(origin, kHttp)) return IsLocalHost(origin.substr(strlen(kHttp)));
  return origin == kMobileAppOrigin;
}

bool IsSafeRequestPath(const char* path, size_t length) {
  if (memchr(path, '\0', length) || memchr(path, '\\', length)) return false;
  size_t start = 0;
  while (start <= length) {
    const char* slash = static_cast<const char*>(memchr(path + start, '/', length - start));
    const size_t end = slash ? static_cast<size_t>(slash - path) : length;
    if (end - start == 2 && path[start] == '.' && path[start + 1] == '.') return false;
    start = end + 1;
  }
  return true;
}
