#ifndef SDK_RECORDFIELDS_H_
#define SDK_RECORDFIELDS_H_

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Reads of service payloads into the fixed fields of result records. Like
// every read of the service's JSON they never throw: a value that cannot be
// converted gives 0 or the empty text.
namespace braidnetsdk {

// Writes |text| into a fixed array of |size| bytes: at most size - 1 bytes,
// never ending inside a UTF-8 character, always NUL-terminated.
void CopyUtf8Text(char* dest, size_t size, const std::string& text);

// The member |key| of |object| as text into a fixed array, as CopyUtf8Text;
// empty when absent.
void ReadTextMember(const Json::Value& object, const char* key, char* dest, size_t size);

// An unsigned 64-bit read: a negative or out-of-range number, a text, an
// array or an object gives 0; a fraction is dropped; booleans give 0 or 1.
uint64_t ReadUInt64(const Json::Value& value);
// The same for 32 bits: anything above 4294967295 gives 0.
uint32_t ReadUInt32(const Json::Value& value);

// An integer of the service: a JSON integer, or a number with no fraction,
// that fits in 64 bits signed. False for anything else (a text, a fraction,
// a boolean, null, an array or an object).
bool ReadInteger(const Json::Value& value, int64_t* out);
// A value of one of the service's enumerations: the integer when it lies in
// [low, high], |other| for any other number and for anything that is not an
// integer. Nothing is cut to 32 bits first: 4294967302 is not 6.
int32_t ReadEnum(const Json::Value& value, int32_t low, int32_t high, int32_t other);

// Calls |visit| for each element of an array, or each member value of an
// object, in order; anything else has no elements. Stops after |limit|
// elements.
void ForEachElement(const Json::Value& list, size_t limit, const std::function<void(const Json::Value&)>& visit);

// Calls |visit| with the name and value of each member of an object, in the
// JSON library's member order (by name, byte-wise); anything else has none.
// Stops after |limit| members.
void ForEachMember(const Json::Value& object, size_t limit,
                   const std::function<void(const std::string& name, const Json::Value& value)>& visit);

// The code of a bonding-mode text of the service: "RD" 1, "STR" 2, any
// other text 0.
int32_t BondingModeCode(const std::string& mode);

}  // namespace braidnetsdk

#endif  // SDK_RECORDFIELDS_H_
