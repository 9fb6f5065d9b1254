#pragma once

// UIScroll: the scroll bars of a container frame. Construction moves the
// owner's drawn children into a new content frame (which also takes the
// owner's margin and padding) and adds a vertical track and a horizontal
// track, each with a thumb, tinted from the style; destruction gives the
// children, margin and padding back and lets go of the bar frames (the UI
// manager frees them in its next Update, at once without one), unless the
// owning widget is destroyed.
//
// Offsets are pixels, 0 to maxScroll per axis. Set* move at once, Target*
// set where Animate goes: 15 per second of the remaining distance but at
// least 140 UI units per second, snapping in the last half pixel. Wheel
// deltas are UI units, positive towards the start; an immediate wheel keeps
// the fraction of a pixel for the next one. Update, after layout, derives
// maxScroll and the thumbs from the content frame's view size (sizeInPx)
// and contentSize. The press state of a thumb drag lives in the UI manager,
// so one bar is dragged at a time; without a manager the pointer calls do
// nothing. Changes notify the owner frame.
//
// Main thread only.

#include "Core/Math/Vector.h"

namespace ke::ui
{
class UIFrame;

class UIScroll
{
public:
    using Vec2 = TVector2<float>;

    explicit UIScroll(UIFrame* owner);
    ~UIScroll();
    UIScroll(const UIScroll&) = delete;
    UIScroll& operator=(const UIScroll&) = delete;

    void SetBarsVisible(bool x, bool y);
    // A thin vertical bar: a transparent track and a narrow thumb at its
    // right edge, at least ScrollThumbMin units high.
    void SetThin(bool mode);
    // True (the layout redraws).
    bool Update();
    void ResetColors();
    void SetScrollX(float offset);
    void SetScrollY(float offset);
    void SetTargetX(float offset);
    void SetTargetY(float offset);
    // True while an offset still moves.
    bool Animate(float dt);

    void OnThumbHover(const UIFrame* frame);
    void OnHoverEnd(const UIFrame* frame);
    void OnThumbPressStart(const UIFrame* frame, Vec2 position);
    void OnPressEnd();
    void OnThumbDrag(const UIFrame* frame, Vec2 position);
    // True when something scrolled.
    bool OnMouseWheel(Vec2 delta, bool immediate);

    UIFrame* owner = nullptr;
    bool scrollX = false;
    bool scrollY = false;
    Vec2 pos{};
    Vec2 target{};
    Vec2 wheelRest{};
    Vec2 maxScroll{};
    UIFrame* content = nullptr;
    UIFrame* trackX = nullptr;
    UIFrame* trackY = nullptr;
    UIFrame* thumbY = nullptr;
    UIFrame* thumbX = nullptr;
    bool thin = false;

private:
    // Sets an offset (and its target) at once.
    void Scroll(float& offset, float& aim, float value, float max);
    void Aim(float& aim, float value, float max);
};
} // namespace ke::ui
