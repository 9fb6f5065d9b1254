#include "UI/UITypes.h"

#include "Core/KEType/KEType.h"
#include "UI/UIFrame.h"

namespace ke::ui
{
void RegisterUITypes()
{
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    KETypeRegisterEnum<UIPosType>(400, "Inline", UIPosType::Inline, "Fixed", UIPosType::Fixed, "Percent",
                                  UIPosType::Percent);
    KETypeRegisterEnum<UISizeType>(401, "Units", UISizeType::Units, "Percent", UISizeType::Percent, "ByContent",
                                   UISizeType::ByContent, "Ratio", UISizeType::Ratio);
    KETypeRegisterEnum<UIPropertyMode>(402, "Default", UIPropertyMode::Default, "Inherit", UIPropertyMode::Inherit,
                                       "Override", UIPropertyMode::Override);
    KETypeRegisterEnum<UITextureScaleMode>(408, "Stretch", UITextureScaleMode::Stretch, "Fit",
                                           UITextureScaleMode::Fit, "FitWidth", UITextureScaleMode::FitWidth,
                                           "FitHeight", UITextureScaleMode::FitHeight, "FrameStretch",
                                           UITextureScaleMode::FrameStretch);
    KETypeRegisterEnum<UIRelativeTo>(410, "Viewport", UIRelativeTo::Viewport, "Window", UIRelativeTo::Window);
    KETypeRegisterEnum<UIAlign>(411, "Auto", UIAlign::Auto, "Start", UIAlign::Start, "Center", UIAlign::Center,
                                "End", UIAlign::End, "Stretch", UIAlign::Stretch);
    KETypeRegisterEnum<UIJustify>(412, "Start", UIJustify::Start, "Center", UIJustify::Center, "End",
                                  UIJustify::End, "SpaceBetween", UIJustify::SpaceBetween, "SpaceAround",
                                  UIJustify::SpaceAround);
    KETypeRegisterEnum<UIOverflow>(413, "Hidden", UIOverflow::Hidden, "Wrap", UIOverflow::Wrap);
}
} // namespace ke::ui
