/*
 * Turns a container frame into a scrolling view by moving its children into a content frame and
 * adding two bars. Two offsets drive it: pos is what is shown, target is where it is heading, and
 * Animate closes the gap between them. Update has to run after layout, since it works out
 * maxScroll, the limit that the setters, the wheel and the drag clamp against. A press stores its
 * starting point in the UI manager, drag calls compute from that point, and the end of the press
 * clears the drag flags.
 */
#include "UI/UIScroll.h"

#include "UI/UI.h"
#include "UI/UIFrame.h"
#include "UI/UIStyleConfig.h"
#include "UI/Widget/Widget.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace ke::ui
{
namespace
{
using Vec2 = UIScroll::Vec2;

// A bar frame: the stretched "solid" glyph in the colour.
void Tint(UIFrame& frame, Colori color)
{
    frame.SetGlyphAndColor("solid", UITextureScaleMode::FrameStretch, color);
}

bool Within(float value, float low, float high)
{
    return value >= low && value <= high;
}

// Held to 0..max; a NaN, which std::clamp lets through and which would move
// the content out of sight for good, gives 0.
float ClampOffset(float value, float max)
{
    // The comparison is false for a NaN and for negative values, so both give 0. With max 30, a
    // value of 50 gives 30; a negative max counts as 0.
    return value > 0 ? std::min(value, std::max(0.0F, max)) : 0.0F;
}
} // namespace

UIScroll::UIScroll(UIFrame* ownerFrame) : owner(ownerFrame)
{
    const StyleConfig& config = GetConfig();
    // Taken before the content frame is added, so the list holds only the frames that were there
    // before scrolling was switched on.
    std::vector<UIFrame*> drawn = std::move(owner->children);
    owner->children.clear();
    content = owner->AddSubFrame();
    // The parent pointers must follow the move, or the children would still name the owner as
    // their parent.
    for (UIFrame* frame : drawn)
        frame->parent = content;
    content->children = std::move(drawn);
    content->SetSizeAndSizing({100, 100}, UISizeType::Percent, UISizeType::Percent);
    // Margin and padding must be copied before the owner's are zeroed below. From then on the
    // content frame holds the real values, and the destructor restores them from there,
    // overwriting whatever was set on the owner meanwhile.
    content->SetMarginWithMode(owner->margin, owner->marginMode);
    content->SetPaddingWithMode(owner->padding, owner->paddingMode);
    owner->SetMarginWithMode({0, 0}, UIPropertyMode::Override);
    owner->SetPaddingWithMode({0, 0}, UIPropertyMode::Override);

    trackY = owner->AddSubFrame();
    trackY->SetSizeAndSizing({config.scrollBarWidth, 100}, UISizeType::Units, UISizeType::Percent);
    trackY->SetEndLine(true);
    Tint(*trackY, config.windowBg);
    trackY->SetMarginWithMode({0, 0}, UIPropertyMode::Override);
    trackY->SetPaddingWithMode({0, 0}, UIPropertyMode::Override);
    thumbY = trackY->AddSubFrame();
    // The 70 percent only lasts until the first Update, which sizes both thumbs from the content.
    thumbY->SetSizeAndSizing({100, 70}, UISizeType::Percent, UISizeType::Percent);
    Tint(*thumbY, config.buttonBgNormal);
    thumbY->SetMarginWithMode({0, 0}, UIPropertyMode::Override);
    thumbY->rounding = config.roundingScrollbar;

    trackX = owner->AddSubFrame();
    trackX->SetSizeAndSizing({100, config.scrollBarWidth}, UISizeType::Percent, UISizeType::Units);
    trackX->SetMarginWithMode({0, 0}, UIPropertyMode::Override);
    trackX->SetPaddingWithMode({0, 0}, UIPropertyMode::Override);
    Tint(*trackX, config.windowBg);
    thumbX = trackX->AddSubFrame();
    thumbX->SetSizeAndSizing({70, 100}, UISizeType::Percent, UISizeType::Percent);
    Tint(*thumbX, config.buttonBgNormal);
    thumbX->SetMarginWithMode({0, 0}, UIPropertyMode::Override);
    thumbX->rounding = config.roundingScrollbar;
}

UIScroll::~UIScroll()
{
    // When the owning widget is already destroyed there is nobody to give the children back to, so
    // the frames are left as they are.
    if (owner->owner && owner->owner->mDestroyed)
        return;
    owner->SetMarginWithMode(content->margin, content->marginMode);
    owner->SetPaddingWithMode(content->padding, content->paddingMode);
    for (UIFrame* frame : content->children)
        frame->parent = owner;
    // Replaces the owner's whole list, which also drops the content frame and the tracks from it
    // if they were listed there.
    owner->children = std::move(content->children);
    // The list must be empty before the content frame is let go, so that no child is reachable
    // through both frames.
    content->children.clear();
    // The bars' frames go with the scroll state: a script that switches
    // scrolling on and off would otherwise pile them up in the owner.
    std::vector<std::unique_ptr<UIFrame>> bars;
    for (std::unique_ptr<UIFrame>& frame : owner->subFrames)
        if (frame.get() == content || frame.get() == trackX || frame.get() == trackY)
            bars.push_back(std::move(frame));
    // Moving the pointers out left null entries behind; these are removed here, after the loop,
    // because erasing inside it would invalidate the iteration.
    std::erase(owner->subFrames, nullptr);
    if (UI* ui = UI::Get())
        ui->RetireFrames(std::move(bars));
    owner->NotifyChanged();
}

void UIScroll::SetBarsVisible(bool x, bool y)
{
    // These flags are permission, not current visibility: Update shows a track only if its flag is
    // set and the content overflows on that axis.
    scrollX = x;
    scrollY = y;
    trackX->SetVisible(x);
    trackY->SetVisible(y);
    // With the vertical bar on, the content leaves the line open and trackY, set up as a line end
    // by the constructor, closes it. With the bar off the content closes the line itself.
    content->SetEndLine(!y);
}

void UIScroll::SetThin(bool mode)
{
    const StyleConfig& config = GetConfig();
    // Only the vertical bar has a thin form. The thumb takes its new width at the next Update.
    thin = mode;
    trackY->SetSizeAndSizing({config.scrollBarWidth, 100}, UISizeType::Units, UISizeType::Percent);
    trackY->SetGlyphColor(mode ? Colori{0, 0, 0, 0} : config.windowBg);
}

bool UIScroll::Update()
{
    const StyleConfig& config = GetConfig();
    const Vec2 view = content->sizeInPx;
    const Vec2 size = content->contentSize;
    // Content 500 high in a view of 200 gives 300; content that fits gives 0, never a negative
    // range.
    maxScroll = {std::max(0.0F, size.x - view.x), std::max(0.0F, size.y - view.y)};
    trackX->SetVisible(scrollX && maxScroll.x > 0);
    trackY->SetVisible(scrollY && maxScroll.y > 0);
    // Content that shrank, or a view that grew, may leave an offset past the new end. Only the
    // upper bound needs care here, as the setters keep offsets at 0 or above.
    pos = {std::min(pos.x, maxScroll.x), std::min(pos.y, maxScroll.y)};
    target = {std::min(target.x, maxScroll.x), std::min(target.y, maxScroll.y)};

    // The thumb's share of its track: a view of 200 over a width of 500 gives 0.4. Empty content
    // counts as fully visible, which also avoids dividing by zero.
    const float f = size.x > 0 ? std::min(1.0F, view.x / size.x) : 1.0F;
    thumbX->SetSize({f * 100, 100});
    // The thumb travels only the part of the track it does not cover. With f 0.4, a track of 200
    // units and pos at half of maxScroll, x is 0.5 * 200 * 0.6 = 60.
    const float x =
        maxScroll.x > 0 ? pos.x / maxScroll.x * (UI::PxToUnits(trackX->sizeInPx.x) * (1 - f)) : 0.0F;
    thumbX->SetPosAndType({x + thumbX->margin.x, thumbX->margin.y}, UIPosType::Fixed);

    float o = size.y > 0 ? std::min(1.0F, view.y / size.y) : 1.0F;
    const float track = UI::PxToUnits(trackY->sizeInPx.y);
    // Keeps the thumb large enough to grab in long content: a minimum of 20 units on a track of
    // 100 raises a share of 0.1 to 0.2. The travel below uses the raised share, so the thumb still
    // stops at the track's end.
    if (thin && config.scrollThumbMin > 0 && track > 0)
        o = std::min(1.0F, std::max(config.scrollThumbMin / track, o));
    const float y = maxScroll.y > 0 ? pos.y / maxScroll.y * (track * (1 - o)) : 0.0F;
    if (thin)
    {
        thumbY->SetSizeAndSizing({config.scrollBarWidthThin, o * 100}, UISizeType::Units, UISizeType::Percent);
        // Shifts the narrow thumb to the right edge: a bar of 12 units and a thin width of 4 give
        // 8.
        thumbY->SetPosAndType({config.scrollBarWidth - config.scrollBarWidthThin, y}, UIPosType::Fixed);
    }
    else
    {
        thumbY->SetSizeAndSizing({100, o * 100}, UISizeType::Percent, UISizeType::Percent);
        thumbY->SetPosAndType({thumbY->margin.x, y + thumbY->margin.y}, UIPosType::Fixed);
    }
    return true;
}

void UIScroll::ResetColors()
{
    const StyleConfig& config = GetConfig();
    thumbX->SetGlyphColor(config.buttonBgNormal);
    thumbY->SetGlyphColor(config.buttonBgNormal);
    trackX->SetGlyphColor(config.windowBg);
    trackY->SetGlyphColor(config.windowBg);
}

void UIScroll::Scroll(float& offset, float& aim, float value, float max)
{
    const float v = ClampOffset(value, max);
    // The target is set even when the offset already matches, which stops a running animation:
    // with pos 50 and target 80, setting 50 makes both 50.
    aim = v;
    if (v == offset)
        return;
    owner->NotifyChanged();
    offset = v;
}

void UIScroll::Aim(float& aim, float value, float max)
{
    const float v = ClampOffset(value, max);
    if (v == aim)
        return;
    owner->NotifyChanged();
    aim = v;
}

void UIScroll::SetScrollX(float offset)
{
    // The limit comes from the last Update. Before the first one it is 0, so any offset set that
    // early ends up as 0.
    Scroll(pos.x, target.x, offset, maxScroll.x);
}

void UIScroll::SetScrollY(float offset)
{
    Scroll(pos.y, target.y, offset, maxScroll.y);
}

void UIScroll::SetTargetX(float offset)
{
    // Moves nothing by itself; the offset follows through later Animate calls.
    Aim(target.x, offset, maxScroll.x);
}

void UIScroll::SetTargetY(float offset)
{
    Aim(target.y, offset, maxScroll.y);
}

bool UIScroll::Animate(float dt)
{
    if (pos == target)
        return false;
    // No time has passed, so nothing moves, but the animation is still reported as running.
    if (dt <= 0)
        return true;
    // The share of the gap covered in this step, capped at 1 so that a long frame lands on the
    // target and not beyond it.
    const float c = std::min(1.0F, dt * 15);
    const float d = UI::UnitsToPx(140) * dt;
    // The pair holds a pointer to the offset and a copy of the target, so the loop writes into pos
    // itself.
    for (auto [offset, aim] : {std::pair{&pos.x, target.x}, std::pair{&pos.y, target.y}})
    {
        const float gap = std::fabs(aim - *offset);
        if (gap <= 0.5F)
            *offset = aim;
        else
            *offset += std::copysign(std::min(gap, std::max(d, c * gap)), aim - *offset);
    }
    owner->NotifyChanged();
    return true;
}

void UIScroll::OnThumbHover(const UIFrame* frame)
{
    if (frame == thumbX || frame == thumbY)
        const_cast<UIFrame*>(frame)->SetGlyphColor(GetConfig().buttonBgHover);
}

void UIScroll::OnHoverEnd(const UIFrame* frame)
{
    if (frame == thumbX || frame == thumbY)
        const_cast<UIFrame*>(frame)->SetGlyphColor(GetConfig().buttonBgNormal);
    else if (frame == trackY)
        thumbY->SetGlyphColor(GetConfig().buttonBgNormal);
}

void UIScroll::OnThumbPressStart(const UIFrame* frame, Vec2 position)
{
    UI* ui = UI::Get();
    if (!ui)
        return;
    ui->mPressPos = position;
    // Drags are computed from this offset and the press point, not from the previous move, so
    // rounding cannot add up.
    ui->mScrollAtPress = pos;
    const Vec2 view = content->sizeInPx;
    const auto startDragY = [&] {
        ui->mScrollDragY = true;
        thumbY->SetGlyphColor(GetConfig().buttonBgPress);
    };
    if (frame == thumbY)
        startDragY();
    else if (frame == thumbX)
    {
        ui->mScrollDragX = true;
        thumbX->SetGlyphColor(GetConfig().buttonBgPress);
    }
    else if (frame == trackX)
        SetTargetX(position.x < thumbX->rect[0] ? target.x - view.x : target.x + view.x);
    else if (frame == trackY)
    {
        // The thin thumb covers only part of the track's width, so a press on the track at the
        // thumb's height grabs it too.
        if (thin && Within(position.y, thumbY->rect[1], thumbY->rect[3]))
            startDragY();
        else
            SetTargetY(position.y < thumbY->rect[1] ? target.y - view.y : target.y + view.y);
    }
}

void UIScroll::OnPressEnd()
{
    UI* ui = UI::Get();
    if (!ui)
        return;
    ui->mScrollDragX = false;
    ui->mScrollDragY = false;
    const StyleConfig& config = GetConfig();
    // The pointer may have left the thumb during the drag, so the colour depends on which frame is
    // hovered now.
    thumbY->SetGlyphColor(ui->mHoveredFrame == thumbY ? config.buttonBgHover : config.buttonBgNormal);
    thumbX->SetGlyphColor(ui->mHoveredFrame == thumbX ? config.buttonBgHover : config.buttonBgNormal);
}

void UIScroll::OnThumbDrag(const UIFrame* frame, Vec2 position)
{
    UI* ui = UI::Get();
    if (!ui)
        return;
    const Vec2 view = content->sizeInPx;
    const Vec2 size = content->contentSize;
    const auto drag = [&](float& offset, float& aim, float ratio, float moved, float atPress, float max) {
        // Pointer travel is scaled by content over view: 500 over 200 turns 10 px into 25. The
        // upper bound is kept at 0 or more because std::clamp is undefined when it lies below the
        // lower one.
        const float v = std::clamp(ratio * moved + atPress, 0.0F, std::max(0.0F, max));
        // The target follows the drag, or Animate would pull the content back towards the old one.
        aim = v;
        if (v != offset)
        {
            owner->NotifyChanged();
            offset = v;
        }
    };
    if (ui->mScrollDragY && view.y > 0)
        drag(pos.y, target.y, size.y / view.y, position.y - ui->mPressPos.y, ui->mScrollAtPress.y, maxScroll.y);
    if (ui->mScrollDragX && view.x > 0)
        drag(pos.x, target.x, size.x / view.x, position.x - ui->mPressPos.x, ui->mScrollAtPress.x, maxScroll.x);
    if (!ui->mScrollDragY && thin && frame == trackY)
        thumbY->SetGlyphColor(Within(position.y, thumbY->rect[1], thumbY->rect[3]) ? GetConfig().buttonBgHover
                                                                                    : GetConfig().buttonBgNormal);
}

bool UIScroll::OnMouseWheel(Vec2 delta, bool immediate)
{
    bool moved = false;
    if (immediate)
    {
        const float scale = UI::Get() ? UI::Get()->mScale : 1.0F;
        if (scrollY && delta.y != 0)
        {
            // With scale 1, pos 10 and two deltas of 0.4: the first gives 9.6, rounds to 10 and
            // keeps -0.4; the second gives 9.2, moves to 9 and keeps 0.2. Without the remainder,
            // such small deltas would never scroll.
            const float v = pos.y - delta.y * scale + wheelRest.y;
            const float r = std::round(v);
            wheelRest.y = v - r;
            SetScrollY(r);
            moved = true;
        }
        if (scrollX && delta.x != 0)
        {
            const float v = pos.x - delta.x * scale + wheelRest.x;
            const float r = std::round(v);
            wheelRest.x = v - r;
            SetScrollX(r);
            moved = true;
        }
        return moved;
    }
    // A leftover fraction belongs to a run of immediate deltas and must not leak into a later one.
    wheelRest = {0, 0};
    const Vec2 before = target;
    if (scrollY && delta.y != 0)
        SetTargetY(target.y - UI::UnitsToPx(delta.y));
    if (scrollX && delta.x != 0)
        SetTargetX(target.x - UI::UnitsToPx(delta.x));
    // At either end of the range the clamped target stays the same, so the result is false.
    return target != before;
}
} // namespace ke::ui
