#pragma once

// The table of PixelTransformJob's 160 transform loops, one function per
// five layouts, each defined in a file of its own (PixelTransformLoops*.cpp)
// from the template in PixelTransformRows.h.

#include "Core/Image/PixelUtils.h"

#include <array>

namespace ke::pixeltransform
{
using Loop = void (PixelTransformJob::*)() const;

// The loops of the layouts in LayoutIndex's order, five to a file: 0-4,
// 5-9, 10-14 and 15-19, `index` counting within the five.
std::array<Loop, 8> LoopsOfLayouts0To4(int index);
std::array<Loop, 8> LoopsOfLayouts5To9(int index);
std::array<Loop, 8> LoopsOfLayouts10To14(int index);
std::array<Loop, 8> LoopsOfLayouts15To19(int index);
} // namespace ke::pixeltransform
