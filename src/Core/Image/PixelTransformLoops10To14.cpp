// The transform loops of layouts 10-14 in PixelUtils.cpp's LayoutIndex
// order: RGB16U, RGBA16U, Int8, Int16, UInt16.

#include "Core/Image/PixelTransformRows.h"

namespace ke::pixeltransform
{
std::array<Loop, 8> LoopsOfLayouts10To14(int index)
{
    static constexpr std::array<std::array<Loop, 8>, 5> kLoops = {
        LoopsOf<pixellayout::RGB16U>(),
        LoopsOf<pixellayout::RGBA16U>(),
        LoopsOf<pixellayout::Int8>(),
        LoopsOf<pixellayout::Int16>(),
        LoopsOf<pixellayout::UInt16>(),
    };
    return kLoops[index];
}
} // namespace ke::pixeltransform
