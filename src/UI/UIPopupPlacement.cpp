/*
 * Picks side, size and start from the arguments alone, clamping the start last.
 */
#include "UI/UIPopupPlacement.h"

#include <algorithm>

namespace ke::ui
{
AxisPlacement PlaceOnAxis(float anchorStart, float anchorEnd, float size, float limit, float gap, float margin,
                          float minSize)
{
    AxisPlacement placed{anchorEnd + gap, size, false, false};
    const float spaceAfter = limit - anchorEnd - margin;
    const float needed = size + gap;
    const float spaceBefore = anchorStart - margin;
    if (spaceAfter < needed)
    {
        if (needed <= spaceBefore)
        {
            // With an anchor from 80 to 100, size 50, limit 120, gap 2 and margin 4, 16 is free
            // after and 76 before; 52 is needed, so the box starts at 28.
            placed.before = true;
            placed.start = anchorStart - size - gap;
        }
        else
        {
            placed.shrunk = true;
            placed.before = spaceBefore > spaceAfter;
            if (minSize > 0)
                placed.size = std::max(std::max(spaceAfter, spaceBefore) - gap, minSize);
            // Uses the size after the cut: in that example a size of 90 with minSize 20 becomes 74
            // and starts at 4.
            if (spaceAfter < spaceBefore)
                placed.start = anchorStart - placed.size - gap;
        }
    }
    placed.start = std::max(std::min(placed.start, limit - placed.size - margin), margin);
    return placed;
}
} // namespace ke::ui
