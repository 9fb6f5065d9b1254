#pragma once

// Vectorbox: a row of 2 to 4 number inputs (Inputboxes with the prefix
// labels X, Y, Z and W, so each can be scrubbed), one per component of a
// vector, separated by small spacer panels. It is an input group: its
// inputs are its own children, made and deleted by it and never saved; an
// input's change or commit also fires OnValueChange or OnValueCommit on
// the Vectorbox with the whole vector. The components are floats, also in
// integer mode, where the inputs are Int boxes and Lua reads integer
// vectors.
//
// Binary record: tag 308, version 4: scalars, integer, the four components
// (f32), since version 2 inputsPadding (two f32), since 3 its mode, since 4
// decimals; then the widget base record. Range and wrap are not saved.
// Tree keys after the base keys: "Scalars", "Integer", "Value",
// "InputsPadding", "InputsPaddingMode", "Decimals".
//
// Lua: the class "Vectorbox" with the shared widget members and "scalars",
// "range", "wrap", "integer", "value", "inputsPadding", "inputsPaddingMode"
// and "decimals"; on a destroyed Vectorbox each raises "Object is
// destroyed".
//
// Main thread only.

#include "Core/KEType/CoreTypeIds.h"
#include "Core/Math/Range.h"
#include "Core/Script/Bind/LuaFwd.h"
#include "UI/Widget/Widget.h"

#include <array>
#include <cstdint>

namespace ke::ui
{
class Inputbox;

inline constexpr uint16_t kVectorboxTypeId = CoreTypeId::Vectorbox;

class Vectorbox : public Widget
{
public:
    Vectorbox();
    explicit Vectorbox(Widget* parent);

    uint16_t GetTypeId() const override { return kVectorboxTypeId; }
    UIFrame* GetChildFrame() override { return &mFrame; }
    bool IsInputGroup() const override { return true; }
    uint64_t GetMemoryUsage() const override;
    TVector2<float> GetDefaultPadding(const StyleConfig& config) const override;
    // The stored look, then the inputs of the loaded scalars and integer
    // mode, showing the loaded components.
    void ApplyTextStyle() override;
    ke::lua::Reference GetLuaValue(lua_State* L) const override;
    void OnValueChanged() override;
    void CommitValue() override;
    void ShowNoValueState(bool show) override;
    // An input deleted from outside (UI.DeleteWidgets on the box) is
    // forgotten: the box goes on without it until RebuildInputs makes it
    // again.
    void OnChildRemoved(const Widget* child) override;
    void SetSizingY(UISizeType value) override;
    void SetFontSize(float factor) override;
    void SetFontBold(bool bold) override;
    void SetFontName(const std::string& name) override;
    void Save(XFile& file) const override;
    void Load(XFile& file) override;
    void XSer(XNode& node) override;

    // The Lua `value` setter: UI.NoValue turns the no-value look of the
    // inputs on and keeps the components; otherwise the look goes off and
    // a Vec2, Vec3, Vec4 (or their integer forms), a Color or a Range is
    // taken; else "Vector::SetValue: invalid value type: <type>". No event.
    void SetLuaValue(const ke::lua::Reference& value) override;
    // A Range or Rangei for every input; else "Vectorbox::LuaSetRange:
    // invalid range type".
    void LuaSetRange(const ke::lua::Reference& value);
    void SetDecimals(int decimals);
    void SetWrap(double wrap);
    // Inputs for the components 0 .. scalars - 1 of the integer mode; those
    // beyond are deleted.
    void RebuildInputs();
    void ApplyInputsPadding();
    void PullValues();
    void PushValues();

    static void LuaReg(ke::lua::StateView state);

    uint8_t mScalars = 2;
    bool mInteger = false;
    std::array<float, 4> mValue{0, 0, 0, 0};
    TVector2<float> mInputsPadding{12, 12};
    UIPropertyMode mInputsPaddingMode = UIPropertyMode::Default;
    int8_t mDecimals = -1;
    Rangef mRange;
    double mWrap = 0;
    std::array<Inputbox*, 4> mInputs{};

private:
    void SetDefaults();
    Inputbox* MakeInput(int index);
};
} // namespace ke::ui
