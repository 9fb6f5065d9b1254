// Input routing of the UI manager: one event of the application window at a
// time, in arrival order. Touch becomes left-button mouse input first; then
// keys and text go to the focused widget, motion scrubs, scrolls by touch,
// resizes or moves a window, starts a widget drag or follows the hover,
// button presses run the press cycle and the focus, and the wheel goes up
// from the hovered widget until one takes it. The result says whether the
// UI consumed the event; where nothing else applies it is whether the UI
// has the input (mInputActive).

#include "Core/UI/Input.h"
#include "UI/UI.h"
#include "UI/Widget/Inputbox.h"
#include "UI/Window.h"
#include "kv_t/TruncToInt.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

namespace ke::ui
{
namespace
{
using Vec2 = TVector2<float>;

bool IsButtonHeld(uint8_t button)
{
    return Input::Instance().RoutedButtonsHeld().count(button) != 0;
}

bool IsAnyButtonHeld()
{
    return !Input::Instance().RoutedButtonsHeld().empty();
}

// Floating-point remainder into [0, size); an axis of size 0 stays.
float Wrap(float value, float size)
{
    if (size <= 0)
        return value;
    float wrapped = std::fmod(value, size);
    // fmod keeps the sign of the value: -30 on a size of 1920 stays -30, and adding the size gives
    // 1890.
    if (wrapped < 0)
        wrapped += size;
    return wrapped;
}

bool IsMultiLineInputbox(const Widget& widget)
{
    const auto* box = dynamic_cast<const Inputbox*>(&widget);
    return box && box->IsMultiLine();
}

bool InputboxHasSelection(const Widget& widget)
{
    const auto* box = dynamic_cast<const Inputbox*>(&widget);
    return box && box->HasSelection();
}

// Null when the widget's root is not a Window, so callers test the result.
Window* RootWindow(Widget& widget)
{
    return dynamic_cast<Window*>(widget.GetRoot());
}

// The editor's Shift + right click: the selected widget goes into the
// clicked container, or after the clicked widget where it cannot go in
// (the moves themselves refuse what would break the tree).
void MoveSelectedOnto(Widget& selected, Widget& clicked)
{
    // The last test matters for the tree: a widget put into its own descendant would close a loop.
    const bool after = &selected == &clicked || selected.GetTypeId() == kWindowTypeId ||
                       selected.HasInputGroupAncestor() || !clicked.GetChildFrame() || clicked.IsInputGroup() ||
                       selected.ContainsDescendant(&clicked);
    if (after)
        UI::MoveWidgetAfter(&selected, &clicked);
    else
        UI::MoveWidgetInto(&selected, &clicked);
}

// Touch arrives as left-button mouse input at whole pixels of the screen.
SDL_Event MouseFromFinger(const SDL_TouchFingerEvent& finger, Vec2 position)
{
    SDL_Event mouse{};
    // Far off the screen stays off it.
    const Sint32 x = TruncToInt(position.x);
    const Sint32 y = TruncToInt(position.y);
    if (finger.type == SDL_FINGERMOTION)
    {
        mouse.type = SDL_MOUSEMOTION;
        mouse.motion.x = x;
        mouse.motion.y = y;
        return mouse;
    }
    mouse.type = finger.type == SDL_FINGERDOWN ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    mouse.button.button = SDL_BUTTON_LEFT;
    // A finger press therefore reaches PressStart as a single click, however fast the taps follow
    // each other.
    mouse.button.clicks = 1;
    mouse.button.x = x;
    mouse.button.y = y;
    return mouse;
}
} // namespace

// Works from the size and position saved at the press, not from the current ones, so rounding does
// not add up over many motions and a window held at its minimum follows the pointer again once it
// returns. Zones 1 to 4 are the left, right, top and bottom edges; 5 to 8 are the top left, top
// right, bottom left and bottom right corners.
void UI::ResizeWindow(Window& window, Vec2 pointer)
{
    const Vec2 clamped{std::clamp(pointer.x, 0.0F, mScreenSize.x), std::clamp(pointer.y, 0.0F, mScreenSize.y)};
    const float s = mScale;
    // Pointer pixels become whole UI units: 31 pixels at scale 1.5 are 20.67, rounded to 21.
    const float dx = std::round((clamped.x - mResizePressPos.x) / s);
    const float dy = std::round((clamped.y - mResizePressPos.y) / s);
    const float w0 = mResizeStartSize.x;
    const float h0 = mResizeStartSize.y;
    const float x0 = mResizeStartPos.x;
    const float y0 = mResizeStartPos.y;
    // The edges opposite a left or top drag, in pixels. Sizes are scaled here and positions are
    // not, as positions count in pixels in this calculation.
    const float right = std::round(s * w0) + x0;
    const float bottom = std::round(s * h0) + y0;
    const Vec2 minimum = window.mMinSize;
    const uint8_t zone = mResizeZone;
    const bool left = zone == 1 || zone == 5 || zone == 7;
    const bool east = zone == 2 || zone == 6 || zone == 8;
    const bool top = zone == 3 || zone == 5 || zone == 6;
    const bool south = zone == 4 || zone == 7 || zone == 8;
    UIFrame& frame = window.mFrame;
    UISizeType typeX = frame.sizeTypeX;
    UISizeType typeY = frame.sizeTypeY;
    // A dragged axis gets a size in units, whatever its type was; the other axis keeps its type.
    if (left || east)
        typeX = UISizeType::Units;
    if (top || south)
        typeY = UISizeType::Units;
    float w = w0;
    float h = h0;
    Vec2 pos{x0, y0};
    if (left)
    {
        // The position follows from the limited width, so the right edge stands still. At scale
        // 1.5 with width 200 and x 100 the edge is at 400; dragging 20 units inward gives width
        // 180 and x 400 - 270 = 130. With a minimum of 190 it stops at x 115.
        w = std::max(minimum.x, w0 - dx);
        pos.x = right - std::round(w * s);
    }
    else if (east)
        w = std::max(minimum.x, w0 + dx);
    if (top)
    {
        h = std::max(minimum.y, h0 - dy);
        pos.y = bottom - std::round(h * s);
    }
    else if (south)
        h = std::max(minimum.y, h0 + dy);
    frame.SetSizeAndSizing({w, h}, typeX, typeY);
    if (left || top)
        frame.SetPos(pos);
}

// Records the press point and the window's position there; OnMouseMotion then places the focused
// window at that start plus the pointer's way since the press. The window must not be null.
void UI::StartWindowMove(const std::shared_ptr<Window>& window, Vec2 pressPos)
{
    mMovedWindow = window;
    mMoving = true;
    mMovePressPos = pressPos;
    mMoveStartPos = window->mFrame.pos;
}

bool UI::IsShiftHeld() const
{
    const auto& held = Input::Instance().RoutedKeysHeld();
    return held.count(SDLK_LSHIFT) != 0 || held.count(SDLK_RSHIFT) != 0;
}

bool UI::IsCtrlHeld() const
{
    const auto& held = Input::Instance().RoutedKeysHeld();
    return held.count(SDLK_LCTRL) != 0 || held.count(SDLK_RCTRL) != 0;
}

// Leaves mResizeZoneHovered as it is; the hover branch of OnMouseMotion sets that flag.
void UI::ResetResize()
{
    mResizing = false;
    mResizeTarget.reset();
    mResizeZone = 0;
}

// Finds the resize zone under the point and returns its cursor, or 0 for none. It also stores the
// target and zone that the next left press and ResizeWindow use, so it has to run before the
// press.
uint8_t UI::UpdateResizeHover(Vec2 position)
{
    Window* zoneWindow = nullptr;
    uint8_t zone = 0;
    // The end of mZOrder is the top, so the walk goes backwards and stops at the first visible
    // window with a zone there.
    for (auto it = mZOrder.rbegin(); it != mZOrder.rend() && !zoneWindow; ++it)
        if ((*it)->IsVisible())
            if (const uint8_t found = (*it)->GetResizeZone(position))
            {
                zoneWindow = *it;
                zone = found;
            }
    if (!zoneWindow)
    {
        mResizeTarget.reset();
        mResizeZone = 0;
        return 0;
    }
    // A window above the zone's own, hit at the point, covers the zone.
    if (const UIFrame* frame = HitTest(position); frame && frame->owner)
        if (Window* covering = RootWindow(*frame->owner))
        {
            // A window that is not in mZOrder ranks as end(), above every listed one, and so
            // covers the zone too.
            const auto rank = [this](const Window* window) { return std::find(mZOrder.begin(), mZOrder.end(), window); };
            if (rank(covering) > rank(zoneWindow))
                zone = 0;
        }
    // Opposite edges share a cursor, as do opposite corners: zones 5 and 8 give 6, zones 6 and 7
    // give 7. The zone is used as an index, so GetResizeZone must not return more than 8.
    static constexpr std::array<uint8_t, 9> kCursorOfZone{0, 9, 9, 8, 8, 6, 7, 7, 6};
    uint8_t cursor = kCursorOfZone[zone];
    // A width in percent refuses each zone that would change it, corners included. Such a window
    // can still be resized by its top or bottom edge, whose cursor is 8, if its height is not in
    // percent as well.
    if (zoneWindow->mFrame.sizeTypeX == UISizeType::Percent && (cursor == 6 || cursor == 7 || cursor == 9))
        cursor = 0;
    if (zoneWindow->mFrame.sizeTypeY == UISizeType::Percent && (cursor == 6 || cursor == 7 || cursor == 8))
        cursor = 0;
    // The press handler tests the target, so clearing it is what blocks a resize, even where
    // mResizeZone is not 0.
    mResizeTarget = cursor == 0 ? nullptr : std::static_pointer_cast<Window>(zoneWindow->mSharedPtr);
    mResizeZone = zone;
    return cursor;
}

bool UI::OnSDLEvent(const SDL_Event& incoming)
{
    // A copy, because a touch event is replaced below by the mouse event made from it.
    SDL_Event event = incoming;
    switch (incoming.type)
    {
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION:
        // A touch without a place on the screen touches nothing.
        if (!std::isfinite(incoming.tfinger.x) || !std::isfinite(incoming.tfinger.y))
            return false;
        mTouchMode = true;
        // SDL gives finger positions as fractions of the window: 0.5 on a width of 1919 is 959.5,
        // cut to 959.
        mLastTouchPos = {std::trunc(incoming.tfinger.x * mScreenSize.x), std::trunc(incoming.tfinger.y * mScreenSize.y)};
        if (incoming.type == SDL_FINGERDOWN)
            HideTooltip();
        event = MouseFromFinger(incoming.tfinger, mLastTouchPos);
        break;
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
        mTouchMode = false;
        break;
    default:
        break;
    }

    // Events without a position used here, such as keys and the wheel, are hit-tested at the last
    // routed mouse position.
    Vec2 position = Input::Instance().RoutedMousePosF();
    if (event.type == SDL_MOUSEMOTION)
        position = {static_cast<float>(event.motion.x), static_cast<float>(event.motion.y)};
    else if (event.type == SDL_MOUSEBUTTONDOWN || event.type == SDL_MOUSEBUTTONUP)
        position = {static_cast<float>(event.button.x), static_cast<float>(event.button.y)};
    UIFrame* hitFrame = HitTest(position);
    // Held through the handlers, which may remove it.
    const std::shared_ptr<Widget> hit = hitFrame && hitFrame->owner ? hitFrame->owner->mSharedPtr : nullptr;
    // The handlers get a widget and its frame together, or neither.
    if (!hit)
        hitFrame = nullptr;

    switch (event.type)
    {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_TEXTINPUT:
    {
        if (!mInputActive && !mFocusedWidget)
            return false;
        // Settled before the handlers run, since they may drop the focus: the Escape that takes
        // the focus from an input box still counts as consumed.
        const bool result = IsFocusedInputbox() || mInputActive;
        const std::shared_ptr<Widget> focused = mFocusedWidget ? mFocusedWidget->mSharedPtr : nullptr;
        if (event.type == SDL_TEXTINPUT)
        {
            if (focused)
                focused->TextInput(event.text.text);
            return result;
        }
        const SDL_Scancode key = event.key.keysym.scancode;
        if (event.type == SDL_KEYUP)
        {
            // Escape acts on both strokes: pressing it cancels the press and drops the focus,
            // releasing it closes the popups. The focused widget gets no KeyUp for it.
            if (key == SDL_SCANCODE_ESCAPE)
            {
                SetFocus(nullptr, nullptr);
                ClosePopups();
            }
            else if (focused)
                focused->KeyUp(key);
            return result;
        }
        if (focused)
            focused->KeyDown(key);
        // From here on mFocusedWidget is read again in place of the held pointer, because KeyDown
        // may have moved the focus. A multi-line input box keeps Tab for itself, so the focus does
        // not step on from there.
        if (key == SDL_SCANCODE_ESCAPE)
        {
            if (mFocusedWidget)
                mFocusedWidget->PressCancel();
            SetFocus(nullptr, nullptr);
        }
        else if (key == SDL_SCANCODE_TAB && mFocusedWidget && !IsMultiLineInputbox(*mFocusedWidget))
            if (Widget* next = IsShiftHeld() ? mFocusedWidget->GetPrev() : mFocusedWidget->GetNext())
                SetFocus(next, &next->mFrame);
        return result;
    }
    case SDL_MOUSEMOTION:
        return OnMouseMotion(event, position, hit.get(), hitFrame);
    case SDL_MOUSEBUTTONDOWN:
        return OnMouseButtonDown(event, position, hit.get(), hitFrame);
    case SDL_MOUSEBUTTONUP:
        return OnMouseButtonUp(event, position, hit.get(), hitFrame);
    case SDL_MOUSEWHEEL:
    {
        if (mHoveredWidget)
        {
            const float speed = mConfig.mouseWheelSpeed;
            // Only the horizontal direction is turned round: at a speed of 20, one notch in x
            // gives -20 and one in y gives 20.
            const Vec2 delta{-event.wheel.preciseX * speed, event.wheel.preciseY * speed};
            std::shared_ptr<Widget> widget = mHoveredWidget->mSharedPtr;
            UIFrame* frame = const_cast<UIFrame*>(mHoveredFrame);
            // Holding each widget while its handler runs keeps mParent readable even if the
            // handler removes the widget. Every level is given the frame that was hovered, not its
            // own.
            while (widget && !widget->OnMouseWheel(frame, delta, false))
                widget = widget->mParent ? widget->mParent->mSharedPtr : nullptr;
        }
        // Consumed when a widget lies under the pointer, whether or not one of them took the
        // wheel.
        return hit != nullptr;
    }
    default:
        return mInputActive;
    }
}

// Goes through the possible uses of a motion by priority: scrubbing, touch drag and touch scroll,
// window resize or move, the start of a widget drag, then drag-over or hover. The earlier ones
// return or block the later ones, so the order of the branches is part of the behaviour.
bool UI::OnMouseMotion(const SDL_Event& event, Vec2 position, Widget* hit, UIFrame* hitFrame)
{
    if (mScrubbing)
    {
        const Vec2 motion{static_cast<float>(event.motion.xrel), static_cast<float>(event.motion.yrel)};
        // mScrubPos runs on without limit, so a scrubbed value does not stop at the screen edge,
        // while the cursor position wraps. On a width of 1920, a motion of 20 from 1910 gives 1930
        // for the first and 10 for the second.
        mScrubPos = {mScrubPos.x + motion.x, mScrubPos.y + motion.y};
        mScrubCursorPos = {Wrap(mScrubCursorPos.x + motion.x, mScreenSize.x),
                           Wrap(mScrubCursorPos.y + motion.y, mScreenSize.y)};
        if (mFocusedWidget)
            mFocusedWidget->MouseMove(mFocusedFrame, mScrubPos);
        return true;
    }
    // A button is held but the UI does not have the input, so the motion is left to others and no
    // hover changes.
    if (!mInputActive && IsAnyButtonHeld())
        return false;
    if (mTouchMode && mTouchPressWidget && !mTouchScrollTracking && !mDragging)
    {
        bool canX = false;
        bool canY = false;
        if (mTouchScrollCandidate && mTouchScrollContainer)
            if (const UIScroll* scroll = mTouchScrollContainer->GetScroll())
            {
                canX = scroll->scrollX && scroll->maxScroll.x > 0;
                canY = scroll->scrollY && scroll->maxScroll.y > 0;
            }
        // The limit is 100 UI units, 150 pixels at scale 1.5. Passing it starts a drag only on an
        // axis that the container cannot scroll: in a vertical list a sideways pull drags, and an
        // up or down pull is left to DragScroll.
        const float threshold = std::round(mScale * 100);
        if ((std::fabs(position.x - mPressPos.x) > threshold && !canX) ||
            (std::fabs(position.y - mPressPos.y) > threshold && !canY))
            StartTouchDrag();
    }
    if ((mTouchScrollCandidate || mTouchScrollTracking) && DragScroll(position))
        return mInputActive;
    if (mResizing)
    {
        if (!mResizeTarget)
            ResetResize();
        else
            ResizeWindow(*mResizeTarget, position);
    }
    else if (mMoving)
    {
        if (mFocusedWindow)
        {
            // The pointer is held to the screen before the offset is taken. Pressed at x 300 with
            // the window at 100, a pointer at 340 puts the window at 140; ClampMovedPosition then
            // has the last word.
            const Vec2 clamped{std::clamp(position.x, 0.0F, mScreenSize.x), std::clamp(position.y, 0.0F, mScreenSize.y)};
            mFocusedWindow->mFrame.SetPos({clamped.x - mMovePressPos.x + mMoveStartPos.x,
                                           clamped.y - mMovePressPos.y + mMoveStartPos.y});
            mFocusedWindow->ClampMovedPosition();
        }
        else
            mMoving = false;
    }
    else
    {
        bool dragStarted = false;
        // The way from the press must exceed 4 pixels, at any UI scale: (3, 2) is 3.6 and stays a
        // click, (3, 3) is 4.24 and may start a drag.
        if (!mDragging && IsButtonHeld(SDL_BUTTON_LEFT) && mFocusedWidget &&
            std::hypot(position.x - mPressPos.x, position.y - mPressPos.y) > 4)
        {
            const std::shared_ptr<Widget> focused = mFocusedWidget->mSharedPtr;
            Widget* source = nullptr;
            // Whether a drag began shows in mDragging afterwards; without it the motion goes on as
            // an ordinary one.
            focused->DragStart(source);
            if (mDragging)
            {
                mCursorRequest = 11;
                dragStarted = true;
            }
        }
        // mMoving was false on entering this branch, so if it is set now, DragStart has begun a
        // window move and the resize hover must not interfere.
        if (!dragStarted && !mMoving)
        {
            const uint8_t cursor = IsAnyButtonHeld() ? 0 : UpdateResizeHover(position);
            if (cursor != 0)
            {
                mCursorRequest = cursor;
                mResizeZoneHovered = true;
            }
            else
            {
                // The default cursor is asked for only on leaving a zone; asking on each motion
                // would overwrite the cursors that widgets request.
                if (mResizeZoneHovered)
                    mCursorRequest = 1;
                mResizeZoneHovered = false;
            }
        }
    }
    if (!mResizeZoneHovered && !mResizing && !mMoving)
    {
        if (mDragging)
            DragOver(position);
        else
        {
            // The focused widget follows the pointer while the button is held, even outside its
            // own area. When it is also the widget hit, it gets a second MouseMove below with the
            // frame under the pointer.
            if (IsButtonHeld(SDL_BUTTON_LEFT) && mFocusedWidget)
                mFocusedWidget->MouseMove(mFocusedFrame, position);
            // Dragging a scroll bar freezes the hover, so widgets that the pointer crosses do not
            // react.
            if (!mScrollDragX && !mScrollDragY)
            {
                SetHovered(hit, hitFrame);
                if (hit)
                    hit->MouseMove(hitFrame, position);
            }
        }
    }
    if (mEditorOpen && IsButtonHeld(SDL_BUTTON_RIGHT) && !IsShiftHeld() && !IsCtrlHeld())
        SelectWidget(mHoveredWidget);
    return mInputActive;
}

bool UI::OnMouseButtonDown(const SDL_Event& event, Vec2 position, Widget* hit, UIFrame* hitFrame)
{
    const uint8_t button = event.button.button;
    // Stored for every button; the drag thresholds in OnMouseMotion measure from here.
    mPressPos = position;
    mTouchPressWidget.reset();
    // A press on a resize zone is taken before any widget sees it: focus, popups and window order
    // stay as they are.
    if (mResizeTarget && mResizeZoneHovered && button == SDL_BUTTON_LEFT)
    {
        mResizing = true;
        mResizePressPos = position;
        const UIFrame& frame = mResizeTarget->mFrame;
        // Taken from the laid out rectangle, because the size field may hold a percentage or be
        // ignored for a size by content. 300 pixels at scale 1.5 start as 200 units.
        mResizeStartSize = {std::round((frame.rect[2] - frame.rect[0]) / mScale),
                            std::round((frame.rect[3] - frame.rect[1]) / mScale)};
        mResizeStartPos = frame.pos;
        return true;
    }
    bool result = false;
    if (hit)
    {
        Window* root = RootWindow(*hit);
        // A press inside a popup leaves the popups open.
        if (root && !root->IsPopup())
            ClosePopups();
        if (root)
        {
            SetFocusedWindow(root);
            BringToFront(root);
        }
        // A finger has no hover before it lands, so touch sets it here even on the widget that
        // already has the focus.
        if (mTouchMode || hit != mFocusedWidget)
            SetHovered(hit, hitFrame);
        SetFocus(hit, hitFrame);
        // A focus handler may have deleted the widget, and its window with
        // the frames above it: a deleted widget is not pressed.
        if (hit->mDestroyed)
            return true;
        // The pointer stays readable after the focus handlers, even for a deleted widget, because
        // OnSDLEvent holds a share of it during the call.
        if (button == SDL_BUTTON_LEFT)
            hit->PressStart(hitFrame, position, event.button.clicks);
        // Tested after PressStart, which may have begun a scroll bar drag; the finger then moves
        // the bar and not the content.
        if (mTouchMode && button == SDL_BUTTON_LEFT && !mScrollDragX && !mScrollDragY)
        {
            ResetTouchScroll();
            // The innermost container with room to scroll wins. One whose content fits has a
            // maxScroll of 0 and is passed over, so the finger scrolls the next one outward.
            for (Widget* widget = hit; widget; widget = widget->mParent)
                if (const UIScroll* scroll = widget->GetScroll();
                    scroll && ((scroll->scrollX && scroll->maxScroll.x > 0) || (scroll->scrollY && scroll->maxScroll.y > 0)))
                {
                    mTouchScrollContainer = widget->mSharedPtr;
                    mTouchScrollCandidate = true;
                    mTouchScrollStartPos = position;
                    mTouchScrollStartOffset = scroll->pos;
                    break;
                }
            mTouchPressWidget = hit->mSharedPtr;
            mTouchPressTime = Now();
        }
        result = true;
    }
    else
    {
        // A press beside all widgets drops both focuses and returns false.
        SetFocus(nullptr, nullptr);
        SetFocusedWindow(nullptr);
    }
    if (button == SDL_BUTTON_RIGHT && mEditorOpen && !IsCtrlHeld())
    {
        if (!IsShiftHeld())
            SelectWidget(mHoveredWidget);
        else if (!mSelection.empty() && mHoveredWidget)
        {
            // Both widgets are held during the move, which changes the tree they hang in.
            const std::shared_ptr<Widget> selected = mSelection.front();
            const std::shared_ptr<Widget> clicked = mHoveredWidget->mSharedPtr;
            if (selected && clicked)
                MoveSelectedOnto(*selected, *clicked);
        }
    }
    return result;
}

bool UI::OnMouseButtonUp(const SDL_Event& event, Vec2 position, Widget* hit, UIFrame* hitFrame)
{
    const uint8_t button = event.button.button;
    if (button == SDL_BUTTON_LEFT)
        mTouchPressWidget.reset();
    // Without the input the UI still ends every state that a left press can have begun, or a move
    // or scroll would stay stuck to the pointer. No widget gets a Press or Drop for it.
    if (!mInputActive)
    {
        if (button == SDL_BUTTON_LEFT)
        {
            mMoving = false;
            ResetResize();
            if (mDragging)
                EndDrag();
            mScrollDragX = false;
            mScrollDragY = false;
            ResetTouchScroll();
            if (mTouchMode)
                HideTooltip();
        }
        return false;
    }
    if (button == SDL_BUTTON_RIGHT)
    {
        // A right click acts on release, on the widget under the pointer then, wherever the button
        // went down.
        if (!hit)
            return mInputActive;
        hit->RightPress(hitFrame, position);
        return true;
    }
    if (button != SDL_BUTTON_LEFT)
        return mInputActive;
    if (mTouchScrollTracking)
    {
        // A finger that scrolled has not clicked, so the pressed widget gets a cancel. The last
        // sample goes in before StartFling, so the fling takes the final movement into account.
        if (const std::shared_ptr<Widget> pressed = mPressedWidget)
            pressed->PressCancel();
        mPressedWidget.reset();
        PushTouchSample(position, Now());
        StartFling();
        SetHovered(nullptr, nullptr);
        HideTooltip();
        return mInputActive;
    }
    ResetTouchScroll();
    // Both flags are copied because the steps below end these states, while the choice of the
    // handler and the final cursor still depend on them.
    const bool wasCaptured = mPressCaptured;
    const bool wasScrubbing = mScrubbing;
    EndScrub();
    mMoving = false;
    bool keepPress = false;
    const std::shared_ptr<Widget> pressed = mPressedWidget;
    // Only one outcome applies. A click needs the release on the widget that is both focused and
    // pressed; after scrubbing the focused widget gets its Press wherever the pointer is. A resize
    // or drag keeps the press fields untouched here.
    if (mResizing)
    {
        ResetResize();
        keepPress = true;
    }
    else if (mDragging)
    {
        // Drop comes before EndDrag, so the receiving widget is called while the drag is still on.
        if (hit)
            hit->Drop(position);
        EndDrag();
        keepPress = true;
    }
    else if (wasScrubbing && mFocusedWidget)
        mFocusedWidget->Press(mFocusedFrame, mScrubPos);
    else if (hit && hit == mFocusedWidget && hit == pressed.get())
        hit->Press(mFocusedFrame, position);
    else if (pressed && !mPressCaptured)
    {
        // A text selection pulled beyond the input box is completed with a Press; a cancel is for
        // presses that have nothing to finish.
        if (InputboxHasSelection(*pressed))
            pressed->Press(mFocusedFrame, position);
        else
            pressed->PressCancel();
    }
    if (!keepPress)
    {
        mPressCaptured = false;
        mPressedWidget.reset();
    }
    // After scrubbing the wrapped cursor position counts, not the position in the event, so the
    // hit test is made again.
    UIFrame* hoverFrame = wasScrubbing ? HitTest(mScrubCursorPos) : hitFrame;
    // Held through the end of the old hover, whose handler may delete it.
    const std::shared_ptr<Widget> hoverWidget =
        hoverFrame && hoverFrame->owner ? hoverFrame->owner->mSharedPtr : nullptr;
    if (mTouchMode)
    {
        SetHovered(nullptr, nullptr);
        HideTooltip();
    }
    else
        SetHovered(hoverWidget.get(), hoverFrame);
    // After a captured press the cursor is set anew from the widget now under it, or to the
    // default when there is none or the hover change has deleted it.
    if (wasCaptured)
        mCursorRequest = hoverWidget && !hoverWidget->mDestroyed ? hoverWidget->GetCursor(hoverFrame) : 1;
    return mInputActive;
}
} // namespace ke::ui
