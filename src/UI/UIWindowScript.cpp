// A window's script: running its Lua file, the start and per-frame steps,
// the server half's messages (open, close, visibility) and the "RPC"
// function through which the client half calls the server half.

#include "Core/Asset/Asset.h"
#include "Core/Script/LuaState.h"
#include "Core/Time/Clock.h"
#include "UI/UI.h"
#include "UI/UIRpc.h"
#include "UI/Window.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace ke::ui
{
namespace
{
bool IsScriptObject(const ke::lua::Reference& object)
{
    const int kind = object.Type();
    return kind == LUA_TTABLE || kind == LUA_TUSERDATA;
}

// An empty script link: what close and visibility records carry.
AssetLink EmptyScriptLink()
{
    return AssetLink("LuaFile");
}

// obj:RPC(name, ...): the window's guid is the closure's upvalue; the
// manager is the one published at the time of the call, so a table that
// outlives its manager reaches nothing.
int CallServerRpc(lua_State* L)
{
    return ke::lua::detail::Boundary(L, [L] {
        if (lua_gettop(L) < 2 || lua_type(L, 2) != LUA_TSTRING)
            throw std::runtime_error(kRpcNameError);
        RpcRecord record;
        size_t length = 0;
        const char* guid = lua_tolstring(L, lua_upvalueindex(1), &length);
        if (length == sizeof(record.window))
            std::memcpy(&record.window, guid, sizeof(record.window));
        record.function = lua_tostring(L, 2);
        EncodeRpcArgs(L, 2, record.payload);
        if (UI* ui = UI::Get())
            ui->QueueServerRpc(std::move(record));
        return 0;
    });
}
} // namespace

bool Window::HasServerHalf() const
{
    if (!mUI || !IsScriptObject(mLuaObj))
        return false;
    const auto flag = mLuaObj.As<ke::lua::Table>().Get<ke::lua::Reference>("serverRpc");
    return flag.Type() == LUA_TBOOLEAN && flag.As<bool>();
}

void Window::LoadScript()
{
    mLuaObj.Reset();
    Asset* asset = mLuaFile.GetAsset();
    LuaState* lua = mUI ? mUI->GetScriptContext() : nullptr;
    if (!asset || !lua || !lua->IsOpen() || !asset->ReadText())
        return;
    ke::lua::Object result;
    if (!lua->DoFileAsset(asset, result, asset->relpath) || !IsScriptObject(result))
        return;
    mLuaObj = result;
    mLuaObj.As<ke::lua::Table>().Set("window", GetSelfIntoLuaObj(lua->state->Lua()));
}

void Window::LuaStart()
{
    if (mStarted)
        return;
    mStarted = true;
    LuaState* lua = mUI ? mUI->GetScriptContext() : nullptr;
    if (!lua || !lua->IsOpen() || !IsScriptObject(mLuaObj))
        return;
    const auto object = mLuaObj.As<ke::lua::Table>();
    object.Set("onServer", false);
    object.Set("onClient", true);
    if (HasServerHalf())
    {
        lua_State* L = lua->state->Lua();
        ke::lua::StackGuard top(L);
        lua_pushlstring(L, reinterpret_cast<const char*>(&mGuid), sizeof(mGuid));
        lua_pushcclosure(L, &CallServerRpc, 1);
        object.Set("RPC", ke::lua::Reference(L, -1));
        mUI->QueueWindowEvent({WindowEventKind::Opened, mGuid, mLuaFile, true});
    }
    const ke::lua::Function start = GetLuaFunction("Start", false);
    if (start.Valid())
        lua->GetSafeCaller().Call(start, mLuaObj, GetSelfIntoLuaObj(lua->state->Lua()));
}

void Window::UpdateScript()
{
    if (!mStarted)
        LuaStart();
    mUpdatedThisFrame = true;
    LuaState* lua = mUI ? mUI->GetScriptContext() : nullptr;
    const ke::lua::Function update = lua && lua->IsOpen() ? GetLuaFunction("Update", false) : ke::lua::Function();
    if (!update.Valid())
    {
        mUpdateTime = 0;
        return;
    }
    const Stopwatch clock;
    lua->GetSafeCaller().Call(update, mLuaObj, GetSelfIntoLuaObj(lua->state->Lua()));
    mUpdateTime = clock.ElapsedSeconds();
}

void Window::ReportVisibility()
{
    const bool updated = mUpdatedThisFrame;
    mUpdatedThisFrame = false;
    if (!mStarted || mGuid == Guid{} || !HasServerHalf() || updated == mReportedVisible)
        return;
    mReportedVisible = updated;
    mUI->QueueWindowEvent({WindowEventKind::Visibility, mGuid, EmptyScriptLink(), updated});
}

void Window::AnnounceToServer()
{
    if (!mStarted || !HasServerHalf())
        return;
    mUI->QueueWindowEvent({WindowEventKind::Opened, mGuid, mLuaFile, true});
    mReportedVisible = true;
}

void Window::NotifyServerOfDestroy()
{
    if (mStarted && mGuid != Guid{} && HasServerHalf())
        mUI->QueueWindowEvent({WindowEventKind::Closed, mGuid, EmptyScriptLink(), true});
}
} // namespace ke::ui
