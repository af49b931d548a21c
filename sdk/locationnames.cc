#include "sdk/locationnames.h"

#include <cstring>

#include "sdk/translation.h"

namespace braidnetsdk {

namespace {

constexpr size_t kBufferSize = kMaxDisplayTextBytes + 1;

// A record's text field up to its first NUL, never past the array's end.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// Copies the text up to its first NUL, cut on a character boundary, into the
// buffer and returns the buffer.
const char* FillBuffer(char (&buffer)[kBufferSize], const std::string& text) {
  size_t length =
      Utf8CutLength(text.c_str(), strnlen(text.c_str(), text.size()), kMaxDisplayTextBytes);
  memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
  return buffer;
}

std::string TranslateKey(const char* prefix, const std::string& name) {
  if (name.empty()) {
    return std::string();
  }
  return Translate("{{" + std::string(prefix) + name + "}}");
}

}  // namespace

std::string CountryName(const std::string& code) { return TranslateKey("LOCATION.COUNTRY.", code); }

std::string CityName(const std::string& tag) { return TranslateKey("LOCATION.CITY.", tag); }

const char* CountryName(ServerInfo server) {
  static char buffer[kBufferSize];
  return FillBuffer(buffer, CountryName(FieldText(server.country)));
}

const char* CityName(ServerInfo server) {
  static char buffer[kBufferSize];
  return FillBuffer(buffer, CityName(FieldText(server.city)));
}

const char* ServerDisplayName(ServerInfo server) {
  static char buffer[kBufferSize];
  std::string displayName = FieldText(server.displayName);
  if (!displayName.empty()) {
    return FillBuffer(buffer, displayName);
  }
  std::string country = CountryName(server);
  std::string city = CityName(server);
  std::string text;
  if (server.selfHosted) {
    text = Translate("{{SERVERFUNCTIONS.SELF_HOSTED}}") + ": ";
  }
  text += country;
  if (!city.empty()) {
    text += " - " + city;
  }
  if (server.num > 0) {
    text += " #" + std::to_string(server.num);
  }
  return FillBuffer(buffer, text);
}

}  // namespace braidnetsdk
