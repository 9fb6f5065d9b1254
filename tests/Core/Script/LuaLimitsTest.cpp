/*
 * Runs scripts that would never end or would take too much memory, and checks that a limit stops
 * them with a fixed error text and that the state can still be used. The time limits are tested
 * both through the state's own entry points and with LuaCallBudget objects set around
 * lua.state->Run. The test class lowers the shared call budget before it opens the state and
 * restores it afterwards. Loops of 100000 steps serve as the ordinary script that must pass, or
 * must fail while a stop is still in force.
 */
#include "Core/Script/LuaLimits.h"

#include "Core/Script/LuaStateFixture.h"
#include "Core/System/ExitSignals.h"
#include "Core/Time/Clock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include <signal.h>

namespace
{
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ke::LuaCallBudget;
using ke::LuaResult;
using ke::RunLuaMessage;

// Calls no function and allocates nothing, so it ends only if the running interpreter itself is
// interrupted.
constexpr const char* kLoop = "while true do end";

// The process's resident set, in bytes.
size_t ResidentBytes()
{
    std::ifstream status("/proc/self/status");
    // The value is in KiB after "VmRSS:". stoull skips the blanks and stops at the unit, and the
    // shift makes bytes: 2048 kB becomes 2097152. Without such a line the result is 0.
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
            return size_t(std::stoull(line.substr(6))) << 10;
    return 0;
}

// An opened state whose calls have a budget of 0.1 s.
class LuaLimitsTest : public ke::test::LuaStateFixture
{
protected:
    void SetUp() override
    {
        LuaStateFixture::SetUp();
        // The settings are shared by the whole process, so a copy is kept for TearDown; otherwise
        // the short budget would reach later tests. The change comes before Open(), so the
        // bootstrap script runs under it too.
        m_saved = ke::GetLuaLimitSettings();
        ke::GetLuaLimitSettings().callBudgetSeconds = 0.1;
        Open();
    }
    void TearDown() override
    {
        ke::GetLuaLimitSettings() = m_saved;
        LuaStateFixture::TearDown();
    }

    RunLuaMessage RunForTool(const std::string& code)
    {
        RunLuaMessage run;
        run.code = code;
        lua.RunLuaForMcp(run);
        return run;
    }

    ke::LuaLimitSettings m_saved;
};

TEST_F(LuaLimitsTest, ARunPastItsBudgetEndsWithItsErrorWhateverCatchesIt)
{
    // The whole text is compared, so no traceback may follow. Each script below is a single line,
    // which is why the position is the same for all.
    const std::string stopped = "[mcp:run_lua]:1: Lua call stopped: it ran past its time budget of 0.1 s";
    // Each script gives the stop another place to get lost: a pcall that an outer loop repeats, a
    // coroutine, an xpcall message handler, a metamethod. A stop raised just once would be caught
    // by the pcall, and the outer loop would run on.
    const std::vector<std::string> codes = {
        kLoop,
        "while true do pcall(function() while true do end end) end",
        "while true do pcall(error, 'again') end",
        "while true do coroutine.resume(coroutine.create(function() while true do end end)) end",
        "coroutine.wrap(function() while true do end end)()",
        "xpcall(function() error('first') end, function() while true do end end)",
        "local t = setmetatable({}, {__index = function() while true do end end}) return t.x",
    };
    for (const std::string& code : codes)
    {
        const RunLuaMessage run = RunForTool(code);
        EXPECT_THAT(run.results, ElementsAre()) << code;
        EXPECT_THAT(run.errors, ElementsAre(stopped)) << code;
        // The state goes on, at full speed: many hook checks pass unharmed.
        const RunLuaMessage next = RunForTool("local n = 0 for i = 1, 100000 do n = n + 1 end return n");
        EXPECT_THAT(next.results, ElementsAre("100000")) << code;
        EXPECT_THAT(next.errors, ElementsAre()) << code;
    }
    EXPECT_TRUE(Logged(stopped));
}

TEST_F(LuaLimitsTest, CallbacksAndScriptFilesRunUnderTheBudget)
{
    Run("Callbacks = {update = function() while true do end end}");
    lua.CallbackUpdate(0.1);
    EXPECT_TRUE(Logged("Lua call stopped: it ran past its time budget of 0.1 s"));

    WriteScript("loop.lua", kLoop);
    // The chunk is named after the path given to DoFile, and here, unlike in a run for the tool,
    // the error comes back in the result.
    const LuaResult result = lua.DoFile("loop.lua");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "[string \"loop.lua\"]:1: Lua call stopped: it ran past its time budget of 0.1 s");
    EXPECT_EQ(Eval<int>("return 6 * 7"), 42);
}

TEST_F(LuaLimitsTest, BudgetsNestWithoutExtendingEachOther)
{
    {
        // The short inner budget ends only its own call. Once it is gone, the outer one has time
        // left and the same state runs again.
        LuaCallBudget outer(lua, 60.0);
        {
            LuaCallBudget inner(lua, 0.05);
            EXPECT_FALSE(lua.state->Run(kLoop).ok);
            EXPECT_THAT(inner.Error(), HasSubstr("its time budget of 0.05 s"));
        }
        EXPECT_FALSE(outer.Stopped());
        EXPECT_TRUE(lua.state->Run("for i = 1, 100000 do end").ok);
    }
    {
        // With the lengths swapped, the inner budget cannot outlast the outer one: its error names
        // 0.05 s, not its own 60.
        LuaCallBudget outer(lua, 0.05);
        {
            LuaCallBudget inner(lua, 60.0);
            EXPECT_FALSE(lua.state->Run(kLoop).ok);
            EXPECT_THAT(inner.Error(), HasSubstr("its time budget of 0.05 s"));
        }
        // The outer one is spent: its calls stay stopped.
        EXPECT_TRUE(outer.Stopped());
        EXPECT_FALSE(lua.state->Run("for i = 1, 100000 do end").ok);
    }
    // With both budgets gone, nothing of the stop is left in the state.
    EXPECT_TRUE(lua.state->Run("for i = 1, 100000 do end").ok);
}

// A budget counts from the hook's first check inside its call; the call
// still gets all of its time.
TEST_F(LuaLimitsTest, ACallRunsItsWholeBudgetBeforeItIsStopped)
{
    for (const double seconds : {0.005, 0.05})
    {
        // Started before the budget, so the measured time covers all of it. Only the lower bound
        // is checked, as a busy machine may stop the loop later.
        const ke::Stopwatch watch;
        LuaCallBudget budget(lua, seconds);
        EXPECT_FALSE(lua.state->Run(kLoop).ok) << seconds;
        EXPECT_GE(watch.ElapsedSeconds(), seconds);
        EXPECT_TRUE(budget.Stopped()) << seconds;
    }
}

// The busy time runs from a pass's start through every call in it, and
// between them, until the pass ends.
TEST_F(LuaLimitsTest, ABusyPassIsBusyFromItsStartToItsEnd)
{
    EXPECT_EQ(ke::BusySeconds(), 0.0);
    {
        const ke::LuaBusyPass pass;
        double before = ke::BusySeconds();
        EXPECT_GE(before, 0.0);
        for (int i = 0; i < 3; ++i)
        {
            {
                // The budget ends before the time is read, so the reading falls between calls.
                // Were the busy time restarted by each call, it would not grow from one round to
                // the next.
                LuaCallBudget budget(lua);
                EXPECT_TRUE(lua.state->Run("for i = 1, 100000 do end").ok) << i;
            }
            const double busy = ke::BusySeconds();
            EXPECT_GT(busy, before) << i;
            before = busy;
        }
    }
    EXPECT_EQ(ke::BusySeconds(), 0.0);
}

TEST_F(LuaLimitsTest, AnExitSignalStopsTheRunningCallUntilItIsTaken)
{
    // So long that only the signal can end the loop within the test.
    ke::GetLuaLimitSettings().callBudgetSeconds = 600.0;
    // A handler of the test's own stands for the window system's.
    struct sigaction own{};
    // Does nothing, but keeps SIGTERM's default action from ending the test process.
    own.sa_handler = [](int) {};
    sigemptyset(&own.sa_mask);
    struct sigaction saved{};
    ASSERT_EQ(sigaction(SIGTERM, &own, &saved), 0);
    ke::system::WatchExitSignals();
    // raise returns after the handler has run in this thread, so the signal is already noted when
    // the loop starts.
    ASSERT_EQ(raise(SIGTERM), 0);

    // This text has no chunk name or line before it, unlike a spent budget's.
    EXPECT_THAT(RunForTool(kLoop).errors, ElementsAre("Lua call stopped: the program is closing"));
    // The signal stays in force until it is cleared; the next run passes only because of this
    // call.
    ke::system::ClearExitSignal();
    EXPECT_THAT(RunForTool("for i = 1, 100000 do end return 1").results, ElementsAre("1"));
    ASSERT_EQ(sigaction(SIGTERM, &saved, nullptr), 0);
}

TEST_F(LuaLimitsTest, MemoryPastTheCapIsNotEnoughMemoryAndTheStateGoesOn)
{
    ke::LuaLimits& limits = lua.Limits();
    EXPECT_EQ(limits.MemoryLimit(), size_t{1} << 30);
    lua_State* L = lua.state->Lua();
    Run("kept = {} for i = 1, 1000 do kept[i] = {i} end");
    // LUA_GCCOUNT gives whole KiB and LUA_GCCOUNTB the remaining bytes, so 3 and 100 make 3172.
    // The limiter's count has to match Lua's own to the byte.
    EXPECT_EQ(limits.MemoryInUse(),
              static_cast<size_t>(lua_gc(L, LUA_GCCOUNT)) * 1024 + static_cast<size_t>(lua_gc(L, LUA_GCCOUNTB)));

    // The cap is lowered on an open state and holds from the next allocation. The script then
    // fails long before its 2048 strings.
    limits.SetMemoryLimit(size_t{64} << 20);
    // 2 GiB, a MiB at a time.
    const RunLuaMessage run =
        RunForTool("local t = {} for i = 1, 2048 do t[i] = string.rep('x', 1 << 20) .. i end return #t");
    EXPECT_THAT(run.results, ElementsAre());
    EXPECT_THAT(run.errors, ElementsAre("not enough memory"));
    // The table was local to the failed run, so a collection can free it; the last run needs that
    // room under the same cap.
    lua.CollectGarbage();
    EXPECT_LT(limits.MemoryInUse(), size_t{16} << 20);
    EXPECT_THAT(RunForTool("return #string.rep('x', 1 << 20)").results, ElementsAre("1048576"));
}
// What a script held near the cap and a collection freed leaves the process.
TEST_F(LuaLimitsTest, MemoryACollectionFreedGoesBackToTheSystem)
{
    // Collects first, so that older garbage does not raise the starting value.
    lua.CollectGarbage();
    const size_t start = ResidentBytes();
    {
        // Building the strings may take longer than the 0.1 s from SetUp. Each has 65 * 1000 bytes
        // and its index, and 8000 of them make about 496 MiB.
        const LuaCallBudget budget(lua, 120.0);
        // About 500 MiB in strings of 64 KiB (blocks the allocators keep
        // for reuse) and the table that holds them.
        Run("local t, unit = {}, string.rep('x', 1000) for i = 1, 8000 do t[i] = string.rep(unit, 65) .. i end");
    }
    // Read before the collection: the table is already unreachable, but its memory is still held.
    const size_t peak = ResidentBytes();
    lua.CollectGarbage();
    // Lua's count shows only that the blocks were freed. The resident set shows that the pages
    // left the process: from over 450 MiB above the start to under 200.
    EXPECT_LT(lua.Limits().MemoryInUse(), size_t{8} << 20);
    EXPECT_GT(peak, start + (size_t{450} << 20));
    EXPECT_LT(ResidentBytes(), start + (size_t{200} << 20)) << "started at " << (start >> 20) << " MiB, peaked at "
                                                           << (peak >> 20) << " MiB";
}
} // namespace
