#pragma once

// Colorbox: the colour value widget, a box whose swatch (a sub-frame that
// fills it) shows the current colour. Its own frame takes ButtonBgNormal,
// ButtonBgHover while hovered (only when enabled) and ButtonBgPress from
// press start; a press asks the UI manager to start a colour pick for it
// (UI::StartColorPick), whose picker answers through the value property
// followed by the change notification. A value assigned from Lua fires no
// event. The swatch shows the colour clamped to 0..1 as bytes; the
// no-value look empties it until a colour is assigned, the style is
// refreshed or a press is cancelled.
//
// Binary record: tag 311, version 1 (0 and 1 load): the colour as four
// f32, then the widget base record. Tree key after the base keys: "Value"
// (a Color node), written when the colour is not opaque white; a missing
// key gives opaque white. Neither load updates the swatch: the style
// refresh after a load does.
//
// Lua: the class "Colorbox" with the shared widget members and "value" (a
// Color; UI.NoValue empties the swatch and keeps the colour; anything else
// raises "Colorbox::SetValue: value is not Color");
// on a destroyed box it raises "Object is destroyed".
//
// Main thread only.

#include "Core/KEType/CoreTypeIds.h"
#include "Core/Math/Color.h"
#include "Core/Script/Bind/LuaFwd.h"
#include "UI/Widget/Widget.h"

#include <cstdint>

namespace ke::ui
{
inline constexpr uint16_t kColorboxTypeId = CoreTypeId::Colorbox;

class Colorbox : public Widget
{
public:
    Colorbox();
    explicit Colorbox(Widget* parent);

    uint16_t GetTypeId() const override { return kColorboxTypeId; }
    uint64_t GetMemoryUsage() const override;
    void RefreshStyle() override;
    // The stored look, then the swatch and the box's own fill over the
    // background frame's.
    void ApplyTextStyle() override;
    ke::lua::Reference GetLuaValue(lua_State* L) const override;
    void Save(XFile& file) const override;
    void Load(XFile& file) override;
    void XSer(XNode& node) override;

    void OnHover() override;
    void OnHoverEnd() override;
    void OnPressStart(UIFrame* frame, TVector2<float> position, uint8_t button) override;
    void OnPressCancel() override;
    void OnPress(UIFrame* frame, TVector2<float> position) override;
    void ShowNoValueState(bool show) override;

    // The Lua `value` setter (see above); the showNoValue flag follows
    // whether the value is UI.NoValue, first.
    void SetLuaValue(const ke::lua::Reference& value) override;
    void SetColor(const Colorf& color);
    UIFrame* GetSwatch() const { return mSwatch; }

    static void LuaReg(ke::lua::StateView state);

    Colorf mValue{1, 1, 1, 1};

private:
    void SetDefaults();
    void ShowSwatch();

    UIFrame* mSwatch = nullptr;
};
} // namespace ke::ui
