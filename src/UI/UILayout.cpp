// The UI manager's per-frame step and the layout: a reduced flexbox over
// the frame tree of every visible window whose layout is dirty. Measure
// sizes frames (Units, Percent of the area for roots, ByContent from text
// and children, Ratio) and gives Fixed and Percent frames their positions;
// flow shares each line's free width among its Percent children with
// cumulative rounding, so the shares add up to the rounded total; place
// gives Inline children their final positions by justifyContent and
// alignSelf; snap makes the rectangles absolute, rounded to whole pixels.
// Declared lengths are UI units, everything computed is pixels.

#include "UI/UI.h"
#include "UI/UIRound.h"
#include "UI/UIScroll.h"
#include "UI/Widget/Widget.h"
#include "UI/Window.h"
#include "kv_t/TruncToInt.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>
#include <vector>

namespace ke::ui
{
namespace
{
using Vec2 = TVector2<float>;
using Rect = std::array<float, 4>;

float Width(const Rect& r)
{
    return r[2] - r[0];
}

float Height(const Rect& r)
{
    return r[3] - r[1];
}

bool IsEmpty(const Rect& r)
{
    return r[0] >= r[2] || r[1] >= r[3];
}

float& Axis(Vec2& v, int axis)
{
    return axis == 0 ? v.x : v.y;
}

UISizeType SizeType(const UIFrame& frame, int axis)
{
    return axis == 0 ? frame.sizeTypeX : frame.sizeTypeY;
}

// RoundPx(s * v) on both axes, from the memo while the scale and the pair
// are the same bits (then so is the product). The check is inline, the
// rounding that a change asks for is not.
[[gnu::noinline]] Vec2 RoundAgain(UIFrame::RoundedPair& memo, float s, Vec2 v)
{
    memo = {s, v, {RoundPx(s * v.x), RoundPx(s * v.y)}};
    return memo.px;
}

inline Vec2 Rounded(UIFrame::RoundedPair& memo, float s, Vec2 v)
{
    if (std::bit_cast<uint32_t>(memo.scale) != std::bit_cast<uint32_t>(s) ||
        std::bit_cast<uint64_t>(memo.from) != std::bit_cast<uint64_t>(v)) [[unlikely]]
        return RoundAgain(memo, s, v);
    return memo.px;
}

// Shown as this pass measured it (the flow and place of a pass come after
// its measure, which visits every child of a shown frame).
bool IsInlineVisible(const UIFrame& frame)
{
    return frame.shownInLayout && frame.posType == UIPosType::Inline;
}

// The widget whose own frame this is, when it scrolls.
UIScroll* ScrollOfOwnFrame(const UIFrame& frame)
{
    Widget* owner = frame.owner;
    return owner && &owner->mFrame == &frame ? owner->GetScroll() : nullptr;
}

// What a layout pass reads of a frame before the pass writes it, with the
// frame's place in the tree. The floats are kept as their bits: only the
// same bits give the same pass.
struct CarriedFrame
{
    const UIFrame* frame = nullptr;
    uint64_t sizePx = 0;
    uint64_t sizeInPx = 0;
    uint64_t localPos = 0;
    bool shown = false;

    bool operator==(const CarriedFrame&) const = default;
};

CarriedFrame Carried(const UIFrame& f, bool shown)
{
    return {&f, std::bit_cast<uint64_t>(f.sizePx), std::bit_cast<uint64_t>(f.sizeInPx),
            std::bit_cast<uint64_t>(f.localPos), shown};
}

// The carried state of the frames that a measure visits, in its order.
void CaptureCarried(const UIFrame& f, std::vector<CarriedFrame>& out)
{
    const bool shown = IsFrameShown(f);
    out.push_back(Carried(f, shown));
    if (shown)
        for (const UIFrame* child : f.children)
            CaptureCarried(*child, out);
}

// Whether the tree still carries what CaptureCarried took, from `next` on;
// stops at the first difference.
bool SameCarried(const UIFrame& f, const std::vector<CarriedFrame>& in, size_t& next)
{
    const bool shown = IsFrameShown(f);
    if (next == in.size() || in[next] != Carried(f, shown))
        return false;
    ++next;
    if (shown)
        for (const UIFrame* child : f.children)
            if (!SameCarried(*child, in, next))
                return false;
    return true;
}

struct FlowLine
{
    size_t begin = 0;
    size_t end = 0;
    float fixedHeight = 0;
    float percentHeight = 0;
    float height = 0;
    bool flexible = false;
    bool hasItems = false;
};

// The heights of the Percent children of a frame's lines: the height left
// by the fixed lines, shared by the lines whose Percent share exceeds their
// fixed height, with cumulative rounding.
void FlowLineHeights(const UIFrame& f, float s, std::vector<FlowLine>& lines,
                     const std::vector<uint8_t>& inlineShown)
{
    int withItems = 0;
    float fixedTotal = 0;
    for (const FlowLine& l : lines)
    {
        withItems += l.hasItems ? 1 : 0;
        fixedTotal += l.fixedHeight;
    }
    float avail = f.sizeInPx.y - static_cast<float>(std::max(withItems - 1, 0)) * RoundPx(f.gap.y * s);
    avail = std::max(avail, fixedTotal);
    float percentTotal = 0;
    for (const FlowLine& l : lines)
    {
        if (l.percentHeight == 0)
            avail -= l.fixedHeight;
        percentTotal += l.percentHeight;
    }
    const float normDen = std::max(1.0F, percentTotal);
    float remaining = avail;
    float flexTotal = 0;
    for (FlowLine& l : lines)
    {
        if (l.percentHeight == 0)
            continue;
        l.flexible = l.percentHeight / normDen * avail > l.fixedHeight;
        if (l.flexible)
            flexTotal += l.percentHeight;
        else
            remaining -= l.fixedHeight;
    }
    const float flexDen = std::max(1.0F, flexTotal);
    float acc = 0;
    float prev = 0;
    for (FlowLine& l : lines)
    {
        if (l.flexible)
        {
            acc += l.percentHeight / flexDen * remaining;
            l.height = RoundPx(acc) - prev;
            prev = RoundPx(acc);
        }
        for (size_t i = l.begin; i < l.end; ++i)
        {
            UIFrame& c = *f.children[i];
            if (!inlineShown[i] || c.sizeTypeY != UISizeType::Percent)
                continue;
            const float v = c.size.y * 0.01F;
            float height = 0;
            if (l.flexible)
                height = v == l.percentHeight ? l.height : RoundPx(v / flexDen * remaining);
            else
                height = RoundPx(v / normDen * avail);
            c.SetSizePxY(height - 2 * c.marginPx.y);
        }
    }
}
} // namespace

bool UI::StepFrameColors(UIFrame& frame, float dt, float rate)
{
    bool moving = frame.FadeStep(dt, rate);
    for (UIFrame* child : frame.children)
        moving = StepFrameColors(*child, dt, rate) || moving;
    return moving;
}

bool UI::NotifyLayoutDone(UIFrame& frame, std::vector<UIFrame*>& pending)
{
    bool moved = false;
    if (UIScroll* scroll = ScrollOfOwnFrame(frame))
    {
        const Vec2 before = scroll->pos;
        scroll->Update();
        moved = std::bit_cast<uint64_t>(before) != std::bit_cast<uint64_t>(scroll->pos);
    }
    const size_t first = pending.size();
    pending.insert(pending.end(), frame.children.begin(), frame.children.end());
    const size_t end = pending.size();
    for (size_t i = first; i < end; ++i)
        moved = NotifyLayoutDone(*pending[i], pending) || moved;
    pending.resize(first);
    return moved;
}

bool UI::StepScrolling(UIFrame& frame, float dt)
{
    bool moving = false;
    if (UIScroll* scroll = ScrollOfOwnFrame(frame))
        moving = scroll->Animate(dt);
    for (UIFrame* child : frame.children)
        moving = StepScrolling(*child, dt) || moving;
    return moving;
}

bool IsSizeDefinite(const UIFrame& start, int axis)
{
    const UIFrame* frame = &start;
    for (;;)
    {
        const UISizeType type = SizeType(*frame, axis);
        if (frame->sizeTypeX == UISizeType::Ratio && frame->sizeTypeY == UISizeType::Ratio)
            return true;
        switch (type)
        {
        case UISizeType::Units:
            return true;
        case UISizeType::ByContent:
            return false;
        case UISizeType::Ratio:
            axis = 1 - axis;
            break;
        case UISizeType::Percent:
            if (!frame->parent)
                return true;
            frame = frame->parent;
            break;
        }
    }
}

std::array<float, 4> UI::GetSafeAreaRect() const
{
    const Rect screen{0, 0, mScreenSize.x, mScreenSize.y};
    if (IsEmpty(mSafeArea))
        return screen;
    const Rect clipped{std::max(mSafeArea[0], 0.0F), std::max(mSafeArea[1], 0.0F),
                       std::min(mSafeArea[2], mScreenSize.x), std::min(mSafeArea[3], mScreenSize.y)};
    return IsEmpty(clipped) ? screen : clipped;
}

void UI::SetSafeArea(const std::array<int32_t, 4>& area)
{
    Rect next{static_cast<float>(area[0]), static_cast<float>(area[1]), static_cast<float>(area[2]),
              static_cast<float>(area[3])};
    if (IsEmpty(next))
        next = {};
    if (next == mSafeArea)
        return;
    mSafeArea = next;
    for (const std::shared_ptr<Window>& window : mWindows)
        window->MarkLayoutDirty();
}

Widget* UI::GetDockView() const
{
    const Window* dock = FindWindowByName("UI Dock Space");
    return dock ? dock->FindChildByName("wView") : nullptr;
}

namespace
{
// The dock view's rectangle truncated to whole pixels; empty when it is
// missing, hidden or empty.
Rect DockRect(const Widget* view)
{
    if (!view || !view->IsVisibleInTree())
        return {};
    const Rect& r = view->mFrame.rect;
    const float x0 = std::trunc(r[0]);
    const float y0 = std::trunc(r[1]);
    const Rect dock{x0, y0, x0 + std::trunc(Width(r)), y0 + std::trunc(Height(r))};
    return IsEmpty(dock) ? Rect{} : dock;
}
} // namespace

bool UI::IsDockViewHovered() const
{
    const Widget* view = GetDockView();
    return view && view == mHoveredWidget;
}

bool UI::IsDockViewFocused() const
{
    const Widget* view = GetDockView();
    return view && view == mFocusedWidget;
}

bool UI::IsDockViewVisible() const
{
    const Widget* view = GetDockView();
    return view && view->IsVisibleInTree();
}

std::array<int32_t, 4> UI::GetViewportRectPx() const
{
    const Widget* view = GetDockView();
    if (!view || !view->IsVisibleInTree())
        return {};
    const Rect& r = view->mFrame.rect;
    // A script sizes the view freely: the edges stop at the ends of the range.
    const int32_t x0 = TruncToInt(r[0]);
    const int32_t y0 = TruncToInt(r[1]);
    return {x0, y0, TruncToInt(static_cast<double>(x0) + TruncToInt(Width(r))),
            TruncToInt(static_cast<double>(y0) + TruncToInt(Height(r)))};
}

void UI::HideWidget(Widget* widget)
{
    if (widget)
        widget->SetVisible(false);
}

std::array<float, 4> UI::GetWindowArea(const UIFrame& frame) const
{
    const auto* window = dynamic_cast<const Window*>(frame.owner);
    if (window && window->mRelativeTo == UIRelativeTo::Viewport)
    {
        const Rect dock = DockRect(GetDockView());
        if (!IsEmpty(dock))
        {
            const Rect safe = GetSafeAreaRect();
            const Rect both{std::max(dock[0], safe[0]), std::max(dock[1], safe[1]), std::min(dock[2], safe[2]),
                            std::min(dock[3], safe[3])};
            return IsEmpty(both) ? dock : both;
        }
    }
    return {0, 0, mScreenSize.x, mScreenSize.y};
}

void UI::Update(TVector2<float> screenSize)
{
    // No input routing runs now: the retired frames can go. A stale pointer
    // that routing stored into them since is dropped first.
    ForgetRetiredFrames();
    mRetiredFrames.clear();
    const Vec2 previous = mScreenSize;
    mScreenSize = {std::max(screenSize.x, 1.0F), std::max(screenSize.y, 1.0F)};
    const Window* editor = FindWindowByName("UI Editor");
    mEditorOpen = editor && editor->IsVisible();
    if (mPendingScale != 0)
        SetScale(mPendingScale);
    else if (previous != mScreenSize)
        SetScale(ComputeScale(mUserScale));
    if (mConfig.config.changed)
        ApplyConfig();
    UpdateWindowScripts();

    const double now = Now();
    float dt = mLastFrameTime > 0 ? static_cast<float>(now - mLastFrameTime) : 0;
    mLastFrameTime = now;
    dt = std::min(dt, 0.1F);
    if (dt > 0)
    {
        for (const std::shared_ptr<Window>& window : mWindows)
            if (window->IsVisible() && StepFrameColors(window->mFrame, dt, mConfig.glyphFadeRate))
                window->MarkLayoutDirty();
        for (const std::shared_ptr<Window>& window : mWindows)
            if (window->IsVisible() && StepScrolling(window->mFrame, dt))
                window->MarkLayoutDirty();
    }
    UpdateTooltip();
    UpdateSliderBubble();
    UpdateScrubCursor();
    UpdateTouchPress();
    UpdateKineticScroll();
    if (mDragging)
        MoveDragPreviewToPointer();
    for (const std::shared_ptr<Window>& window : mWindows)
        if (std::exchange(window->mRelayoutNextFrame, false))
            window->MarkLayoutDirty();
    UpdateLayout();
    PlaceTooltip();
    PlaceSliderBubble();
    PlaceScrubCursor();
    ApplyCursorRequest();
}

void UI::UpdateLayout()
{
    // Closed popups that nobody saves end here.
    std::vector<std::shared_ptr<Window>> closed;
    for (const std::shared_ptr<Window>& window : mWindows)
        if (window->IsPopup() && !window->IsVisible() && !window->mSave)
            closed.push_back(window);
    for (const std::shared_ptr<Window>& window : closed)
        DeleteWindow(window.get());

    Rect viewport = DockRect(GetDockView());
    if (IsEmpty(viewport))
        viewport = {0, 0, mScreenSize.x, mScreenSize.y};
    if (viewport != mViewportRect)
    {
        mViewportRect = viewport;
        for (const std::shared_ptr<Window>& window : mWindows)
            if (window->mRelativeTo == UIRelativeTo::Viewport)
                window->MarkLayoutDirty();
    }
    // A copy: nothing here should change the list, but a window that goes
    // stays alive through its layout. Its storage is kept for the next frame.
    static std::vector<std::shared_ptr<Window>> kept;
    std::vector<std::shared_ptr<Window>> windows = std::move(kept);
    windows.assign(mWindows.begin(), mWindows.end());
    // Every shown window is placed, a clean one too (a popup keeps to the
    // screen, another window to its area); a dirty one is laid out from
    // there and placed again at its new size.
    for (const std::shared_ptr<Window>& window : windows)
    {
        if (!window->IsVisible())
            continue;
        PlaceWindowFrame(*window);
        if (window->mLayoutDirty || mLayoutEveryFrame)
            LayoutWindow(*window);
    }
    windows.clear();
    kept = std::move(windows);
}

void UI::LayoutWindow(Window& window)
{
    UIFrame& root = window.mFrame;
    const auto passes = [&](bool firstPass) {
        MeasureFrame(root, firstPass);
        FlowAndPlaceFrame(root);
    };
    passes(true);
    // A pass is a function of the declared inputs (the frames', the widgets'
    // that BeforeMeasure reads, the scale, the style, the window's area),
    // the scroll offsets, and what an earlier pass left that it reads
    // before writing it: each frame's sizePx and sizeInPx (a Percent size
    // with a parent keeps the last flow's through the measure; a ByContent
    // parent's children are placed in its last size before it is measured;
    // a Slider's BeforeMeasure sizes the thumb from it; a text wraps at its
    // frame's or its parent's width) and its localPos (a Percent child adds
    // it to its ByContent parent's content). Everything else a pass reads
    // it writes first (margins and paddings, contentSize, the cursor, the
    // shown flags), or is a memo whose answer is that of its key (the
    // Rounded pairs, a text's lines at their wrap width). So when the third
    // pass would start from what the second started from, it would write
    // what the second wrote, and it is left out. The check: the carried
    // fields and which frames are shown (showing notifies nobody) are the
    // same bits; no declared input changed (every setter that changes one
    // marks the layout dirty, which the window counts); no scroll offset
    // moved; no animation asked for another layout (a Checkbox switch eases
    // its knob in every BeforeMeasure while it moves; at rest the only
    // difference is the clock reading it keeps, which with a test's clock
    // is the same). BeforeMeasure and the text compile have no other
    // effect that outlives the pass, but for the error that a text without
    // a font logs at each compile.
    static std::vector<CarriedFrame> carried;
    const uint32_t notices = window.mLayoutNotices;
    const Rect area = GetWindowArea(root);
    if (mSkipSettledPass)
    {
        carried.clear();
        CaptureCarried(root, carried);
    }
    passes(false);
    static std::vector<UIFrame*> pending;
    const bool scrolled = NotifyLayoutDone(root, pending);
    size_t next = 0;
    const Window* top = window.TopWindow();
    const bool settled = mSkipSettledPass && !scrolled && window.mLayoutNotices == notices &&
                         !(top && top->mRelayoutNextFrame) && GetWindowArea(root) == area &&
                         SameCarried(root, carried, next) && next == carried.size();
    if (settled)
        ++mSettledPassesSkipped;
    else
        passes(false);
    PlaceWindowFrame(window);
    SnapFrame(root, {0, 0});
}

void UI::MeasureFrame(UIFrame& f, bool firstPass)
{
    // Asked once a pass: the flow and place read the answer, without
    // reaching into each child's widget again.
    f.shownInLayout = IsFrameShown(f);
    if (!f.shownInLayout)
        return;
    if (f.owner)
        f.owner->BeforeMeasure(f, firstPass);
    f.contentSize = {0, 0};
    f.cursor = {0, 0};
    f.nextLineY = 0;
    f.lineOpen = false;
    const float s = mScale;
    UIFrame* parent = f.parent;
    Widget* owner = f.owner;

    switch (f.marginMode)
    {
    case UIPropertyMode::Default:
        f.marginPx = owner ? owner->GetDefaultMargin(mScaledConfig) : mScaledConfig.margin;
        break;
    case UIPropertyMode::Inherit:
        f.marginPx = parent ? parent->marginPx : mScaledConfig.margin;
        break;
    case UIPropertyMode::Override:
        f.marginPx = Rounded(f.marginRounded, s, f.margin);
        break;
    }
    switch (f.paddingMode)
    {
    case UIPropertyMode::Default:
        f.paddingPx = !parent ? mScaledConfig.paddingWindow
                              : (owner ? owner->GetDefaultPadding(mScaledConfig) : mScaledConfig.padding);
        break;
    case UIPropertyMode::Inherit:
        f.paddingPx = parent ? parent->paddingPx : mScaledConfig.padding;
        break;
    case UIPropertyMode::Override:
        f.paddingPx = Rounded(f.paddingRounded, s, f.padding);
        break;
    }

    UISizeType types[2] = {f.sizeTypeX, f.sizeTypeY};
    for (int axis = 0; axis < 2; ++axis)
        if (types[axis] == UISizeType::Percent && parent && !IsSizeDefinite(*parent, axis))
            types[axis] = UISizeType::ByContent;

    const Rect area = parent ? Rect{} : GetWindowArea(f);
    for (int axis = 0; axis < 2; ++axis)
    {
        const float declared = axis == 0 ? f.size.x : f.size.y;
        float value = Axis(f.sizePx, axis);
        bool set = false;
        if (types[axis] == UISizeType::Units)
        {
            const Vec2 units = Rounded(f.sizeRounded, s, f.size);
            value = axis == 0 ? units.x : units.y;
            set = true;
        }
        else if (types[axis] == UISizeType::Percent)
        {
            if (!parent)
            {
                value = std::clamp(declared * 0.01F, 0.0F, 1.0F) * (axis == 0 ? Width(area) : Height(area));
                set = true;
            }
            else if (firstPass)
            {
                value = RoundPx(s * 10);
                set = true;
            }
        }
        if (set)
            axis == 0 ? f.SetSizePxX(value) : f.SetSizePxY(value);
        else
            axis == 0 ? f.SetSizePxX(f.sizePx.x) : f.SetSizePxY(f.sizePx.y);
    }

    if (f.text && (types[0] != UISizeType::Percent || types[1] == UISizeType::ByContent))
    {
        f.text->CompileText();
        const Vec2 textSize = f.text->GetTextSize();
        if (types[0] == UISizeType::ByContent)
        {
            f.SetSizePxX(2 * f.paddingPx.x + textSize.x);
            f.contentSize.x = f.sizeInPx.x;
        }
        if (types[1] == UISizeType::ByContent)
        {
            f.SetSizePxY(2 * f.paddingPx.y + textSize.y);
            f.contentSize.y = f.sizeInPx.y;
        }
    }

    for (UIFrame* child : f.children)
        MeasureFrame(*child, firstPass);

    if (types[0] == UISizeType::ByContent)
        f.SetSizePxX(2 * f.paddingPx.x + f.contentSize.x);
    if (types[1] == UISizeType::ByContent)
        f.SetSizePxY(2 * f.paddingPx.y + f.contentSize.y);

    if (f.sizeTypeX == UISizeType::Ratio && f.sizeTypeY == UISizeType::Ratio)
    {
        f.SetSizePxX(RoundPx(s * f.size.x));
        f.SetSizePxY(RoundPx(s * f.size.y));
    }
    else if (f.sizeTypeX == UISizeType::Ratio)
        f.SetSizePxX(f.sizePx.y * f.size.x * 0.01F);
    else if (f.sizeTypeY == UISizeType::Ratio)
        f.SetSizePxY(f.sizePx.x * f.size.y * 0.01F);

    if (!parent)
    {
        f.SetSizePxX(std::min(f.sizePx.x, mScreenSize.x));
        f.SetSizePxY(std::min(f.sizePx.y, mScreenSize.y));
    }
    else
    {
        if (f.sizeTypeX == UISizeType::Percent && parent->sizeTypeX == UISizeType::ByContent)
            parent->contentSize.x = std::max(parent->contentSize.x, f.localPos.x + f.contentSize.x + f.marginPx.x +
                                                                        2 * f.paddingPx.x);
        if (f.sizeTypeY == UISizeType::Percent && parent->sizeTypeY == UISizeType::ByContent)
            parent->contentSize.y = std::max(parent->contentSize.y, f.localPos.y + f.contentSize.y + f.marginPx.y +
                                                                        2 * f.paddingPx.y);
    }

    const bool snap = f.pixelSnap;
    const auto maybeRound = [snap](float v) { return snap ? RoundPx(v) : v; };
    switch (f.posType)
    {
    case UIPosType::Fixed:
        if (parent)
        {
            // A negative position counts from the far edge unless the frame
            // was placed absolutely (a dragged window, a drag preview).
            Vec2 p = snap ? Rounded(f.posRounded, s, f.pos) : Vec2{s * f.pos.x, s * f.pos.y};
            if (f.pos.x < 0 && !f.absolutePos)
                p.x = maybeRound(p.x + parent->sizePx.x - f.sizePx.x);
            if (f.pos.y < 0 && !f.absolutePos)
                p.y = maybeRound(p.y + parent->sizePx.y - f.sizePx.y);
            f.localPos = p;
        }
        else
        {
            Vec2 p = f.pos;
            if (f.pos.x < 0 && !f.absolutePos)
                p.x += Width(area) - f.sizePx.x;
            if (f.pos.y < 0 && !f.absolutePos)
                p.y += Height(area) - f.sizePx.y;
            f.localPos = {maybeRound(p.x + area[0]), maybeRound(p.y + area[1])};
        }
        break;
    case UIPosType::Percent:
        if (parent)
        {
            float y = maybeRound(s * f.pos.y);
            if (f.pos.y < 0)
                y += parent->sizePx.y - f.sizePx.y;
            f.localPos = {maybeRound(parent->sizePx.x * f.pos.x * 0.01F - f.sizePx.x * 0.5F), maybeRound(y)};
        }
        else
            f.localPos = {maybeRound(area[0] + Width(area) * f.pos.x * 0.01F - f.sizePx.x * 0.5F),
                          maybeRound(area[1] + Height(area) * f.pos.y * 0.01F - f.sizePx.y * 0.5F)};
        break;
    case UIPosType::Inline:
        if (parent)
        {
            UIFrame& p = *parent;
            const auto [gapX, gapY] = Rounded(p.gapRounded, s, p.gap);
            if (p.overflow == UIOverflow::Wrap && p.lineOpen && gapX + p.cursor.x + f.sizeOutPx.x > p.sizeInPx.x)
            {
                p.cursor.x = 0;
                p.cursor.y = gapY + p.nextLineY;
                p.lineOpen = false;
            }
            if (p.lineOpen)
                p.cursor.x += gapX;
            p.lineOpen = true;
            f.localPos = {f.marginPx.x + p.cursor.x, p.cursor.y + f.marginPx.y};
            p.contentSize.x = std::max(p.contentSize.x, p.cursor.x + f.sizeOutPx.x);
            p.contentSize.y = std::max(p.contentSize.y, f.sizeOutPx.y + p.cursor.y);
            p.nextLineY = p.contentSize.y;
            p.cursor.x += f.sizeOutPx.x;
            if (f.endLine)
            {
                p.cursor.x = 0;
                p.lineOpen = false;
                p.cursor.y = gapY + p.contentSize.y;
            }
        }
        break;
    }
    f.rect = {f.localPos.x, f.localPos.y, f.localPos.x + f.sizePx.x, f.localPos.y + f.sizePx.y};
}

namespace
{
// Flow: each line's free width shared among its Percent children, and the
// Percent sizes of the others.
void FlowChildren(UIFrame& f, float s)
{
    const float gapX = Rounded(f.gapRounded, s, f.gap).x;
    const size_t total = f.children.size();
    // Shared by every frame: the children are flowed after their use.
    static std::vector<FlowLine> lines;
    static std::vector<uint8_t> inlineShown;
    inlineShown.resize(total);
    lines.clear();
    lines.emplace_back();
    bool percentWidths = false;
    bool percentHeights = false;
    for (size_t i = 0; i < total; ++i)
    {
        const UIFrame& c = *f.children[i];
        const bool shown = IsInlineVisible(c);
        inlineShown[i] = shown;
        FlowLine& line = lines.back();
        if (shown)
        {
            line.hasItems = true;
            percentWidths = percentWidths || c.sizeTypeX == UISizeType::Percent;
            if (c.sizeTypeY == UISizeType::Percent)
            {
                percentHeights = true;
                line.percentHeight = std::max(line.percentHeight, c.size.y * 0.01F);
            }
            else
                line.fixedHeight = std::max(line.fixedHeight, c.sizeOutPx.y);
        }
        if ((shown && c.endLine) || i + 1 == total)
        {
            line.end = i + 1;
            if (i + 1 < total)
                lines.emplace_back().begin = i + 1;
        }
    }

    // Each line's free width shared among its Percent children.
    for (const FlowLine& l : lines)
    {
        if (!percentWidths)
            break;
        int count = 0;
        float percentSum = 0;
        float fixedSum = 0;
        for (size_t i = l.begin; i < l.end; ++i)
        {
            const UIFrame& c = *f.children[i];
            if (!inlineShown[i])
                continue;
            ++count;
            if (c.sizeTypeX == UISizeType::Percent)
            {
                percentSum += c.size.x * 0.01F;
                fixedSum += 2 * c.marginPx.x;
            }
            else
                fixedSum += c.sizeOutPx.x;
        }
        const float free = std::max(0.0F, f.sizeInPx.x - fixedSum - static_cast<float>(std::max(count - 1, 0)) * gapX);
        const float k = percentSum > 1 ? 1 / percentSum : 1;
        float acc = 0;
        float prev = 0;
        for (size_t i = l.begin; i < l.end; ++i)
        {
            UIFrame& c = *f.children[i];
            if (!inlineShown[i] || c.sizeTypeX != UISizeType::Percent)
                continue;
            acc += c.size.x * 0.01F * k * free;
            c.SetSizePxX(RoundPx(acc) - prev);
            prev = RoundPx(acc);
        }
    }

    for (UIFrame* child : f.children)
    {
        UIFrame& c = *child;
        if (c.posType == UIPosType::Inline || !c.shownInLayout)
            continue;
        if (c.sizeTypeX == UISizeType::Percent)
            c.SetSizePxX(RoundPx(c.size.x * 0.01F * f.sizeInPx.x));
        if (c.sizeTypeY == UISizeType::Percent)
            c.SetSizePxY(RoundPx(c.size.y * 0.01F * f.sizeInPx.y));
    }

    // The lines' heights, shared among the lines with Percent children.
    if (percentHeights)
        FlowLineHeights(f, s, lines, inlineShown);
}

// Place: the Inline children on their lines, by justifyContent and
// alignSelf.
void PlaceChildren(UIFrame& f, float s)
{
    f.contentSize = {0, 0};
    f.cursor = {0, 0};
    f.nextLineY = 0;
    if (f.text && f.sizeTypeX == UISizeType::Percent)
        f.text->CompileText();
    // A frame without children has nothing to place, nor to scroll.
    if (f.children.empty())
        return;
    Vec2 scroll{0, 0};
    if (const UIScroll* state = f.GetContainerScroll())
        scroll = state->pos;
    const auto [gapX, gapY] = Rounded(f.gapRounded, s, f.gap);
    const float width = f.sizeInPx.x;
    float y = 0;
    size_t start = 0;
    const size_t total = f.children.size();
    while (start < total)
    {
        float used = 0;
        float lineHeight = 0;
        int count = 0;
        size_t end = start;
        for (; end < total; ++end)
        {
            const UIFrame& c = *f.children[end];
            if (!IsInlineVisible(c))
                continue;
            if (count > 0)
            {
                if (f.overflow == UIOverflow::Wrap && used + gapX + c.sizeOutPx.x > width)
                    break;
                used += gapX;
            }
            used += c.sizeOutPx.x;
            lineHeight = std::max(lineHeight, c.sizeOutPx.y);
            ++count;
            if (c.endLine)
            {
                ++end;
                break;
            }
        }
        const float free = std::max(0.0F, width - used);
        float offset = 0;
        float spacing = 0;
        switch (f.justifyContent)
        {
        case UIJustify::Start:
            break;
        case UIJustify::Center:
            offset = free * 0.5F;
            break;
        case UIJustify::End:
            offset = free;
            break;
        case UIJustify::SpaceBetween:
            spacing = count > 1 ? free / static_cast<float>(count - 1) : 0;
            break;
        case UIJustify::SpaceAround:
            if (count > 0)
            {
                spacing = free / static_cast<float>(count);
                offset = spacing * 0.5F;
            }
            break;
        }
        float x = offset;
        bool first = true;
        for (size_t i = start; i < end; ++i)
        {
            UIFrame& c = *f.children[i];
            if (!IsInlineVisible(c))
                continue;
            if (!first)
                x += spacing + gapX;
            first = false;
            const UIAlign align = c.alignSelf == UIAlign::Auto ? f.alignItems : c.alignSelf;
            float dy = 0;
            if (align == UIAlign::Center)
                dy = (lineHeight - c.sizeOutPx.y) * 0.5F;
            else if (align == UIAlign::End)
                dy = lineHeight - c.sizeOutPx.y;
            else if (align == UIAlign::Stretch)
                c.SetSizePxY(lineHeight - 2 * c.marginPx.y);
            Vec2 p{x + c.marginPx.x - scroll.x, dy + y + c.marginPx.y - scroll.y};
            if (c.pixelSnap)
                p = {RoundPx(p.x), RoundPx(p.y)};
            c.localPos = p;
            x += c.sizeOutPx.x;
            f.contentSize.x = std::max(f.contentSize.x, x);
            f.contentSize.y = std::max(f.contentSize.y, lineHeight + y);
        }
        if (count > 0)
            y += lineHeight + gapY;
        // A line without visible Inline frames runs to the end.
        start = std::max(end, start + 1);
    }
    f.nextLineY = f.contentSize.y;
}
} // namespace

// One walk: a frame's flow before its children's walks, its place after.
// Both orders give what a flow of the whole tree and then a place would:
// a frame's flow still comes before its parent's place, which may stretch
// it, and a frame's place reads nothing that its parent's place writes.
void UI::FlowAndPlaceFrame(UIFrame& f)
{
    if (!f.shownInLayout)
        return;
    if (!f.children.empty())
        FlowChildren(f, mScale);
    for (UIFrame* child : f.children)
        FlowAndPlaceFrame(*child);
    PlaceChildren(f, mScale);
}

void UI::SnapFrame(UIFrame& f, TVector2<float> origin)
{
    const Vec2 a{origin.x + f.localPos.x, origin.y + f.localPos.y};
    Vec2 content{a.x + f.paddingPx.x, a.y + f.paddingPx.y};
    if (f.pixelSnap)
    {
        f.rect = {a.x, a.y, RoundPx(a.x + f.sizePx.x), RoundPx(a.y + f.sizePx.y)};
        content = {RoundPx(content.x), RoundPx(content.y)};
    }
    else
        f.rect = {a.x, a.y, a.x + f.sizePx.x, a.y + f.sizePx.y};
    f.posPx = a;
    for (UIFrame* child : f.children)
        SnapFrame(*child, content);
}

void UI::MoveRootFrame(UIFrame& root, TVector2<float> p)
{
    root.pos = p;
    root.localPos = p;
    SnapFrame(root, {0, 0});
}
} // namespace ke::ui
