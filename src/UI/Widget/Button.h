#pragma once

// Button: a push button whose fill follows its style (buttonType) and the
// pointer: the type colour at rest, ButtonBgHover while hovered (only when
// enabled), ButtonBgPress from press start to press or cancel. A Toggle
// button keeps a boolean value that each click inverts (OnValueChange then
// fires before OnPress); closeWindow hides the enclosing window on a press.
// An icon (atlas glyph) shows in a frame in front of the label; with both
// icon and icon2 the value picks icon (true) or icon2 (false).
//
// Binary record: tag 301, version 1: the packed text, buttonType,
// closeWindow, the packed icon and icon2, the value byte, then the widget
// base record. Tree keys after the base keys: "Text", "ButtonType" (the
// type's name, when not Normal; an unknown name keeps the type),
// "CloseWindow", "Icon", "Icon2", "Value", each written only when it
// differs from the default.
//
// Lua: the class "Button" with the shared widget members and "text",
// "multiLine", "buttonType" (a number as the value itself, a name, anything
// else ignored), "value", "icon", "icon2", "iconMargin", "iconSize" and
// "closeWindow"; on a destroyed button each raises "Object is destroyed".
//
// Main thread only.

#include "Core/KEType/CoreTypeIds.h"
#include "Core/Script/Bind/LuaFwd.h"
#include "UI/Widget/Widget.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ke::ui
{
inline constexpr uint16_t kButtonTypeId = CoreTypeId::Button;

enum class ButtonStyle : uint8_t
{
    Gray = 1,
    Normal = 2,
    Suggest = 3,
    Transparent = 4,
    Silent = 5,
    Toggle = 6,
};

inline bool IsStyle(uint8_t type, ButtonStyle style)
{
    return type == static_cast<uint8_t>(style);
}

// The fill that a button of `type` takes at rest and under the pointer; the
// button panel colours itself the same way. Empty where the type keeps the
// current fill (an unnamed type at rest, an unnamed or silent one never
// hovered differently).
std::optional<Colori> RestingButtonFill(const StyleConfig& config, uint8_t type, bool toggledOn);
std::optional<Colori> HoveredButtonFill(const StyleConfig& config, uint8_t type);

class Button : public Widget
{
public:
    Button();
    explicit Button(Widget* parent);

    uint16_t GetTypeId() const override { return kButtonTypeId; }
    uint64_t GetMemoryUsage() const override;
    void RefreshStyle() override;
    // The stored look, then the text and the icon, and the type's fill over
    // the background frame's.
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
    void ShowNoValueState(bool show) override;
    // Sizes the icon for the coming measure of the button's frame: iconSize
    // when set (at most the button's height), else the height inside the
    // padding, at most a text line beside a label; an icon alone in a
    // centred button sits in the middle of it.
    void BeforeMeasure(UIFrame& frame, bool firstPass) override;

    void SetTextColor(Colori color) override;
    Colori GetTextColor() const override;
    void SetFontSize(float factor) override;
    void SetFontBold(bool bold) override;
    void SetFontName(const std::string& name) override;
    void SetTextAlign(TVector2<float> align) override;

    void SetLabel(const std::string& text);
    void SetButtonTypeValue(uint8_t type);
    // The Lua `value` setter: UI.NoValue turns the no-value look on and
    // keeps the value; otherwise the look goes off and a boolean is taken,
    // anything else raising "Button::SetValue: value is not bool".
    void SetLuaValue(const ke::lua::Reference& value) override;
    // No event; the fill and icon follow.
    void SetValueBool(bool value);
    void SetIcon(const std::string& icon);
    void SetIcon2(const std::string& icon2);
    void SetIconSize(float size);
    void SetIconMargin(float margin);
    void UpdateIconLayout();

    static void LuaReg(ke::lua::StateView state);

    UIFrame* GetLabelFrame() const { return mLabelFrame; }
    UIFrame* GetIconFrame() const { return mIconFrame; }

    std::string mText;
    uint8_t mButtonType = static_cast<uint8_t>(ButtonStyle::Normal);
    bool mValue = false;
    std::string mIcon;
    std::string mIcon2;
    float mIconSize = 0;
    bool mGrouped = false;
    float mIconMargin = 0;
    bool mCloseWindow = false;
    // A button of a Selectbox's list: its press chooses the entry mIntVar of
    // the linked selectbox (mOwnerWidget). Not saved.
    bool mListEntry = false;

private:
    void SetDefaults();
    UIFrame& EnsureIconFrame();
    void UpdateIcon();
    void ApplyIconMargin();
    void ApplyTypeColor();
    void ApplyHoverColor();
    // Hover colour while the manager's hovered widget, else type colour.
    void Recolor();

    UIFrame* mLabelFrame = nullptr;
    UIFrame* mIconFrame = nullptr;
};
} // namespace ke::ui
