/*
 * Runs a component's Lua file, keeps the table it returns and calls that table's functions at each
 * stage of the component's life. Compile must succeed first: it stores the instance and caches its
 * callbacks, and IsValid fails until then. Attach, Start, the update phases and Detach then pass
 * through CallTwins to Call, which runs one cached function under a time budget. The update phases
 * also wait for m_started, which Start sets. ReleaseLuaRefs drops everything tied to the Lua state
 * so that Compile can run again, while the variables in m_vars stay on the C++ side and are
 * injected into the next instance.
 */
#include "Scene/Script.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/File/XFile.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/Misc/StringUtils.h"
#include "Core/Script/LuaState.h"
#include "Core/Script/ScriptVars.h"
#include "Core/System/Log.h"
#include "Core/System/PeerText.h"
#include "Core/Time/Clock.h"
#include "Core/Time/FrameBudget.h"
#include "Core/Time/ScopeTimeGuard.h"
#include "Core/UI/Input.h"
#include "Core/XNode/XNode.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <iterator>
#include <string_view>

namespace ke::scene
{
namespace
{
// Indexed by the value of ScriptCallback, so the order must match the enum: index 3 is FixedUpdate
// in both. The same strings are the field names Compile looks up in the instance.
constexpr const char* kCallbackNames[kScriptCallbackCount] = {
    "Attach",          "Detach",           "Start",           "FixedUpdate",       "Update",
    "LateUpdate",      "OnActivate",       "OnDeactivate",    "EditorAttach",      "EditorDetach",
    "EditorStart",     "EditorFixedUpdate", "EditorUpdate",   "EditorLateUpdate",  "EditorOnActivate",
    "EditorOnDeactivate",
};

// The operations under the execution-time check, each with its report
// throttle shared by every script.
enum class Guarded : uint8_t
{
    // The values index kGuardScopes, kGuardNames and the array in LimitOf, so a new operation
    // needs an entry at the same position in the first two and one more element in the third.
    Start,
    FixedUpdate,
    Update,
    LateUpdate,
    OnActivate,
    OnDeactivate,
    Detach,
};
constexpr const char* kGuardScopes[] = {"Script::Start",      "Script::FixedUpdate",  "Script::Update",
                                        "Script::LateUpdate", "Script::OnActivate",   "Script::OnDeactivate",
                                        "Script::Detach"};
constexpr const char* kGuardNames[] = {"Start",      "FixedUpdate",  "Update", "LateUpdate",
                                       "OnActivate", "OnDeactivate", "Detach"};

ScopeTimeGuard::RateLimit& LimitOf(Guarded operation)
{
    // Static, so that the throttle outlives the short-lived guards: a new CallbackTimeGuard is
    // made for each call, and a throttle kept inside it would forget the last report.
    static ScopeTimeGuard::RateLimit limits[7];
    return limits[static_cast<size_t>(operation)];
}

// The execution-time check of every callback but Attach, which is also the
// budget that stops such a callback.
constexpr double kCallbackTimeLimit = 0.5;

// The execution-time check of one operation.
class CallbackTimeGuard
{
public:
    explicit CallbackTimeGuard(Guarded operation)
        : m_guard(kCallbackTimeLimit, kGuardScopes[static_cast<size_t>(operation)], true, 5.0, ScopeTimeGuard::kNoFrame, 1.0)
    {
        // File and line are the same for every operation here, so the name is what tells the
        // reports apart.
        m_guard.SetLocation(__FILE__, __LINE__, kGuardNames[static_cast<size_t>(operation)], &LimitOf(operation));
    }

private:
    ScopeTimeGuard m_guard;
};

bool IsTableLike(const lua::Reference& value)
{
    // Accepts a plain table or a userdata that the binding can read as a table. Nil, numbers,
    // strings and functions fail both tests.
    return value.Type() == LUA_TTABLE || (value.Type() == LUA_TUSERDATA && value.Is<lua::Table>());
}

size_t Slot(ScriptCallback callback)
{
    return static_cast<size_t>(callback);
}

// The budget of one callback: the execution-time check's limit where it has
// one, never more than the process's budget of one call.
double CallbackBudget(ScriptCallback callback)
{
    // With a process budget of 2 s, Update gets 0.5 s and Attach gets the full 2 s; with a process
    // budget of 0.1 s both get 0.1 s.
    const double budget = GetLuaLimitSettings().callBudgetSeconds;
    if (callback == ScriptCallback::Attach || callback == ScriptCallback::EditorAttach)
        return budget;
    return std::min(kCallbackTimeLimit, budget);
}
} // namespace

const char* ScriptCallbackName(ScriptCallback callback)
{
    // There is no range check, so the value must be one of the sixteen enumerators.
    return kCallbackNames[Slot(callback)];
}

bool IsReservedScriptFunction(std::string_view name)
{
    // Views made once, and a mask of their lengths: each received RPC checks
    // its name, and most names are ruled out by their length alone.
    static const std::array<std::string_view, kScriptCallbackCount + 1> reserved = [] {
        // "RPC" takes element 0 and the copy fills the rest from element 1, which is why the array
        // has one element more than there are callbacks.
        std::array<std::string_view, kScriptCallbackCount + 1> names{"RPC"};
        std::copy(std::begin(kCallbackNames), std::end(kCallbackNames), names.begin() + 1);
        return names;
    }();
    // Must stay below the reserved array, which its initialiser reads. Each name sets the bit of
    // its length: "RPC" sets bit 3 and "EditorOnDeactivate" sets bit 18.
    static const uint64_t lengths = [] {
        uint64_t mask = 0;
        for (const std::string_view reservedName : reserved)
            mask |= uint64_t{1} << reservedName.size();
        return mask;
    }();
    // The size test comes first because shifting a 64-bit value by 64 or more is undefined. A name
    // of 7 characters is refused here, as no reserved name has that length; "Attack", with 6,
    // passes on to the comparison below.
    if (name.size() >= 64 || (lengths >> name.size() & 1) == 0)
        return false;
    return std::find(reserved.begin(), reserved.end(), name) != reserved.end();
}

Script::Script() : luaFile("LuaFile") {}

Script::~Script()
{
    ReleaseLuaRefs();
}

void Script::PushLua(lua_State* L) const
{
    // One value is pushed in either case, so the caller's stack count holds even when there is no
    // shared owner to hand out.
    if (const auto self = SelfAs<Script>())
        lua::Push(L, self);
    else
        lua::Push(L, lua::Nil{});
}

LuaState* Script::Lua() const
{
    // Null for a component that is in no scene, so callers test the result before they use it.
    Scene* scene = GetScene();
    return scene ? scene->GetLuaState() : nullptr;
}

bool Script::IsValid() const
{
    // m_instanceValid alone is not enough: it can still be true after the Lua state has closed,
    // when the instance must no longer be called.
    const LuaState* lua = Lua();
    return m_instanceValid && lua && lua->IsOpen();
}

void Script::ClearCallbacks()
{
    // Both arrays are cleared together, since Call looks only at m_hasCallback before it pushes
    // the function of that slot.
    for (size_t i = 0; i < kScriptCallbackCount; ++i)
    {
        m_callbacks[i].Reset();
        m_hasCallback[i] = false;
    }
}

void Script::ReleaseLuaRefs()
{
    // With m_compiled false the next Compile runs the file again. m_vars is left alone, so the
    // values carry over to that run.
    m_compiled = false;
    m_instanceValid = false;
    m_started = false;
    m_activeNotified = false;
    m_inactiveNotified = false;
    // The qualified call reaches the base class only. The script's own Detach would run the Lua
    // callbacks, which must not happen while the references are being dropped or from the
    // destructor.
    Component::Detach();
    m_instance.Reset();
    // Tells holders of a copied instance reference that their copy is out of date.
    ++m_instanceChanges;
    m_rpcNames.clear();
    ClearCallbacks();
}

void Script::Destroy()
{
    Component::Destroy();
    // This can run inside one of the script's own callbacks. Call has put the function and the
    // instance on the Lua stack by then, so dropping the references here does not take them from
    // the running call.
    ReleaseLuaRefs();
}

bool Script::Compile()
{
    Object* object = GetObject();
    LuaState* lua = Lua();
    if (IsDestroyed() || !object || object->IsDestroyed() || !lua || !lua->IsOpen())
        return false;
    // A failed compile counts as compiled too, so a broken file is run and reported once, not on
    // every pass, until ReleaseLuaRefs clears the flag.
    if (m_compiled)
        return m_instanceValid;
    const double start = SecondsSinceStartup();
    m_instance.Reset();
    ++m_instanceChanges;
    // Set before the file runs: should the file's code lead back to Compile, that inner call
    // returns at the check above and does not run the file a second time.
    m_compiled = true;
    lua_State* L = lua->state->Lua();

    bool ok = false;
    lua::Object returned;
    const std::shared_ptr<Asset> asset = GetLuaFileAsset();
    if (!asset || !asset->ReadText())
    {
        // A script with no file named fails without this message.
        if (!file.empty())
            KE_LOG_ERROR("Script::Compile() Wrong filename: {}", EscapePeerText(file));
    }
    else
    {
        // Running without an error is not enough: a file that returns nothing, or a number, is
        // refused as well.
        ok = lua->DoFileAsset(asset.get(), returned, file) && IsTableLike(returned);
        if (!ok)
        {
            std::string text = "Script '";
            text.append(file).append("' did not return a table instance. A script file must return its 'self' table.");
            lua->ReportError(text);
        }
    }
    m_instanceValid = ok;
    // A failed compile still gets a fresh empty table, so the code below and users of GetInstance
    // have a table to work with.
    m_instance = ok ? returned : lua::Table::Create(L);
    ++m_instanceChanges;
    ClearCallbacks();
    // An exception ends this block at the step that failed and is reported. The result of Compile
    // still depends on ok alone.
    try
    {
        const lua::Table instance = m_instance.As<lua::Table>();
        const std::shared_ptr<Object> owner = GetObjectShared();
        const lua::Reference self = lua::MakeReference(L, SelfAs<Script>());
        // Each pair of names refers to the same value. These fields are written after the file has
        // run, so they replace what the file stored under the same names.
        instance.Set("obj", owner);
        instance.Set("object", owner);
        instance.Set("com", self);
        instance.Set("component", self);
        instance.Set("onServer", lua->IsServer());
        instance.Set("onClient", !lua->IsServer());
        for (size_t i = 0; i < kScriptCallbackCount; ++i)
        {
            // The functions are looked up once, here. A callback that the script assigns to its
            // table later is not called, because Call uses the cached copy; a field of that name
            // that is not a function is ignored.
            const lua::Reference callback = instance.Get(kCallbackNames[i]);
            if (callback.Type() == LUA_TFUNCTION)
            {
                m_callbacks[i] = callback.As<lua::Function>();
                m_hasCallback[i] = true;
            }
        }
        // Restores the stack once the pushed function has been stored in the instance.
        lua::StackGuard top(L);
        lua::PushFunction(L, "ScriptInstance::RPC",
                          [](lua::VariadicArgs args) { InstanceRpc(args.L, args.first, args.count); });
        instance.Set("RPC", lua::Reference(L, -1));
    }
    catch (const std::exception& error)
    {
        lua->ReportAndLogError(error.what());
    }
    // A new instance has seen no callbacks yet, so the flags are cleared and the base class is
    // detached, letting Attach, OnActivate and Start run for it. The old instance gets no Detach
    // callback.
    m_started = false;
    m_activeNotified = false;
    m_inactiveNotified = false;
    Component::Detach();
    if (ok)
    {
        if (!m_vars)
            m_vars = std::make_shared<VarTable>();
        try
        {
            // The merge comes before InjectVars, so the instance receives the kept values and not
            // just the defaults the file has set.
            m_vars->Merge(ParseSerializeTable());
        }
        catch (const std::exception& error)
        {
            lua->ReportAndLogError(error.what());
        }
        InjectVars();
    }
    m_compileTime = SecondsSinceStartup() - start;
    return ok;
}

std::shared_ptr<VarTable> Script::ParseSerializeTable()
{
    // Gives an empty table, never null, so Compile can merge the result without a test.
    if (!m_instanceValid)
        return std::make_shared<VarTable>();
    const lua::Table instance = m_instance.As<lua::Table>();
    // The table's own list mode reads "_serialize" and "_tooltip".
    if (!IsTableLike(instance.Get("_serialize")))
        return std::make_shared<VarTable>();
    return std::make_shared<VarTable>(instance);
}

void Script::InjectVars()
{
    LuaState* lua = Lua();
    if (!m_vars || !m_instanceValid || !lua || !lua->IsOpen())
        return;
    lua_State* L = m_instance.Lua();
    const lua::Table instance = m_instance.As<lua::Table>();
    // One variable that cannot go to Lua keeps the script's own value; the
    // ones after it are still handed over.
    for (const auto& [key, variable] : m_vars->values)
        try
        {
            instance.Set(key, variable->GetValueLua(L));
        }
        catch (const std::exception& error)
        {
            lua->ReportAndLogError(error.what());
        }
}

VarTable& Script::Vars()
{
    // The returned reference belongs to the table held at this moment; XLoad can put another table
    // in its place, so do not keep the reference across a load.
    if (!m_vars)
        m_vars = std::make_shared<VarTable>();
    return *m_vars;
}

void Script::LoadVarsBinary(XFile& in)
{
    // Empty input means there is nothing to load, and the present variables stay.
    if (in.Remaining() == 0)
        return;
    // Loaded into a local table first, so a throw halfway leaves the present variables whole. The
    // move then fills the existing table, which anyone sharing m_vars also sees. The instance is
    // not touched; InjectVars does that.
    VarTable loaded;
    loaded.LoadXFile(in);
    Vars() = std::move(loaded);
}

// ---------------------------------------------------------------------------
// Callbacks

bool Script::Call(ScriptCallback callback, const double* deltaTime)
{
    const size_t slot = Slot(callback);
    if (!m_hasCallback[slot])
        return false;
    LuaState* lua = Lua();
    if (!lua || !lua->IsOpen())
        return false;
    lua_State* L = m_instance.Lua();
    // Four slots cover the fullest case: the safe caller, the callback, the instance and the delta
    // time.
    if (!L || !lua_checkstack(L, 4))
        return false;
    lua::StackGuard top(L);
    lua::Function& safe = lua->GetSafeCaller();
    const bool throughSafe = safe.Valid();
    if (throughSafe)
        safe.Push(L);
    // The values on the stack keep the call alive should it destroy the
    // component (and so release its references).
    m_callbacks[slot].Push(L);
    m_instance.Push(L);
    // Through the safe caller, the callback is itself an argument, giving 2 with the instance, or
    // 3 with the delta time. Called directly, the callback is the function being run, giving 1 or
    // 2.
    int arguments = throughSafe ? 2 : 1;
    if (deltaTime)
    {
        lua_pushnumber(L, *deltaTime);
        ++arguments;
    }
    std::string error;
    {
        // The inner block limits the budget to the call itself; the error is reported after it has
        // ended.
        LuaCallBudget budget(*lua, CallbackBudget(callback));
        // The safe caller reports the callback's errors itself; only its own
        // failure (out of memory, a stop) comes back here.
        const int status = throughSafe ? lua_pcall(L, arguments, 0, 0) : lua::ProtectedCall(L, arguments, 0, &error);
        // The type is tested first because an error value can be any Lua value, and lua_tostring
        // gives null for a table or nil.
        if (status != LUA_OK && throughSafe)
            error = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "error in the safe caller";
        // A stopped call is reported with the budget's own text, whatever message the unwinding
        // left.
        if (status != LUA_OK && budget.Stopped())
            error = budget.Error();
    }
    if (!error.empty())
        lua->ReportAndLogError(error);
    // True means that the callback was called, not that it ran without an error.
    return true;
}

void Script::CallTwins(ScriptCallback editor, ScriptCallback plain, const double* deltaTime, bool gamePhase)
{
    Call(editor, deltaTime);
    // The editor twin may have destroyed the script, in which case the plain callback must not
    // follow.
    if (IsDestroyed())
        return;
    if (!gamePhase)
    {
        Call(plain, deltaTime);
        return;
    }
    // The mark covers the plain callback only; the editor twin has already run without it.
    ScriptCallbackPhase = kGamePhaseCallback;
    Call(plain, deltaTime);
    ScriptCallbackPhase = 0;
}

bool Script::Attach()
{
    if (IsDestroyed() || IsAttached() || !IsValid() || !GetScene())
        return false;
    // Comes before the callbacks, so Lua code that leads back to Attach finds the script attached
    // and is turned away.
    Component::Attach();
    const double start = SecondsSinceStartup();
    // No CallbackTimeGuard here, unlike the other operations: Attach may use the whole process
    // budget.
    CallTwins(ScriptCallback::EditorAttach, ScriptCallback::Attach, nullptr, false);
    m_attachTime = SecondsSinceStartup() - start;
    return true;
}

void Script::AttachIfNeeded()
{
    if (!IsAttached() && !IsDestroyed() && IsValid())
        Attach();
}

void Script::Start()
{
    if (IsDestroyed() || m_started || !IsActiveInHierarchy() || !IsValid())
        return;
    const double start = SecondsSinceStartup();
    {
        CallbackTimeGuard guard(Guarded::Start);
        // Set before the call, so a callback that leads back to Start does not run twice. It stays
        // set if the callback fails, so a failing Start is not repeated every pass.
        m_started = true;
        CallTwins(ScriptCallback::EditorStart, ScriptCallback::Start, nullptr, false);
    }
    m_startTime = SecondsSinceStartup() - start;
}

void Script::StartIfNeeded()
{
    if (!m_started && IsActiveInHierarchy() && IsValid())
        Start();
}

bool Script::UpdateFamilyReady() const
{
    // IsDestroyed need not be asked: Destroy calls ReleaseLuaRefs, which clears m_started.
    return m_started && IsValid() && IsActiveInHierarchy();
}

bool Script::RunUpdatePhase(ScriptCallback editor, ScriptCallback plain, double deltaTime, double& profiledTime)
{
    // The guard is chosen by the plain callback; anything other than FixedUpdate and LateUpdate
    // counts as Update.
    const Guarded guarded = plain == ScriptCallback::FixedUpdate ? Guarded::FixedUpdate
                            : plain == ScriptCallback::LateUpdate ? Guarded::LateUpdate
                                                                  : Guarded::Update;
    // Read once, so that the start time and the sum below agree even if the callback switches
    // profiling on or off.
    const bool profiling = Scene::ScriptProfiling();
    const double start = profiling ? SecondsSinceStartup() : 0.0;
    {
        CallbackTimeGuard guard(guarded);
        CallTwins(editor, plain, &deltaTime, true);
        // Leaves before the time is added, and makes Update and FixedUpdate skip AdvanceFlowWindow
        // for a destroyed script.
        if (IsDestroyed())
            return false;
    }
    if (profiling)
        profiledTime += SecondsSinceStartup() - start;
    return true;
}

void Script::FixedUpdate()
{
    if (UpdateFamilyReady() && RunUpdatePhase(ScriptCallback::EditorFixedUpdate, ScriptCallback::FixedUpdate,
                                              FrameBudget::Get().fixedDeltaTime, m_fixedUpdateTime))
        AdvanceFlowWindow();
}

void Script::Update()
{
    if (UpdateFamilyReady() &&
        RunUpdatePhase(ScriptCallback::EditorUpdate, ScriptCallback::Update, FrameBudget::Get().deltaTime, m_updateTime))
        AdvanceFlowWindow();
}

// Its time counts with the update's.
void Script::LateUpdate()
{
    if (UpdateFamilyReady())
        RunUpdatePhase(ScriptCallback::EditorLateUpdate, ScriptCallback::LateUpdate, FrameBudget::Get().deltaTime,
                       m_updateTime);
}

void Script::OnActivate()
{
    if (IsDestroyed() || !IsAttached() || !IsValid())
        return;
    CallbackTimeGuard guard(Guarded::OnActivate);
    CallTwins(ScriptCallback::EditorOnActivate, ScriptCallback::OnActivate, nullptr, false);
}

void Script::OnDeactivate()
{
    if (IsDestroyed() || !IsAttached() || !IsValid())
        return;
    CallbackTimeGuard guard(Guarded::OnDeactivate);
    CallTwins(ScriptCallback::EditorOnDeactivate, ScriptCallback::OnDeactivate, nullptr, false);
}

void Script::Detach()
{
    if (IsDestroyed() || !IsAttached())
        return;
    // Done before the callbacks, so a nested Detach returns early, and before the IsValid test, so
    // a script whose Lua state has closed is still detached.
    Component::Detach();
    // Lets Start run again once the script is attached anew.
    m_started = false;
    if (!IsValid())
        return;
    CallbackTimeGuard guard(Guarded::Detach);
    CallTwins(ScriptCallback::EditorDetach, ScriptCallback::Detach, nullptr, false);
}

void Script::UpdateActivation()
{
    LuaState* lua = Lua();
    if (IsDestroyed() || !m_instanceValid || !lua || !lua->IsOpen() || !GetObject())
        return;
    const bool active = IsActiveInHierarchy();
    // The flags are switched before the callback, so a nested call finds nothing left to do. For
    // the states inactive, active, active, inactive this gives one OnActivate and one
    // OnDeactivate; a script that begins inactive gets no OnDeactivate, because it was never
    // reported active.
    if (active && !m_activeNotified)
    {
        m_activeNotified = true;
        m_inactiveNotified = false;
        OnActivate();
    }
    else if (!active && m_activeNotified && !m_inactiveNotified)
    {
        m_activeNotified = false;
        m_inactiveNotified = true;
        OnDeactivate();
    }
}

void Script::RegisterInstance(int64_t clientId)
{
    Scene* scene = GetScene();
    LuaState* lua = Lua();
    if (IsDestroyed() || !scene || !scene->IsServer() || !lua)
        return;
    if (!syncToClients)
    {
        lua->SyncDeleteScriptComponent(GetUid());
        return;
    }
    SyncObjectPath path;
    // The hierarchy gives (level name, id) and the sync path takes (id, level name), hence the
    // swap. A script without an object sends an empty path.
    if (Object* object = GetObject())
        for (auto& [levelName, id] : object->GetHierarchyPath())
            path.push_back({id, levelName});
    // Without a variable table the bytes stay empty, which LoadVarsBinary treats as nothing to
    // load.
    XFile vars;
    if (m_vars)
        m_vars->SaveXFile(vars);
    lua->SyncAddScriptComponent(clientId, GetUid(), GetLuaFilePath(), path, vars.data);
}

// ---------------------------------------------------------------------------
// The Lua file

std::shared_ptr<Asset> Script::GetLuaFileAsset()
{
    Scene* scene = GetScene();
    // A script outside any scene resolves its link as the server side does.
    luaFile.Resolve(scene ? scene->IsServer() : true);
    if (luaFile.asset)
        return luaFile.asset;
    if (file.empty() || !scene)
        return nullptr;
    const std::string& folder = scene->GetCorvaneFolderPath();
    std::string path = folder;
    path.append(file);
    std::shared_ptr<Asset> asset = Assets::GetAssetByPath(path);
    // Falls back to the bare file name within the folder, so a script whose stored subfolder no
    // longer matches can still be found.
    if (!asset)
        asset = Assets::GetAssetByFileName(folder, GetFileName(file));
    if (!asset)
    {
        // A client's file is the path the server announced.
        KE_LOG_ERROR("Script::GetLuaAsset - can't find script asset: {}", EscapePeerText(file));
        return nullptr;
    }
    // The link must be set before the refresh. RefreshFileAndName clears the path and comes back
    // to this method through GetLuaFilePath; that inner call ends at the link check above because
    // the asset is already there.
    luaFile = AssetLink(asset);
    RefreshFileAndName();
    return asset;
}

std::shared_ptr<Asset> Script::GetLuaFileAsset2(const std::string& folder)
{
    Scene* scene = GetScene();
    luaFile.Resolve(scene ? scene->IsServer() : true);
    if (luaFile.asset)
        return luaFile.asset;
    if (file.empty())
        return nullptr;
    std::string path = folder;
    if (path.empty() || path.back() != '/')
        path.push_back('/');
    // Kept without the file part for the second lookup, as path is extended on the next line.
    const std::string base = path;
    path.append(file);
    std::shared_ptr<Asset> asset = Assets::GetAssetByPath(path);
    if (!asset)
        asset = Assets::GetAssetByFileName(base, GetFileName(file));
    if (!asset)
    {
        KE_LOG_ERROR("Script::GetLuaFileAsset2 - can't find script asset: {}", EscapePeerText(file));
        return nullptr;
    }
    // Only the link changes here; file and name keep what they had, unlike in GetLuaFileAsset.
    luaFile = AssetLink(asset);
    return asset;
}

const std::string& Script::GetLuaFilePath()
{
    if (!file.empty())
        return file;
    const std::shared_ptr<Asset> asset = GetLuaFileAsset();
    Scene* scene = GetScene();
    if (!asset || !scene || !file.empty())
        return file;
    std::string folder = scene->GetCorvaneFolderPath();
    // Closing slashes are removed so that the test below finds the separator exactly at
    // folder.size().
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    const std::string& path = asset->filepath;
    // With folder "a/b", the path "a/b/c/door.lua" gives "c/door.lua", while "a/bc/door.lua" is
    // refused because the character after the prefix is not a slash. The size test keeps that
    // index in range and makes sure something follows the slash. On a mismatch file stays empty.
    if (path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/')
        file = path.substr(folder.size() + 1);
    else
        KE_LOG_ERROR("Script::GetLuaFilePath() Wrong filename: {}", path);
    return file;
}

void Script::SetLuaFileAsset(const std::shared_ptr<Asset>& asset)
{
    luaFile = AssetLink(asset);
    // The link names a Lua file whatever asset a script hands in.
    luaFile.type = CoreTypeId::LuaFile;
    RefreshFileAndName();
}

void Script::SetFile(const std::string& path)
{
    // Without a fresh link GetLuaFileAsset would return the old asset at once and never look at
    // the new path.
    luaFile = AssetLink("LuaFile");
    file = path;
    GetLuaFileAsset();
}

void Script::SetLuaFilePath(const std::string& path)
{
    file = path;
    GetLuaFileAsset();
}

void Script::RefreshFileAndName()
{
    // Emptied to make GetLuaFilePath derive the path from the linked asset and not return the
    // stored one. The compiled instance is left as it is; only m_started is cleared, so Start can
    // run again.
    file.clear();
    GetLuaFilePath();
    name = GetFileBaseName(file);
    m_started = false;
}

// ---------------------------------------------------------------------------
// Statistics

void Script::AddStats(uint64_t bytes)
{
    // Goes into the running counts, which readers see only after AdvanceFlowWindow has moved them
    // to m_lastSecond.
    m_running.bytesReceived += bytes;
    ++m_running.rpcsReceived;
}

void Script::AddSent(uint64_t bytes)
{
    m_running.bytesSent += bytes;
    ++m_running.rpcsSent;
}

void Script::AddNetworkFlow(uint64_t& bytesReceived, uint64_t& rpcsReceived, uint64_t& bytesSent,
                            uint64_t& rpcsSent) const
{
    // Adds to the caller's totals, so one set of variables can be passed through many scripts.
    bytesReceived += m_lastSecond.bytesReceived;
    rpcsReceived += m_lastSecond.rpcsReceived;
    bytesSent += m_lastSecond.bytesSent;
    rpcsSent += m_lastSecond.rpcsSent;
}

void Script::ResetUpdateTimes()
{
    m_updateTime = 0.0;
    m_fixedUpdateTime = 0.0;
}

void Script::AdvanceFlowWindow()
{
    m_flowWindow += FrameBudget::Get().realDeltaTime;
    if (m_flowWindow < 1.0)
        return;
    m_lastSecond = m_running;
    m_running = {};
    // Subtracts and does not reset, so the excess counts towards the next window: 1.25 leaves
    // 0.25.
    m_flowWindow -= 1.0;
}

std::string Script::GetNetworkFlow() const
{
    const ScriptTraffic& t = m_lastSecond;
    if (t.bytesReceived == 0 && t.rpcsReceived == 0 && t.bytesSent == 0 && t.rpcsSent == 0)
        return {};
    // For 120 bytes in 2 calls received and nothing sent, the text is "in: 120 / 2 out: 0 / 0".
    std::string text = "in: ";
    text.append(std::to_string(t.bytesReceived)).append(" / ").append(std::to_string(t.rpcsReceived));
    text.append(" out: ").append(std::to_string(t.bytesSent)).append(" / ").append(std::to_string(t.rpcsSent));
    return text;
}

std::string Script::TimingText(double seconds)
{
    // 0.0012347 s becomes 1234.7 and rounds to 1235. A float holds every whole number only up to
    // 16,777,216, so above about 16.8 s the last digits are approximate.
    const float micro = std::round(static_cast<float>(seconds * 1000000.0));
    return FormatThousands(micro, 0);
}

// ---------------------------------------------------------------------------
// Saved forms

void Script::GetAssetLinks(std::set<AssetLink>& links)
{
    links.insert(luaFile);
    if (m_vars)
        m_vars->GetReferencedAssets(links);
}

void Script::XSer(XNode& node)
{
    Component::XSer(node);
    luaFile.XSer(node);
    if (!node.loading)
    {
        node.AddChild("Name").value.SetText(name);
        node.AddChild("Sync").value.SetBool(syncToClients);
        node.AddChild("Priority").value.SetInt64(priority);
        Vars().XSer(node);
        return;
    }
    // Keys that are absent leave the member's present value. Name is read before File because the
    // file's base name is used only when no name is known by then.
    if (XNode* key = node.FindChild("Name"))
        name = key->value.GetText();
    if (XNode* key = node.FindChild("File"))
    {
        file = key->value.GetText();
        if (name.empty())
            name = GetFileBaseName(file);
    }
    if (XNode* key = node.FindChild("Sync"))
        syncToClients = key->value.GetBool();
    if (XNode* key = node.FindChild("Priority"))
        priority = static_cast<int32_t>(key->value.GetInt64());
    Vars().XSer(node);
}

void Script::XSave(XFile& out) const
{
    // The order of the fields must match XLoad: link, file, name, sync, priority, variables.
    SaveStart(out, 2);
    luaFile.XSave(out);
    out.WritePackedString(file);
    out.WritePackedString(name);
    out.WriteBool(syncToClients);
    out.WriteUInt32(static_cast<uint32_t>(priority));
    if (m_vars)
        m_vars->SaveXFile(out);
    else
        VarTable().SaveXFile(out);
}

void Script::XLoad(XFile& in)
{
    const uint16_t version = LoadStart(in, 2);
    // Everything is read into locals and moved to the members at the end, so a read that throws
    // does not leave these members half replaced.
    AssetLink link;
    link.XLoad(in);
    std::string loadedFile;
    std::string loadedName;
    in.ReadPackedString(loadedFile);
    in.ReadPackedString(loadedName);
    const bool sync = in.ReadBool();
    // Reads back as signed the 32 bits that XSave wrote as unsigned, so a priority of -1 survives
    // the round trip.
    const auto loadedPriority = in.ReadInt32();
    std::shared_ptr<VarTable> vars;
    // Version 1 records carry no variables; for them m_vars stays as it was.
    if (version >= 2)
    {
        vars = std::make_shared<VarTable>();
        vars->LoadXFile(in);
    }
    luaFile = std::move(link);
    file = std::move(loadedFile);
    name = std::move(loadedName);
    syncToClients = sync;
    priority = loadedPriority;
    if (vars)
        m_vars = std::move(vars);
}

size_t Script::GetMemorySize() const
{
    // Counts the component and its variables; the Lua instance and the text the strings hold on
    // the heap are left out.
    return sizeof(*this) + (m_vars ? m_vars->GetMemorySize() : 0);
}
} // namespace ke::scene
