#pragma once

// Placement of a popup-like box next to an anchor along one axis, in pixels.
//
// The box goes after the anchor (start = anchorEnd + gap) when it fits
// before limit - margin; else before it when it fits after margin; else it
// is shrunk: it goes on the side with more room, cut to that room less the
// gap but not below minSize (a minSize of 0 keeps the size). Then the start
// is kept inside [margin, limit - size - margin], the lower end winning.

namespace ke::ui
{
struct AxisPlacement
{
    float start = 0;
    float size = 0;
    bool before = false;
    bool shrunk = false;
};

AxisPlacement PlaceOnAxis(float anchorStart, float anchorEnd, float size, float limit, float gap, float margin,
                          float minSize);
} // namespace ke::ui
