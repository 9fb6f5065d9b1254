// The transform loops of layouts 5-9 in PixelUtils.cpp's LayoutIndex
// order: RGBA5551, RGBA4444, RGB10A2, OneByte, LA88.

#include "Core/Image/PixelTransformRows.h"

namespace ke::pixeltransform
{
std::array<Loop, 8> LoopsOfLayouts5To9(int index)
{
    static constexpr std::array<std::array<Loop, 8>, 5> kLoops = {
        LoopsOf<pixellayout::RGBA5551>(),
        LoopsOf<pixellayout::RGBA4444>(),
        LoopsOf<pixellayout::RGB10A2>(),
        LoopsOf<pixellayout::OneByte>(),
        LoopsOf<pixellayout::LA88>(),
    };
    return kLoops[index];
}
} // namespace ke::pixeltransform
