#pragma once

// The limits of one Lua state, so that no script can take the program with
// it: a cap on the memory the state may hold, and a time budget for the calls
// that the program makes into it.
//
// Memory: LuaLimits becomes the state's allocator. An allocation that would
// take the state past its cap fails, so Lua collects its garbage, tries once
// more and then raises its own "not enough memory"; the program goes on. The
// cap counts the bytes Lua asked for, from the moment Install ran. Once the
// state's memory has fallen 64 MiB below its peak (a collection after a
// large script), the freed blocks go back to the system, so that the
// process does not stay at the script's peak.
//
// Time: an instruction-count hook checks, every kHookInstructions virtual
// machine instructions, the deadline of the innermost LuaCallBudget alive on
// the state and the process's exit request (ke::system::ExitSignalPending).
// Past the deadline, or while the exit request is pending, the call ends:
// inside Lua as an error that no message handler sees ("not enough memory",
// the one kind Lua raises without calling one), raised again at every
// instruction from then on, so a script that catches it (pcall, coroutines,
// error handlers) cannot run on. The budget's owner reads Stopped() and
// Error() after the call, "<where>Lua call stopped: it ran past its time
// budget of <N> s" or "Lua call stopped: the program is closing", and logs
// and answers that error itself once the budget has ended (before that, its
// own Lua would be stopped too). A budget counts from the hook's first check
// inside it, at most kHookInstructions instructions into its call (the
// count runs on from call to call; only a stop changes the hook, and the
// budget that ends it puts the hook back): most short calls read no clock,
// and one that runs on gets its whole budget from there.
// Lua runs finalizers (__gc) with its hooks off: those are out of the hook's
// reach. Time spent inside one native function (a long string.rep) is seen
// only when it returns to Lua, and not at all before the first check.
//
// The limits are the process's LuaLimitSettings when the state opens:
// command-line options read at start-up, defaults 5 s for one call and
// 1 GiB of memory. Used only on the thread that owns the state; the busy time
// of the program's Lua calls (BusySeconds) may be read on any thread.

#include "Core/Script/Bind/LuaFwd.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct lua_Debug;

namespace ke
{
class LuaState;
class LuaCallBudget;

struct LuaLimitSettings
{
    // The budget of one call that has no budget of its own.
    double callBudgetSeconds = 5.0;
    size_t memoryLimitBytes = size_t{1} << 30;
};

// The process's settings, read by every state that opens.
LuaLimitSettings& GetLuaLimitSettings();

// How long the outermost LuaCallBudget or LuaBusyPass alive now, on any
// state, has been running; 0 when none is. Any thread.
double BusySeconds();

class LuaLimits
{
public:
    static constexpr int kHookInstructions = 1000;

    // Makes this the allocator of L and installs the hook. L must have been
    // made by the standard allocator (luaL_newstate); this object must
    // outlive it.
    void Install(lua_State* L);
    // Called before the state closes.
    void Release();

    void SetMemoryLimit(size_t bytes) { m_memoryLimit = bytes; }
    size_t MemoryLimit() const { return m_memoryLimit; }
    size_t MemoryInUse() const { return m_memoryInUse; }

private:
    friend class LuaCallBudget;

    static void* Allocate(void* self, void* block, size_t oldSize, size_t newSize);
    // Hands the freed blocks back once the memory in use is far enough below
    // the peak since the last time.
    void ReleaseBelowPeak();
    static void Hook(lua_State* L, lua_Debug* debug);
    // Ends the running call.
    [[noreturn]] void Stop(lua_State* L);

    size_t m_memoryLimit = SIZE_MAX;
    size_t m_memoryInUse = 0;
    size_t m_peak = 0;
    lua_State* m_main = nullptr;
    // The innermost budget alive, or null.
    LuaCallBudget* m_budget = nullptr;
    // Set while Stop makes its allocation fail.
    bool m_refusing = false;
    // Set while a stop has the hook check at every instruction.
    bool m_everyInstruction = false;
};

// A budget for the calls into the state made while it lives. Budgets nest:
// an inner one never extends the outer one's deadline, and the outer one
// goes on once the inner one ends.
class LuaCallBudget
{
public:
    LuaCallBudget(LuaState& lua, double seconds);
    // The process's budget of one call.
    explicit LuaCallBudget(LuaState& lua);
    ~LuaCallBudget();
    LuaCallBudget(const LuaCallBudget&) = delete;
    LuaCallBudget& operator=(const LuaCallBudget&) = delete;

    // True once a call inside it was stopped: past a deadline or for the
    // exit request.
    bool Stopped() const { return !m_error.empty(); }
    // The error the call ended with (a budget's with the place in the
    // script where it was stopped); empty while nothing was stopped.
    const std::string& Error() const { return m_error; }

private:
    friend class LuaLimits;

    LuaLimits* m_limits = nullptr;
    LuaCallBudget* m_outer = nullptr;
    double m_seconds = 0.0;
    // Set by the hook's first check inside the budget.
    double m_deadline = 0.0;
    bool m_armed = false;
    std::string m_error;
};

// A pass of many calls into Lua, each with its own budget (the RPC records
// of one sync message): the main thread counts as busy from the pass's start
// to its end, and the busy mark's clock is read once for the pass instead of
// once per call. Main thread only, as the budgets.
class LuaBusyPass
{
public:
    LuaBusyPass();
    ~LuaBusyPass();
    LuaBusyPass(const LuaBusyPass&) = delete;
    LuaBusyPass& operator=(const LuaBusyPass&) = delete;
};

// The text of the error that ends a call past a budget of `seconds`.
std::string LuaBudgetErrorText(double seconds);
} // namespace ke
