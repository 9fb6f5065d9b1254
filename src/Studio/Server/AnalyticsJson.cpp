/*
 * Turns script tables into bounded JSON, wraps events around that JSON, and interprets the reply
 * to a posted batch. PropertiesToJson checks the top value, then the table and value converters
 * call each other down the nesting, sharing one value counter and throwing at the first breach of
 * a limit. The resulting text is what AnalyticsEventToJson expects in propertiesJson. On the reply
 * side, DecideAnalyticsBatch searches the body for counters with FindJsonIntField and combines
 * them with the status.
 */
#include "Studio/Server/AnalyticsJson.h"

#include "Core/Script/Bind/LuaBind.h"
#include "Core/XNode/XNode.h"

#include <fmt/format.h>

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace ke::studio
{
namespace
{
constexpr size_t kMaxNameKey = 96;
// Counts tables, with the top one at depth 0: five nested tables pass and a sixth throws. A plain
// value inside the fifth table is still accepted, since only the table converter checks depth.
constexpr int kMaxDepth = 5;
constexpr size_t kMaxArray = 256;
constexpr size_t kMaxFields = 64;
constexpr size_t kMaxValues = 1024;
constexpr size_t kMaxString = 1024;
constexpr size_t kMaxPrefix = 512;

std::string LuaTypeName(int type)
{
    switch (type)
    {
    case LUA_TNIL:
        return "nil";
    case LUA_TBOOLEAN:
        return "boolean";
    case LUA_TNUMBER:
        return "number";
    case LUA_TSTRING:
        return "string";
    case LUA_TTABLE:
        return "table";
    default:
        return fmt::format("unsupported Lua type {}", type);
    }
}

void AppendQuoted(std::string& out, std::string_view text)
{
    out.push_back('"');
    out.append(JsonEscape(text));
    out.push_back('"');
}

// Whether the table at `index` has exactly the keys 1..n, in any traversal
// order, n above 0; `count` is the number of its pairs.
bool IsLuaSequence(lua_State* L, int index, size_t& count)
{
    // Lua keys are unique, so n positive whole keys whose largest is n must be exactly 1..n. Keys
    // 1, 2, 3 give count 3 and largest 3; keys 1, 2, 4 give 3 and 4 and fail. An empty table fails
    // as well and is converted as an object. The index must be absolute, because the walk pushes
    // onto the stack.
    count = 0;
    lua_Number largest = 0;
    bool sequence = true;
    lua_pushnil(L);
    while (lua_next(L, index) != 0)
    {
        lua_pop(L, 1);
        // The walk runs on after a failure because lua_next pops the last key when it ends;
        // breaking out here would leave that key on the stack.
        if (!sequence)
            continue;
        const lua_Number key = lua_type(L, -1) == LUA_TNUMBER ? lua_tonumber(L, -1) : 0;
        if (lua_type(L, -1) != LUA_TNUMBER || !std::isfinite(key) || key != std::floor(key) || key < 1)
            sequence = false;
        ++count;
        largest = std::max(largest, key);
    }
    return sequence && count > 0 && largest == static_cast<lua_Number>(count);
}

void AnalyticsValueToXNode(lua_State* L, int index, XNode& node, int depth, size_t& valueCount);

// The table at `index` into `node`: an array when it is a sequence below the
// top, else an object of its string keys in the order Lua walks them.
void AnalyticsTableToXNode(lua_State* L, int index, XNode& node, int depth, size_t& valueCount)
{
    // This also ends the recursion for a table that contains itself.
    if (depth >= kMaxDepth)
        throw std::runtime_error(fmt::format("TrackAnalytics: properties exceed max depth {}", kMaxDepth));
    // A relative index such as -1 would point at another slot once the loops below push keys and
    // values.
    index = lua_absindex(L, index);
    size_t items = 0;
    if (depth > 0 && IsLuaSequence(L, index, items))
    {
        if (items > kMaxArray)
            throw std::runtime_error(fmt::format("TrackAnalytics: array has {} items, max {}", items, kMaxArray));
        node.value.SetArray();
        for (size_t i = 1; i <= items; ++i)
        {
            lua_rawgeti(L, index, static_cast<lua_Integer>(i));
            AnalyticsValueToXNode(L, -1, node.AddArrayItem(), depth + 1, valueCount);
            lua_pop(L, 1);
        }
        return;
    }
    size_t fields = 0;
    lua_pushnil(L);
    while (lua_next(L, index) != 0)
    {
        // The type is tested before lua_tolstring, which would turn a number key into a string in
        // place and confuse the next lua_next call.
        if (lua_type(L, -2) != LUA_TSTRING)
            throw std::runtime_error("TrackAnalytics: object properties must use string keys");
        size_t length = 0;
        const char* key = lua_tolstring(L, -2, &length);
        if (length == 0 || length > kMaxNameKey)
            throw std::runtime_error(fmt::format("TrackAnalytics: property key length must be 1..{} bytes", kMaxNameKey));
        if (++fields > kMaxFields)
            throw std::runtime_error(fmt::format("TrackAnalytics: object has more than {} fields", kMaxFields));
        AnalyticsValueToXNode(L, -1, node.AddChild(std::string_view(key, length)), depth + 1, valueCount);
        lua_pop(L, 1);
    }
}

void AnalyticsValueToXNode(lua_State* L, int index, XNode& node, int depth, size_t& valueCount)
{
    // Nested tables and nil array items count here as well as plain values; the top table does
    // not, since it enters through the table converter directly.
    if (++valueCount > kMaxValues)
        throw std::runtime_error(fmt::format("TrackAnalytics: properties exceed {} values", kMaxValues));
    switch (const int type = lua_type(L, index))
    {
    case LUA_TNIL:
        node.value.SetNull();
        return;
    case LUA_TBOOLEAN:
        node.value.SetBool(lua_toboolean(L, index) != 0);
        return;
    case LUA_TNUMBER:
    {
        // Lua integers are taken directly, because a detour through double would lose digits above
        // 2^53.
        if (lua_isinteger(L, index))
        {
            node.value.SetInt64(static_cast<int64_t>(lua_tointeger(L, index)));
            return;
        }
        const double number = lua_tonumber(L, index);
        if (!std::isfinite(number))
            throw std::runtime_error("TrackAnalytics: number values must be finite");
        // 2^63 is exact as a double; the range is [-2^63, 2^63).
        constexpr double kLimit = 9223372036854775808.0;
        // A float with a whole value is stored as an integer, so 3.0 becomes 3 while 0.5 stays a
        // double. The upper bound is exclusive because 2^63 itself does not fit int64_t and the
        // cast would be undefined.
        if (number == std::floor(number) && number >= -kLimit && number < kLimit)
            node.value.SetInt64(static_cast<int64_t>(number));
        else
            node.value.SetDouble(number);
        return;
    }
    case LUA_TSTRING:
    {
        size_t length = 0;
        const char* text = lua_tolstring(L, index, &length);
        if (length > kMaxString)
            throw std::runtime_error(fmt::format("TrackAnalytics: string value exceeds {} bytes", kMaxString));
        // The explicit length keeps zero bytes inside the string.
        node.SetValueText(std::string_view(text, length));
        return;
    }
    case LUA_TTABLE:
        AnalyticsTableToXNode(L, index, node, depth, valueCount);
        return;
    default:
        throw std::runtime_error("TrackAnalytics: unsupported property value type: " + LuaTypeName(type));
    }
}
} // namespace

std::string PropertiesToJson(lua_State* L, int index)
{
    // The converters can throw with keys and values still pushed, so the guard is set up before
    // anything else.
    const lua::StackGuard top(L);
    if (lua_type(L, index) != LUA_TTABLE)
        throw std::runtime_error("TrackAnalytics: unsupported property value type: " + LuaTypeName(lua_type(L, index)));
    XNode properties;
    size_t valueCount = 0;
    // Starting at depth 0 skips the sequence test, so a top table like {1, 2} throws for its
    // number keys instead of becoming an array.
    AnalyticsTableToXNode(L, index, properties, 0, valueCount);
    return properties.ToJSONString(false);
}

std::string JsonEscape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
    {
        switch (c)
        {
        case '\b':
            out.append("\\b");
            break;
        case '\t':
            out.append("\\t");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20)
                out.append(fmt::format("\\u{:04x}", static_cast<unsigned>(static_cast<unsigned char>(c))));
            else
                out.push_back(c);
        }
    }
    return out;
}

std::string AnalyticsEventToJson(const AnalyticsEvent& event)
{
    std::string out = "{\"source_event_id\":";
    AppendQuoted(out, event.sourceEventId);
    out.append(",\"name\":");
    AppendQuoted(out, event.name);
    if (!event.presenceId.empty())
    {
        out.append(",\"presence_id\":");
        AppendQuoted(out, event.presenceId);
    }
    out.append(",\"properties\":");
    // Appended without quoting or escaping, so it must already be a complete JSON value.
    out.append(event.propertiesJson);
    out.push_back('}');
    return out;
}

int32_t FindJsonIntField(std::string_view text, std::string_view name)
{
    // The quotes are part of the search, so a longer field name that merely contains this one does
    // not match.
    const std::string quoted = "\"" + std::string(name) + "\"";
    const size_t at = text.find(quoted);
    if (at == std::string_view::npos)
        return -1;
    size_t pos = text.find(':', at + quoted.size());
    if (pos == std::string_view::npos)
        return -1;
    ++pos;
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
        ++pos;
    int64_t value = 0;
    size_t digits = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, ++digits)
    {
        value = value * 10 + (text[pos] - '0');
        // Checking after every digit keeps the 64-bit value far from overflow however long the
        // digit run is; 2147483648 already returns -1.
        if (value > std::numeric_limits<int32_t>::max())
            return -1;
    }
    return digits == 0 ? -1 : static_cast<int32_t>(value);
}

AnalyticsBatchOutcome DecideAnalyticsBatch(int64_t count, bool transferred, int32_t status, std::string_view body,
                                           std::string_view errorText)
{
    AnalyticsBatchOutcome outcome;
    const std::string_view shown = body.empty() ? errorText : body;
    outcome.responsePrefix.assign(shown.substr(0, kMaxPrefix));
    for (char& c : outcome.responsePrefix)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
            c = ' ';
    // First verdict from transport and status alone; a 2xx answer replaces it below. A status such
    // as 400 stays final with the whole batch counted as rejected.
    outcome.retry = !transferred || status == 0 || status == 408 || status == 429 || status >= 500;
    outcome.rejectedCount = count;
    if (transferred && status >= 200 && status <= 299)
    {
        const int64_t acknowledged = FindJsonIntField(body, "acknowledged");
        const int64_t accepted = FindJsonIntField(body, "accepted");
        const int64_t rejected = FindJsonIntField(body, "rejected");
        // A missing counter reads as -1, so accepted matters only when acknowledged is absent. For
        // a batch of 10, acknowledged 10 is delivered; acknowledged 7 with rejected 3 is final
        // with 3 rejected; acknowledged 7 without a rejected field is retried.
        if (acknowledged >= count || (acknowledged < 0 && accepted >= count))
        {
            outcome.delivered = true;
            outcome.retry = false;
        }
        else if (acknowledged >= 0 && rejected >= 0 && acknowledged + rejected >= count)
        {
            outcome.retry = false;
            outcome.rejectedCount = rejected;
        }
        else
            outcome.retry = true;
    }
    return outcome;
}

double AnalyticsBackoffSeconds(int32_t attempt)
{
    if (attempt <= 0)
        return 0.0;
    // The exponent is capped at 5 so that large attempt numbers cannot blow up the power; attempt
    // 6 gives 32, which the outer limit cuts to 30.
    return std::min(std::pow(2.0, std::min(attempt - 1, 5)), 30.0);
}
} // namespace ke::studio
