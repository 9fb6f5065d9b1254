// The analytics text rules: Lua properties to compact JSON with every limit
// at its edge, the event form and its escapes, the integer search in an
// answer, what an answer means for a batch, and the retry wait.

#include "Studio/Server/AnalyticsJson.h"

#include "Core/Script/Bind/LuaBind.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>

namespace
{
using ke::studio::AnalyticsBatchOutcome;

// The JSON of the properties the chunk returns, or "error: <text>".
std::string Convert(const std::string& chunk)
{
    // A fresh state for each call keeps one case's globals from reaching the next. The result is a
    // std::string, so it outlives the state.
    ke::lua::State lua;
    lua_State* L = lua.Lua();
    luaL_openlibs(L);
    // The prefix turns a bare expression into a chunk that leaves its value on top of the stack,
    // where index -1 finds it. On failure the same slot holds Lua's message.
    if (luaL_dostring(L, ("return " + chunk).c_str()) != LUA_OK)
        return std::string("lua: ") + lua_tostring(L, -1);
    // Turning the exception into text lets one table hold accepted and refused properties side by
    // side.
    try
    {
        return ke::studio::PropertiesToJson(L, -1);
    }
    catch (const std::exception& error)
    {
        return std::string("error: ") + error.what();
    }
}

TEST(AnalyticsJson, PropertiesBecomeCompactJsonWithinTheirLimits)
{
    // Depth counts the outermost table and the array: this chunk nests five tables and passes. The
    // case with an empty table under e nests six and fails, although that table holds no value.
    const std::string nest4 = "{a={b={c={d={1,'x'}}}}}";
    // Number form follows the value, not the Lua subtype: 1.0 prints as 1. The float 2^63 is one
    // past the largest signed 64-bit integer and keeps its .0, while -2^63 still fits and prints
    // as an integer. An empty table becomes an object, and an array is accepted as a value but not
    // as the outermost table.
    const struct
    {
        std::string chunk;
        // Left empty where the accepted output is too long to spell out; such a case checks only
        // that no error came back.
        std::string json;
    } cases[] = {
        {"{}", "{}"},
        {"{a=1}", "{\"a\":1}"},
        {"{a=1.0, }", "{\"a\":1}"},
        {"{a=0.5}", "{\"a\":0.5}"},
        {"{a=true}", "{\"a\":true}"},
        {"{a='q\"\\n'}", "{\"a\":\"q\\\"\\n\"}"},
        {"{a={3,2,1}}", "{\"a\":[3,2,1]}"},
        {"{a={}}", "{\"a\":{}}"},
        {"{a=2^63}", "{\"a\":9223372036854775808.0}"},
        {"{a=-2^63}", "{\"a\":-9223372036854775808}"},
        {"{1,2,3}", "error: TrackAnalytics: object properties must use string keys"},
        {"{a={[1]=1,[3]=3}}", "error: TrackAnalytics: object properties must use string keys"},
        {"{a={b={c={d=1}}}}", "{\"a\":{\"b\":{\"c\":{\"d\":1}}}}"},
        {nest4, "{\"a\":{\"b\":{\"c\":{\"d\":[1,\"x\"]}}}}"},
        {"{a={b={c={d={e={}}}}}}", "error: TrackAnalytics: properties exceed max depth 5"},
        {"{a=(function() local t={} for i=1,256 do t[i]=i end return t end)()}", ""},
        {"{a=(function() local t={} for i=1,257 do t[i]=i end return t end)()}",
         "error: TrackAnalytics: array has 257 items, max 256"},
        {"{[string.rep('k',96)]=1}", "{\"" + std::string(96, 'k') + "\":1}"},
        {"{[string.rep('k',97)]=1}", "error: TrackAnalytics: property key length must be 1..96 bytes"},
        {"{['']=1}", "error: TrackAnalytics: property key length must be 1..96 bytes"},
        {"(function() local t={} for i=1,65 do t['k'..i]=i end return t end)()",
         "error: TrackAnalytics: object has more than 64 fields"},
        // 64 fields of 1 + 15 values are 1024; one more value is too many.
        {"(function() local t={} for i=1,64 do t['k'..i]={1,2,3,4,5,6,7,8,9,10,11,12,13,14,15} end return t end)()",
         ""},
        {"(function() local t={} for i=1,64 do t['k'..i]={1,2,3,4,5,6,7,8,9,10,11,12,13,14,15} end "
         "t.k1[16]=16 return t end)()",
         "error: TrackAnalytics: properties exceed 1024 values"},
        {"{a=0/0}", "error: TrackAnalytics: number values must be finite"},
        {"{a=math.huge}", "error: TrackAnalytics: number values must be finite"},
        {"{a=string.rep('s',1024)}", "{\"a\":\"" + std::string(1024, 's') + "\"}"},
        {"{a=string.rep('s',1025)}", "error: TrackAnalytics: string value exceeds 1024 bytes"},
        {"{a=print}", "error: TrackAnalytics: unsupported property value type: unsupported Lua type 6"},
        {"{a=coroutine.create(print)}", "error: TrackAnalytics: unsupported property value type: unsupported Lua type 8"},
        {"5", "error: TrackAnalytics: unsupported property value type: number"},
    };
    for (const auto& c : cases)
    {
        const std::string got = Convert(c.chunk);
        if (c.json.empty())
        {
            // A search limited to position 0 asks whether the text starts with "error", so the
            // same word further on would not count.
            EXPECT_EQ(got.rfind("error", 0), std::string::npos) << c.chunk << ": " << got;
        }
        else
        {
            EXPECT_EQ(got, c.json) << c.chunk;
        }
    }
}

TEST(AnalyticsJson, AnEventIsOneObjectWithItsMembersInOrder)
{
    ke::studio::AnalyticsEvent event{"0123456789abcdef0123456789abcdef", "e\x01\t\x7f", "", "{\"a\":1}"};
    EXPECT_EQ(ke::studio::AnalyticsEventToJson(event),
              "{\"source_event_id\":\"0123456789abcdef0123456789abcdef\",\"name\":\"e\\u0001\\t\x7f\","
              "\"properties\":{\"a\":1}}");
    // Until here the id was empty, and the whole member was left out rather than written as an
    // empty string.
    event.presenceId = "p-7";
    // The commas in the searched text pin the member's place, after an earlier member and directly
    // before the properties.
    EXPECT_NE(ke::studio::AnalyticsEventToJson(event).find(",\"presence_id\":\"p-7\",\"properties\""),
              std::string::npos);
    // The last two bytes are one UTF-8 character; bytes above 0x7f must pass through unescaped.
    EXPECT_EQ(ke::studio::JsonEscape("\b\f\r\\\xc3\xa9"), "\\b\\f\\r\\\\\xc3\xa9");
}

TEST(AnalyticsJson, IntegersAreFoundByTextSearch)
{
    // -1 stands for no usable value, so a negative number such as -3 gives the same result as a
    // missing key, a quoted number or a missing colon. 2147483647 is the last value that fits, and
    // one more gives -1 instead of wrapping. The text need not be complete JSON, and the first
    // match wins.
    const struct
    {
        const char* text;
        int32_t value;
    } cases[] = {{"{\"accepted\": 25}", 25},     {"{\"accepted\":\n 7,", 7},  {"{\"accepted\": -3}", -1},
                 {"{\"accepted\": \"3\"}", -1},  {"{\"other\": 3}", -1},      {"{\"accepted\" 3}", -1},
                 {"{\"accepted\": 2147483647}", 2147483647}, {"{\"accepted\": 2147483648}", -1},
                 {"\"accepted\":1 \"accepted\":2", 1}, {"", -1}};
    for (const auto& c : cases)
        EXPECT_EQ(ke::studio::FindJsonIntField(c.text, "accepted"), c.value) << c.text;
}

TEST(AnalyticsJson, TheAnswerDecidesTheBatch)
{
    // Every row judges a batch of 25 events. 20 acknowledged and 5 rejected account for all 25, so
    // nothing is retried and 5 count as rejected. 20 acknowledged alone leave 5 unexplained, so
    // the batch is retried and all 25 are reported. Among the failing statuses, 408, 429 and 503
    // are retried, while 400 and 302 are final.
    const struct
    {
        bool transferred;
        int32_t status;
        const char* body;
        bool delivered;
        bool retry;
        int64_t rejected;
    } cases[] = {
        {true, 200, "{\"acknowledged\": 25}", true, false, 25},
        {true, 200, "{\"accepted\": 25}", true, false, 25},
        {true, 200, "{\"acknowledged\": 20, \"rejected\": 5}", false, false, 5},
        {true, 200, "{\"acknowledged\": 20}", false, true, 25},
        {true, 200, "{}", false, true, 25},
        {true, 200, "{\"acknowledged\": -25}", false, true, 25},
        {true, 400, "bad", false, false, 25},
        {true, 302, "", false, false, 25},
        {true, 503, "busy", false, true, 25},
        {true, 429, "", false, true, 25},
        {true, 408, "", false, true, 25},
        {false, 0, "", false, true, 25},
    };
    for (const auto& c : cases)
    {
        const AnalyticsBatchOutcome outcome = ke::studio::DecideAnalyticsBatch(25, c.transferred, c.status, c.body, "");
        EXPECT_EQ(outcome.delivered, c.delivered) << c.status << " " << c.body;
        EXPECT_EQ(outcome.retry, c.retry) << c.status << " " << c.body;
        EXPECT_EQ(outcome.rejectedCount, c.rejected) << c.status << " " << c.body;
    }
    // The prefix of a large or hostile answer, or of the error when no body came.
    const std::string huge = "\x01\n\tx" + std::string(1 << 20, 'y');
    // The body names no count, so even a 200 leads to a retry.
    const AnalyticsBatchOutcome big = ke::studio::DecideAnalyticsBatch(1, true, 200, huge, "");
    EXPECT_TRUE(big.retry);
    // The prefix is capped at 512 bytes, however long the body; this one exceeds a mebibyte.
    EXPECT_EQ(big.responsePrefix.size(), 512u);
    // 0x01 and the newline each become a space, while the tab is kept, so the prefix stays on one
    // line.
    EXPECT_EQ(big.responsePrefix.substr(0, 4), "  \tx");
    EXPECT_EQ(ke::studio::DecideAnalyticsBatch(1, false, 0, "", "Couldn't connect(res=7)").responsePrefix,
              "Couldn't connect(res=7)");
}

TEST(AnalyticsJson, RetriesWaitLongerUpToThirtySeconds)
{
    // From attempt 1 the wait doubles: attempt 5 gives 16, and attempt 6 would give 32 but is held
    // at 30. These are whole numbers, so comparing doubles exactly is sound.
    const double expected[] = {0, 1, 2, 4, 8, 16, 30, 30, 30};
    for (int attempt = 0; attempt < 9; ++attempt)
        EXPECT_EQ(ke::studio::AnalyticsBackoffSeconds(attempt), expected[attempt]) << attempt;
}
} // namespace
