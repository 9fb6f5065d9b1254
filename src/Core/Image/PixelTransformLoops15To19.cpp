// The transform loops of layouts 15-19 in PixelUtils.cpp's LayoutIndex
// order: Int32, UInt32, R32f, RGB32f, RGBA32f.

#include "Core/Image/PixelTransformRows.h"

namespace ke::pixeltransform
{
std::array<Loop, 8> LoopsOfLayouts15To19(int index)
{
    static constexpr std::array<std::array<Loop, 8>, 5> kLoops = {
        LoopsOf<pixellayout::Int32>(),
        LoopsOf<pixellayout::UInt32>(),
        LoopsOf<pixellayout::R32f>(),
        LoopsOf<pixellayout::RGB32f>(),
        LoopsOf<pixellayout::RGBA32f>(),
    };
    return kLoops[index];
}
} // namespace ke::pixeltransform
