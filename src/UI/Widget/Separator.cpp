/*
 * Draws the line with the widget's own frame, without any sub frame: both constructors shape it
 * through SetDefaults, and RefreshStyle and ApplyTextStyle later set again the colour and the
 * glyph that the frame holds as copies.
 */
#include "UI/Widget/Separator.h"

#include "Core/File/XFile.h"
#include "UI/UIStyleConfig.h"
#include "UI/Widget/WidgetLuaApi.h"

namespace ke::ui
{
namespace
{
constexpr uint16_t kSeparatorVersion = 1;
} // namespace

Separator::Separator()
{
    SetDefaults();
}

Separator::Separator(Widget* parent) : Widget(parent)
{
    SetDefaults();
}

void Separator::SetDefaults()
{
    SetBgFrame(false);
    mFrame.SetSizeAndSizing({100, 1}, UISizeType::Percent, UISizeType::Units);
    mFrame.SetEndLine(true);
    mFrame.SetGlyph("solid", UITextureScaleMode::Stretch);
    mFrame.SetGlyphColor(GetConfig().inputBorder);
}

TVector2<float> Separator::GetDefaultPadding(const StyleConfig& /*config*/) const
{
    return {0, 0};
}

TVector2<float> Separator::GetDefaultMargin(const StyleConfig& config) const
{
    return config.marginSeparator;
}

void Separator::RefreshStyle()
{
    // SetDefaults stored the colour in the frame at construction, so a new style shows only once
    // it is set here again.
    mFrame.SetGlyphColor(GetConfig().inputBorder);
    Widget::RefreshStyle();
}

void Separator::ApplyTextStyle()
{
    Widget::ApplyTextStyle();
    // The off background frame took the line's glyph; its colour stayed.
    if (!mBgFrame)
        mFrame.SetGlyph("solid", UITextureScaleMode::Stretch);
}

void Separator::Save(XFile& file) const
{
    // The separator's tag goes before the base record, and Load must read the two in the same
    // order.
    file.SaveTypeVer(kSeparatorTypeId, kSeparatorVersion);
    Widget::Save(file);
}

void Separator::Load(XFile& file)
{
    file.LoadTypeVer(kSeparatorTypeId, kSeparatorVersion);
    Widget::Load(file);
}

void Separator::LuaReg(ke::lua::StateView state)
{
    LuaRegWidgetClass<Separator>(state, "Separator");
    Widget::AddLuaDocs("Separator").PushToLua(state);
}
} // namespace ke::ui
