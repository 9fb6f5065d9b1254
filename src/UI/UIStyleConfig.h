#pragma once

// The UI's style values that the widget base reads: default spacing and
// corner rounding per widget kind, in UI units (pixels at UI scale 1).
//
// GetConfig gives the style record of the UI manager; while no manager
// exists (tools, tests) it is one process-wide record with the defaults,
// built on first use and never changed. Main thread only.

#include "Core/Math/Vector.h"

namespace ke::ui
{
struct StyleConfig
{
    float scale = 1;
    TVector2<float> margin{3, 3};
    TVector2<float> marginSeparator{0, 3};
    TVector2<float> padding{3, 3};
    TVector2<float> paddingWindow{8, 8};
    TVector2<float> paddingText{6, 0};
    TVector2<float> paddingInputbox{12, 12};
    TVector2<float> paddingVectorbox{0, 3};
    float rounding = 6;
    float roundingInputbox = 12;
    float roundingPanel = 10;
    float roundingWindow = 14;
};

const StyleConfig& GetConfig();
} // namespace ke::ui
