// The RPC argument bytes written by scripts and read back, the refusals of
// the writer and of the reader, and the bytes checked by a decoder written
// from the format alone (rpc_codec.py).

#include "Core/File/XFile.h"
#include "Core/Script/LuaLimits.h"
#include "Core/Script/LuaSyncBuffer.h"
#include "Core/Script/ScriptVars.h"
#include "Core/Time/FrameBudget.h"
#include "Scene/ScriptFixture.h"
#include "Scene/ScriptSync.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <fstream>
#include <sstream>

namespace
{
using ke::XFile;
using ke::scene::Script;
using ::testing::HasSubstr;

constexpr const char* kEcho = R"lua(
local E = { got = {} }
function E:Take(...) self.got = table.pack(...) end
return E
)lua";

class ScriptRpcTest : public ke::test::ScriptFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        Open(true);
        script = AddScript("echo.lua", kEcho);
        ASSERT_TRUE(script->IsValid());
        script->Attach();
        ke::lua::StateView(L()).Set("com", script);
    }

    // The records in a client's buffer.
    std::vector<ke::SyncRecord> Records(uint64_t client)
    {
        XFile message = lua->clientSyncBuffers[client];
        std::vector<ke::SyncRecord> records;
        if (message.data.empty())
            return records;
        ke::ReadSyncHeader(message);
        while (message.Remaining() > 0)
            ke::ReadSyncRecord(message, records.emplace_back());
        return records;
    }

    // The argument bytes of the Lua expression list, through the writer.
    std::string Args(const std::string& values)
    {
        const std::string before = lua->clientSyncBuffers[1].data;
        EXPECT_EQ(Run("com:RPC('Take', " + values + ")"), "") << values;
        auto records = Records(1);
        lua->ResetSyncBuffers(0);
        return records.empty() ? std::string() : records.back().args;
    }

    // Reads argument bytes into the instance's "got" through the call path
    // a received record takes.
    ke::scene::RpcApplyResult Deliver(const std::string& args, const std::string& function = "Take")
    {
        const ke::SyncRpcRecord record{script->GetUid(), function, !args.empty(), args};
        return ke::scene::ApplyRpcRecord(*scene, record, 0, false);
    }

    static std::string Hex(const std::string& bytes)
    {
        constexpr const char* kDigits = "0123456789abcdef";
        std::string text;
        for (const char byte : bytes)
        {
            text.push_back(kDigits[static_cast<uint8_t>(byte) >> 4]);
            text.push_back(kDigits[static_cast<uint8_t>(byte) & 15]);
        }
        return text;
    }

    std::shared_ptr<Script> script;
};

TEST_F(ScriptRpcTest, ValuesTravelAsTheirLuaTypes)
{
    // A name alone carries no argument bytes.
    ASSERT_EQ(Run("com:RPC('Take')"), "");
    auto records = Records(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(records[0].hasArgs);
    EXPECT_EQ(records[0].componentId, script->GetUid());
    lua->ResetSyncBuffers(0);

    // 1, 2.5, "a": count 3, int64 (6, 8 bytes), float (1, 4 bytes), string.
    const std::string args = Args("1, 2.5, 'a'");
    const std::string expected("\x03\x06\x00\x01\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x20\x40\x0c\x00\x01"
                               "a",
                               21);
    EXPECT_EQ(args, expected);
    ASSERT_EQ(Deliver(args).outcome, ke::scene::RpcOutcome::Called);
    EXPECT_EQ(Run(R"lua(
        local got = com.instance.got
        assert(got.n == 3 and math.type(got[1]) == "integer" and got[1] == 1)
        assert(math.type(got[2]) == "float" and got[2] == 2.5 and got[3] == "a")
    )lua"), "");

    // Values of the registry's binary forms, nil, booleans, objects.
    const std::string more = Args("Vec3(1, 2, 3), nil, true, Scene:GetObjectByName('O')");
    ASSERT_EQ(Deliver(more).outcome, ke::scene::RpcOutcome::Called);
    EXPECT_EQ(Run(R"lua(
        local got = com.instance.got
        assert(got.n == 4 and got[1].x == 1 and got[1].z == 3 and got[2] == nil and got[3] == true)
        assert(got[4] ~= nil and got[4] == Scene:GetObjectByName('O'))
    )lua"), "");
    // An object the receiving side does not have arrives as nil.
    const std::string object = Args("com.obj");
    scene->DestroyObject(scene->FindObjectByUid(script->GetObject()->GetUid()));
    EXPECT_EQ(Deliver(object).outcome, ke::scene::RpcOutcome::NoTarget);
}

TEST_F(ScriptRpcTest, TablesWriteKeyKindsCountsAndReferences)
{
    const std::string bytes = Args("(function() local t = {} t[1] = 'a' t[300] = 'b' t[-1] = 'c' t.s = 'd' return t end)()");
    XFile in(bytes.data(), bytes.size());
    EXPECT_EQ(in.ReadUInt8(), 1);
    EXPECT_EQ(in.ReadUInt16(), 133);
    EXPECT_EQ(in.ReadUInt16(), 3); // integer keys
    EXPECT_EQ(in.ReadUInt16(), 1); // string keys
    std::multiset<int> kinds;
    for (int i = 0; i < 4; ++i)
    {
        const uint8_t kind = in.ReadUInt8();
        kinds.insert(kind);
        if (kind == 1)
            in.ReadUInt8();
        else if (kind == 2)
            in.ReadUInt64();
        else
        {
            std::string key;
            in.ReadPackedString(key);
        }
        EXPECT_EQ(in.ReadUInt16(), 12);
        std::string value;
        in.ReadPackedString(value);
    }
    EXPECT_EQ(kinds, (std::multiset<int>{1, 2, 2, 3}));
    EXPECT_EQ(in.ReadUInt8(), 0);
    EXPECT_EQ(in.Remaining(), 0u);

    // A table holding itself: one table, its entry a reference to "".
    const std::string self = Args("(function() local t = {} t.me = t return t end)()");
    EXPECT_EQ(self, std::string("\x01\x85\x00\x00\x00\x01\x00\x03\x02me\x86\x00\x00\x00", 15));
    ASSERT_EQ(Deliver(self).outcome, ke::scene::RpcOutcome::Called);
    EXPECT_EQ(Run("local t = com.instance.got[1] assert(t.me == t)"), "");
    // One table passed twice is written twice: each argument has its own
    // references.
    const std::string twice = Args("(function() local t = {x = 1} return t, t end)()");
    EXPECT_EQ(twice.size(), 1 + 2 * (2 + 4 + 1 + 2 + 2 + 8 + 1));
    // 254 values count in one byte, 255 as 255 and a u32.
    EXPECT_EQ(Args("table.unpack((function() local t = {} for i = 1, 254 do t[i] = i end return t end)())")
                  .substr(0, 3),
              std::string("\xFE\x06\x00", 3));
    EXPECT_EQ(Args("table.unpack((function() local t = {} for i = 1, 255 do t[i] = i end return t end)())")
                  .substr(0, 5),
              std::string("\xFF\xFF\x00\x00\x00", 5));
}

TEST_F(ScriptRpcTest, WriterRefusalsGiveTheirTextsAndLeaveTheBuffersAlone)
{
    ASSERT_EQ(Run("com:RPC('Take', 1)"), "");
    const std::string before = lua->clientSyncBuffers[1].data;
    struct Case
    {
        const char* call;
        const char* text;
    };
    const Case cases[] = {
        {"com:RPC('Take', function() end)", "Unsupported RPC type : Invalid"},
        {"com:RPC('Take', coroutine.create(function() end))", "Unsupported RPC type : Invalid"},
        {"com:RPC('Take', {ketype = 104})", "Unsupported RPC type : Vec2ui"},
        {"com:RPC('Take', {[true] = 1})", "Only string or integer are allowed as table keys (boolean)."},
        {"com:RPC('Take', {[1.5] = 1})", "Only string or integer are allowed as table keys (number)."},
        {"com:RPC(1.5, 'Take')", "not a numeric type that fits exactly an integer"},
        {"com:RPC(1, 2)", "Wrong arguments passed to RPC function."},
        {"com:RPC()", "Wrong arguments passed to RPC function."},
        {"com:RPC(true)", "Wrong arguments passed to RPC function."},
        {"local t = {} for i = 1, 10000 do t = {t} end com:RPC('Take', t)", "RPC: tables nested deeper than 64"},
        {"com:RPC('Take', (function() local y = {} y.me = y return {{}, ['1'] = y} end)())",
         "RPC: ambiguous table path '.1'"},
        {"com.instance:RPC()", "No arguments passed to RPC function."},
        {"local i = com.instance local c = i.com i.com = nil local ok, e = pcall(i.RPC, i, 'x') i.com = c error(e)",
         "RPC: component object is missing!"},
        {"local i = com.instance local c = i.com i.com = 5 local ok, e = pcall(i.RPC, i, 'x') i.com = c error(e)",
         "RPC: component error."},
    };
    for (const Case& c : cases)
    {
        EXPECT_THAT(Run(c.call), HasSubstr(c.text)) << c.call;
        EXPECT_EQ(lua->clientSyncBuffers[1].data, before) << c.call;
    }
    scene->RemoveScript(script.get());
    EXPECT_THAT(Run("com:RPC('Take')"), HasSubstr("Component is destroyed"));
}

TEST_F(ScriptRpcTest, TargetsAndSentCounters)
{
    // Client 3 only; -1 every client.
    ASSERT_EQ(Run("assert(com:RPC(3, 'Take', 1) > 0)"), "");
    EXPECT_TRUE(Records(1).empty());
    EXPECT_EQ(Records(3).size(), 1u);
    ASSERT_EQ(Run("assert(com:RPC(-1, 'Take', 1) > 0)"), "");
    EXPECT_EQ(Records(1).size(), 1u);
    EXPECT_EQ(Records(2).size(), 1u);
    EXPECT_EQ(Run("assert(com:RPC(9, 'Take') == 0)"), "");
    // The member does not count what it sent, the instance's RPC does.
    ke::FrameBudget::Get().realDeltaTime = 1.0;
    script->StartIfNeeded();
    ASSERT_EQ(Run("com:RPC('Take', 1)"), "");
    script->Update();
    EXPECT_EQ(script->GetNetworkFlow(), "");
    ASSERT_EQ(Run("com.instance:RPC('Take', 1)"), "");
    script->Update();
    EXPECT_THAT(script->GetNetworkFlow(), HasSubstr("in: 0 / 0 out: "));
    EXPECT_THAT(script->GetNetworkFlow(), HasSubstr(" / 1"));
}

TEST_F(ScriptRpcTest, HostileArgumentBytesAreRefusedWithTheirTexts)
{
    const std::string good = Args("1, 'ab', {x = {1, 2}}");
    // Every truncation of valid bytes is refused.
    for (size_t cut = 0; cut < good.size(); ++cut)
    {
        const auto result = Deliver(good.substr(0, cut));
        if (cut == 0)
            continue; // no bytes: no arguments
        EXPECT_EQ(result.outcome, ke::scene::RpcOutcome::BadArguments) << cut;
        EXPECT_EQ(result.error, "XFile: File data load failed.") << cut;
    }
    std::string deep("\x01", 1);
    for (int i = 0; i < 10000; ++i)
        deep.append("\x85\x00\x01\x00\x00\x00\x01\x01", 8);
    struct Case
    {
        std::string bytes;
        const char* text;
    };
    const Case cases[] = {
        {std::string("\x01\x85\x00\x00\x00\x00\x00\x09", 8), "Unknown LuaTableKeyType: 9."},
        {std::string("\x01\x86\x00\x02.x", 6), "Unknown table reference id: .x"},
        {deep, "RPC: tables nested deeper than 64"},
        {std::string("\xFF\xFF\xFF\xFF\xFF\x87\x00", 7), "XFile: File data load failed."},
        {std::string("\x01\x85\x00\xFF\xFF\xFF\xFF", 7), "XFile: File data load failed."},
        {std::string("\x01\x14\x05", 3), "Unsupported RPC type : Invalid"},
        {std::string("\x01\x68\x00", 3), "Unsupported RPC type : Vec2ui"},
    };
    for (const Case& c : cases)
    {
        const auto result = Deliver(c.bytes);
        EXPECT_EQ(result.outcome, ke::scene::RpcOutcome::BadArguments) << c.text;
        EXPECT_EQ(result.error, c.text);
    }
    // The state is usable afterwards and its stack is balanced.
    EXPECT_EQ(lua_gettop(L()), 0);
    EXPECT_EQ(Deliver(good).outcome, ke::scene::RpcOutcome::Called);
    // Two tables under one key share its path; the second is the entry.
    EXPECT_EQ(Deliver(std::string("\x01\x85\x00\x00\x00\x00\x00\x03\x01x\x85\x00\x00\x00\x00\x00\x00\x03\x01x"
                                  "\x85\x00\x00\x00\x00\x00\x00\x00",
                                  29))
                  .outcome,
              ke::scene::RpcOutcome::Called);
    // An unknown function is logged, not called.
    EXPECT_EQ(Deliver(good, "Nope").outcome, ke::scene::RpcOutcome::NotFound);
    EXPECT_TRUE(Logged("RPC function not found in target object. Function name: Nope, Script: echo.lua, Script name: "
                       "echo, Object name: O"));
}

// A client may call its server twin's own functions only: no callback, not
// "RPC", and nothing at all on a script that does not sync. A name is judged
// as the lookup reads it, up to its first zero byte.
TEST_F(ScriptRpcTest, AClientCallsNoCallbackUnderAnyName)
{
    using ke::scene::RpcOutcome;
    ASSERT_EQ(Run("com.instance.Start = function(self) self.started = true end"), "");
    const auto fromClient = [&](const std::string& function) {
        const ke::SyncRpcRecord record{script->GetUid(), function, false, {}};
        return ke::scene::ApplyRpcRecord(*scene, record, 0, true).outcome;
    };
    struct NameCase
    {
        std::string function;
        RpcOutcome outcome;
    };
    const NameCase cases[] = {
        {"Start", RpcOutcome::Refused},
        {std::string("Start\0x", 7), RpcOutcome::Refused},
        {std::string("RPC\0", 4), RpcOutcome::Refused},
        {std::string("EditorUpdate\0\0", 14), RpcOutcome::Refused},
        {std::string("Take\0x", 6), RpcOutcome::Called},
    };
    for (const NameCase& c : cases)
        EXPECT_EQ(fromClient(c.function), c.outcome) << c.function.c_str();
    EXPECT_EQ(Run("assert(com.instance.started == nil)"), "");
    script->syncToClients = false;
    EXPECT_EQ(fromClient("Take"), RpcOutcome::Refused);
}

// A peer's function name, and a script file a server announced, reach the
// log escaped: no peer text starts a log line of its own.
TEST_F(ScriptRpcTest, PeerTextsAreLoggedEscaped)
{
    const ke::SyncRpcRecord record{script->GetUid(), "Nope\n[fake] line", false, {}};
    EXPECT_EQ(ke::scene::ApplyRpcRecord(*scene, record, 0, true).outcome, ke::scene::RpcOutcome::NotFound);
    EXPECT_TRUE(Logged("Function name: Nope\\n[fake] line, Script: echo.lua"));
    auto other = AddScript("other.lua", "return {}", "Other");
    other->SetFile("gone\r.lua");
    EXPECT_TRUE(Logged("can't find script asset: gone\\r.lua"));
}

// Plain values are read where the record holds them once the name is known:
// a cut of those bytes fails as the full decode fails, bytes after the values
// are left over, and a long count reads as it does in the full decode.
TEST_F(ScriptRpcTest, PlainValuesReadInPlaceEndWhereTheFullDecodeEnds)
{
    using ke::scene::RpcOutcome;
    const std::string plain = Args("-3, 2.5, false, nil");
    ASSERT_EQ(Deliver(plain).outcome, RpcOutcome::Called);
    for (size_t cut = 1; cut < plain.size(); ++cut)
    {
        const auto result = Deliver(plain.substr(0, cut));
        EXPECT_EQ(result.outcome, RpcOutcome::BadArguments) << cut;
        EXPECT_EQ(result.error, "XFile: File data load failed.") << cut;
    }
    std::string longCount("\xFF\x04\x00\x00\x00", 5);
    longCount.append(plain, 1, std::string::npos);
    struct Case
    {
        std::string bytes;
        bool leftover;
        const char* check;
    };
    const Case cases[] = {
        {plain, false, "local g = com.instance.got assert(g.n == 4 and g[1] == -3 and g[2] == 2.5 and g[3] == false)"},
        {plain + "junk", true, "local g = com.instance.got assert(g.n == 4 and g[1] == -3 and g[4] == nil)"},
        {longCount, false, "local g = com.instance.got assert(g.n == 4 and g[1] == -3 and g[2] == 2.5)"},
        {std::string("\x00", 1), false, "assert(com.instance.got.n == 0)"},
        {std::string("\x00z", 2), true, "assert(com.instance.got.n == 0)"},
    };
    for (const Case& c : cases)
    {
        ASSERT_EQ(Run("com.instance.got = nil"), "");
        const auto result = Deliver(c.bytes);
        EXPECT_EQ(result.outcome, RpcOutcome::Called) << c.check;
        EXPECT_EQ(result.leftover, c.leftover) << c.check;
        EXPECT_EQ(Run(c.check), "") << c.check;
        EXPECT_EQ(lua_gettop(L()), 0) << c.check;
    }
}

// A name called before, with number, boolean and nil values, is looked up
// without a protected run; it must find what a full lookup finds, and its
// errors must read as they do the first time.
TEST_F(ScriptRpcTest, RepeatedCallsFindTheInstanceFunctionAsItIsNow)
{
    using ke::scene::RpcOutcome;
    const std::string scalars = Args("7, true, nil, 0.5");
    ASSERT_EQ(Deliver(scalars).outcome, RpcOutcome::Called);
    struct Case
    {
        const char* change;
        RpcOutcome outcome;
        const char* check;
    };
    const Case cases[] = {
        {"com.instance.Take = function(self, a) self.got = {n = -a} end", RpcOutcome::Called,
         "assert(com.instance.got.n == -7)"},
        {"com.instance.Take = nil", RpcOutcome::NotFound, "assert(com.instance.got.n == -7)"},
        {"com.instance.Take = 5", RpcOutcome::NotFound, "assert(com.instance.got.n == -7)"},
        {"com.instance.Take = nil setmetatable(com.instance, {__index = {Take = function(self, a, b) "
         "self.got = {n = a, b} end}})",
         RpcOutcome::Called, "assert(com.instance.got.n == 7 and com.instance.got[1] == true)"},
        {"setmetatable(com.instance, {__index = function() error('no') end})", RpcOutcome::NotFound,
         "assert(com.instance.got.n == 7)"},
        {"setmetatable(com.instance, nil) function com.instance:Take(...) self.got = table.pack(...) end",
         RpcOutcome::Called,
         "local g = com.instance.got assert(g.n == 4 and g[1] == 7 and g[2] == true and g[3] == nil and "
         "math.type(g[4]) == 'float' and g[4] == 0.5)"},
    };
    for (const Case& c : cases)
    {
        ASSERT_EQ(Run(c.change), "") << c.change;
        const auto result = Deliver(scalars);
        EXPECT_EQ(result.outcome, c.outcome) << c.change;
        EXPECT_FALSE(result.leftover) << c.change;
        EXPECT_EQ(Run(c.check), "") << c.change;
        EXPECT_EQ(lua_gettop(L()), 0) << c.change;
    }
    EXPECT_TRUE(Logged("RPC function not found in target object. Function name: Take"));
    // Both lookups read a name up to its first zero byte.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(Deliver(scalars, std::string("Take\0junk", 9)).outcome, RpcOutcome::Called) << i;

    // The same failure first through the full lookup, then the short one:
    // one error text, counted twice, with its traceback down to the safe
    // caller and nothing below it.
    ASSERT_EQ(Run("function com.instance:Fail(n) error('failed with ' .. n) end"), "");
    const std::string one = Args("1");
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(Deliver(one, "Fail").outcome, RpcOutcome::Called);
    EXPECT_EQ(Run(R"lua(
        local errors = errHandler:getErrorsBySessionId(0)
        assert(#errors == 1, #errors)
        assert(errors[1]:find("failed with 1 (2)\nstack traceback:", 1, true), errors[1])
        local bottom = "\n\t%[C%]: in function 'xpcall'\n\t%[string \"ke/errorHandler%.lua\"%]:%d+: in function '__callSafely'$"
        assert(errors[1]:find(bottom), errors[1])
    )lua"), "");
}

// The records of one pass reach the instance as it is at each call, also
// after a call had the script compile a new instance from another file.
TEST_F(ScriptRpcTest, APassReachesTheInstanceACallCompiledAnew)
{
    WriteFile("other.lua", "local O = {} function O:Take(...) Taken = select('#', ...) end return O");
    static Script* compiled = nullptr;
    compiled = script.get();
    lua_register(L(), "CompileOther", [](lua_State*) -> int {
        compiled->ReleaseLuaRefs();
        compiled->SetFile("other.lua");
        compiled->Compile();
        return 0;
    });
    ASSERT_EQ(Run("function com.instance:Swap() CompileOther() end"), "");
    const std::string one = Args("1");
    const std::string two = Args("1, 2");
    const ke::SyncRpcRecord records[] = {{script->GetUid(), "Take", true, one},
                                         {script->GetUid(), "Swap", false, ""},
                                         {script->GetUid(), "Take", true, two},
                                         {script->GetUid(), "Take", true, one}};
    lua_State* const state = L();
    ke::scene::RpcPass pass(*scene, false);
    std::vector<int> taken;
    for (const ke::SyncRpcRecord& record : records)
    {
        EXPECT_EQ(pass.Apply(record, 0).outcome, ke::scene::RpcOutcome::Called) << record.functionName;
        lua_getglobal(state, "Taken");
        taken.push_back(static_cast<int>(lua_tointeger(state, -1)));
        lua_pop(state, 1);
    }
    pass.Pause();
    EXPECT_EQ(lua_gettop(state), 0);
    EXPECT_EQ(taken, (std::vector<int>{0, 0, 2, 1}));
}

// A call that runs on past its budget stops with the budget's text,
// whichever lookup found its function, and leaves the stack and the state
// as they were.
TEST_F(ScriptRpcTest, ARunawayCallStopsWithItsBudgetText)
{
    using ke::scene::RpcOutcome;
    ASSERT_EQ(Run("function com.instance:Spin(n) self.spun = n while true do end end"), "");
    const std::string one = Args("1");
    ke::LuaLimitSettings& settings = ke::GetLuaLimitSettings();
    const double budget = settings.callBudgetSeconds;
    settings.callBudgetSeconds = 0.05;
    // The full lookup first, then the kept name's.
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(Deliver(one, "Spin").outcome, RpcOutcome::Called) << i;
        EXPECT_EQ(lua_gettop(L()), 0) << i;
    }
    settings.callBudgetSeconds = budget;
    EXPECT_TRUE(Logged("]:1: Lua call stopped: it ran past its time budget of 0.05 s"));
    // Both stops reported: one text, counted twice.
    EXPECT_EQ(Run(R"lua(
        local errors = errHandler:getErrorsBySessionId(0)
        assert(#errors == 1, #errors)
        assert(errors[1]:find("]:1: Lua call stopped: it ran past its time budget of 0.05 s (2)", 1, true), errors[1])
    )lua"), "");
    EXPECT_EQ(Run("assert(com.instance.spun == 1)"), "");
    EXPECT_EQ(Deliver(one).outcome, RpcOutcome::Called);
    EXPECT_EQ(Run("assert(com.instance.got.n == 1)"), "");
}

TEST_F(ScriptRpcTest, ManyValuesArriveAndMoreThanTheStackHoldsAreLogged)
{
    // n nils: the count (255 and its 32 bits), then a type id per value.
    const auto nils = [](uint32_t n) {
        std::string bytes("\xFF", 1);
        bytes.append(reinterpret_cast<const char*>(&n), 4);
        for (uint32_t i = 0; i < n; ++i)
            bytes.append("\x87\x00", 2);
        return bytes;
    };
    ASSERT_EQ(Deliver(nils(300)).outcome, ke::scene::RpcOutcome::Called);
    EXPECT_EQ(Run("assert(com.instance.got.n == 300)"), "");
    // Beyond what a Lua stack holds, the function is found but not called.
    EXPECT_EQ(Deliver(nils(1000001)).outcome, ke::scene::RpcOutcome::Called);
    EXPECT_TRUE(Logged("RPC: too many arguments for the Lua stack. Function name: Take"));
    EXPECT_EQ(Run("assert(com.instance.got.n == 300)"), "");
    EXPECT_EQ(lua_gettop(L()), 0);
}

// The bytes of each kind of value, pinned as the writer makes them, and
// read back to the bytes they came from.
TEST_F(ScriptRpcTest, EachKindOfValueHasItsBytes)
{
    struct Case
    {
        const char* values;
        const char* hex;
    };
    const Case cases[] = {
        {"nil", "018700"},
        {"true, false", "020b00010b0000"},
        {"0, -1, 255, 1099511627776",
         "04060000000000000000000600ffffffffffffffff0600ff0000000000000006000000000000010000"},
        {"2.5, -0.125", "020100000020400100000000be"},
        {"'', 'ab'", "020c00000c00026162"},
        {"{}", "0185000000000000"},
        {"{7, 8}", "0185000200000001010600070000000000000001020600080000000000000000"},
        {"{[300] = 8}", "01850001000000022c010000000000000600080000000000000000"},
        {"{[-1] = 9}", "0185000100000002ffffffffffffffff0600090000000000000000"},
        {"{k = 'v'}", "0185000000010003016b0c00017600"},
        {"{{1}}", "0185000100000001018500010000000101060001000000000000000000"},
        {"(function() local t = {} t.me = t return t end)()", "0185000000010003026d6586000000"},
        {"(function() local s = {} return {s, s} end)()", "0185000200000001018500000000000001028600022e3100"},
        {"Vec3(1, 2, 3)", "016d000000803f0000004000004040"},
        {"Vec2i(1, 2)", "0167000100000002000000"},
        {"Color(1, 0, 0, 1)", "0165000000803f00000000000000000000803f"},
        {"Quat(4, 1, 2, 3)", "017c000000803f000000400000404000008040"},
        {"Mat3(1, 2, 3, 4, 5, 6, 7, 8, 9)",
         "017a000000803f0000004000004040000080400000a0400000c0400000e0400000004100001041"},
        {"Rect(1, 2, 3, 4)", "0174000000803f000000400000404000008040"},
        {"AssetLink()", "0188008800010000000000000000000000000000000000000000"},
    };
    for (const Case& c : cases)
    {
        const std::string bytes = Args(c.values);
        EXPECT_EQ(Hex(bytes), c.hex) << c.values;
        ASSERT_EQ(Deliver(bytes).outcome, ke::scene::RpcOutcome::Called) << c.values;
        ASSERT_EQ(Run("com:RPC('Take', table.unpack(com.instance.got, 1, com.instance.got.n))"), "") << c.values;
        auto records = Records(1);
        lua->ResetSyncBuffers(0);
        ASSERT_FALSE(records.empty()) << c.values;
        EXPECT_EQ(Hex(records.back().args), c.hex) << c.values;
    }
    EXPECT_EQ(Hex(Args("string.rep('x', 255)")).substr(0, 16), "010c00ffff000000");
    // An object: its link (id 615, tag 615, version 1) and its 16-byte id.
    const std::string object = Hex(Args("com.obj"));
    EXPECT_EQ(object.substr(0, 14), "01670267020100");
    EXPECT_EQ(object.size(), 2u * (1 + 2 + 2 + 2 + 16));
    EXPECT_THAT(Run("com:RPC('Take', {ketype = 135})"), HasSubstr("RPC: Invalid type in Lua object"));
    EXPECT_EQ(Deliver(std::string("\x01\x00\x00", 3)).error, "Unsupported RPC type : Unknown");
}

// The format as rpc_codec.py reads and writes it, written from the record
// tables alone: it decodes the program's bytes, and what it writes loads.
TEST_F(ScriptRpcTest, AnIndependentDecoderReadsAndWritesTheBytes)
{
    const std::string dir = ke::PathToUtf8(ke::FilePath(KE_TEST_TEMP_ROOT));
    std::filesystem::create_directories(dir);
    const std::string args =
        Args("7, -2.5, 'txt', false, nil, (function() local t = {1, [300] = 2, [-4] = 3, k = 'v'} t.me = t "
             "t.sub = {x = t} return t end)()");
    const std::string many =
        Args("table.unpack((function() local t = {} for i = 1, 255 do t[i] = i end return t end)())");
    const std::string few =
        Args("table.unpack((function() local t = {} for i = 1, 254 do t[i] = i end return t end)())");
    auto vars = std::make_shared<ke::scene::VarTable>();
    ASSERT_EQ(Run(R"lua(
        local t = VarTable({ speed = 5, ratio = 0.5, name = "n", list = { 3 }, pick = VarEnum({"a", "b"}, "b"),
                             rec = { x = 1 }, _editOrder = { "speed" } })
        t.values.list.value:Add(4)
        VT = t
    )lua"), "");
    auto table = ke::lua::StateView(L()).Get<std::shared_ptr<ke::scene::VarTable>>("VT");
    XFile container;
    table->SaveXFile(container);
    for (const auto& [name, bytes] : {std::pair{"args.bin", args}, std::pair{"many.bin", many},
                                      std::pair{"few.bin", few}, std::pair{"vars.bin", container.data}})
        std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
    const std::string command = std::string("/usr/bin/python3 ") + KE_RPC_CODEC + " " + dir + " > " + dir +
                                "/codec.txt 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream report(dir + "/codec.txt");
    std::stringstream text;
    text << report.rdbuf();
    ASSERT_EQ(status, 0) << text.str();
    EXPECT_THAT(text.str(), HasSubstr("args: [7, -2.5, 'txt', False, None, {-4: 3, 1: 1, 300: 2, 'k': 'v', 'me': <ref ''>, "
                                      "'sub': {'x': <ref ''>}}]"));
    EXPECT_THAT(text.str(), HasSubstr("many: 255 values, 255-byte count form"));
    EXPECT_THAT(text.str(), HasSubstr("few: 254 values"));
    EXPECT_THAT(text.str(), HasSubstr("vars: ['VarTable', {'list': ('VarList', 3, [4]), 'name': 'n', 'pick': ('VarEnum', 'b', ['a', "
                                      "'b']), 'ratio': 0.5, 'rec': ('VarTable', {'x': 1}, {}, ['x']), 'speed': 5}, {}, "
                                      "['speed', 'list', 'name', 'pick', 'ratio', 'rec']]"));
    // What the decoder wrote loads back equal.
    std::ifstream written(dir + "/py-args.bin", std::ios::binary);
    std::stringstream pyArgs;
    pyArgs << written.rdbuf();
    ASSERT_EQ(Deliver(pyArgs.str()).outcome, ke::scene::RpcOutcome::Called);
    EXPECT_EQ(Run(R"lua(
        local g = com.instance.got
        assert(g.n == 3 and g[1] == 42 and math.type(g[1]) == "integer" and g[2] == "py")
        local t = g[3]
        assert(t[1] == 0.25 and t[1000] == true and t.name == "n" and t.self == t and t.inner.up == t)
    )lua"), "");
    std::ifstream writtenVars(dir + "/py-vars.bin", std::ios::binary);
    std::stringstream pyVars;
    pyVars << writtenVars.rdbuf();
    XFile back(pyVars.str().data(), pyVars.str().size());
    ke::scene::VarTable loaded;
    loaded.LoadXFile(back);
    XFile again;
    loaded.SaveXFile(again);
    EXPECT_EQ(again.data, pyVars.str());
    EXPECT_EQ(loaded.editOrder, (std::vector<std::string>{"speed", "list"}));
    EXPECT_EQ(loaded.values.at("speed")->As<int64_t>(), 9);
}
} // namespace
