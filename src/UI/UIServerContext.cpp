// The server half of one client's windows (see UIServerContext.h).

#include "UI/UIServerContext.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetSource.h"
#include "Core/Asset/Assets.h"
#include "Core/File/XFile.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/Script/LuaState.h"
#include "Core/System/Log.h"
#include "Core/Time/Clock.h"
#include "Core/Time/FrameBudget.h"
#include "Core/XNode/XNode.h"
#include "UI/Widget/Widget.h"

#include <stdexcept>
#include <utility>

namespace ke::ui
{
namespace
{
constexpr KEType kLuaFileType = CoreTypeId::LuaFile;
constexpr const char* kUIFolder = "Sdk/NewUI/";

using ContextKey = std::pair<const LuaState*, uint64_t>;

// The live contexts by Lua state and client id: what an "RPC" function
// finds its context through.
std::map<ContextKey, CUIServerContext*>& Contexts()
{
    // Built on first use, so it does not depend on the order in which static objects of different
    // files are initialised.
    static std::map<ContextKey, CUIServerContext*> contexts;
    return contexts;
}

std::map<Guid, double, CUIServerContext::GuidOrder>& UpdateTimes()
{
    // One map for the contexts of all clients, keyed by the window's guid alone.
    static std::map<Guid, double, CUIServerContext::GuidOrder> times;
    return times;
}

bool IsScriptObject(const ke::lua::Reference& object)
{
    const int kind = object.Type();
    return kind == LUA_TTABLE || kind == LUA_TUSERDATA;
}

bool IsReservedFunction(const std::string& name)
{
    // Names a client may not call through ReceiveRpc: SvStart and Update are run by the context
    // itself, and RPC is the function OpenWindow puts into the object.
    return name == "Start" || name == "SvStart" || name == "Update" || name == "RPC";
}

// Whether a window file among the server's assets names the asset as its
// Lua file.
bool NamedByWindowFile(const Asset& script)
{
    for (const auto& window : Assets::GetAssetsByType(kWindowTypeId))
    {
        // Windows from sources that do not serve the server don't count, and one that cannot be
        // read or parsed is skipped without failing the search.
        if (!window || !window->GetSource() || !window->GetSource()->servesServer || !window->ReadText())
            continue;
        XNode tree;
        if (!tree.LoadXMLFileStr(window->GetText(), window->filepath))
            continue;
        XNode* root = tree.FindTypedNode("Window");
        // The LuaFile node is looked for below the Window node, or directly in the tree when there
        // is none.
        XNode* luaFile = (root ? root : &tree)->FindChild("LuaFile");
        if (!luaFile)
            continue;
        AssetLink link;
        link.XSer(*luaFile);
        if (link.id == script.id)
            return true;
    }
    return false;
}

bool IsWindowScript(const Asset& asset)
{
    if (asset.type != kLuaFileType)
        return false;
    // The folder test comes first because it is cheap: the other one reads and parses window files
    // until one matches.
    return asset.relpath.starts_with(kUIFolder) || NamedByWindowFile(asset);
}

// The function of that name in the server object, or nothing (a failing
// __index finds nothing).
ke::lua::Reference FindFunction(const ke::lua::Reference& object, const std::string& name)
{
    if (!IsScriptObject(object))
        return {};
    try
    {
        // Reading the field may run a script's __index, which can raise an error; that is why the
        // lookup sits in a try block. A field that is not a function counts as missing.
        auto field = object.As<ke::lua::Table>().Get<ke::lua::Reference>(name);
        if (field.Type() == LUA_TFUNCTION)
            return field;
    }
    catch (const std::exception&)
    {
    }
    return {};
}
} // namespace

int CUIServerContext::CallClientRpc(lua_State* L)
{
    // The body reports errors by throwing, and a C++ exception must not travel through Lua's own
    // call frames, so it runs inside Boundary.
    return ke::lua::detail::Boundary(L, [L] {
        // Called as object:RPC(name, ...), the object is argument 1 and the name argument 2. The
        // type is tested strictly: a number is refused although Lua could convert it.
        if (lua_gettop(L) < 2 || lua_type(L, 2) != LUA_TSTRING)
            throw std::runtime_error(kRpcNameError);
        const auto* lua = static_cast<const LuaState*>(lua_touserdata(L, lua_upvalueindex(1)));
        const auto clientId = static_cast<uint64_t>(lua_tointeger(L, lua_upvalueindex(2)));
        // The closure carries the key, not a pointer to the context. A script may keep the
        // function longer than the context lives; the call then finds nothing and has no effect.
        const auto found = Contexts().find({lua, clientId});
        if (found == Contexts().end())
            return 0;
        RpcRecord record = RpcRecordFromLuaCall(L, 3);
        found->second->QueueClientRpc(std::move(record));
        return 0;
    });
}

CUIServerContext::CUIServerContext(uint64_t clientId) : mClientId(clientId) {}

CUIServerContext::~CUIServerContext()
{
    // Takes the context out of the registry, so RPC functions still held by scripts can't reach a
    // dead object.
    SetLuaState(nullptr);
    for (const auto& [guid, window] : mWindows)
        UpdateTimes().erase(guid);
}

void CUIServerContext::SetLuaState(LuaState* lua)
{
    // The entry is removed only if it is still this context's own: a newer context with the same
    // state and client id may have replaced it. This must run before mLua changes, as the old
    // state is part of the key.
    if (const auto found = Contexts().find({mLua, mClientId}); found != Contexts().end() && found->second == this)
        Contexts().erase(found);
    mLua = lua;
    if (mLua)
        Contexts()[{mLua, mClientId}] = this;
}

void CUIServerContext::OpenWindow(const Guid& window, AssetLink script)
{
    if (!mLua || !mLua->IsOpen())
    {
        KE_LOG_WARN("CUIServerContext::OpenWindow: lua not ready");
        return;
    }
    // The limit applies to new windows only; one that is already open can be opened again at the
    // limit.
    if (!mWindows.contains(window) && mWindows.size() >= kMaxServerWindowsPerClient)
    {
        KE_LOG_WARN("CUIServerContext::OpenWindow: too many windows");
        return;
    }
    // By guid alone: a legacy id from the client's bytes could name any file.
    script.oldId.clear();
    // The cached pointer goes too, so that GetAsset has to resolve the id and can't return
    // whatever the link already pointed at.
    script.asset.reset();
    Asset* asset = script.id == Guid{} ? nullptr : script.GetAsset(true);
    if (!asset)
    {
        KE_LOG_WARN("CUIServerContext::OpenWindow: asset not found");
        return;
    }
    // The client chooses the id, so the asset must be a window's script before it is run; other
    // Lua files on the server are refused.
    if (!IsWindowScript(*asset))
    {
        KE_LOG_WARN("CUIServerContext::OpenWindow: not a window script ({})", asset->name);
        return;
    }
    // The run fails too when the script returns neither a table nor a
    // userdata.
    ke::lua::Object result;
    // The script's top-level code runs here, before onServer, onClient and RPC are set on its
    // object. Only its functions, from SvStart on, can rely on these fields.
    if (!asset->ReadText() || !mLua->DoFileAsset(asset, result, asset->relpath))
    {
        KE_LOG_WARN("CUIServerContext::OpenWindow: DoFileObjScript failed ({})", asset->name);
        return;
    }
    lua_State* L = mLua->state->Lua();
    try
    {
        // Puts the Lua stack back on every way out of the block, including a throw from the field
        // writes below.
        ke::lua::StackGuard top(L);
        // The three upvalues of the RPC function, in the order CallClientRpc depends on: state,
        // client id, window guid. The guid goes in as a string of raw bytes with an explicit
        // length, since it may contain zero bytes.
        lua_pushlightuserdata(L, mLua);
        lua_pushinteger(L, static_cast<lua_Integer>(mClientId));
        lua_pushlstring(L, reinterpret_cast<const char*>(&window), sizeof(window));
        lua_pushcclosure(L, &CallClientRpc, 3);
        const ke::lua::Reference rpc(L, -1);
        const auto object = result.As<ke::lua::Table>();
        object.Set("onServer", true);
        object.Set("onClient", false);
        object.Set("RPC", rpc);
    }
    catch (const std::exception& error)
    {
        // A userdata that takes no fields.
        KE_LOG_WARN("CUIServerContext::OpenWindow: script did not return a table ({}): {}", asset->name,
                    error.what());
        return;
    }
    // Stored only after every step above succeeded, so a failed attempt to reopen a window leaves
    // its former entry in place.
    ServerWindow& entry = mWindows[window];
    entry = ServerWindow{window, script, result, true};
    // Runs last, when the window is registered and its fields are set, so SvStart can already
    // queue RPCs. The script object is held by result, not by the map entry, during the call.
    if (const ke::lua::Reference start = FindFunction(result, "SvStart"); start.Valid())
        CallWithRpcValues(*mLua, start, result, {});
}

void CUIServerContext::CloseWindow(const Guid& window)
{
    mWindows.erase(window);
    UpdateTimes().erase(window);
}

bool CUIServerContext::ReceiveRpc(const Guid& window, const std::string& function, XFile& payload, uint64_t clientId,
                                  bool* callable)
{
    // False until a handler is found, so each early return reports it correctly; the pointer may
    // be null.
    if (callable)
        *callable = false;
    if (!mLua || !mLua->IsOpen())
        return true;
    const auto found = mWindows.find(window);
    if (found == mWindows.end())
    {
        KE_LOG_WARN("CUIServerContext::ReceiveRpc: window not found for RPC '{}' (guid={})", function,
                    window.ToHexString());
        // The only false result: the window is unknown. Calls dropped for other reasons, such as a
        // reserved name, a missing handler or bad arguments, return true.
        return false;
    }
    if (IsReservedFunction(function))
    {
        KE_LOG_WARN("CUIServerContext::ReceiveRpc: client {} may not call '{}' (guid={})", clientId, function,
                    window.ToHexString());
        return true;
    }
    // A copy, so the object stays referenced even if the handler closes its own window and the map
    // entry goes.
    const ke::lua::Reference object = found->second.script;
    const ke::lua::Reference handler = FindFunction(object, function);
    if (!handler.Valid())
        return true;
    // Set before decoding: a call with bad arguments still counts as naming a callable function.
    if (callable)
        *callable = true;
    lua_State* L = mLua->state->Lua();
    std::vector<ke::lua::Reference> values;
    try
    {
        DecodeRpcArgs(L, payload, values);
    }
    catch (const std::runtime_error& error)
    {
        KE_LOG_WARN("CUIServerContext::ReceiveRpc: dropped RPC '{}' from client {} (guid={}): {}", function,
                    clientId, window.ToHexString(), error.what());
        return true;
    }
    {
        ke::lua::StackGuard top(L);
        // The client id goes last, after the client's own values: "x" and 2 from client 7 reach
        // the handler as "x", 2, 7. It comes from the caller's parameter, not from the payload.
        lua_pushinteger(L, static_cast<lua_Integer>(clientId));
        values.emplace_back(L, -1);
    }
    CallWithRpcValues(*mLua, handler, object, values);
    return true;
}

void CUIServerContext::SetWindowVisible(const Guid& window, bool visible)
{
    // A hidden window stays open and still receives RPCs; only its Update calls stop.
    if (const auto found = mWindows.find(window); found != mWindows.end())
        found->second.visible = visible;
}

void CUIServerContext::Update()
{
    if (!mLua || !mLua->IsOpen())
        return;
    lua_State* L = mLua->state->Lua();
    ke::lua::Reference dt;
    {
        ke::lua::StackGuard top(L);
        // Pushed once and shared by all windows of this round, so they see the same time step.
        lua_pushnumber(L, FrameBudget::Get().realDeltaTime);
        dt = ke::lua::Reference(L, -1);
    }
    // A copy: a script's call may open or close windows of this client.
    std::vector<std::pair<Guid, ServerWindow>> windows(mWindows.begin(), mWindows.end());
    // A window that a script opens during the loop is not in the copy and gets its first Update in
    // the next round.
    for (const auto& [guid, window] : windows)
    {
        if (!window.script.Valid())
            continue;
        const ke::lua::Reference update = window.visible ? FindFunction(window.script, "Update") : ke::lua::Reference();
        if (!update.Valid())
        {
            // A window that is hidden or has no Update function loses its old time, so
            // GetWindowUpdateTime gives 0 for it and not a stale value.
            UpdateTimes().erase(guid);
            continue;
        }
        // Started after the function lookup, so the time covers just the call.
        const Stopwatch clock;
        CallWithRpcValues(*mLua, update, window.script, {dt});
        UpdateTimes()[guid] = clock.ElapsedSeconds();
    }
}

void CUIServerContext::QueueClientRpc(RpcRecord record)
{
    mRpcQueue.push_back(std::move(record));
}

void CUIServerContext::TakeRpcQueue(std::vector<RpcRecord>& out)
{
    // Replaces what out held; records are not appended to it. The clear below leaves the queue
    // empty for the next round whatever the move left in it.
    out = std::move(mRpcQueue);
    mRpcQueue.clear();
}

void CUIServerContext::Reset()
{
    // The Lua state and the registration stay, so windows can be opened again afterwards without
    // another SetLuaState.
    if (!mWindows.empty())
        KE_LOG_INFO("CUIServerContext::Reset: dropping {} window(s)", mWindows.size());
    mWindows.clear();
    mRpcQueue.clear();
    UpdateTimes().clear();
}

double CUIServerContext::GetWindowUpdateTime(const Guid& window)
{
    // A find, not operator[], so asking about an unknown window doesn't add an entry for it.
    const auto found = UpdateTimes().find(window);
    return found == UpdateTimes().end() ? 0 : found->second;
}
} // namespace ke::ui
