#pragma once

// Inputbox: the edit box. Its value is a text, a 64-bit integer or a double,
// as its input type (Text 1, Int 2, Float 3) says; all three slots are kept
// when the type changes. Numbers stay inside their range (clamped; a range
// with equal bounds is none) or, for doubles with wrap > 0, are folded into
// the wrap window with a sign-preserving remainder; they show formatted
// with a display-only number of decimals. Every conversion from a double to
// an integer saturates (NaN gives 0), so any typed or assigned number is
// defined. An optional prefix label sits in front of the value.
//
// Binary record: tag 306, version 2: inputType, the packed value text, the
// double, the integer, the range of the type (Int: two i64, Float: two f32,
// Text: none), multiLine, since version 2 decimals; then the widget base
// record. Tree keys after the base keys: "InputType", "Text", "Float",
// "Int", "Range", "Rangei", "MultiLine", "Decimals".
//
// Lua: the class "Inputbox" with the shared widget members and "value",
// "range", "wrap", "inputType", "multiLine", "decimals" and "prefixLabel";
// on a destroyed box each raises "Object is destroyed". A value assigned
// from Lua fires no event and never overwrites what the user is typing.
//
// Main thread only.

#include "Core/KEType/CoreTypeIds.h"
#include "Core/Math/Range.h"
#include "Core/Script/Bind/LuaFwd.h"
#include "UI/Widget/Widget.h"

#include <cstdint>
#include <string>

namespace ke::ui
{
inline constexpr uint16_t kInputboxTypeId = CoreTypeId::Inputbox;

// The kind of value a box holds; registered as 405 "UIInputType".
enum class UIInputType : uint8_t
{
    Text = 1,
    Int = 2,
    Float = 3,
};

// The double truncated toward zero, saturated to the int64 range; NaN is 0.
int64_t SaturatingInt64(double value);
// A Lua integer as it stands; the caller has checked that it is one.
int64_t LuaObjectToInteger(const ke::lua::Reference& value);

class Inputbox : public Widget
{
public:
    Inputbox();
    explicit Inputbox(Widget* parent);

    uint16_t GetTypeId() const override { return kInputboxTypeId; }
    uint64_t GetMemoryUsage() const override;
    TVector2<float> GetDefaultPadding(const StyleConfig& config) const override;
    float GetDefaultRounding(const StyleConfig& config) const override;
    void RefreshStyle() override;
    // The stored look, with the box's own fill over the background frame's.
    void ApplyTextStyle() override;
    ke::lua::Reference GetLuaValue(lua_State* L) const override;
    void ShowNoValueState(bool show) override;
    void OnHover() override;
    void OnHoverEnd() override;
    // Editing (Widget/InputboxEdit.cpp): focus starts an edit and its end
    // commits; the focused box takes keys and typed text; a press places the
    // caret or selects, and on the prefix label of a number box arms a
    // drag-scrub that, once the pointer moved more than 3 units, changes the
    // value with the motion (right or up increases; Shift a tenth, Ctrl ten
    // times). A press cancel during a scrub restores the start value.
    void OnFocus() override;
    void OnFocusEnd() override;
    void OnPressStart(UIFrame* frame, TVector2<float> position, uint8_t clicks) override;
    void OnPressCancel() override;
    void OnPress(UIFrame* frame, TVector2<float> position) override;
    void OnMouseMove(UIFrame* frame, TVector2<float> position) override;
    void OnKeyDown(uint32_t key) override;
    void OnTextInput(const std::string& text) override;
    // The arrow while disabled; the east-west arrows over the prefix label
    // of a number box, the text beam over the box itself.
    uint8_t GetCursor(const UIFrame* frame) const override;
    void SetFontSize(float factor) override;
    void SetFontBold(bool bold) override;
    void SetFontName(const std::string& name) override;
    void Save(XFile& file) const override;
    void Load(XFile& file) override;
    void XSer(XNode& node) override;

    // No event.
    void SetValueText(const std::string& text);
    void SetIntValue(int64_t value);
    void SetFloatValue(double value);
    void ApplyInputType(uint8_t type);
    void SetDecimals(int decimals);
    void SetPrefixLabel(const std::string& label);
    // A script's or the Vectorbox's assignment: ignored while the user
    // edits or scrubs the focused box; otherwise a focused box begins its
    // edit again from the assigned value, so that it commits nothing.
    void AssignIntValue(int64_t value);
    void AssignFloatValue(double value);
    // The Lua `value` setter; UI.NoValue empties the display and keeps the
    // value.
    void SetLuaValue(const ke::lua::Reference& value) override;
    double GetNumericValue() const;
    // Reads the frame's text after a user edit and fires OnValueChange
    // when it changed.
    void OnTextEdited();

    // The value at the start of an edit becomes the snapshot and the
    // committed value.
    void BeginEdit();
    // OnValueCommit when the value differs from the snapshot (a NaN always
    // does); then a new snapshot.
    void CommitIfChanged();
    void MoveCaretToEnd();
    bool IsMultiLine() const;
    bool HasSelection() const;
    // The selection, or the whole text without one, to the clipboard.
    void Copy();
    void Cut();
    // Asks the clipboard for its text; it is inserted only while this box
    // still has the focus and no focus end or newer paste came between.
    void Paste();

    // Fixed notation with `decimals` digits (-1: 4), trailing zeros and a
    // trailing point stripped.
    static std::string FormatNumber(double value, int decimals);
    static void LuaReg(ke::lua::StateView state);

    UIFrame* GetPrefixFrame() const { return mPrefixFrame; }
    bool HasFocus() const;
    // The user drags the prefix label of this box and changes its value.
    bool IsScrubbing() const;

    uint8_t mInputType = static_cast<uint8_t>(UIInputType::Text);
    std::string mValueText;
    double mFloatValue = 0;
    int64_t mIntValue = 0;
    Rangef mFloatRange;
    Rangei mIntRange;
    double mWrap = 0;
    int8_t mDecimals = -1;
    std::string mPrefixLabel;
    bool mEdited = false;
    int64_t mSnapshotInt = 0;
    double mSnapshotFloat = 0;
    std::string mSnapshotText;
    uint64_t mPasteGeneration = 0;

private:
    void SetDefaults();
    void ShowValue();
    void ScrubStep(TVector2<float> position);
    // Gives up the UI's focus (the edit ends).
    void DropFocus();
    double FoldFloat(double value) const;
    int64_t ClampInt(int64_t value) const;
    bool IsKind(UIInputType kind) const { return mInputType == static_cast<uint8_t>(kind); }

    UIFrame* mPrefixFrame = nullptr;
};
} // namespace ke::ui
