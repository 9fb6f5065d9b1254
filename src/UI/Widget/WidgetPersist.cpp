/*
 * Writes a widget with its subtree and reads it back in two forms: a versioned binary record (Save
 * and Load) and a tree of named keys (XSer, which runs in the direction given by node.loading).
 * Both recurse through the children, leaving out nested windows and children without mSave. Loads
 * count nesting and created children per thread, so input that is too deep or too large ends in an
 * exception. Most fields are assigned without their setters, so each loaded child gets
 * ApplyTextStyle afterwards; for the top widget that call is left to whoever started the load.
 */
#include "Core/File/XFile.h"
#include "Core/KEType/KEType.h"
#include "Core/XNode/XNode.h"
#include "UI/UITypes.h"
#include "UI/Widget/Widget.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace ke::ui
{
namespace
{
// Load gates fields by this number: rounding came with 2, the tooltip with 3, the font name with 4
// and the drag highlight with 5. A change to what Save writes needs a higher number and a matching
// check in Load.
constexpr uint16_t kWidgetVersion = 5;

// The nesting and the widgets made by the load running on this thread.
struct LoadDepth
{
    // Scopes alive on this thread: 1 while the top widget reads its own fields, 2 inside its
    // child.
    int depth = 0;
    size_t created = 0;
};
thread_local LoadDepth gLoad;

// The destructor also runs when a load throws, so the depth falls back to 0 and the next load on
// the thread starts with a fresh count.
class LoadScope
{
public:
    LoadScope()
    {
        // Only the outermost scope clears the count; nested ones share it, so the limit covers the
        // whole subtree and not one level.
        if (gLoad.depth++ == 0)
            gLoad.created = 0;
    }
    ~LoadScope() { --gLoad.depth; }
    LoadScope(const LoadScope&) = delete;
    LoadScope& operator=(const LoadScope&) = delete;

    // Throws before a child past either limit is made.
    static void CheckRoomForChild(const char* who)
    {
        // The child's own scope will add one more: with a limit of 3, a widget loading at depth 3
        // can take no child.
        if (gLoad.depth + 1 > kMaxWidgetLoadDepth)
            throw std::runtime_error(fmt::format("{}: widgets nested deeper than {}", who, kMaxWidgetLoadDepth));
        if (gLoad.created + 1 > kMaxWidgetLoadCount)
            throw std::runtime_error(fmt::format("{}: more than {} widgets", who, kMaxWidgetLoadCount));
        ++gLoad.created;
    }
};

bool IsSavedChild(const Widget& child)
{
    return child.mSave && child.GetTypeId() != kWindowTypeId;
}

// A value equal to the fallback is not written, and a missing key reads as the fallback. Changing
// a fallback therefore changes what trees already saved without the key mean.
void XSerBool(XNode& node, const char* key, bool& field, bool fallback)
{
    if (node.loading)
    {
        const XNode* child = node.FindChild(key);
        field = child ? child->value.GetBool() : fallback;
    }
    else if (field != fallback)
        node.AddChild(key).value.SetBool(field);
}

// A binary real that is not finite counts as no value, as in the tree form
// below: it would spread through the layout.
float FiniteOr(float value, float fallback)
{
    return std::isfinite(value) ? value : fallback;
}

void XSerFloatWithDefault(XNode& node, float& field, const char* key, float fallback)
{
    if (node.loading)
    {
        const XNode* child = node.FindChild(key);
        // Kept as a double until it is checked: 1e39 is finite here but past the float range, so
        // it yields the fallback.
        const double value = child ? child->value.GetDouble() : fallback;
        // A value past the float range would load as an infinity, which the
        // tree form cannot write again: it counts as no value.
        field = std::isfinite(value) && std::abs(value) <= std::numeric_limits<float>::max() ? static_cast<float>(value)
                                                                                             : fallback;
    }
    else if (field != fallback)
        node.AddChild(key).value.SetDouble(field);
}
} // namespace

void Widget::Save(XFile& file) const
{
    // The order of these writes is the format; Load must read the same fields in the same order.
    file.SaveTypeVer(kWidgetTypeId, kWidgetVersion);
    file.WritePackedString(mName);
    file.WriteBool(mVisible);
    file.WriteBool(mEnabled);
    file.WriteBool(mSelected);
    // The casts here and in Load keep the bits, so -1 is stored as all ones and comes back as -1.
    file.WriteUInt64(static_cast<uint64_t>(mIntVar));
    file.WriteBool(mShowNoValue);
    file.WriteBool(mBgFrame);
    file.WriteFloat(mFontSize);
    file.WriteBool(mFontBold);
    file.WritePackedString(mFontName);
    SaveWidgetLuaEvents(file.data, mEvents);
    mFrame.Save(file);
    file.WriteFloat(mRounding);
    file.WriteUInt8(static_cast<uint8_t>(mRoundingMode));
    file.WritePackedString(mTooltip);
    file.WriteBool(mDragHighlight);
    if (!IsInputGroup())
        for (const auto& child : mChildren)
            if (IsSavedChild(*child))
                child->Save(file);
    // A zero stands where the type id of a next child would be and ends the list. An input group
    // writes it too, right after its own fields.
    file.WriteUInt16(0);
}

void Widget::Load(XFile& file)
{
    const LoadScope scope;
    const uint16_t version = file.LoadTypeVer(kWidgetTypeId, kWidgetVersion);
    file.ReadPackedString(mName);
    mVisible = file.ReadBool();
    mEnabled = file.ReadBool();
    mSelected = file.ReadBool();
    mIntVar = static_cast<int64_t>(file.ReadUInt64());
    mShowNoValue = file.ReadBool();
    mBgFrame = file.ReadBool();
    mFontSize = FiniteOr(file.ReadFloat(), 1);
    mFontBold = file.ReadBool();
    // Older records have no bytes for this field; reading it anyway would take those of the next
    // one and shift the rest.
    if (version >= 4)
        file.ReadPackedString(mFontName);
    // Read into an empty list and appended, so events the widget already has stay in front.
    std::vector<WidgetLuaEvent> events;
    LoadWidgetLuaEvents(file, events);
    mEvents.insert(mEvents.end(), events.begin(), events.end());
    mFrame.Load(file);
    if (version >= 2)
    {
        mRounding = FiniteOr(file.ReadFloat(), 0);
        mRoundingMode = static_cast<UIPropertyMode>(file.ReadUInt8());
    }
    if (version >= 3)
        file.ReadPackedString(mTooltip);
    if (version >= 5)
        mDragHighlight = file.ReadBool();
    for (;;)
    {
        if (file.Remaining() < 2)
            XFile::ThrowLoadFailed();
        const uint16_t type = file.ReadUInt16();
        if (type == 0)
            return;
        // The id was only peeked at: the child's own Load reads it again as the start of its
        // record.
        file.pos -= 2;
        LoadScope::CheckRoomForChild("Widget::Load");
        Widget* child = AddByType(type, nullptr, false, true);
        if (!child)
            throw std::runtime_error("Widget::Load: unknown widget type");
        child->Load(file);
        child->ApplyTextStyle();
    }
}

void Widget::XSer(XNode& node)
{
    const LoadScope scope;
    if (!node.loading)
        node.SetAttribute("type", KETypeTryGetInfo(GetTypeId())->name);
    XSerStringWithDefault(node, mName, "Name", std::string());
    XSerBool(node, "Visible", mVisible, true);
    XSerBool(node, "Enabled", mEnabled, true);
    XSerBool(node, "Selected", mSelected, false);
    if (node.loading)
    {
        const XNode* child = node.FindChild("IntVar");
        mIntVar = child ? child->value.GetInt64() : 0;
    }
    else if (mIntVar != 0)
        node.AddChild("IntVar").value.SetInt64(mIntVar);
    XSerBool(node, "ShowNoValue", mShowNoValue, false);
    XSerBool(node, "BgFrame", mBgFrame, true);
    XSerBool(node, "DragHighlight", mDragHighlight, true);
    XSerFloatWithDefault(node, mFontSize, "FontSize", 1);
    XSerBool(node, "FontBold", mFontBold, false);
    XSerStringWithDefault(node, mFontName, "FontName", std::string());
    if (node.loading)
    {
        // Alignment and frame are written even at their defaults, and a missing key leaves the
        // current value in place.
        if (XNode* child = node.FindChild("TextAlign"))
            ReadFiniteVec2(*child, mTextAlign);
    }
    else
        mTextAlign.XSer(node.AddChild("TextAlign"));
    constexpr Colori kWhite{255, 255, 255, 255};
    if (node.loading)
    {
        XNode* child = node.FindChild("TextColor");
        mTextColor = kWhite;
        if (child)
            mTextColor.XSer(*child);
    }
    else if (mTextColor != kWhite)
        mTextColor.XSer(node.AddChild("TextColor"));
    if (node.loading)
    {
        if (XNode* child = node.FindChild("Frame"))
            mFrame.XSer(*child);
    }
    else
        mFrame.XSer(node.AddChild("Frame"));
    XSerFloatWithDefault(node, mRounding, "Rounding", 0);
    if (node.loading)
    {
        // Set first, so that a missing key gives Default. This form stores the mode by name, the
        // binary one by number, so renumbering the enum affects only binary records.
        mRoundingMode = UIPropertyMode::Default;
        if (const XNode* child = node.FindChild("RoundingMode"))
            node.StringToEnum(mRoundingMode, child->value.GetText().c_str());
    }
    else if (mRoundingMode != UIPropertyMode::Default)
        node.AddChild("RoundingMode")
            .value.SetText(
                XNode::EnumToStringKEType(LookupUIEnumTypeId<UIPropertyMode>(), static_cast<int64_t>(mRoundingMode)));
    XSerStringWithDefault(node, mTooltip, "Tooltip", std::string());

    if (!node.loading)
    {
        XSerWidgetLuaEvents(node.AddChild("Events"), mEvents);
        if (IsInputGroup())
            return;
        XNode& list = node.AddChild("Widgets");
        list.value.SetArray();
        for (const auto& child : mChildren)
            if (IsSavedChild(*child))
                child->XSer(list.AddArrayItem());
        return;
    }
    if (XNode* events = node.FindChild("Events"))
        XSerWidgetLuaEvents(*events, mEvents);
    else
        mEvents.clear();
    // No list leaves the present children alone, while an empty list removes them all.
    XNode* list = node.FindChild("Widgets");
    if (!list || IsInputGroup())
        return;
    // Loaded children replace the ones the widget had.
    while (!mChildren.empty())
        RemoveChild(mChildren.back().get());
    for (const auto& item : list->children)
    {
        const KEType type = KETypeFromName(item->GetTypeAttribute());
        // Counted before the type is looked up, so a skipped item uses up room as well.
        LoadScope::CheckRoomForChild("Widget::XSer");
        // AddByType logs a type that is no widget; the item is skipped.
        if (Widget* child = AddByType(type, nullptr, false, true))
        {
            child->XSer(*item);
            child->ApplyTextStyle();
        }
    }
}
} // namespace ke::ui
