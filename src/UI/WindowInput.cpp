// The window's share of input routing: what its own frames do under the
// pointer, the hit test through its frame tree and the edge zones that
// resize it.

#include "UI/UI.h"
#include "UI/Window.h"

#include <algorithm>

namespace ke::ui
{
namespace
{
// Points on the edges count as inside, so two frames that share an edge both contain a point on
// it.
bool IsInside(TVector2<float> p, const std::array<float, 4>& r)
{
    return p.x >= r[0] && p.x <= r[2] && p.y >= r[1] && p.y <= r[3];
}

// Depth first. `p` is a copy that each transformed frame maps back into its own untransformed
// space before its children see it, so nested transforms are undone from the outside in.
UIFrame* HitFrame(UIFrame& frame, TVector2<float> p)
{
    // A hidden frame takes its whole subtree out of the test.
    if (!frame.IsVisible())
        return nullptr;
    if (!frame.HasIdentityTransform())
    {
        const TVector2<float> size{frame.rect[2] - frame.rect[0], frame.rect[3] - frame.rect[1]};
        const TVector2<float> origin{frame.rect[0] + size.x * frame.scaleOrigin.x,
                                     frame.rect[1] + size.y * frame.scaleOrigin.y};
        const TVector2<float> translate = frame.GetTranslatePx();
        // A zero scale collapses the frame to its origin: nothing maps back.
        if (frame.scale.x == 0 || frame.scale.y == 0)
            return nullptr;
        // The inverse of the paint transform: the translation comes off first, then the scaling
        // about the origin. With origin 100, scale 2 and translation 10, a point at 130 maps to
        // (130 - 10 - 100) / 2 + 100 = 110.
        p = {(p.x - translate.x - origin.x) / frame.scale.x + origin.x,
             (p.y - translate.y - origin.y) / frame.scale.y + origin.y};
    }
    std::array<float, 4> hit = frame.rect;
    // The hit area grows by the margins. Under a parent its height becomes the parent's instead,
    // so the vertical margins count only for a frame without one.
    if (frame.hitExtend)
    {
        hit = {hit[0] - frame.marginPx.x, hit[1] - frame.marginPx.y, hit[2] + frame.marginPx.x,
               hit[3] + frame.marginPx.y};
        if (frame.parent)
        {
            hit[1] = frame.parent->rect[1];
            hit[3] = frame.parent->rect[3];
        }
    }
    // Children are tried only when their parent is hit, so the part of a child that sticks out of
    // its parent takes no input.
    if (!IsInside(p, hit))
        return nullptr;
    // There is no early exit: a later child that is hit replaces an earlier one, since later
    // children are drawn on top.
    UIFrame* found = nullptr;
    for (UIFrame* child : frame.children)
        if (UIFrame* deeper = HitFrame(*child, p))
            found = deeper;
    return found ? found : &frame;
}
} // namespace

UIFrame* Window::HitTestFrame(TVector2<float> point)
{
    return HitFrame(mFrame, point);
}

uint8_t Window::GetResizeZone(TVector2<float> point) const
{
    if (!mResizable || mNoInput)
        return 0;
    const auto& r = mFrame.rect;
    const float a = UI::UnitsToPx(30);
    const float b = UI::UnitsToPx(5);
    const float px = point.x;
    const float py = point.y;
    if (!IsInside(point, {r[0] - b, r[1] - b, r[2] + b, r[3] + b}))
        return 0;
    // With one pixel per unit and a left edge at 100, the band runs from 95 up to, but not
    // including, 104.
    if (IsInside(point, {r[0] + b - 1, r[1] + b - 1, r[2] - b + 1, r[3] - b + 1}))
        return 0;
    // Corner lengths count from the outer rim of the band: for a top edge at 100 the corner
    // reaches down to 125. In a window too low for both corners, the top one wins.
    const bool top = py < r[1] - b + a;
    const bool bottom = py > r[3] + b - a;
    // The side bands come first. The top and bottom bands then add the part of each corner beyond
    // them.
    if (px >= r[0] - b && px <= r[0] + b)
        return top ? 5 : bottom ? 7 : 1;
    if (px >= r[2] - b && px <= r[2] + b)
        return top ? 6 : bottom ? 8 : 2;
    const bool left = px < r[0] - b + a;
    const bool right = px > r[2] + b - a;
    if (py >= r[1] - b && py <= r[1] + b)
        return left ? 5 : right ? 6 : 3;
    if (py >= r[3] - b && py <= r[3] + b)
        return left ? 7 : right ? 8 : 4;
    return 0;
}

void Window::ClampIntoSafeArea(const std::array<float, 4>& safeArea)
{
    TVector2<float>& p = mFrame.localPos;
    const TVector2<float> size = mFrame.sizeOutPx;
    // The far edge is corrected before the near one, which is why the near one wins: in an area
    // from 0 to 800, a window 1000 wide first goes to -200, then to 0.
    if (p.x + size.x > safeArea[2])
        p.x = safeArea[2] - size.x;
    if (p.x < safeArea[0])
        p.x = safeArea[0];
    if (p.y + size.y > safeArea[3])
        p.y = safeArea[3] - size.y;
    if (p.y < safeArea[1])
        p.y = safeArea[1];
}

void Window::ClampMovedPosition()
{
    if (!mUI)
        return;
    const std::array<float, 4> area = mUI->GetWindowArea(mFrame);
    // `pos` is relative to the window area, `localPos` is not, so the area's origin is added
    // before the clamp and taken off again for SetPos. With the area at 100, `pos` -150 gives -50,
    // clamped to 0, and is stored as -100.
    mFrame.localPos = {area[0] + mFrame.pos.x, area[1] + mFrame.pos.y};
    ClampIntoSafeArea(mUI->GetSafeAreaRect());
    mFrame.absolutePos = true;
    mFrame.SetPos({mFrame.localPos.x - area[0], mFrame.localPos.y - area[1]});
}

void Window::OnPressStart(UIFrame* frame, TVector2<float> position, uint8_t /*button*/)
{
    // Only the title frame itself starts a move, and the press still goes on to the checks below.
    if (frame && frame == mTitleFrame && mUI)
    {
        mUI->StartWindowMove(std::static_pointer_cast<Window>(mSharedPtr), position);
    }
    if (IsPartOf(frame, mCloseFrame) || IsPartOf(frame, mIconFrame))
        (IsPartOf(frame, mCloseFrame) ? mCloseFrame : mIconFrame)->SetGlyphColor(GetConfig().buttonBgPress);
    if (mScroll)
        mScroll->OnThumbPressStart(frame, position);
}

void Window::OnPressCancel()
{
    if (mScroll)
        mScroll->OnPressEnd();
}

void Window::OnMouseMove(UIFrame* frame, TVector2<float> position)
{
    if (mScroll)
        mScroll->OnThumbDrag(frame, position);
}

bool Window::OnMouseWheel(UIFrame* /*frame*/, TVector2<float> delta, bool immediate)
{
    // False when the window has no scroll.
    return mScroll && mScroll->OnMouseWheel(delta, immediate);
}

void Window::OnSubFrameHover(const UIFrame* frame)
{
    if (IsPartOf(frame, mCloseFrame) || IsPartOf(frame, mIconFrame))
        (IsPartOf(frame, mCloseFrame) ? mCloseFrame : mIconFrame)->SetGlyphColor(GetConfig().buttonBgHover);
    if (mScroll)
        mScroll->OnThumbHover(frame);
}

void Window::OnSubFrameHoverEnd(const UIFrame* frame)
{
    if (IsPartOf(frame, mCloseFrame) || IsPartOf(frame, mIconFrame))
        (IsPartOf(frame, mCloseFrame) ? mCloseFrame : mIconFrame)->SetGlyphColor({});
    if (mScroll)
        mScroll->OnHoverEnd(frame);
}

void Window::OnFocus()
{
    // Focus shows in the glyph colour of the root frame; OnFocusEnd puts the window background
    // colour back.
    mFrame.SetGlyphColor(GetConfig().buttonBgNormal);
}

void Window::OnFocusEnd()
{
    mFrame.SetGlyphColor(GetConfig().windowBg);
}
} // namespace ke::ui
