#pragma once

// Slider: a number inside a range. With one scalar it is a horizontal
// slider (a track, a fill from the track's start to the thumb's centre and a
// round thumb with a ring); with two scalars a pad whose thumb moves in both
// directions over a hidden track. A press moves the thumb to the pointer, a
// drag keeps it there, and each such move fires OnValueChange. No keys.
//
// The value stays as assigned (clamped to the range, NaN kept); what is
// drawn is always a fraction in 0..1, 0 for a range with equal bounds or a
// NaN value, so no thumb leaves its track and no NaN reaches the layout.
//
// Binary record: tag 309, version 2: sliderType, scalars, integer, range
// (two f32); since version 2 thumbSize, trackHeight, trackRounding,
// thumbBorderWidth (f32 each), showValue, and the five colours (a set byte,
// then RGBA); then the widget base record. The value is not saved. Tree
// keys after the base keys: "SliderType", "Scalars", "Integer", "Range",
// "ThumbSize", "TrackHeight", "TrackRounding", "ThumbBorderWidth",
// "ShowValue", "TrackColor", "FillColor", "ThumbColor", "ThumbBorderColor",
// "HoverColor". Both loads take a scalars count other than 2 as 1.
//
// Lua: the class "Slider" with the shared widget members and "value",
// "scalars", "sliderType", "range", "integer", the colours, "trackHeight",
// "trackRounding", "thumbBorderWidth", "thumbSize" and "showValue"; on a
// destroyed slider each raises "Object is destroyed".
//
// Main thread only.

#include "Core/KEType/CoreTypeIds.h"
#include "Core/Math/Range.h"
#include "Core/Script/Bind/LuaFwd.h"
#include "UI/Widget/Widget.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ke::ui
{
inline constexpr uint16_t kSliderTypeId = CoreTypeId::Slider;
inline constexpr uint8_t kSliderNormal = 1;
inline constexpr uint8_t kSliderTransparent = 2;

class Slider : public Widget
{
public:
    Slider();
    explicit Slider(Widget* parent);

    uint16_t GetTypeId() const override { return kSliderTypeId; }
    uint64_t GetMemoryUsage() const override;
    void RefreshStyle() override;
    // The stored look; with the background frame off the slider keeps its
    // own clear fill, which shows its background colour. Then the track
    // rounding, the parts' places and the colours of the loaded fields.
    void ApplyTextStyle() override;
    ke::lua::Reference GetLuaValue(lua_State* L) const override;
    void OnHover() override;
    void OnHoverEnd() override;
    void OnPressStart(UIFrame* frame, TVector2<float> position, uint8_t button) override;
    void OnPressCancel() override;
    void OnMouseMove(UIFrame* frame, TVector2<float> position) override;
    void ShowNoValueState(bool show) override;
    void BeforeMeasure(UIFrame& frame, bool firstPass) override;
    void Save(XFile& file) const override;
    void Load(XFile& file) override;
    void XSer(XNode& node) override;

    // The Lua `value` setter: clamps to the range, fires nothing; UI.NoValue
    // hides the thumb and the fill and keeps the value. Errors:
    // "Slider::SetValue: nil value", "Slider::SetValue: invalid type".
    void SetLuaValue(const ke::lua::Reference& value) override;
    // A number (low 8 bits) or a name; other Lua types are ignored; an
    // unknown name raises "Slider::SetSliderType - invalid type: <name>".
    void SetSliderType(const ke::lua::Reference& value);
    void SetSliderTypeValue(uint8_t type);
    // Places the track, fill and thumb for the value and the last layout.
    void UpdateLayout();
    void UpdateColors(bool hot);
    // Moves the value to a pointer position (layout pixels) and fires
    // OnValueChange.
    void SetValueFromPointer(TVector2<float> position);

    // The value bubble: false unless one scalar and showValue; otherwise the
    // formatted value and the top centre of the thumb in screen pixels.
    bool GetBubbleText(std::string& text, TVector2<float>& anchor) const;
    bool IsOverThumb(TVector2<float> point) const;
    // The ring thickness in use.
    float GetRingWidth() const;
    // Where the thumb sits along an axis, in 0..1.
    float DrawnFraction(float value) const;

    static void LuaReg(ke::lua::StateView state);

    UIFrame* GetTrackFrame() const { return mTrack; }
    UIFrame* GetFillFrame() const { return mFill; }
    UIFrame* GetThumbHolder() const { return mThumbHolder; }
    UIFrame* GetThumbDisc() const { return mThumbDisc; }

    // The five optional colours, in saved order.
    enum ColorSlot : uint8_t
    {
        kTrackColor,
        kFillColor,
        kThumbColor,
        kThumbBorderColor,
        kHoverColor,
        kColorSlots
    };
    void SetColor(ColorSlot slot, Colori color);
    // The set colour, else the style's (white for the ring).
    Colori GetColor(ColorSlot slot) const;

    uint8_t mSliderType = kSliderNormal;
    TVector2<float> mValue{0, 0};
    uint8_t mScalars = 1;
    bool mInteger = false;
    Rangef mRange{0, 1};
    float mThumbSize = 20;
    float mTrackHeight = 12;
    float mTrackRounding = -1;
    float mThumbBorderWidth = -1;
    float mThumbDiameter = 20;
    bool mShowValue = true;
    std::optional<Colori> mColors[kColorSlots];

private:
    void SetDefaults();
    void ApplyRingWidth();
    void ApplyTrackRounding();

    UIFrame* mTrack = nullptr;
    UIFrame* mFill = nullptr;
    UIFrame* mThumbHolder = nullptr;
    UIFrame* mThumbDisc = nullptr;
};
} // namespace ke::ui
