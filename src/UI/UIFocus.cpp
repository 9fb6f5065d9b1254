// The UI manager's focus, hover and press state, the synthetic click, the
// editor selection, popups, the tooltip window, number scrubbing, the
// switch of input between the UI and the 3D view, and the colour picker.
//
// Order of calls: a change ends the old state (widget hook, then Lua event,
// then the frame hook) before it begins the new one (frame hook, then the
// widget hook and event); focus moving into another window then ends the
// old window's focus and begins the new one's, raising it.

#include "Core/Script/LuaState.h"
#include "Core/System/Log.h"
#include "Core/Time/Clock.h"
#include "Core/UI/Input.h"
#include "UI/UI.h"
#include "UI/Widget/Inputbox.h"
#include "UI/Widget/Label.h"
#include "UI/Window.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <exception>

namespace ke::ui
{
namespace
{
constexpr const char* kTooltipWindowName = "__tooltip";

// Casts the window's own mSharedPtr, so the result shares ownership with it and keeps the window
// alive for as long as the caller holds it. Null gives null.
std::shared_ptr<Window> SharedWindow(Window* window)
{
    return window ? std::static_pointer_cast<Window>(window->mSharedPtr) : nullptr;
}

// Null both for a null widget and for a tree whose root is not a Window, so callers need just one
// test.
Window* RootWindow(Widget* widget)
{
    return widget ? dynamic_cast<Window*>(widget->GetRoot()) : nullptr;
}

// The rect holds left, top, right and bottom. A side of zero length counts as empty: {10, 10, 10,
// 30} has no width.
bool IsEmptyRect(const std::array<float, 4>& r)
{
    return r[2] <= r[0] || r[3] <= r[1];
}
} // namespace

// mClock, when set, replaces the time since startup. The tooltip delay takes both its start and
// its end from here, so the two stay comparable.
double UI::Now() const
{
    return mClock ? mClock() : SecondsSinceStartup();
}

// The state is the pair of widget and frame. Moving between two frames of one widget runs just the
// frame hooks, while a change of widget runs FocusEnd and Focus too. The members keep the old pair
// until the end hooks have run, so those still see the old focus.
void UI::SetFocus(Widget* widget, UIFrame* frame)
{
    Widget* old = mFocusedWidget;
    UIFrame* oldFrame = mFocusedFrame;
    // Text input is synced even when nothing changes, because an earlier sync may have returned
    // early for lack of keyboard focus.
    if (widget == old && frame == oldFrame)
    {
        SyncTextInput();
        return;
    }
    // The old and new widgets stay alive through their handlers.
    const std::shared_ptr<Widget> keepOld = old ? old->mSharedPtr : nullptr;
    // Holding the new widget also makes the mDestroyed test below valid after the end handlers
    // have run.
    const std::shared_ptr<Widget> keepNew = widget ? widget->mSharedPtr : nullptr;
    if (widget == old)
    {
        if (old && oldFrame)
            old->OnSubFrameFocusEnd(oldFrame);
    }
    else if (old)
    {
        old->FocusEnd();
        // Reads the members again instead of old and oldFrame, since the FocusEnd handler may
        // itself have moved or cleared the focus.
        if (mFocusedWidget && mFocusedFrame)
            mFocusedWidget->OnSubFrameFocusEnd(mFocusedFrame);
    }
    // An end handler may have deleted the widget that was to take the focus.
    if (widget && widget->mDestroyed)
    {
        widget = nullptr;
        frame = nullptr;
    }
    // Set before the begin hooks, so a handler that asks for the focus sees the new one, and a
    // nested call with the same pair returns early.
    mFocusedWidget = widget;
    mFocusedFrame = widget ? frame : nullptr;
    if (widget && widget != old)
    {
        if (frame)
            widget->OnSubFrameFocus(frame);
        widget->Focus();
    }
    else if (widget && frame)
        widget->OnSubFrameFocus(frame);
    // Tests the member, not the argument: a Focus handler may have passed the focus on, and the
    // window to raise is the one around the final widget.
    if (mFocusedWidget)
    {
        auto* window = dynamic_cast<Window*>(mFocusedWidget->FindWindow());
        if (window && window != mFocusedWindow.get())
            MoveWindowFocus(window);
    }
    SyncTextInput();
}

// Leaves the focused widget as it is. Null ends the window focus without starting another.
void UI::SetFocusedWindow(Window* window)
{
    if (window != mFocusedWindow.get())
        MoveWindowFocus(window);
}

void UI::MoveWindowFocus(Window* window)
{
    // The new window stays alive through the old one's handler, which may
    // delete it: a deleted one takes no focus.
    const std::shared_ptr<Window> next = SharedWindow(window);
    // The move empties mFocusedWindow, so no window holds the focus while the old one's handler
    // runs, and the early return below leaves it that way.
    const std::shared_ptr<Window> previous = std::move(mFocusedWindow);
    if (previous)
        previous->FocusEnd();
    if (!next || next->mDestroyed)
        return;
    mFocusedWindow = next;
    BringToFront(window);
    window->Focus();
}

// Works like SetFocus: end hooks, then the members, then begin hooks, with frame hooks alone when
// the widget stays the same.
void UI::SetHovered(Widget* widget, const UIFrame* frame)
{
    Widget* old = mHoveredWidget;
    const UIFrame* oldFrame = mHoveredFrame;
    if (widget == old && frame == oldFrame)
        return;
    // The cursor stays as it is during a resize hover, a drag or a captured press, even when the
    // pointer crosses other widgets. Without a frame or an owner it falls back to 1.
    if (!mResizeZoneHovered && !mDragging && !mPressCaptured)
        mCursorRequest = frame && frame->owner ? frame->owner->GetCursor(frame) : 1;
    const std::shared_ptr<Widget> keepOld = old ? old->mSharedPtr : nullptr;
    const std::shared_ptr<Widget> keepNew = widget ? widget->mSharedPtr : nullptr;
    if (widget != old)
    {
        if (old)
        {
            old->HoverEnd();
            if (mHoveredWidget && mHoveredFrame)
                mHoveredWidget->OnSubFrameHoverEnd(mHoveredFrame);
        }
    }
    else if (old && oldFrame)
        old->OnSubFrameHoverEnd(oldFrame);
    // A deleted widget is hovered by nobody: an end handler, or the handler
    // of the event being routed, may have deleted it.
    if (widget && widget->mDestroyed)
    {
        widget = nullptr;
        frame = nullptr;
    }
    mHoveredWidget = widget;
    mHoveredFrame = widget ? frame : nullptr;
    if (widget != old)
    {
        // Comes before the new target is set, because HideTooltip also clears mTooltipTarget.
        // Moving between frames of one widget skips this block and so keeps the tooltip and its
        // timer.
        HideTooltip();
        if (widget && (!widget->mTooltip.empty() || !widget->mTooltipTitle.empty()))
        {
            mTooltipTarget = keepNew;
            mTooltipHoverTime = Now();
        }
        if (widget)
        {
            if (frame)
                widget->OnSubFrameHover(frame);
            widget->Hover();
        }
    }
    else if (widget && frame)
        widget->OnSubFrameHover(frame);
}

// Walks mZOrder from its end, where the frontmost window is, so the first window that yields a
// frame wins. Windows with mNoInput, such as the tooltip and the scrub cursor, let the point
// through to what lies behind them.
UIFrame* UI::HitTest(TVector2<float> position) const
{
    for (auto it = mZOrder.rbegin(); it != mZOrder.rend(); ++it)
    {
        Window* window = *it;
        if (!window->IsVisible() || window->mNoInput)
            continue;
        if (UIFrame* frame = window->HitTestFrame(position))
            return frame;
    }
    return nullptr;
}

// Clicks the centre of the widget's rect through the normal hit test, so a widget covered there is
// not clicked. A rect of {10, 20, 110, 60} is clicked at (60, 40). True means that the press was
// started, even if it was then cancelled.
bool UI::ClickWidget(Widget* widget)
{
    if (!widget || widget->mDestroyed || !widget->IsVisibleInTree() || !widget->IsEnabledInTree())
        return false;
    const std::array<float, 4>& rect = widget->mFrame.rect;
    if (IsEmptyRect(rect))
        return false;
    const TVector2<float> p{(rect[0] + rect[2]) * 0.5F, (rect[1] + rect[3]) * 0.5F};
    UIFrame* frame = HitTest(p);
    Widget* hit = frame ? frame->owner : nullptr;
    if (!hit)
        return false;
    // The hit may be the widget or a descendant of it. Reaching null means that something else
    // lies at the point.
    Widget* up = hit;
    while (up && up != widget)
        up = up->mParent;
    Window* root = RootWindow(hit);
    if (!up || !root)
        return false;
    const std::shared_ptr<Widget> keep = hit->mSharedPtr;
    // A click inside a popup leaves the popups open; one in an ordinary window closes them first.
    if (!root->IsPopup())
        ClosePopups();
    SetFocusedWindow(root);
    BringToFront(root);
    if (hit != mFocusedWidget)
        SetHovered(hit, frame);
    SetFocus(hit, frame);
    // A focus handler may have deleted it.
    if (hit->mDestroyed)
        return false;
    hit->PressStart(frame, p, 1);
    // Press follows if the hit still has the focus and is still the pressed widget after
    // PressStart. Otherwise whatever widget is still pressed gets a cancel, and the local copy
    // keeps that one alive through its handler.
    if (mFocusedWidget == hit && mPressedWidget.get() == hit)
        hit->Press(mFocusedFrame, p);
    else if (const std::shared_ptr<Widget> pressed = mPressedWidget)
        pressed->PressCancel();
    mPressedWidget.reset();
    // The click may have moved, hidden or opened something, so the hover is taken afresh from what
    // now lies at the point.
    UIFrame* again = HitTest(p);
    SetHovered(again ? again->owner : nullptr, again);
    return true;
}

// Replaces the whole selection with one widget, or clears it for null. A widget inside an input
// group selects the group instead, so its parts are not selected singly.
void UI::SelectWidget(Widget* widget)
{
    if (widget)
        if (Widget* group = widget->FindInputGroupAncestor())
            widget = group;
    for (const std::shared_ptr<Widget>& selected : mSelection)
        selected->SetSelected(false);
    mSelection.clear();
    if (widget)
    {
        mSelection.push_back(widget->mSharedPtr);
        widget->SetSelected(true);
    }
}

void UI::ClosePopups()
{
    // Iterates over a copy: hiding a window may run code that changes mWindows, and the copy keeps
    // both the loop and the windows valid.
    const std::vector<std::shared_ptr<Window>> windows = mWindows;
    for (const std::shared_ptr<Window>& window : windows)
        if (window->IsPopup())
            window->SetVisible(false);
}

// Returns false and changes nothing for a null popup or one that would end up as its own owner.
// The position is stored as a Fixed one; fitting the popup to the screen is left to
// PlaceWindowFrame.
bool UI::OpenPopup(Window* popup, Widget* owner, TVector2<float> position)
{
    if (!popup)
        return false;
    // An owner that is not itself a window counts as none, so the popup then has no owner window.
    Window* ownerWindow = owner && owner->GetTypeId() == kWindowTypeId ? static_cast<Window*>(owner) : nullptr;
    // Bounded by the number of windows, so that even a chain that already
    // loops ends.
    size_t steps = mWindows.size() + mSubWindows.size() + 1;
    // Follows the owners upwards. If A is owned by B, opening B with owner A meets B on the second
    // step and is refused; the two would otherwise hold each other through their shared owner
    // pointers.
    for (const Window* up = ownerWindow; up && steps > 0; up = up->mPopupOwner.get(), --steps)
        if (up == popup)
            return false;
    popup->SetVisible(true);
    popup->SetStayOnTop(true);
    // Set after SetVisible, so this value stands whatever showing the popup did to the owner.
    popup->mPopupOwner = SharedWindow(ownerWindow);
    popup->mFrame.SetPosAndType(position, UIPosType::Fixed);
    popup->SetRelativeTo(UIRelativeTo::Window);
    BringToFront(popup);
    return true;
}

bool UI::OpenPopupAtMouse(Window* popup, Widget* owner)
{
    return OpenPopup(popup, owner, Input::Instance().RoutedMousePosF());
}

// Places a length next to an anchor: after it if it fits, else before it, else on the roomier
// side. With limit 400, gap 4 and margin 8, a size of 50 at anchor 100 to 120 starts at 124; at
// anchor 360 to 380 just 12 remain after it, so it goes before and starts at 306.
PlaceResult PlaceOnAxis(float anchorStart, float anchorEnd, float size, float limit, float gap, float margin,
                        float minSize)
{
    PlaceResult result;
    const float spaceAfter = limit - anchorEnd - margin;
    const float needed = size + gap;
    result.start = anchorEnd + gap;
    if (spaceAfter < needed)
    {
        const float spaceBefore = anchorStart - margin;
        if (needed <= spaceBefore)
        {
            result.before = true;
            result.start = anchorStart - size - gap;
        }
        else
        {
            result.shrunk = true;
            result.before = spaceBefore > spaceAfter;
            // Shrinks to the roomier side, but not below minSize. With limit 100, no gap or margin
            // and minSize 20, a size of 80 at anchor 60 to 70 has 30 after and 60 before, so it
            // becomes 60 and starts at 0. A minSize of 0 keeps the full size, which may then cover
            // the anchor.
            if (minSize > 0)
                size = std::max(std::max(spaceAfter, spaceBefore) - gap, minSize);
            if (spaceAfter < spaceBefore)
                result.start = anchorStart - size - gap;
        }
    }
    // The far edge is clamped first and the near edge last, so something longer than the limit
    // starts at the margin and runs over the end. Size 120 in limit 100 gives -20, then 0.
    result.start = std::min(result.start, limit - size - margin);
    result.start = std::max(result.start, margin);
    result.size = size;
    return result;
}

void UI::PlaceWindowFrame(Window& window)
{
    UIFrame& root = window.mFrame;
    if (window.IsPopup())
    {
        if (!window.mPopupPlacement)
            return;
        // The anchor is a point, so a popup that does not fit after it flips to the other side:
        // 200 wide at x 700 on an 800 wide screen starts at 500. With minSize 0 the size never
        // changes, which is why just the start is used.
        const PlaceResult x = PlaceOnAxis(root.localPos.x, root.localPos.x, root.sizeOutPx.x, mScreenSize.x, 0, 0, 0);
        const PlaceResult y = PlaceOnAxis(root.localPos.y, root.localPos.y, root.sizeOutPx.y, mScreenSize.y, 0, 0, 0);
        root.localPos = {std::round(x.start), std::round(y.start)};
        return;
    }
    if (!window.mAllowOffscreen)
        window.ClampIntoSafeArea(GetSafeAreaRect());
}

namespace
{
// Null if the window adds no label. The text wraps at tooltipMaxWidth and the label otherwise
// takes its size from its content.
std::shared_ptr<Label> AddTooltipLabel(Window& window, bool bold)
{
    auto* label = static_cast<Label*>(window.AddByType(kLabelTypeId, nullptr, false, false));
    if (!label)
        return nullptr;
    label->mFrame.SetSizeAndSizing({0, 0}, UISizeType::ByContent, UISizeType::ByContent);
    label->SetMultiLine(true);
    label->SetMaxWidth(GetConfig().tooltipMaxWidth);
    label->mFrame.SetEndLine(true);
    if (bold)
    {
        label->SetFontBold(true);
        label->SetFontSize(1.2F);
    }
    return std::static_pointer_cast<Label>(label->mSharedPtr);
}
} // namespace

void UI::ShowTooltip(const std::string& text, const std::string& title)
{
    // Built on first use and then reused, with the title label added before the text label.
    if (!mTooltipWindow)
    {
        Window* window = AddWindow(kTooltipWindowName);
        window->mSave = false;
        window->SetRelativeTo(UIRelativeTo::Window);
        window->SetHeader(false);
        // Keeps the tooltip out of HitTest; it would otherwise take the hover from the widget that
        // it describes.
        window->mNoInput = true;
        window->mResizable = false;
        window->mFrame.SetSizeAndSizing({0, 0}, UISizeType::ByContent, UISizeType::ByContent);
        window->SetPadding({8, 5});
        window->mFrame.bgColor = GetConfig().windowBg;
        mTooltipWindow = SharedWindow(window);
        mTooltipTitle = AddTooltipLabel(*window, true);
        mTooltipText = AddTooltipLabel(*window, false);
        window->SetVisible(false);
    }
    if (mTooltipTitle)
    {
        mTooltipTitle->SetVisible(!title.empty());
        mTooltipTitle->SetText(title);
    }
    if (mTooltipText)
    {
        mTooltipText->SetVisible(!text.empty());
        mTooltipText->SetText(text);
        // Text on its own is white; under a title it is grey, so that the title stands out.
        mTooltipText->SetTextColor(title.empty() ? Colori{255, 255, 255, 255} : Colori{170, 170, 170, 255});
    }
    mTooltipWindow->SetStayOnTop(true);
    // In touch mode the position is left to PlaceTooltip, which needs the size.
    if (!mTouchMode)
    {
        const TVector2<float> mouse = Input::Instance().RoutedMousePosF();
        mTooltipWindow->mFrame.SetPos({mouse.x + 16, mouse.y + 16});
    }
    mTooltipWindow->SetVisible(true);
    mTooltipWindow->mPopupOwner.reset();
    BringToFront(mTooltipWindow.get());
}

// Clearing the target also cancels a tooltip that is still waiting to be shown.
void UI::HideTooltip()
{
    if (mTooltipWindow && mTooltipWindow->IsVisible())
        mTooltipWindow->SetVisible(false);
    mTooltipTarget.reset();
}

void UI::UpdateTooltip()
{
    // A relative mouse (a scrub) has no pointer for a tooltip to follow.
    if (Input::Instance().GetRelativeMouseMode())
        return;
    if (mTooltipWindow && mTooltipWindow->IsVisible() && !mTouchMode)
    {
        const TVector2<float> mouse = Input::Instance().RoutedMousePosF();
        mTooltipWindow->mFrame.SetPos({mouse.x + 16, mouse.y + 16});
    }
    if (!mTooltipTarget || mDragging)
        return;
    // With a mouse the tooltip shows at the first update after the hover starts. Touch needs the
    // hovered widget to be pressed for half a second, with button 1 still held and no scroll being
    // tracked.
    const double elapsed = Now() - mTooltipHoverTime;
    bool show = elapsed >= 0;
    if (mTouchMode)
        show = mTooltipTarget == mPressedWidget && Input::Instance().RoutedButtonsHeld().count(1) != 0 &&
               !mTouchScrollTracking && elapsed >= 0.5;
    if (!show)
        return;
    // The local copy keeps the widget, and the strings passed by reference, alive even if showing
    // the window clears mTooltipTarget.
    const std::shared_ptr<Widget> target = mTooltipTarget;
    ShowTooltip(target->mTooltip, target->mTooltipTitle);
    // Shown once per hover.
    mTooltipTarget.reset();
}

// Switching on just sets the flag. Switching off ends the scrub, which gives the pointer back,
// then the widget focus, then the window focus; the last needs its own call because SetFocus with
// null leaves the focused window alone.
void UI::SetInputActive(bool active)
{
    if (active == mInputActive)
        return;
    mInputActive = active;
    if (active)
        return;
    EndScrub();
    SetFocus(nullptr, nullptr);
    SetFocusedWindow(nullptr);
    ClosePopups();
}

bool UI::IsFocusedInputbox() const
{
    return mFocusedWidget && mFocusedWidget->GetTypeId() == kInputboxTypeId;
}

// Makes SDL's text input follow whether an Inputbox has the focus, and calls SDL just when the two
// differ. Without video or keyboard focus it changes nothing, and a later call catches up.
void UI::SyncTextInput()
{
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0 || !SDL_GetKeyboardFocus())
        return;
    const bool active = SDL_IsTextInputActive() == SDL_TRUE;
    if (IsFocusedInputbox() && !active)
        SDL_StartTextInput();
    else if (!IsFocusedInputbox() && active)
        SDL_StopTextInput();
}

// A second call during a scrub is ignored, so the first start position stands. The drawn cursor
// starts at the same point as the scrub.
void UI::BeginScrub(TVector2<float> position)
{
    if (mScrubbing)
        return;
    mScrubPos = position;
    mScrubCursorPos = position;
    mScrubbing = true;
    Input::Instance().SetRelativeMouseMode(true);
}

void UI::UpdateScrubCursor()
{
    if (!mScrubbing)
    {
        if (mScrubCursor && mScrubCursor->IsVisible())
            mScrubCursor->SetVisible(false);
        return;
    }
    if (!mScrubCursor)
    {
        Window* window = AddWindow("__scrubcursor");
        window->mSave = false;
        window->SetRelativeTo(UIRelativeTo::Window);
        window->SetHeader(false);
        window->SetEnableShadow(false);
        window->mNoInput = true;
        window->mResizable = false;
        // Zero padding in Override mode leaves the whole small window to the glyph.
        window->mFrame.SetPaddingWithMode({0, 0}, UIPropertyMode::Override);
        window->MarkLayoutDirty();
        window->mFrame.SetGlyph("cursor_ew", UITextureScaleMode::Fit);
        window->mFrame.SetGlyphColor({255, 255, 255, 255});
        window->SetVisible(false);
        mScrubCursor = std::static_pointer_cast<Window>(window->mSharedPtr);
    }
    // Dividing by mScale turns pixels into units: at scale 2 the size is 12 by 5 units. Rounding
    // makes it inexact at others: at 1.5 it is 16 by 7 units, or 24 by 10.5 pixels.
    Window& window = *mScrubCursor;
    // About 24 x 10 pixels at any scale.
    window.mFrame.SetSizeAndSizing({std::round(24 / mScale), std::round(10 / mScale)}, UISizeType::Units,
                                   UISizeType::Units);
    window.SetStayOnTop(true);
    if (!window.IsVisible())
    {
        window.SetVisible(true);
        window.mPopupOwner.reset();
        BringToFront(&window);
    }
}

// Needs the tooltip's pixel size, so it has to run after a layout has measured it. A finger at
// (30, 200) and a 100 by 40 tooltip at scale 1 give x -20, clamped to 0, and y 136.
void UI::PlaceTooltip()
{
    if (!mTouchMode || !mTooltipWindow || !mTooltipWindow->IsVisible())
        return;
    // Centred above the finger, which would cover it below.
    UIFrame& root = mTooltipWindow->mFrame;
    const TVector2<float> size = root.sizePx;
    // The inner max keeps the upper bound at 0 or more when the tooltip is wider than the screen,
    // since std::clamp requires the bounds in order.
    const float x = std::clamp(mLastTouchPos.x - size.x * 0.5F, 0.0F, std::max(mScreenSize.x - size.x, 0.0F));
    const float y = std::max(0.0F, mLastTouchPos.y - size.y - std::round(24 * mScale));
    const TVector2<float> p{std::round(x), std::round(y)};
    MoveRootFrame(root, p);
    mTooltipWindow->MarkLayoutDirty();
}

// Centres the cursor on mScrubCursorPos by its measured pixel size, so this too belongs after
// layout.
void UI::PlaceScrubCursor()
{
    if (!mScrubCursor || !mScrubCursor->IsVisible())
        return;
    UIFrame& root = mScrubCursor->mFrame;
    const TVector2<float> p{std::round(mScrubCursorPos.x - root.sizePx.x * 0.5F),
                            std::round(mScrubCursorPos.y - root.sizePx.y * 0.5F)};
    MoveRootFrame(root, p);
    mScrubCursor->MarkLayoutDirty();
}

// Does nothing without a running scrub, so SetInputActive can call it freely. Relative mode goes
// off before the warp, so that the real pointer reappears where the drawn cursor was.
void UI::EndScrub()
{
    if (!mScrubbing)
        return;
    mScrubbing = false;
    Input& input = Input::Instance();
    input.SetRelativeMouseMode(false);
    input.WarpMouse(mScrubCursorPos);
}
} // namespace ke::ui
