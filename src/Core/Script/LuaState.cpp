/*
 * Opens one Lua state under memory and time limits, fills it with a restricted set of globals, and
 * runs script files and named callbacks in it. OpenLua must succeed first; InitLua then runs the
 * error handler script and takes from it the function kept in safeCaller, and ExitSystemScriptMode
 * later removes the file-loading globals. A script file named by path is resolved to an asset,
 * copied as text and run under a LuaCallBudget, whether C++ or a script's dofile asked for it.
 * UpdateTimeTable carries the frame clock into the global Time table and takes the script's time
 * scale back. CloseLua drops the held references before the state itself, and the destructor calls
 * it too.
 */
#include "Core/Script/LuaState.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/File/Paths.h"
#include "Core/Math/Random.h"
#include "Core/Misc/StringUtils.h"
#include "Core/Script/LuaStateInternal.h"
#include "Core/System/Log.h"
#include "Core/Time/FrameBudget.h"

#include <limits>
#include <random>
#include <stdexcept>

namespace ke
{
namespace
{
// Only for closures whose first upvalue is the LuaState pointer as light userdata, as
// InstallGlobals makes for dofile. For a closure without that upvalue lua_touserdata gives null.
LuaState* UpvalueState(lua_State* L)
{
    return static_cast<LuaState*>(lua_touserdata(L, lua_upvalueindex(1)));
}

// dofile(path): runs the script file through LuaState::DoFile and returns
// its values (none when the run failed).
int LuaDofile(lua_State* L)
{
    ke::lua::CheckFailure failure;
    if (!ke::lua::Check<std::string>(L, 1, &failure))
        script::detail::RaiseLuaError(L, "dofile: " + ke::lua::DescribeFailure(L, 1, failure));
    std::string failureText;
    try
    {
        LuaResult result = UpvalueState(L)->DoFile(ke::lua::Read<std::string>(L, 1));
        // Lua promises a C function only LUA_MINSTACK (20) free slots, so a file that returns more
        // values needs the room reserved before they are pushed.
        luaL_checkstack(L, static_cast<int>(result.values.size()), "too many results");
        for (const ke::lua::Reference& value : result.values)
            value.Push(L);
        return static_cast<int>(result.values.size());
    }
    catch (const std::exception& error)
    {
        // The text is copied because what() need not outlive the handler. The Lua error is raised
        // further down, when both the exception and the result are gone.
        failureText = error.what();
    }
    script::detail::RaiseLuaError(L, failureText);
}

// type(v): the Lua class name of a bound value type (its "ketypestr"),
// else the standard type name.
int LuaType(lua_State* L)
{
    luaL_checkany(L, 1);
    if (lua_type(L, 1) == LUA_TUSERDATA)
    {
        if (luaL_getmetafield(L, 1, "ketypestr") == LUA_TSTRING)
            return 1;
        // A "ketypestr" that is present but not a string was left on the stack; this drops it, so
        // that index 1 is again the only value.
        lua_settop(L, 1);
        // Indexing a userdata without an __index metamethod raises an error, so the field is read
        // through the value only when there is one. This finds a name that __index supplies and
        // the metatable itself does not hold.
        if (luaL_getmetafield(L, 1, "__index") != LUA_TNIL)
        {
            lua_pop(L, 1);
            if (lua_getfield(L, 1, "ketypestr") == LUA_TSTRING)
                return 1;
            lua_settop(L, 1);
        }
    }
    lua_pushstring(L, luaL_typename(L, 1));
    return 1;
}

// Calls the base loader at upvalue 1 with the caller's arguments, the mode
// argument (at modeIndex) replaced by "t" and an environment argument passed
// on only when the caller gave one, so that an explicit nil stays nil.
int CallLoaderTextOnly(lua_State* L, int modeIndex)
{
    const int count = lua_gettop(L);
    // The mode slot is always filled, even when the caller gave fewer arguments. With modeIndex 3,
    // load(chunk) has count 1 and passes chunk, nil, "t"; load(chunk, name, "b", nil) has count 4
    // and passes chunk, name, "t", nil. Arguments after the environment are dropped.
    const int passed = count > modeIndex ? modeIndex + 1 : modeIndex;
    lua_pushvalue(L, lua_upvalueindex(1));
    for (int i = 1; i <= passed; ++i)
    {
        if (i == modeIndex)
            lua_pushliteral(L, "t");
        else if (i <= count)
            lua_pushvalue(L, i);
        else
            lua_pushnil(L);
    }
    lua_call(L, passed, LUA_MULTRET);
    // The call consumed the function and its arguments, so whatever lies above the caller's own
    // `count` values is the loader's results, including the nil and message of a failed load.
    return lua_gettop(L) - count;
}

// load(chunk, chunkname, mode, env), text only: a binary chunk is refused
// like a syntax error.
int LuaLoadTextOnly(lua_State* L)
{
    return CallLoaderTextOnly(L, 3);
}

// loadfile(filename, mode, env), text only.
int LuaLoadfileTextOnly(lua_State* L)
{
    return CallLoaderTextOnly(L, 2);
}

// Replaces the base function `name` by `replacement`, which gets the base
// function as its upvalue.
void WrapBaseFunction(lua_State* L, const char* name, lua_CFunction replacement)
{
    // The closure captures whatever the global holds at this moment, so the base library must be
    // open already; a second wrap of the same name would call through the first.
    lua_getglobal(L, name);
    lua_pushcclosure(L, replacement, 1);
    lua_setglobal(L, name);
}

// A uniform double in [0, 1) from one draw of the engine (its top 53 bits,
// so that rounding never reaches 1).
double UnitDraw()
{
    return static_cast<double>(ke::Random::GetEngine()() >> 11) * 0x1.0p-53;
}

// A uniform integer from 0 to `range`, both ends included. When the range is all 64 bits, one raw
// draw is already the answer.
uint64_t UniformUpTo(uint64_t range)
{
    if (range == std::numeric_limits<uint64_t>::max())
        return ke::Random::GetEngine()();
    return std::uniform_int_distribution<uint64_t>(0, range)(ke::Random::GetEngine());
}

// A uniform integer from a to b, both included. The work is done in unsigned arithmetic, where b -
// a cannot overflow and the sum wraps back into place: for a = -3 and b = 2 the range is 5, and a
// draw of 4 gives -3 + 4 = 1.
int64_t RandomBetween(int64_t a, int64_t b)
{
    const uint64_t low = static_cast<uint64_t>(a);
    const uint64_t range = static_cast<uint64_t>(b) - low;
    // b == a - 1 wraps to the whole 64-bit range; any other a > b is empty.
    if (a > b && range != std::numeric_limits<uint64_t>::max())
        throw std::runtime_error("bad argument #2 to 'random' (interval is empty)");
    return static_cast<int64_t>(low + UniformUpTo(range));
}

// A uniform integer from 1 to m: m = 6 draws 0 to 5 and adds 1. Zero asks for a random integer
// over all 64 bits, as in Lua's own math.random, and must be handled first because m - 1 would
// wrap.
int64_t RandomUpTo(int64_t m)
{
    if (m < 0)
        throw std::runtime_error("bad argument #1 to 'random' (interval is empty)");
    if (m == 0)
        return static_cast<int64_t>(ke::Random::GetEngine()() + 1);
    return static_cast<int64_t>(1 + UniformUpTo(static_cast<uint64_t>(m) - 1));
}

// Only the low 32 bits of x reach the engine, so 5 and 2^32 + 5 start the same sequence. It is the
// engine that UnitDraw and UniformUpTo draw from.
void ReseedWith(int64_t x)
{
    ke::Random::GetEngine().seed(static_cast<uint64_t>(static_cast<uint32_t>(x)));
}

void ReseedWithNumber(double x)
{
    // Only numbers with an integer representation seed; anything else would
    // be an undefined conversion.
    if (!(x >= -0x1.0p63 && x < 0x1.0p63))
        throw std::runtime_error("bad argument #1 to 'randomseed' (number has no integer representation)");
    ReseedWith(static_cast<int64_t>(x));
}

// The slash at the end is relied on: DoFile appends a relative path directly, and
// PrecompileAllScripts removes the last character to get the folder back.
std::string PrefixOf(const FilePath& root)
{
    return PathToUtf8(root) + "/";
}
} // namespace

// No Lua state exists yet after construction; until OpenLua has run, the methods here that need
// one return early.
LuaState::LuaState(bool isServerIn, const std::vector<uint64_t>* clientIdsIn)
    : LuaSyncBuffers(isServerIn, clientIdsIn)
{
}

LuaState::~LuaState()
{
    CloseLua();
}

// Refuses to open twice and leaves the running state as it was. After a CloseLua it may be called
// again, which also returns to system script mode.
bool LuaState::OpenLua(const FilePath& projectRootIn, const FilePath& systemRootIn)
{
    KE_LOG_INFO("Open Lua");
    if (state)
    {
        const char* text = "Init Lua Error, Lua state already initialized!";
        OnAnyError(text);
        KE_LOG_ERROR("{}", text);
        return false;
    }
    systemScriptMode = true;
    projectRoot = projectRootIn;
    systemRoot = systemRootIn;
    projectPrefix = PrefixOf(projectRoot);
    systemPrefix = PrefixOf(systemRoot);

    state = std::make_unique<ke::lua::State>();
    lua_atpanic(state->Lua(), &LuaPanic);
    // The limits go in before the libraries, so what InstallGlobals allocates already counts
    // towards the cap. Lua keeps a pointer to m_limits as its allocator data, so this object must
    // stay at its address while the state is open.
    m_limits.SetMemoryLimit(GetLuaLimitSettings().memoryLimitBytes);
    m_limits.Install(state->Lua());
    InstallGlobals();
    // Makes the Time table now, so that the first script to run already finds it.
    UpdateTimeTable();
    return true;
}

void LuaState::InstallGlobals()
{
    lua_State* L = state->Lua();
    ke::lua::Guarded(L, [this](lua_State* S) {
        ke::lua::StackGuard top(S);
        luaL_requiref(S, LUA_GNAME, luaopen_base, 1);
        luaL_requiref(S, LUA_COLIBNAME, luaopen_coroutine, 1);
        luaL_requiref(S, LUA_STRLIBNAME, luaopen_string, 1);
        luaL_requiref(S, LUA_MATHLIBNAME, luaopen_math, 1);
        luaL_requiref(S, LUA_TABLIBNAME, luaopen_table, 1);
        // Each luaL_requiref leaves its module on the stack; the globals and the loaded table keep
        // the libraries alive.
        lua_settop(S, 0);

        // Of the debug library only the traceback, for the error handler.
        luaL_requiref(S, LUA_DBLIBNAME, luaopen_debug, 0);
        lua_createtable(S, 0, 1);
        lua_getfield(S, -2, "traceback");
        lua_setfield(S, -2, "traceback");
        lua_setglobal(S, LUA_DBLIBNAME);
        // luaL_requiref also recorded the full debug library in the registry's table of loaded
        // modules. That entry is removed, so the global `debug` with its single function is what
        // remains under the name.
        lua_getfield(S, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
        lua_pushnil(S);
        lua_setfield(S, -2, LUA_DBLIBNAME);
        lua_settop(S, 0);

        // Both base functions are taken before anything below replaces globals: after
        // WrapBaseFunction, the name "load" would give the text-only version instead.
        lua_getglobal(S, "load");
        baseLoad = ke::lua::Function(S, -1);
        lua_getglobal(S, "xpcall");
        baseXpcall = ke::lua::Function(S, -1);
        lua_settop(S, 0);
        WrapBaseFunction(S, "load", &LuaLoadTextOnly);
        WrapBaseFunction(S, "loadfile", &LuaLoadfileTextOnly);

        // The closure holds a bare pointer to this LuaState, which UpvalueState reads back on each
        // dofile.
        lua_pushlightuserdata(S, this);
        lua_pushcclosure(S, &LuaDofile, 1);
        lua_setglobal(S, "dofile");
        lua_pushcfunction(S, &LuaType);
        lua_setglobal(S, "type");
        script::detail::InstallErrorGlobals(S);

        lua_getglobal(S, LUA_MATHLIBNAME);
        // Besides the standard forms, two fractional bounds give a fractional result, where
        // standard Lua raises an error: random(0.5, 2.5) with a draw of 0.25 gives 0.5 + 0.25 * 2
        // = 1.
        ke::lua::PushFunction(
            S, "math.random", [](int64_t a, int64_t b) { return RandomBetween(a, b); },
            [](int64_t m) { return RandomUpTo(m); },
            [](double a, double b) { return a + UnitDraw() * (b - a); }, [] { return UnitDraw(); });
        lua_setfield(S, -2, "random");
        ke::lua::PushFunction(S, "math.randomseed", &ReseedWith, &ReseedWithNumber);
        lua_setfield(S, -2, "randomseed");
    });
}

// Needs an open state. The handler file can run before safeCaller exists because DoFile runs text
// directly on the state; DoFileAsset, in contrast, calls through safeCaller. Returns false when
// the file fails or leaves no function in the global __callSafely.
bool LuaState::InitLua()
{
    if (!DoFile("ke/errorHandler.lua"))
    {
        KE_LOG_ERROR("Lua failed to dofile(errorHandler.lua)");
        return false;
    }
    // Cleared first, so that a caller from an earlier InitLua cannot pass the validity check
    // below.
    safeCaller.Reset();
    try
    {
        ke::lua::Object caller = state->Get("__callSafely");
        if (caller.Type() == LUA_TFUNCTION)
            safeCaller = caller.As<ke::lua::Function>();
    }
    catch (const std::exception& error)
    {
        OnAnyError(error.what());
    }
    if (!safeCaller.Valid())
    {
        KE_LOG_ERROR("Lua __callSafely was not found.");
        return false;
    }
    return true;
}

void LuaState::ExitSystemScriptMode()
{
    systemScriptMode = false;
    if (!state)
        return;
    // Raw writes: a metatable that a script gave the globals cannot keep
    // these functions alive.
    const ke::lua::Table globals = state->Globals();
    for (const char* name : {"dofile", "require", "loadfile"})
        globals.RawSet(name, ke::lua::Nil{});
}

void LuaState::CloseLua()
{
    if (!state)
        return;
    // These references point into the state, so they are let go while it is still open. With no
    // state the function has already returned, which makes a repeated close harmless.
    precompiled.clear();
    safeCaller.Reset();
    baseLoad.Reset();
    baseXpcall.Reset();
    state.reset();
    m_limits.Release();
}

LuaResult LuaState::DoFile(const std::string& pathIn)
{
    LuaResult failed;
    failed.ok = false;
    if (!state)
    {
        OnAnyError("Lua error, DoFile called but Lua state is not initialized!");
        return failed;
    }
    std::string path = pathIn;
    ToForwardSlashes(path);
    // Looks for two dots anywhere, not just as a path step, so a name such as "a..b.lua" is
    // refused as well.
    if (path.find("..") != std::string::npos)
    {
        OnAnyError("Lua error, DoFile - relative paths with '..' are not allowed: " + path);
        return failed;
    }
    const std::string fullPath = ActivePrefix() + path;
    // The shared pointer keeps the asset alive for the whole run, even if the script causes it to
    // be dropped elsewhere.
    std::shared_ptr<Asset> asset = Assets::GetAssetByPath(fullPath);
    if (!asset || asset->deleted)
    {
        OnAnyError("Lua error, DoFile - file not found: " + fullPath);
        return failed;
    }
    return DoFile(asset.get(), path);
}

LuaResult LuaState::DoFile(Asset* asset, const std::string& chunkName)
{
    LuaResult failed;
    failed.ok = false;
    if (!asset)
    {
        ReportAndLogError("Lua error, DoFile - null asset pointer!");
        return failed;
    }
    if (!state)
    {
        ReportAndLogError("Lua error, DoFile called but Lua state is not initialized!");
        return failed;
    }
    if (!asset->ReadText())
    {
        ReportAndLogError("Lua error, DoFile - failed to load asset: " + asset->filepath);
        return failed;
    }
    // The run may replace the asset's text (a script that loads itself), so
    // it works on its own copy.
    const std::string text(script::detail::WithoutByteOrderMark(asset->text));
    LuaResult result;
    {
        LuaCallBudget budget(*this);
        result = state->Run(text, chunkName);
        // A stopped call ends inside Lua as a plain "not enough memory", or may look successful if
        // the script caught that error, so the budget has the last word. Its text is copied here
        // because it goes with the budget, and it is reported only after the scope closes, when
        // Lua may run normally again.
        if (budget.Stopped())
        {
            result.ok = false;
            result.error = budget.Error();
        }
    }
    if (!result)
    {
        ReportAndLogError(result.error);
        result.values.clear();
    }
    return result;
}

// Callbacks -------------------------------------------------------------------

std::optional<ke::lua::Function> LuaState::FindCallback(const std::string& name) const
{
    if (!state)
        return std::nullopt;
    // Looked up afresh on each call, so a script may add, replace or remove a callback at any
    // time. An entry that is not a function counts as absent.
    const ke::lua::Object callbacks = state->Get("Callbacks");
    if (callbacks.Type() != LUA_TTABLE)
        return std::nullopt;
    const ke::lua::Object entry = callbacks.As<ke::lua::Table>().Get(name);
    if (entry.Type() != LUA_TFUNCTION)
        return std::nullopt;
    return entry.As<ke::lua::Function>();
}

// Turns an exception from the lookup into a logged error and an empty result, so its callers treat
// a failed read like a missing callback.
std::optional<ke::lua::Function> LuaState::FindCallbackReported(const std::string& name)
{
    try
    {
        return FindCallback(name);
    }
    catch (const std::exception& error)
    {
        ReportAndLogError("Lua error, reading Callbacks." + name + " failed: " + error.what());
        return std::nullopt;
    }
}

bool LuaState::GetCallback(const std::string& name)
{
    return FindCallbackReported(name).has_value();
}

void LuaState::CallbackUpdate(double dt)
{
    CallCallback("update", dt);
}

void LuaState::CallbackOnClose()
{
    std::optional<ke::lua::Function> callback = FindCallbackReported("onClose");
    if (!callback)
    {
        KE_LOG_INFO("LuaState::CallbackOnClose - callback not found!");
        return;
    }
    KE_LOG_INFO("LuaState::CallbackOnClose - calling the callback now");
    CallSafely(*callback);
}

void LuaState::CallbackUniversalLink(const std::string& url)
{
    CallCallback("onUniversalLink", url);
}

// Per frame -------------------------------------------------------------------

void LuaState::UpdateTimeTable()
{
    if (!state)
        return;
    FrameBudget& clock = FrameBudget::Get();
    try
    {
        // An existing Time value is updated in place, so a script that keeps a local reference to
        // it goes on seeing current values.
        ke::lua::Object time = state->Get("Time");
        if (time.Type() != LUA_TTABLE && time.Type() != LUA_TUSERDATA)
        {
            time = state->CreateTable(0, 10);
            state->Set("Time", time);
        }
        const ke::lua::Table table = time.As<ke::lua::Table>();
        table.Set("realDeltaTime", clock.realDeltaTime);
        table.Set("rdt", clock.realDeltaTime);
        table.Set("appTime", clock.appTime);
        table.Set("appFrame", clock.appFrame);
        // The script's value must be read before the clock's is written over it. If a script set
        // Time.timeScale = 0.5, this hands 0.5 to the clock, and the next line writes back what
        // the clock then holds. In a newly made table the field is nil, and the clock keeps its
        // scale.
        if (const ke::lua::Object scale = table.Get("timeScale"); scale.Type() == LUA_TNUMBER)
            clock.SetTimeScale(scale.As<double>());
        table.Set("timeScale", clock.timeScale);
        table.Set("timeScaleToSet", ke::lua::Nil{});
        table.Set("deltaTime", clock.deltaTime);
        table.Set("dt", clock.deltaTime);
        table.Set("time", clock.time);
        table.Set("unscaledDeltaTime", clock.unscaledDeltaTime);
        table.Set("udt", clock.unscaledDeltaTime);
        table.Set("frame", clock.frame);
        table.Set("fixedDeltaTime", clock.fixedDeltaTime);
        table.Set("fdt", clock.fixedDeltaTime);
        table.Set("fixedFPS", clock.fixedFPS);
        table.Set("fixedTime", clock.fixedTime);
        table.Set("fixedFrame", clock.fixedFrame);
        table.Set("fps", clock.Fps());
    }
    catch (const std::exception& error)
    {
        ReportAndLogError(std::string("Lua error, updating the Time table failed: ") + error.what());
    }
}

void LuaState::ReadTimeScale()
{
    if (!state)
        return;
    try
    {
        const ke::lua::Object time = state->Get("Time");
        if (time.Type() != LUA_TTABLE && time.Type() != LUA_TUSERDATA)
            return;
        if (const ke::lua::Object scale = time.As<ke::lua::Table>().Get("TimeScale"); scale.Type() == LUA_TNUMBER)
            FrameBudget::Get().SetTimeScale(scale.As<double>());
    }
    catch (const std::exception& error)
    {
        ReportAndLogError(std::string("Lua error, reading Time.TimeScale failed: ") + error.what());
    }
}

void LuaState::CollectGarbage()
{
    if (!state)
        return;
    // Two full cycles, because an object with a finalizer survives the cycle that runs it and its
    // memory can be freed only by the next one.
    lua_gc(state->Lua(), LUA_GCCOLLECT);
    lua_gc(state->Lua(), LUA_GCCOLLECT);
}

// A step size of 0 makes Lua do a single basic step, which spreads the collection over many calls
// instead of one long pause.
void LuaState::StepGarbageCollector()
{
    if (state)
        lua_gc(state->Lua(), LUA_GCSTEP, 0);
}
} // namespace ke
