/*
 * Draws a single text in the widget's own frame and colours it by the label type. Text, wrapping
 * and width live in the frame's text object, so the setters write through to it and only the type
 * is a field here. Both constructors run SetDefaults, which makes that text object; the other
 * methods dereference it without a check. Load, XSer and the Lua properties mostly go through the
 * same setters, so colour and layout follow a change whichever way it arrives.
 */
#include "UI/Widget/Label.h"

#include "Core/File/XFile.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/XNode/XNode.h"
#include "UI/UIStyleConfig.h"
#include "UI/UIText.h"
#include "UI/Widget/WidgetLuaApi.h"

#include <stdexcept>

namespace ke::ui
{
namespace
{
// Load compares the stored number with this one's history: a new field needs a higher version and
// its own check there.
constexpr uint16_t kLabelVersion = 2;
constexpr uint16_t kLabelTypeEnumId = CoreTypeId::UILabelType;
constexpr uint8_t kLabelStyle = 1;

using ke::lua::Reference;

} // namespace

Label::Label()
{
    SetDefaults();
}

Label::Label(Widget* parent) : Widget(parent)
{
    SetDefaults();
}

void Label::SetDefaults()
{
    SetBgFrame(false);
    mFrame.SetSizeAndSizing({100, 100}, UISizeType::ByContent, UISizeType::ByContent);
    // Makes the text object, which a Label always has.
    SetText(std::string());
}

uint64_t Label::GetMemoryUsage() const
{
    return CalcMemoryUsage() + sizeof(mLabelType);
}

void Label::RefreshStyle()
{
    // Exactly 1 picks the style colour; 0 and 7, say, both come out white. The colour is looked up
    // anew on each call, so a changed style configuration takes effect here.
    mFrame.SetTextColor(mLabelType == kLabelStyle ? GetConfig().textLabel : Colori{255, 255, 255, 255});
    Widget::RefreshStyle();
}

void Label::ApplyTextStyle()
{
    // The base step goes first, so that bold has the last word on the text it has just styled. An
    // unset flag changes nothing here.
    Widget::ApplyTextStyle();
    if (mFontBold)
        SetFontBold(true);
}

void Label::SetText(const std::string& text)
{
    // There is no comparison with the old text, so each call reaches the frame, even with an equal
    // string.
    mFrame.SetText(text);
}

void Label::SetMultiLine(bool multiLine)
{
    if (mFrame.text->multiLine == multiLine)
        return;
    // The text object knows nothing of the widget's layout, so the layout is marked here as well.
    mFrame.text->SetMultiLine(multiLine);
    MarkLayoutDirty();
}

void Label::SetMaxWidth(float maxWidth)
{
    if (mFrame.text->maxWidth == maxWidth)
        return;
    mFrame.text->SetMaxWidth(maxWidth);
    MarkLayoutDirty();
}

void Label::SetLabelType(uint8_t labelType)
{
    // Any byte is stored, registered or not. The colour is set again at once, and RefreshStyle
    // must come after the store because it reads the field.
    mLabelType = labelType;
    RefreshStyle();
}

void Label::Save(XFile& file) const
{
    // The order of these writes is the file format, and Load must read in the same order. The
    // label's own fields come before the base record.
    file.SaveTypeVer(kLabelTypeId, kLabelVersion);
    file.WritePackedString(mFrame.text->text);
    file.WriteBool(mFrame.text->multiLine);
    file.WriteUInt8(mLabelType);
    Widget::Save(file);
}

void Label::Load(XFile& file)
{
    const uint16_t version = file.LoadTypeVer(kLabelTypeId, kLabelVersion);
    std::string text;
    file.ReadPackedString(text);
    // The setters are used instead of plain stores, so the loaded values reach the text object and
    // the layout is marked when the multi-line flag changes.
    SetText(text);
    SetMultiLine(file.ReadBool());
    // A version 1 record goes straight from the multi-line byte to the base record. Reading a type
    // byte there would eat the first base byte and shift everything after it.
    if (version >= 2)
        SetLabelType(file.ReadUInt8());
    Widget::Load(file);
}

void Label::XSer(XNode& node)
{
    Widget::XSer(node);
    if (!node.loading)
    {
        // Defaults are left out of the tree, so each key omitted here must load back as that
        // default below.
        if (!mFrame.text->text.empty())
            node.AddChild("Text").value.SetText(mFrame.text->text);
        if (mFrame.text->multiLine)
            node.AddChild("MultiLine").value.SetBool(true);
        // Only the registered values have a name to write.
        const std::string name = XNode::EnumToStringKEType(kLabelTypeEnumId, mLabelType);
        if (mLabelType != 0 && !name.empty())
            node.AddChild("LabelType").value.SetText(name);
        return;
    }
    const XNode* text = node.FindChild("Text");
    // A missing key empties the text; it does not keep the old one, since the key is left out when
    // saving an empty text.
    SetText(text ? text->value.GetText() : std::string());
    const XNode* multiLine = node.FindChild("MultiLine");
    SetMultiLine(multiLine && multiLine->value.GetBool());
    // Three outcomes are possible: without the key the type becomes 0, a known name gives its
    // registered value, and an unknown name leaves the current type.
    uint8_t labelType = 0;
    if (const XNode* type = node.FindChild("LabelType"))
    {
        int64_t value = 0;
        labelType = XNode::StringToEnumKEType(kLabelTypeEnumId, type->value.GetText().c_str(), value)
                        ? static_cast<uint8_t>(value)
                        : mLabelType;
    }
    SetLabelType(labelType);
}

void Label::LuaReg(ke::lua::StateView state)
{
    auto type = LuaRegWidgetClass<Label>(state, "Label");
    type.Property(
        "text", [](Label& label, lua_State* L) { return ke::lua::MakeReference(L, Live(label).mFrame.text->text); },
        [](Label& label, const Reference& value) { Live(label).SetText(value.As<std::string>()); });
    type.Property(
        "labelType",
        [](Label& label, lua_State* L) { return ke::lua::MakeReference(L, static_cast<lua_Integer>(Live(label).mLabelType)); },
        [](Label& label, const Reference& value) {
            // Checked before the conversion, so on a destroyed label that error comes ahead of one
            // about the value.
            Live(label);
            label.SetLabelType(static_cast<uint8_t>(value.As<lua_Integer>()));
        });
    type.Property(
        "multiLine", [](Label& label, lua_State* L) { return ke::lua::MakeReference(L, Live(label).mFrame.text->multiLine); },
        [](Label& label, const Reference& value) { Live(label).SetMultiLine(value.As<bool>()); });
    type.Property(
        "maxWidth", [](Label& label, lua_State* L) { return ke::lua::MakeReference(L, Live(label).mFrame.text->maxWidth); },
        [](Label& label, const Reference& value) { Live(label).SetMaxWidth(value.As<float>()); });
    Widget::AddLuaDocs("Label")
        .AddProperties({
            {"text : string", "The text displayed on the label."},
            {"labelType : string", "The label style, controls text color: 'Normal' or 'Label'."},
            {"multiLine : bool", "If true, the label can display multiple lines of text."},
            {"maxWidth : float",
             "Maximum text width in logical units before wrapping (multiLine) or truncating. 0 = auto (default): a "
             "sized width (px/%) wraps at the frame width; a content-sized ('bc') width wraps at the parent's width "
             "when that is definite, else it does not wrap and sizes to the longest line. Set this to cap the wrap of "
             "a 'bc' label explicitly."},
        })
        .PushToLua(state);
}
} // namespace ke::ui
