/*
 * Turns a pointer position or a Lua value into one number or a pair within a range, and shows it
 * with sub frames for track, fill and thumb. SetValueFromPointer and SetLuaValue write mValue,
 * then UpdateLayout derives the thumb offset and the fill length from it. BeforeMeasure runs
 * UpdateLayout again for the outer frame, so a changed size or range reaches the sub frames there.
 * Colours take a separate path through UpdateColors, which picks between the slider's own colours
 * and the style's. Save, Load and XSer carry the settings but not mValue.
 */
#include "UI/Widget/Slider.h"

#include "Core/File/XFile.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/Math/Color.h"
#include "Core/Script/LuaVectorChecks.h"
#include "Core/XNode/XNode.h"
#include "Core/XNode/XNodeFields.h"
#include "UI/UI.h"
#include "UI/UIEnums.h"
#include "UI/UILua.h"
#include "UI/UIStyleConfig.h"
#include "UI/Widget/ColorBytes.h"
#include "UI/Widget/Inputbox.h"
#include "UI/Widget/WidgetLuaApi.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace ke::ui
{
namespace
{
// Version 2 added the four sizes, the bubble flag and the colours after the range; Load skips that
// block for a lower version. Another field needs a new number and its own check in Load.
constexpr uint16_t kSliderVersion = 2;
constexpr KEType kSliderTypeEnumId = CoreTypeId::UISliderType;
// Ring thickness as a share of the laid-out thumb diameter, used while no width of its own is set:
// a thumb of 20 units gets a ring of 2.6.
constexpr float kRingShare = 0.13F;
constexpr float kHotShare = 0.18F;
constexpr Colori kWhite{255, 255, 255, 255};
// Indexed by ColorSlot, so the order must follow that enum. The strings are also the keys of the
// tree form: after a rename, stored colours are no longer found and load as unset.
constexpr std::array<const char*, Slider::kColorSlots> kColorKeys = {"TrackColor", "FillColor", "ThumbColor",
                                                                     "ThumbBorderColor", "HoverColor"};

using ke::lua::Reference;
using Vec2 = TVector2<float>;

// NaN counts as different from everything, itself included.
bool Differs(float a, float b)
{
    return !(a == b);
}

// Below the lower bound gives it, otherwise the smaller of the value and the
// upper bound (a NaN value stays NaN).
double ClampToRange(double value, double min, double max)
{
    if (value < min)
        return min;
    return std::min(value, max);
}

// Each channel moved 18 % toward white.
Colori TowardWhite(Colori color)
{
    // Alpha moves as well, so a translucent colour also gets more opaque. A channel of 100 becomes
    // 100 + 155 * 0.18 = 127.9, rounded to 128; 0 becomes 46 and 255 stays.
    const auto channel = [](uint8_t c) {
        return static_cast<uint8_t>(std::round(static_cast<float>(c) + (255.0F - static_cast<float>(c)) * kHotShare));
    };
    return {channel(color.r), channel(color.g), channel(color.b), channel(color.a)};
}

float RoundUnits(float value)
{
    return std::round(value);
}

// A script's length as a size: a NaN or negative one is 0, and with a limit
// it is held below it (std::min would pass a NaN on to the layout).
float SizeOf(float length, float limit = std::numeric_limits<float>::infinity())
{
    return length > 0 ? std::min(length, limit) : 0.0F;
}
} // namespace

Slider::Slider()
{
    SetDefaults();
}

Slider::Slider(Widget* parent) : Widget(parent)
{
    SetDefaults();
}

void Slider::SetDefaults()
{
    const StyleConfig& config = GetConfig();
    // With the background frame off, the outer frame still carries a glyph in a fully clear
    // colour; ApplyTextStyle puts that glyph back after the base class has taken it.
    mBgFrame = false;
    mFrame.SetGlyph("solid", UITextureScaleMode::FrameStretch);
    mFrame.SetGlyphColor({0, 0, 0, 0});
    mFrame.SetPaddingWithMode({0, 0}, UIPropertyMode::Override);
    mFrame.SetSizeAndSizing({200, 20}, UISizeType::Units, UISizeType::Units);
    mTrack = mFrame.AddSubFrame();
    // The fill is a child of the track, so its height of 100 percent means the track's thickness
    // and it moves with the track. The disc sits in a holder in the same way, and moving the
    // holder moves the thumb.
    mFill = mTrack->AddSubFrame();
    mThumbHolder = mFrame.AddSubFrame();
    mThumbDisc = mThumbHolder->AddSubFrame();
    // UpdateLayout places these frames by computed offsets. Fixed positions keep them out of the
    // flow, and the zero margin and padding override the style's, which would otherwise shift the
    // thumb away from the value it stands for.
    for (UIFrame* frame : {mTrack, mFill, mThumbHolder, mThumbDisc})
    {
        frame->SetPosAndType({0, 0}, UIPosType::Fixed);
        frame->SetMarginWithMode({0, 0}, UIPropertyMode::Override);
        frame->SetPaddingWithMode({0, 0}, UIPropertyMode::Override);
    }
    mTrack->SetGlyph("solid", UITextureScaleMode::FrameStretch);
    mTrack->SetGlyphColor(config.buttonBgNormal);
    mTrack->SetSizeAndSizing({100, mTrackHeight}, UISizeType::Percent, UISizeType::Units);
    mFill->SetGlyph("solid", UITextureScaleMode::FrameStretch);
    mFill->SetGlyphColor(config.buttonBgSuggest);
    mFill->SetSizeAndSizing({0, 100}, UISizeType::Units, UISizeType::Percent);
    mThumbHolder->SetSizeAndSizing({mThumbSize, 100}, UISizeType::Units, UISizeType::Percent);
    mThumbDisc->SetGlyph("solid", UITextureScaleMode::FrameStretch);
    mThumbDisc->SetGlyphColor(config.windowBg);
    mThumbDisc->rounding = 1000;
    mThumbDisc->SetBorderColor(kWhite);
    mThumbDisc->borderWidth = mThumbSize * kRingShare;
    mThumbDisc->SetSizeAndSizing({mThumbSize, mThumbSize}, UISizeType::Units, UISizeType::Units);
}

uint64_t Slider::GetMemoryUsage() const
{
    return CalcMemoryUsage() + sizeof(Slider) - sizeof(Widget);
}

float Slider::DrawnFraction(float value) const
{
    // Position of the value between the bounds: 15 in a range of 10 to 30 gives 5 / 20 = 0.25. The
    // result is held to 0..1 for drawing only; mValue itself is not changed here.
    const float fraction = (value - mRange.a) / (mRange.b - mRange.a);
    // Equal bounds, a NaN value or bound: the thumb rests at the start.
    if (!(fraction > 0))
        return 0;
    return std::min(fraction, 1.0F);
}

void Slider::UpdateLayout()
{
    // The frame's size is known in pixels, while the sub frames are sized in units, so both
    // extents are converted first.
    const float H = UI::PxToUnits(mFrame.sizeInPx.y);
    const float W = UI::PxToUnits(mFrame.sizeInPx.x);
    if (mScalars == 1)
    {
        // Before the first layout the frame may have no height yet; the sub frames then keep their
        // former sizes. The negated test also stops on a NaN height.
        if (!(H >= 1))
            return;
        const float d = SizeOf(mThumbSize, H);
        // The diameter after the limit, which can be smaller than mThumbSize. GetRingWidth and
        // SetValueFromPointer work from it, so it must be stored before ApplyRingWidth is called
        // below.
        mThumbDiameter = d;
        mThumbHolder->SetSizeAndSizing({d, 100}, UISizeType::Units, UISizeType::Percent);
        // The thumb travels the width less its own diameter, so it never sticks out at the end.
        // With a width of 200, a thumb of 20 and a fraction of 0.5, the offset is 0.5 * 180 = 90.
        const float offset = DrawnFraction(mValue.x) * std::max(W - d, 0.0F);
        mThumbHolder->SetPosAndType({RoundUnits(offset), 0}, UIPosType::Fixed);
        mThumbDisc->SetSizeAndSizing({d, d}, UISizeType::Units, UISizeType::Units);
        ApplyRingWidth();
        // The holder is as high as the slider, so the disc is centred inside it: a disc of 20 in a
        // height of 30 starts at 5.
        mThumbDisc->SetPosAndType({0, RoundUnits((H - d) * 0.5F)}, UIPosType::Fixed);
        const float t = SizeOf(mTrackHeight, H);
        mTrack->SetSizeAndSizing({100, t}, UISizeType::Percent, UISizeType::Units);
        mTrack->SetPosAndType({0, RoundUnits((H - t) * 0.5F)}, UIPosType::Fixed);
        // The fill ends under the thumb's centre: with a diameter of 20 and an offset of 90 it is
        // 100 long. At the lowest value it is still half a thumb long, hidden behind the disc's
        // left half.
        mFill->SetSizeAndSizing({d * 0.5F + offset, 100}, UISizeType::Units, UISizeType::Percent);
        return;
    }
    mTrack->SetVisible(false);
    // With two scalars the thumb moves along both axes, so the holder shrinks to the disc and
    // carries both offsets. The diameter is not limited by the height here, and a slider smaller
    // than the thumb gets an offset of 0.
    const float d = SizeOf(mThumbSize);
    mThumbDiameter = d;
    mThumbDisc->SetSizeAndSizing({d, d}, UISizeType::Units, UISizeType::Units);
    ApplyRingWidth();
    mThumbHolder->SetSizeAndSizing({d, d}, UISizeType::Units, UISizeType::Units);
    mThumbDisc->SetPosAndType({0, 0}, UIPosType::Fixed);
    mThumbHolder->SetPosAndType({RoundUnits(DrawnFraction(mValue.x) * std::max(W - d, 0.0F)),
                                 RoundUnits(DrawnFraction(mValue.y) * std::max(H - d, 0.0F))},
                                UIPosType::Fixed);
}

float Slider::GetRingWidth() const
{
    // Zero is a valid width and means no ring; a negative or NaN width selects the share of the
    // diameter.
    return mThumbBorderWidth >= 0 ? mThumbBorderWidth : mThumbDiameter * kRingShare;
}

void Slider::ApplyRingWidth()
{
    const float width = GetRingWidth();
    // UpdateLayout comes through here on each measure, so the frame is notified only when the
    // width really differs.
    if (!Differs(width, mThumbDisc->borderWidth))
        return;
    mThumbDisc->borderWidth = width;
    mThumbDisc->NotifyChanged();
}

void Slider::ApplyTrackRounding()
{
    // Track and fill share one radius so that the fill's ends follow the track's outline. A
    // negative radius is handed on as it is.
    mTrack->rounding = mTrackRounding;
    mFill->rounding = mTrackRounding;
}

Colori Slider::GetColor(ColorSlot slot) const
{
    // A colour of the slider's own wins. Otherwise the style is read at the time of the call and
    // not stored in mColors, which lets an unset slot follow a new style on the next UpdateColors.
    if (mColors[slot])
        return *mColors[slot];
    const StyleConfig& config = GetConfig();
    switch (slot)
    {
    case kTrackColor: return config.buttonBgNormal;
    case kFillColor: return config.buttonBgSuggest;
    case kThumbColor: return config.windowBg;
    case kThumbBorderColor: return kWhite;
    case kHoverColor:
    case kColorSlots: break;
    }
    return config.buttonBgHover;
}

void Slider::UpdateColors(bool hot)
{
    mTrack->SetVisible(mSliderType != kSliderTransparent);
    Colori fill = GetColor(kFillColor);
    Colori ring = GetColor(kThumbBorderColor);
    if (hot)
    {
        // Hot colour for a slot, in order of precedence: the explicit hover colour, the slot's own
        // colour brightened, the style's hover colour. A slider with only a custom fill thus
        // brightens that fill, while its ring takes the style's hover colour. Track and disc look
        // the same hot or not.
        const auto hotColor = [&](ColorSlot own) {
            if (mColors[kHoverColor])
                return *mColors[kHoverColor];
            if (mColors[own])
                return TowardWhite(*mColors[own]);
            return GetConfig().buttonBgHover;
        };
        ring = hotColor(kThumbBorderColor);
        fill = hotColor(kFillColor);
    }
    mTrack->SetGlyphColor(GetColor(kTrackColor));
    mFill->SetGlyphColor(fill);
    mThumbDisc->SetGlyphColor(GetColor(kThumbColor));
    mThumbDisc->SetBorderColor(ring);
}

void Slider::SetColor(ColorSlot slot, Colori color)
{
    mColors[slot] = color;
    // The hover state is asked for here, so a colour set by a script while the pointer rests on
    // the slider does not drop the highlight.
    UpdateColors(IsHoveredWidget(this));
}

void Slider::RefreshStyle()
{
    ApplyTrackRounding();
    UpdateLayout();
    UpdateColors(IsHoveredWidget(this));
}

void Slider::ApplyTextStyle()
{
    Widget::ApplyTextStyle();
    // The off background frame took the glyph; its clear colour stayed.
    if (!mBgFrame)
        mFrame.SetGlyph("solid", UITextureScaleMode::FrameStretch);
    // What a load stored: the rounding, the sizes and the colours.
    ApplyTrackRounding();
    UpdateLayout();
    UpdateColors(IsHoveredWidget(this));
}

ke::lua::Reference Slider::GetLuaValue(lua_State* L) const
{
    if (mScalars == 2)
        return ke::lua::MakeReference(L, mValue);
    // The integer flag changes only what is reported: mValue.x keeps its fraction, for instance
    // after a drag. The test for two scalars comes first, so a pair is returned as floats whatever
    // the flag says.
    if (mInteger)
        return ke::lua::MakeReference(L, static_cast<lua_Integer>(SaturatingInt64(mValue.x)));
    return ke::lua::MakeReference(L, static_cast<double>(mValue.x));
}

void Slider::OnHover()
{
    UpdateColors(true);
}

void Slider::OnHoverEnd()
{
    UpdateColors(false);
}

void Slider::OnPressStart(UIFrame* /*frame*/, TVector2<float> position, uint8_t /*button*/)
{
    // The value jumps to the pointer at once, without a need to hit the thumb, and the button is
    // not looked at.
    SetValueFromPointer(position);
}

void Slider::OnPressCancel()
{
    // Only the highlight ends. A value set during the press stays, as no earlier one is kept to go
    // back to.
    UpdateColors(false);
}

void Slider::OnMouseMove(UIFrame* /*frame*/, TVector2<float> position)
{
    const UI* ui = UI::Get();
    // Moves count only while this slider holds the press; without the test, plain hovering would
    // drag the value along.
    if (ui && ui->mPressedWidget.get() == this)
        SetValueFromPointer(position);
}

void Slider::ShowNoValueState(bool show)
{
    // The track stays as an empty groove. UpdateColors and UpdateLayout leave the visibility of
    // thumb and fill alone, so a repaint in the no-value state does not bring them back.
    mThumbHolder->SetVisible(!show);
    mFill->SetVisible(!show);
}

void Slider::BeforeMeasure(UIFrame& frame, bool /*firstPass*/)
{
    // The sub frames depend on the outer frame's size alone, so calls for other frames are
    // ignored. The Lua setters of range and scalars only store their value and rely on a later
    // UpdateLayout such as this one.
    if (&frame == &mFrame)
        UpdateLayout();
}

void Slider::SetValueFromPointer(TVector2<float> position)
{
    // Half the thumb in pixels. The usable span starts and ends this far inside the rectangle,
    // which mirrors the thumb's travel in UpdateLayout and puts the thumb's centre under the
    // pointer.
    const float h = std::round(UI::UnitsToPx(mThumbDiameter * 0.5F));
    const auto& r = mFrame.rect;
    // With one pixel per unit, a rectangle from 0 to 200 and h = 10, a pointer at 55 gives 45 /
    // 180 = 0.25. UpdateLayout then computes an offset of 45 and the centre is at 55 again.
    const float fx = UnitOrZero((position.x - (r[0] + h)) / ((r[2] - h) - (r[0] + h)));
    const float fy = UnitOrZero((position.y - (r[1] + h)) / ((r[3] - h) - (r[1] + h)));
    mValue.x = mRange.a + (mRange.b - mRange.a) * fx;
    mValue.y = mRange.a + (mRange.b - mRange.a) * fy;
    // The frames are brought in line before the change is reported upward. The report goes out for
    // each pointer position taken, even if the value comes out the same.
    UpdateLayout();
    PropagateChangeUp();
}

void Slider::SetLuaValue(const Reference& value)
{
    // UI.NoValue switches the display and leaves mValue as it was. Other values are clamped, with
    // mRange.a taken as the smaller bound. Unlike a pointer change, nothing set here is propagated
    // upward.
    const bool noValue = IsNoValue(value);
    SetShowNoValue(noValue);
    if (noValue)
        return;
    const int type = value.Type();
    if (type == LUA_TNIL || type == LUA_TNONE)
        throw std::runtime_error("Slider::SetValue: nil value");
    if (mScalars != 2 && type == LUA_TNUMBER)
    {
        if (value.Is<lua_Integer>())
        {
            // A Lua integer is compared with the bounds as 64-bit integers and becomes a float
            // only after the clamp: in a range of 0 to 10, 15 gives 10 and -3 gives 0.
            const int64_t low = SaturatingInt64(mRange.a);
            const int64_t high = SaturatingInt64(mRange.b);
            const int64_t v = value.As<lua_Integer>();
            mValue.x = static_cast<float>(v < low ? low : std::min(v, high));
        }
        else
        {
            mValue.x = static_cast<float>(ClampToRange(value.As<double>(), mRange.a, mRange.b));
        }
        UpdateLayout();
        return;
    }
    if (mScalars == 2 && value.Is<TVector2<float>>())
    {
        const Vec2 v = value.As<Vec2>();
        mValue = {static_cast<float>(ClampToRange(v.x, mRange.a, mRange.b)),
                  static_cast<float>(ClampToRange(v.y, mRange.a, mRange.b))};
        UpdateLayout();
        return;
    }
    // A plain number on a slider with two scalars ends here, as does a vector on one with a single
    // scalar.
    throw std::runtime_error("Slider::SetValue: invalid type");
}

void Slider::SetSliderType(const Reference& value)
{
    // A number keeps its low 8 bits, so 257 becomes 1, and is not checked against the known types.
    // UpdateColors tests only for the transparent type, so another number draws like the normal
    // one. A Lua value that is neither number nor string is ignored.
    if (value.Type() == LUA_TNUMBER)
        SetSliderTypeValue(static_cast<uint8_t>(
            (value.Is<lua_Integer>() ? value.As<lua_Integer>() : SaturatingInt64(value.As<double>())) & 0xFF));
    else if (value.Type() == LUA_TSTRING)
        SetSliderTypeValue(
            RequireValue(kSliderTypeNames, value.As<std::string>(), "Slider::SetSliderType - invalid type: "));
}

void Slider::SetSliderTypeValue(uint8_t type)
{
    if (type == mSliderType)
        return;
    MarkLayoutDirty();
    mSliderType = type;
    // Colours go first: UpdateColors may show the track, and with two scalars UpdateLayout then
    // hides it again.
    UpdateColors(IsHoveredWidget(this));
    UpdateLayout();
}

bool Slider::GetBubbleText(std::string& text, TVector2<float>& anchor) const
{
    if (mScalars != 1 || !mShowValue)
        return false;
    char buffer[32];
    const double value = mValue.x;
    // Whole numbers are rounded by the format: 2.6 shows as 3. Otherwise a range no wider than 2
    // gets two decimals and a wider one gets one: 0.5 in 0..1 is "0.50", 37.46 in 0..100 is
    // "37.5". The buffer holds 31 characters and snprintf cuts longer text.
    if (mInteger)
        std::snprintf(buffer, sizeof(buffer), "%.0f", value);
    else
        std::snprintf(buffer, sizeof(buffer), "%.*f", std::fabs(mRange.b - mRange.a) <= 2 ? 2 : 1, value);
    text = buffer;
    const auto& r = mThumbHolder->rect;
    // The holder can be higher than the disc, so the smaller side gives the disc's radius. A
    // holder of 20 by 40 has half = 10 and its centre at 20, so the anchor lies at 10, the disc's
    // top edge, and not at the holder's.
    const float half = std::min(r[2] - r[0], r[3] - r[1]) * 0.5F;
    anchor = mThumbHolder->LocalToScreen({(r[0] + r[2]) * 0.5F, (r[1] + r[3]) * 0.5F - half});
    return true;
}

bool Slider::IsOverThumb(TVector2<float> point) const
{
    if (mScalars != 1)
        return false;
    // The point arrives in screen coordinates and is taken into the space of the holder's
    // rectangle. With one scalar that rectangle spans the slider's full height, so a point
    // straight above or below the disc counts too, edges included.
    const Vec2 p = mThumbHolder->ScreenToLocal(point);
    const auto& r = mThumbHolder->rect;
    return p.x >= r[0] && p.x <= r[2] && p.y >= r[1] && p.y <= r[3];
}

void Slider::Save(XFile& file) const
{
    file.SaveTypeVer(kSliderTypeId, kSliderVersion);
    file.WriteUInt8(mSliderType);
    file.WriteUInt8(mScalars);
    file.WriteBool(mInteger);
    mRange.SaveXFile(file);
    for (float value : {mThumbSize, mTrackHeight, mTrackRounding, mThumbBorderWidth})
        file.WriteFloat(value);
    file.WriteBool(mShowValue);
    for (const std::optional<Colori>& color : mColors)
    {
        // An unset colour still writes its channels after the flag, so each slot takes the same
        // room and Load can read them without a branch.
        file.WriteBool(color.has_value());
        color.value_or(Colori{0, 0, 0, 0}).SaveXFile(file);
    }
    Widget::Save(file);
}

void Slider::Load(XFile& file)
{
    const uint16_t version = file.LoadTypeVer(kSliderTypeId, kSliderVersion);
    const uint8_t sliderType = file.ReadUInt8();
    const uint8_t scalars = file.ReadUInt8();
    const bool integer = file.ReadBool();
    Rangef range;
    range.LoadXFile(file);
    // The locals start from the present settings, so a record below version 2 leaves sizes, bubble
    // flag and colours as they are.
    float sizes[4] = {mThumbSize, mTrackHeight, mTrackRounding, mThumbBorderWidth};
    bool showValue = mShowValue;
    std::optional<Colori> colors[kColorSlots];
    std::copy(std::begin(mColors), std::end(mColors), std::begin(colors));
    if (version >= 2)
    {
        for (float& value : sizes)
            value = file.ReadFloat();
        showValue = file.ReadBool();
        for (std::optional<Colori>& color : colors)
        {
            const bool set = file.ReadBool();
            // The channels are read even when the flag is off; skipping them would shift
            // everything after them, the base record included.
            Colori value;
            value.LoadXFile(file);
            color = set ? std::optional<Colori>(value) : std::nullopt;
        }
    }
    // The slider's own fields are assigned only after the base has loaded. The sub frames are not
    // touched here; ApplyTextStyle and UpdateLayout carry the new settings over to them.
    Widget::Load(file);
    mSliderType = sliderType;
    mScalars = scalars == 2 ? 2 : 1;
    mInteger = integer;
    mRange = range;
    mThumbSize = sizes[0];
    mTrackHeight = sizes[1];
    mTrackRounding = sizes[2];
    mThumbBorderWidth = sizes[3];
    mShowValue = showValue;
    std::copy(std::begin(colors), std::end(colors), std::begin(mColors));
}

void Slider::XSer(XNode& node)
{
    Widget::XSer(node);
    if (!node.loading)
    {
        const std::string type = XNode::EnumToStringKEType(kSliderTypeEnumId, mSliderType);
        // A type number without a name is left out and so loads as the normal type.
        if (mSliderType != kSliderNormal && !type.empty())
            node.AddChild("SliderType").value.SetText(type);
        if (mScalars != 1)
            node.AddChild("Scalars").value.SetInt64(mScalars);
        if (mInteger)
            node.AddChild("Integer").value.SetBool(true);
        // The range is written even at its default. On loading, a node without it keeps the
        // present range, whereas the other settings fall back to their defaults.
        mRange.XSer(node.AddChild("Range"));
        const auto number = [&](const char* key, float value, float fallback) {
            if (Differs(value, fallback))
                node.AddChild(key).value.SetDouble(value);
        };
        // Only a value that differs from its default is written. The defaults must match those in
        // the loading half below, or a key that was left out would load as another value.
        number("ThumbSize", mThumbSize, 20);
        number("TrackHeight", mTrackHeight, 12);
        number("TrackRounding", mTrackRounding, -1);
        number("ThumbBorderWidth", mThumbBorderWidth, -1);
        if (!mShowValue)
            node.AddChild("ShowValue").value.SetBool(false);
        for (int slot = 0; slot < kColorSlots; ++slot)
            if (mColors[slot])
                mColors[slot]->XSer(node.AddChild(kColorKeys[slot]));
        return;
    }
    mSliderType = kSliderNormal;
    if (const XNode* type = node.FindChild("SliderType"))
    {
        int64_t value = 0;
        if (XNode::StringToEnumKEType(kSliderTypeEnumId, type->value.GetText().c_str(), value))
            mSliderType = static_cast<uint8_t>(value);
    }
    // Any count but 2 is a plain slider: the layout took every other count
    // for a pad while the value and its bubble took it for a slider.
    const XNode* scalars = node.FindChild("Scalars");
    mScalars = scalars && scalars->value.GetInt64() == 2 ? 2 : 1;
    const XNode* integer = node.FindChild("Integer");
    mInteger = integer && integer->value.GetBool();
    if (XNode* range = node.FindChild("Range"))
        mRange.XSer(*range);
    const auto number = [&](const char* key, float fallback) {
        const XNode* child = node.FindChild(key);
        return child ? ReadFiniteFloat(*child, key) : fallback;
    };
    mThumbSize = number("ThumbSize", 20);
    mTrackHeight = number("TrackHeight", 12);
    mTrackRounding = number("TrackRounding", -1);
    mThumbBorderWidth = number("ThumbBorderWidth", -1);
    const XNode* showValue = node.FindChild("ShowValue");
    mShowValue = !showValue || showValue->value.GetBool();
    for (int slot = 0; slot < kColorSlots; ++slot)
    {
        // Clearing first makes a key that is not there mean "unset", so a colour from before the
        // load gives way to the style's.
        mColors[slot].reset();
        if (XNode* color = node.FindChild(kColorKeys[slot]))
        {
            Colori value;
            value.XSer(*color);
            mColors[slot] = value;
        }
    }
}

void Slider::LuaReg(ke::lua::StateView state)
{
    auto type = LuaRegWidgetClass<Slider>(state, "Slider");
    type.Property(
        "value", [](Slider& slider, lua_State* L) { return Live(slider).GetLuaValue(L); },
        [](Slider& slider, const Reference& value) { Live(slider).SetLuaValue(value); });
    type.Property(
        "scalars",
        [](Slider& slider, lua_State* L) { return ke::lua::MakeReference(L, static_cast<lua_Integer>(Live(slider).mScalars)); },
        [](Slider& slider, const Reference& value) {
            Live(slider);
            if (value.Type() != LUA_TNUMBER)
                return;
            // Numbers other than 1 and 2 change nothing and raise no error, and neither does a
            // value of another type.
            const int64_t scalars = SaturatingInt64(value.As<double>());
            if (scalars == 1 || scalars == 2)
                slider.mScalars = static_cast<uint8_t>(scalars);
        });
    type.Property(
        "sliderType",
        [](Slider& slider, lua_State* L) {
            return ke::lua::MakeReference(L, static_cast<lua_Integer>(Live(slider).mSliderType));
        },
        [](Slider& slider, const Reference& value) { Live(slider).SetSliderType(value); });
    type.Property(
        "range", [](Slider& slider, lua_State* L) { return ke::lua::MakeReference(L, Vec2{Live(slider).mRange.a, slider.mRange.b}); },
        [](Slider& slider, const Reference& value) {
            Live(slider);
            const Vec2 range = LuaToVec2(value, "range");
            // The present value is not clamped again: 5 stays 5 when the range shrinks from 0..10
            // to 0..1, and DrawnFraction just draws it at the end.
            slider.mRange = {range.x, range.y};
        });
    type.Property(
        "integer", [](Slider& slider, lua_State* L) { return ke::lua::MakeReference(L, Live(slider).mInteger); },
        [](Slider& slider, const Reference& value) {
            Live(slider);
            slider.mInteger = value.As<bool>();
        });
    // The getter gives the colour in effect, the style's while the slot is unset. Assigning a
    // colour that was read this way stores it as the slider's own, and it no longer follows the
    // style.
    const auto colorProperty = [&](const char* name, ColorSlot slot) {
        type.Property(
            name,
            [slot](Slider& slider, lua_State* L) {
                return ke::lua::MakeReference(L, Colorf::FromColori(Live(slider).GetColor(slot)));
            },
            [slot](Slider& slider, const Reference& value) {
                Live(slider).SetColor(slot, ClampedColorBytes(value.As<Colorf>()));
            });
    };
    // A length that lays the slider out again when it changes.
    const auto lengthProperty = [&](const char* name, float Slider::*field, void (*apply)(Slider&)) {
        type.Property(
            name, [field](Slider& slider, lua_State* L) { return ke::lua::MakeReference(L, Live(slider).*field); },
            [field, apply](Slider& slider, const Reference& value) {
                Live(slider);
                const float length = value.As<float>();
                // An equal length ends here, so a script may assign it repeatedly without a new
                // layout. A NaN counts as a change each time.
                if (!Differs(slider.*field, length))
                    return;
                slider.*field = length;
                apply(slider);
                slider.MarkLayoutDirty();
            });
    };
    colorProperty("trackColor", kTrackColor);
    lengthProperty("trackHeight", &Slider::mTrackHeight, [](Slider& slider) { slider.UpdateLayout(); });
    lengthProperty("trackRounding", &Slider::mTrackRounding, [](Slider& slider) { slider.ApplyTrackRounding(); });
    colorProperty("fillColor", kFillColor);
    colorProperty("thumbColor", kThumbColor);
    colorProperty("thumbBorderColor", kThumbBorderColor);
    // Kept apart from lengthProperty because reading gives the width in effect, not the stored
    // one: with -1 stored and a diameter of 20, a script reads 2.6.
    type.Property(
        "thumbBorderWidth", [](Slider& slider, lua_State* L) { return ke::lua::MakeReference(L, Live(slider).GetRingWidth()); },
        [](Slider& slider, const Reference& value) {
            Live(slider);
            const float width = value.As<float>();
            if (!Differs(slider.mThumbBorderWidth, width))
                return;
            slider.mThumbBorderWidth = width;
            slider.ApplyRingWidth();
            slider.MarkLayoutDirty();
        });
    // Going through UpdateLayout also renews a ring that is a share of the diameter: a size of 30
    // on a slider 40 high gives a ring of 3.9.
    lengthProperty("thumbSize", &Slider::mThumbSize, [](Slider& slider) { slider.UpdateLayout(); });
    colorProperty("hoverColor", kHoverColor);
    type.Property(
        "showValue", [](Slider& slider, lua_State* L) { return ke::lua::MakeReference(L, Live(slider).mShowValue); },
        [](Slider& slider, const Reference& value) {
            Live(slider);
            slider.mShowValue = value.As<bool>();
        });
    // The texts repeat numbers kept elsewhere, such as the defaults 20 and 12 in XSer and the 13%
    // of kRingShare, so a change there needs one here.
    Widget::AddLuaDocs("Slider")
        .AddProperties({
            {"value : float|int|Vec2",
             "The current value in range units: Vec2 when scalars == 2, int when integer == true, else float."},
            {"scalars : int", "The number of scalar components (1 or 2)."},
            {"sliderType : UISliderType", "The type of the slider (Normal or Transparent)."},
            {"range : Vec2", "Value range (min, max). With a real range the slider's value and thumb bubble show "
                             "real values instead of 0..1. Default (0, 1)."},
            {"integer : bool", "Integer slider: the thumb bubble shows whole numbers (no decimals)."},
            {"trackColor : Color",
             "Track background colour. Unset = the theme's. Note bgColor still fills the whole widget rect BEHIND "
             "the track, like a range input's own background in CSS."},
            {"trackHeight : float", "Track thickness in UI units (default 12). Clamped down to the widget height."},
            {"trackRounding : float",
             "Track corner radius in UI units; <0 (default) follows the widget's resolved rounding."},
            {"fillColor : Color", "Colour of the filled portion, track start to thumb centre. Unset = the theme's."},
            {"thumbColor : Color", "Thumb disc colour - the fill inside the ring. Unset = the theme's window "
                                   "background. Set it equal to thumbBorderColor for a solid thumb."},
            {"thumbBorderColor : Color", "Thumb ring colour. Unset = white."},
            {"thumbBorderWidth : float", "Thumb ring thickness in UI units; <0 (default) keeps it at 13% of the "
                                         "thumb diameter, so the stock look survives any thumbSize."},
            {"thumbSize : float", "Thumb diameter in UI units (default 20). Clamped down to the widget height; "
                                  "also the 2D (scalars == 2) thumb size."},
            {"hoverColor : Color", "Explicit hover tint for the fill and thumb ring. Unset: a custom fill/ring "
                                   "brightens itself, an unstyled one uses the theme's hover colour."},
            {"showValue : bool", "Show the floating value bubble while the thumb is hovered or dragged (default true)."},
        })
        .PushToLua(state);
}
} // namespace ke::ui
