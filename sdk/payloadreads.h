#ifndef SDK_PAYLOADREADS_H_
#define SDK_PAYLOADREADS_H_

#include <json/json.h>

#include <cstdint>

#include "base/safejson.h"

// Reads of report payloads into result records, on top of the safe JSON
// reads: a value of the wrong type gives 0, false or nothing.
namespace braidnetsdk {

// An unsigned field: a negative number reads as 0, like any value that can't
// be one.
inline uint32_t ReadUInt32(const Json::Value& value) {
  if (value.isDouble() && value.asDouble() < 0) return 0;  // any JSON number
  return braidnet::json::asUInt(value);
}

// Calls |visit| with each element of an array, or each member value of an
// object in member order, until it returns false. Anything else has none.
template <typename F>
void ForEachListValue(const Json::Value& list, F visit) {
  if (!list.isArray() && !list.isObject()) return;
  for (Json::Value::const_iterator it = list.begin(); it != list.end(); ++it) {
    if (!visit(*it)) return;
  }
}

// Calls |visit| with the name and value of each member of an object, in the
// JSON library's member order (by name, byte-wise), until it returns false.
// Anything but an object has none.
template <typename F>
void ForEachMember(const Json::Value& object, F visit) {
  if (!object.isObject()) return;
  for (Json::Value::const_iterator it = object.begin(); it != object.end(); ++it) {
    if (!visit(it.name(), *it)) return;
  }
}

}  // namespace braidnetsdk

#endif  // SDK_PAYLOADREADS_H_
