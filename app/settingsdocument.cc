/*
 * Checks a parsed settings document against two fixed tables of member names and expected kinds.
 * isValidSettingsDocument walks the top-level table and tests each member that is present with
 * hasKind. A member of kind kWindows is then opened, and each of its entries goes through
 * isWindowEntry, which checks the window table the same way. The first mismatch ends the walk, and
 * its wording, built from kindName, goes into the caller's problem string. Names outside the
 * tables are never looked at, so they always pass.
 */
#include "app/settingsdocument.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace {

// The expected type of a member. kAny accepts every value, kPosition is a 32-bit integer in either
// its signed or its unsigned spelling, and kWindows is the only kind whose entries are checked as
// well.
enum class Kind { kAny, kBool, kString, kInteger, kPosition, kNumber, kWindows };

struct KnownMember {
  const char* name;
  Kind kind;
};

// The top-level members and their types.
constexpr KnownMember kDocumentMembers[] = {
    {"lastLanguage", Kind::kString},
    {"windows", Kind::kWindows},
    {"messaging_shown_ids", Kind::kAny},
    {"messaging_data", Kind::kAny},
    {"request_post_data", Kind::kAny},
    {"messaging_settings_config", Kind::kAny},
    {"ui_hwa", Kind::kInteger},
    {"did_stop_service", Kind::kBool},
    {"theme", Kind::kInteger},
};

// The members of one window's entry under "windows". Positions and sizes
// are written as unsigned 32-bit numbers; older files may hold them signed.
constexpr KnownMember kWindowMembers[] = {
    {"x", Kind::kPosition},      {"y", Kind::kPosition},         {"width", Kind::kPosition},
    {"height", Kind::kPosition}, {"maximized", Kind::kBool},     {"kiosk", Kind::kBool},
    {"zoom", Kind::kNumber},
};

// Phrases for the problem text. The kAny phrase is never used in a problem, because hasKind never
// fails on kAny.
const char* kindName(Kind kind) {
  switch (kind) {
    case Kind::kBool:
      return "a bool";
    case Kind::kString:
      return "a string";
    case Kind::kInteger:
      return "an integer";
    case Kind::kPosition:
      return "a 32-bit integer";
    case Kind::kNumber:
      return "a number";
    case Kind::kWindows:
      return "an object of window entries";
    case Kind::kAny:
      break;
  }
  return "any value";
}

bool isInteger(const Json::Value& value) {
  return value.type() == Json::intValue || value.type() == Json::uintValue;
}

// Either spelling of a 32-bit number: signed, or unsigned up to 2^32 - 1.
bool isPosition(const Json::Value& value) {
  // A non-negative number may be held as intValue, so the signed branch also reaches 2^32 - 1. For
  // example, -1 and 4294967295 pass, while 4294967296 and -2147483649 fail.
  if (value.type() == Json::intValue) {
    const Json::Int64 n = value.asInt64();
    return n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<uint32_t>::max();
  }
  return value.type() == Json::uintValue &&
         value.asUInt64() <= std::numeric_limits<uint32_t>::max();
}

// Declared ahead because isWindowEntry, which is defined first, calls it.
bool hasKind(const Json::Value& value, Kind kind);

bool isWindowEntry(const Json::Value& entry, std::string* problem) {
  // A null entry counts as a missing window and passes.
  if (entry.isNull()) return true;
  if (!entry.isObject()) {
    *problem = "is not an object";
    return false;
  }
  for (const KnownMember& member : kWindowMembers) {
    const Json::Value* value = entry.find(member.name, member.name + strlen(member.name));
    // Window members that are absent or null are skipped, as top-level ones are.
    if (value && !value->isNull() && !hasKind(*value, member.kind)) {
      *problem = std::string("has \"") + member.name + "\" that is not " + kindName(member.kind);
      return false;
    }
  }
  return true;
}

bool hasKind(const Json::Value& value, Kind kind) {
  switch (kind) {
    case Kind::kAny:
      return true;
    case Kind::kBool:
      return value.isBool();
    case Kind::kString:
      return value.isString();
    case Kind::kInteger:
      return isInteger(value);
    case Kind::kPosition:
      return isPosition(value);
    case Kind::kNumber:
      // Integers pass too, so a zoom of 1 written without a fraction still counts as a number.
      return isInteger(value) || value.type() == Json::realValue;
    case Kind::kWindows:
      return value.isObject();
  }
  return false;
}

}  // namespace

bool isValidSettingsDocument(const Json::Value& document, std::string* problem) {
  if (!document.isObject()) {
    *problem = "the document is not an object";
    return false;
  }
  for (const KnownMember& member : kDocumentMembers) {
    const Json::Value* value = document.find(member.name, member.name + strlen(member.name));
    if (!value || value->isNull()) continue;
    if (!hasKind(*value, member.kind)) {
      *problem = std::string("\"") + member.name + "\" is not " + kindName(member.kind);
      return false;
    }
    if (member.kind != Kind::kWindows) continue;
    // The problem names each entry by its key, for example: the window entry "main" has "x" that
    // is not a 32-bit integer.
    for (auto entry = value->begin(); entry != value->end(); ++entry) {
      std::string why;
      if (!isWindowEntry(*entry, &why)) {
        *problem = "the window entry \"" + entry.name() + "\" " + why;
        return false;
      }
    }
  }
  return true;
}
