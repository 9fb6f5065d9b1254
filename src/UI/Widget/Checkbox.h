#pragma once

// Checkbox: the boolean widget with a text label, in two looks: Normal (a
// box with a check-mark glyph) and Switch (a pill whose knob glides to the
// checked side, grows while pressed and can be dragged). A click toggles the value and fires
// OnValueChange (never OnValueCommit); a Switch whose knob was dragged
// more than 3 units takes the knob's side when the press ends.
//
// Binary record: tag 305, version 2: the value byte, the packed label
// text, since version 2 the type byte (older records are Normal); then the
// widget base record. Tree keys after the base keys: "Checked", "Text" and
// "CheckboxType" (the integer).
//
// Lua: the class "Checkbox" with the shared widget members and "text",
// "value", "checkboxType" and "switchHeight"; on a destroyed checkbox each
// raises "Object is destroyed".
//
// Main thread only.

#include "Core/KEType/CoreTypeIds.h"
#include "Core/Script/Bind/LuaFwd.h"
#include "UI/Widget/Widget.h"

#include <cstdint>
#include <string>

namespace ke::ui
{
inline constexpr uint16_t kCheckboxTypeId = CoreTypeId::Checkbox;
// The checkbox's look: a box with a check mark, or a sliding switch. A
// script or a record may store another byte, which looks like Normal.
enum class UICheckboxType : uint8_t { Normal = 0, Switch = 1 };

class Checkbox : public Widget
{
public:
    Checkbox();
    explicit Checkbox(Widget* parent);

    uint16_t GetTypeId() const override { return kCheckboxTypeId; }
    uint64_t GetMemoryUsage() const override;
    void RefreshStyle() override;
    ke::lua::Reference GetLuaValue(lua_State* L) const override;
    void OnHover() override;
    void OnHoverEnd() override;
    void OnPressStart(UIFrame* frame, TVector2<float> position, uint8_t button) override;
    void OnPressCancel() override;
    void OnPress(UIFrame* frame, TVector2<float> position) override;
    void OnMouseMove(UIFrame* frame, TVector2<float> position) override;
    void ShowNoValueState(bool show) override;
    void SetFontSize(float factor) override;
    void SetFontBold(bool bold) override;
    void SetFontName(const std::string& name) override;
    // One step of the Switch's knob and press easing for each measure of
    // the widget's own frame; until both settle the window is laid out
    // again next frame.
    void BeforeMeasure(UIFrame& frame, bool firstPass) override;
    void Save(XFile& file) const override;
    void Load(XFile& file) override;
    void XSer(XNode& node) override;

    void SetText(const std::string& text);
    // The Lua `value` setter: UI.NoValue turns the no-value look on and
    // keeps the value; else a boolean, anything other raising
    // "Checkbox::SetValue: value is not bool". No event.
    void SetLuaValue(const ke::lua::Reference& value) override;
    void SetValueBool(bool value);
    void SetCheckboxType(UICheckboxType type);
    // A pill of that height, 25/14 as wide; heights of 0 or less are ignored.
    void SetSwitchHeight(float height);

    static void LuaReg(ke::lua::StateView state);

    UIFrame* GetBoxFrame() const { return mBoxFrame; }
    UIFrame* GetMarkFrame() const { return mMarkFrame; }
    UIFrame* GetLabelFrame() const { return mLabelFrame; }

    bool mValue = false;
    UICheckboxType mCheckboxType = UICheckboxType::Normal;
    // 0 on the left (unchecked) to 1 on the right.
    float mKnobPos = 0;
    // The knob's growth while pressed, 0 to 1.
    float mPressAmount = 0;
    // Clock seconds of the last easing step; 0 before the first.
    double mLastAnimTime = 0;
    bool mDragging = false;
    float mPressX = 0;

private:
    void SetDefaults();
    void BuildLook();
    void ShowValue();
    void ApplySwitchColors(bool hovered);
    void AnimateSwitch();
    // The knob square inside the pill at mKnobPos, grown by mPressAmount;
    // the pill's size is the laid-out one once there is one.
    void PlaceKnob();
    // The press ended: a dragged Switch takes the knob's side, otherwise
    // `toggled` says whether a click toggles.
    void EndPress(bool toggled);

    UIFrame* mBoxFrame = nullptr;
    UIFrame* mMarkFrame = nullptr;
    UIFrame* mLabelFrame = nullptr;
};
} // namespace ke::ui
