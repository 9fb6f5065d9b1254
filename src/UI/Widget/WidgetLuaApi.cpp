/*
 * Gives Lua scripts the properties of a widget. One table, kMembers, joins each property's name
 * and doc text to a getter and, if it can be written, a setter; Set and the Lua docs work from
 * that table, and WidgetLuaMembers hands it out. A typical setter converts the Lua value first,
 * passes the widget through Live, the check for a destroyed widget, and then changes the widget,
 * its frame or the frame's text object. Properties about the placing of children use the content
 * frame, and text effects do nothing while the widget has no text.
 */
#include "UI/Widget/WidgetLuaApi.h"

#include "Core/Math/Color.h"
#include "Core/Script/LuaVectorChecks.h"
#include "UI/UI.h"
#include "UI/UIEnums.h"
#include "UI/Widget/CornerShape.h"

#include <fmt/format.h>

#include <cmath>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace ke::ui
{
namespace
{
using Vec2 = TVector2<float>;
using ke::lua::Reference;

// Forwards the value, so a temporary string built by a getter reaches MakeReference as a temporary
// and not as a named copy.
template <typename V>
Reference Make(lua_State* L, V&& value)
{
    return ke::lua::MakeReference(L, std::forward<V>(value));
}

// An empty reference stands for nil. It results from a null pointer and also from a widget that
// GetSelfIntoLuaObj refuses, such as a destroyed one.
Reference WidgetOrNil(const Widget* widget, lua_State* L)
{
    return widget ? widget->GetSelfIntoLuaObj(L) : Reference();
}

// Some widgets keep their children in a separate child frame. Gap, overflow, alignItems and
// justifyContent describe how children are placed, so both their getters and setters have to come
// through here; using mFrame on one side would read back a different frame from the one written.
UIFrame& ContentFrame(Widget& widget)
{
    UIFrame* frame = widget.GetChildFrame();
    return frame ? *frame : widget.mFrame;
}

Colori ToColori(const Reference& value)
{
    return value.As<ke::Colorf>().ToColori();
}

// Scripts see colours as Colorf while widgets store Colori, so reading converts in this direction
// and ToColori in the other.
Reference ColorValue(lua_State* L, Colori color)
{
    return Make(L, ke::Colorf::FromColori(color));
}

// The tolerant counterpart of ToColori: a value that is missing or no colour gives nothing, which
// lets the table-shaped properties treat a colour as optional. The value is pushed because the
// check reads it from a stack index, and the guard takes it off again.
std::optional<ke::Colorf> ColorLike(const Reference& value)
{
    lua_State* L = value.Lua();
    if (!L || !value.Valid())
        return std::nullopt;
    ke::lua::StackGuard top(L);
    value.Push(L);
    return LuaTryGetColorLike(L, lua_gettop(L));
}

// A userdata counts as well as a table, so fx, fill, a single layer, a reveal or a pattern may
// come from an object with fields.
bool IsIndexable(const Reference& value)
{
    return value.Type() == LUA_TTABLE || value.Type() == LUA_TUSERDATA;
}

// An optional field of a table-shaped property: one that is absent or of the wrong type gives
// nothing, and the caller supplies the default with value_or. The value has to be indexable, which
// the callers check first.
template <typename V>
std::optional<V> Field(const Reference& table, const char* key)
{
    return table.As<ke::lua::Table>().Get<std::optional<V>>(key);
}

// An integer given to an enumerated member: its value when the names know
// it.
template <typename E>
std::optional<E> InRange(const Reference& value, const EnumNames<uint8_t>& names)
{
    const auto number = value.As<lua_Integer>();
    // The range is tested on the wide integer, before the cast. Otherwise 256 would turn into 0
    // and pass for whatever value 0 names.
    if (number < 0 || number > 255 || !names.NameOf(static_cast<uint8_t>(number)))
        return std::nullopt;
    return static_cast<E>(number);
}

// The match is exact, with no trimming and no change of case. SetSizing trims the halves of a pair
// itself before it calls this, while a single name has to be spelled exactly, so ' px' alone is
// refused.
UISizeType SizeTypeFromText(const std::string& text)
{
    if (text == "px")
        return UISizeType::Units;
    if (text == "%")
        return UISizeType::Percent;
    if (text == "bc")
        return UISizeType::ByContent;
    if (text == "r" || text == "ratio")
        return UISizeType::Ratio;
    throw std::runtime_error("Widget: invalid sizing '" + text + "' (expected 'px', '%', 'bc', or 'r')");
}

// --- Identity and state ----------------------------------------------------

Reference GetType(Widget& widget, lua_State* L)
{
    // A type without registered info gives an empty string. The widget does not go through Live
    // here, so the type can still be read after destruction.
    const KETypeInfo* info = KETypeTryGetInfo(widget.GetTypeId());
    return Make(L, info ? info->name : std::string());
}

Reference GetId(Widget& widget, lua_State* L)
{
    return Make(L, static_cast<lua_Integer>(widget.mId));
}

// Deliberately read without Live: a script uses this to find out whether the other properties may
// be touched, so it has to answer for a destroyed widget.
Reference GetIsDestroyed(Widget& widget, lua_State* L)
{
    return Make(L, widget.mDestroyed);
}

Reference GetParent(Widget& widget, lua_State* L)
{
    return WidgetOrNil(Live(widget).mParent, L);
}

Reference GetWindow(Widget& widget, lua_State* L)
{
    // The search starts at the widget itself, so a window is its own window. Without a window on
    // the way up the result is nil.
    for (Widget* w = &Live(widget); w; w = w->mParent)
        if (w->GetTypeId() == kWindowTypeId)
            return w->GetSelfIntoLuaObj(L);
    return {};
}

// The parts of an input group are not listed. For a group with three parts children is an empty
// array and hasChildren is false, while childCount, which reads the size directly, gives 3.
Reference GetChildren(Widget& widget, lua_State* L)
{
    ke::lua::Table list = ke::lua::Table::Create(L, static_cast<int>(widget.mChildren.size()));
    if (!Live(widget).IsInputGroup())
    {
        // Raised before each store, so the array starts at 1 as Lua expects.
        lua_Integer index = 0;
        for (const auto& child : widget.mChildren)
            list.RawSet(++index, child->GetSelfIntoLuaObj(L));
    }
    return list;
}

Reference GetChildCount(Widget& widget, lua_State* L)
{
    return Make(L, static_cast<lua_Integer>(Live(widget).mChildren.size()));
}

// The left operand runs first, so Live has checked the widget before its children are looked at.
Reference GetHasChildren(Widget& widget, lua_State* L)
{
    return Make(L, !Live(widget).IsInputGroup() && !widget.mChildren.empty());
}

Reference GetNext(Widget& widget, lua_State* L)
{
    return WidgetOrNil(Live(widget).NextSibling(), L);
}

Reference GetPrev(Widget& widget, lua_State* L)
{
    return WidgetOrNil(Live(widget).PrevSiblingOrParent(), L);
}

Reference GetIsWindow(Widget& widget, lua_State* L)
{
    return Make(L, Live(widget).GetTypeId() == kWindowTypeId);
}

Reference GetIsContainer(Widget& widget, lua_State* L)
{
    return Make(L, Live(widget).GetChildFrame() != nullptr && !widget.IsInputGroup());
}

Reference GetIsSelected(Widget& widget, lua_State* L)
{
    return Make(L, Live(widget).mSelected);
}

// One getter for any plain field of Widget: the member pointer is a template argument, so each
// field gets its own function with the signature that kMembers needs.
template <auto Member>
Reference GetField(Widget& widget, lua_State* L)
{
    return Make(L, Live(widget).*Member);
}

// Plain store for fields whose change nobody has to be told about. The conversion comes first, so
// one that throws leaves the field as it was.
template <auto Member>
void SetStringField(Widget& widget, const Reference& value)
{
    auto text = value.As<std::string>();
    Live(widget).*Member = std::move(text);
}

// Like SetStringField, this neither marks the layout nor notifies the frame. A flag that affects
// either needs its own setter, as visible and enabled have.
template <auto Member>
void SetBoolField(Widget& widget, const Reference& value)
{
    const bool on = value.As<bool>();
    Live(widget).*Member = on;
}

void SetVisible(Widget& widget, const Reference& value)
{
    const bool on = value.As<bool>();
    Live(widget).SetVisible(on);
}

void SetEnabled(Widget& widget, const Reference& value)
{
    const bool on = value.As<bool>();
    // Assigning the present state again does nothing: no layout work and no second OnHoverEnd.
    if (Live(widget).mEnabled == on)
        return;
    widget.MarkLayoutDirty();
    widget.mEnabled = on;
    // The hover has to be ended here, because Widget::HoverEnd ignores a disabled widget and would
    // leave the hover state on. This calls the widget's own method only; the OnHoverEnd bindings
    // of scripts do not run.
    if (!on)
        widget.OnHoverEnd();
}

Reference GetIntVar(Widget& widget, lua_State* L)
{
    return Make(L, static_cast<lua_Integer>(Live(widget).mIntVar));
}

void SetIntVar(Widget& widget, const Reference& value)
{
    const auto number = value.As<lua_Integer>();
    Live(widget).mIntVar = number;
}

void SetShowNoValue(Widget& widget, const Reference& value)
{
    const bool on = value.As<bool>();
    Live(widget).SetShowNoValue(on);
}

// --- Tree ------------------------------------------------------------------

Reference GetSiblingIndex(Widget& widget, lua_State* L)
{
    const Widget* parent = Live(widget).mParent;
    // Scripts count from 1 while IndexOfChild counts from 0, so the child at index 2 reads as 3. A
    // widget without a parent reads as 1.
    return Make(L, static_cast<lua_Integer>(parent ? parent->IndexOfChild(&widget) + 1 : 1));
}

void SetSiblingIndex(Widget& widget, const Reference& value)
{
    const auto position = value.As<lua_Integer>();
    // The reverse of GetSiblingIndex: position 1 becomes index 0. The bounds are tested before the
    // cast to 32 bits, and a position outside them is ignored without an error.
    if (position >= 1 && position <= INT32_MAX)
        UI::MoveWidgetToIndex(&Live(widget), static_cast<int32_t>(position - 1));
}

// --- Layout ----------------------------------------------------------------

template <Vec2 UIFrame::*Member>
Reference GetFrameVec2(Widget& widget, lua_State* L)
{
    return Make(L, Live(widget).mFrame.*Member);
}

// Serves gap, which SetGap stores in the content frame; GetFrameVec2 would read the widget's own
// frame instead.
template <Vec2 UIFrame::*Member>
Reference GetContentVec2(Widget& widget, lua_State* L)
{
    return Make(L, ContentFrame(Live(widget)).*Member);
}

// A single number stands for both axes, so size = 40 gives (40, 40). How the numbers are
// understood depends on sizingX and sizingY, which are not changed here.
void SetSize(Widget& widget, const Reference& value)
{
    const Vec2 size = LuaToVec2(value, "size");
    Live(widget).mFrame.SetSize(size);
}

void SetPos(Widget& widget, const Reference& value)
{
    const Vec2 pos = LuaToVec2(value, "pos");
    Live(widget).mFrame.SetPos(pos);
}

// The gap lies between children, so it goes to the frame that holds them and not necessarily to
// the widget's own.
void SetGap(Widget& widget, const Reference& value)
{
    const Vec2 gap = LuaToVec2(value, "gap");
    ContentFrame(Live(widget)).SetGap(gap);
}

void SetPadding(Widget& widget, const Reference& value)
{
    const Vec2 padding = LuaToVec2(value, "padding");
    Live(widget).SetPadding(padding);
}

// The mode is set to Override together with the value, so a script that assigns a margin need not
// assign marginMode too. Padding differs in that it goes through the widget rather than straight
// to the frame.
void SetMargin(Widget& widget, const Reference& value)
{
    const Vec2 margin = LuaToVec2(value, "margin");
    Live(widget).mFrame.SetMarginWithMode(margin, UIPropertyMode::Override);
}

// The same two steps as SetMargin and SetPadding, with the value converted once. A change to how
// either of them stores its value has to be repeated here.
void SetMp(Widget& widget, const Reference& value)
{
    const Vec2 both = LuaToVec2(value, "mp");
    Live(widget).mFrame.SetMarginWithMode(both, UIPropertyMode::Override);
    widget.SetPadding(both);
}

// Marked as never returning, which lets the getters below end with this call although they are
// declared to return a Reference.
[[noreturn]] void WriteOnly(const char* name)
{
    throw std::runtime_error(fmt::format("Widget: '{}' is write-only", name));
}

// Live comes first, so that reading from a destroyed widget reports the destruction and not that
// the property is write-only. The getters of mp, fx and fill do the same.
Reference GetSizing(Widget& widget, lua_State*)
{
    Live(widget);
    WriteOnly("sizing");
}

Reference GetMp(Widget& widget, lua_State*)
{
    Live(widget);
    WriteOnly("mp");
}

Reference GetFx(Widget& widget, lua_State*)
{
    Live(widget);
    WriteOnly("fx");
}

Reference GetFill(Widget& widget, lua_State*)
{
    Live(widget);
    WriteOnly("fill");
}

void SetSizing(Widget& widget, const Reference& value)
{
    Live(widget);
    if (value.Type() == LUA_TSTRING)
    {
        const auto text = value.As<std::string>();
        // Two values are split at the first comma, the horizontal one first: 'px, %' makes the
        // width Units and the height Percent. The blank after the comma is trimmed away before the
        // name is looked up.
        const size_t comma = text.find(',');
        if (comma != std::string::npos)
        {
            widget.mFrame.SetSizeTypeX(SizeTypeFromText(TrimSpaces(text.substr(0, comma))));
            widget.SetSizingY(SizeTypeFromText(TrimSpaces(text.substr(comma + 1))));
            return;
        }
    }
    // Without a comma one mode serves both axes. This path also takes the integers that sizingX
    // and sizingY return.
    const UISizeType type = ParseSizeType(value);
    widget.mFrame.SetSizeTypeX(type);
    // The vertical mode is set through the widget and the horizontal one directly on the frame.
    // SetSizingX and SetSizingY below keep to the same split.
    widget.SetSizingY(type);
}

// Reads as the enum's integer, although the setters take names as well. The parsers accept such an
// integer, so a script can copy the value from one widget to another.
template <auto UIFrame::*Member>
Reference GetFrameEnum(Widget& widget, lua_State* L)
{
    return Make(L, static_cast<lua_Integer>(Live(widget).mFrame.*Member));
}

void SetSizingX(Widget& widget, const Reference& value)
{
    const UISizeType type = ParseSizeType(value);
    Live(widget).mFrame.SetSizeTypeX(type);
}

void SetSizingY(Widget& widget, const Reference& value)
{
    const UISizeType type = ParseSizeType(value);
    Live(widget).SetSizingY(type);
}

// The name or number is parsed before the widget is touched, so an invalid one throws and leaves
// the position type alone.
void SetPosType(Widget& widget, const Reference& value)
{
    const UIPosType type = ParsePosType(value);
    Live(widget).mFrame.SetPosType(type);
}

void SetPaddingMode(Widget& widget, const Reference& value)
{
    const UIPropertyMode mode = ParsePropertyMode(value);
    Live(widget).SetPaddingMode(mode);
}

void SetMarginMode(Widget& widget, const Reference& value)
{
    const UIPropertyMode mode = ParsePropertyMode(value);
    Live(widget).mFrame.SetMarginMode(mode);
}

// The rect holds left, top, right and bottom, so {10, 20, 110, 50} gives a size of (100, 30);
// GetPosPx gives (10, 20) for the same rect.
Reference GetSizePx(Widget& widget, lua_State* L)
{
    const auto& rect = Live(widget).mFrame.rect;
    return Make(L, Vec2{rect[2] - rect[0], rect[3] - rect[1]});
}

Reference GetPosPx(Widget& widget, lua_State* L)
{
    const auto& rect = Live(widget).mFrame.rect;
    return Make(L, Vec2{rect[0], rect[1]});
}

// Two names cover the whole enum: any value but Wrap reads as 'Hidden'.
Reference GetOverflow(Widget& widget, lua_State* L)
{
    return Make(L, std::string(ContentFrame(Live(widget)).overflow == UIOverflow::Wrap ? "Wrap" : "Hidden"));
}

void SetOverflow(Widget& widget, const Reference& value)
{
    const auto text = value.As<std::string>();
    // Hidden is the starting value, so the branches below need to tell apart only Wrap and an
    // unknown word. Each name is accepted in two spellings, while GetOverflow returns the
    // capitalised one; an unknown word throws before the frame is touched.
    UIOverflow overflow = UIOverflow::Hidden;
    if (text == "Wrap" || text == "wrap")
        overflow = UIOverflow::Wrap;
    else if (text != "Hidden" && text != "hidden")
        throw std::runtime_error("Widget: invalid overflow '" + text + "' (expected 'Hidden' or 'Wrap')");
    ContentFrame(Live(widget)).SetOverflow(overflow);
}

Reference GetEndLine(Widget& widget, lua_State* L)
{
    return Make(L, Live(widget).mFrame.endLine);
}

void SetEndLine(Widget& widget, const Reference& value)
{
    const bool on = value.As<bool>();
    Live(widget).mFrame.SetEndLine(on);
}

// The name of the value in the table, else the fallback.
Reference AlignName(lua_State* L, const EnumNames<uint8_t>& names, uint8_t value, const char* fallback)
{
    // A value without a name reads as the caller's fallback and does not raise an error.
    const std::string* name = names.NameOf(value);
    return Make(L, name ? *name : std::string(fallback));
}

// Shared by alignItems, alignSelf and justifyContent. The field has to belong to the given frame,
// since that is the frame told about the change. RequireValue turns the name into its number, and
// the error text is the start of the message for an unknown name.
template <typename E>
void SetAlignField(UIFrame& frame, E& field, const Reference& value, const EnumNames<uint8_t>& names,
                   const char* error)
{
    const auto text = value.As<std::string>();
    const auto chosen = static_cast<E>(RequireValue(names, text, error));
    // An unchanged value returns before the notification, so a script may assign the same
    // alignment repeatedly without making the frame react.
    if (field == chosen)
        return;
    frame.NotifyChanged();
    field = chosen;
}

Reference GetAlignItems(Widget& widget, lua_State* L)
{
    // How this widget places its children, hence the content frame. GetAlignSelf is about the
    // widget's own place within its parent and reads mFrame; both use the same table of names but
    // differ in the fallback.
    return AlignName(L, kAlignItemsNames, static_cast<uint8_t>(ContentFrame(Live(widget)).alignItems), "start");
}

void SetAlignItems(Widget& widget, const Reference& value)
{
    UIFrame& frame = ContentFrame(Live(widget));
    SetAlignField(frame, frame.alignItems, value, kAlignItemsNames, "Widget: invalid alignItems: ");
}

Reference GetAlignSelf(Widget& widget, lua_State* L)
{
    return AlignName(L, kAlignItemsNames, static_cast<uint8_t>(Live(widget).mFrame.alignSelf), "auto");
}

void SetAlignSelf(Widget& widget, const Reference& value)
{
    // The widget's own frame, even if it has a child frame: alignSelf is an instruction to the
    // parent's layout.
    UIFrame& frame = Live(widget).mFrame;
    SetAlignField(frame, frame.alignSelf, value, kAlignItemsNames, "Widget: invalid alignSelf: ");
}

Reference GetJustifyContent(Widget& widget, lua_State* L)
{
    return AlignName(L, kJustifyContentNames, static_cast<uint8_t>(ContentFrame(Live(widget)).justifyContent),
                     "start");
}

void SetJustifyContent(Widget& widget, const Reference& value)
{
    // Fetched once and used both as the owner of the field and as the frame to notify, so the two
    // cannot differ.
    UIFrame& frame = ContentFrame(Live(widget));
    SetAlignField(frame, frame.justifyContent, value, kJustifyContentNames, "Widget: invalid justifyContent: ");
}

Reference GetPixelSnap(Widget& widget, lua_State* L)
{
    return Make(L, Live(widget).mFrame.pixelSnap);
}

void SetPixelSnap(Widget& widget, const Reference& value)
{
    const bool on = value.As<bool>();
    Live(widget).mFrame.pixelSnap = on;
}

// --- Look --------------------------------------------------------------------

Reference GetRounding(Widget& widget, lua_State* L)
{
    // Gives the resolved rounding and not the number last assigned, so the two may differ when the
    // rounding mode takes the value from elsewhere.
    return Make(L, Live(widget).GetResolvedRounding());
}

void SetRounding(Widget& widget, const Reference& value)
{
    // Refuses NaN and infinity before the widget is reached, with the property's name in the
    // message.
    const float rounding = LuaToFiniteFloat(value, "rounding");
    Live(widget).SetRounding(rounding);
}

Reference GetRoundingMode(Widget& widget, lua_State* L)
{
    return Make(L, static_cast<lua_Integer>(Live(widget).mRoundingMode));
}

void SetRoundingMode(Widget& widget, const Reference& value)
{
    const UIPropertyMode mode = ParsePropertyMode(value);
    // The same mode again costs no layout pass.
    if (Live(widget).mRoundingMode == mode)
        return;
    // The field is written directly below, so the layout has to be marked by hand; no setter of
    // the widget does it here.
    widget.MarkLayoutDirty();
    widget.mRoundingMode = mode;
}

Reference GetCornerShape(Widget& widget, lua_State* L)
{
    const auto& shape = Live(widget).mFrame.cornerShape;
    // Four equal corners shorten to one word. Otherwise all four are listed, separated by blanks
    // and in stored order, which is a form that SetCornerShape reads back: one squircle corner
    // after a round one gives 'round squircle round round'.
    if (shape[0] == shape[1] && shape[1] == shape[2] && shape[2] == shape[3])
        return Make(L, CornerShapeToString(shape[0]));
    std::string text;
    for (const float k : shape)
        text += (text.empty() ? "" : " ") + CornerShapeToString(k);
    return Make(L, text);
}

// Serves both the shapes and the radii, so corners has to be an array of the given frame. Only a
// corner that really changes is stored and notified; assigning the same four values has no effect
// on the frame.
void SetCorners(UIFrame& frame, std::array<float, 4>& corners, const std::array<float, 4>& values)
{
    for (size_t i = 0; i < corners.size(); ++i)
        if (corners[i] != values[i])
        {
            corners[i] = values[i];
            frame.NotifyChanged();
        }
}

void SetCornerShape(Widget& widget, const Reference& value)
{
    UIFrame& frame = Live(widget).mFrame;
    // A bare number is the curve of all four corners. A string that holds a number takes the
    // longer path below, where ParseCornerShape reads it.
    if (value.Type() == LUA_TNUMBER)
    {
        const float k = LuaToFiniteFloat(value, "cornerShape");
        SetCorners(frame, frame.cornerShape, {k, k, k, k});
        return;
    }
    if (value.Type() != LUA_TSTRING)
        throw std::runtime_error(
            "cornerShape: expected a number or a string like 'squircle' / 'round squircle squircle round'");
    const auto text = value.As<std::string>();
    std::vector<float> tokens;
    size_t at = 0;
    // Reads at most four words; text after the fourth is not looked at. Words are collected before
    // anything is stored, so an unknown one throws and leaves the old shape complete.
    while (tokens.size() < 4)
    {
        // Skips any run of blanks, at the start as well as between words. If nothing else follows,
        // the list is finished.
        at = text.find_first_not_of(' ', at);
        if (at == std::string::npos)
            break;
        // For the last word find returns npos, which the minimum turns into the end of the text.
        // Words end at a blank, so a superellipse(k) has to be written without blanks inside.
        const size_t end = std::min(text.find(' ', at), text.size());
        const std::string token = text.substr(at, end - at);
        float k = 0;
        if (!ParseCornerShape(token, k))
            throw std::runtime_error("cornerShape: unknown value '" + token +
                                     "' (round, squircle, bevel, scoop, notch, square, superellipse(k), or a number)");
        tokens.push_back(k);
        at = end;
    }
    // An empty string, or one made of blanks, yields no words; without this check the access to
    // tokens[0] below would read past the end.
    if (tokens.empty())
        throw std::runtime_error("cornerShape: empty value");
    // As CSS's border-radius: A, A B, A B C, A B C D.
    const float a = tokens[0];
    // The order is top left, top right, bottom right, bottom left, and a missing corner copies the
    // one diagonally opposite. 'round squircle' therefore gives round, squircle, round, squircle,
    // and with three words the bottom left takes the second.
    const float b = tokens.size() > 1 ? tokens[1] : a;
    const float c = tokens.size() > 2 ? tokens[2] : a;
    const float d = tokens.size() > 3 ? tokens[3] : b;
    SetCorners(frame, frame.cornerShape, {a, b, c, d});
}

// Bit i stands for corner i, and any radius other than 0 counts as rounded. Rounded corners at
// index 0 and 3 give 1 + 8 = 9, the left side.
Reference GetRoundCorners(Widget& widget, lua_State* L)
{
    const auto& radius = Live(widget).mFrame.cornerRadius;
    lua_Integer mask = 0;
    for (size_t i = 0; i < radius.size(); ++i)
        if (radius[i] != 0)
            mask |= lua_Integer{1} << i;
    return Make(L, mask);
}

void SetRoundCorners(Widget& widget, const Reference& value)
{
    const auto mask = value.As<lua_Integer>();
    UIFrame& frame = Live(widget).mFrame;
    std::array<float, 4> corners{};
    // Mask 6 gives {0, -1, -1, 0}, the right side. The stored number only marks a corner as
    // rounded, which is all that GetRoundCorners tests for; bits above the lowest four are
    // ignored.
    for (size_t i = 0; i < corners.size(); ++i)
        corners[i] = (mask & (lua_Integer{1} << i)) != 0 ? -1.0F : 0.0F;
    SetCorners(frame, frame.cornerRadius, corners);
}

Reference GetGlyphFade(Widget& widget, lua_State* L)
{
    return Make(L, Live(widget).mFrame.glyphFade);
}

void SetGlyphFade(Widget& widget, const Reference& value)
{
    const bool on = value.As<bool>();
    Live(widget).mFrame.glyphFade = on;
}

// Goes to the frame's translate and leaves pos alone, so an animation can move a widget without
// losing the position that layout works from.
void SetTranslate(Widget& widget, const Reference& value)
{
    const Vec2 v = LuaToVec2(value, "translate");
    Live(widget).mFrame.SetTranslate(v);
}

// A single number scales both axes alike: scale = 2 gives (2, 2).
void SetScale(Widget& widget, const Reference& value)
{
    const Vec2 v = LuaToVec2(value, "scale");
    Live(widget).mFrame.SetScale(v);
}

void SetScaleOrigin(Widget& widget, const Reference& value)
{
    const Vec2 v = LuaToVec2(value, "scaleOrigin");
    Live(widget).mFrame.SetScaleOrigin(v);
}

Reference GetOpacity(Widget& widget, lua_State* L)
{
    return Make(L, Live(widget).mFrame.opacity);
}

void SetOpacity(Widget& widget, const Reference& value)
{
    const auto opacity = value.As<float>();
    Live(widget).mFrame.SetOpacity(opacity);
}

void SetBgFrame(Widget& widget, const Reference& value)
{
    const bool on = value.As<bool>();
    Live(widget).SetBgFrame(on);
}

// The one getter that works on a destroyed widget besides the identity.
Reference GetDragHighlight(Widget& widget, lua_State* L)
{
    // Read directly from the widget, without Live.
    return Make(L, widget.mDragHighlight);
}

void SetDragHighlight(Widget& widget, const Reference& value)
{
    const bool on = value.As<bool>();
    Live(widget).mDragHighlight = on;
    // The flag is a plain field, so nothing else would tell the layout that the widget has to be
    // handled again.
    widget.MarkLayoutDirty();
}

Reference GetBgColor(Widget& widget, lua_State* L)
{
    return ColorValue(L, Live(widget).mFrame.bgColor);
}

// The background goes through a setter of the widget, while the border colour below goes to the
// frame; both convert the colour before the widget is checked.
void SetBgColor(Widget& widget, const Reference& value)
{
    const Colori color = ToColori(value);
    Live(widget).SetBgColor(color);
}

Reference GetBorderColor(Widget& widget, lua_State* L)
{
    return ColorValue(L, Live(widget).mFrame.borderColor);
}

void SetBorderColor(Widget& widget, const Reference& value)
{
    const Colori color = ToColori(value);
    Live(widget).mFrame.SetBorderColor(color);
}

Reference GetBorderWidth(Widget& widget, lua_State* L)
{
    return Make(L, Live(widget).mFrame.borderWidth);
}

void SetBorderWidth(Widget& widget, const Reference& value)
{
    const float width = LuaToFiniteFloat(value, "borderWidth");
    UIFrame& frame = Live(widget).mFrame;
    // An equal width needs no notification. This comparison relies on the finite check above: NaN
    // differs even from itself, so it would count as a change every time.
    if (frame.borderWidth == width)
        return;
    frame.borderWidth = width;
    // The width is stored directly in the frame, so the frame has to be told here.
    frame.NotifyChanged();
}

// --- Text style held by the widget -------------------------------------------

Reference GetTextColor(Widget& widget, lua_State* L)
{
    // Asks the widget and not its text object, so a colour can be read even when there is no text.
    return ColorValue(L, Live(widget).GetTextColor());
}

void SetTextColor(Widget& widget, const Reference& value)
{
    const Colori color = ToColori(value);
    Live(widget).SetTextColor(color);
}

// The factor is read back from a field of the widget, as are fontBold and fontName. These settings
// therefore do not depend on a text object, unlike outline or shadow further down.
void SetFontSize(Widget& widget, const Reference& value)
{
    const float factor = LuaToFiniteFloat(value, "fontSize");
    Live(widget).SetFontSize(factor);
}

void SetFontBold(Widget& widget, const Reference& value)
{
    const bool bold = value.As<bool>();
    Live(widget).SetFontBold(bold);
}

void SetFontName(Widget& widget, const Reference& value)
{
    const auto name = value.As<std::string>();
    Live(widget).SetFontName(name);
}

Reference GetTextAlign(Widget& widget, lua_State* L)
{
    return Make(L, Live(widget).GetTextAlign());
}

void SetTextAlign(Widget& widget, const Reference& value)
{
    // One number aligns both axes, so textAlign = 0.5 centres the text horizontally and
    // vertically.
    const Vec2 align = LuaToVec2(value, "textAlign");
    Live(widget).SetTextAlign(align);
}

// --- Text-object members -------------------------------------------------------

UIText* TextOf(Widget& widget)
{
    // Null when the widget has no text, which each user below has to handle: getters give a
    // fallback and setters do nothing. The frame keeps ownership, so the pointer is for use within
    // the call and not for storing.
    return Live(widget).mFrame.text.get();
}

// Fallback is what a script reads while there is no text. It is true for ellipsis and false for
// outline, shadow and effectOutline, in line with the defaults their descriptions name.
template <bool UIText::*Member, bool Fallback>
Reference GetTextBool(Widget& widget, lua_State* L)
{
    const UIText* text = TextOf(widget);
    return Make(L, text ? text->*Member : Fallback);
}

// 0 without a text.
template <float UIText::*Member>
Reference GetTextFloat(Widget& widget, lua_State* L)
{
    const UIText* text = TextOf(widget);
    return Make(L, text ? text->*Member : 0.0F);
}

// Without a text this reads as opaque black, for whichever colour was asked.
template <Colori UIText::*Member>
Reference GetTextColorValue(Widget& widget, lua_State* L)
{
    const UIText* text = TextOf(widget);
    return ColorValue(L, text ? text->*Member : Colori{0, 0, 0, 255});
}

// V is both the type taken from Lua and the parameter of the text's setter. The value is converted
// before the text is looked up, so the conversion takes place even for a widget without a text,
// where the result is then dropped.
template <typename V, void (UIText::*Setter)(V)>
void SetTextValue(Widget& widget, const Reference& value)
{
    const auto converted = value.As<V>();
    if (UIText* text = TextOf(widget))
        (text->*Setter)(converted);
}

// Separate from SetTextValue because a script passes a Colorf where the text's setters take a
// Colori; a plain As with the parameter type would ask Lua for the wrong class.
template <void (UIText::*Setter)(Colori)>
void SetTextColorValue(Widget& widget, const Reference& value)
{
    const Colori color = ToColori(value);
    if (UIText* text = TextOf(widget))
        (text->*Setter)(color);
}

Reference GetShadowOffset(Widget& widget, lua_State* L)
{
    const UIText* text = TextOf(widget);
    // Reads as (0, 0) without a text.
    return Make(L, text ? text->shadowOffset : Vec2{0, 0});
}

void SetShadowOffset(Widget& widget, const Reference& value)
{
    const Vec2 offset = LuaToVec2(value, "shadowOffset");
    if (UIText* text = TextOf(widget))
        text->SetShadowOffset(offset);
}

void SetEllipsis(Widget& widget, const Reference& value)
{
    const bool on = value.As<bool>();
    // Set through the widget, though the getter looks at the text object; the other text flags go
    // directly to the text.
    Live(widget).SetTextEllipsis(on);
}

// Reading gives the number of layers and not the array that was assigned, so a script cannot copy
// layers from one widget to another this way.
Reference GetLayers(Widget& widget, lua_State* L)
{
    const UIText* text = TextOf(widget);
    return Make(L, static_cast<lua_Integer>(text ? text->layers.size() : 0));
}

// The direction of a gradient as a number: 1 for 'x' and 0 for anything else, so an absent or
// misspelled direction runs along y.
uint32_t AlongOf(const Reference& table)
{
    const auto along = Field<std::string>(table, "along");
    return along && *along == "x" ? 1 : 0;
}

void SetLayers(Widget& widget, const Reference& value)
{
    UIText* text = TextOf(widget);
    if (!text)
        return;
    // Collected in full and handed over once at the end. A value that is not a table, nil for
    // instance, leaves this empty and so removes the layers.
    std::vector<TextLayer> layers;
    if (value.Type() == LUA_TTABLE)
    {
        const auto list = value.As<ke::lua::Table>();
        for (lua_Integer i = 1;; ++i)
        {
            const auto item = list.Get<Reference>(i);
            // The first missing index ends the list, so with {a, nil, c} only a becomes a layer.
            if (!item.Valid())
                break;
            // An entry of another kind is passed over and does not end the list: {a, 5, c} gives
            // two layers.
            if (!IsIndexable(item))
                continue;
            // The reference stays valid for the rest of this round, because the vector does not
            // grow again before the next one.
            TextLayer& layer = layers.emplace_back();
            const auto table = item.As<ke::lua::Table>();
            layer.d = Field<float>(item, "d").value_or(0);
            layer.soft = Field<float>(item, "soft").value_or(0);
            layer.hollow = Field<float>(item, "hollow").value_or(0);
            // An offset that is not finite would put its quads nowhere: it
            // counts as absent, like a field of the wrong type.
            if (const auto off = Field<Vec2>(item, "off"); off && std::isfinite(off->x) && std::isfinite(off->y))
                layer.offset = *off;
            // Without a usable colour the layer keeps the one it was created with.
            if (const auto color = ColorLike(table.Get<Reference>("color")))
                layer.color = color->ToColori();
            // A usable colorBottom is what turns the gradient on. The direction is read only then,
            // so 'along' by itself has no effect.
            if (const auto bottom = ColorLike(table.Get<Reference>("colorBottom")))
            {
                layer.colorBottom = bottom->ToColori();
                layer.gradient = true;
                layer.along = AlongOf(item);
            }
        }
    }
    text->SetLayers(layers);
}

// The integer of a mask or kind field: a name from the table, any other
// string `other`, a number as it is.
int32_t NamedInteger(const Reference& value, const std::map<std::string, int32_t>& names, int32_t other,
                     int32_t absent)
{
    // Tested by the actual Lua type, so the string '2' is looked up as a name and not read as a
    // number. A name that is not listed gives `other`, which lets a caller treat a misspelling
    // differently from a missing field.
    if (value.Type() == LUA_TSTRING)
    {
        const auto found = names.find(value.As<std::string>());
        return found == names.end() ? other : found->second;
    }
    if (value.Type() == LUA_TNUMBER)
        return static_cast<int32_t>(value.As<lua_Integer>());
    // Nil and values of any other type end up here.
    return absent;
}

void ApplyTextReveal(UIText& text, const Reference& reveal)
{
    // A table describes the whole reveal, and each field left out falls back to its default: {
    // amount = 0.3, mask = 'radial' } gives amount 0.3, mask 3, param 0.5 and edge 0.
    if (IsIndexable(reveal))
    {
        static const std::map<std::string, int32_t> kMasks = {{"linear", 2}, {"radial", 3}, {"off", 0}};
        // The mask 'noise' has no entry in the map; it gets its 1 from the fallback, as does any
        // unknown name. An absent mask gives 1 too, so a new named mask has to be entered in the
        // map to be told apart.
        const int32_t mask = NamedInteger(reveal.As<ke::lua::Table>().Get<Reference>("mask"), kMasks, 1, 1);
        text.SetRevealAmount(Field<float>(reveal, "amount").value_or(0));
        text.SetRevealMask(mask);
        text.SetRevealParam(Field<float>(reveal, "param").value_or(0.5F));
        text.SetRevealEdge(Field<float>(reveal, "edge").value_or(0));
    }
    else if (reveal.Type() == LUA_TNUMBER)
    {
        // A bare number is the amount, with the same mask that a table without a mask gets.
        text.SetRevealAmount(reveal.As<float>());
        text.SetRevealMask(1);
    }
    else
        text.SetRevealAmount(0);
}

void ApplyTextPattern(UIText& text, const Reference& pattern)
{
    if (IsIndexable(pattern))
    {
        // Unlike the masks above, an unknown or missing kind gives 0, the value that also switches
        // the pattern off below. { kind = 'dither' } gives kind 2, scale 0.5 and angle 0.
        static const std::map<std::string, int32_t> kKinds = {{"halftone", 1}, {"dither", 2}, {"contour", 3}};
        text.SetPatternKind(NamedInteger(pattern.As<ke::lua::Table>().Get<Reference>("kind"), kKinds, 0, 0));
        text.SetPatternScale(Field<float>(pattern, "scale").value_or(0.5F));
        text.SetPatternAngle(Field<float>(pattern, "angle").value_or(0));
    }
    else if (pattern.Type() == LUA_TNUMBER)
        text.SetPatternKind(static_cast<int32_t>(pattern.As<lua_Integer>()));
    else
        text.SetPatternKind(0);
}

void SetFx(Widget& widget, const Reference& value)
{
    UIText* text = TextOf(widget);
    if (!text)
        return;
    // Nil, or any other value without fields, resets the effects. The amounts go to 0 in one loop,
    // since their setters share a signature.
    if (!IsIndexable(value))
    {
        for (void (UIText::*set)(float) : {&UIText::SetCornerRound, &UIText::SetBevel, &UIText::SetMelt,
                                           &UIText::SetGlitch, &UIText::SetBend, &UIText::SetTwist, &UIText::SetWave,
                                           &UIText::SetHollow, &UIText::SetRevealAmount})
            (text->*set)(0);
        // The light's direction has a default other than 0, so it cannot be part of the loop. The
        // same number is the fallback of bevelLight below; they have to agree, or nil and an empty
        // table would give different lights.
        text->SetBevelLight(0.125F);
        text->SetRevealMask(0);
        text->SetPatternKind(0);
        return;
    }
    // A key left out gets its fallback and does not keep its old value, so every assignment
    // replaces the previous amounts: after fx = { bevel = 0.5 } the bevel is 0.5, and melt, bend
    // and the other amounts are 0.
    const auto number = [&](const char* key, float fallback) { return Field<float>(value, key).value_or(fallback); };
    text->SetCornerRound(number("cornerRound", 0));
    text->SetBevel(number("bevel", 0));
    text->SetBevelLight(number("bevelLight", 0.125F));
    text->SetMelt(number("melt", 0));
    text->SetGlitch(number("glitch", 0));
    text->SetBend(number("bend", 0));
    text->SetTwist(number("twist", 0));
    text->SetWave(number("wave", 0));
    text->SetHollow(number("hollow", 0));
    const auto table = value.As<ke::lua::Table>();
    // An absent reveal or pattern arrives as an empty reference, which the two helpers treat as
    // switched off.
    ApplyTextReveal(*text, table.Get<Reference>("reveal"));
    ApplyTextPattern(*text, table.Get<Reference>("pattern"));
}

void SetFill(Widget& widget, const Reference& value)
{
    UIText* text = TextOf(widget);
    if (!text)
        return;
    constexpr Colori kWhite{255, 255, 255, 255};
    if (!IsIndexable(value))
    {
        // Switches the gradient off and leaves the text's colour as it is, including one that an
        // earlier fill put there through 'top'. White is only a filler for the unused colour.
        text->SetFill(false, kWhite, 0);
        return;
    }
    const auto table = value.As<ke::lua::Table>();
    if (const auto top = ColorLike(table.Get<Reference>("top")))
    {
        // The top of the gradient is the text's ordinary colour. It is written directly to the
        // field, so the text has to be marked dirty by hand.
        text->color = top->ToColori();
        text->MarkDirty();
    }
    const auto bottom = ColorLike(table.Get<Reference>("bottom"));
    // The gradient is on only if there is a usable bottom colour. fill = { top = c } therefore
    // sets a plain colour and ends an earlier gradient.
    text->SetFill(bottom.has_value(), bottom ? bottom->ToColori() : kWhite, AlongOf(value));
}

// --- Events --------------------------------------------------------------------

template <WidgetEvent E>
Reference GetEventName(Widget& widget, lua_State* L)
{
    // Name bindings and function bindings sit in separate lists, mEvents and mEventsEx, so onPress
    // and onPressEx can be set and read independently. The first entry for the event is the one
    // returned.
    for (const WidgetLuaEvent& binding : Live(widget).mEvents)
        if (binding.event == E)
            return Make(L, binding.function);
    // No binding reads as an empty string, while a missing function binding reads as nil.
    return Make(L, std::string());
}

template <WidgetEvent E>
void SetEventName(Widget& widget, const Reference& value)
{
    const auto function = value.As<std::string>();
    Live(widget).SetEvent(E, function);
}

// Returns the very function that was assigned, so a script can save a handler, install its own and
// put the first one back later.
template <WidgetEvent E>
Reference GetEventFunction(Widget& widget, lua_State*)
{
    for (const WidgetLuaEventEx& binding : Live(widget).mEventsEx)
        if (binding.event == E)
            return binding.handler;
    return {};
}

// The value goes on to SetEventEx as it is, nil included, with no conversion to a function here.
template <WidgetEvent E>
void SetEventFunction(Widget& widget, const Reference& value)
{
    Live(widget).SetEventEx(E, value);
}

// The event is a template argument, so each event gets a getter and a setter of its own. That way
// kMembers can hold plain function pointers and need not store which event an entry means.
template <WidgetEvent E>
constexpr WidgetLuaMember FunctionMember(const char* name, const char* annotation, const char* description)
{
    return {name, annotation, description, &GetEventFunction<E>, &SetEventFunction<E>};
}

// The counterpart of FunctionMember for bindings by the name of a window-script function; its
// getter and setter work on strings and on the other list.
template <WidgetEvent E>
constexpr WidgetLuaMember NameMember(const char* name, const char* annotation, const char* description)
{
    return {name, annotation, description, &GetEventName<E>, &SetEventName<E>};
}

using E = WidgetEvent;

// Each entry gives the name, annotation, description, getter and setter. A null setter makes a
// property read-only, and Set refuses it; a write-only property instead has a getter that throws.
// Names have to be unique, because the lookup in SetFromTableLua keeps the first of two equal
// ones. The annotation repeats name and type as text, so it has to be changed by hand along with
// the functions. SetFromTableLua keeps pointers to the entries, which is why the vector must not
// change after it is built.
const std::vector<WidgetLuaMember> kMembers = {
    {"type", "type : string : readonly", "Widget type name (e.g. 'Button', 'Panel').", &GetType, nullptr},
    {"id", "id : int : readonly", "Unique widget ID.", &GetId, nullptr},
    {"isDestroyed", "isDestroyed : bool : readonly",
     "True if the widget has been destroyed. Safe to read on a dead widget (every other property throws).",
     &GetIsDestroyed, nullptr},
    {"parent", "parent : Widget : readonly", "Parent widget, or nil if at root.", &GetParent, nullptr},
    {"window", "window : Window : readonly", "Owning Window widget.", &GetWindow, nullptr},
    {"children", "children : table : readonly", "Array of child widgets.", &GetChildren, nullptr},
    {"childCount", "childCount : int : readonly", "Number of direct children.", &GetChildCount, nullptr},
    {"hasChildren", "hasChildren : bool : readonly", "True if the widget has any children.", &GetHasChildren,
     nullptr},
    {"next", "next : Widget : readonly", "Next sibling widget.", &GetNext, nullptr},
    {"prev", "prev : Widget : readonly", "Previous sibling widget.", &GetPrev, nullptr},
    {"isWindow", "isWindow : bool : readonly", "True if this widget is a Window.", &GetIsWindow, nullptr},
    {"isContainer", "isContainer : bool : readonly", "True if this widget is a container (Panel/Window).",
     &GetIsContainer, nullptr},
    {"isSelected", "isSelected : bool : readonly", "True if this widget is currently selected in the editor.",
     &GetIsSelected, nullptr},
    {"name", "name : string", "Widget name, used for lookup via WidgetByName.", &GetField<&Widget::mName>,
     &SetStringField<&Widget::mName>},
    {"save", "save : bool",
     "Whether this widget is included when the UI layout is persisted (e.g. UI:SaveUI). Defaults true for most "
     "widgets; UI:AddWindow()'s ad-hoc windows default false.",
     &GetField<&Widget::mSave>, &SetBoolField<&Widget::mSave>},
    {"tooltip", "tooltip : string",
     "Tooltip text shown after hovering for one second. Empty string disables the tooltip.",
     &GetField<&Widget::mTooltip>, &SetStringField<&Widget::mTooltip>},
    {"tooltipTitle", "tooltipTitle : string",
     "Optional tooltip title line, shown bold and slightly larger above the tooltip text (which renders gray when "
     "a title is set).",
     &GetField<&Widget::mTooltipTitle>, &SetStringField<&Widget::mTooltipTitle>},
    {"visible", "visible : bool", "Whether the widget is visible.", &GetField<&Widget::mVisible>, &SetVisible},
    {"enabled", "enabled : bool", "Whether the widget is interactive.", &GetField<&Widget::mEnabled>, &SetEnabled},
    {"size", "size : Vec2", "Widget size in current sizing units.", &GetFrameVec2<&UIFrame::size>, &SetSize},
    {"sizing", "sizing : string",
     "Write-only shorthand for sizingX/Y: '%', 'px', 'bc', 'r', or two values like 'px, %'.", &GetSizing,
     &SetSizing},
    {"sizingX", "sizingX : string",
     "Horizontal sizing mode: '%' = percent, 'px' = units, 'bc' = by content, 'r'/'ratio' = ratio of the other "
     "axis (uses the size value as a percent).",
     &GetFrameEnum<&UIFrame::sizeTypeX>, &SetSizingX},
    {"sizingY", "sizingY : string",
     "Vertical sizing mode: '%' = percent, 'px' = units, 'bc' = by content, 'r'/'ratio' = ratio of the other "
     "axis (uses the size value as a percent).",
     &GetFrameEnum<&UIFrame::sizeTypeY>, &SetSizingY},
    {"pos", "pos : Vec2", "Widget position.", &GetFrameVec2<&UIFrame::pos>, &SetPos},
    {"posType", "posType : string", "Position mode: 'fixed', '%', or 'inline'.", &GetFrameEnum<&UIFrame::posType>,
     &SetPosType},
    {"sizePx", "sizePx : Vec2 : readonly",
     "Computed rendered size in screen pixels (post-layout, pixel-snapped). size/sizing are the inputs; this is "
     "what layout produced. Reflects the last layout pass - reads 0 before a new widget's first layout.",
     &GetSizePx, nullptr},
    {"posPx", "posPx : Vec2 : readonly",
     "Computed ABSOLUTE screen position of the top-left corner in pixels (same space as Client:GetWindowSize and "
     "mouse coords). Reflects the last layout pass.",
     &GetPosPx, nullptr},
    {"overflow", "overflow : string",
     "Overflow mode: 'Hidden' (default, children past the row edge are clipped) or 'Wrap' (children flow-wrap to "
     "the next line, CSS flex-wrap).",
     &GetOverflow, &SetOverflow},
    {"endLine", "endLine : bool", "If true, forces a line break after this widget in flow layout.", &GetEndLine,
     &SetEndLine},
    {"siblingIndex", "siblingIndex : int",
     "1-based position of this widget among its parent's children (1 without a parent); assigning it moves the "
     "widget to that position.",
     &GetSiblingIndex, &SetSiblingIndex},
    {"padding", "padding : Vec2", "Inner padding between border and children.", &GetFrameVec2<&UIFrame::padding>,
     &SetPadding},
    {"paddingMode", "paddingMode : string", "Padding inheritance: 'Default', 'Inherit', 'Override'.",
     &GetFrameEnum<&UIFrame::paddingMode>, &SetPaddingMode},
    {"rounding", "rounding : float", "Corner rounding radius.", &GetRounding, &SetRounding},
    {"roundingMode", "roundingMode : string", "Rounding inheritance: 'Default', 'Inherit', 'Override'.",
     &GetRoundingMode, &SetRoundingMode},
    {"cornerShape", "cornerShape : string",
     "Corner CURVE, independent of its size - CSS `corner-shape`. `rounding` sets how big a corner is, this sets "
     "which curve fills it, and like CSS it does nothing when rounding is 0. Values: 'round' (default, a circular "
     "arc), 'squircle' (iOS-style, curvature-continuous - no visible seam where the straight edge meets the arc), "
     "'bevel' (straight cut), 'scoop'/'notch' (concave), 'square', or superellipse(k) / a bare number (k=1 round, "
     "2 squircle, 0 bevel, <0 concave; the exponent is 2^k). Accepts 1-4 values like border-radius: one for all, "
     "or 'TL TR BR BL' clockwise. Reads back canonicalised. Squircles pay off at LARGE radii - on a 4px button "
     "corner the difference is invisible, and rounding=1000 only gives a true circle at 'round'.",
     &GetCornerShape, &SetCornerShape},
    {"roundCorners", "roundCorners : int",
     "Bitmask of which corners round when rounding>0: TL=1, TR=2, BR=4, BL=8 (default 15=all, 0=none). Combine "
     "for sides: left=9, right=6, top=3, bottom=12. On/off only \u2014 every rounded corner shares the same radius "
     "(no per-corner radius). For segmented controls / grouped buttons / flat-edge cards.",
     &GetRoundCorners, &SetRoundCorners},
    {"glyphFade", "glyphFade : bool",
     "If false, this widget's icon/glyph colour changes are instant (no hover/state fade). Default true. Set "
     "false on dense list/tree rows to avoid fade lag while scrubbing.",
     &GetGlyphFade, &SetGlyphFade},
    {"margin", "margin : Vec2", "Outer margin around this widget.", &GetFrameVec2<&UIFrame::margin>, &SetMargin},
    {"marginMode", "marginMode : string", "Margin inheritance: 'Default', 'Inherit', 'Override'.",
     &GetFrameEnum<&UIFrame::marginMode>, &SetMarginMode},
    {"gap", "gap : Vec2",
     "Spacing inserted between this widget's children (x = between siblings in a line, y = between lines). "
     "Accounts for % sizing.",
     &GetContentVec2<&UIFrame::gap>, &SetGap},
    {"translate", "translate : Vec2",
     "Paint-time offset applied to this widget and its whole subtree, in LOGICAL units like pos/size/margin (so "
     "an animation travels the same proportion at any UI Scale). Does NOT affect layout: nothing reflows, "
     "siblings do not move, and sizePx/posPx are unchanged - use it for animation, and pos/margin for placement. "
     "Clicks follow the offset. Default (0,0).",
     &GetFrameVec2<&UIFrame::translate>, &SetTranslate},
    {"scale", "scale : Vec2",
     "Paint-time scale of this widget and its whole subtree, pivoting on scaleOrigin. Does NOT affect layout (see "
     "translate). Text is MTSDF so it stays sharp at any scale. Clicks follow the scale. Default (1,1).",
     &GetFrameVec2<&UIFrame::scale>, &SetScale},
    {"scaleOrigin", "scaleOrigin : Vec2",
     "Pivot for scale, normalised inside the widget's rect: (0.5,0.5) = centre (default), (0,0) = top-left, (1,1) "
     "= bottom-right.",
     &GetFrameVec2<&UIFrame::scaleOrigin>, &SetScaleOrigin},
    {"opacity", "opacity : float",
     "0..1 paint-time opacity for this widget and its whole subtree, multiplied into every colour at composite "
     "time. Inherits multiplicatively through nested widgets. Default 1.",
     &GetOpacity, &SetOpacity},
    {"alignItems", "alignItems : string",
     "Cross-axis alignment of children (flexbox align-items): 'start'|'center'|'end'|'stretch'. Default 'start'.",
     &GetAlignItems, &SetAlignItems},
    {"alignSelf", "alignSelf : string",
     "This child's own cross-axis override (flexbox align-self): 'auto'|'start'|'center'|'end'|'stretch'. "
     "Default 'auto' = use parent's alignItems.",
     &GetAlignSelf, &SetAlignSelf},
    {"justifyContent", "justifyContent : string",
     "Main-axis distribution of children (flexbox justify-content): "
     "'start'|'center'|'end'|'space-between'|'space-around'. Default 'start'.",
     &GetJustifyContent, &SetJustifyContent},
    {"mp", "mp : Vec2", "Write-only: sets both margin and padding to the same value.", &GetMp, &SetMp},
    {"bgFrame", "bgFrame : bool", "Whether to draw the background frame.", &GetField<&Widget::mBgFrame>,
     &SetBgFrame},
    {"dragHighlight", "dragHighlight : bool",
     "Whether the engine paints its built-in drag-over highlight on this widget (a halo just outside the rect, in "
     "the config hover color, as thick as the widget's resolved rounding). Default true. Set false on a drop "
     "target that styles its own drop state, so the two do not stack into what looks like a rendering artifact.",
     &GetDragHighlight, &SetDragHighlight},
    {"bgColor", "bgColor : Color", "Background color.", &GetBgColor, &SetBgColor},
    {"borderColor", "borderColor : Color",
     "Border color. Decides whether an outline is drawn at all; borderWidth only sets how thick.", &GetBorderColor,
     &SetBorderColor},
    {"borderWidth", "borderWidth : float",
     "Outline thickness in UI units (default 1). Drawn INWARD from the widget's edge like a CSS border, so it "
     "never changes layout or the widget's size, and it does NOT inset children - add padding if you want "
     "clearance. The inner corner radius is the outer radius minus this width, floored at 0 (CSS's rule). Floored "
     "at one physical pixel so a hairline never fades out at a low UI scale; 0 = no outline.",
     &GetBorderWidth, &SetBorderWidth},
    {"textColor", "textColor : Color", "Text color.", &GetTextColor, &SetTextColor},
    {"fontSize", "fontSize : float",
     "Font size as a factor of the theme's text size (1 = 20 units); overrides the theme's font size.",
     &GetField<&Widget::mFontSize>, &SetFontSize},
    {"fontBold", "fontBold : bool", "If true, use bold font.", &GetField<&Widget::mFontBold>, &SetFontBold},
    {"fontName", "fontName : string", "Font face name override.", &GetField<&Widget::mFontName>, &SetFontName},
    {"textAlign", "textAlign : Vec2",
     "Text alignment: x 0=left 0.5=center 1=right, y 0=top 0.5=center 1=bottom.", &GetTextAlign, &SetTextAlign},
    {"outline", "outline : bool",
     "Draw a coloured outline behind this widget's text (one edge-biased MTSDF pass, not shifted copies). Default "
     "false.",
     &GetTextBool<&UIText::outline, false>, &SetTextValue<bool, &UIText::SetOutline>},
    {"outlineColor", "outlineColor : Color", "Outline colour. Default black.",
     &GetTextColorValue<&UIText::outlineColor>, &SetTextColorValue<&UIText::SetOutlineColor>},
    {"outlineWidth", "outlineWidth : float",
     "Outline thickness in SCREEN pixels (not logical units - don't divide by UI Scale). Default 2; capped at half "
     "the font's SDF range.",
     &GetTextFloat<&UIText::outlineWidth>, &SetTextValue<float, &UIText::SetOutlineWidth>},
    {"outline2Color", "outline2Color : Color",
     "Colour of the optional second, outer outline ring. Default black.", &GetTextColorValue<&UIText::outline2Color>,
     &SetTextColorValue<&UIText::SetOutline2Color>},
    {"outline2Width", "outline2Width : float",
     "Width of the second (outer) outline ring in screen px; 0 = no second ring (default). Drawn behind the first, "
     "so make it wider than outlineWidth for a double-outline look.",
     &GetTextFloat<&UIText::outline2Width>, &SetTextValue<float, &UIText::SetOutline2Width>},
    {"effectOutline", "effectOutline : bool",
     "If true, the `fx` domain-warp and reveal effects are applied to the shadow and outline passes as well, so "
     "the whole glyph warps together instead of the fill sliding off a static outline. Shape/shading (cornerRound, "
     "bevel) and pattern stay fill-only. Default false.",
     &GetTextBool<&UIText::effectOutline, false>, &SetTextValue<bool, &UIText::SetEffectOutline>},
    {"shadow", "shadow : bool", "Draw a soft drop shadow behind this widget's text. Default false.",
     &GetTextBool<&UIText::shadow, false>, &SetTextValue<bool, &UIText::SetShadow>},
    {"shadowColor", "shadowColor : Color", "Shadow colour. Default black at ~63% alpha.",
     &GetTextColorValue<&UIText::shadowColor>, &SetTextColorValue<&UIText::SetShadowColor>},
    {"shadowOffset", "shadowOffset : Vec2", "Shadow offset in SCREEN pixels (not logical units). Default (2,2).",
     &GetShadowOffset, &SetShadowOffset},
    {"shadowSoftness", "shadowSoftness : float",
     "Shadow fade reach in SCREEN pixels outside the glyph edge. Default 2; 0 = a hard offset copy.",
     &GetTextFloat<&UIText::shadowSoftness>, &SetTextValue<float, &UIText::SetShadowSoftness>},
    {"weight", "weight : float",
     "Fill edge dilation in SCREEN pixels: positive = bolder, negative = thinner. Default 0. Faux-bold/thin "
     "without swapping the font face.",
     &GetTextFloat<&UIText::weight>, &SetTextValue<float, &UIText::SetWeight>},
    {"fx", "fx : table",
     "Grouped niche MTSDF text effects (write-only; unlisted keys reset to default, so `fx = {...}` sets the "
     "complete warp state; nil clears all). Fields, all 0..1 unless noted: cornerRound, bevel, bevelLight (light "
     "azimuth 0..2pi), melt, glitch, bend, twist, wave, hollow; reveal = { amount, mask='noise'|'linear'|'radial', "
     "param, edge }; pattern = { kind='halftone'|'dither'|'contour', scale, angle }. See the FX Playground editor "
     "tool.",
     &GetFx, &SetFx},
    {"fill", "fill : table", "Write-only 2-color fill gradient: { top=Color, bottom=Color, along='y'|'x' }.",
     &GetFill, &SetFill},
    {"layers", "layers : table",
     "Array of stacked text layers, each { d=dilate, soft=glow, hollow=hollowness (0 solid..1 thin tube), off=Vec2 "
     "shadow offset, color=, colorBottom=, along='y'|'x' }. When set, the layer stack REPLACES the base "
     "fill/outline/shadow.",
     &GetLayers, &SetLayers},
    {"pixelSnap", "pixelSnap : bool",
     "Whether this widget's layout is snapped to whole pixels. Default true; set false on smoothly animated widgets "
     "so sub-pixel motion doesn't jitter.",
     &GetPixelSnap, &SetPixelSnap},
    {"ellipsis", "ellipsis : bool",
     "Truncate overflowing single-line text with '...'. Default true; false lets the text overflow freely.",
     &GetTextBool<&UIText::ellipsis, true>, &SetEllipsis},
    {"intVar", "intVar : int", "General-purpose integer tag for Lua use.", &GetIntVar, &SetIntVar},
    {"showNoValue", "showNoValue : bool", "If true, the widget displays an indeterminate / no-value state.",
     &GetField<&Widget::mShowNoValue>, &SetShowNoValue},
    FunctionMember<E::OnHover>("onHoverEx", "onHoverEx : fun(widget : Widget, ...)",
                               "Lua function called when the mouse enters the widget. Receives the widget and "
                               "event-specific arguments."),
    FunctionMember<E::OnHoverEnd>("onHoverEndEx", "onHoverEndEx : fun(widget : Widget, ...)",
                                  "Lua function called when the mouse leaves the widget. Receives the widget and "
                                  "event-specific arguments."),
    FunctionMember<E::OnFocus>("onFocusEx", "onFocusEx : fun(widget : Widget, ...)",
                               "Lua function called when the widget gains keyboard focus. Receives the widget and "
                               "event-specific arguments."),
    FunctionMember<E::OnFocusEnd>("onFocusEndEx", "onFocusEndEx : fun(widget : Widget, ...)",
                                  "Lua function called when the widget loses keyboard focus. Receives the widget "
                                  "and event-specific arguments."),
    FunctionMember<E::OnPressStart>("onPressStartEx", "onPressStartEx : fun(widget : Widget, ...)",
                                    "Lua function called when a press begins. Receives the widget and "
                                    "event-specific arguments."),
    FunctionMember<E::OnPressCancel>("onPressCancelEx", "onPressCancelEx : fun(widget : Widget, ...)",
                                     "Lua function called when a press is canceled. Receives the widget and "
                                     "event-specific arguments."),
    FunctionMember<E::OnPress>("onPressEx", "onPressEx : fun(widget : Widget, ...)",
                               "Lua function called when the widget is clicked. Receives the widget and "
                               "event-specific arguments."),
    FunctionMember<E::OnRightPress>("onRightPressEx", "onRightPressEx : fun(widget : Widget, ...)",
                                    "Lua function called when the widget is right-clicked. Receives the widget and "
                                    "event-specific arguments."),
    FunctionMember<E::OnMouseMove>("onMouseMoveEx", "onMouseMoveEx : fun(widget : Widget, ...)",
                                   "Lua function called when the mouse moves over the widget while pressed. "
                                   "Receives the widget and event-specific arguments."),
    FunctionMember<E::OnKeyDown>("onKeyDownEx", "onKeyDownEx : fun(widget : Widget, key : string)",
                                 "Lua function called on key-down while the widget is focused. Receives the widget "
                                 "and the key name, spelled as in Input:KeyDown (\"Return\", \"Escape\", \"A\")."),
    FunctionMember<E::OnKeyUp>("onKeyUpEx", "onKeyUpEx : fun(widget : Widget, key : string)",
                               "Lua function called on key-up while the widget is focused. Receives the widget and "
                               "the key name, spelled as in Input:KeyDown."),
    FunctionMember<E::OnValueChange>("onValueChangeEx", "onValueChangeEx : fun(widget : Widget, ...)",
                                     "Lua function called when the widget's value changes via user interaction. "
                                     "Receives the widget and event-specific arguments."),
    FunctionMember<E::OnValueCommit>(
        "onValueCommitEx", "onValueCommitEx : fun(widget : Widget, value : any, oldValue : any)",
        "Lua function called once when an edit gesture finishes (scrub released, typed edit confirmed) and the "
        "value differs from the gesture start. Receives the widget, the committed value and the value from before "
        "the gesture \u2014 e.g. for one-step undo."),
    FunctionMember<E::OnDragStart>(
        "onDragStartEx", "onDragStartEx : fun(widget : Widget) : any",
        "Lua function called when a drag operation starts on this widget. Return the drag payload (Object, "
        "ServerObject, string, ...) to start a drag, plus optionally a second return value with a table of "
        "payloads; return nil to not start one."),
    FunctionMember<E::OnDragOver>(
        "onDragOverEx", "onDragOverEx : fun(widget : Widget, var : any, varList : table, pos : Vec2) : boolean?",
        "Lua function called when another widget is dragged over this one. var/varList = the dragged payload(s), "
        "pos = position within the widget (0..1). Return false to reject the drop; anything else accepts."),
    FunctionMember<E::OnDragLeave>("onDragLeaveEx", "onDragLeaveEx : fun(widget : Widget)",
                                   "Lua function called when a dragged widget leaves this one."),
    FunctionMember<E::OnDragEnd>(
        "onDragEndEx", "onDragEndEx : fun(widget : Widget, var : any, varList : table, pos : Vec2) : boolean?",
        "Lua function called when a drag is dropped on this widget (only if onDragOverEx accepted). var/varList = "
        "the dropped payload(s), pos = position within the widget (0..1). Return false to reject the drop."),
    FunctionMember<E::DragSession>(
        "onDragSessionEx", "onDragSessionEx : fun(widget : Widget, active : boolean, var : any, varList : table)",
        "Lua function called on every drop target (any widget with onDragOver wired) when a drag STARTS anywhere "
        "(active=true) and when it ends (active=false) - unlike onDragOver, which only fires once the cursor is "
        "already over this widget. Use it to show the widget as an available target for a payload it would "
        "accept: test var the same way onDragOverEx does. Fires on every exit path, including a cancelled drag, so "
        "the 'available' look always gets cleared."),
    NameMember<E::OnPress>("onPress", "onPress : string",
                           "Name of the window-script function called when the widget is clicked (use onPressEx to "
                           "assign a Lua function directly)."),
    NameMember<E::OnPressStart>("onPressStart", "onPressStart : string",
                                "Name of the window-script function called when a press begins."),
    NameMember<E::OnPressCancel>("onPressCancel", "onPressCancel : string",
                                 "Name of the window-script function called when a press is canceled."),
    NameMember<E::OnMouseMove>("onMouseMove", "onMouseMove : string",
                               "Name of the window-script function called when the mouse moves over the widget "
                               "while pressed."),
    NameMember<E::OnHover>("onHover", "onHover : string",
                           "Name of the window-script function called when the mouse enters the widget."),
    NameMember<E::OnHoverEnd>("onHoverEnd", "onHoverEnd : string",
                              "Name of the window-script function called when the mouse leaves the widget."),
    NameMember<E::OnFocus>("onFocus", "onFocus : string",
                           "Name of the window-script function called when the widget gains keyboard focus."),
    NameMember<E::OnFocusEnd>("onFocusEnd", "onFocusEnd : string",
                              "Name of the window-script function called when the widget loses keyboard focus."),
    NameMember<E::OnKeyDown>("onKeyDown", "onKeyDown : string",
                             "Name of the window-script function called on key-down while the widget is focused. "
                             "Receives (widget, key), the key name spelled as in Input:KeyDown."),
    NameMember<E::OnKeyUp>("onKeyUp", "onKeyUp : string",
                           "Name of the window-script function called on key-up while the widget is focused. "
                           "Receives (widget, key), the key name spelled as in Input:KeyDown."),
    NameMember<E::OnValueChange>("onValueChange", "onValueChange : string",
                                 "Name of the window-script function called when the widget's value changes via "
                                 "user interaction."),
    NameMember<E::OnValueCommit>("onValueCommit", "onValueCommit : string",
                                 "Name of the window-script function called once when an edit gesture finishes with "
                                 "a changed value (see onValueCommitEx). Receives (widget, value, oldValue)."),
    NameMember<E::OnDragStart>("onDragStart", "onDragStart : string",
                               "Name of the window-script function called when a drag operation starts on this "
                               "widget."),
    NameMember<E::OnDragOver>("onDragOver", "onDragOver : string",
                              "Name of the window-script function called when another widget is dragged over this "
                              "one."),
    NameMember<E::OnDragLeave>("onDragLeave", "onDragLeave : string",
                               "Name of the window-script function called when a dragged widget leaves this one."),
    NameMember<E::OnDragEnd>("onDragEnd", "onDragEnd : string",
                             "Name of the window-script function called when a drag operation ends."),
};
} // namespace

// The reference stays valid until the program ends. The vector is filled during static
// initialization, so initializers in other source files must not call this: it may still be empty
// then.
const std::vector<WidgetLuaMember>& WidgetLuaMembers()
{
    return kMembers;
}

float LuaToFiniteFloat(const Reference& value, std::string_view property)
{
    const auto n = value.As<float>();
    // Tested on the float and not on the Lua number, so a value that becomes infinite in the
    // conversion is refused too. The property's name appears in the message because many setters
    // share this check.
    if (!std::isfinite(n))
        throw std::runtime_error(fmt::format("Widget: '{}' is not a finite number", property));
    return n;
}

// Accepts a number for both axes, a float vector or an integer vector. Anything else throws,
// including nil and a plain table such as {1, 2}.
TVector2<float> LuaToVec2(const Reference& value, std::string_view property)
{
    if (value.Type() == LUA_TNUMBER)
    {
        const float n = LuaToFiniteFloat(value, property);
        return {n, n};
    }
    if (value.Type() == LUA_TUSERDATA)
    {
        if (value.Is<TVector2<float>>())
        {
            const auto v = value.As<TVector2<float>>();
            // One bad axis is enough to refuse the whole vector; otherwise NaN could get into the
            // layout through a vector although a plain number is checked.
            if (!std::isfinite(v.x) || !std::isfinite(v.y))
                throw std::runtime_error(fmt::format("Widget: '{}' is not a finite number", property));
            return v;
        }
        // Integers cannot be NaN or infinite, so this path needs no such check.
        if (value.Is<TVector2<int>>())
        {
            const auto v = value.As<TVector2<int>>();
            return {static_cast<float>(v.x), static_cast<float>(v.y)};
        }
    }
    throw std::runtime_error(fmt::format("Widget: '{}' expects a Vec2 or number", property));
}

// A string is taken as a name and any other value as an integer. The integers are the ones that
// the getters of sizingX and sizingY return, so a value that was read can be assigned again.
UISizeType ParseSizeType(const Reference& value)
{
    if (value.Type() == LUA_TSTRING)
        return SizeTypeFromText(value.As<std::string>());
    // Nothing comes back for a number outside 0 to 255 or without a name in the table, and the
    // error below then shows that number.
    if (const auto type = InRange<UISizeType>(value, kSizeTypeNames))
        return *type;
    throw std::runtime_error(fmt::format("Widget: invalid sizing '{}' (expected 'px', '%', 'bc', or 'r')",
                                         value.As<lua_Integer>()));
}

// Each name is accepted in lower case and with a capital first letter, but not in other spellings:
// 'INLINE' throws. Integers work as in ParseSizeType, with their own table of names.
UIPosType ParsePosType(const Reference& value)
{
    if (value.Type() == LUA_TSTRING)
    {
        const auto text = value.As<std::string>();
        if (text == "inline" || text == "Inline")
            return UIPosType::Inline;
        if (text == "fixed" || text == "Fixed")
            return UIPosType::Fixed;
        if (text == "%" || text == "percent" || text == "Percent")
            return UIPosType::Percent;
        throw std::runtime_error("Widget: invalid posType '" + text + "' (expected 'inline', 'fixed', or '%')");
    }
    if (const auto type = InRange<UIPosType>(value, kPosTypeNames))
        return *type;
    throw std::runtime_error(fmt::format("Widget: invalid posType '{}' (expected 'inline', 'fixed', or '%')",
                                         value.As<lua_Integer>()));
}

UIPropertyMode ParsePropertyMode(const Reference& value)
{
    // The names come from the table, unlike those of sizes and positions, which are spelled out in
    // code. A mode added to the table is therefore accepted here as a string and as an integer.
    // Padding, margin and rounding modes all pass through this function.
    if (value.Type() == LUA_TSTRING)
        return static_cast<UIPropertyMode>(
            RequireValue(kPropertyModeNames, value.As<std::string>(), "Widget: invalid property mode: "));
    if (const auto mode = InRange<UIPropertyMode>(value, kPropertyModeNames))
        return *mode;
    throw std::runtime_error(fmt::format("Widget: invalid property mode: {}", value.As<lua_Integer>()));
}

// A name that is not found gives nil and no error, so a script has to test the result before using
// it.
Reference WidgetByNameLua(Widget& widget, const std::string& name, lua_State* L)
{
    return WidgetOrNil(widget.FindChildByName(name), L);
}

Reference SetFromTableLua(Widget& widget, const Reference& properties, lua_State* L)
{
    // Built on the first call and kept for later ones. It holds pointers into kMembers, which
    // works because that vector is constant and outlives the calls.
    static const std::map<std::string, const WidgetLuaMember*, std::less<>> byName = [] {
        std::map<std::string, const WidgetLuaMember*, std::less<>> members;
        for (const WidgetLuaMember& member : kMembers)
            members.emplace(member.name, &member);
        return members;
    }();
    // Checked here as well as in the setters, so an empty table on a destroyed widget is reported
    // too.
    Live(widget);
    // Lua does not fix the order in which a table's keys are visited. Properties that write the
    // same value, such as mp and margin, should not be given together, since either may come last.
    // Properties set before an error stay set.
    properties.As<ke::lua::Table>().ForEach([&](const Reference& key, const Reference& value) {
        // A key that is not a string, such as the 1 of an array entry, becomes an empty name. No
        // member has that name, so the entry is refused below.
        const std::string name = key.Type() == LUA_TSTRING ? key.As<std::string>() : std::string();
        const auto found = byName.find(name);
        // A read-only property such as id is refused in the same way as an unknown name, so a
        // typing error does not pass unnoticed.
        if (found == byName.end() || !found->second->set)
            throw std::runtime_error("Widget: Set: no writable member named " + name);
        found->second->set(widget, value);
    });
    // Returning the widget lets a script chain further calls onto Set.
    return widget.GetSelfIntoLuaObj(L);
}

// The class is registered first, because the members are bound to the type object that this
// returns. The docs are then built for the same class name and pushed to the same state.
void Widget::LuaReg(ke::lua::StateView state)
{
    ke::lua::Usertype<Widget> type = LuaRegisterTypedClass<Widget>(state, "Widget");
    BindWidgetMembers(type);
    AddLuaDocs("Widget").PushToLua(state);
}

// The class name is a parameter because it is also given as the return type of Set: documented for
// another class, Set is shown to return that class and not a bare Widget.
ke::LuaDocClass Widget::AddLuaDocs(const std::string& className)
{
    ke::LuaDocClass record(className, true, true, false);
    std::vector<ke::LuaDocProperty> properties;
    properties.reserve(kMembers.size());
    // The property docs follow the order of kMembers, so a new entry there is documented without a
    // change here.
    for (const WidgetLuaMember& member : kMembers)
        properties.push_back({member.annotation, member.description});
    record.AddProperties(std::move(properties));
    // Set and WidgetByName are methods and have no entry in kMembers, so their docs are written
    // out here and have to be kept in step with SetFromTableLua and WidgetByNameLua by hand.
    record.AddFunctions(std::vector<ke::LuaDocFunction>{
        {"Set", {"properties : table"}, {className}, "Sets widget properties from a table and returns the widget for chaining."},
        {"WidgetByName", {"name : string"}, {"Widget"}, "Finds a descendant widget by name. Returns nil if not found."}});
    record.registered = true;
    return record;
}
} // namespace ke::ui
