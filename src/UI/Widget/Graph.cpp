/*
 * Draws a scrolling bar chart with dashed reference lines and ties it to files, node trees and
 * Lua. Samples and thresholds live in pairs of parallel vectors, values beside colours, and a
 * method that changes one vector of a pair changes the other the same way. Changes made through
 * the setters end in MarkLayoutDirty, and DrawCustom reads the members without altering them. The
 * loads write the members directly, past the setters' limits, so the drawing and Push guard
 * against odd counts themselves.
 */
#include "UI/Widget/Graph.h"

#include "Core/File/XFile.h"
#include "Core/Script/LuaVectorChecks.h"
#include "Core/XNode/XNode.h"
#include "Core/XNode/XNodeFields.h"
#include "UI/UI.h"
#include "UI/UIDrawList.h"
#include "UI/UIGlyph.h"
#include "UI/Widget/ColorBytes.h"
#include "UI/Widget/WidgetLuaApi.h"
#include "UI/Window.h"
#include "kv_t/TruncToInt.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>

namespace ke::ui
{
namespace
{
constexpr uint16_t kGraphVersion = 1;
// These three equal the members' initial values. XSer leaves out a key whose value matches and
// fills in the same constant on loading, so a changed constant alters what existing trees load as.
constexpr float kDefaultMaxValue = 1;
constexpr int32_t kDefaultMaxBars = 160;
constexpr float kDefaultBarFill = 0.85F;

} // namespace

Graph::Graph()
{
    SetDefaults();
}

Graph::Graph(Widget* parent) : Widget(parent)
{
    SetDefaults();
}

void Graph::SetDefaults()
{
    SetBgFrame(false);
    mFrame.SetSizeAndSizing({100, 100}, UISizeType::Percent, UISizeType::Units);
}

uint64_t Graph::GetMemoryUsage() const
{
    return CalcMemoryUsage() + sizeof(Graph) - sizeof(Widget) +
           (mSampleValues.size() + mThresholdValues.size()) * sizeof(float) +
           (mSampleColors.size() + mThresholdColors.size()) * sizeof(Colori);
}

void Graph::SetMaxValue(float value)
{
    // A NaN never equals, so it is always stored.
    if (value == mMaxValue)
        return;
    mMaxValue = value;
    MarkLayoutDirty();
}

void Graph::SetMaxBars(int32_t value)
{
    value = std::max(value, 1);
    if (value == mMaxBars)
        return;
    mMaxBars = value;
    DropOldest(static_cast<size_t>(value));
    MarkLayoutDirty();
}

void Graph::SetBarFill(float value)
{
    // A NaN counts as 0: every bar's edges would become NaN.
    value = UnitOrZero(value);
    if (value == mBarFill)
        return;
    mBarFill = value;
    MarkLayoutDirty();
}

void Graph::Push(float value, Colori color)
{
    mSampleValues.push_back(value);
    mSampleColors.push_back(color);
    // Load and XSer can store a count below 1. Without the max, -1 would turn into a huge size_t
    // and the history would grow without end.
    DropOldest(static_cast<size_t>(std::max(mMaxBars, 1)));
    MarkLayoutDirty();
}

void Graph::DropOldest(size_t keep)
{
    if (mSampleValues.size() <= keep)
        return;
    // The oldest samples sit at the front. With 162 samples and keep 160, the first 2 go from both
    // vectors, so a value and its colour keep the same index.
    const auto drop = static_cast<std::ptrdiff_t>(mSampleValues.size() - keep);
    mSampleValues.erase(mSampleValues.begin(), mSampleValues.begin() + drop);
    mSampleColors.erase(mSampleColors.begin(), mSampleColors.begin() + drop);
}

void Graph::Clear()
{
    if (mSampleValues.empty())
        return;
    mSampleValues.clear();
    mSampleColors.clear();
    MarkLayoutDirty();
}

void Graph::AddThreshold(float value, Colori color)
{
    mThresholdValues.push_back(value);
    mThresholdColors.push_back(color);
    MarkLayoutDirty();
}

void Graph::ClearThresholds()
{
    if (mThresholdValues.empty())
        return;
    mThresholdValues.clear();
    mThresholdColors.clear();
    MarkLayoutDirty();
}

void Graph::DrawCustom(Window& window, const UIFrame& frame) const
{
    // Calls for other frames draw nothing here. A loaded mMaxBars may be 0, which would divide by
    // zero below.
    if (&frame != &mFrame || mSampleValues.empty() || !window.mDrawList || mMaxBars < 1)
        return;
    const UIGlyph* solid = UI::FindGlyph("solid");
    if (!solid)
        return;
    const auto& [x0, y0, x1, y1] = frame.rect;
    const float w = x1 - x0;
    const float h = y1 - y0;
    // Written as negations so that a NaN size leaves as well.
    if (!(w > 0) || !(h > 0))
        return;
    UIDrawList& list = *window.mDrawList;
    const float col = w / static_cast<float>(mMaxBars);
    // The gap is split between both sides and rounded to whole pixels. For w = 400, mMaxBars = 10
    // and mBarFill = 0.85 a column is 40 wide, the inset 3 and the bar 34.
    const float inset = std::round((1 - mBarFill) * col * 0.5F);
    const float m = mMaxValue > 0 ? mMaxValue : 1;
    const float bottom = std::round(y1);
    // A load may lower mMaxBars without trimming the vectors, so there can be more samples than
    // columns until the next Push.
    const size_t bars = std::min(static_cast<size_t>(mMaxBars), mSampleValues.size());
    for (size_t i = 0; i < bars; ++i)
    {
        const size_t j = mSampleValues.size() - 1 - i;
        const auto fi = static_cast<float>(i);
        // Both edges are computed from x1 and not from the previous bar, so rounding does not add
        // up. With x1 = 100 and col = 2.5 the edges fall at 100, 98 and 95, and neighbours share
        // them.
        const float right = std::round(x1 - fi * col);
        const float left = std::round(x1 - (fi + 1) * col);
        // NaN samples draw as 0.
        const float t = mSampleValues[j] / m;
        const float height = std::round(UnitOrZero(t) * h);
        list.AddQuad({left + inset, bottom - std::max(1.0F, height), right - inset, bottom}, solid->insetRect,
                     mSampleColors[j], solid->texture, {});
    }
    const UIRect& clip = list.clipRect;
    const bool clipped = !UIDrawList::ClipsNothing(clip);
    const float left = clipped ? std::max(x0, clip[0]) : x0;
    const float right = clipped ? std::min(x1, clip[2]) : x1;
    for (size_t k = 0; k < mThresholdValues.size(); ++k)
    {
        const float t = mThresholdValues[k] / m;
        // The negation skips a NaN threshold along with those off the scale.
        if (!(t >= 0 && t <= 1))
            continue;
        const float y = std::round(bottom - t * h);
        // Only the dashes that reach into the clip, counted in integers: a
        // graph laid out far wider than its window would otherwise walk its
        // whole width, or stall at an x where adding 9 changes no float.
        // Far from the origin the first dash may lose its exact phase.
        const double skipped = std::floor((static_cast<double>(left) - x0 - 5) / 9);
        const double start = std::max(static_cast<double>(x0) + std::max(skipped, 0.0) * 9, left - 9.0);
        // Unclipped, with x0 = 0 and x1 = 100, start is 0 and count is ceil(100 / 9) = 12: dashes
        // begin at 0, 9 and so on up to 99, and the last is cut at x1. A clip far to the side
        // gives a negative count, which the loop takes as 0.
        const double count = std::ceil((right - start) / 9);
        for (int64_t n = 0; n < static_cast<int64_t>(std::max(count, 0.0)); ++n)
        {
            const auto x = static_cast<float>(start + static_cast<double>(n) * 9);
            list.AddQuad({std::round(x), y - 1, std::round(std::min(x1, x + 5)), y + 1}, solid->insetRect,
                         mThresholdColors[k], solid->texture, {});
        }
    }
}

void Graph::Save(XFile& file) const
{
    file.SaveTypeVer(kGraphTypeId, kGraphVersion);
    file.WriteFloat(mMaxValue);
    // The cast keeps the bits, so ReadInt32 in Load gets the same number back, negative ones
    // included.
    file.WriteUInt32(static_cast<uint32_t>(mMaxBars));
    file.WriteFloat(mBarFill);
    Widget::Save(file);
}

void Graph::Load(XFile& file)
{
    file.LoadTypeVer(kGraphTypeId, kGraphVersion);
    mMaxValue = file.ReadFloat();
    mMaxBars = file.ReadInt32();
    mBarFill = file.ReadFloat();
    // The base record comes last, as in Save; the fields have to be read in the order they were
    // written.
    Widget::Load(file);
}

void Graph::XSer(XNode& node)
{
    Widget::XSer(node);
    if (!node.loading)
    {
        if (mMaxValue != kDefaultMaxValue)
            node.AddChild("MaxValue").value.SetDouble(mMaxValue);
        if (mMaxBars != kDefaultMaxBars)
            node.AddChild("MaxBars").value.SetInt64(mMaxBars);
        if (mBarFill != kDefaultBarFill)
            node.AddChild("BarFill").value.SetDouble(mBarFill);
        return;
    }
    const XNode* maxValue = node.FindChild("MaxValue");
    // A missing key resets the member to its default instead of keeping the old value, since
    // saving leaves defaults out.
    mMaxValue = maxValue ? ReadFiniteFloat(*maxValue, "MaxValue") : kDefaultMaxValue;
    // A count past the field's range saturates.
    const XNode* maxBars = node.FindChild("MaxBars");
    mMaxBars = maxBars ? SaturateToInt(maxBars->value.GetInt64()) : kDefaultMaxBars;
    const XNode* barFill = node.FindChild("BarFill");
    mBarFill = barFill ? ReadFiniteFloat(*barFill, "BarFill") : kDefaultBarFill;
}

void Graph::LuaReg(ke::lua::StateView state)
{
    using ke::lua::Reference;
    auto type = LuaRegWidgetClass<Graph>(state, "Graph");
    type.Property(
        "maxValue", [](Graph& graph, lua_State* L) { return ke::lua::MakeReference(L, Live(graph).mMaxValue); },
        [](Graph& graph, const Reference& value) { Live(graph).SetMaxValue(value.As<float>()); });
    type.Property(
        "maxBars",
        [](Graph& graph, lua_State* L) { return ke::lua::MakeReference(L, static_cast<lua_Integer>(Live(graph).mMaxBars)); },
        [](Graph& graph, const Reference& value) {
            // Checked before the value is converted, so a destroyed graph reports that and not a
            // conversion error.
            Live(graph);
            const auto bars = value.As<lua_Integer>();
            // Clamped while still wide: 4294967301 cast straight to 32 bits would come out as 5.
            graph.SetMaxBars(static_cast<int32_t>(std::clamp<lua_Integer>(bars, 1, INT32_MAX)));
        });
    type.Property(
        "barFill", [](Graph& graph, lua_State* L) { return ke::lua::MakeReference(L, Live(graph).mBarFill); },
        [](Graph& graph, const Reference& value) { Live(graph).SetBarFill(value.As<float>()); });
    type.Function("Push", [](Graph& graph, double value, const ke::Colorf& color) {
        Live(graph).Push(static_cast<float>(value), ClampedColorBytes(color));
    });
    type.Function("Clear", [](Graph& graph) { Live(graph).Clear(); });
    type.Function("AddThreshold", [](Graph& graph, double value, lua_State* L) {
        Live(graph);
        // The graph is at stack index 1 and the value at 2, so 3 is the optional colour.
        const std::optional<ke::Colorf> color = ke::LuaTryGetColorLike(L, 3);
        graph.AddThreshold(static_cast<float>(value),
                           color ? ClampedColorBytes(*color) : Graph::kDefaultThresholdColor);
    });
    type.Function("ClearThresholds", [](Graph& graph) { Live(graph).ClearThresholds(); });
    Widget::AddLuaDocs("Graph")
        .AddProperties({
            {"maxValue : float",
             "The value mapped to the full graph height (the top). Each bar is value/maxValue tall."},
            {"maxBars : int",
             "History capacity == number of bar columns across the width. The oldest samples drop off."},
            {"barFill : float",
             "Bar width as a fraction (0..1) of its column; the remainder is the gap between bars."},
        })
        .AddFunctions({
            {"Push", {"value : number", "color : Color"}, {},
             "Append a sample (value + bar color). The newest sample is the rightmost bar; the oldest drops off past "
             "maxBars."},
            {"Clear", {}, {}, "Remove all samples."},
            {"AddThreshold", {"value : number", "color : Color"}, {},
             "Add a dashed horizontal reference line at 'value' (same scale as Push values). Color is OPTIONAL - omit "
             "it for a subtle semi-transparent grey default, or pass your own (alpha < 1 keeps it subtle). Call "
             "repeatedly for multiple lines."},
            {"ClearThresholds", {}, {}, "Remove all threshold reference lines."},
        })
        .PushToLua(state);
}
} // namespace ke::ui
