// A window's mesh: its frame tree turned into quads of its draw list, with
// the drop shadow and the pointer tail. A clean window keeps last frame's
// list; any MarkLayoutDirty or MarkRedraw of its widgets rebuilds it once.
// A sub-window builds its own list, appended to its window's: it is built
// again only when it is dirty or its rectangle or clip moved, and the build
// is timed (mPrerenderTime).
// Every colour drawn for a frame of a disabled widget is blended toward the
// window background (DisabledTint).

#include "Core/Asset/Asset.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/System/Log.h"
#include "Graphics/Objects.h"
#include "Renderer/Textures/Texture.h"
#include "UI/UI.h"
#include "UI/UIFont.h"
#include "UI/UIFrameTexture.h"
#include "UI/UIGlyph.h"
#include "UI/UIRound.h"
#include "UI/Widget/Panel.h"
#include "UI/Window.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace ke::ui
{
namespace
{
using Vec2 = TVector2<float>;

// Without a manager one unit is one pixel.
float Scale()
{
    const UI* ui = UI::Get();
    return ui ? ui->mScale : 1.0F;
}

// The manager's own solid glyph comes first, the lookup by name is the fallback. The result can be
// null, so callers test it before they draw.
const UIGlyph* Solid()
{
    const UI* ui = UI::Get();
    if (ui && ui->GetSolidGlyph())
        return ui->GetSolidGlyph();
    return UI::FindGlyph("solid");
}

// A negative frame rounding means that the owner decides; 0 is a real value and gives square
// corners.
float EffectiveRounding(const UIFrame& frame)
{
    if (frame.rounding >= 0)
        return frame.rounding;
    return frame.owner ? frame.owner->GetResolvedRounding() : 0;
}

// The rounded shape of the frame's rectangle, inset by d pixels.
UIClipShape CornerShape(const UIFrame& f, float d)
{
    const auto& r = f.rect;
    const float w = r[2] - r[0];
    const float h = r[3] - r[1];
    UIClipShape shape;
    shape.center = {(r[0] + r[2]) / 2, (r[1] + r[3]) / 2};
    shape.halfExtents = {std::max(w / 2 - d, 0.0F), std::max(h / 2 - d, 0.0F)};
    // A radius is capped at half the shorter side before the inset is taken off, which keeps the
    // inner and outer curves of a border concentric. A 100 x 40 frame with radius 30, scale 1 and
    // d = 2 gets radius 20 - 2 = 18 and half extents 48 x 18.
    const float m = std::min(w, h) / 2;
    const float rounding = EffectiveRounding(f);
    const float s = Scale();
    for (size_t i = 0; i < 4; ++i)
    {
        // A negative corner radius falls back to the frame's rounding, so a single corner can be
        // set apart from the others.
        const float c = f.cornerRadius[i] < 0 ? rounding : f.cornerRadius[i];
        const float radius = std::max(std::min(m, c * s) - d, 0.0F);
        shape.radiusX[i] = radius;
        shape.radiusY[i] = radius;
    }
    shape.cornerShape = f.cornerShape;
    return shape;
}

// A frame without width or height counts as not visible, and DrawFrameTree then skips its children
// too.
bool Visible(const UIFrame& f)
{
    return IsFrameShown(f) && f.sizePx.x > 0 && f.sizePx.y > 0;
}
} // namespace

Colori Window::DisabledTint(const UIFrame& frame, Colori color)
{
    if (!frame.owner || frame.owner->IsEnabledInTree())
        return color;
    const Colori bg = GetConfig().windowBg;
    // The weights add up to 256, so a channel equal to the background stays as it is. With c = 200
    // and w = 40: (15400 + 7160 + 128) >> 8 = 88. The alpha is passed through unblended.
    const auto mix = [](uint8_t c, uint8_t w) { return static_cast<uint8_t>((c * 77 + w * 179 + 128) >> 8); };
    return {mix(color.r, bg.r), mix(color.g, bg.g), mix(color.b, bg.b), color.a};
}

void Window::BuildMesh()
{
    UI* ui = UI::Get();
    const bool alwaysRedraw = ui && ui->mAlwaysRedraw;
    // Taken before the flags are cleared below, so it still tells after the build whether the
    // window was dirty.
    mDirtyAny = mLayoutDirty || mRedrawDirty;
    // In the frame-buffer mode what reaches the screen is one quad.
    const bool frameBuffers = ui && ui->mUseFrameBuffers;
    if (frameBuffers)
        mFrameTriangles += 2;
    if (!mLayoutDirty && !alwaysRedraw)
    {
        if (!mRedrawDirty)
        {
            // A kept list is still drawn, so its triangles count for this frame as well. In the
            // frame-buffer mode the quad's two stand for it.
            if (!frameBuffers)
                mFrameTriangles += mLastBuildTriangles;
            return;
        }
        // A redraw without a layout change lets DrawTransformedFrame reuse the layers of frames
        // that are not dirty themselves; the other case rebuilds them all.
        mFullRebuild = false;
    }
    else
        mFullRebuild = true;
    // Cleared before drawing, not after it, so that a mark raised while the tree draws is kept for
    // the next frame.
    mLayoutDirty = false;
    mRedrawDirty = false;
    UIDrawList& list = *mDrawList;
    list.EnsureClipTable();
    list.Clear();

    const float s = Scale();
    const auto& r = mFrame.rect;
    // The shadow's slices start 12 units inside the window and are at most 27 wide, so they reach
    // 27 - 12 = 15 units outside it. The three numbers belong together: a wider shadow needs a
    // larger `grow`, or the list's clip cuts it.
    const float grow = mEnableShadow ? 15 * s : 0;
    list.clipRect = {r[0] - grow, r[1] - grow, r[2] + grow, r[3] + grow};
    if (mTailSize > 0)
        list.clipRect[3] += mTailSize + 1;
    // Drawn before the window's own clip is pushed, since it lies partly outside the window, and
    // before the frames, so that they cover its inner part.
    if (mEnableShadow && ui && ui->GetFrameHighlightGlyph())
    {
        const float inset = 12 * s;
        DrawNineSlice(ui->GetFrameHighlightGlyph(), {r[0] + inset, r[1] + inset, r[2] - inset, r[3] - inset}, 27,
                      {0, 0, 0, 128});
    }
    // From here on drawing is cut to the window's rectangle, which is extended downwards when
    // there is a tail to make room for it.
    UIRect clip = r;
    if (mTailSize > 0)
        clip[3] += mTailSize + 1;
    const bool pushed = list.PushClipRect(clip);
    DrawFrameTree(mFrame);
    const UIGlyph* solid = Solid();
    if (mTailSize > 0 && mTailColor.a != 0 && solid)
    {
        const float cx = (r[0] + r[2]) / 2;
        const float yb = RoundPx(r[3]);
        // The tail is a stack of rows one pixel high, centred under the bottom edge. A size of 4
        // gives 4 rows with half widths 4, 3, 2 and 1.
        const int n = static_cast<int>(mTailSize + 0.5F);
        for (int i = 0; i < n; ++i)
        {
            const float v = (1 - static_cast<float>(i) / static_cast<float>(n)) * mTailSize;
            list.AddQuadClipped({cx - v, yb + static_cast<float>(i), cx + v, yb + static_cast<float>(i + 1)},
                                solid->insetRect, mTailColor, solid->texture, {});
        }
        // A bar two pixels high covers the frame's bottom edge where the tail joins it. It is left
        // out for a more translucent colour, which would show as a strip over the frame.
        if (n > 0 && mTailColor.a >= 250)
            list.AddQuadClipped({cx - mTailSize, yb - 2, cx + mTailSize, yb}, solid->insetRect, mTailColor,
                                solid->texture, {});
    }
    if (pushed)
        list.PopClipRect();
    // Up to here all positions are untransformed. Applied last, the transform takes the shadow and
    // the tail along with the frames. HitFrame undoes the same scale, origin and translation, so
    // the two have to change together.
    if (!mFrame.HasIdentityTransform())
    {
        const float w = r[2] - r[0];
        const float h = r[3] - r[1];
        list.Transform(mFrame.scale, {r[0] + w * mFrame.scaleOrigin.x, r[1] + h * mFrame.scaleOrigin.y},
                       mFrame.GetTranslatePx(), mFrame.opacity);
    }
    const uint64_t triangles = list.indices.size() / 3;
    mFrameTriangles += triangles;
    // Remembered for the clean frames that follow, which add this number without building.
    mLastBuildTriangles = triangles;
    mTriangleCount = triangles;
    mDrawCount = list.GetCommandCount();
}

// Later quads cover earlier ones, so the order below is the stacking order: fill, glyph, texture,
// border, text, children, border letters, the owner's custom drawing and last the highlights.
void Window::DrawFrameTree(UIFrame& f)
{
    if (!Visible(f))
        return;
    // Set before the clip is tested, so a frame that turns out to be clipped away is marked too,
    // while its children are not reached.
    f.painted = true;
    UIDrawList& list = *mDrawList;
    const Widget* owner = f.owner;
    const float s = Scale();
    const float w = f.sizePx.x;
    const float h = f.sizePx.y;
    UIClipShape shape;
    const bool frameStretch = f.glyph && f.glyphStretch == UITextureScaleMode::FrameStretch;
    // The rounding, which walks up the widgets, only for a frame that may
    // clip to it: most frames may not.
    if (f.rounding >= 0 || (owner && owner->GetRoundingMode() == UIPropertyMode::Override) || frameStretch)
        if (const float rounding = EffectiveRounding(f); rounding > 0 && std::min(std::min(w, h) / 2, rounding * s) > 0)
            shape = CornerShape(f, 0);
    // The clip stays pushed while the children draw, so a rounded frame also cuts its children at
    // its corners. An empty clip skips the drawing but still needs the pop below.
    if (list.PushClipShape(f.rect, shape))
    {
        if (!list.IsClipEmpty())
        {
            // The solid glyph only for a fill or a border: most frames have neither.
            const Colori border = f.borderColorShown;
            const UIGlyph* solid = (f.bgColor.a != 0 && !frameStretch) || border.a > 0 ? Solid() : nullptr;
            // With FrameStretch there is no solid fill: DrawFrameGlyph uses the background colour
            // for the glyph instead.
            if (f.bgColor.a != 0 && !frameStretch && solid)
                list.AddQuadClipped(f.rect, solid->insetRect, DisabledTint(f, f.bgColor), solid->texture, {});
            DrawFrameGlyph(f);
            if (UIFrameTexture* texture = owner ? owner->GetFrameTexture(f) : nullptr)
                DrawFrameTexture(f, *texture);
            if (solid && border.a > 0)
            {
                // A negative width means one unit and 0 means no border. Other widths are drawn at
                // least one pixel thick and at most half the shorter side, where the border fills
                // the frame.
                const float width = f.borderWidth < 0 ? 1 : f.borderWidth;
                const float p = std::max(UI::UnitsToPx(width), 1.0F);
                const float k = width == 0 ? 0 : std::min(std::min(w, h) / 2, p);
                if (k > 0)
                {
                    const UIClipShape outer = CornerShape(f, 0);
                    const UIClipShape inner = CornerShape(f, k);
                    // The border is a single quad over the whole frame, masked down to the ring
                    // between the two shapes. The outer mask is not needed when the pushed clip is
                    // already rounded. Both masks have to be reset afterwards, or they would apply
                    // to the text and the children.
                    list.SetClipMask(shape.IsRounded() ? nullptr : &outer, &inner);
                    list.AddQuadClipped(f.rect, solid->insetRect, DisabledTint(f, border), solid->texture, {});
                    list.SetClipMask(nullptr, nullptr);
                }
            }
            DrawFrameText(f);
            for (UIFrame* child : f.children)
            {
                // The type id is what makes the cast to Window valid. The test against `this`
                // keeps the window's own frames, whose owner has the same type id, in this list.
                if (child->owner && child->owner != this && child->owner->GetTypeId() == kWindowTypeId)
                    DrawChildWindow(*static_cast<Window*>(child->owner), *mDrawList);
                else if (child->HasIdentityTransform())
                    DrawFrameTree(*child);
                else
                    DrawTransformedFrame(*child);
            }
            const uint16_t ownerType = owner ? owner->GetTypeId() : 0;
            if (ownerType == kWindowTypeId || ownerType == kPanelTypeId)
                DrawBorders(f);
            // Called for each drawn frame of the widget while that frame's clip is in force, so an
            // override tells its frames apart by `f`.
            if (owner)
                owner->DrawCustom(*this, f);
        }
        list.PopClipRect();
    }
    // Highlights, also for a frame clipped away.
    const UI* ui = UI::Get();
    // Only the widget's main frame gets a highlight, so a widget made of several frames is
    // outlined once. This runs after the pop because the highlight's slices lie outside the
    // frame's rectangle and the frame's own clip would cut them off.
    if (!ui || !owner || &owner->mFrame != &f)
        return;
    const bool dropTarget = ui->GetDropTarget().get() == owner && owner->mDragHighlight;
    const bool selected = ui->mEditorOpen && owner->mSelected;
    if (!dropTarget && !selected)
        return;
    const Colori hover = GetConfig().buttonBgHover;
    // A widget that is both the drop target and selected gets the highlight twice, one over the
    // other.
    if (dropTarget)
        DrawHighlightFrame(f, hover);
    if (selected)
        DrawHighlightFrame(f, hover);
}

void Window::DrawHighlightFrame(const UIFrame& frame, Colori color)
{
    DrawNiceFraming(frame, frame.owner ? frame.owner->GetResolvedRounding() : 0, color);
}

void Window::DrawChildWindow(Window& child, UIDrawList& target)
{
    const UI* ui = UI::Get();
    child.mTriangleCount = 0;
    child.mFrameTriangles = 0;
    child.mDirtyAny = child.mLayoutDirty || child.mRedrawDirty;
    UIFrame& root = child.mFrame;
    const UIRect& r = root.rect;
    // The sub-window's list is built untransformed, so the target's clip is brought into that
    // space before the two rectangles are intersected.
    const UIRect bounds = root.ScreenRectToLocal(target.clipRect);
    const UIRect clip{std::max(r[0], bounds[0]), std::max(r[1], bounds[1]), std::min(r[2], bounds[2]),
                      std::min(r[3], bounds[3])};
    UIDrawList& list = *child.mDrawList;
    const bool alwaysRedraw = ui && ui->mAlwaysRedraw;
    // The list holds finished pixel positions, so a move without any dirty flag, as when the
    // enclosing window scrolls, makes it stale too.
    const bool moved = r != child.mLastRect || clip != child.mLastClip;
    // A missing clip table means that the list has not been built yet.
    if (!child.mDirtyAny && !alwaysRedraw && list.clipTable && !moved)
        child.mPrerenderTime = 0;
    else
    {
        child.mFullRebuild = child.mLayoutDirty || alwaysRedraw || moved || !list.clipTable;
        child.mLastRect = r;
        child.mLastClip = clip;
        child.mLayoutDirty = false;
        child.mRedrawDirty = false;
        list.EnsureClipTable();
        list.Clear();
        list.clipRect = clip;
        const auto start = std::chrono::steady_clock::now();
        // A sub-window scrolled out of sight draws nothing.
        if (list.PushClipRect(clip))
        {
            // Called directly rather than through BuildMesh, so a sub-window gets neither shadow
            // nor tail here, and its root transform stays out of the list.
            child.DrawFrameTree(root);
            list.PopClipRect();
        }
        child.mPrerenderTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    child.mTriangleCount = list.indices.size() / 3;
    child.mDrawCount = list.GetCommandCount();
    const float w = r[2] - r[0];
    const float h = r[3] - r[1];
    // Runs for a reused list as well, because the target was cleared. Scale, translation and
    // opacity are applied at this point, so a change of opacity alone needs no new build.
    target.AppendDrawList(list, root.scale, {r[0] + w * root.scaleOrigin.x, r[1] + h * root.scaleOrigin.y},
                          root.GetTranslatePx(), root.opacity);
    child.mFrameTriangles = child.mTriangleCount;
}

// Draws the frame untransformed into a layer of its own, then appends the layer with the
// transform. An animated frame can thus keep its layer while only the transform changes.
void Window::DrawTransformedFrame(UIFrame& f)
{
    const auto& r = f.rect;
    const Vec2 origin{r[0] + (r[2] - r[0]) * f.scaleOrigin.x, r[1] + (r[3] - r[1]) * f.scaleOrigin.y};
    const UIRect clip = f.ScreenRectToLocal(mDrawList->clipRect);
    if (!f.layer)
        f.layer = std::make_unique<UIDrawList>();
    // A layer built while the frame crosses the clip may lack the part that was cut off.
    const bool partly = r[0] < clip[0] || r[1] < clip[1] || r[2] > clip[2] || r[3] > clip[3];
    // Reuse needs the frame to lie wholly inside the clip both now and when the layer was built. A
    // frame that scrolls fully into view is therefore built once more, because `layerClipped` is
    // still set from the time before.
    const bool reuse = !mFullRebuild && !f.layerDirty && f.layer->clipTable && r == f.layerRect && !partly &&
                       !f.layerClipped;
    if (!reuse)
    {
        f.layerRect = r;
        f.layerClipped = partly;
        f.layerDirty = false;
        // The layer takes the window list's place while the frame draws.
        std::swap(mDrawList, f.layer);
        mDrawList->EnsureClipTable();
        mDrawList->Clear();
        mDrawList->clipRect = clip;
        const bool pushed = mDrawList->PushClipRect(clip);
        // DrawFrameTree ignores the transform of the frame it is given, so the transform is
        // applied only once, by the append below.
        DrawFrameTree(f);
        if (pushed)
            mDrawList->PopClipRect();
        // Puts the window's list back. Transformed frames inside this one swap in the same way, so
        // the swaps have to stay paired: leaving between them would let the window go on drawing
        // into the layer.
        std::swap(mDrawList, f.layer);
    }
    mDrawList->AppendDrawList(*f.layer, f.scale, origin, f.GetTranslatePx(), f.opacity);
}

void Window::DrawNiceFraming(const UIFrame& frame, float rounding, Colori color)
{
    const UI* ui = UI::Get();
    const UIGlyph* glyph = ui ? ui->GetFrameHighlightGlyph() : nullptr;
    if (!glyph)
    {
        KE_LOG_ERROR("Window::DrawNiceFraming: no glyph frame highlight");
        return;
    }
    DrawNineSlice(glyph, frame.rect, rounding, color);
}

void Window::DrawFrameGlyph(const UIFrame& f)
{
    const UIGlyph* glyph = f.glyph;
    if (!glyph)
        return;
    const bool frameStretch = f.glyphStretch == UITextureScaleMode::FrameStretch;
    // A FrameStretch glyph takes the background colour when that is visible, otherwise the glyph
    // colour. Zero alpha means there is nothing to draw.
    Colori color = f.bgColor.a > 0 && frameStretch ? f.bgColor : f.glyphColorShown;
    if (color.a == 0)
        return;
    color = DisabledTint(f, color);
    UIRect rect = f.rect;
    UIRect uv = glyph->insetRect;
    const float rw = rect[2] - rect[0];
    const float rh = rect[3] - rect[1];
    const auto& t = glyph->texCoords;
    const float gw = static_cast<float>(glyph->size.x);
    const float gh = static_cast<float>(glyph->size.y);
    UITextureScaleMode mode = f.glyphStretch;
    if (frameStretch)
        uv = {t[0] + 0.35F * (t[2] - t[0]), t[1] + 0.35F * (t[3] - t[1]), t[0] + 0.65F * (t[2] - t[0]),
              t[1] + 0.65F * (t[3] - t[1])};
    else if (mode != UITextureScaleMode::Stretch && rw > 0 && rh > 0 && gw > 0 && gh > 0)
    {
        // Fit picks the side that limits the glyph. A 200 x 100 glyph has a = 2; in a 100 x 100
        // frame 2 > 1 selects FitWidth, which gives a height of 50 and moves the top down by 25.
        const float a = gw / gh;
        if (mode == UITextureScaleMode::Fit)
            mode = a > rw / rh ? UITextureScaleMode::FitWidth : UITextureScaleMode::FitHeight;
        if (mode == UITextureScaleMode::FitWidth)
        {
            // The bottom is computed from the top just moved, so the two lines keep their order.
            // FitWidth asked for directly can exceed the frame: a 100 x 200 glyph in a 100 x 100
            // frame starts 50 above it, and the frame's clip cuts the rest.
            rect[1] += (rh - rw / a) / 2;
            rect[3] = rect[1] + rw / a;
        }
        else if (mode == UITextureScaleMode::FitHeight)
        {
            rect[0] += (rw - rh * a) / 2;
            rect[2] = rect[0] + rh * a;
        }
    }
    mDrawList->AddQuadClipped(rect, uv, color, glyph->texture, {});
}

void Window::DrawFrameTexture(const UIFrame& f, UIFrameTexture& record)
{
    Asset* asset = record.texture.GetAsset();
    // The object's own type is checked after loading, because the cast below is unchecked. An
    // asset that does not load draws nothing.
    if (!asset || asset->type != CoreTypeId::Texture || !asset->EnsureLoaded() ||
        asset->object.GetType() != CoreTypeId::Texture)
        return;
    renderer::Texture* texture = static_cast<const std::shared_ptr<renderer::Texture>*>(asset->object.GetObject())->get();
    graphics::ITexture* resource = texture ? texture->GetResource() : nullptr;
    if (!resource)
        return;
    UIRect rect{f.rect[0] + f.paddingPx.x, f.rect[1] + f.paddingPx.y, f.rect[2] - f.paddingPx.x,
                f.rect[3] - f.paddingPx.y};
    UITextureScaleMode mode = record.scaleMode;
    const float rw = rect[2] - rect[0];
    const float rh = rect[3] - rect[1];
    // A texture has no separate FrameStretch handling: the mode fills the padded rectangle just as
    // Stretch does.
    if (mode != UITextureScaleMode::Stretch && mode != UITextureScaleMode::FrameStretch && rw > 0 && rh > 0)
    {
        const graphics::TextureDesc* desc = resource->GetDesc();
        float tw = desc ? static_cast<float>(desc->width) : 0;
        float th = desc ? static_cast<float>(desc->height) : 0;
        // The texture's own size stands in when the resource gives none. If that is zero as well,
        // the image is stretched, which avoids a division by zero.
        if (tw <= 0 || th <= 0)
        {
            const auto [w, h] = texture->GetSize();
            tw = static_cast<float>(w);
            th = static_cast<float>(h);
        }
        if (tw > 0 && th > 0)
        {
            const float a = tw / th;
            if (mode == UITextureScaleMode::Fit)
                mode = a > rw / rh ? UITextureScaleMode::FitWidth : UITextureScaleMode::FitHeight;
            if (mode == UITextureScaleMode::FitWidth)
            {
                rect[1] += (rh - rw / a) / 2;
                rect[3] = rect[1] + rw / a;
            }
            else if (mode == UITextureScaleMode::FitHeight)
            {
                rect[0] += (rw - rh * a) / 2;
                rect[2] = rect[0] + rh * a;
            }
        }
    }
    mDrawList->AddQuadClipped(rect, {0, 0, 1, 1}, DisabledTint(f, record.color), texture, {});
}

void Window::DrawFrameText(UIFrame& f)
{
    UIText* text = f.text.get();
    if (!text || text->IsHidden() || text->text.empty())
        return;
    // Comes before the origin and the size are read, since both belong to the compiled layout.
    text->CompileText();
    Vec2 position = text->GetOrigin();
    position = {position.x + f.rect[0], position.y + f.rect[1]};
    if (text->align.x >= 0.99F)
        position.x -= 1;
    // Rounded after the other shifts, so that the final position is what lands on whole pixels.
    if (f.pixelSnap)
        position = {RoundPx(position.x), RoundPx(position.y)};
    // Text of a disabled widget is faded to a tenth of its opacity instead of being tinted like
    // fills and glyphs.
    const float opacity = !f.owner || f.owner->IsEnabledInTree() ? 1.0F : 0.1F;
    const float px = f.paddingPx.x;
    // With a visible lead frame the text may run into the right padding up to 4 units from its
    // end. At one pixel per unit, a padding of 10 gives e = 6, and a frame 100 wide with a left
    // inset of 20 then has 100 - 20 - 10 + 6 = 76 available.
    const float e = f.leadFrame && f.leadFrame->IsVisible() ? std::max(px - UI::UnitsToPx(4), 0.0F) : 0;
    const float available = f.sizePx.x - f.GetTextLeftInset() - px + e;
    const float measured = text->GetTextSize().x;
    // The scale is available / measured, so 80 pixels of room for a text of 100 give 0.8. Without
    // any room the scale would be zero or negative, hence the test for available > 0.
    if (text->shrinkToFit && !text->multiLine && available > 0 && measured > available)
    {
        // Scaled about the text's centre, so that it stays where its
        // placement centred it.
        const Vec2 size = text->GetTextSize();
        mDrawList->AppendGlyphList(text->GetMesh(), position, opacity, available / measured,
                                   {size.x * 0.5F, size.y * 0.5F});
        return;
    }
    if (text->ellipsis && !text->multiLine && measured > available)
    {
        const UIFontSet& fonts = GetUIFonts();
        const UIFont* font = text->fontName == "game" ? fonts.game : (text->fontBold ? fonts.bold : fonts.regular);
        const UIGlyph* dot = font ? font->FindGlyph('.') : nullptr;
        const float z = f.pixelSnap ? UI::UnitsToPx(text->fontSize) : text->fontSize * Scale();
        // Glyph metrics are given at the font's nominal size; `k` turns them into pixels at the
        // text's size, and `d` is how far one dot advances.
        const float k = font && font->nominalSize > 0 ? z / static_cast<float>(font->nominalSize) : 0;
        const float d = dot ? k * dot->advance : 0;
        // Without a dot glyph, or with no more room than three dots take, the text is drawn whole
        // further down and simply cut by the clip.
        if (dot && f.sizeInPx.x > 0 && available > 3 * d)
        {
            // The text is cut where three dots still fit, and the dots follow.
            const float cut = f.rect[0] + px + f.sizeInPx.x + e - 3 * d;
            const UIGlyphList& glyphs = text->GetMesh();
            // All glyphs are appended and the clip does the cutting, so a letter may end in the
            // middle. When nothing is left of the cut only the dots are drawn.
            const bool pushed = mDrawList->PushClipRect({f.rect[0], f.rect[1], cut, f.rect[3]});
            if (pushed)
            {
                mDrawList->AppendGlyphListPlain(glyphs, position, opacity);
                mDrawList->PopClipRect();
            }
            // The quad of a field glyph starts outside its outline, so it is moved back by half
            // the field's range, truncated to whole glyph pixels. A range of 5 with k = 0.5 gives
            // c = 0.5 * 2 = 1.
            const bool field = dot->mode == 1;
            const float c = field ? k * std::trunc(dot->pxRange / 2) : 0;
            // Dots are placed from the baseline, found by going up from the bottom of the text by
            // its descent.
            const float baseline = position.y + text->GetTextSize().y - text->descent;
            Colori color = text->color;
            color.a = static_cast<uint8_t>(static_cast<float>(color.a) * opacity);
            // A field dot draws with the text's own edge words.
            UIParams params{};
            // The words are those of the text's last glyph. A list without entries leaves its word
            // at the default.
            if (field)
                for (size_t i = 0; i < params.size(); ++i)
                    if (!glyphs.params[i].empty())
                        params[i] = glyphs.params[i].back();
            for (int i = 0; i < 3; ++i)
            {
                // The dots start at the cut and follow at 0, d and 2d, which fills the three
                // advances kept free for them.
                const float x0 = cut + k * dot->bearing.x - c + static_cast<float>(i) * d;
                const float y0 = baseline + k * dot->bearing.y + k * dot->descendY - c;
                mDrawList->AddQuadClipped({x0, y0, x0 + k * static_cast<float>(dot->paddedSize.x),
                                           y0 + k * static_cast<float>(dot->paddedSize.y)},
                                          dot->expandedRect, color, dot->texture, params);
            }
            return;
        }
    }
    // Most texts draw as their layout stands, without building their mesh.
    if (opacity == 1 && text->AppendPlainMesh(*mDrawList, position))
        return;
    // Reached by the faded text of disabled widgets and by text that the plain path declined.
    mDrawList->AppendGlyphListPlain(text->GetMesh(), position, opacity);
}

void Window::DrawBorders(const UIFrame& f)
{
    // The letters of this window for its root frame, or of the panel whose
    // frame it is.
    const std::string* letters = &f == &mFrame ? &mBorders : nullptr;
    if (!letters && f.owner && f.owner->GetTypeId() == kPanelTypeId && &f == &f.owner->mFrame)
        letters = &static_cast<const Panel*>(f.owner)->mBorders;
    const UIGlyph* solid = Solid();
    // A frame that is neither this window's root nor a panel's main frame has no letters and draws
    // nothing here.
    if (!letters || letters->empty() || !solid)
        return;
    // The lines are one unit thick and lie inside the rectangle, because the frame's clip is still
    // in force.
    const float t = UI::UnitsToPx(1);
    const Colori color = GetConfig().inputBorder;
    const auto& r = f.rect;
    // The order of the letters and repeats make no difference, and other characters are ignored:
    // "tb" draws a line at the top and one at the bottom.
    const auto has = [letters](char letter) { return letters->find(letter) != std::string::npos; };
    if (has('t'))
        mDrawList->AddQuadClipped({r[0], r[1], r[2], r[1] + t}, solid->insetRect, color, solid->texture, {});
    if (has('b'))
        mDrawList->AddQuadClipped({r[0], r[3] - t, r[2], r[3]}, solid->insetRect, color, solid->texture, {});
    if (has('l'))
        mDrawList->AddQuadClipped({r[0], r[1], r[0] + t, r[3]}, solid->insetRect, color, solid->texture, {});
    if (has('r'))
        mDrawList->AddQuadClipped({r[2] - t, r[1], r[2], r[3]}, solid->insetRect, color, solid->texture, {});
}

void Window::DrawNineSlice(const UIGlyph* glyph, const UIRect& rect, float rounding, Colori color)
{
    if (!glyph)
        return;
    const auto [x0, y0, x1, y1] = rect;
    // Width of the slices, capped at half the shorter side. At scale 1 a rounding of 27 around a
    // 100 x 40 rectangle gives 20.
    const float k = std::min(std::min(y1 - y0, x1 - x0) / 2, rounding * Scale());
    const auto& t = glyph->texCoords;
    const float L = t[0];
    const float T = t[1];
    const float R = t[2];
    const float B = t[3];
    // The glyph is cut at 35% and 65% of its width and height, the same cuts that DrawFrameGlyph
    // uses for the middle of a FrameStretch glyph.
    const float X35 = L + 0.35F * (R - L);
    const float X65 = L + 0.65F * (R - L);
    const float Y35 = T + 0.35F * (B - T);
    const float Y65 = T + 0.65F * (B - T);
    // Four sides and four corners, all outside the rectangle, with no centre quad: whatever lies
    // inside is left to the caller.
    const UIRect quads[8][2] = {
        {{x0, y0 - k, x1, y0}, {X35, B, X65, Y65}},         {{x0, y1, x1, y1 + k}, {X35, Y35, X65, T}},
        {{x0 - k, y0, x0, y1}, {L, Y35, X35, Y65}},         {{x1, y0, x1 + k, y1}, {X65, Y35, R, Y65}},
        {{x0 - k, y0 - k, x0, y0}, {L, T, X35, Y35}},       {{x1, y0 - k, x1 + k, y0}, {X65, T, R, Y35}},
        {{x0 - k, y1, x0, y1 + k}, {L, Y65, X35, B}},       {{x1, y1, x1 + k, y1 + k}, {X65, Y65, R, B}},
    };
    // Slices without area are skipped, so a rounding of 0 draws nothing at all.
    for (const auto& [quad, uv] : quads)
        if (quad[0] < quad[2] && quad[1] < quad[3])
            mDrawList->AddQuadClipped(quad, uv, color, glyph->texture, {});
}
} // namespace ke::ui
