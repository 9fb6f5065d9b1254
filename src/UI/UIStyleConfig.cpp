#include "UI/UIStyleConfig.h"

#include <cmath>

namespace ke::ui
{
void StyleConfig::ScaleFrom(float uiScale, const StyleConfig& base)
{
    const auto scaled = [uiScale](TVector2<float> v) {
        return TVector2<float>{std::round(v.x * uiScale), std::round(v.y * uiScale)};
    };
    scale = uiScale;
    margin = scaled(base.margin);
    marginSeparator = scaled(base.marginSeparator);
    padding = scaled(base.padding);
    paddingWindow = scaled(base.paddingWindow);
    paddingInputbox = scaled(base.paddingInputbox);
    paddingVectorbox = scaled(base.paddingVectorbox);
}

const StyleConfig& GetConfig()
{
    static const StyleConfig defaults;
    return defaults;
}
} // namespace ke::ui
