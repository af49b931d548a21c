#ifndef BASE_SAFEJSON_H_
#define BASE_SAFEJSON_H_

#include <json/json.h>

#include <cstdint>
#include <string>

// Reads of outside JSON (files, the service, the page, the feed) that never
// throw. jsoncpp throws on wrong-typed conversions and on deep nesting; these
// give the conversions the rest of the code relies on instead:
//   - integers keep their low 32 (or 64) bits; bools read as 0 or 1; doubles
//     are truncated when they fit and read 0 otherwise;
//   - strings, arrays, objects and null read as 0, false or "" where a
//     number, bool or text is asked for (a number or bool asked for as text
//     gives its JSON spelling, as jsoncpp does);
//   - a member or element of anything that isn't an object or array is null.
// Every read of outside data goes through here.
namespace braidnet {
namespace json {

// Parses |text| into |out|. False (and |out| null) for bad or too-deep input;
// |error| (may be null) receives the reason.
bool parse(const std::string& text, Json::Value* out, std::string* error = nullptr);
// parse() that also requires a JSON object at the top.
bool parseObject(const std::string& text, Json::Value* out, std::string* error = nullptr);
// Whether no value in the JSON text |text| nests deeper than parse()
// allows; the text of a value made of parsed parts may nest deeper than each
// part did. Reads the text once, without parsing it.
bool withinParseDepth(const std::string& text);
// The same for the text from |begin| to |end| whose values begin inside
// |opened| arrays and objects, as a member's text does inside its document.
bool withinParseDepth(const char* begin, const char* end, int opened);

int32_t asInt(const Json::Value& v);
uint32_t asUInt(const Json::Value& v);
int64_t asInt64(const Json::Value& v);
uint64_t asUInt64(const Json::Value& v);
double asDouble(const Json::Value& v);
bool asBool(const Json::Value& v);
std::string asString(const Json::Value& v);

// The member |key| of an object, or a null value.
const Json::Value& member(const Json::Value& v, const char* key);
bool hasMember(const Json::Value& v, const char* key);
// Element |index| of an array, or a null value.
const Json::Value& element(const Json::Value& v, Json::ArrayIndex index);
// Array size; 0 for anything that isn't an array.
Json::ArrayIndex arraySize(const Json::Value& v);

// Shorthands: member then conversion.
inline int32_t getInt(const Json::Value& v, const char* key) { return asInt(member(v, key)); }
inline uint32_t getUInt(const Json::Value& v, const char* key) { return asUInt(member(v, key)); }
inline int64_t getInt64(const Json::Value& v, const char* key) { return asInt64(member(v, key)); }
inline double getDouble(const Json::Value& v, const char* key) { return asDouble(member(v, key)); }
inline bool getBool(const Json::Value& v, const char* key) { return asBool(member(v, key)); }
inline std::string getString(const Json::Value& v, const char* key) { return asString(member(v, key)); }

// Compact JSON text (no blanks, no line breaks).
std::string write(const Json::Value& v);

}  // namespace json
}  // namespace braidnet

#endif  // BASE_SAFEJSON_H_
