// Inspection of what the pointer is over, for the UI tools: the hovered
// frame's layout inputs and the values the last layout computed, or the
// hovered widget's fields and event bindings, as alternating key and value
// texts. Floats print with "%f".

#include "Core/KEType/CoreTypeIds.h"
#include "Core/KEType/KEType.h"
#include "Core/XNode/XNode.h"
#include "UI/UI.h"
#include "UI/UIFrame.h"
#include "UI/UIText.h"
#include "UI/UITypes.h"
#include "UI/Widget/Widget.h"

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ke::ui
{
namespace
{
std::string Float(float value)
{
    return fmt::format("{:f}", value);
}

// {1.5, 2} becomes "1.500000, 2.000000".
std::string Vec2ToText(TVector2<float> value)
{
    return Float(value.x) + ", " + Float(value.y);
}

// Both halves use the same separator, so the text reads as four numbers in array order.
std::string RectToText(const std::array<float, 4>& rect)
{
    return Vec2ToText({rect[0], rect[1]}) + ", " + Vec2ToText({rect[2], rect[3]});
}

// Red, green, blue, alpha, with no space after the commas, unlike the vector texts.
std::string ColorToText(Colori color)
{
    return fmt::format("{},{},{},{}", color.r, color.g, color.b, color.a);
}

std::string Bool(bool value)
{
    return value ? "true" : "false";
}

// The enumeration's type id comes from E, and the value is widened to 64 bits, so one template
// serves enumerations of different underlying types.
template <typename E>
std::string EnumName(E value)
{
    return XNode::EnumToStringKEType(LookupUIEnumTypeId<E>(), static_cast<int64_t>(value));
}

// Decimal, not hexadecimal: an object at 0x1000 reads "4096".
std::string Address(const void* object)
{
    return std::to_string(reinterpret_cast<uintptr_t>(object));
}

// The type name, and the name in single quotes when there is one.
std::string Described(const Widget& widget)
{
    std::string text = UI::GetWidgetTypeName(widget);
    if (!widget.mName.empty())
        text += " '" + widget.mName + "'";
    return text;
}

// Keys sit at even indexes and each value right after its key. Add is the one way in, so the list
// can't end on a key without a value.
class InfoList
{
public:
    void Add(std::string key, std::string value)
    {
        m_items.push_back(std::move(key));
        m_items.push_back(std::move(value));
    }
    // Moves the texts out instead of copying them, so it has to be the last call on a list.
    std::vector<std::string> Take() { return std::move(m_items); }

private:
    std::vector<std::string> m_items;
};
} // namespace

// The widget's type has to be registered, as the name is read straight from its type information.
std::string UI::GetWidgetTypeName(const Widget& widget)
{
    return KETypeTryGetInfo(widget.GetTypeId())->name;
}

// Empty when no frame is hovered. With `parent` set it describes the hovered frame's parent, or
// the hovered frame itself at the root. Some entries are conditional, so a reader has to go by
// key, not by position.
std::vector<std::string> UI::DebugFrameInfo(bool parent) const
{
    const UIFrame* hovered = mHoveredFrame;
    if (!hovered)
        return {};
    const UIFrame& f = parent && hovered->parent ? *hovered->parent : *hovered;
    InfoList list;
    // These three entries ignore `parent`: they name the hovered frame, the focused frame and the
    // hovered widget even when the rest describes the parent frame.
    list.Add("Hovered Frame", Address(hovered));
    list.Add("Focused Frame", mFocusedFrame ? Address(mFocusedFrame) : "0");
    list.Add("Widget", mHoveredWidget ? GetWidgetTypeName(*mHoveredWidget) : "nil");
    list.Add("Visible", Bool(f.visible));
    list.Add("EndLine", Bool(f.endLine));
    list.Add("Children", std::to_string(f.children.size()));
    if (f.text)
        list.Add("Text", f.text->text);
    list.Add("PosType", EnumName(f.posType));
    list.Add("Pos", Vec2ToText(f.pos));
    list.Add("SizeTypeX", EnumName(f.sizeTypeX));
    list.Add("SizeTypeY", EnumName(f.sizeTypeY));
    list.Add("Size", Vec2ToText(f.size));
    list.Add("MarginType", EnumName(f.marginMode));
    list.Add("Margin", Vec2ToText(f.margin));
    list.Add("PaddingType", EnumName(f.paddingMode));
    list.Add("Padding", Vec2ToText(f.padding));
    list.Add("Gap", Vec2ToText(f.gap));
    list.Add("AlignItems", EnumName(f.alignItems));
    list.Add("AlignSelf", EnumName(f.alignSelf));
    list.Add("JustifyContent", EnumName(f.justifyContent));
    list.Add("BGColor", ColorToText(f.bgColor));
    list.Add("BorderColor", ColorToText(f.borderColor));
    list.Add("FrameColor", ColorToText(f.frameColor));
    // Listed with or without a glyph; the color and stretch that follow need one.
    list.Add("GlyphName", f.GetGlyphName());
    if (f.glyph)
    {
        list.Add("GlyphColor", ColorToText(f.glyphColor));
        list.Add("GlyphStretch", EnumName(f.glyphStretch));
    }
    // From here on come results of the layout instead of its inputs, so Size can be compared with
    // SizePx, or Margin with MarginPx.
    list.Add("PosPx", Vec2ToText(f.localPos));
    list.Add("SizePx", Vec2ToText(f.sizePx));
    list.Add("SizeInPx", Vec2ToText(f.sizeInPx));
    list.Add("SizeOutPx", Vec2ToText(f.sizeOutPx));
    list.Add("MarginPx", Vec2ToText(f.marginPx));
    list.Add("PaddingPx", Vec2ToText(f.paddingPx));
    list.Add("Rect", RectToText(f.rect));
    list.Add("ContentSize", Vec2ToText(f.contentSize));
    list.Add("Cursor", Vec2ToText(f.cursor));
    list.Add("NextLineY", Float(f.nextLineY));
    return list.Take();
}

// Picks its widget as DebugFrameInfo picks its frame: empty without a hovered widget, and the
// hovered one itself when a parent is asked for but there is none.
std::vector<std::string> UI::DebugWidgetInfo(bool parent) const
{
    const Widget* hovered = mHoveredWidget;
    if (!hovered)
        return {};
    const Widget& w = parent && hovered->mParent ? *hovered->mParent : *hovered;
    InfoList list;
    list.Add("Name", w.mName);
    list.Add("ID", std::to_string(static_cast<uint32_t>(w.mId)));
    list.Add("Visible", Bool(w.mVisible));
    list.Add("Enabled", Bool(w.mEnabled));
    list.Add("Selected", Bool(w.mSelected));
    // Compares addresses, so it turns false when the parent is described, which tells the two
    // cases apart.
    list.Add("Hovered", Bool(&w == mHoveredWidget));
    list.Add("Focused", Bool(&w == mFocusedWidget));
    list.Add("ShowNoValue", Bool(w.mShowNoValue));
    list.Add("BgFrame", Bool(w.GetBgFrame()));
    list.Add("FontSize", Float(w.GetFontSize()));
    list.Add("Children", std::to_string(w.mChildren.size()));
    list.Add("Save", Bool(w.mSave));
    // A missing entry means the value is 0.
    if (w.mIntVar != 0)
        list.Add("IntVar", std::to_string(w.mIntVar));
    if (w.mParent)
        list.Add("ParentWidget", Described(*w.mParent));
    // The key says LinkWidget, but the widget shown is mOwnerWidget.
    if (w.mOwnerWidget)
        list.Add("LinkWidget", Described(*w.mOwnerWidget));
    // The key "Event" repeats, once per binding. Three bindings give three pairs, so loading the
    // list into a map with unique keys would lose two of them.
    for (const WidgetLuaEvent& binding : w.mEvents)
        list.Add("Event", EnumName(binding.event) + " -> " + binding.function);
    // These bindings show no function name, just the fixed text "[fn]".
    for (const WidgetLuaEventEx& binding : w.mEventsEx)
        list.Add("EventEx", EnumName(binding.event) + " -> [fn]");
    return list.Take();
}
} // namespace ke::ui
