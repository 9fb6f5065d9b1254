#include "Core/Script/LuaLimits.h"

#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/LuaState.h"
#include "Core/System/ExitSignals.h"
#include "Core/System/FreedMemory.h"
#include "Core/Time/Clock.h"

#include <fmt/format.h>

#include <atomic>
#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace ke
{
namespace
{
// The start of the outermost budget or pass alive on any state (-1: none),
// and how many are alive; the count is the main thread's own. Release and
// acquire suffice: the reader on another thread needs only the latest
// start, not its order with other stores, and every call stores twice.
std::atomic<double> g_busySince{-1.0};
int g_budgetDepth = 0;

const std::string kExitText = "Lua call stopped: the program is closing";

// How far a state's memory must fall below its peak before the freed blocks
// are handed back to the system.
constexpr size_t kReleaseStep = size_t{64} << 20;

// The outermost budget or pass sets the busy mark and the last one to end
// clears it. In the first milliseconds the coarse clock still reads before
// the start, which would read as idle.
void MarkBusy()
{
    if (g_budgetDepth++ == 0)
        g_busySince.store(std::max(0.0, CoarseSecondsSinceStartup()), std::memory_order_release);
}

void EndBusy()
{
    if (--g_budgetDepth == 0)
        g_busySince.store(-1.0, std::memory_order_release);
}
} // namespace

LuaLimitSettings& GetLuaLimitSettings()
{
    static LuaLimitSettings settings;
    return settings;
}

double BusySeconds()
{
    const double since = g_busySince.load(std::memory_order_acquire);
    return since < 0.0 ? 0.0 : SecondsSinceStartup() - since;
}

std::string LuaBudgetErrorText(double seconds)
{
    return fmt::format("Lua call stopped: it ran past its time budget of {:g} s", seconds);
}

void LuaLimits::Install(lua_State* L)
{
    // Lua counts every byte its allocator gave it; from here on so does this.
    m_memoryInUse = static_cast<size_t>(lua_gc(L, LUA_GCCOUNT)) * 1024 + static_cast<size_t>(lua_gc(L, LUA_GCCOUNTB));
    m_peak = m_memoryInUse;
    lua_setallocf(L, &LuaLimits::Allocate, this);
    lua_sethook(L, &LuaLimits::Hook, LUA_MASKCOUNT, kHookInstructions);
    m_main = L;
}

void LuaLimits::Release()
{
    m_main = nullptr;
}

void* LuaLimits::Allocate(void* self, void* block, size_t oldSize, size_t newSize)
{
    LuaLimits& limits = *static_cast<LuaLimits*>(self);
    // Without a block the old size is the kind of object to make.
    const size_t held = block ? oldSize : 0;
    if (newSize == 0)
    {
        std::free(block);
        limits.m_memoryInUse -= held;
        limits.ReleaseBelowPeak();
        return nullptr;
    }
    if (newSize > held &&
        (limits.m_refusing || newSize - held > limits.m_memoryLimit - std::min(limits.m_memoryInUse, limits.m_memoryLimit)))
        return nullptr;
    void* moved = std::realloc(block, newSize);
    if (!moved)
        return nullptr;
    limits.m_memoryInUse = limits.m_memoryInUse - held + newSize;
    limits.m_peak = std::max(limits.m_peak, limits.m_memoryInUse);
    if (newSize < held)
        limits.ReleaseBelowPeak();
    return moved;
}

void LuaLimits::ReleaseBelowPeak()
{
    if (m_peak - m_memoryInUse < kReleaseStep)
        return;
    ReleaseFreedMemory();
    m_peak = m_memoryInUse;
}

void LuaLimits::Hook(lua_State* L, lua_Debug*)
{
    void* self = nullptr;
    lua_getallocf(L, &self);
    LuaLimits& limits = *static_cast<LuaLimits*>(self);
    if (system::ExitSignalPending())
    {
        for (LuaCallBudget* budget = limits.m_budget; budget; budget = budget->m_outer)
            if (!budget->Stopped())
                budget->m_error = kExitText;
        limits.Stop(L);
    }
    // The outermost budget past its deadline stops every call inside it.
    const double now = SecondsSinceStartup();
    LuaCallBudget* stopping = nullptr;
    for (LuaCallBudget* budget = limits.m_budget; budget; budget = budget->m_outer)
    {
        if (!budget->m_armed)
        {
            budget->m_deadline = now + budget->m_seconds;
            budget->m_armed = true;
        }
        if (budget->Stopped() || now >= budget->m_deadline)
            stopping = budget;
    }
    if (!stopping)
        return;
    if (!stopping->Stopped())
    {
        // Level 0 is the function the hook interrupted.
        luaL_where(L, 0);
        stopping->m_error = std::string(lua_tostring(L, -1)) + LuaBudgetErrorText(stopping->m_seconds);
        lua_pop(L, 1);
    }
    for (LuaCallBudget* budget = limits.m_budget; budget != stopping; budget = budget->m_outer)
        budget->m_error = stopping->m_error;
    limits.Stop(L);
}

void LuaLimits::Stop(lua_State* L)
{
    // From now on at every instruction: code that caught the error must not
    // run on.
    lua_sethook(L, &LuaLimits::Hook, LUA_MASKCOUNT, 1);
    m_everyInstruction = true;
    // The call ends by a refused allocation, as "not enough memory": no
    // message handler runs for that, and a script's handler would run here
    // with the hook off, out of reach. Unwinding ends the refusal.
    struct Refusal
    {
        explicit Refusal(LuaLimits& limits) : owner(limits) { owner.m_refusing = true; }
        ~Refusal() { owner.m_refusing = false; }
        LuaLimits& owner;
    } refusal(*this);
    lua_newuserdatauv(L, 1, 0);
    throw std::logic_error("a refused allocation returned");
}

LuaCallBudget::LuaCallBudget(LuaState& lua, double seconds)
    : m_limits(&lua.Limits()), m_outer(m_limits->m_budget), m_seconds(seconds)
{
    // A budget opens per call and most calls end before the hook's first
    // check, which sets the deadline: those read no exact clock at all. The
    // busy mark is the coarse clock's, a few milliseconds early at most.
    m_limits->m_budget = this;
    MarkBusy();
}

LuaBusyPass::LuaBusyPass()
{
    MarkBusy();
}

LuaBusyPass::~LuaBusyPass()
{
    EndBusy();
}

LuaCallBudget::LuaCallBudget(LuaState& lua) : LuaCallBudget(lua, GetLuaLimitSettings().callBudgetSeconds) {}

LuaCallBudget::~LuaCallBudget()
{
    m_limits->m_budget = m_outer;
    EndBusy();
    // The hook stays as installed unless a stop made it check at every
    // instruction: a call that ended in time changes nothing on the state.
    if (!m_limits->m_everyInstruction)
        return;
    bool stopping = system::ExitSignalPending();
    for (const LuaCallBudget* budget = m_outer; budget && !stopping; budget = budget->m_outer)
        stopping = budget->Stopped();
    if (!stopping && m_limits->m_main)
    {
        lua_sethook(m_limits->m_main, &LuaLimits::Hook, LUA_MASKCOUNT, LuaLimits::kHookInstructions);
        m_limits->m_everyInstruction = false;
    }
}
} // namespace ke
