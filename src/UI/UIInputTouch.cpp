// Touch scrolling of the UI manager: a press in a scrollable widget pans it
// once the finger has moved far enough, the release flings it on with the
// speed of the last tenth of a second, and the fling slows down frame by
// frame. A touch press held still for long enough drags its widget.

#include "UI/UI.h"
#include "UI/UIScroll.h"
#include "UI/Widget/Widget.h"

#include <algorithm>
#include <cmath>

namespace ke::ui
{
namespace
{
// Slots in the sample ring; a seventeenth sample overwrites the first.
constexpr int kSampleRing = 16;
constexpr double kFlingWindow = 0.1;
// Compared with squared speeds, so no root is needed. It stands for 40 units a second, the least
// speed that starts a fling or keeps one going.
constexpr float kMinFlingSpeedSquared = 1600;
constexpr float kMaxFlingSpeed = 8000;
constexpr double kLongPress = 0.45;

bool CanScrollX(const UIScroll& scroll)
{
    return scroll.scrollX && scroll.maxScroll.x > 0;
}

bool CanScrollY(const UIScroll& scroll)
{
    return scroll.scrollY && scroll.maxScroll.y > 0;
}
} // namespace

// Leaves mTouchPressWidget alone, so a press whose scrolling is dropped here can still become a
// long-press drag. Old samples stay in the ring, but a count of 0 hides them.
void UI::ResetTouchScroll()
{
    mTouchScrollCandidate = false;
    mTouchScrollTracking = false;
    mTouchFling = false;
    mTouchScrollContainer.reset();
    mTouchSampleCount = 0;
    mTouchSampleIndex = 0;
    mFlingVelocity = {0, 0};
    mFlingStartTime = 0;
}

// mTouchSampleIndex is the slot to write next, so the newest sample sits one slot before it,
// wrapping from 0 to 15.
void UI::PushTouchSample(TVector2<float> position, double time)
{
    mTouchSamples[static_cast<size_t>(mTouchSampleIndex)] = position;
    mTouchSampleTimes[static_cast<size_t>(mTouchSampleIndex)] = time;
    mTouchSampleIndex = (mTouchSampleIndex + 1) % kSampleRing;
    mTouchSampleCount = std::min(mTouchSampleCount + 1, kSampleRing);
}

// Success is read from mDragging after DragStart. Without it the function leaves the scroll state
// and the pressed widget alone, so the finger may still scroll.
bool UI::StartTouchDrag()
{
    if (!mTouchPressWidget || mTouchPressWidget->mDestroyed)
        return false;
    // This copy keeps the widget alive even if mTouchPressWidget is reset during DragStart.
    const std::shared_ptr<Widget> widget = mTouchPressWidget;
    Widget* source = nullptr;
    widget->DragStart(source);
    if (!mDragging)
        return false;
    ResetTouchScroll();
    if (const std::shared_ptr<Widget> pressed = mPressedWidget)
        pressed->PressCancel();
    SetHovered(nullptr, nullptr);
    return true;
}

void UI::UpdateTouchPress()
{
    if (!mTouchPressWidget)
        return;
    if (mDragging || mTouchScrollTracking)
    {
        mTouchPressWidget.reset();
        return;
    }
    if (Now() - mTouchPressTime < kLongPress)
        return;
    StartTouchDrag();
    // One attempt per press.
    mTouchPressWidget.reset();
}

// Returns true once the finger pans the container, false while the move is too short or when
// scrolling is given up. The offset is worked out from the start of the press, not from the last
// move, so rounding errors don't add up: start offset 100 and a finger going from y 300 to 280 ask
// for 120.
bool UI::DragScroll(TVector2<float> position)
{
    UIScroll* scroll = mTouchScrollContainer ? mTouchScrollContainer->GetScroll() : nullptr;
    if (!scroll || (!CanScrollX(*scroll) && !CanScrollY(*scroll)))
    {
        ResetTouchScroll();
        return false;
    }
    bool canX = CanScrollX(*scroll);
    bool canY = CanScrollY(*scroll);
    const TVector2<float> d{mTouchScrollStartPos.x - position.x, mTouchScrollStartPos.y - position.y};
    if (!mTouchScrollTracking)
    {
        const float t = std::round(8 * mScale);
        // An axis has to outweigh the other one only when that other can't scroll. With a
        // threshold of 8 and only y scrollable, a move of (20, 12) starts nothing, being mainly
        // sideways; with both scrollable it starts.
        const bool vertical = canY && std::fabs(d.y) > t && (canX || std::fabs(d.y) >= std::fabs(d.x));
        const bool horizontal = canX && std::fabs(d.x) > t && (canY || std::fabs(d.x) >= std::fabs(d.y));
        if (!vertical && !horizontal)
            return false;
        mTouchScrollTracking = true;
        mTouchPressWidget.reset();
        if (const std::shared_ptr<Widget> pressed = mPressedWidget)
            pressed->PressCancel();
        SetHovered(nullptr, nullptr);
        // Those handlers may have taken the scrolling away or deleted the
        // container, and its scroll state with it.
        scroll = mTouchScrollContainer && !mTouchScrollContainer->mDestroyed ? mTouchScrollContainer->GetScroll()
                                                                             : nullptr;
        if (!scroll)
        {
            ResetTouchScroll();
            return false;
        }
        // The handlers may also have changed the scroll flags or ranges, so both answers are taken
        // again.
        canX = CanScrollX(*scroll);
        canY = CanScrollY(*scroll);
    }
    // From here both scrollable axes follow the finger, whichever one passed the threshold.
    if (canY)
        scroll->SetScrollY(mTouchScrollStartOffset.y + d.y);
    if (canX)
        scroll->SetScrollX(mTouchScrollStartOffset.x + d.x);
    PushTouchSample(position, Now());
    return true;
}

// Speed is the finger's displacement over time, negated because the offset grows as the finger
// moves up or left: y from 500 to 420 in 0.08 seconds gives 1000.
void UI::StartFling()
{
    TVector2<float> velocity{0, 0};
    if (mTouchSampleCount >= 2)
    {
        const int newest = (mTouchSampleIndex + kSampleRing - 1) % kSampleRing;
        int oldest = newest;
        // Walks back from the newest sample and stops at the first one outside the window. If no
        // other sample fits, oldest stays equal to newest, dt is 0 and no fling starts.
        for (int back = 1; back < mTouchSampleCount; ++back)
        {
            const int slot = (newest + kSampleRing - back) % kSampleRing;
            if (mTouchSampleTimes[static_cast<size_t>(newest)] - mTouchSampleTimes[static_cast<size_t>(slot)] > kFlingWindow)
                break;
            oldest = slot;
        }
        const double dt = mTouchSampleTimes[static_cast<size_t>(newest)] - mTouchSampleTimes[static_cast<size_t>(oldest)];
        if (dt > 0)
        {
            const TVector2<float>& a = mTouchSamples[static_cast<size_t>(oldest)];
            const TVector2<float>& b = mTouchSamples[static_cast<size_t>(newest)];
            velocity = {static_cast<float>(-(b.x - a.x) / dt), static_cast<float>(-(b.y - a.y) / dt)};
        }
    }
    const float speedSquared = velocity.x * velocity.x + velocity.y * velocity.y;
    if (speedSquared < kMinFlingSpeedSquared)
    {
        ResetTouchScroll();
        return;
    }
    // One factor for both axes keeps the direction: (6000, 8000) has speed 10000 and becomes
    // (4800, 6400).
    if (speedSquared > kMaxFlingSpeed * kMaxFlingSpeed)
    {
        const float factor = kMaxFlingSpeed / std::sqrt(speedSquared);
        velocity = {velocity.x * factor, velocity.y * factor};
    }
    mTouchScrollTracking = false;
    mTouchFling = true;
    mTouchScrollCandidate = false;
    mFlingVelocity = velocity;
    mFlingStartTime = Now();
    mKineticStepTime = mFlingStartTime;
}

void UI::UpdateKineticScroll()
{
    if (!mTouchFling)
        return;
    UIScroll* scroll = mTouchScrollContainer && !mTouchScrollContainer->mDestroyed ? mTouchScrollContainer->GetScroll()
                                                                                    : nullptr;
    if (!scroll)
    {
        ResetTouchScroll();
        return;
    }
    const double now = Now();
    double dt = now - mKineticStepTime;
    mKineticStepTime = now;
    // With no time passed the offset would not change, and the checks below would take that for a
    // blocked axis and stop the fling.
    if (dt <= 0)
        return;
    // After a stall of half a second, a fling at 1000 moves 100 units instead of 500.
    dt = std::min(dt, 0.1);
    const float oldY = scroll->pos.y;
    if (!CanScrollY(*scroll) || mFlingVelocity.y == 0)
        mFlingVelocity.y = 0;
    else
    {
        scroll->SetScrollY(oldY + mFlingVelocity.y * static_cast<float>(dt));
        if (scroll->pos.y == oldY)
            mFlingVelocity.y = 0;
    }
    const float oldX = scroll->pos.x;
    if (!CanScrollX(*scroll) || mFlingVelocity.x == 0)
        mFlingVelocity.x = 0;
    else
    {
        scroll->SetScrollX(oldX + mFlingVelocity.x * static_cast<float>(dt));
        if (scroll->pos.x == oldX)
            mFlingVelocity.x = 0;
    }
    // Slowing depends on time, not on the frame count: two steps of 0.05 seconds leave the same
    // 55% of the speed as one of 0.1.
    const auto decay = static_cast<float>(std::exp(-6 * dt));
    mFlingVelocity = {mFlingVelocity.x * decay, mFlingVelocity.y * decay};
    // Also ends the fling when both axes were stopped above, as their speed is then 0.
    if (mFlingVelocity.x * mFlingVelocity.x + mFlingVelocity.y * mFlingVelocity.y < kMinFlingSpeedSquared)
        ResetTouchScroll();
}
} // namespace ke::ui
