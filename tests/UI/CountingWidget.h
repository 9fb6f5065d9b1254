#pragma once

// A widget without a window that counts the layout and redraw marks its
// frames and texts raise.

#include "UI/Widget/Widget.h"

namespace ke::test
{
class CountingWidget : public ke::ui::Widget
{
public:
    CountingWidget() : Widget(nullptr) {}
    void MarkLayoutDirty() override { ++layouts; }
    void MarkRedraw() override { ++redraws; }
    int layouts = 0;
    int redraws = 0;
};
} // namespace ke::test
