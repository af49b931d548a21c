/*
 * Pure rules for in-app message feed elements and request data, with no manager state: each
 * function reads a Json::Value through the member and hasMember helpers and answers from that
 * value alone. The manager first filters a pulled list with feedElementNotifies. It then uses the
 * start-date checks to choose between showing a message now and scheduling it, and applies
 * weeklyRulesAllow to content tags that carry a weekly prefix. When a message link is opened,
 * trackingSource and trackedLinkUrl build the outgoing link. Every date comparison goes through
 * compareIsoDate, which reads the text as UTC.
 */
#include "desktopui/messagefeed.h"

#include <strings.h>

#include <cstring>
#include <limits>

#include "base/safejson.h"

namespace {

using braidnet::json::hasMember;
using braidnet::json::member;

const char kWeeklyActivePrefix[] = "weeklyNotification_";
const char kWeeklyInactivePrefix[] = "weeklyNotification-inactive";
const char kWeeklyStatsPeriod[] = "168";
// 604800 seconds, subtracted from now to test whether the last save lies more than a week back.
constexpr time_t kWeekSeconds = 7 * 24 * 60 * 60;
// Below braidnetsdk::CONNECTING: logged out, logging in, logged in or
// connecting automatically.
constexpr int32_t kFirstConnectingState = 4;

// Only the first strlen(prefix) characters are compared, so a tag shorter than the prefix, such as
// "weekly", never matches "weeklyNotification_".
bool beginsWith(const std::string& text, const char* prefix) {
  return text.compare(0, strlen(prefix), prefix) == 0;
}

// A member that must be a text when present.
bool textOrAbsent(const Json::Value& object, const char* key) {
  // A null value passes as well as a text; a number, bool, array or object under the key fails the
  // element.
  const Json::Value& value = member(object, key);
  return value.isNull() || value.isString();
}

// Only a JSON true counts: the text "true" or the number 1 is false here.
bool isTrue(const Json::Value& value) { return value.isBool() && value.asBool(); }

}  // namespace

int compareIsoDate(const std::string& date, time_t reference) {
  struct tm fields;
  // Zeroed so that the fields strptime leaves unset hold no leftover values when timegm reads
  // them.
  memset(&fields, 0, sizeof(fields));
  // Parsing stops after the seconds and the rest of the text goes unchecked, so a zone letter or
  // fraction is ignored. A text that does not parse returns 0, the same as equal, so callers that
  // test for -1 treat it as not yet passed.
  if (!strptime(date.c_str(), "%Y-%m-%dT%H:%M:%S", &fields)) return 0;
  // timegm reads the fields as UTC, and clearing the daylight flag keeps any local offset out of
  // the result.
  fields.tm_isdst = 0;
  const time_t when = timegm(&fields);
  if (when > reference) return 1;
  if (when < reference) return -1;
  return 0;
}

bool feedElementId(const Json::Value& element, int64_t* id) {
  const Json::Value& value = member(element, "id");
  // Only JSON integer types count: a double such as 5.0 or a numeric text gives no id.
  if (value.type() == Json::intValue) {
    *id = value.asInt64();
    return true;
  }
  // An unsigned value above INT64_MAX would turn negative when cast, so it is refused instead.
  if (value.type() == Json::uintValue &&
      value.asUInt64() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    *id = static_cast<int64_t>(value.asUInt64());
    return true;
  }
  return false;
}

bool feedElementNotifies(const Json::Value& element) {
  int64_t id;
  // Every check below reads through member(), so an element that is not an object, or has wrong
  // member types, ends in false before any as*() call on a mismatched type.
  if (!element.isObject() || !feedElementId(element, &id)) return false;
  const Json::Value& topic = member(element, "topic");
  if (!topic.isString() || (topic.asString() != "marketing" && topic.asString() != "braidnetLive")) {
    return false;
  }
  const Json::Value& type = member(element, "type");
  if (!type.isString() ||
      (type.asString() != "notification-center" && type.asString() != "text-banner" &&
       type.asString() != "notification-popup")) {
    return false;
  }
  const Json::Value& message = member(element, "message");
  // The flag must be a JSON true: when it is missing or is the text "true", the element never
  // notifies.
  if (!message.isObject() || !isTrue(member(message, "show_local_notification"))) return false;
  if (!textOrAbsent(element, "start_date") || !textOrAbsent(element, "expire_date")) return false;
  const Json::Value& expired = member(element, "expired");
  if (!expired.isNull() && !expired.isBool()) return false;
  // The manager reads these message members with getString when it builds and opens the
  // notification, so each one must be a text or null here.
  for (const char* key : {"content_tag", "title", "subtitle", "link_url", "link_text"}) {
    if (!textOrAbsent(message, key)) return false;
  }
  return true;
}

bool feedElementHasStartDate(const Json::Value& element) {
  // This checks presence only; whether the date can be read is decided by feedElementIsDue.
  return hasMember(element, "start_date");
}

bool feedElementIsDue(const Json::Value& element, time_t now) {
  // The date must lie strictly before now: a start date equal to now, or one that does not parse
  // (compareIsoDate gives 0), is not yet due.
  return feedElementHasStartDate(element) &&
         compareIsoDate(braidnet::json::getString(element, "start_date"), now) == -1;
}

bool feedElementIsExpired(const Json::Value& element, time_t now) {
  // Without a true "expired" flag the element is never expired, whatever its expire_date says.
  if (!isTrue(member(element, "expired"))) return false;
  // Flagged with no expire_date means expired at once.
  if (!hasMember(element, "expire_date")) return true;
  // Flagged with a date means expired only once that date has passed. An unreadable date gives 0
  // and keeps the element live.
  return compareIsoDate(braidnet::json::getString(element, "expire_date"), now) == -1;
}

bool weeklyRulesAllow(const std::string& tag, const Json::Value& weeklyStats, int32_t serviceState,
                      time_t now) {
  // The two prefixes differ at the character after "weeklyNotification", so a tag matches at most
  // one of them.
  const bool active = beginsWith(tag, kWeeklyActivePrefix);
  const bool inactive = beginsWith(tag, kWeeklyInactivePrefix);
  if (!active && !inactive) return true;
  const Json::Value& week = member(weeklyStats, kWeeklyStatsPeriod);
  // A weekly tag with no recorded save date in that period is refused outright.
  if (!hasMember(week, "lastSaveDate")) return false;
  if (active) {
    // An active tag needs a last save more than a week before now and the stats flag. For example,
    // a save 8 days ago compares -1 against now minus 7 days and passes; a save 6 days ago gives 1
    // and fails.
    return compareIsoDate(braidnet::json::getString(week, "lastSaveDate"), now - kWeekSeconds) ==
               -1 &&
           isTrue(member(week, "showActiveNotification"));
  }
  // An inactive tag needs its stats flag and a service state below kFirstConnectingState, so a
  // connecting or connected service suppresses it.
  return isTrue(member(week, "showInactiveNotification")) && serviceState < kFirstConnectingState;
}

std::string trackedLinkUrl(const std::string& url, const std::string& source,
                           const std::string& tag) {
  // The fragment is cut off first so the parameters land in the query rather than after the '#'.
  // With no '#', substr(0, npos) keeps the whole url.
  const size_t fragment = url.find('#');
  const std::string base = url.substr(0, fragment);
  std::string tracked = base;
  // Example: "p?q=1#f" gives base "p?q=1", which gets "&utm_source=…&utm_content=tag" and then
  // "#f" back at the end; "p" alone gets "?utm_source=…".
  tracked += base.find('?') == std::string::npos ? "?" : "&";
  tracked += "utm_source=" + source;
  tracked += "&utm_medium=braidnet_app";
  tracked += "&utm_campaign=notification";
  tracked += "&utm_content=" + tag;
  if (fragment != std::string::npos) tracked += url.substr(fragment);
  return tracked;
}

std::string trackingSource(const Json::Value& requestData) {
  // Each level is read through member, so a missing braidnetData or referrer ends at a non-text
  // value and returns the fallback.
  const Json::Value& referrer = member(member(requestData, "braidnetData"), "referrer");
  const Json::Value& source = member(referrer, "source");
  if (source.isString() && !source.asString().empty()) return source.asString();
  return "braidnet";
}

std::string requestUser(const Json::Value& requestData) {
  const Json::Value& user = member(member(requestData, "braidnetData"), "user");
  return user.isString() ? user.asString() : std::string();
}

bool beginsWithIgnoringCase(const std::string& url, const std::string& prefix) {
  // A url shorter than the prefix fails at once, before strncasecmp compares the prefix's length.
  return url.size() >= prefix.size() && strncasecmp(url.c_str(), prefix.c_str(), prefix.size()) == 0;
}
