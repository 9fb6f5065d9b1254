/*
 * Draws and drives a two-state control out of three sub-frames: a box, a mark inside it and a
 * label beside it. BuildLook gives the box and mark their sizes, glyphs and colours for the
 * current type, and ShowValue repaints them when mValue changes. Press handlers end in EndPress,
 * which alone reports a change upward; the script setter and both loaders write the value without
 * that report. For a Switch, the handlers only mark the layout dirty, and the next measure of the
 * widget's own frame eases the knob through AnimateSwitch and PlaceKnob.
 */
#include "UI/Widget/Checkbox.h"

#include "Core/File/XFile.h"
#include "Core/XNode/XNode.h"
#include "UI/UI.h"
#include "UI/UIEnums.h"
#include "UI/UILua.h"
#include "UI/UIStyleConfig.h"
#include "UI/UIText.h"
#include "UI/Widget/WidgetLuaApi.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace ke::ui
{
namespace
{
constexpr uint16_t kCheckboxVersion = 2;
// A pill is 25/14 as wide as it is high: 32 gives 57.
constexpr float kSwitchAspect = 1.7857143F;
// A fraction of the pill's height: at height 32 the gap around the resting knob is 3.52 units,
// leaving a knob of 24.96.
constexpr float kKnobInset = 0.11F;
// In units; OnMouseMove converts it to pixels before comparing it with the pointer's travel.
constexpr float kDragThreshold = 3;

using ke::lua::Reference;

// Scales a channel by 1.15 and caps it before the cast, which could not hold more than 255: 100
// gives 115, while 230 would reach 264.5 and gives 255.
uint8_t Brighter(uint8_t channel)
{
    return static_cast<uint8_t>(std::min(255.0F, std::round(static_cast<float>(channel) * 1.15F)));
}

// `field` is a pointer to a UIText member. An equal value returns early, so setting the same font
// again does not throw away the compiled text.
void SetTextField(UIText& text, const auto& field, const auto& value)
{
    if (text.*field == value)
        return;
    text.*field = value;
    text.compiled = false;
    text.MarkDirty();
}
} // namespace

Checkbox::Checkbox()
{
    SetDefaults();
}

Checkbox::Checkbox(Widget* parent) : Widget(parent)
{
    SetDefaults();
}

// The three sub-frames must exist before BuildLook runs, because it uses the box and the mark
// without a null check.
void Checkbox::SetDefaults()
{
    SetBgFrame(false);
    mFrame.SetSizeAndSizing({200, 30}, UISizeType::ByContent, UISizeType::Units);
    SetBgColor(GetConfig().checkboxBg);
    mFrame.SetPaddingWithMode({0, 0}, UIPropertyMode::Override);
    mBoxFrame = mFrame.AddSubFrame();
    mLabelFrame = mFrame.AddSubFrame();
    mMarkFrame = mBoxFrame->AddSubFrame();
    for (UIFrame* frame : {mBoxFrame, mMarkFrame})
    {
        frame->SetPaddingWithMode({0, 0}, UIPropertyMode::Override);
        frame->SetMarginWithMode({0, 0}, UIPropertyMode::Override);
    }
    BuildLook();
    mLabelFrame->SetSizeAndSizing({100, 100}, UISizeType::ByContent, UISizeType::Percent);
    mLabelFrame->SetMarginWithMode({0, 0}, UIPropertyMode::Override);
    mLabelFrame->SetPaddingWithMode({6, 0}, UIPropertyMode::Override);
    // The font setters dereference the label's text without a null check, so the label gets one
    // here even though it is empty.
    mLabelFrame->SetText(std::string());
}

uint64_t Checkbox::GetMemoryUsage() const
{
    return CalcMemoryUsage() + sizeof(Checkbox) - sizeof(Widget);
}

// Sets each box and mark property that differs between the looks, because it also runs when a live
// checkbox changes type. A rounding of 1000 left over from Switch would otherwise stay on the
// Normal box.
void Checkbox::BuildLook()
{
    const StyleConfig& config = GetConfig();
    if (mCheckboxType == UICheckboxType::Switch)
    {
        mBoxFrame->SetSizeAndSizing({100, 100}, UISizeType::Percent, UISizeType::Percent);
        mBoxFrame->SetPosAndType({0, 0}, UIPosType::Fixed);
        mBoxFrame->SetGlyph("solid", UITextureScaleMode::FrameStretch);
        mBoxFrame->SetGlyphColor(config.buttonBgNormal);
        mBoxFrame->rounding = 1000;
        mMarkFrame->SetGlyph("solid", UITextureScaleMode::FrameStretch);
        mMarkFrame->SetGlyphColor({255, 255, 255, 255});
        mMarkFrame->rounding = 1000;
        // A rebuilt Switch starts with its knob already on the side of the value, with no glide.
        mKnobPos = mValue ? 1.0F : 0.0F;
        // Only a width that still follows the content is replaced by the default pill; a width in
        // units, such as one from SetSwitchHeight, is kept.
        if (mFrame.sizeTypeX == UISizeType::ByContent)
            mFrame.SetSizeAndSizing({57, 32}, UISizeType::Units, UISizeType::Units);
        ApplySwitchColors(IsHoveredWidget(this));
        PlaceKnob();
        return;
    }
    mBoxFrame->SetSizeAndSizing({30, 30}, UISizeType::Units, UISizeType::Units);
    mBoxFrame->SetPosAndType({0, 0}, UIPosType::Inline);
    mBoxFrame->SetGlyph("solid", UITextureScaleMode::FrameStretch);
    mBoxFrame->SetGlyphColor(config.checkbox);
    mBoxFrame->rounding = -1;
    mMarkFrame->SetSizeAndSizing({30, 30}, UISizeType::Units, UISizeType::Units);
    mMarkFrame->SetPosAndType({0, 0}, UIPosType::Inline);
    mMarkFrame->SetGlyph("check", UITextureScaleMode::Stretch);
    // Unchecked is a fully transparent mark rather than a removed one, so the mark keeps its place
    // in the layout.
    mMarkFrame->SetGlyphColor(mValue ? config.checkChecked : Colori{0, 0, 0, 0});
    mMarkFrame->rounding = -1;
}

// The value picks the pill's fill and hovering brightens its colour channels, leaving alpha alone.
// The knob is set back to opaque white too, which undoes the faint knob of the no-value look.
void Checkbox::ApplySwitchColors(bool hovered)
{
    const StyleConfig& config = GetConfig();
    Colori base = mValue ? config.buttonBgSuggest : config.buttonBgNormal;
    if (hovered)
        base = {Brighter(base.r), Brighter(base.g), Brighter(base.b), base.a};
    mBoxFrame->SetGlyphColor(base);
    mMarkFrame->SetGlyphColor({255, 255, 255, 255});
}

// For a 57 by 32 pill at rest the inset is 3.52, the knob 24.96 wide, and its left edge runs from
// 3.52 to 28.52, leaving 3.52 free on the right. Fully pressed, the knob is 28.48 wide and the gap
// shrinks to 1.76.
void Checkbox::PlaceKnob()
{
    // Before the first layout the pixel size is still 0, so the requested size in units stands in
    // for it.
    const bool laidOut = mFrame.sizePx.y > 0;
    const float h = laidOut ? UI::PxToUnits(mFrame.sizePx.y) : mFrame.size.y;
    const float w = laidOut ? UI::PxToUnits(mFrame.sizePx.x) : mFrame.size.x;
    const float inset = kKnobInset * h;
    const float edge = h - 2 * inset + inset * mPressAmount;
    // The shift drops by half of what the edge gains, so the knob grows around its centre.
    const float shift = inset - inset * mPressAmount * 0.5F;
    mMarkFrame->SetSizeAndSizing({edge, edge}, UISizeType::Units, UISizeType::Units);
    mMarkFrame->SetPosAndType({(w - h) * std::clamp(mKnobPos, 0.0F, 1.0F) + shift, shift}, UIPosType::Fixed);
}

void Checkbox::AnimateSwitch()
{
    const UI* ui = UI::Get();
    const double now = ui ? ui->Now() : 0;
    // The first step has no earlier time and moves nothing. Later steps count at most 0.05
    // seconds, so a click after a long idle time still glides instead of jumping to the end.
    const float dt = mLastAnimTime > 0 ? std::clamp(static_cast<float>(now - mLastAnimTime), 0.0F, 0.05F) : 0.0F;
    mLastAnimTime = now;
    const float target = mValue ? 1.0F : 0.0F;
    const bool pressed = ui && ui->mPressedWidget.get() == this;
    const float pressTarget = pressed ? 1.0F : 0.0F;
    // Covers a share of the remaining distance that depends on elapsed time, so the speed does not
    // hang on the frame rate: at rate 19, a step of 1/60 second covers about 27 percent. The snap
    // within 0.005 makes the value reach its goal exactly, which the comparison after the easing
    // needs.
    const auto ease = [dt](float& value, float goal, float rate) {
        value += (1 - std::exp(-rate * dt)) * (goal - value);
        if (std::fabs(goal - value) < 0.005F)
            value = goal;
    };
    // During a drag the pointer sets mKnobPos in OnMouseMove; easing it here as well would pull
    // the knob back towards the stored value.
    if (!(pressed && mDragging))
        ease(mKnobPos, target, 19);
    ease(mPressAmount, pressTarget, 30);
    if (mKnobPos != target || mPressAmount != pressTarget)
        RequestNextLayout();
    PlaceKnob();
}

void Checkbox::BeforeMeasure(UIFrame& frame, bool /*firstPass*/)
{
    if (&frame == &mFrame && mCheckboxType == UICheckboxType::Switch)
        AnimateSwitch();
}

// Once a Switch has been eased, only its colours change here; the knob is left where it is and
// glides from there on the following measures.
void Checkbox::ShowValue()
{
    if (mCheckboxType == UICheckboxType::Switch)
    {
        if (mLastAnimTime != 0)
            ApplySwitchColors(IsHoveredWidget(this));
        else
        {
            // Before the first easing step the knob and the pill jump.
            mKnobPos = mValue ? 1.0F : 0.0F;
            // The previous fade setting is remembered and put back, so it still applies to later
            // colour changes.
            const bool fade = mBoxFrame->glyphFade;
            mBoxFrame->glyphFade = false;
            ApplySwitchColors(IsHoveredWidget(this));
            mBoxFrame->glyphFade = fade;
            PlaceKnob();
        }
        // The easing runs from BeforeMeasure, so without a new layout the knob would not start
        // moving.
        MarkLayoutDirty();
        return;
    }
    mMarkFrame->SetGlyphColor(mValue ? GetConfig().checkChecked : Colori{0, 0, 0, 0});
}

void Checkbox::RefreshStyle()
{
    SetBgColor(GetConfig().checkboxBg);
    if (mCheckboxType == UICheckboxType::Switch)
    {
        // Only colours depend on the style, so the knob's position and the layout are left alone.
        ApplySwitchColors(IsHoveredWidget(this));
    }
    else
    {
        mBoxFrame->SetGlyphColor(GetConfig().checkbox);
        ShowValue();
    }
    Widget::RefreshStyle();
}

ke::lua::Reference Checkbox::GetLuaValue(lua_State* L) const
{
    return ke::lua::MakeReference(L, mValue);
}

void Checkbox::OnHover()
{
    if (mCheckboxType == UICheckboxType::Switch)
        ApplySwitchColors(true);
    else
        mBoxFrame->SetGlyphColor(GetConfig().checkboxHover);
}

void Checkbox::OnHoverEnd()
{
    if (mCheckboxType == UICheckboxType::Switch)
        ApplySwitchColors(false);
    else
        mBoxFrame->SetGlyphColor(GetConfig().checkbox);
}

// A Switch notes the starting x in pixels for the drag test and asks for a layout, which starts
// the knob's growth. Normal highlights the mark even when unchecked; ShowValue in EndPress takes
// the highlight away again.
void Checkbox::OnPressStart(UIFrame* /*frame*/, TVector2<float> position, uint8_t /*button*/)
{
    if (mCheckboxType == UICheckboxType::Switch)
    {
        mPressX = position.x;
        mDragging = false;
        MarkLayoutDirty();
        return;
    }
    mMarkFrame->SetGlyphColor(GetConfig().checkHighlight);
}

// A drag decides by position, whatever `toggled` says: a knob let go at 0.7 gives true, and one at
// exactly 0.5 gives false. If that equals the stored value, nothing is reported.
void Checkbox::EndPress(bool toggled)
{
    const bool value =
        (mCheckboxType == UICheckboxType::Switch && mDragging) ? mKnobPos > 0.5F : (toggled ? !mValue : mValue);
    // Cleared only after the new value has been worked out from it; from here on easing may move
    // the knob again.
    mDragging = false;
    MarkLayoutDirty();
    if (value == mValue)
    {
        // Needed even without a change, to replace the press highlight of the Normal mark.
        ShowValue();
        return;
    }
    mValue = value;
    ShowValue();
    // Comes last, so whoever is notified finds the new value stored and its look already applied.
    PropagateChangeUp();
}

// A cancelled click keeps the value, but a cancelled drag still takes the knob's side.
void Checkbox::OnPressCancel()
{
    EndPress(false);
}

void Checkbox::OnPress(UIFrame* /*frame*/, TVector2<float> /*position*/)
{
    EndPress(true);
}

void Checkbox::OnMouseMove(UIFrame* /*frame*/, TVector2<float> position)
{
    const UI* ui = UI::Get();
    if (mCheckboxType != UICheckboxType::Switch || !ui || ui->mPressedWidget.get() != this)
        return;
    if (!mDragging)
    {
        // Movement within the threshold leaves the press a plain click, so a slightly unsteady
        // pointer still toggles.
        if (std::fabs(position.x - mPressX) <= UI::UnitsToPx(kDragThreshold))
            return;
        mDragging = true;
    }
    const float h = UI::PxToUnits(mFrame.sizePx.y);
    const float w = UI::PxToUnits(mFrame.sizePx.x);
    const float inset = kKnobInset * h;
    const float travel = w - h;
    // Guards the division below: a frame not yet laid out, or one no wider than high, has no
    // travel.
    if (!(travel > 0))
        return;
    const float x = UI::PxToUnits(position.x - mFrame.rect[0]);
    // Puts the knob's centre under the pointer by subtracting the inset and half the resting knob,
    // together half the height. On a 57 by 32 pill, x = 16 gives 0, 28.5 gives 0.5 and 41 gives 1.
    mKnobPos = std::clamp((x - inset - (h - 2 * inset) * 0.5F) / travel, 0.0F, 1.0F);
    MarkLayoutDirty();
}

// Changes the mark's colour only; mValue stays, so turning the state off can show it again through
// ShowValue.
void Checkbox::ShowNoValueState(bool show)
{
    if (!show)
    {
        ShowValue();
        return;
    }
    mMarkFrame->SetGlyphColor(mCheckboxType == UICheckboxType::Switch ? Colori{255, 255, 255, 64}
                                                                      : Colori{0, 0, 0, 64});
}

void Checkbox::SetFontSize(float factor)
{
    Widget::SetFontSize(factor);
    // A factor of 1 is a label font size of 20, so 1.5 gives 30.
    SetTextField(*mLabelFrame->text, &UIText::fontSize, factor * 20);
}

void Checkbox::SetFontBold(bool bold)
{
    Widget::SetFontBold(bold);
    SetTextField(*mLabelFrame->text, &UIText::fontBold, bold);
}

void Checkbox::SetFontName(const std::string& name)
{
    Widget::SetFontName(name);
    SetTextField(*mLabelFrame->text, &UIText::fontName, name);
}

void Checkbox::SetText(const std::string& text)
{
    mLabelFrame->SetText(text);
}

// The no-value flag is updated before the type check, so a value of the wrong type ends the
// no-value look and then raises the error, leaving mValue as it was.
void Checkbox::SetLuaValue(const Reference& value)
{
    const bool noValue = IsNoValue(value);
    SetShowNoValue(noValue);
    if (noValue)
        return;
    if (value.Type() != LUA_TBOOLEAN)
        throw std::runtime_error("Checkbox::SetValue: value is not bool");
    SetValueBool(value.As<bool>());
}

// Does not call PropagateChangeUp, unlike the end of a press.
void Checkbox::SetValueBool(bool value)
{
    if (value == mValue)
        return;
    mValue = value;
    ShowValue();
}

void Checkbox::SetCheckboxType(UICheckboxType type)
{
    if (type == mCheckboxType)
        return;
    MarkLayoutDirty();
    // Must be set before BuildLook, which reads it to choose the look.
    mCheckboxType = type;
    BuildLook();
}

// The negated test also turns away NaN. Both sides are rounded, so a height of 40 gives 71 by 40.
// A Normal checkbox is resized too, and keeps that size if it later becomes a Switch.
void Checkbox::SetSwitchHeight(float height)
{
    if (!(height > 0))
        return;
    mFrame.SetSizeAndSizing({std::round(height * kSwitchAspect), std::round(height)}, UISizeType::Units,
                            UISizeType::Units);
    if (mCheckboxType == UICheckboxType::Switch)
        PlaceKnob();
}

// The fields have no names in the record, so their order must stay the same as the reads in Load.
void Checkbox::Save(XFile& file) const
{
    file.SaveTypeVer(kCheckboxTypeId, kCheckboxVersion);
    file.WriteBool(mValue);
    file.WritePackedString(mLabelFrame->GetText());
    file.WriteUInt8(static_cast<uint8_t>(mCheckboxType));
    Widget::Save(file);
}

void Checkbox::Load(XFile& file)
{
    const uint16_t version = file.LoadTypeVer(kCheckboxTypeId, kCheckboxVersion);
    mValue = file.ReadBool();
    std::string text;
    file.ReadPackedString(text);
    SetText(text);
    // The byte has to be read before the base record to keep the stream in step. It is stored
    // directly further down, not through SetCheckboxType, so that BuildLook runs even when the
    // type is unchanged.
    const auto type = version >= 2 ? static_cast<UICheckboxType>(file.ReadUInt8()) : UICheckboxType::Normal;
    Widget::Load(file);
    mCheckboxType = type;
    BuildLook();
    ShowValue();
}

// Saving writes a key only for a value that differs from the default. Loading therefore treats a
// missing key as that default, so nothing from the checkbox's earlier state survives.
void Checkbox::XSer(XNode& node)
{
    Widget::XSer(node);
    if (!node.loading)
    {
        if (mValue)
            node.AddChild("Checked").value.SetBool(true);
        if (!mLabelFrame->GetText().empty())
            node.AddChild("Text").value.SetText(mLabelFrame->GetText());
        if (mCheckboxType != UICheckboxType::Normal)
            node.AddChild("CheckboxType").value.SetInt64(static_cast<uint8_t>(mCheckboxType));
        return;
    }
    const XNode* checked = node.FindChild("Checked");
    mValue = checked && checked->value.GetBool();
    const XNode* text = node.FindChild("Text");
    SetText(text ? text->value.GetText() : std::string());
    const XNode* type = node.FindChild("CheckboxType");
    SetCheckboxType(type ? static_cast<UICheckboxType>(type->value.GetInt64()) : UICheckboxType::Normal);
    // SetCheckboxType returns early when the type is the same, so the loaded value has to be shown
    // here.
    ShowValue();
}

void Checkbox::LuaReg(ke::lua::StateView state)
{
    auto type = LuaRegWidgetClass<Checkbox>(state, "Checkbox");
    type.Property(
        "text", [](Checkbox& box, lua_State* L) { return ke::lua::MakeReference(L, Live(box).GetLabelFrame()->GetText()); },
        [](Checkbox& box, const Reference& value) { Live(box).SetText(value.As<std::string>()); });
    type.Property(
        "value", [](Checkbox& box, lua_State* L) { return Live(box).GetLuaValue(L); },
        [](Checkbox& box, const Reference& value) { Live(box).SetLuaValue(value); });
    type.Property(
        "checkboxType",
        [](Checkbox& box, lua_State* L) { return ke::lua::MakeReference(L, static_cast<lua_Integer>(Live(box).mCheckboxType)); },
        [](Checkbox& box, const Reference& value) {
            // Called only for its check that the checkbox still exists, so a destroyed one raises
            // an error even for a value that would be ignored.
            Live(box);
            // A number that is not an integer counts as 0, Normal; a string is looked up by name;
            // other Lua types are ignored.
            if (value.Type() == LUA_TNUMBER)
                box.SetCheckboxType(
                    static_cast<UICheckboxType>(value.Is<lua_Integer>() ? value.As<lua_Integer>() : 0));
            else if (value.Type() == LUA_TSTRING)
                box.SetCheckboxType(static_cast<UICheckboxType>(RequireValue(
                    kCheckboxTypeNames, value.As<std::string>(), "Checkbox::SetCheckboxType - invalid type: ")));
        });
    type.Property(
        "switchHeight", [](Checkbox& box, lua_State* L) { return ke::lua::MakeReference(L, Live(box).mFrame.size.y); },
        [](Checkbox& box, const Reference& value) {
            // The check comes before the type test here too; anything but a number is then
            // ignored.
            Live(box);
            if (value.Type() == LUA_TNUMBER)
                box.SetSwitchHeight(value.As<float>());
        });
    Widget::AddLuaDocs("Checkbox")
        .AddProperties({
            {"text : string", "The text label of the checkbox."},
            {"value : bool", "The value of the checkbox, true for checked, false for not checked."},
            {"checkboxType : string",
             "The visual style: 'Normal' (box + check mark) or 'Switch' (iOS-style sliding toggle)."},
            {"switchHeight : float",
             "Switch type: pill height in units; width and knob follow at fixed ratios. Default 32."},
        })
        .PushToLua(state);
}
} // namespace ke::ui
