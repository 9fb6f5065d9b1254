#pragma once

// Separator: a thin horizontal line between the rows of a panel or window.
// It is the parent's full content width (100 % x 1 unit), ends its flow
// line, has no background frame and draws the "solid" glyph stretched in
// the style colour InputBorder, taken again on every style refresh. With
// the padding and margin modes at Default it has no padding and the style's
// MarginSeparator as its margin.
//
// Binary record: tag 334, version 1 (0 and 1 load), no fields of its own,
// then the widget base record. The tree form has only the base keys.
//
// Lua: the class "Separator" with the shared widget members only.
//
// Main thread only.

#include "Core/KEType/CoreTypeIds.h"
#include "Core/Script/Bind/LuaFwd.h"
#include "UI/Widget/Widget.h"

#include <cstdint>

namespace ke::ui
{
inline constexpr uint16_t kSeparatorTypeId = CoreTypeId::Separator;

class Separator : public Widget
{
public:
    Separator();
    explicit Separator(Widget* parent);

    uint16_t GetTypeId() const override { return kSeparatorTypeId; }
    uint64_t GetMemoryUsage() const override { return CalcMemoryUsage(); }
    TVector2<float> GetDefaultPadding(const StyleConfig& config) const override;
    TVector2<float> GetDefaultMargin(const StyleConfig& config) const override;
    void RefreshStyle() override;
    // The stored look; with the background frame off the separator keeps
    // its line, which is no background frame.
    void ApplyTextStyle() override;
    void Save(XFile& file) const override;
    void Load(XFile& file) override;

    static void LuaReg(ke::lua::StateView state);

private:
    void SetDefaults();
};
} // namespace ke::ui
