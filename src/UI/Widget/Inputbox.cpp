/*
 * Holds the value of an input box as text, integer and double and, for the numeric kinds, keeps
 * these in step. Values from code arrive through SetIntValue and SetFloatValue, which limit them,
 * derive the other number and format the text; typing arrives through OnTextEdited, which parses
 * the text and leaves it as typed. SetLuaValue, AssignIntValue and AssignFloatValue stand in front
 * of the setters and hold values back while the user is editing. mInputType picks the leading
 * form, and ShowValue rebuilds the rest after a load or a change of kind.
 */
#include "UI/Widget/Inputbox.h"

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
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace ke::ui
{
namespace
{
constexpr uint16_t kInputboxVersion = 2;
constexpr uint16_t kInputTypeEnumId = CoreTypeId::UIInputType;
constexpr int kMaxDecimals = 17;

using ke::lua::Reference;

// The leading decimal integer of the text when it fits 32 bits.
bool ParseInt32(const std::string& text, int64_t& out)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    // "12abc" gives 12, while "abc" consumes nothing and fails. "3000000000" fits long long but
    // not 32 bits, so it fails here and OnTextEdited goes on to ParseDouble.
    if (end == begin || errno == ERANGE || value < std::numeric_limits<int32_t>::min() ||
        value > std::numeric_limits<int32_t>::max())
        return false;
    out = value;
    return true;
}

// Decimal or exponent notation, the infinities and NaN: a hexadecimal
// number reads as its leading 0, as strtod would read it in decimal only.
bool ParseDouble(const std::string& text, double& out)
{
    std::string decimal = text;
    const size_t digits = decimal.find_first_not_of(" \t\n\v\f\r");
    if (digits != std::string::npos)
    {
        // Steps over a sign. "-0x1F" is cut to "-0" and so reads as zero; a lone "-" puts this
        // index at the end of the string, which compare accepts and finds no "0" there.
        const size_t zero = digits + (decimal[digits] == '+' || decimal[digits] == '-' ? 1 : 0);
        if (decimal.compare(zero, 1, "0") == 0 && zero + 1 < decimal.size() &&
            (decimal[zero + 1] == 'x' || decimal[zero + 1] == 'X'))
            decimal.resize(zero + 1);
    }
    const char* begin = decimal.c_str();
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(begin, &end);
    if (end == begin || errno == ERANGE)
        return false;
    out = value;
    return true;
}
} // namespace

int64_t LuaObjectToInteger(const ke::lua::Reference& value)
{
    return value.As<lua_Integer>();
}

int64_t SaturatingInt64(double value)
{
    // The comparisons below are false for a NaN, and casting one to an integer is undefined, so it
    // is settled first.
    if (std::isnan(value))
        return 0;
    // 2^63 is exact as a double; everything at or above it saturates.
    constexpr double kLimit = 9223372036854775808.0;
    if (value >= kLimit)
        return std::numeric_limits<int64_t>::max();
    // -2^63 itself fits an int64_t, hence the strict comparison here. What remains is cut towards
    // zero: -2.7 becomes -2.
    if (value < -kLimit)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

Inputbox::Inputbox()
{
    SetDefaults();
}

Inputbox::Inputbox(Widget* parent) : Widget(parent)
{
    SetDefaults();
}

void Inputbox::SetDefaults()
{
    const StyleConfig& config = GetConfig();
    mFrame.SetGlyph("solid", UITextureScaleMode::FrameStretch);
    mFrame.SetGlyphColor(config.inputBg);
    mFrame.SetBorderColor(config.inputBorder);
    mFrame.SetSizeAndSizing({200, 30}, UISizeType::Units, UISizeType::Units);
    SetValueText(std::string());
    // A one-line value sits at the height of its digits, whatever they are.
    mFrame.text->tightY = true;
}

uint64_t Inputbox::GetMemoryUsage() const
{
    return CalcMemoryUsage() + sizeof(Inputbox) - sizeof(Widget) + mValueText.capacity() + mPrefixLabel.capacity();
}

TVector2<float> Inputbox::GetDefaultPadding(const StyleConfig& config) const
{
    return config.paddingInputbox;
}

float Inputbox::GetDefaultRounding(const StyleConfig& config) const
{
    return config.roundingInputbox;
}

void Inputbox::RefreshStyle()
{
    const StyleConfig& config = GetConfig();
    mFrame.SetGlyphColor(config.inputBg);
    if (mPrefixFrame)
        mPrefixFrame->SetTextColor(config.textLabel);
    Widget::RefreshStyle();
}

void Inputbox::ApplyTextStyle()
{
    Widget::ApplyTextStyle();
    mFrame.SetGlyphColor(GetConfig().inputBg);
}

bool Inputbox::HasFocus() const
{
    return IsFocusedWidget(this);
}

void Inputbox::OnHover()
{
    // Focus wins over hover, so moving the pointer across a focused box does not change its fill.
    mFrame.SetGlyphColor(HasFocus() ? GetConfig().inputBgFocus : GetConfig().inputBgHover);
}

void Inputbox::OnHoverEnd()
{
    mFrame.SetGlyphColor(HasFocus() ? GetConfig().inputBgFocus : GetConfig().inputBg);
}

void Inputbox::ShowNoValueState(bool show)
{
    mFrame.text->SetHidden(show);
}

void Inputbox::SetFontSize(float factor)
{
    Widget::SetFontSize(factor);
    // The prefix has its own text object and has to follow the box's font by hand. A factor of 1
    // means size 20, the scale SetPrefixLabel uses too.
    if (mPrefixFrame && mPrefixFrame->text->fontSize != factor * 20)
    {
        mPrefixFrame->text->fontSize = factor * 20;
        mPrefixFrame->text->compiled = false;
        mPrefixFrame->text->MarkDirty();
    }
}

void Inputbox::SetFontBold(bool bold)
{
    Widget::SetFontBold(bold);
    if (mPrefixFrame && mPrefixFrame->text->fontBold != bold)
    {
        mPrefixFrame->text->fontBold = bold;
        mPrefixFrame->text->compiled = false;
        mPrefixFrame->text->MarkDirty();
    }
}

void Inputbox::SetFontName(const std::string& name)
{
    Widget::SetFontName(name);
    if (mPrefixFrame)
        mPrefixFrame->text->SetFontName(name);
}

ke::lua::Reference Inputbox::GetLuaValue(lua_State* L) const
{
    switch (static_cast<UIInputType>(mInputType))
    {
    case UIInputType::Text: return ke::lua::MakeReference(L, mValueText);
    case UIInputType::Int: return ke::lua::MakeReference(L, static_cast<lua_Integer>(mIntValue));
    case UIInputType::Float: return ke::lua::MakeReference(L, mFloatValue);
    }
    // mInputType is a raw byte that Lua or a file can set to a value outside the three kinds; the
    // getter then returns a default Reference.
    return Reference();
}

// Sets the copy and the frame together. OnTextEdited compares the two to tell typing from text set
// by code, so writing just one would look like an edit.
void Inputbox::SetValueText(const std::string& text)
{
    mValueText = text;
    mFrame.SetText(text);
}

int64_t Inputbox::ClampInt(int64_t value) const
{
    // Equal ends mean no limit. The ends may come in either order: with a = 10 and b = 0 a value
    // of 12 becomes 10.
    if (mIntRange.a == mIntRange.b)
        return value;
    return std::clamp(value, std::min(mIntRange.a, mIntRange.b), std::max(mIntRange.a, mIntRange.b));
}

double Inputbox::FoldFloat(double value) const
{
    // A positive wrap replaces the range altogether: with 360, a value of -370 becomes -10 even if
    // the range is 0 to 100. Zero, a negative wrap or a NaN falls through to the range.
    if (mWrap > 0)
        return std::fmod(value, mWrap);
    if (mFloatRange.a == mFloatRange.b)
        return value;
    const double low = std::min(mFloatRange.a, mFloatRange.b);
    const double high = std::max(mFloatRange.a, mFloatRange.b);
    // A NaN stays NaN: clamp would compare it false both ways.
    return std::isnan(value) ? value : std::clamp(value, low, high);
}

void Inputbox::SetIntValue(int64_t value)
{
    value = ClampInt(value);
    mIntValue = value;
    mFloatValue = static_cast<double>(value);
    SetValueText(IsKind(UIInputType::Int) ? std::to_string(value) : FormatNumber(mFloatValue, mDecimals));
}

void Inputbox::SetFloatValue(double value)
{
    value = FoldFloat(value);
    mFloatValue = value;
    // In an Int box 2.75 leaves mFloatValue at 2.75 while mIntValue and the text become 2.
    mIntValue = SaturatingInt64(value);
    SetValueText(IsKind(UIInputType::Int) ? std::to_string(mIntValue) : FormatNumber(value, mDecimals));
}

// Sends the leading form through its setter again; for a number this applies the current range and
// decimals and rewrites the other forms. The text is not parsed: after a switch from Text the box
// shows the number it already held.
void Inputbox::ShowValue()
{
    switch (static_cast<UIInputType>(mInputType))
    {
    case UIInputType::Text: SetValueText(mValueText); break;
    case UIInputType::Int: SetIntValue(mIntValue); break;
    case UIInputType::Float: SetFloatValue(mFloatValue); break;
    }
}

void Inputbox::ApplyInputType(uint8_t type)
{
    if (type == mInputType)
        return;
    // Float to Int drops the fraction for good: 2.7 is held as integer 2, SetIntValue then writes
    // 2 into mFloatValue, and switching back shows 2.
    mInputType = type;
    ShowValue();
}

void Inputbox::SetDecimals(int decimals)
{
    const auto clamped = static_cast<int8_t>(std::clamp(decimals, -1, kMaxDecimals));
    if (clamped == mDecimals)
        return;
    mDecimals = clamped;
    if (IsKind(UIInputType::Float))
        SetFloatValue(mFloatValue);
}

void Inputbox::SetPrefixLabel(const std::string& label)
{
    if (label == mPrefixLabel)
        return;
    mPrefixLabel = label;
    // Clearing a label later hides the frame rather than removing it, so the build below runs once
    // per box.
    if (!mPrefixFrame)
    {
        if (label.empty())
            return;
        mPrefixFrame = mFrame.AddSubFrameFront();
        mPrefixFrame->SetSizeAndSizing({100, 100}, UISizeType::Ratio, UISizeType::Percent);
        mPrefixFrame->SetPaddingWithMode({0, 0}, UIPropertyMode::Override);
        mPrefixFrame->SetMarginWithMode({8, 0}, UIPropertyMode::Override);
        mPrefixFrame->hitExtend = true;
        UIText& text = mPrefixFrame->EnsureText();
        text.SetAlign({0.5F, 0.5F});
        // Centred on its ink, and a label too long for the square shrinks.
        text.tightX = true;
        text.tightY = true;
        text.shrinkToFit = true;
        // Font setters called earlier found no prefix frame, so the current font is copied here.
        text.fontSize = mFontSize * 20;
        text.fontBold = mFontBold;
        text.fontName = mFontName;
        mPrefixFrame->SetTextColor(GetConfig().textLabel);
        mFrame.leadFrame = mPrefixFrame;
    }
    mPrefixFrame->SetText(label);
    mPrefixFrame->SetVisible(!label.empty());
    MarkLayoutDirty();
}

bool Inputbox::IsScrubbing() const
{
    const UI* ui = UI::Get();
    return ui && ui->mPressCaptured && ui->mPressedWidget.get() == this;
}

void Inputbox::AssignIntValue(int64_t value)
{
    const bool focused = HasFocus();
    // In a focused box the user's edit or drag wins, and an equal value is dropped so that
    // BeginEdit does not start over. Without focus an equal value is still written, which tidies
    // the text: "007" typed earlier becomes "7".
    if (focused && (mEdited || IsScrubbing() || value == mIntValue))
        return;
    SetIntValue(value);
    // The edit goes on from the new value, which is no change of the user's.
    if (focused)
        BeginEdit();
}

void Inputbox::AssignFloatValue(double value)
{
    const bool focused = HasFocus();
    if (focused && (mEdited || IsScrubbing() || value == mFloatValue))
        return;
    SetFloatValue(value);
    if (focused)
        BeginEdit();
}

void Inputbox::SetLuaValue(const Reference& value)
{
    // A focused Text box takes nothing from scripts; a numeric one still does until it is edited
    // or dragged. Returning here also leaves the no-value state alone.
    if (HasFocus() && (IsKind(UIInputType::Text) || mEdited || IsScrubbing()))
        return;
    const bool noValue = IsNoValue(value);
    // Updated before the kind is looked at, so a real value ends the hidden state. A no-value
    // keeps the stored value and stops here.
    SetShowNoValue(noValue);
    if (noValue)
        return;
    const int type = value.Type();
    switch (static_cast<UIInputType>(mInputType))
    {
    case UIInputType::Text: SetValueText(value.As<std::string>()); return;
    case UIInputType::Int:
        if (type != LUA_TNUMBER)
            throw std::runtime_error("Input::SetValue: invalid value type");
        // A fractional number is cut towards zero and one out of range saturates: 2.9 becomes 2.
        AssignIntValue(value.Is<lua_Integer>() ? LuaObjectToInteger(value) : SaturatingInt64(value.As<double>()));
        return;
    case UIInputType::Float:
        if (type != LUA_TNUMBER)
            throw std::runtime_error("Input::SetValue: invalid value type");
        AssignFloatValue(value.As<double>());
        return;
    }
    throw std::runtime_error("Input::SetValue: invalid input type");
}

double Inputbox::GetNumericValue() const
{
    if (IsKind(UIInputType::Int))
        return static_cast<double>(mIntValue);
    return IsKind(UIInputType::Float) ? mFloatValue : 0;
}

void Inputbox::OnTextEdited()
{
    const std::string& text = mFrame.GetText();
    if (text == mValueText)
        return;
    // Stored directly and not through SetValueText, and the number setters are avoided too:
    // reformatting while typing would turn "1." into "1" before the next digit.
    mValueText = text;
    mEdited = true;
    int64_t integer = 0;
    double number = 0;
    // An Int box tries the whole number first, so "2.7" gives 2. Text that neither parser accepts,
    // such as "-" or an empty one, leaves both numbers at their last value, yet the change is
    // still passed up.
    if (IsKind(UIInputType::Int) && ParseInt32(text, integer))
    {
        mIntValue = ClampInt(integer);
        mFloatValue = static_cast<double>(mIntValue);
    }
    else if ((IsKind(UIInputType::Int) || IsKind(UIInputType::Float)) && ParseDouble(text, number))
    {
        // An Int box gets here with, for example, a number beyond 32 bits; the limit is then the
        // float range, which the range setter keeps beside the integer one.
        mFloatValue = FoldFloat(number);
        mIntValue = SaturatingInt64(mFloatValue);
    }
    PropagateChangeUp();
}

std::string Inputbox::FormatNumber(double value, int decimals)
{
    std::ostringstream out;
    // The classic locale guarantees '.' as decimal mark and no digit grouping; the trimming below
    // searches for that point.
    out.imbue(std::locale::classic());
    out.setf(std::ios::fixed, std::ios::floatfield);
    // -1, like other values out of range, means 4 places: 1.25 is written "1.2500" and trimmed to
    // "1.25".
    out.precision(decimals >= 0 && decimals <= kMaxDecimals ? decimals : 4);
    out << value;
    std::string text = out.str();
    if (text.find('.') != std::string::npos)
    {
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.')
            text.pop_back();
    }
    return text;
}

void Inputbox::Save(XFile& file) const
{
    file.SaveTypeVer(kInputboxTypeId, kInputboxVersion);
    file.WriteUInt8(mInputType);
    file.WritePackedString(mValueText);
    file.WriteDouble(mFloatValue);
    file.WriteUInt64(static_cast<uint64_t>(mIntValue));
    // A Text box writes no range. Load decides by the same kind byte, which is why that byte comes
    // first.
    if (IsKind(UIInputType::Int))
        mIntRange.SaveXFile(file);
    else if (IsKind(UIInputType::Float))
        mFloatRange.SaveXFile(file);
    file.WriteBool(mFrame.text->multiLine && IsKind(UIInputType::Text));
    // -1 is stored as 255; Load casts through int8_t to get -1 back before clamping.
    file.WriteUInt8(static_cast<uint8_t>(mDecimals));
    Widget::Save(file);
}

void Inputbox::Load(XFile& file)
{
    const uint16_t version = file.LoadTypeVer(kInputboxTypeId, kInputboxVersion);
    mInputType = file.ReadUInt8();
    file.ReadPackedString(mValueText);
    mFloatValue = file.ReadDouble();
    mIntValue = static_cast<int64_t>(file.ReadUInt64());
    // The record holds the range of the box's kind only; the other one
    // follows from it, as a Lua assignment sets both.
    if (IsKind(UIInputType::Int))
    {
        mIntRange.LoadXFile(file);
        mFloatRange = {static_cast<float>(mIntRange.a), static_cast<float>(mIntRange.b)};
    }
    else if (IsKind(UIInputType::Float))
    {
        mFloatRange.LoadXFile(file);
        mIntRange = {SaturatingInt64(mFloatRange.a), SaturatingInt64(mFloatRange.b)};
    }
    mFrame.text->SetMultiLine(file.ReadBool());
    // Records below version 2 lack this byte. Reading it anyway would consume the start of the
    // base record.
    if (version >= 2)
        mDecimals = static_cast<int8_t>(std::clamp<int>(static_cast<int8_t>(file.ReadUInt8()), -1, kMaxDecimals));
    Widget::Load(file);
    // Comes last because it needs the kind, the range and the decimals. A numeric box thus shows
    // text made from its number, not the text in the record.
    ShowValue();
}

void Inputbox::XSer(XNode& node)
{
    Widget::XSer(node);
    if (!node.loading)
    {
        const std::string type = XNode::EnumToStringKEType(kInputTypeEnumId, mInputType);
        // Text is what loading assumes without the key, so it is left out, as is a byte that has
        // no name.
        if (!IsKind(UIInputType::Text) && !type.empty())
            node.AddChild("InputType").value.SetText(type);
        if (!mValueText.empty())
            node.AddChild("Text").value.SetText(mValueText);
        if (mFloatValue != 0)
            node.AddChild("Float").value.SetDouble(mFloatValue);
        if (mIntValue != 0)
            node.AddChild("Int").value.SetInt64(mIntValue);
        mFloatRange.XSer(node.AddChild("Range"));
        mIntRange.XSer(node.AddChild("Rangei"));
        if (mFrame.text->multiLine)
            node.AddChild("MultiLine").value.SetBool(true);
        if (mDecimals != -1)
            node.AddChild("Decimals").value.SetInt64(mDecimals);
        return;
    }
    mInputType = static_cast<uint8_t>(UIInputType::Text);
    if (const XNode* type = node.FindChild("InputType"))
    {
        int64_t value = 0;
        if (XNode::StringToEnumKEType(kInputTypeEnumId, type->value.GetText().c_str(), value))
            mInputType = static_cast<uint8_t>(value);
    }
    const XNode* text = node.FindChild("Text");
    mValueText = text ? text->value.GetText() : std::string();
    const XNode* number = node.FindChild("Float");
    mFloatValue = number ? number->value.GetDouble() : 0;
    const XNode* integer = node.FindChild("Int");
    mIntValue = integer ? integer->value.GetInt64() : 0;
    // Unlike the values above, a range missing from the tree keeps what the box already has.
    if (XNode* range = node.FindChild("Range"))
        mFloatRange.XSer(*range);
    if (XNode* range = node.FindChild("Rangei"))
        mIntRange.XSer(*range);
    const XNode* multiLine = node.FindChild("MultiLine");
    mFrame.text->SetMultiLine(multiLine && multiLine->value.GetBool());
    const XNode* decimals = node.FindChild("Decimals");
    // Clamped as 64 bits before narrowing: 300 cast straight to int8_t would become 44, here it
    // becomes 17.
    mDecimals = static_cast<int8_t>(
        std::clamp<int64_t>(decimals ? decimals->value.GetInt64() : -1, -1, kMaxDecimals));
    ShowValue();
}

void Inputbox::LuaReg(ke::lua::StateView state)
{
    auto type = LuaRegWidgetClass<Inputbox>(state, "Inputbox");
    type.Property(
        "value", [](Inputbox& box, lua_State* L) { return Live(box).GetLuaValue(L); },
        [](Inputbox& box, const Reference& value) { Live(box).SetLuaValue(value); });
    type.Property(
        "range",
        [](Inputbox& box, lua_State* L) {
            Live(box);
            if (box.mInputType == static_cast<uint8_t>(UIInputType::Int))
                return ke::lua::MakeReference(L, box.mIntRange);
            if (box.mInputType == static_cast<uint8_t>(UIInputType::Float))
                return ke::lua::MakeReference(L, box.mFloatRange);
            return Reference();
        },
        [](Inputbox& box, const Reference& value) {
            Live(box);
            if (value.Is<Rangef>())
            {
                // Both ranges are set, so either numeric kind has its own form to read. The
                // current value is not limited again here; that happens when a value is next set
                // or typed.
                box.mFloatRange = value.As<Rangef>();
                box.mIntRange = {SaturatingInt64(box.mFloatRange.a), SaturatingInt64(box.mFloatRange.b)};
            }
            else if (value.Is<Rangei>())
            {
                box.mIntRange = value.As<Rangei>();
                box.mFloatRange = {static_cast<float>(box.mIntRange.a), static_cast<float>(box.mIntRange.b)};
            }
            else
            {
                throw std::runtime_error("Input::LuaSetRange: invalid range type");
            }
        });
    type.Property(
        "wrap", [](Inputbox& box, lua_State* L) { return ke::lua::MakeReference(L, Live(box).mWrap); },
        [](Inputbox& box, const Reference& value) {
            Live(box);
            box.mWrap = value.As<double>();
        });
    type.Property(
        "inputType",
        [](Inputbox& box, lua_State* L) { return ke::lua::MakeReference(L, static_cast<lua_Integer>(Live(box).mInputType)); },
        [](Inputbox& box, const Reference& value) {
            Live(box);
            if (value.Type() == LUA_TNUMBER)
            {
                // A number that is not an integer counts as 0, and of an integer the low byte is
                // kept: 258 selects 2. Lua types other than number and string are ignored.
                const lua_Integer number = value.Is<lua_Integer>() ? value.As<lua_Integer>() : 0;
                box.ApplyInputType(static_cast<uint8_t>(number & 0xFF));
            }
            else if (value.Type() == LUA_TSTRING)
            {
                box.ApplyInputType(
                    RequireValue(kInputTypeNames, value.As<std::string>(), "Inputbox::SetInputType - invalid type: "));
            }
        });
    type.Property(
        "multiLine", [](Inputbox& box, lua_State* L) { return ke::lua::MakeReference(L, Live(box).mFrame.text->multiLine); },
        [](Inputbox& box, const Reference& value) {
            Live(box);
            // Depends on the kind at this moment, so a script has to set inputType to 'Text'
            // before multiLine.
            box.mFrame.text->SetMultiLine(value.As<bool>() &&
                                          box.mInputType == static_cast<uint8_t>(UIInputType::Text));
        });
    type.Property(
        "decimals",
        [](Inputbox& box, lua_State* L) { return ke::lua::MakeReference(L, static_cast<lua_Integer>(Live(box).mDecimals)); },
        [](Inputbox& box, const Reference& value) {
            Live(box);
            const lua_Integer decimals = value.As<lua_Integer>();
            box.SetDecimals(static_cast<int>(std::clamp<lua_Integer>(decimals, -1, kMaxDecimals)));
        });
    type.Property(
        "prefixLabel", [](Inputbox& box, lua_State* L) { return ke::lua::MakeReference(L, Live(box).mPrefixLabel); },
        [](Inputbox& box, const Reference& value) { Live(box).SetPrefixLabel(value.As<std::string>()); });
    Widget::AddLuaDocs("Inputbox")
        .AddProperties({
            {"value : string|int|float",
             "The current value; its Lua type follows inputType ('Text' -> string, 'Int' -> int, 'Float' -> float)."},
            {"range : Range", "The valid range of values for the input box."},
            {"wrap : float",
             "Wrap window for numeric values: >0 wraps via sign-preserving fmod instead of clamping to range (360 for "
             "angles: 725 becomes 5, -90 stays -90). 0 (default) = clamp to range. Also widens the drag-scrub sweep "
             "to cover the whole window."},
            {"inputType : string", "The type of input: 'Text', 'Int' or 'Float'."},
            {"multiLine : bool", "If true, the input box allows multiple lines of text."},
            {"decimals : int",
             "Display-only decimal limit for Float values (-1 = default). Stored value keeps full precision."},
            {"prefixLabel : string",
             "Short label shown inside the box, left of the value. On numeric inputs it doubles as a horizontal drag "
             "handle (drag to scrub the value)."},
        })
        .PushToLua(state);
}
} // namespace ke::ui
