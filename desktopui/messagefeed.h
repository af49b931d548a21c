#ifndef DESKTOPUI_MESSAGEFEED_H_
#define DESKTOPUI_MESSAGEFEED_H_

#include <json/json.h>

#include <cstdint>
#include <ctime>
#include <string>

// The rules of the in-app message feed that need no manager: dates, the
// shape a feed element must have to notify, the weekly rules and the
// tracked link. Feed elements come from outside: every read here is a safe
// one, and an element whose members have the wrong JSON types never
// notifies.

// Compares a date text "%Y-%m-%dT%H:%M:%S" (UTC; anything after the seconds
// is ignored) with |reference|: 1 when the text's time is later, -1 when
// earlier, 0 when equal or when the text cannot be read.
int compareIsoDate(const std::string& date, time_t reference);

// The element's "id" when it is a JSON integer that fits 64 bits signed.
bool feedElementId(const Json::Value& element, int64_t* id);

// Whether an element asks for a notification: an object with an integer
// "id", a known "topic" and "type", a "message" object whose
// "show_local_notification" is true, and every other member that the
// notification reads of the right type when present (texts for the dates and
// the message's texts, a bool for "expired").
bool feedElementNotifies(const Json::Value& element);

// Whether the element has a start date (it notifies only once that is
// passed) and whether it lies strictly before |now|.
bool feedElementHasStartDate(const Json::Value& element);
bool feedElementIsDue(const Json::Value& element, time_t now);
// Expired only when "expired" is true, and then until an "expire_date" that
// has not passed yet.
bool feedElementIsExpired(const Json::Value& element, time_t now);

// The weekly rules for a message's content tag: true when the tag is not a
// weekly one, or when |weeklyStats|."168" allows it. |serviceState| is a
// braidnetsdk::State number.
bool weeklyRulesAllow(const std::string& tag, const Json::Value& weeklyStats, int32_t serviceState,
                      time_t now);

// The link with the campaign parameters: "utm_source=" |source|,
// "utm_medium=braidnet_app", "utm_campaign=notification", "utm_content="
// |tag|, unencoded, after "?" or "&" (when the link already has a query),
// and before a "#" fragment.
std::string trackedLinkUrl(const std::string& url, const std::string& source,
                           const std::string& tag);

// The referrer's source in the request data ("braidnetData"."referrer".
// "source"), or "braidnet" when it is missing or empty.
std::string trackingSource(const Json::Value& requestData);

// The user in the request data ("braidnetData"."user"), or "".
std::string requestUser(const Json::Value& requestData);

// Whether |url| begins with |prefix|, ignoring ASCII case.
bool beginsWithIgnoringCase(const std::string& url, const std::string& prefix);

#endif  // DESKTOPUI_MESSAGEFEED_H_
