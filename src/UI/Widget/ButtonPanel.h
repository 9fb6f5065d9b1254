#pragma once

// ButtonPanel: a container that looks and acts like a button. Its fill
// follows its style (buttonType, the values of Button) and its own hovered
// flag: the type colour at rest, ButtonBgHover while hovered (only when
// enabled), ButtonBgPress from press start to press or cancel (not for
// Silent). Hovering any widget inside it hovers the panel too, and presses
// on its Label and Panel descendants press it (the widget dispatch passes
// them on); other children, such as a Button, keep their presses. A Toggle
// panel inverts its value on each press and fires OnValueChange before
// OnPress. Its children are laid out in its own frame.
//
// Binary record: tag 312, version 1: buttonType, value and hovered bytes,
// then the widget base record. Tree keys after the base keys: "ButtonType"
// (the type's name, when not Normal; an unknown name keeps the type),
// "Value" and "Hovered" (when true).
//
// Lua: the class "ButtonPanel" with the shared widget members and
// "buttonType" (a number as the value itself, a name, anything else
// ignored) and "value" (a boolean, else "ButtonPanel::SetValue: value is
// not bool"); on a destroyed panel each raises "Object is destroyed".
//
// Main thread only.

#include "Core/Script/Bind/LuaFwd.h"
#include "UI/Widget/Widget.h"

#include <cstdint>

namespace ke::ui
{
class ButtonPanel : public Widget
{
public:
    ButtonPanel();
    explicit ButtonPanel(Widget* parent);

    uint16_t GetTypeId() const override { return kButtonPanelTypeId; }
    UIFrame* GetChildFrame() override { return &mFrame; }
    uint64_t GetMemoryUsage() const override;
    void RefreshStyle() override;
    // The stored look, with the type's fill over the background frame's.
    void ApplyTextStyle() override;
    ke::lua::Reference GetLuaValue(lua_State* L) const override;
    void Save(XFile& file) const override;
    void Load(XFile& file) override;
    void XSer(XNode& node) override;

    void OnHover() override;
    void OnHoverEnd() override;
    void OnPressStart(UIFrame* frame, TVector2<float> position, uint8_t button) override;
    void OnPressCancel() override;
    void OnPress(UIFrame* frame, TVector2<float> position) override;

    void SetButtonTypeValue(uint8_t type);
    // The Lua `value` setter: UI.NoValue turns the no-value look on and
    // keeps the value; otherwise the look goes off and a boolean is taken,
    // anything else raising "ButtonPanel::SetValue: value is not bool".
    void SetLuaValue(const ke::lua::Reference& value) override;
    // No event; the fill follows.
    void SetValueBool(bool value);

    static void LuaReg(ke::lua::StateView state);

    uint8_t mButtonType = 2;
    bool mValue = false;
    bool mHovered = false;

private:
    void SetDefaults();
    void ApplyTypeColor();
    void ApplyHoverColor();
    // The hover colour while its own hovered flag is set, else the type's.
    void Recolor();
};
} // namespace ke::ui
