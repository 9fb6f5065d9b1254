// The transform loops of layouts 0-4 in PixelUtils.cpp's LayoutIndex
// order: RGB888, RGBA8888, BGR888, BGRA8888, RGB565.

#include "Core/Image/PixelTransformRows.h"

namespace ke::pixeltransform
{
std::array<Loop, 8> LoopsOfLayouts0To4(int index)
{
    static constexpr std::array<std::array<Loop, 8>, 5> kLoops = {
        LoopsOf<pixellayout::RGB888>(),
        LoopsOf<pixellayout::RGBA8888>(),
        LoopsOf<pixellayout::BGR888>(),
        LoopsOf<pixellayout::BGRA8888>(),
        LoopsOf<pixellayout::RGB565>(),
    };
    return kLoops[index];
}
} // namespace ke::pixeltransform
