#pragma once

// Graph: a bar graph of a rolling history of samples (frame times, say).
// Each pushed sample is one bar in its own colour, the newest at the right
// edge; past maxBars samples the oldest drop off. Dashed horizontal
// threshold lines mark reference values. The graph draws its bars and lines
// itself into the window's draw list after its own frame (DrawCustom); it
// has no value and takes no input. A new graph is the parent's full width
// and 100 units high, without background frame.
//
// Drawing, in pixels of the last layout (x0, y0, x1, y1 the own frame's
// rectangle, w and h its size): nothing without samples (so no threshold
// line either), without the "solid" glyph, or when w or h is not above 0.
// A column is w / maxBars wide; a bar fills barFill of it, centred, and is
// round(clamp(value / m, 0, 1) x h) high but at least one pixel, where m is
// maxValue when above 0, else 1. A threshold line at t = value / m (skipped
// outside 0..1) is drawn as 2-pixel dashes 5 pixels long every 9 pixels.
//
// Binary record: tag 335, version 1 (0 and 1 load): maxValue f32, maxBars
// i32, barFill f32, then the widget base record. Tree keys after the base
// keys: "MaxValue" (default 1), "MaxBars" (160), "BarFill" (0.85), each
// written only when it differs. Both loads store the values as read;
// samples and thresholds are never saved.
//
// Lua: the class "Graph" with the shared widget members and the properties
// maxValue, maxBars (at least 1), barFill (clamped to 0..1) and the methods
// Push(value, color), Clear(), AddThreshold(value [, color]) and
// ClearThresholds(); on a destroyed graph each raises "Object is
// destroyed". Colours are clamped to 0..1 before they become bytes.
//
// Main thread only.

#include "Core/KEType/CoreTypeIds.h"
#include "Core/Math/Color.h"
#include "Core/Script/Bind/LuaFwd.h"
#include "UI/Widget/Widget.h"

#include <cstdint>
#include <vector>

namespace ke::ui
{
inline constexpr uint16_t kGraphTypeId = CoreTypeId::Graph;

class Graph : public Widget
{
public:
    static constexpr Colori kDefaultThresholdColor{200, 200, 200, 80};

    Graph();
    explicit Graph(Widget* parent);

    uint16_t GetTypeId() const override { return kGraphTypeId; }
    uint64_t GetMemoryUsage() const override;
    void DrawCustom(Window& window, const UIFrame& frame) const override;
    void Save(XFile& file) const override;
    void Load(XFile& file) override;
    void XSer(XNode& node) override;

    void SetMaxValue(float value);
    // Raised to at least 1; a smaller history drops the oldest samples.
    void SetMaxBars(int32_t value);
    // Clamped to 0..1; a NaN gives 0.
    void SetBarFill(float value);
    void Push(float value, Colori color);
    void Clear();
    void AddThreshold(float value, Colori color);
    void ClearThresholds();

    static void LuaReg(ke::lua::StateView state);

    std::vector<float> mSampleValues;
    std::vector<Colori> mSampleColors;
    int32_t mMaxBars = 160;
    float mMaxValue = 1;
    float mBarFill = 0.85F;
    std::vector<float> mThresholdValues;
    std::vector<Colori> mThresholdColors;

private:
    void SetDefaults();
    // Drops the oldest samples until at most `keep` remain.
    void DropOldest(size_t keep);
};
} // namespace ke::ui
