// The client end of a window's server half: the frame's script step, the
// queues of window messages and server calls that the client sends, the
// delivery of the server's calls and the re-announcement of the windows;
// and what the client does to the UI around a new Lua state, a closed
// connection and its shutdown.

#include "Core/Script/LuaState.h"
#include "Core/Session/SessionProtocol.h"
#include "Core/System/Log.h"
#include "UI/UI.h"
#include "UI/UIFont.h"
#include "UI/UIRpc.h"
#include "UI/Widget/Header.h"
#include "UI/Window.h"

#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace ke::ui
{
namespace
{
// Visits the entries of the list as it stood, skipping those destroyed on
// the way. A visit may read the server-half flag through the script object,
// whose metatable may run code that changes the tree: the entries are kept
// alive on one stack that every walk of a kind shares (a walk started inside
// another included), so that a frame's walk allocates nothing once the
// stack has grown.
template <typename T, typename Visit>
void ForEachAsItWas(const std::vector<std::shared_ptr<T>>& list, Visit&& visit)
{
    static std::vector<std::shared_ptr<T>> pending;
    const size_t first = pending.size();
    pending.insert(pending.end(), list.begin(), list.end());
    const size_t end = pending.size();
    for (size_t i = first; i < end; ++i)
        if (!pending[i]->mDestroyed)
            visit(*pending[i]);
    pending.resize(first);
}

// Runs the step on the widget when it is a window and on every window
// nested in it.
template <void (Window::*Step)()>
void ForEachWindowIn(Widget& widget)
{
    if (auto* window = dynamic_cast<Window*>(&widget))
        (window->*Step)();
    ForEachAsItWas(widget.mChildren, [](Widget& child) { ForEachWindowIn<Step>(child); });
}

// The step over every window of the list and the windows nested in them.
template <void (Window::*Step)()>
void ForEachWindow(const std::vector<std::shared_ptr<Window>>& windows)
{
    ForEachAsItWas(windows, [](Window& window) { ForEachWindowIn<Step>(window); });
}

// The window's script and those of the windows nested in it run anew. A
// script's file may change the tree as it runs: the children are walked
// as they were.
void ReloadScriptsIn(Widget& widget)
{
    const std::shared_ptr<Widget> keep = widget.mSharedPtr;
    if (auto* window = dynamic_cast<Window*>(&widget))
        window->ReloadLuaFile();
    const std::vector<std::shared_ptr<Widget>> children = widget.mChildren;
    for (const std::shared_ptr<Widget>& child : children)
        if (!child->mDestroyed)
            ReloadScriptsIn(*child);
}
} // namespace

void WriteWindowChunks(XFile& message, const std::vector<WindowEventRecord>& events,
                       const std::vector<RpcRecord>& calls)
{
    using network::UIBufferChunk;
    const auto kind = [&message](UIBufferChunk chunk) { message.WriteUInt16(static_cast<uint16_t>(chunk)); };
    for (const WindowEventRecord& event : events)
    {
        if (event.kind == WindowEventKind::Opened)
        {
            kind(UIBufferChunk::CUIWindowOpen);
            event.window.SaveXFile(message.data);
            event.script.XSave(message);
        }
        else if (event.kind == WindowEventKind::Closed)
        {
            kind(UIBufferChunk::CUIWindowClose);
            event.window.SaveXFile(message.data);
        }
    }
    for (const RpcRecord& call : calls)
    {
        kind(UIBufferChunk::CUIRpc);
        call.window.SaveXFile(message.data);
        message.WritePackedString(call.function);
        message.WriteString(call.payload);
    }
    for (const WindowEventRecord& event : events)
        if (event.kind == WindowEventKind::Visibility)
        {
            kind(UIBufferChunk::CUIWindowVisible);
            event.window.SaveXFile(message.data);
            message.WriteBool(event.visible);
        }
}

void UI::UpdateNestedWindows(Widget& widget)
{
    if (!widget.IsVisible() || !widget.GetChildFrame())
        return;
    if (auto* window = dynamic_cast<Window*>(&widget))
    {
        // Kept alive through its own call; nothing below one that the call
        // destroyed.
        const std::shared_ptr<Widget> keep = window->mSharedPtr;
        window->UpdateScript();
        if (window->mDestroyed)
            return;
    }
    if (widget.GetTypeId() == kHeaderTypeId && static_cast<const Header&>(widget).mCollapsed)
        return;
    ForEachAsItWas(widget.mChildren, [this](Widget& child) { UpdateNestedWindows(child); });
}

void UI::UpdateWindowScripts()
{
    ForEachAsItWas(mWindows, [this](Window& window) { UpdateNestedWindows(window); });
    ForEachWindow<&Window::ReportVisibility>(mWindows);
}

void UI::QueueWindowEvent(WindowEventRecord record)
{
    mWindowEvents.push_back(std::move(record));
}

void UI::QueueServerRpc(RpcRecord record)
{
    mServerRpcs.push_back(std::move(record));
}

std::vector<WindowEventRecord> UI::TakeWindowEvents()
{
    std::vector<WindowEventRecord> taken;
    taken.swap(mWindowEvents);
    return taken;
}

std::vector<RpcRecord> UI::TakeServerRpcs()
{
    std::vector<RpcRecord> taken;
    taken.swap(mServerRpcs);
    return taken;
}

Window* UI::FindWindowByGuid(Widget* widget, const Guid& id)
{
    if (!widget)
        return nullptr;
    if (auto* window = dynamic_cast<Window*>(widget); window && window->mGuid == id)
        return window;
    for (const std::shared_ptr<Widget>& child : widget->mChildren)
        if (Window* found = FindWindowByGuid(child.get(), id))
            return found;
    return nullptr;
}

bool UI::ReceiveRpc(const Guid& id, const std::string& function, const std::string& payload)
{
    LuaState* lua = mScriptContext;
    if (!lua || !lua->IsOpen())
        return false;
    Window* window = nullptr;
    for (const std::shared_ptr<Window>& top : mWindows)
        if ((window = FindWindowByGuid(top.get(), id)))
            break;
    if (!window)
        return false;
    const std::shared_ptr<Widget> keep = window->mSharedPtr;
    const ke::lua::Function handler = window->GetLuaFunction(function, false);
    if (!handler.Valid())
        return false;
    const ke::lua::Reference object = window->mLuaObj;
    std::vector<ke::lua::Reference> values;
    XFile in(payload.data(), payload.size());
    try
    {
        DecodeRpcArgs(lua->state->Lua(), in, values);
    }
    catch (const std::runtime_error& error)
    {
        KE_LOG_WARN("UI::ReceiveRpc: dropped RPC '{}' (guid={}): {}", function, id.ToHexString(), error.what());
        return true;
    }
    CallWithRpcValues(*lua, handler, object, values);
    return true;
}

void UI::ResyncWindows()
{
    // Sub-windows have server halves too, and the server that asks has
    // lost them along with the others.
    ForEachWindow<&Window::AnnounceToServer>(mWindows);
}

void UI::RestartWindowScripts()
{
    // Sub-windows lost their scripts with the others in the reset.
    const std::vector<std::shared_ptr<Window>> windows = mWindows;
    for (const std::shared_ptr<Window>& window : windows)
        if (!window->mDestroyed)
            ReloadScriptsIn(*window);
}

void UI::ResetInteraction()
{
    ClosePopups();
    mHoveredWidget = nullptr;
    mHoveredFrame = nullptr;
    mFocusedWidget = nullptr;
    mFocusedFrame = nullptr;
    mFocusedWindow.reset();
    mPressedWidget.reset();
    ResetLuaState();
}

void UI::DestroyAllWindows()
{
    const std::vector<std::shared_ptr<Window>> windows = std::move(mWindows);
    mWindows.clear();
    mZOrder.clear();
    mHoveredWidget = nullptr;
    mHoveredFrame = nullptr;
    mFocusedWidget = nullptr;
    mFocusedFrame = nullptr;
    mFocusedWindow.reset();
    mPressedWidget.reset();
    mSelection.clear();
    for (const std::shared_ptr<Window>& window : windows)
        if (!window->mDestroyed)
        {
            window->mDestroyed = true;
            window->Destroy();
        }
    // The destroyed windows are the window files' values: the next LoadUI
    // reads the files again, the unchanged ones too.
    UnloadWindowAssets();
}

void UI::DestroyScriptWindows()
{
    const std::vector<std::shared_ptr<Window>> windows = mWindows;
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
    {
        Window& window = **it;
        if (!window.mScriptCreated)
            continue;
        // Destroy ends hover and focus on it and takes it off both lists.
        if (!window.mDestroyed)
        {
            window.mDestroyed = true;
            window.Destroy();
        }
        ForgetWidget(&window);
    }
}

void UI::Reset()
{
    DestroyAllWindows();
    mSubWindows.clear();

    // The overlays were windows of the list: what is left of them is dead.
    mTooltipWindow.reset();
    mTooltipTitle.reset();
    mTooltipText.reset();
    mTooltipTarget.reset();
    mTooltipHoverTime = 0;
    mBubble = {};
    mScrubCursor.reset();
    DropDragCard();
    DropDragThumb();
    mDragName.clear();
    mDragType.clear();
    mColorPickTarget.reset();

    // The pointer comes back where the user sees it.
    EndScrub();

    mMoving = false;
    mMovedWindow.reset();
    mMovePressPos = {};
    mMoveStartPos = {};
    ResetResize();
    mResizeZoneHovered = false;
    mResizePressPos = {};
    mResizeStartSize = {};
    mResizeStartPos = {};
    mDragging = false;
    mExternalDrag = false;
    mDragSource.reset();
    mDropTarget.reset();
    mPressPos = {};
    mDragPayload = KEAny();
    mDragItems.clear();
    mTouchPressWidget.reset();
    mTouchPressTime = 0;
    ResetTouchScroll();
    mTouchScrollStartPos = {};
    mTouchScrollStartOffset = {};
    mScrollDragX = false;
    mScrollDragY = false;
    mScrollAtPress = {};
    mPressCaptured = false;
    mDragArmed = false;
    mDragLastPos = {};
    mDragStartInt = 0;
    mDragStartFloat = 0;
    mDragRemainder = 0;

    // Destroying the windows queued their close records: none is for a
    // server of the next session.
    mWindowEvents.clear();
    mServerRpcs.clear();

    // Texts must not lay out with fonts that are gone.
    if (Get() == this)
        SetUIFonts({});
    mFontRegular.reset();
    mFontBold.reset();
    mFontGame.reset();
    mSolidGlyph = nullptr;
    mFrameHighlightGlyph = nullptr;
    mAtlas.reset();

    // The next Update sees a new screen and derives the scale from its
    // inputs again, as after the first Init (which sets it back to 1).
    mScreenSize = {};
}
} // namespace ke::ui
