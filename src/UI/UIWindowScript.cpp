// A window's script: running its Lua file, the start and per-frame steps,
// the server half's messages (open, close, visibility) and the "RPC"
// function through which the client half calls the server half.

#include "Core/Asset/Asset.h"
#include "Core/Script/LuaState.h"
#include "Core/Time/Clock.h"
#include "UI/UI.h"
#include "UI/UIRpc.h"
#include "UI/Widget/WidgetLuaApi.h"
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
using ke::lua::Reference;

Window& Live(Window& window)
{
    if (window.mDestroyed)
        throw std::runtime_error("Object is destroyed");
    return window;
}

// A bool property read and written through the member.
template <bool Window::*Member>
void BoolProperty(ke::lua::Usertype<Window>& type, const char* name)
{
    type.Property(
        name, [](Window& window, lua_State* L) { return ke::lua::MakeReference(L, Live(window).*Member); },
        [](Window& window, const Reference& value) { Live(window).*Member = value.As<bool>(); });
}

constexpr const char* kRelativeToText =
    "Reference frame this top-level window's Fixed pos / Percent size resolve against: 'viewport' (default - the "
    "actual 3D game view rect, excludes docked editor panels, tracks redocking/resize live - what gameplay/HUD "
    "overlays want) or 'window' (the whole application window). A window that structurally contains the View "
    "Panel itself (e.g. UI Dock Space) MUST use 'window' - GetViewPanelRect() is derived from that panel's "
    "resolved layout, so leaving such a window on the default 'viewport' is a circular dependency that never "
    "converges (visible as constant jitter).";

constexpr const char* kAllowOffscreenText =
    "If true, this window is exempt from the per-frame clamp that keeps windows inside the application rect, so "
    "it may be positioned partly or wholly off-screen. Set it on a window whose position is driven by code and "
    "meant to leave the screen - a drawer or sheet sliding in from an edge, a pannable surface. Default false, "
    "which keeps the safety net that stops a window becoming unreachable after the app window shrinks. Has no "
    "effect on popups: those are placed against their anchor instead (fit, then flip to the opposite side).";
} // namespace

UIRelativeTo Window::ParseRelativeTo(const ke::lua::Reference& value)
{
    if (value.Type() == LUA_TSTRING)
    {
        const auto text = value.As<std::string>();
        if (text == "viewport" || text == "Viewport")
            return UIRelativeTo::Viewport;
        if (text == "window" || text == "Window")
            return UIRelativeTo::Window;
        throw std::runtime_error("Window: invalid relativeTo '" + text + "' (expected 'viewport' or 'window')");
    }
    return static_cast<UIRelativeTo>(static_cast<uint8_t>(value.As<lua_Integer>()));
}

void Window::LuaReg(ke::lua::StateView state)
{
    auto type = LuaRegWidgetClass<Window>(state, "Window");
    type.Function("Close", [](Window& window) { UI::HideWidget(&Live(window)); });
    type.Function("IsPopup", [](Window& window) { return Live(window).IsPopup(); });
    type.Property("obj", [](Window& window, lua_State*) { return Live(window).mLuaObj; });
    type.Property(
        "luaFile",
        [](Window& window, lua_State* L) {
            const std::shared_ptr<Asset> asset = Live(window).mLuaFile.GetSharedAsset();
            return asset ? ke::lua::MakeReference(L, asset) : Reference();
        },
        [](Window& window, const Reference& value) {
            Live(window).mLuaFile = AssetLink(Asset::FromLuaObj(value));
            window.mLuaFile.type = 152;
            window.LoadScript();
        });
    type.Property(
        "header", [](Window& window, lua_State* L) { return ke::lua::MakeReference(L, Live(window).mHeader); },
        [](Window& window, const Reference& value) { Live(window).SetHeader(value.As<bool>()); });
    type.Property(
        "text", [](Window& window, lua_State* L) { return ke::lua::MakeReference(L, Live(window).GetText()); },
        [](Window& window, const Reference& value) { Live(window).SetText(value.As<std::string>()); });
    type.Property(
        "icon", [](Window& window, lua_State* L) { return ke::lua::MakeReference(L, Live(window).mIcon); },
        [](Window& window, const Reference& value) { Live(window).SetIcon(value.As<std::string>()); });
    type.Property(
        "scrollX", [](Window& window, lua_State* L) { return ke::lua::MakeReference(L, Live(window).mScrollX); },
        [](Window& window, const Reference& value) { Live(window).SetScrollX(value.As<bool>()); });
    type.Property(
        "scrollY", [](Window& window, lua_State* L) { return ke::lua::MakeReference(L, Live(window).mScrollY); },
        [](Window& window, const Reference& value) { Live(window).SetScrollY(value.As<bool>()); });
    type.Property(
        "scroll",
        [](Window& window, lua_State*) {
            Live(window);
            return Reference();
        },
        [](Window& window, const Reference& value) {
            Live(window).mScrollX = window.mScrollY = value.As<bool>();
            window.UpdateScrollBars();
        });
    type.Property(
        "stayOnBottom",
        [](Window& window, lua_State* L) { return ke::lua::MakeReference(L, Live(window).mStayOnBottom); },
        [](Window& window, const Reference& value) { Live(window).SetStayOnBottom(value.As<bool>()); });
    type.Property(
        "stayOnTop", [](Window& window, lua_State* L) { return ke::lua::MakeReference(L, Live(window).mStayOnTop); },
        [](Window& window, const Reference& value) { Live(window).SetStayOnTop(value.As<bool>()); });
    type.Property(
        "relativeTo",
        [](Window& window, lua_State* L) {
            return ke::lua::MakeReference(L, static_cast<lua_Integer>(Live(window).mRelativeTo));
        },
        [](Window& window, const Reference& value) { Live(window).SetRelativeTo(ParseRelativeTo(value)); });
    BoolProperty<&Window::mAllowOffscreen>(type, "allowOffscreen");
    BoolProperty<&Window::mResizable>(type, "resizable");
    BoolProperty<&Window::mNoInput>(type, "noInput");
    type.Property(
        "borders", [](Window& window, lua_State* L) { return ke::lua::MakeReference(L, Live(window).mBorders); },
        [](Window& window, const Reference& value) {
            Live(window).mBorders = value.As<std::string>();
            window.MarkRedraw();
        });
    type.Property(
        "enableShadow",
        [](Window& window, lua_State* L) { return ke::lua::MakeReference(L, Live(window).mEnableShadow); },
        [](Window& window, const Reference& value) {
            Live(window).mEnableShadow = value.As<bool>();
            window.MarkLayoutDirty();
        });
    Widget::AddLuaDocs("Window")
        .AddProperties({
            {"luaFile : Asset", "The Lua file asset associated with the window."},
            {"header : bool", "Whether the window has a header."},
            {"text : string", "The text displayed in the window header."},
            {"icon : string",
             "Name of an atlas glyph shown in the left header square. Empty = none. Clicking it closes the window."},
            {"scroll : bool", "Write-only. Sets both scrollX and scrollY at once."},
            {"scrollX : bool", "Whether the window has horizontal scrolling enabled."},
            {"scrollY : bool", "Whether the window has vertical scrolling enabled."},
            {"stayOnBottom : bool", "Whether the window stays on the bottom of the stack."},
            {"stayOnTop : bool", "Whether the window stays on top of other windows."},
            {"relativeTo : string", kRelativeToText},
            {"resizable : bool", "Whether the window can be resized by the user."},
            {"noInput : bool", "If true, the window receives no mouse or keyboard input and cannot be focused."},
            {"borders : string",
             "The borders of the window enabled, use l, r, t, b for left, right, top, bottom borders respectively. "
             "E.g. 'lt' for left and top borders."},
            {"enableShadow : bool", "Whether the window drop shadow is rendered. Default is true."},
            {"allowOffscreen : bool", kAllowOffscreenText},
            {"obj : table : readonly", "Returns the Lua object associated with the window."},
        })
        .AddFunctions({
            {"Close", {}, {}, "Closes the window."},
            {"IsPopup", {}, {"bool"}, "Checks if the window is a popup."},
        })
        .PushToLua(state);
}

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
