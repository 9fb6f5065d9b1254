/*
 * Shows one stored colour on a sub-frame and opens the colour picker when pressed. mValue holds
 * the colour exactly as assigned, while ShowSwatch turns it into clamped bytes for display. The
 * outer frame's glyph colour is separate and follows hover and press. SetColor is the path that
 * updates both the value and the swatch; the loaders write mValue alone.
 */
#include "UI/Widget/Colorbox.h"

#include "Core/File/XFile.h"
#include "Core/KEType/KEType.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/LuaVectorChecks.h"
#include "Core/XNode/XNode.h"
#include "UI/UI.h"
#include "UI/UILua.h"
#include "UI/UIStyleConfig.h"
#include "UI/UIText.h"
#include "UI/Widget/ColorBytes.h"
#include "UI/Widget/WidgetLuaApi.h"

#include <stdexcept>

namespace ke::ui
{
namespace
{
constexpr uint16_t kColorboxVersion = 1;
// Matches the initial mValue. Saving leaves this colour out and loading falls back to it, so
// changing it would alter what trees without the key mean.
constexpr Colorf kWhite{1, 1, 1, 1};

using ke::lua::Reference;

} // namespace

Colorbox::Colorbox()
{
    SetDefaults();
}

Colorbox::Colorbox(Widget* parent) : Widget(parent)
{
    SetDefaults();
}

void Colorbox::SetDefaults()
{
    mFrame.SetSize({150, 30});
    mFrame.SetGlyph("solid", UITextureScaleMode::FrameStretch);
    mFrame.SetGlyphColor(GetConfig().buttonBgNormal);
    mFrame.SetPaddingWithMode({0, 0}, UIPropertyMode::Override);
    mSwatch = mFrame.AddSubFrame();
    mSwatch->SetSizeAndSizing({100, 100}, UISizeType::Percent, UISizeType::Percent);
    mSwatch->SetText(std::string());
    mSwatch->text->SetAlign({0.5F, 0.5F});
    // Comes last because it needs the swatch frame to exist.
    ShowSwatch();
}

uint64_t Colorbox::GetMemoryUsage() const
{
    return CalcMemoryUsage() + sizeof(mValue) + sizeof(mSwatch);
}

// Compares bytes, not fractions: going from 1.0 to 1.5 in a channel changes no byte and asks for
// no redraw.
void Colorbox::ShowSwatch()
{
    const Colori bytes = ClampedColorBytes(mValue);
    if (mSwatch->bgColor == bytes)
        return;
    mSwatch->bgColor = bytes;
    MarkRedraw();
}

void Colorbox::RefreshStyle()
{
    ShowSwatch();
    const StyleConfig& config = GetConfig();
    mFrame.SetGlyphColor(IsHoveredWidget(this) ? config.buttonBgHover : config.buttonBgNormal);
}

void Colorbox::ApplyTextStyle()
{
    // The base call goes first, so that the box's own fill is the one that remains.
    Widget::ApplyTextStyle();
    // A colour box has no children: its refresh is only its own colours.
    RefreshStyle();
}

ke::lua::Reference Colorbox::GetLuaValue(lua_State* L) const
{
    return ke::lua::MakeReference(L, mValue);
}

void Colorbox::OnHover()
{
    if (IsEnabledInTree())
        mFrame.SetGlyphColor(GetConfig().buttonBgHover);
}

// Needs no enabled check, since the resting colour suits a disabled box too.
void Colorbox::OnHoverEnd()
{
    mFrame.SetGlyphColor(GetConfig().buttonBgNormal);
}

void Colorbox::OnPressStart(UIFrame* /*frame*/, TVector2<float> /*position*/, uint8_t /*button*/)
{
    mFrame.SetGlyphColor(GetConfig().buttonBgPress);
}

void Colorbox::OnPressCancel()
{
    ShowSwatch();
}

// Without a UI manager no pick starts, but the press colour is still replaced. The pointer may
// have left the box, so hover is asked for again.
void Colorbox::OnPress(UIFrame* /*frame*/, TVector2<float> /*position*/)
{
    UI* ui = UI::Get();
    if (ui)
        ui->StartColorPick(this);
    const StyleConfig& config = GetConfig();
    mFrame.SetGlyphColor(IsHoveredWidget(this) ? config.buttonBgHover : config.buttonBgNormal);
}

// Turning the state off paints nothing here: in SetLuaValue the SetColor call that follows
// repaints the swatch. mValue is not touched.
void Colorbox::ShowNoValueState(bool show)
{
    if (!show)
        return;
    mSwatch->bgColor = {0, 0, 0, 0};
    MarkRedraw();
}

void Colorbox::SetLuaValue(const Reference& value)
{
    const bool noValue = IsNoValue(value);
    SetShowNoValue(noValue);
    if (noValue)
        return;
    // The Lua type is tested first, so the usertype lookup runs only on userdata.
    if (value.Type() != LUA_TUSERDATA || ke::lua::GetTypeFromSolObj(value) != KETypeOf<Colorf>())
        throw std::runtime_error("Colorbox::SetValue: value is not Color");
    SetColor(value.As<Colorf>());
}

// The colour is stored unclamped, so a script that assigns 1.5 reads 1.5 back although the swatch
// shows 255.
void Colorbox::SetColor(const Colorf& color)
{
    mValue = color;
    ShowSwatch();
    MarkLayoutDirty();
}

// The colour goes before the base record, and Load has to read them in that order.
void Colorbox::Save(XFile& file) const
{
    file.SaveTypeVer(kColorboxTypeId, kColorboxVersion);
    mValue.SaveXFile(file);
    Widget::Save(file);
}

void Colorbox::Load(XFile& file)
{
    file.LoadTypeVer(kColorboxTypeId, kColorboxVersion);
    mValue.LoadXFile(file);
    Widget::Load(file);
}

void Colorbox::XSer(XNode& node)
{
    Widget::XSer(node);
    if (!node.loading)
    {
        // A NaN component differs too.
        if (!(mValue == kWhite))
            mValue.XSer(node.AddChild("Value"));
        return;
    }
    // Reset before the lookup, so a box that already had a colour does not keep it when the key is
    // missing.
    mValue = kWhite;
    if (XNode* value = node.FindChild("Value"))
        mValue.XSer(*value);
}

void Colorbox::LuaReg(ke::lua::StateView state)
{
    auto type = LuaRegWidgetClass<Colorbox>(state, "Colorbox");
    // Both accessors go through Live first, then share GetLuaValue and SetLuaValue with the widget
    // interface.
    type.Property(
        "value", [](Colorbox& box, lua_State* L) { return Live(box).GetLuaValue(L); },
        [](Colorbox& box, const Reference& value) { Live(box).SetLuaValue(value); });
    Widget::AddLuaDocs("Colorbox")
        .AddProperties({{"value : Color", "The current color value of the Colorbox."}})
        .PushToLua(state);
}
} // namespace ke::ui
