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

#include <algorithm>
#include <stdexcept>
#include <string>

namespace ke::ui
{
namespace
{
// A file may return a number, a string or nothing, so the callers test this before they view the
// object as a table and read or set its fields.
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

using ke::lua::Reference;

// A bool property read through the member and written through its setter.
template <bool Window::*Member, void (Window::*Setter)(bool)>
void BoolProperty(ke::lua::Usertype<Window>& type, const char* name)
{
    // Member and setter are template arguments, so neither lambda captures anything. Writes go
    // through the setter instead of the member, so whatever else the setter does also happens for
    // a write from Lua.
    type.Property(
        name, [](Window& window, lua_State* L) { return ke::lua::MakeReference(L, Live(window).*Member); },
        [](Window& window, const Reference& value) { (Live(window).*Setter)(value.As<bool>()); });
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

// LuaStart stores this as the script object's "RPC" field. Called with a colon, as in
// obj:RPC("Buy", 3), the object lands at stack position 1 and the call's name at position 2, which
// is why two values are the minimum.
int Window::CallServerRpc(lua_State* L)
{
    return ke::lua::detail::Boundary(L, [L] {
        // The exact type is tested, so a number at position 2 is refused although Lua could
        // convert it to a string.
        if (lua_gettop(L) < 2 || lua_type(L, 2) != LUA_TSTRING)
            throw std::runtime_error(kRpcNameError);
        RpcRecord record = RpcRecordFromLuaCall(L, 1);
        // Without a UI manager the record is dropped. The script gets no return value either way
        // and cannot tell the difference.
        if (UI* ui = UI::Get())
            ui->QueueServerRpc(std::move(record));
        return 0;
    });
}

namespace
{
// An Asset or an asset link; anything else (nil included) is the empty link.
AssetLink LinkFromLua(const Reference& value)
{
    // An asset is tried first, then a link. A nil falls through to the last return, which is how
    // AddAsset("icon", nil) appends a named slot with nothing in it.
    if (std::shared_ptr<Asset> asset = Asset::FromLuaObj(value))
        return AssetLink(std::move(asset));
    if (value.Is<AssetLink>())
        return value.As<AssetLink>();
    return AssetLink();
}

Reference AssetToLua(lua_State* L, const std::shared_ptr<Asset>& asset)
{
    return asset ? ke::lua::MakeReference(L, asset) : Reference();
}
} // namespace

// Scans in list order and stops at the first slot with the name, even when that slot's link gives
// no asset; a later slot of the same name is not tried.
std::shared_ptr<Asset> Window::GetSlotAsset(const std::string& name)
{
    for (WindowAssetEntry& entry : mAssets)
        if (entry.name == name)
            return entry.link.GetSharedAsset();
    return nullptr;
}

std::shared_ptr<Asset> Window::GetSlotAssetByIndex(int64_t index)
{
    // Indexes are 1-based, so 0, negative values and count + 1 all give null. The test is made on
    // signed values before the cast, so a negative index cannot turn into a huge unsigned one.
    if (index < 1 || index > static_cast<int64_t>(mAssets.size()))
        return nullptr;
    return mAssets[static_cast<size_t>(index - 1)].link.GetSharedAsset();
}

// Names are not checked for duplicates. Appending leaves the indexes of the existing slots as they
// were.
void Window::AddSlot(std::string name, AssetLink link)
{
    mAssets.emplace_back(std::move(name), std::move(link));
}

// An index outside 1 to count is ignored; the list does not grow to reach it. The slot keeps its
// name.
void Window::SetSlotLink(int64_t index, AssetLink link)
{
    if (index >= 1 && index <= static_cast<int64_t>(mAssets.size()))
        mAssets[static_cast<size_t>(index - 1)].link = std::move(link);
}

// Renaming can change what GetSlotAsset finds: a slot given a name that a later slot also has now
// hides the later one.
void Window::SetSlotName(int64_t index, std::string name)
{
    if (index >= 1 && index <= static_cast<int64_t>(mAssets.size()))
        mAssets[static_cast<size_t>(index - 1)].name = std::move(name);
}

void Window::RemoveSlot(int64_t index)
{
    // The slots behind the removed one move down by one: with four slots, removing 2 makes the old
    // 3 the new 2. A script that removes several by index therefore has to go from the highest
    // index down.
    if (index >= 1 && index <= static_cast<int64_t>(mAssets.size()))
        mAssets.erase(mAssets.begin() + (index - 1));
}

// The source index must exist, while the target is pulled into range, so moving to 99 in a list of
// four means moving to the end.
void Window::MoveSlot(int64_t from, int64_t to)
{
    const auto count = static_cast<int64_t>(mAssets.size());
    // An empty list leaves here for every index, so the clamp below always has a count of at least
    // 1 and its lower bound never exceeds its upper one.
    if (from < 1 || from > count)
        return;
    to = std::clamp<int64_t>(to, 1, count);
    if (from == to)
        return;
    // The entry is taken out before the erase, which destroys the element it came from.
    WindowAssetEntry moved = std::move(mAssets[static_cast<size_t>(from - 1)]);
    mAssets.erase(mAssets.begin() + (from - 1));
    // The target is the final position, so it needs no correction for the erased element. Moving 1
    // to 3 in A B C D leaves B C D, and inserting at offset 2 gives B C A D, with A third.
    mAssets.insert(mAssets.begin() + (to - 1), std::move(moved));
}

// Takes the text form or the number that the property's getter returns, so a script can read
// relativeTo from one window and write it to another.
UIRelativeTo Window::ParseRelativeTo(const ke::lua::Reference& value)
{
    // Any string is treated as a name and must match one of the spellings exactly: "1" or "WINDOW"
    // throws, whereas the number 1 means Window.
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
    // Close hides the window through the manager. It does not go through DeleteWindow, so this
    // call does not itself take the window off the manager's lists.
    type.Function("Close", [](Window& window) { UI::HideWidget(&Live(window)); });
    type.Function("IsPopup", [](Window& window) { return Live(window).IsPopup(); });
    type.Function("GetAsset", [](Window& window, const std::string& name, lua_State* L) {
        return AssetToLua(L, Live(window).GetSlotAsset(name));
    });
    // Lua's 1-based index is passed on unchanged; the slot methods do the range check and the
    // conversion to an offset.
    type.Function("GetAssetByIndex", [](Window& window, lua_Integer index, lua_State* L) {
        return AssetToLua(L, Live(window).GetSlotAssetByIndex(index));
    });
    type.Function("GetAssetCount",
                  [](Window& window) { return static_cast<lua_Integer>(Live(window).mAssets.size()); });
    type.Function("AddAsset", [](Window& window, const std::string& name, const Reference& asset) {
        Live(window).AddSlot(name, LinkFromLua(asset));
    });
    type.Function("SetAssetByIndex", [](Window& window, lua_Integer index, const Reference& asset) {
        Live(window).SetSlotLink(index, LinkFromLua(asset));
    });
    type.Function("SetAssetNameByIndex", [](Window& window, lua_Integer index, const std::string& name) {
        Live(window).SetSlotName(index, name);
    });
    type.Function("RemoveAssetByIndex", [](Window& window, lua_Integer index) { Live(window).RemoveSlot(index); });
    type.Function("MoveAsset",
                  [](Window& window, lua_Integer from, lua_Integer to) { Live(window).MoveSlot(from, to); });
    type.Function("GetAssets", [](Window& window, lua_State* L) {
        Live(window);
        // A new table with new rows is built on each call, so a script that edits the result
        // changes no slot.
        const ke::lua::Table list = ke::lua::Table::Create(L, static_cast<int>(window.mAssets.size()), 0);
        lua_Integer index = 0;
        for (WindowAssetEntry& entry : window.mAssets)
        {
            const ke::lua::Table item = ke::lua::Table::Create(L, 0, 3);
            item.Set("name", entry.name);
            // Name and type are read from the link. Unlike GetAsset, the listing does not ask the
            // link for its shared asset.
            item.Set("assetName", entry.link.GetAssetName());
            item.Set("assetType", std::string(KETypeToName(entry.link.type)));
            // Incremented before use, so the first slot lands at index 1, the same index the other
            // slot functions take.
            list.Set(++index, item);
        }
        return list;
    });
    type.Property("obj", [](Window& window, lua_State*) { return Live(window).mLuaObj; });
    type.Property(
        "luaFile",
        [](Window& window, lua_State* L) {
            const std::shared_ptr<Asset> asset = Live(window).mLuaFile.GetSharedAsset();
            return asset ? ke::lua::MakeReference(L, asset) : Reference();
        },
        [](Window& window, const Reference& value) {
            Live(window).mLuaFile = AssetLink(Asset::FromLuaObj(value));
            // Set after the assignment so that the link has this type whatever the value was, also
            // when it gave no asset.
            window.mLuaFile.type = 152;
            // The new file runs within the assignment itself. With an empty link this only drops
            // the old script object.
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
    // The getter returns an empty reference because the two flags may differ and no single value
    // would describe them.
    type.Property(
        "scroll",
        [](Window& window, lua_State*) {
            Live(window);
            return Reference();
        },
        [](Window& window, const Reference& value) {
            // Both flags are stored directly and the bars updated once, after both have their new
            // value, instead of once for each flag through the two setters.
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
            // Reads give a number, 0 for the viewport and 1 for the window, even when the value
            // was written as text.
            return ke::lua::MakeReference(L, static_cast<lua_Integer>(Live(window).mRelativeTo));
        },
        [](Window& window, const Reference& value) { Live(window).SetRelativeTo(ParseRelativeTo(value)); });
    BoolProperty<&Window::mAllowOffscreen, &Window::SetAllowOffscreen>(type, "allowOffscreen");
    BoolProperty<&Window::mResizable, &Window::SetResizable>(type, "resizable");
    BoolProperty<&Window::mNoInput, &Window::SetNoInput>(type, "noInput");
    type.Property(
        "borders", [](Window& window, lua_State* L) { return ke::lua::MakeReference(L, Live(window).mBorders); },
        [](Window& window, const Reference& value) {
            Live(window).mBorders = value.As<std::string>();
            // The member is written directly here, so the redraw has to be requested by hand for
            // the new borders to show.
            window.MarkRedraw();
        });
    type.Property(
        "enableShadow",
        [](Window& window, lua_State* L) { return ke::lua::MakeReference(L, Live(window).mEnableShadow); },
        [](Window& window, const Reference& value) { Live(window).SetEnableShadow(value.As<bool>()); });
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
            {"GetAsset", {"name : string"}, {"Asset"},
             "Returns the asset of the first slot named 'name', or nil if there is none. Names need not be unique."},
            {"GetAssetByIndex", {"index : int"}, {"Asset"},
             "Returns the asset at the given 1-based index, or nil if out of range / unset."},
            {"GetAssetCount", {}, {"int"}, "Returns the number of asset slots."},
            {"AddAsset", {"name : string", "asset : Asset"}, {},
             "Appends a new asset slot. A nil asset creates an empty slot."},
            {"SetAssetByIndex", {"index : int", "asset : Asset"}, {},
             "Replaces the asset at the given 1-based index. A nil asset clears it."},
            {"SetAssetNameByIndex", {"index : int", "name : string"}, {}, "Renames the slot at the given 1-based index."},
            {"RemoveAssetByIndex", {"index : int"}, {}, "Removes the slot at the given 1-based index."},
            {"MoveAsset", {"fromIndex : int", "toIndex : int"}, {},
             "Moves the slot at fromIndex to toIndex (both 1-based), shifting the others to keep order."},
            {"GetAssets", {}, {"table"},
             "Returns an array (in list order) of { name, assetName, assetType } describing every asset slot."},
        })
        .PushToLua(state);
}

// The script opts in with a field serverRpc that is exactly the boolean true; 1 or "yes" does not
// count. A true result also means that mUI is set, and the methods below rely on that when they
// queue events without testing the pointer again.
bool Window::HasServerHalf() const
{
    if (!mUI || !IsScriptObject(mLuaObj))
        return false;
    // Asked every frame: a script object whose __index fails has no
    // server half rather than failing the frame.
    try
    {
        const auto flag = mLuaObj.As<ke::lua::Table>().Get<ke::lua::Reference>("serverRpc");
        return flag.Type() == LUA_TBOOLEAN && flag.As<bool>();
    }
    catch (const std::exception&)
    {
        return false;
    }
}

void Window::ReloadLuaFile()
{
    // The cached asset goes, so that the link finds its asset again.
    mLuaFile.asset.reset();
    LoadScript();
}

void Window::LoadScript()
{
    // The old object goes first, so every early return below leaves the window without a script
    // instead of with the previous file's one.
    mLuaObj.Reset();
    Asset* asset = mLuaFile.GetAsset();
    LuaState* lua = mUI ? mUI->GetScriptContext() : nullptr;
    if (!asset || !lua || !lua->IsOpen() || !asset->ReadText())
        return;
    // The file's code may delete this window as it runs: it stays alive
    // through the run, and a deleted window keeps no script.
    const std::shared_ptr<Widget> keep = mSharedPtr;
    ke::lua::Object result;
    // The destroyed flag is tested after the run because the file's code may have deleted the
    // window. A file that returns no table or userdata has still run, but the window keeps no
    // script object.
    if (!lua->DoFileAsset(asset, result, asset->relpath) || !IsScriptObject(result) || mDestroyed)
        return;
    mLuaObj = result;
    // The field is set once the file has returned its object, so the file's top-level code cannot
    // read it there yet; Start and Update can.
    mLuaObj.As<ke::lua::Table>().Set("window", GetSelfIntoLuaObj(lua->state->Lua()));
}

// Runs once per window, either from the first UpdateScript or earlier, when the window is embedded
// in another widget.
void Window::LuaStart()
{
    if (mStarted)
        return;
    // Set before any script code runs, so a Start that leads back here does not run twice. A
    // window without a script counts as started too.
    mStarted = true;
    LuaState* lua = mUI ? mUI->GetScriptContext() : nullptr;
    if (!lua || !lua->IsOpen() || !IsScriptObject(mLuaObj))
        return;
    const auto object = mLuaObj.As<ke::lua::Table>();
    // Both flags are in place before Start is called, so Start can already branch on which half it
    // runs in.
    object.Set("onServer", false);
    object.Set("onClient", true);
    if (HasServerHalf())
    {
        lua_State* L = lua->state->Lua();
        ke::lua::StackGuard top(L);
        // The id goes in as a counted string because its bytes may include zeros. The closure thus
        // holds a copy of the id and no pointer to the window, so a script that keeps the function
        // after the window is gone holds nothing dangling.
        lua_pushlstring(L, reinterpret_cast<const char*>(&mGuid), sizeof(mGuid));
        lua_pushcclosure(L, &CallServerRpc, 1);
        object.Set("RPC", ke::lua::Reference(L, -1));
        // Queued before Start is called, so the event is already waiting when Start makes its
        // first RPC.
        mUI->QueueWindowEvent({WindowEventKind::Opened, mGuid, mLuaFile, true});
    }
    const ke::lua::Function start = GetLuaFunction("Start", false);
    // The object is passed first and the window second, which fits a script function written as
    // function obj:Start(window).
    if (start.Valid())
        lua->GetSafeCaller().Call(start, mLuaObj, GetSelfIntoLuaObj(lua->state->Lua()));
}

void Window::UpdateScript()
{
    // The first frame runs Start and then Update in the same call. Update is looked up only
    // afterwards, so one that Start assigns is found at once.
    if (!mStarted)
        LuaStart();
    // Set whether or not the script has an Update function: ReportVisibility wants to know that
    // this step ran, not that Lua was called.
    mUpdatedThisFrame = true;
    LuaState* lua = mUI ? mUI->GetScriptContext() : nullptr;
    const ke::lua::Function update = lua && lua->IsOpen() ? GetLuaFunction("Update", false) : ke::lua::Function();
    if (!update.Valid())
    {
        // Without an Update the time is zeroed, so that the figure of an earlier frame does not
        // remain.
        mUpdateTime = 0;
        return;
    }
    // Started after the lookup, so the measured time covers the Update call and not Start.
    const Stopwatch clock;
    lua->GetSafeCaller().Call(update, mLuaObj, GetSelfIntoLuaObj(lua->state->Lua()));
    mUpdateTime = clock.ElapsedSeconds();
}

// Sends an event on a change only. Once true has been reported, frames with updates yes, yes, no,
// no, yes queue two events: false at the third frame and true at the fifth.
void Window::ReportVisibility()
{
    const bool updated = mUpdatedThisFrame;
    // Cleared before any of the tests can return, so that the next frame begins from false for
    // every window, also for one without a server half.
    mUpdatedThisFrame = false;
    if (!mStarted || mGuid == Guid{} || !HasServerHalf() || updated == mReportedVisible)
        return;
    // Remembered only when the event is really queued, so a change seen while there is no server
    // half is still reported once there is one.
    mReportedVisible = updated;
    mUI->QueueWindowEvent({WindowEventKind::Visibility, mGuid, EmptyScriptLink(), updated});
}

// Queues the Opened event again for a window that LuaStart has already dealt with; one that has
// not started is left to LuaStart.
void Window::AnnounceToServer()
{
    if (!mStarted || !HasServerHalf())
        return;
    mUI->QueueWindowEvent({WindowEventKind::Opened, mGuid, mLuaFile, true});
    // Matches the true in the record just sent. If the window is in fact not being updated, the
    // next ReportVisibility sees false against true and sends the correction.
    mReportedVisible = true;
}

void Window::CloseServerHalf()
{
    // Opened is queued only for started windows, so one that never started has nothing to close on
    // the server.
    if (mStarted && mGuid != Guid{} && HasServerHalf())
        mUI->QueueWindowEvent({WindowEventKind::Closed, mGuid, EmptyScriptLink(), true});
}
} // namespace ke::ui
