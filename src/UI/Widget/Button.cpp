/*
 * Runs a clickable widget built from a painted background frame, a label frame made at
 * construction and an icon frame made on first need. Setters store a value and push it to those
 * frames, while pointer callbacks repaint the background; a press can also flip the value, choose
 * a list entry or hide the window. Reading a record or a tree fills the fields alone, and
 * ApplyTextStyle carries text, icon and fill to the frames. Icon geometry is settled in two
 * stages: UpdateIconLayout decides whether icon and label are centred as a pair, and BeforeMeasure
 * sizes the icon.
 */
#include "UI/Widget/Button.h"
#include "UI/Widget/Selectbox.h"

#include "Core/File/XFile.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/XNode/XNode.h"
#include "UI/UI.h"
#include "UI/UIEnums.h"
#include "UI/UILua.h"
#include "UI/UIStyleConfig.h"
#include "UI/UIText.h"
#include "UI/Widget/WidgetLuaApi.h"

#include <algorithm>
#include <stdexcept>

namespace ke::ui
{
namespace
{
// Passed by both Save and Load, so a change to the record's fields has to touch this and both
// methods together.
constexpr uint16_t kButtonVersion = 1;
constexpr uint16_t kButtonTypeEnumId = CoreTypeId::UIButtonType;
// An icon beside a label is at most this many text sizes high.
constexpr float kIconLineFactor = 1.42F;

using ke::lua::Reference;
} // namespace

std::optional<Colori> RestingButtonFill(const StyleConfig& config, uint8_t type, bool toggledOn)
{
    // ButtonStyle has uint8_t as its fixed underlying type, so the cast is defined for any byte,
    // and values outside 1 to 6 reach the default case.
    switch (static_cast<ButtonStyle>(type))
    {
    case ButtonStyle::Gray: return config.buttonBgGray;
    case ButtonStyle::Normal: return config.buttonBgNormal;
    case ButtonStyle::Suggest: return config.buttonBgSuggest;
    case ButtonStyle::Transparent:
    case ButtonStyle::Silent: return Colori{0, 0, 0, 0};
    // An off toggle is fully transparent and an on toggle looks like a resting Normal button, so
    // the fill alone shows the state.
    case ButtonStyle::Toggle: return toggledOn ? config.buttonBgNormal : Colori{0, 0, 0, 0};
    default: return std::nullopt; // an unnamed type keeps the current fill
    }
}

std::optional<Colori> HoveredButtonFill(const StyleConfig& config, uint8_t type)
{
    // Tested before the range below, because Silent is 5 and would otherwise get the hover colour.
    if (IsStyle(type, ButtonStyle::Silent))
        return Colori{0, 0, 0, 0};
    // The range spans Gray (1) to Toggle (6); a type of 0 or 7 falls through and yields no fill.
    if (type >= 1 && type <= 6)
        return config.buttonBgHover;
    return std::nullopt;
}

Button::Button()
{
    SetDefaults();
}

Button::Button(Widget* parent) : Widget(parent)
{
    SetDefaults();
}

// Shared by both constructors. It creates the label frame, which the other methods dereference
// without a null check, so it has to run before any of them.
void Button::SetDefaults()
{
    mFrame.SetSizeAndSizing({150, 30}, UISizeType::ByContent, UISizeType::ByContent);
    mFrame.SetGlyph("solid", UITextureScaleMode::FrameStretch);
    mFrame.SetPadding({0, 0});
    mLabelFrame = mFrame.AddSubFrame();
    mLabelFrame->SetSizeAndSizing({100, 100}, UISizeType::Percent, UISizeType::Percent);
    mLabelFrame->SetMarginWithMode({0, 0}, UIPropertyMode::Override);
    mLabelFrame->SetText(std::string());
    mLabelFrame->text->SetAlign({0.5F, 0.5F});
    mLabelFrame->text->tightY = true;
    mTextAlign = {0.5F, 0.5F};
    // Reads mButtonType and mValue, which their member initialisers have already set, so a new
    // button starts with buttonBgNormal.
    ApplyTypeColor();
}

uint64_t Button::GetMemoryUsage() const
{
    // Counts only what Button adds to its Widget base, plus the buffers of its three strings by
    // capacity rather than length.
    return CalcMemoryUsage() + sizeof(Button) - sizeof(Widget) + mText.capacity() + mIcon.capacity() +
           mIcon2.capacity();
}

void Button::RefreshStyle()
{
    // A button's children take no part in its look.
    ApplyTypeColor();
}

void Button::ApplyTypeColor()
{
    // With no fill returned, the frame is left with whatever colour it had, which may be the hover
    // or press one.
    if (const auto fill = RestingButtonFill(GetConfig(), mButtonType, mValue))
        mFrame.SetGlyphColor(*fill);
}

void Button::ApplyHoverColor()
{
    if (const auto fill = HoveredButtonFill(GetConfig(), mButtonType))
        mFrame.SetGlyphColor(*fill);
}

void Button::Recolor()
{
    if (IsHoveredWidget(this))
        ApplyHoverColor();
    else
        ApplyTypeColor();
}

ke::lua::Reference Button::GetLuaValue(lua_State* L) const
{
    return ke::lua::MakeReference(L, mValue);
}

void Button::OnHover()
{
    if (IsEnabledInTree())
        ApplyHoverColor();
}

void Button::OnHoverEnd()
{
    ApplyTypeColor();
}

void Button::OnPressStart(UIFrame* /*frame*/, TVector2<float> /*position*/, uint8_t /*button*/)
{
    // A Silent button stays transparent through the whole press; other types, unnamed ones
    // included, take the press colour.
    if (!IsStyle(mButtonType, ButtonStyle::Silent))
        mFrame.SetGlyphColor(GetConfig().buttonBgPress);
}

void Button::OnPressCancel()
{
    ApplyTypeColor();
}

// The steps run in a fixed order: value, change notice, colour, list choice, window. Each later
// step therefore sees the new value, and hiding the window comes last.
void Button::OnPress(UIFrame* /*frame*/, TVector2<float> /*position*/)
{
    if (IsStyle(mButtonType, ButtonStyle::Toggle))
    {
        // The value is flipped before the change is passed up, so whoever reacts to it reads the
        // new state.
        SetValueBool(!mValue);
        PropagateChangeUp();
    }
    // SetValueBool repaints only for a toggle, so this call is what takes the press colour off the
    // other types.
    Recolor();
    // The type id check is what makes the static_cast valid, and the two tests before it keep a
    // null or destroyed owner from being used.
    if (mListEntry && mOwnerWidget && !mOwnerWidget->mDestroyed && mOwnerWidget->GetTypeId() == kSelectboxTypeId)
        static_cast<Selectbox&>(*mOwnerWidget).ChooseEntry(mIntVar);
    if (mCloseWindow)
        UI::HideWidget(FindWindow());
}

// Only the glyph in the frame is blanked; mIcon and mIcon2 keep their names, which lets UpdateIcon
// bring the picture back when the state ends.
void Button::ShowNoValueState(bool show)
{
    if (show)
        EnsureIconFrame().SetGlyph(std::string(), UITextureScaleMode::Stretch);
    else
        UpdateIcon();
}

void Button::SetTextColor(Colori color)
{
    mTextColor = color;
    mLabelFrame->SetTextColor(color);
}

Colori Button::GetTextColor() const
{
    return mLabelFrame->GetTextColor();
}

void Button::SetFontSize(float factor)
{
    Widget::SetFontSize(factor);
    UIText& text = *mLabelFrame->text;
    // A factor of 1.5 gives a font size of 30. An equal size skips the recompile and the dirty
    // mark; BeforeMeasure uses the same factor of 20 for its line height.
    if (text.fontSize != factor * 20)
    {
        text.fontSize = factor * 20;
        text.compiled = false;
        text.MarkDirty();
    }
}

void Button::SetFontBold(bool bold)
{
    Widget::SetFontBold(bold);
    UIText& text = *mLabelFrame->text;
    if (text.fontBold != bold)
    {
        // Clearing compiled goes with each change to a text field written directly, as in
        // SetFontSize.
        text.fontBold = bold;
        text.compiled = false;
        text.MarkDirty();
    }
}

void Button::SetFontName(const std::string& name)
{
    Widget::SetFontName(name);
    mLabelFrame->text->SetFontName(name);
}

void Button::SetTextAlign(TVector2<float> align)
{
    Widget::SetTextAlign(align);
    mLabelFrame->text->SetAlign(align);
    // The horizontal alignment is one of the inputs that decide whether icon and label are
    // grouped.
    UpdateIconLayout();
}

void Button::SetLabel(const std::string& text)
{
    // Stored before UpdateIconLayout runs, since that tests mText for being empty: giving a
    // centred icon button its first text can turn grouping on.
    mText = text;
    mLabelFrame->SetText(text);
    UpdateIconLayout();
}

void Button::SetButtonTypeValue(uint8_t type)
{
    if (type == mButtonType)
        return;
    MarkLayoutDirty();
    mButtonType = type;
    Recolor();
}

void Button::SetLuaValue(const Reference& value)
{
    // The no-value marker is handled before the type check because it is not a boolean. For any
    // other value the no-value look is switched off first, so a wrong type raises with the look
    // already off and mValue unchanged.
    const bool noValue = IsNoValue(value);
    SetShowNoValue(noValue);
    if (noValue)
        return;
    if (value.Type() != LUA_TBOOLEAN)
        throw std::runtime_error("Button::SetValue: value is not bool");
    SetValueBool(value.As<bool>());
}

void Button::SetValueBool(bool value)
{
    // Setting the same value does nothing at all, not even a repaint.
    if (value == mValue)
        return;
    MarkLayoutDirty();
    mValue = value;
    // With both icons set, the value selects the picture, so the glyph has to be chosen again
    // after mValue changes.
    UpdateIcon();
    Recolor();
}

void Button::SetIcon(const std::string& icon)
{
    mIcon = icon;
    UpdateIcon();
}

void Button::SetIcon2(const std::string& icon2)
{
    mIcon2 = icon2;
    UpdateIcon();
}

void Button::SetIconSize(float size)
{
    if (size == mIconSize)
        return;
    mIconSize = size;
    UpdateIconLayout();
    // UpdateIconLayout marks the layout dirty only when grouping flips; going from size 16 to 24
    // does not flip it, so the mark is needed here.
    MarkLayoutDirty();
}

void Button::SetIconMargin(float margin)
{
    mIconMargin = margin;
    ApplyIconMargin();
}

// Creates the icon frame once and returns the same one afterwards. The frame is not removed when
// the icon is cleared, so a non-null mIconFrame does not mean that an icon is showing.
UIFrame& Button::EnsureIconFrame()
{
    if (mIconFrame)
        return *mIconFrame;
    // The label frame already exists, so the icon is added at the front to come before it.
    mIconFrame = mFrame.AddSubFrameFront();
    // A starting square from the button's nominal height; BeforeMeasure replaces it.
    const float edge = mFrame.size.y;
    mIconFrame->SetSizeAndSizing({edge, edge}, UISizeType::Units, UISizeType::Units);
    mIconFrame->SetMarginWithMode({0, 0}, UIPropertyMode::Override);
    mIconFrame->SetPaddingWithMode({0, 0}, UIPropertyMode::Override);
    mIconFrame->alignSelf = UIAlign::Center;
    return *mIconFrame;
}

void Button::UpdateIcon()
{
    // With both names set, true shows mIcon and false shows mIcon2. With just one set, that one
    // shows whatever the value is, and with none the pointer stays null.
    const std::string* shown = nullptr;
    if (!mIcon.empty() && !mIcon2.empty())
        shown = mValue ? &mIcon : &mIcon2;
    else if (!mIcon.empty())
        shown = &mIcon;
    else if (!mIcon2.empty())
        shown = &mIcon2;
    // An existing frame is blanked when there is nothing to show, but none is created for that
    // purpose.
    if (shown)
        EnsureIconFrame().SetGlyph(*shown, UITextureScaleMode::Stretch);
    else if (mIconFrame)
        mIconFrame->SetGlyph(std::string(), UITextureScaleMode::Stretch);
    UpdateIconLayout();
}

void Button::UpdateIconLayout()
{
    const bool hasIcon = !mIcon.empty() || !mIcon2.empty();
    // Grouping needs an icon, a label, automatic icon size and a centred alignment. The bounds are
    // exclusive: 0.5 groups, while 0, 0.25 and 1 do not.
    const bool grouped =
        hasIcon && !mText.empty() && mTextAlign.x > 0.25F && mTextAlign.x < 0.75F && mIconSize == 0;
    // mGrouped holds the last applied state, so the frames are touched only on a flip. It starts
    // false, matching the Percent width set in SetDefaults.
    if (grouped == mGrouped)
        return;
    mGrouped = grouped;
    // A label at full width would leave no free space to centre, so a grouped label shrinks to its
    // text and the frame centres the pair.
    mLabelFrame->SetSizeTypeX(grouped ? UISizeType::ByContent : UISizeType::Percent);
    mFrame.justifyContent = grouped ? UIJustify::Center : UIJustify::Start;
    ApplyIconMargin();
    MarkLayoutDirty();
}

void Button::BeforeMeasure(UIFrame& frame, bool /*firstPass*/)
{
    // Only the button's own frame matters here, and without an icon frame there is nothing to
    // size.
    if (&frame != &mFrame || !mIconFrame)
        return;
    // A line of the label's text, in pixels.
    const float lineHeight = UI::UnitsToPx(mFontSize * 20 * kIconLineFactor);
    // A height fixed in units is converted directly; for other sizing modes the frame's current
    // pixel height is used.
    const float h = mFrame.sizeTypeY == UISizeType::Units ? UI::UnitsToPx(mFrame.size.y) : mFrame.sizePx.y;
    float edge = 0;
    // At one pixel per unit, an iconSize of 40 in a button 30 high gives 30.
    if (mIconSize > 0)
        edge = std::min(h, UI::UnitsToPx(mIconSize));
    else if (mText.empty() && mFrame.sizeTypeY == UISizeType::ByContent)
        edge = lineHeight;
    else
    {
        // For example, with one pixel per unit and font factor 1, a line is 28.4. Beside a label,
        // height 30 with padding 0 gives 28.4, and with padding 4 it gives 22.
        edge = h - 2 * mFrame.paddingPx.y;
        if (!mText.empty())
            edge = std::min(edge, lineHeight);
    }
    // Padding can exceed the height: 10 less twice 6 is -2, which becomes 1.
    edge = std::max(1.0F, edge);
    const float units = UI::PxToUnits(edge);
    mIconFrame->SetSizeAndSizing({units, units}, UISizeType::Units, UISizeType::Units);
    // Beside a label, or aligned to a side, the icon needs no centring margin, and ApplyIconMargin
    // clears a horizontal one left from an earlier measure.
    if (!mText.empty() || !(mTextAlign.x > 0.25F && mTextAlign.x < 0.75F))
    {
        ApplyIconMargin();
        return;
    }
    // An icon alone is centred in the button's content box.
    const TVector2<float> inner = mFrame.sizeInPx;
    // A box of 100 by 30 with an edge of 20 gets margins of 40 and 5. An icon larger than the box
    // gets 0 instead of a negative margin.
    mIconFrame->SetMarginWithMode({UI::PxToUnits(std::max(0.0F, (inner.x - edge) * 0.5F)),
                                   UI::PxToUnits(std::max(0.0F, (inner.y - edge) * 0.5F))},
                                  UIPropertyMode::Override);
}

void Button::ApplyIconMargin()
{
    // Only the horizontal gap carries the icon margin; the vertical gap and the icon's vertical
    // margin keep their values.
    mFrame.SetGap({mIconMargin, mFrame.gap.y});
    if (mIconFrame)
        mIconFrame->SetMarginWithMode({0, mIconFrame->margin.y}, UIPropertyMode::Override);
}

void Button::ApplyTextStyle()
{
    Widget::ApplyTextStyle();
    // Load and XSer set mText without touching the label, so the stored text is pushed here,
    // followed by the icon.
    mLabelFrame->SetText(mText);
    UpdateIcon();
    ApplyTypeColor();
}

// The fields have no names in the record, so Load must read them in exactly this order and width,
// with the base part last.
void Button::Save(XFile& file) const
{
    file.SaveTypeVer(kButtonTypeId, kButtonVersion);
    file.WritePackedString(mText);
    file.WriteUInt8(mButtonType);
    file.WriteBool(mCloseWindow);
    file.WritePackedString(mIcon);
    file.WritePackedString(mIcon2);
    file.WriteBool(mValue);
    Widget::Save(file);
}

// Assigns the fields directly, bypassing the setters, so no repaint or icon update happens here.
void Button::Load(XFile& file)
{
    file.LoadTypeVer(kButtonTypeId, kButtonVersion);
    file.ReadPackedString(mText);
    mButtonType = file.ReadUInt8();
    mCloseWindow = file.ReadBool();
    file.ReadPackedString(mIcon);
    file.ReadPackedString(mIcon2);
    mValue = file.ReadBool();
    Widget::Load(file);
}

void Button::XSer(XNode& node)
{
    Widget::XSer(node);
    if (!node.loading)
    {
        if (!mText.empty())
            node.AddChild("Text").value.SetText(mText);
        // Only the registered values have a name to write.
        const std::string type = XNode::EnumToStringKEType(kButtonTypeEnumId, mButtonType);
        // A type without a registered name is left out, so it reads back as Normal.
        if (!IsStyle(mButtonType, ButtonStyle::Normal) && !type.empty())
            node.AddChild("ButtonType").value.SetText(type);
        if (mCloseWindow)
            node.AddChild("CloseWindow").value.SetBool(true);
        if (!mIcon.empty())
            node.AddChild("Icon").value.SetText(mIcon);
        if (!mIcon2.empty())
            node.AddChild("Icon2").value.SetText(mIcon2);
        if (mValue)
            node.AddChild("Value").value.SetBool(true);
        return;
    }
    // A missing child and an empty one both give an empty string, so reading clears text that the
    // object held before.
    const auto text = [&](const char* key) {
        const XNode* child = node.FindChild(key);
        return child ? child->value.GetText() : std::string();
    };
    // A missing flag reads as false, matching the writer, which leaves false flags out.
    const auto flag = [&](const char* key) {
        const XNode* child = node.FindChild(key);
        return child && child->value.GetBool();
    };
    mText = text("Text");
    if (const XNode* type = node.FindChild("ButtonType"))
    {
        int64_t value = 0;
        // A failed lookup leaves mButtonType alone, unlike a missing child, which resets it below.
        if (XNode::StringToEnumKEType(kButtonTypeEnumId, type->value.GetText().c_str(), value))
            mButtonType = static_cast<uint8_t>(value);
    }
    else
    {
        mButtonType = static_cast<uint8_t>(ButtonStyle::Normal);
    }
    mCloseWindow = flag("CloseWindow");
    mIcon = text("Icon");
    mIcon2 = text("Icon2");
    mValue = flag("Value");
}

void Button::LuaReg(ke::lua::StateView state)
{
    auto type = LuaRegWidgetClass<Button>(state, "Button");
    type.Property(
        "text", [](Button& button, lua_State* L) { return ke::lua::MakeReference(L, Live(button).mLabelFrame->GetText()); },
        [](Button& button, const Reference& value) { Live(button).SetLabel(value.As<std::string>()); });
    // This setting has no field in Button; it is read from and written to the label's text object.
    type.Property(
        "multiLine",
        [](Button& button, lua_State* L) { return ke::lua::MakeReference(L, Live(button).mLabelFrame->text->multiLine); },
        [](Button& button, const Reference& value) { Live(button).mLabelFrame->text->SetMultiLine(value.As<bool>()); });
    type.Property(
        "buttonType",
        [](Button& button, lua_State* L) {
            return ke::lua::MakeReference(L, static_cast<lua_Integer>(Live(button).mButtonType));
        },
        [](Button& button, const Reference& value) {
            // Checked before the type test, so a destroyed button raises even when the value given
            // would be ignored.
            Live(button);
            if (value.Type() == LUA_TNUMBER || value.Type() == LUA_TSTRING)
                button.SetButtonTypeValue(ButtonTypeFromLua(value, "Button"));
        });
    type.Property(
        "value", [](Button& button, lua_State* L) { return Live(button).GetLuaValue(L); },
        [](Button& button, const Reference& value) { Live(button).SetLuaValue(value); });
    type.Property(
        "icon", [](Button& button, lua_State* L) { return ke::lua::MakeReference(L, Live(button).mIcon); },
        [](Button& button, const Reference& value) { Live(button).SetIcon(value.As<std::string>()); });
    type.Property(
        "icon2", [](Button& button, lua_State* L) { return ke::lua::MakeReference(L, Live(button).mIcon2); },
        [](Button& button, const Reference& value) { Live(button).SetIcon2(value.As<std::string>()); });
    type.Property(
        "iconMargin", [](Button& button, lua_State* L) { return ke::lua::MakeReference(L, Live(button).mIconMargin); },
        [](Button& button, const Reference& value) { Live(button).SetIconMargin(value.As<float>()); });
    type.Property(
        "iconSize", [](Button& button, lua_State* L) { return ke::lua::MakeReference(L, Live(button).mIconSize); },
        [](Button& button, const Reference& value) { Live(button).SetIconSize(value.As<float>()); });
    type.Property(
        "closeWindow", [](Button& button, lua_State* L) { return ke::lua::MakeReference(L, Live(button).mCloseWindow); },
        [](Button& button, const Reference& value) {
            // A separate statement, so the check comes before the value is converted.
            Live(button);
            button.mCloseWindow = value.As<bool>();
        });
    Widget::AddLuaDocs("Button")
        .AddProperties({
            {"text : string", "Button text."},
            {"multiLine : bool", "If true, text can be multiline."},
            {"buttonType : string",
             "Button style: 'Normal' (default), 'Gray', 'Suggest', 'Transparent', 'Silent', 'Toggle'."},
            {"value : bool", "Value of the button, used for toggle buttons."},
            {"icon : string", "Icon to display on the button."},
            {"icon2 : string", "Second icon to display on the button when toggled."},
            {"iconMargin : number",
             "Gap between the icon and the label, in logical units (same space as iconSize). Applied as the flex gap "
             "between the two, so it never insets the icon's outer edges; inert on a text-only button."},
            {"iconSize : number",
             "Explicit icon size in logical units, decoupled from padding. 0 (default) = auto-fit (button height "
             "minus vertical padding)."},
            {"closeWindow : bool", "If true, closes the window when the button is pressed."},
        })
        .PushToLua(state);
}
} // namespace ke::ui
