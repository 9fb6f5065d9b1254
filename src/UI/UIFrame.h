#pragma once

// UIFrame: the rectangle record of the UI. Every widget embeds one as its
// own frame; a widget that draws more rectangles hangs further frames under
// it as sub-frames. This holds the frame's draw tree and the working fields
// that the layout writes; the frame never lays itself out or draws itself.
//
// Draw tree: `children` lists, in paint order and without owning them, the
// sub-frames and the own frames of the child widgets (the widget tree keeps
// those in step with its children). `subFrames` owns the sub-frames, which
// die with this frame. `owner` is the widget that the frame belongs to (a
// sub-frame's owner is its creator's owner) and receives the notices: a
// change that matters to the layout calls the owner's MarkLayoutDirty while
// the frame is visible, and nothing while it is hidden.
//
// Lengths of the working fields are pixels, y downwards. Main thread only.

#include "Core/Math/Vector.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace ke::ui
{
class Widget;

class UIFrame
{
public:
    // A new default frame under this one, drawn last (AddSubFrame) or first,
    // under all others (AddSubFrameFront).
    UIFrame* AddSubFrame();
    UIFrame* AddSubFrameFront();
    // Takes the first occurrence of the frame out of `children` without
    // destroying it; no effect when it is not there.
    void RemoveDrawChild(const UIFrame* frame);

    // The owner's MarkLayoutDirty when the frame is visible.
    void NotifyChanged();
    // `visible` and the owner's own visibility.
    bool IsVisible() const;
    // This record, plus every frame of `children` that belongs to the given
    // widget (the frames of child widgets are counted by those widgets).
    uint64_t CalcMemoryUsage(const Widget* widget) const;

    bool visible = true;

    std::vector<std::unique_ptr<UIFrame>> subFrames;
    UIFrame* parent = nullptr;
    Widget* owner = nullptr;
    std::vector<UIFrame*> children;

    // Written by the layout.
    TVector2<float> sizePx{};
    std::array<float, 4> rect{}; // x0, y0, x1, y1

private:
    UIFrame* InsertSubFrame(bool front);
};
} // namespace ke::ui
