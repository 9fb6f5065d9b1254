/*
 * Implements a container that can scroll its children and show a texture, an atlas glyph or both.
 * Scroll flags, glyph name and scale modes are stored as plain fields, and two helpers carry them
 * to the screen: UpdateScrollState makes or drops the scroll object, and ShowGlyph hands the glyph
 * to the frame. Setters, loading and the style step all end in these helpers, so fields must be
 * set before they are called. The input handlers pass events on to the scroll object while it
 * exists. Changes that alter the look mostly mark the layout dirty, after an early return for
 * equal values.
 */
#include "UI/Widget/Panel.h"

#include "Core/Asset/Asset.h"
#include "Core/File/XFile.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/Math/Color.h"
#include "Core/Script/LuaVectorChecks.h"
#include "Core/XNode/XNode.h"
#include "UI/UIEnums.h"
#include "UI/UILua.h"
#include "UI/UIStyleConfig.h"
#include "UI/Widget/ColorBytes.h"
#include "UI/Widget/WidgetLuaApi.h"

#include <algorithm>
#include <stdexcept>

namespace ke::ui
{
namespace
{
// Version 2 added the glyph name and its scale mode, which Load skips for older records.
constexpr uint16_t kPanelVersion = 2;
constexpr uint16_t kScaleModeEnumId = CoreTypeId::UITextureScaleMode;

using ke::lua::Reference;

// Gives the name of a scale mode for Lua. A mode read from a file is a raw byte and may have no
// name in the table; then the fallback is used, where "Fit" gives Fit and any other text gives
// Stretch.
const std::string& ModeName(UITextureScaleMode mode, const char* fallback)
{
    // Static, because the function returns a reference that must outlive the call.
    static const std::string stretch = "Stretch";
    static const std::string fit = "Fit";
    const std::string* name = kTextureScaleModeNames.NameOf(static_cast<uint8_t>(mode));
    return name ? *name : (std::string_view(fallback) == "Fit" ? fit : stretch);
}
} // namespace

Panel::Panel()
{
    SetDefaults();
}

Panel::Panel(Widget* parent) : Widget(parent)
{
    SetDefaults();
}

void Panel::SetDefaults()
{
    // During construction this runs Panel's own override; the glyph name is still empty, so
    // nothing is shown yet.
    SetBgFrame(false);
    mFrame.SetSizeAndSizing({100, 100}, UISizeType::Percent, UISizeType::ByContent);
}

void Panel::CollectAssets(AssetLinkSet& links) const
{
    if (mTexture)
        AddLinkedAsset(links, mTexture->texture);
}

uint64_t Panel::GetMemoryUsage() const
{
    // The difference of the two sizes is Panel's own share of the object; the widget part is left
    // to CalcMemoryUsage. Strings count with their reserved capacity, not their length.
    uint64_t size = CalcMemoryUsage() + sizeof(Panel) - sizeof(Widget) + mGlyph.capacity() + mBorders.capacity();
    if (mTexture)
        size += sizeof(UIFrameTexture);
    if (mScroll)
        size += sizeof(UIScroll);
    return size;
}

UIFrame* Panel::GetChildFrame()
{
    // The answer changes when scrolling is switched on or off, so ask again after a change of the
    // scroll flags and do not keep the pointer.
    return mScroll ? mScroll->content : &mFrame;
}

float Panel::GetDefaultRounding(const StyleConfig& config) const
{
    return config.roundingPanel;
}

void Panel::RefreshStyle()
{
    // With the background frame on, the style colour replaces a tint given by SetTextureColor.
    // With it off, this step leaves the glyph's colour alone.
    if (mBgFrame)
        mFrame.SetGlyphColor(GetConfig().panelBg);
    if (mScroll)
        mScroll->ResetColors();
    Widget::RefreshStyle();
}

void Panel::ApplyTextStyle()
{
    Widget::ApplyTextStyle();
    // The flags may have been set without the scroll object being brought in line, so it is
    // synchronised here too.
    UpdateScrollState();
    // The panel's glyph shows over the background frame's fill.
    if (!mGlyph.empty())
        ShowGlyph();
}

void Panel::SetBgFrame(bool on)
{
    Widget::SetBgFrame(on);
    // Switching the background frame off takes the frame's glyph with it, so the panel's own glyph
    // is put back after the base call.
    if (!on && !mGlyph.empty())
        ShowGlyph();
}

void Panel::ShowGlyph()
{
    // An empty name is passed on as well. Callers that must not wipe the background frame's fill
    // check for an empty name first; SetGlyph and XSer do not, because there the name may just
    // have been emptied.
    mFrame.SetGlyph(mGlyph, mGlyphScaleMode);
}

void Panel::OnSubFrameHover(const UIFrame* frame)
{
    if (mScroll)
        mScroll->OnThumbHover(frame);
}

void Panel::OnSubFrameHoverEnd(const UIFrame* frame)
{
    if (mScroll)
        mScroll->OnHoverEnd(frame);
}

bool Panel::OnMouseWheel(UIFrame* /*frame*/, TVector2<float> delta, bool immediate)
{
    // Without scroll bars the answer is false; otherwise it is whatever the scroll object reports.
    return mScroll && mScroll->OnMouseWheel(delta, immediate);
}

void Panel::OnPressStart(UIFrame* frame, TVector2<float> position, uint8_t /*button*/)
{
    if (mScroll)
        mScroll->OnThumbPressStart(frame, position);
}

void Panel::OnPressCancel()
{
    // A press finishes either here or in OnPress, and both must end it on the scroll object, or
    // the thumb would stay pressed.
    if (mScroll)
        mScroll->OnPressEnd();
}

void Panel::OnPress(UIFrame* /*frame*/, TVector2<float> /*position*/)
{
    if (mScroll)
        mScroll->OnPressEnd();
}

void Panel::OnMouseMove(UIFrame* frame, TVector2<float> position)
{
    if (mScroll)
        mScroll->OnThumbDrag(frame, position);
}

void Panel::SetScrolling(bool x, bool y)
{
    mScrollX = x;
    mScrollY = y;
    UpdateScrollState();
}

// Brings the scroll object in line with the two flags; within Panel it is made and dropped only
// here. Going from both axes to one keeps the object and its position, while turning both off
// destroys it, after which GetScrollPosY gives 0.
void Panel::UpdateScrollState()
{
    if (!mScrollX && !mScrollY)
    {
        mScroll.reset();
        return;
    }
    if (!mScroll)
        mScroll = std::make_unique<UIScroll>(&mFrame);
    // Applied to an existing object too, since one axis or the thin setting may have changed while
    // it lived on.
    mScroll->SetBarsVisible(mScrollX, mScrollY);
    mScroll->SetThin(mThinScroll);
}

void Panel::SetScrollPosY(float offset)
{
    if (!mScroll)
        return;
    const float before = mScroll->pos.y;
    // With a scroll space of 300, an offset of 500 becomes 300 and -20 becomes 0. std::clamp needs
    // its upper bound not to lie below the lower one, which holds because GetScrollSpaceY does not
    // return a negative number.
    mScroll->SetScrollY(std::clamp(offset, 0.0F, GetScrollSpaceY()));
    // The position is compared after the call, so a request that clamps to the current place
    // causes no new layout.
    if (mScroll->pos.y != before)
        MarkLayoutDirty();
}

float Panel::GetScrollPosY() const
{
    return mScroll ? mScroll->pos.y : 0;
}

float Panel::GetScrollSpaceY() const
{
    // The stored range is raised to 0 if it is negative, so callers can use the result as an upper
    // bound.
    return mScroll ? std::max(0.0F, mScroll->maxScroll.y) : 0;
}

// Makes the texture object on first need. It starts with the remembered scale mode, so a mode
// chosen before there was a texture still applies.
UIFrameTexture& Panel::EnsureTexture()
{
    if (!mTexture)
    {
        mTexture = std::make_unique<UIFrameTexture>();
        mTexture->scaleMode = mTextureScaleMode;
    }
    return *mTexture;
}

void Panel::ClearTexture()
{
    if (!mTexture || mTexture->texture.id == Guid{})
        return;
    // Only the link is replaced. Tint and scale mode stay in the object and apply to the next
    // texture.
    mTexture->texture = AssetLink("Texture");
    MarkLayoutDirty();
}

void Panel::SetTexture(const Reference& value)
{
    const bool noValue = IsNoValue(value);
    // Called with false too, so an ordinary value ends the no-value look. This comes before the
    // type checks below, so even a value that is then ignored ends it.
    SetShowNoValue(noValue);
    if (noValue)
        return;
    if (value.Type() == LUA_TNIL)
    {
        ClearTexture();
        return;
    }
    // Numbers, strings, tables and the like are ignored without an error, and the current texture
    // stays.
    if (value.Type() != LUA_TUSERDATA)
        return;
    const std::shared_ptr<Asset> asset = Asset::FromLuaObj(value);
    if (!asset)
    {
        ClearTexture();
        return;
    }
    // Tested before EnsureTexture, so a refused asset neither creates a texture object nor
    // disturbs the current link.
    if (asset->type != CoreTypeId::Texture)
        throw std::runtime_error("Panel::SetTexture - specified asset is not a texture");
    UIFrameTexture& texture = EnsureTexture();
    // Linking the same asset again would change nothing, so the layout is spared.
    if (texture.texture.id == asset->id)
        return;
    texture.texture = AssetLink(asset);
    MarkLayoutDirty();
}

void Panel::SetTextureAsset(const std::shared_ptr<Asset>& asset, UITextureScaleMode mode)
{
    if (!asset)
    {
        ClearTexture();
        return;
    }
    UIFrameTexture& texture = EnsureTexture();
    // The mode goes to the texture object alone; mTextureScaleMode, which the Lua property reads,
    // keeps its value. It is set before the comparison below so that it also applies when the
    // asset stays the same.
    texture.scaleMode = mode;
    if (texture.texture.id == asset->id)
        return;
    texture.texture = AssetLink(asset);
    MarkLayoutDirty();
}

void Panel::SetTextureColor(Colori color)
{
    // The background (the panel's glyph or the solid fill) takes the tint.
    if (!mGlyph.empty() || mBgFrame)
    {
        mFrame.SetGlyphColor(color);
        return;
    }
    // With neither glyph nor fill, the texture object is made even when no asset is linked yet. A
    // tint set first is therefore kept and used once a texture arrives.
    UIFrameTexture& texture = EnsureTexture();
    if (texture.color == color)
        return;
    MarkLayoutDirty();
    texture.color = color;
}

void Panel::SetTextureScaleMode(const std::string& name)
{
    // The name is resolved before any field changes, so a refused name leaves the panel as it was.
    const auto mode = static_cast<UITextureScaleMode>(
        RequireValue(kTextureScaleModeNames, name, "Panel::SetTextureScaleMode - invalid mode: "));
    if (mode == mTextureScaleMode)
        return;
    // Kept in the panel as well as in the texture object, because that object may not exist yet;
    // EnsureTexture copies the mode over later.
    mTextureScaleMode = mode;
    if (mTexture)
        mTexture->scaleMode = mode;
    MarkLayoutDirty();
}

void Panel::SetGlyph(const std::string& name)
{
    if (name == mGlyph)
        return;
    // Stored before ShowGlyph, which reads the field. An empty name takes the same path and so
    // replaces the glyph shown before.
    mGlyph = name;
    ShowGlyph();
    MarkLayoutDirty();
}

void Panel::SetGlyphScaleMode(const std::string& name)
{
    const auto mode = static_cast<UITextureScaleMode>(
        RequireValue(kTextureScaleModeNames, name, "Panel::SetGlyphScaleMode - invalid mode: "));
    if (mode == mGlyphScaleMode)
        return;
    // Without a glyph the mode is only remembered, and the next ShowGlyph uses it. Calling it now
    // would put an empty name over the background fill.
    mGlyphScaleMode = mode;
    if (!mGlyph.empty())
        ShowGlyph();
    MarkLayoutDirty();
}

void Panel::SetBorders(const std::string& borders)
{
    if (borders == mBorders)
        return;
    // The text is kept as given; its letters are not checked here.
    mBorders = borders;
    MarkLayoutDirty();
}

void Panel::ScrollYToWidget(const Widget& widget)
{
    if (!mScroll)
        return;
    // These values are in pixels and come from the frames as last laid out.
    const float view = mFrame.sizePx.y;
    const float offset = mScroll->pos.y;
    // The widget's position is relative to the view, so adding the offset turns it into a position
    // in the content.
    const float top = offset + widget.mFrame.localPos.y;
    const float height = widget.mFrame.sizePx.y;
    // With offset 100, view 200, local position 250 and height 40, top is 350 and the lower edge
    // 390 lies past 300, so the new offset is 350 + 20 - 100 = 270. At local position 50 the
    // widget spans 150 to 190, wholly inside 100 to 300, and nothing moves. Near the ends
    // SetScrollPosY clamps the result, so the widget may then sit off centre.
    if (top + height > offset + view || top < offset)
        SetScrollPosY(top + height * 0.5F - view * 0.5F);
}

void Panel::Save(XFile& file) const
{
    file.SaveTypeVer(kPanelTypeId, kPanelVersion);
    file.WriteBool(mScrollX);
    file.WriteBool(mScrollY);
    // This tells whether the object exists, not whether an asset is linked, so a cleared texture
    // still saves its tint and scale mode. Load depends on this byte to know whether a texture
    // record follows.
    file.WriteBool(mTexture != nullptr);
    if (mTexture)
        mTexture->Save(file);
    file.WritePackedString(mGlyph);
    file.WriteUInt8(static_cast<uint8_t>(mGlyphScaleMode));
    Widget::Save(file);
}

void Panel::Load(XFile& file)
{
    const uint16_t version = file.LoadTypeVer(kPanelTypeId, kPanelVersion);
    mScrollX = file.ReadBool();
    mScrollY = file.ReadBool();
    if (file.ReadBool())
    {
        auto texture = std::make_unique<UIFrameTexture>();
        texture->Load(file);
        // The record has no separate field for the panel's copy of the mode, so it is taken from
        // the loaded texture to keep the two equal.
        mTextureScaleMode = texture->scaleMode;
        mTexture = std::move(texture);
    }
    // In a version 1 record the base record starts right here; reading the glyph fields would
    // shift the rest.
    if (version >= 2)
    {
        file.ReadPackedString(mGlyph);
        mGlyphScaleMode = static_cast<UITextureScaleMode>(file.ReadUInt8());
    }
    Widget::Load(file);
    // So far the flags and the glyph name are only fields; the scroll object and the frame's glyph
    // are brought in line once the whole record has been read.
    UpdateScrollState();
    if (!mGlyph.empty())
        ShowGlyph();
}

void Panel::XSer(XNode& node)
{
    Widget::XSer(node);
    if (!node.loading)
    {
        if (mScrollX)
            node.AddChild("ScrollX").value.SetBool(true);
        if (mScrollY)
            node.AddChild("ScrollY").value.SetBool(true);
        if (!mGlyph.empty())
            node.AddChild("GlyphName").value.SetText(mGlyph);
        // This key holds the glyph's mode. The texture's own mode belongs to the "Texture" child,
        // so the two must not be mixed up.
        const std::string mode = XNode::EnumToStringKEType(kScaleModeEnumId, static_cast<int64_t>(mGlyphScaleMode));
        if (mGlyphScaleMode != UITextureScaleMode::Fit && !mode.empty())
            node.AddChild("ScaleMode").value.SetText(mode);
        if (mTexture)
        {
            node.AddChild("HasTexture").value.SetBool(true);
            mTexture->XSer(node.AddChild("Texture"));
        }
        return;
    }
    // A missing key counts as false, which is why the flags are written only when true.
    const auto flag = [&](const char* key) {
        const XNode* child = node.FindChild(key);
        return child && child->value.GetBool();
    };
    mScrollX = flag("ScrollX");
    mScrollY = flag("ScrollY");
    const XNode* glyph = node.FindChild("GlyphName");
    mGlyph = glyph ? glyph->value.GetText() : std::string();
    // Set before the lookup, so both a missing key and an unknown name end up as Fit.
    mGlyphScaleMode = UITextureScaleMode::Fit;
    if (const XNode* mode = node.FindChild("ScaleMode"))
    {
        int64_t value = 0;
        if (XNode::StringToEnumKEType(kScaleModeEnumId, mode->value.GetText().c_str(), value))
            mGlyphScaleMode = static_cast<UITextureScaleMode>(value);
    }
    // If the flag is set but the child is missing, the panel gets a texture object with its
    // default values.
    if (flag("HasTexture"))
    {
        auto texture = std::make_unique<UIFrameTexture>();
        if (XNode* child = node.FindChild("Texture"))
            texture->XSer(*child);
        mTextureScaleMode = texture->scaleMode;
        mTexture = std::move(texture);
    }
    UpdateScrollState();
    // Called even for an empty name, because the tree may just have removed a glyph that the frame
    // still shows.
    ShowGlyph();
}

void Panel::LuaReg(ke::lua::StateView state)
{
    auto type = LuaRegWidgetClass<Panel>(state, "Panel");
    // Builds the setter for either axis from a pointer to the flag. The flag is written directly
    // and UpdateScrollState then adjusts the scroll object; the other axis keeps its value.
    const auto flagSetter = [](bool Panel::*field) {
        return [field](Panel& panel, const Reference& value) {
            Live(panel);
            panel.*field = value.As<bool>();
            panel.UpdateScrollState();
        };
    };
    type.Property(
        "scroll",
        [](Panel& panel, lua_State*) -> Reference {
            // The check runs although the getter raises in any case, so a destroyed panel reports
            // that it is destroyed.
            Live(panel);
            throw std::runtime_error("Panel: 'scroll' is write-only");
        },
        [](Panel& panel, const Reference& value) {
        Live(panel);
        const bool on = value.As<bool>();
        panel.SetScrolling(on, on);
        });
    type.Property(
        "scrollX", [](Panel& panel, lua_State* L) { return ke::lua::MakeReference(L, Live(panel).mScrollX); },
        flagSetter(&Panel::mScrollX));
    type.Property(
        "scrollY", [](Panel& panel, lua_State* L) { return ke::lua::MakeReference(L, Live(panel).mScrollY); },
        flagSetter(&Panel::mScrollY));
    type.Property(
        "scrollPosY", [](Panel& panel, lua_State* L) { return ke::lua::MakeReference(L, Live(panel).GetScrollPosY()); },
        [](Panel& panel, const Reference& value) { Live(panel).SetScrollPosY(value.As<float>()); });
    // Registered without a setter, which makes it read-only.
    type.Property("scrollSpaceY",
                  [](Panel& panel, lua_State* L) { return ke::lua::MakeReference(L, Live(panel).GetScrollSpaceY()); });
    type.Property(
        "textureColor",
        [](Panel& panel, lua_State* L) {
            Live(panel);
            // Without a texture object the answer is transparent black.
            return ke::lua::MakeReference(L, panel.mTexture ? Colorf::FromColori(panel.mTexture->color) : Colorf{0, 0, 0, 0});
        },
        [](Panel& panel, const Reference& value) {
            Live(panel).SetTextureColor(ClampedColorBytes(value.As<Colorf>()));
        });
    type.Property(
        "texture",
        [](Panel& panel, lua_State* L) {
            Live(panel);
            // Lua gets nil in two cases: no texture object was ever made, or its link yields no
            // asset.
            if (!panel.mTexture)
                return Reference();
            std::shared_ptr<Asset> asset = panel.mTexture->texture.GetSharedAsset();
            return asset ? ke::lua::MakeReference(L, asset) : Reference();
        },
        [](Panel& panel, const Reference& value) { Live(panel).SetTexture(value); });
    type.Property(
        "textureScaleMode",
        [](Panel& panel, lua_State* L) {
            // The fallback names differ between the two mode properties because their defaults do:
            // Stretch for the texture, Fit for the glyph.
            return ke::lua::MakeReference(L, ModeName(Live(panel).mTextureScaleMode, "Stretch"));
        },
        [](Panel& panel, const Reference& value) { Live(panel).SetTextureScaleMode(value.As<std::string>()); });
    type.Property(
        "borders", [](Panel& panel, lua_State* L) { return ke::lua::MakeReference(L, Live(panel).mBorders); },
        [](Panel& panel, const Reference& value) { Live(panel).SetBorders(value.As<std::string>()); });
    type.Property(
        "glyph", [](Panel& panel, lua_State* L) { return ke::lua::MakeReference(L, Live(panel).mGlyph); },
        [](Panel& panel, const Reference& value) { Live(panel).SetGlyph(value.As<std::string>()); });
    type.Property(
        "glyphScaleMode",
        [](Panel& panel, lua_State* L) { return ke::lua::MakeReference(L, ModeName(Live(panel).mGlyphScaleMode, "Fit")); },
        [](Panel& panel, const Reference& value) { Live(panel).SetGlyphScaleMode(value.As<std::string>()); });
    type.Function("ScrollYToWidget", [](Panel& panel, const Reference& value) {
        Live(panel);
        // A panel that does not scroll returns before the argument is resolved, so even an invalid
        // widget raises nothing there. On a scrolling panel, a table or userdata that is no widget
        // raises an error, while other types are ignored.
        if (!panel.mScroll || (value.Type() != LUA_TTABLE && value.Type() != LUA_TUSERDATA))
            return;
        const Widget* widget = Widget::GetWidgetFromLuaObj(value);
        if (!widget)
            throw std::runtime_error("Panel::ScrollYToWidget: invalid widget");
        panel.ScrollYToWidget(*widget);
    });
    Widget::AddLuaDocs("Panel")
        .AddProperties({
            {"scroll : bool", "Write-only. Sets both scrollX and scrollY at once."},
            {"scrollX : bool", "If true, the panel can be scrolled horizontally."},
            {"scrollY : bool", "If true, the panel can be scrolled vertically."},
            {"scrollPosY : float",
             "Current vertical scroll offset in px (clamped to [0, scrollSpaceY] on set). Set to scrollSpaceY to "
             "scroll to the bottom."},
            {"scrollSpaceY : float",
             "Read-only. Max vertical scroll offset in px (content height minus view height); 0 when nothing to "
             "scroll."},
            {"textureColor : Color", "The color of the panel's texture."},
            {"texture : Asset", "The panel's texture. Can be set to nil to remove the texture."},
            {"textureScaleMode : string",
             "How to scale the texture: 'Stretch' (default), 'Fit' (aspect-correct, centered), 'FitWidth', "
             "'FitHeight'. 'FrameStretch' is accepted but draws as 'Stretch'."},
            {"borders : string",
             "The borders to draw, use l, r, t, b for left, right, top, bottom. E.g. 'lt' for left and top borders."},
            {"glyph : string", "The name of an atlas glyph to display as the panel background."},
            {"glyphScaleMode : string",
             "How to scale the glyph: 'Stretch', 'Fit' (default), 'FitWidth', 'FitHeight', 'FrameStretch' "
             "(stretches the glyph's center cell across the frame; corners come from `rounding`)."},
        })
        .AddFunctions({{"ScrollYToWidget", {"widget : Widget"}, {}, "Scrolls the panel vertically to make the given widget visible."}})
        .PushToLua(state);
}
} // namespace ke::ui
