/*
 * Runs a clickable container that takes its colours from the same two fill functions as Button but
 * has no label or icon of its own. Pointer callbacks keep a hover flag and repaint the background,
 * and a press flips the value when the style is Toggle. Changes of type or value go through
 * setters that mark the layout dirty and then pick the hover or resting fill from that flag. Type,
 * value and hover flag are all stored, in both the binary and the tree form.
 */
#include "UI/Widget/ButtonPanel.h"

#include "Core/File/XFile.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/XNode/XNode.h"
#include "UI/UIEnums.h"
#include "UI/UILua.h"
#include "UI/UIStyleConfig.h"
#include "UI/Widget/Button.h"
#include "UI/Widget/WidgetLuaApi.h"

#include <stdexcept>

namespace ke::ui
{
namespace
{
// Save and Load share this number, so it belongs to the field order that both of them follow.
constexpr uint16_t kButtonPanelVersion = 1;
constexpr uint16_t kButtonPanelButtonTypeEnumId = CoreTypeId::UIButtonType;

using ke::lua::Reference;
} // namespace

ButtonPanel::ButtonPanel()
{
    SetDefaults();
}

ButtonPanel::ButtonPanel(Widget* parent) : Widget(parent)
{
    SetDefaults();
}

// Runs from both constructors after the member initialisers, so the first fill is chosen from the
// default type and value.
void ButtonPanel::SetDefaults()
{
    mFrame.SetSize({150, 30});
    mFrame.SetGlyph("solid", UITextureScaleMode::FrameStretch);
    ApplyTypeColor();
}

uint64_t ButtonPanel::GetMemoryUsage() const
{
    // Adds the panel's own three fields to the base figure; none of them owns heap memory.
    return CalcMemoryUsage() + sizeof(mButtonType) + sizeof(mValue) + sizeof(mHovered);
}

void ButtonPanel::RefreshStyle()
{
    // Unlike Button, the panel goes on to the base refresh after its own colour.
    ApplyTypeColor();
    Widget::RefreshStyle();
}

void ButtonPanel::ApplyTextStyle()
{
    Widget::ApplyTextStyle();
    // Comes after the base call so that the type's fill is the last one applied.
    ApplyTypeColor();
}

void ButtonPanel::ApplyTypeColor()
{
    // A type without a fill leaves the present colour in place.
    if (const auto fill = RestingButtonFill(GetConfig(), mButtonType, mValue))
        mFrame.SetGlyphColor(*fill);
}

void ButtonPanel::ApplyHoverColor()
{
    if (const auto fill = HoveredButtonFill(GetConfig(), mButtonType))
        mFrame.SetGlyphColor(*fill);
}

void ButtonPanel::Recolor()
{
    // The choice rests on the panel's own flag, where Button asks for the currently hovered
    // widget.
    if (mHovered)
        ApplyHoverColor();
    else
        ApplyTypeColor();
}

ke::lua::Reference ButtonPanel::GetLuaValue(lua_State* L) const
{
    return ke::lua::MakeReference(L, mValue);
}

void ButtonPanel::OnHover()
{
    // Set even when the panel is disabled; the enabled test below holds back only the colour.
    mHovered = true;
    if (IsEnabledInTree())
        ApplyHoverColor();
}

void ButtonPanel::OnHoverEnd()
{
    // Cleared before repainting, so a later Recolor also picks the resting fill.
    mHovered = false;
    ApplyTypeColor();
}

void ButtonPanel::OnPressStart(UIFrame* /*frame*/, TVector2<float> /*position*/, uint8_t /*button*/)
{
    // Silent keeps its transparent fill during a press.
    if (!IsStyle(mButtonType, ButtonStyle::Silent))
        mFrame.SetGlyphColor(GetConfig().buttonBgPress);
}

void ButtonPanel::OnPressCancel()
{
    ApplyTypeColor();
}

void ButtonPanel::OnPress(UIFrame* /*frame*/, TVector2<float> /*position*/)
{
    if (IsStyle(mButtonType, ButtonStyle::Toggle))
    {
        // The new value is in place before the change is passed up, so a listener that reads it
        // gets the flipped state.
        SetValueBool(!mValue);
        PropagateChangeUp();
    }
    // Ends the press colour for types that do not toggle; for a toggle SetValueBool has already
    // repainted.
    Recolor();
}

void ButtonPanel::SetButtonTypeValue(uint8_t type)
{
    if (type == mButtonType)
        return;
    MarkLayoutDirty();
    mButtonType = type;
    Recolor();
}

void ButtonPanel::SetLuaValue(const Reference& value)
{
    const bool noValue = IsNoValue(value);
    // Runs for every value, so a number or string ends the no-value look and then raises, leaving
    // mValue as it was.
    SetShowNoValue(noValue);
    if (noValue)
        return;
    if (value.Type() != LUA_TBOOLEAN)
        throw std::runtime_error("ButtonPanel::SetValue: value is not bool");
    SetValueBool(value.As<bool>());
}

void ButtonPanel::SetValueBool(bool value)
{
    // Assigning the present value leaves layout and colour untouched.
    if (value == mValue)
        return;
    MarkLayoutDirty();
    mValue = value;
    Recolor();
}

void ButtonPanel::Save(XFile& file) const
{
    file.SaveTypeVer(kButtonPanelTypeId, kButtonPanelVersion);
    file.WriteUInt8(mButtonType);
    file.WriteBool(mValue);
    // The hover flag is part of the record; Load must read it third, after the type and the value
    // and before the base part.
    file.WriteBool(mHovered);
    Widget::Save(file);
}

void ButtonPanel::Load(XFile& file)
{
    file.LoadTypeVer(kButtonPanelTypeId, kButtonPanelVersion);
    mButtonType = file.ReadUInt8();
    mValue = file.ReadBool();
    mHovered = file.ReadBool();
    Widget::Load(file);
    // The fields were assigned without their setters, so the fill is brought in line here, after
    // the base part is read.
    ApplyTypeColor();
}

void ButtonPanel::XSer(XNode& node)
{
    Widget::XSer(node);
    if (!node.loading)
    {
        // Only the registered values have a name to write.
        const std::string type = XNode::EnumToStringKEType(kButtonPanelButtonTypeEnumId, mButtonType);
        // Normal is left out because a missing child reads back as Normal; a type with no
        // registered name is left out too and so also returns as Normal.
        if (!IsStyle(mButtonType, ButtonStyle::Normal) && !type.empty())
            node.AddChild("ButtonType").value.SetText(type);
        if (mValue)
            node.AddChild("Value").value.SetBool(true);
        if (mHovered)
            node.AddChild("Hovered").value.SetBool(true);
        return;
    }
    if (const XNode* type = node.FindChild("ButtonType"))
    {
        int64_t value = 0;
        // An unknown name keeps the current type, while a missing child resets it to Normal.
        if (XNode::StringToEnumKEType(kButtonPanelButtonTypeEnumId, type->value.GetText().c_str(), value))
            mButtonType = static_cast<uint8_t>(value);
    }
    else
    {
        mButtonType = static_cast<uint8_t>(ButtonStyle::Normal);
    }
    // Absent flags become false, so reading overwrites both flags whatever they held before.
    const auto flag = [&](const char* key) {
        const XNode* child = node.FindChild(key);
        return child && child->value.GetBool();
    };
    mValue = flag("Value");
    mHovered = flag("Hovered");
}

void ButtonPanel::LuaReg(ke::lua::StateView state)
{
    auto type = LuaRegWidgetClass<ButtonPanel>(state, "ButtonPanel");
    type.Property(
        "buttonType",
        [](ButtonPanel& panel, lua_State* L) {
            return ke::lua::MakeReference(L, static_cast<lua_Integer>(Live(panel).mButtonType));
        },
        [](ButtonPanel& panel, const Reference& value) {
            // Raises for a destroyed panel before the type test, which otherwise lets values that
            // are neither number nor string pass without effect.
            Live(panel);
            if (value.Type() == LUA_TNUMBER || value.Type() == LUA_TSTRING)
                panel.SetButtonTypeValue(ButtonTypeFromLua(value, "ButtonPanel"));
        });
    type.Property(
        "value", [](ButtonPanel& panel, lua_State* L) { return Live(panel).GetLuaValue(L); },
        [](ButtonPanel& panel, const Reference& value) { Live(panel).SetLuaValue(value); });
    Widget::AddLuaDocs("ButtonPanel")
        .AddProperties({
            {"buttonType : string",
             "Button style: 'Normal' (default), 'Gray', 'Suggest', 'Transparent', 'Silent', 'Toggle'."},
            {"value : bool", "The value of the button panel, true for pressed, false for not pressed."},
        })
        .PushToLua(state);
}
} // namespace ke::ui
