// The data-only reader of table constructor text: what it reads, what it
// refuses (anything that would run), and its bounds.

#include "Studio/Client/LuaDataReader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>

namespace
{
using ke::studio::ReadLuaDataFields;
using ::testing::HasSubstr;

// The table read and pushed into a fresh state, then shown by a Lua
// expression over it (named t); or "refused: <reason>".
std::string ReadAndShow(const std::string& text, const std::string& expression)
{
    const ke::studio::LuaDataReadResult read = ReadLuaDataFields(text);
    if (!read.table)
        return "refused: " + read.error;
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    ke::studio::PushLuaDataTable(L, *read.table);
    lua_setglobal(L, "t");
    std::string shown;
    if (luaL_dostring(L, ("return " + expression).c_str()) == LUA_OK)
        shown = luaL_tolstring(L, -1, nullptr);
    else
        shown = std::string("lua error: ") + lua_tostring(L, -1);
    lua_close(L);
    return shown;
}

TEST(LuaDataReaderTest, ReadsTheLiteralsOfLua)
{
    struct Case
    {
        const char* text;
        const char* expression;
        const char* expected;
    };
    const Case cases[] = {
        {"a = 1, b = 2", "t.a + t.b", "3"},
        {"1, 'two'; [3] = true, [\"k\"] = false", "table.concat({t[1], t[2], tostring(t[3]), tostring(t.k)}, ',')",
         "1,two,true,false"},
        {"x = -2.5e1, y = 0x10, z = 0xffffffffffffffff, w = 9223372036854775808",
         "string.format('%s %s %s %s', t.x, t.y, t.z, math.type(t.w))", "-25.0 16 -1 float"},
        {"f = 1.0, i = 1, h = 0x1p4, d = .5", "string.format('%s %s %s %s', math.type(t.f), math.type(t.i), t.h, t.d)",
         "float integer 16.0 0.5"},
        {"s = 'a\\tb\\65\\x41\\u{e9}\\z   c', l = [==[x]]y]==]", "t.s .. '|' .. t.l", "a\tbAA\xc3\xa9" "c|x]]y"},
        {"n = {m = {1, {2}}}, [1.0] = 'one'", "t.n.m[2][1] .. t[1]", "2one"},
        {"a = nil, nil, 5", "tostring(t.a) .. tostring(t[1]) .. t[2]", "nilnil5"},
        {"a = 1, a = 2,", "t.a", "2"},
        // Positional values land after the keyed fields around them, 50 at a time.
        {"'p', [1] = 'k', [2] = 'k', 'q'", "t[1] .. t[2]", "pq"},
        {"nil, [1] = 'k'", "t[1]", "k"},
        {"", "next(t)", "nil"},
        {"[[long]]", "t[1]", "long"},
        // A line break of either kind or pair is one '\n', as Lua reads it.
        {"a = [[\r\nx\r\ny\rz\n\rw]], b = 'p\\\r\nq\\\rr'", "t.a .. '|' .. t.b", "x\ny\nz\nw|p\nq\nr"},
        // Beyond the doubles: infinity above, zero below, as Lua reads them.
        {"1e999, -1e999, 1e-999, 0x1p99999, -0x.01p-99999, 100000e-310, 0.00001e-320",
         "string.format('%s %s %s %s %s %s %s', t[1], t[2], t[3], t[4], t[5], t[6], t[7])",
         "inf -inf 0.0 inf -0.0 1e-305 0.0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadAndShow(c.text, c.expression), c.expected) << c.text;
    std::string fifty;
    for (int i = 0; i < 50; ++i)
        fifty += "'p',";
    EXPECT_EQ(ReadAndShow(fifty + "[1] = 'k', [51] = 'k', 'q'", "t[1] .. t[51]"), "kq");
}

TEST(LuaDataReaderTest, RefusesWhatIsNotData)
{
    const char* cases[] = {"a = f()",   "a = x",
                           "a = 1 + 1", "a = function() end",
                           "[f()] = 1", "a = {b = os.exit()}",
                           "a = 1 b",   "true = 1",
                           "[nil] = 1", "a = 'open",
                           "a = '\\q'", "a = 1..2",
                           "a = 0x",    "a = '\\300'",
                           "a = #t",    "a = -x",
                           "}",         "a = [[open",
                           "a = 1e",    "a = \"l\nn\"",
                           "a == 1",    "a = {1",
                           "a = ...",   "end = 1",
                           "function = 1", "{while = 2}"};
    for (const char* text : cases)
        EXPECT_THAT(ReadAndShow(text, "1"), ::testing::StartsWith("refused: at byte ")) << text;
    // A zero byte is no space between tokens.
    EXPECT_THAT(ReadAndShow(std::string("a = 1\0", 6), "1"), ::testing::StartsWith("refused: at byte 5"));
    EXPECT_EQ(ReadAndShow(std::string("a = '\\z\0'", 9), "#t.a"), "1");
}

TEST(LuaDataReaderTest, BoundsDepthAndSize)
{
    const std::string nested32 = std::string(31, '{') + std::string(31, '}');
    EXPECT_EQ(ReadAndShow(nested32, "type(t[1])"), "table");
    const std::string nested33 = std::string(32, '{') + std::string(32, '}');
    EXPECT_THAT(ReadAndShow(nested33, "1"), HasSubstr("tables nest deeper than 32 levels"));
    EXPECT_THAT(ReadAndShow(std::string(10000, '{'), "1"), HasSubstr("tables nest deeper than 32 levels"));
    const std::string fits = "s = '" + std::string(ke::studio::kLuaDataMaxBytes - 6, 'x') + "'";
    EXPECT_EQ(ReadAndShow(fits, "#t.s"), std::to_string(ke::studio::kLuaDataMaxBytes - 6));
    EXPECT_THAT(ReadAndShow(fits + " ", "1"), HasSubstr("more than the 65536 a table text may have"));
}
} // namespace
