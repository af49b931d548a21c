#ifndef BASE_JSONTEXT_H_
#define BASE_JSONTEXT_H_

#include <json/json.h>

#include <functional>
#include <string>

// Compact JSON text of a value, byte for byte what jsoncpp's own compact
// writers give, in less time. Those look up every member of
// every object again by name and write through a stream; a settings save
// writes documents of hundreds of KB, the message feed's page message one of
// several MB. Members come in byte order of their names, numbers in the
// library's spelling (doubles through its own formatting); values carry no
// comments here, so none are written. One difference: an infinity, which
// the library writes as "1e+9999" and its reader then refuses, is null here,
// as NaN is in both.
namespace braidnet {
namespace json {

enum class TextForm {
  // As the stream writer with "emitUTF8" gives it: bytes of 0x80 and above
  // pass as they are.
  kUtf8,
  // As the FastWriter gives it (settings files hold this form): every
  // character outside ASCII is a \u escape, beyond the basic plane as a
  // surrogate pair; a malformed UTF-8 sequence becomes U+FFFD as the
  // library reads it.
  kAsciiEscaped,
};

// Appends the compact text of |value| to |out|. Room reserved in |out| for a
// large text saves growing it step by step: each step is a fresh mapping
// whose pages fault in anew.
void appendCompactText(const Json::Value& value, TextForm form, std::string* out);

// Writes the text of one member's value to |out|, given the member's name
// (|name|..|nameEnd|) and value.
using MemberText = std::function<void(const char* name, const char* nameEnd,
                                      const Json::Value& member, std::string* out)>;

// Appends the compact text of the object |object| as appendCompactText
// writes it, but with each member's value written by |appendMember|: a
// caller may have the text of some members already.
void appendCompactObject(const Json::Value& object, TextForm form, const MemberText& appendMember,
                         std::string* out);

// Makes |value| what its text reads back as: every non-finite number in it,
// which the text spells null, becomes null.
void nullNonFiniteNumbers(Json::Value* value);

// The kAsciiEscaped text of |value| and a line feed: the form of settings
// files, of the page's messages and of the message feed's requests.
std::string escapedTextLine(const Json::Value& value);

}  // namespace json
}  // namespace braidnet

#endif  // BASE_JSONTEXT_H_
