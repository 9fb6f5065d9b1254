#pragma once

#include "Core/KEType/CoreTypeIds.h"

inline constexpr uint16_t kButtonTypeId = 301;
constexpr KEType kDialTypeId = 0x3E7;
// Not type ids: a name of CoreTypeIds.h, a version, a count.
inline constexpr uint16_t kPanelTypeId = ke::CoreTypeId::Button;
constexpr uint16_t kButtonVersion = 2;
inline constexpr KEType kWidgetCount = 40;

inline void RegisterWidgets()
{
    KETypeRegisterEnum<Side>(
        301, "Left", 0, "Right", 1);
    KETypeRegister<Knob>(ke::CoreTypeId::Knob, 1);
}
