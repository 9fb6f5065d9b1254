#pragma once

// Panel: the general container. Its children sit in its own frame (or in
// the content frame of its scroll bars while it scrolls); it can show a
// texture asset (tint and scale mode), an atlas glyph as its background,
// and scroll bars on either axis, which exist exactly while scrollX or
// scrollY is set. The texture object, once made, lives as long as the
// panel; clearing the texture only empties its link.
//
// Binary record: tag 303, version 2: scrollX, scrollY, hasTexture and then
// the frame-texture record when it is 1; since version 2 the packed glyph
// name and glyphScaleMode; then the widget base record. Older versions keep
// the glyph defaults (none, Fit). Tree keys after the base keys: "ScrollX",
// "ScrollY", "GlyphName", "ScaleMode" (glyph mode name, when not Fit),
// "HasTexture" with the child "Texture" (when the texture object exists).
// Loaded scroll flags and glyph are shown at once, and again by the style
// step that follows every load, where the glyph goes over the background
// frame's fill.
//
// Lua: the class "Panel" with the shared widget members and "scroll"
// (write-only), "scrollX", "scrollY", "scrollPosY", "scrollSpaceY"
// (read-only), "textureColor", "texture", "textureScaleMode", "borders",
// "glyph", "glyphScaleMode" and the method ScrollYToWidget; on a destroyed
// panel each raises "Object is destroyed".
//
// Main thread only.

#include "Core/Script/Bind/LuaFwd.h"
#include "UI/UIFrameTexture.h"
#include "UI/UIScroll.h"
#include "UI/Widget/Widget.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ke
{
class Asset;
}

namespace ke::ui
{
class Panel : public Widget
{
public:
    Panel();
    explicit Panel(Widget* parent);

    uint16_t GetTypeId() const override { return kPanelTypeId; }
    uint64_t GetMemoryUsage() const override;
    // The texture's link, when the panel has a texture that names one.
    void CollectAssets(AssetLinkSet& links) const override;
    UIFrame* GetChildFrame() override;
    UIScroll* GetScroll() override { return mScroll.get(); }
    // The texture record for the panel's own frame, empty link or not.
    UIFrameTexture* GetFrameTexture(const UIFrame& frame) const override
    {
        return &frame == &mFrame ? mTexture.get() : nullptr;
    }
    float GetDefaultRounding(const StyleConfig& config) const override;
    void RefreshStyle() override;
    // The stored look, the scroll bars of the flags, and the panel's glyph
    // over the background frame's.
    void ApplyTextStyle() override;
    void SetBgFrame(bool on) override;
    void Save(XFile& file) const override;
    void Load(XFile& file) override;
    void XSer(XNode& node) override;

    // Input reaches the scroll bars, when there are any.
    void OnSubFrameHover(const UIFrame* frame) override;
    void OnSubFrameHoverEnd(const UIFrame* frame) override;
    bool OnMouseWheel(UIFrame* frame, TVector2<float> delta, bool immediate) override;
    void OnPressStart(UIFrame* frame, TVector2<float> position, uint8_t button) override;
    void OnPressCancel() override;
    void OnPress(UIFrame* frame, TVector2<float> position) override;
    void OnMouseMove(UIFrame* frame, TVector2<float> position) override;

    void SetScrolling(bool x, bool y);
    // Clamped to [0, scrollSpaceY]; nothing without scroll bars.
    void SetScrollPosY(float offset);
    float GetScrollPosY() const;
    float GetScrollSpaceY() const;
    // The Lua `texture` setter: UI.NoValue shows the no-value look and
    // keeps the texture, nil or an
    // empty asset clears, a texture asset links, any other asset raises
    // "Panel::SetTexture - specified asset is not a texture".
    void SetTexture(const ke::lua::Reference& value);
    // The drag preview's path: no type check; null clears.
    void SetTextureAsset(const std::shared_ptr<Asset>& asset, UITextureScaleMode mode);
    void ClearTexture();
    void SetTextureColor(Colori color);
    void SetTextureScaleMode(const std::string& name);
    void SetGlyph(const std::string& name);
    void SetGlyphScaleMode(const std::string& name);
    void SetBorders(const std::string& borders);
    // Centres the widget in the view when it is not wholly visible there.
    void ScrollYToWidget(const Widget& widget);

    static void LuaReg(ke::lua::StateView state);

    UIFrameTexture& EnsureTexture();

    std::unique_ptr<UIFrameTexture> mTexture;
    UITextureScaleMode mTextureScaleMode = UITextureScaleMode::Stretch;
    std::string mGlyph;
    UITextureScaleMode mGlyphScaleMode = UITextureScaleMode::Fit;
    std::unique_ptr<UIScroll> mScroll;
    bool mScrollX = false;
    bool mScrollY = false;
    std::string mBorders;

private:
    void SetDefaults();
    void UpdateScrollState();
    void ShowGlyph();
};
} // namespace ke::ui
