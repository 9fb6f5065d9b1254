#pragma once

// The text side of the server's product analytics: Lua properties to
// compact JSON under the limits below, one queued event as JSON, and the
// reading of the platform's answer to a batch. Pure functions, any thread
// (the Lua conversion on the thread that owns the state).
//
// Properties (PropertiesToJson, through an XNode tree and its JSON form):
// the top table is an object, nested tables that are sequences (keys
// exactly 1..n) become arrays; depth below 5, arrays of at most 256 items,
// objects of at most 64 fields with string keys of 1 to 96 bytes, at most
// 1024 values, finite numbers (integral ones in 64-bit range as integers),
// strings of at most 1024 bytes, nil, booleans. Anything else throws
// std::runtime_error with the text that scripts see ("TrackAnalytics: ...").
//
// Answers (DecideAnalyticsBatch) are outside bytes: any status and body give
// an outcome; the prefix kept for the log is at most 512 bytes with every
// control byte but tab made a blank.

#include <cstdint>
#include <string>
#include <string_view>

struct lua_State;

namespace ke::studio
{
struct AnalyticsEvent
{
    std::string sourceEventId;
    std::string name;
    std::string presenceId;
    std::string propertiesJson;
};

// The table at `index` of the stack as compact JSON; throws (see above).
std::string PropertiesToJson(lua_State* L, int index);

std::string JsonEscape(std::string_view text);
// {"source_event_id":..,"name":..,["presence_id":..,]"properties":..}
std::string AnalyticsEventToJson(const AnalyticsEvent& event);
// The digits after the first "name" and its colon as a 32-bit integer; -1
// when any part is missing, negative or too large. A text search, not a
// JSON parse.
int32_t FindJsonIntField(std::string_view text, std::string_view name);

struct AnalyticsBatchOutcome
{
    bool delivered = false;
    bool retry = false;
    int64_t rejectedCount = 0;
    std::string responsePrefix;
};
// What the answer to a batch of `count` events means: accepted, retried
// (transport failure, status 0, 408, 429, 500 and above, or a 2xx answer
// that does not account for the whole batch) or final with some rejected.
AnalyticsBatchOutcome DecideAnalyticsBatch(int64_t count, bool transferred, int32_t status, std::string_view body,
                                           std::string_view errorText);
// The seconds a retried post waits before it reports: 0 for the first
// attempt, then 1, 2, 4, 8, 16 and from the sixth on 30.
double AnalyticsBackoffSeconds(int32_t attempt);
} // namespace ke::studio
