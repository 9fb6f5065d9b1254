// The glyph quads and text effects of UIText (see UIText.h).

#include "UI/UIText.h"

#include "UI/UI.h"
#include "UI/UIFont.h"
#include "UI/UIFrame.h"
#include "UI/UIGlyph.h"
#include "UI/UIStyleConfig.h"
#include "UI/UITextUtf8.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace ke::ui
{
namespace
{
// Clamped to 0..high and truncated; NaN gives 0.
uint32_t ToByte(float value, float high)
{
    // Written as a negated comparison because comparisons with NaN are false: NaN leaves here with
    // the negatives, and the cast below, undefined for NaN, is not reached.
    if (!(value > 0))
        return 0;
    return static_cast<uint32_t>(std::min(value, high));
}

uint32_t Unit(float value)
{
    // Truncates instead of rounding: 0.5 gives 127.5 and so 127.
    return ToByte(value * 255, 255);
}

uint32_t IntByte(int32_t value)
{
    return static_cast<uint32_t>(std::clamp(value, 0, 255));
}

uint32_t Word(uint32_t b0, uint32_t b1, uint32_t b2, uint32_t b3)
{
    // Each argument must already fit in 8 bits, or it would spill into its neighbour. Word(1, 2,
    // 3, 4) is 0x04030201, with b0 in the lowest byte.
    return b0 | (b1 << 8) | (b2 << 16) | (b3 << 24);
}

// Where a glyph's pen stands: one expression for every pass and for the
// plain append, so that both place a glyph to the same bit.
[[gnu::always_inline]] inline TVector2<float> PenOf(const TextLine& line, const TextGlyph& entry, float scroll, TVector2<float> offset)
{
    return {line.x + scroll + entry.x + offset.x, line.baseline + entry.y + offset.y};
}

// A glyph's quad with its pen on the baseline, at line scale s; inline in
// both callers, where a returned array would pass through memory.
[[gnu::always_inline]] inline UIRect GlyphQuad(const UIGlyph& g, TVector2<float> pen, float s)
{
    const bool field = g.mode == 1;
    // Half the pixel range, in whole glyph pixels, is the margin by which a distance-field quad
    // starts further up and left. With range 8, r is 4; for bearing 3, scale 0.5 and pen 100, x0
    // is 100 + (3 - 4) x 0.5 = 99.5.
    const float r = field ? std::trunc(g.pxRange * 0.5F) : 0;
    const float x0 = pen.x + (g.bearing.x - r) * s;
    const float y0 = pen.y + (g.bearing.y - r) * s + g.descendY * s;
    return {x0, y0, x0 + static_cast<float>(g.paddedSize.x) * s, y0 + static_cast<float>(g.paddedSize.y) * s};
}
} // namespace

uint32_t PackEdgeParams(float dilation, float softness, float pxRange)
{
    // A range below 1 or NaN fails the comparison and becomes 1, so the range byte is never 0.
    const uint32_t range = pxRange >= 1 ? ToByte(pxRange, 255) : 1;
    // 127 is the neutral dilation. The byte reaches its ends at -0.5 (0) and 0.5 (254); larger
    // amounts are cut off there.
    return Word(ToByte(dilation * 254 + 127, 254), ToByte(softness * 254, 254), 0, range);
}

uint32_t PackShapeParams(const TextEffects& e)
{
    return Word(Unit(e.cornerRound), Unit(e.bevel), Unit(e.bevelLight), IntByte(e.revealMask));
}

uint32_t PackUnitParams(float b0, float b1, float b2, float b3)
{
    return Word(Unit(b0), Unit(b1), Unit(b2), Unit(b3));
}

uint32_t PackPatternParams(const TextEffects& e)
{
    return Word(IntByte(e.patternKind), Unit(e.patternScale), Unit(e.patternAngle), Unit(e.revealEdge));
}

TextEffects UIText::GetFillEffects() const
{
    // Filled by position: these nine values must keep the order of the first nine fields of
    // TextEffects.
    TextEffects e{cornerRound, bevel, bevelLight, melt, glitch, bend, twist, wave, hollow};
    // While the amount is 0 the other reveal values stay zero in the record. That keeps a default
    // revealMask of 1 out of the words and lets the reveal setters skip the rebuild.
    if (revealAmount > 0)
    {
        e.revealAmount = revealAmount;
        e.revealMask = revealMask;
        e.revealParam = revealParam;
        e.revealEdge = revealEdge;
    }
    if (patternKind > 0)
    {
        e.patternKind = patternKind;
        e.patternScale = patternScale;
        e.patternAngle = patternAngle;
    }
    return e;
}

TextEffects UIText::GetEdgeEffects() const
{
    TextEffects e;
    // Otherwise the record stays all zero, and shadow and outlines keep the plain glyph shape
    // while the fill is deformed.
    if (!effectOutline)
        return e;
    const TextEffects fillEffects = GetFillEffects();
    // Only the deformations and the reveal are taken over, so the edges follow the fill's
    // silhouette. Corner rounding, bevel, hollow and pattern stay with the fill.
    e.melt = fillEffects.melt;
    e.glitch = fillEffects.glitch;
    e.bend = fillEffects.bend;
    e.twist = fillEffects.twist;
    e.wave = fillEffects.wave;
    e.revealAmount = fillEffects.revealAmount;
    e.revealMask = fillEffects.revealMask;
    e.revealParam = fillEffects.revealParam;
    e.revealEdge = fillEffects.revealEdge;
    return e;
}

void UIText::EmitGlyph(const UIGlyph* g, Vec2 pen, float s, Colori color, float dilation, float softness,
                       const TextEffects& e, const Colori* secondColor, uint32_t along)
{
    if (!g)
        return;
    const bool field = g->mode == 1;
    const UIRect rect = GlyphQuad(*g, pen, s);
    UIParams params{};
    if (field)
    {
        // Turns screen pixels into distance units, of which one spans pxRange x s screen pixels.
        // With range 8 and scale 0.5, k is 1/4: an outline of 1 pixel becomes 0.25 and packs as
        // trunc(190.5) = 190, and anything from 2 pixels up saturates at 254.
        const float k = g->pxRange > 0 ? 1 / (g->pxRange * s) : 0;
        params = {PackEdgeParams(dilation * k, softness * k, g->pxRange), PackShapeParams(e),
                  PackUnitParams(e.revealAmount, e.melt, e.glitch, e.revealParam),
                  PackUnitParams(e.bend, e.twist, e.wave, e.hollow), PackPatternParams(e)};
    }
    // The quad's size does not depend on dilation or softness. A glyph without a distance field
    // therefore gives an outline or shadow pass a plain copy in that pass's colour.
    mesh.AddQuad(rect, g->expandedRect, color, g->texture, params, secondColor, along);
}

void UIText::AddSolidQuad(const UIRect& rect, Colori color, bool inset)
{
    const UIGlyph* solid = GetUIFonts().solid;
    // Without a solid glyph the quad is still added, with no texture and an empty texture
    // rectangle.
    const UIRect uv = solid ? (inset ? solid->insetRect : solid->texCoords) : UIRect{};
    mesh.AddQuad(rect, uv, color, solid ? solid->texture : nullptr, UIParams{});
}

void UIText::AddCaret(float edge, const TextLine& line, bool scroll)
{
    const float x = edge - 1;
    if (scroll)
    {
        // The edge passed in already contains the current scroll, so only the overshoot is added.
        // With 200 visible and the caret at 230, scrollX drops by 30.
        const float visible = owner->sizePx.x - owner->GetTextLeftInset() - owner->paddingPx.x;
        const float left = owner->paddingPx.x;
        if (x > visible)
            scrollX += visible - x;
        if (x < left)
            scrollX += left - x;
        // The scroll is never positive, so the text cannot be pushed right of its unscrolled
        // place.
        scrollX = std::min(scrollX, 0.0F);
    }
    // The same shift by alignment as the selection highlight in BuildMesh uses; the two must
    // change together to stay level.
    const float e = 0.75F * descent * align.y;
    const float top = line.baseline - line.height - e - 0.5F * descent;
    // Whole pixels: 3 at scale 1, and 5 at scale 1.5 (4.95 rounded).
    const float width = std::round(3.3F * UI::GetScale());
    AddSolidQuad({x, top, x + width, top + line.height + descent}, GetConfig().textCarret, false);
}

const UIGlyphList& UIText::GetMesh()
{
    if (!meshValid)
        BuildMesh();
    return mesh;
}

void UIText::BuildMesh()
{
    mesh.Clear();
    if (lines.empty())
    {
        meshValid = true;
        return;
    }
    // Taken before the reset below, so that dropping an old scroll also counts as a change at the
    // end.
    const float previousScroll = scrollX;
    if (text.empty() || !editing)
        scrollX = 0;
    // A fixed copy for the whole build. AddCaret may change scrollX in the middle of the fill
    // pass, and reading the member there would shift the glyphs after the caret against those
    // before it.
    const float scroll = scrollX;
    const float e = 0.75F * descent * align.y;
    const float f = 0.5F * descent;

    // Added first, so that the glyphs are drawn over the highlight.
    if (selecting && selAnchor != caret)
    {
        const uint64_t lo = std::min(selAnchor, caret);
        const uint64_t hi = std::max(selAnchor, caret);
        for (const TextLine& line : lines)
        {
            if (line.glyphs.empty() || line.glyphs.back().byte < lo)
                continue;
            // Lines are in byte order, so no later line can reach back into the selection.
            if (line.glyphs.front().byte > hi)
                break;
            const auto& g = line.glyphs;
            const auto low = std::find_if(g.begin(), g.end(), [&](const TextGlyph& t) { return t.byte >= lo; });
            const auto high = std::find_if(g.rbegin(), g.rend(), [&](const TextGlyph& t) { return t.byte <= hi; });
            const TextGlyph& l = low == g.end() ? g.front() : *low;
            const TextGlyph& h = high == g.rend() ? g.back() : *high;
            const float x0 = line.x + scroll + l.x;
            // An entry that starts at the end of the selection is not part of it. In "abcd",
            // selecting 1 to 3 finds d as the last entry but stops at its left edge; selecting 1
            // to 4 finds d again, now before the end, and includes its advance.
            const float x1 = line.x + scroll + h.x + (h.byte < hi ? h.advance : 0);
            AddSolidQuad({x0, line.baseline - line.height - e - f, x1, line.baseline - e + f}, GetConfig().textSelect,
                         true);
        }
    }

    // The caret stands at the left edge of the entry at it or, failing
    // that, at the right edge of the entry that ends at it.
    const TextGlyph* caretEntry = nullptr;
    float caretEdge = 0;
    if (editing)
    {
        // The first round looks for an entry that starts at the caret, the second for one that
        // ends there. In "ab" with the caret at 2 no entry starts at 2, so the right edge of b is
        // used.
        for (int rightEdge = 0; rightEdge < 2 && !caretEntry; ++rightEdge)
            for (const TextLine& line : lines)
                for (const TextGlyph& entry : line.glyphs)
                    if (!caretEntry && (rightEdge ? NextCharPos(text, entry.byte) : entry.byte) == caret)
                    {
                        caretEntry = &entry;
                        caretEdge = line.x + scroll + entry.x + (rightEdge ? entry.advance : 0);
                    }
    }

    const TextEffects fillEffects = GetFillEffects();
    const auto pass = [&](Vec2 offset, Colori color, float dilation, float softness, const TextEffects& effects,
                          const Colori* second, uint32_t along, bool withCaret) {
        for (const TextLine& line : lines)
            for (const TextGlyph& entry : line.glyphs)
            {
                // Compared by address, which holds because the lines do not change during a build.
                // The caret quad goes in just before its glyph and so lies beneath it.
                if (withCaret && &entry == caretEntry)
                    AddCaret(caretEdge, line, true);
                EmitGlyph(entry.glyph, PenOf(line, entry, scroll, offset), line.scale, color, dilation, softness,
                          effects, second, along);
            }
    };

    if (!layers.empty())
    {
        for (const TextLayer& layer : layers)
        {
            // A layer shares the fill's effects except for hollow, and uses its own dilation in
            // place of the weight.
            TextEffects effects = fillEffects;
            effects.hollow = layer.hollow;
            pass(layer.offset, layer.color, layer.d, layer.soft, effects, layer.gradient ? &layer.colorBottom : nullptr,
                 layer.along, false);
        }
        // No caret is placed on this path, so the scroll cannot have moved during the passes and
        // the mesh is final.
        meshValid = true;
        return;
    }

    const TextEffects edgeEffects = GetEdgeEffects();
    // Passes run from back to front, and one with a fully transparent colour is skipped.
    if (shadow && shadowColor.a != 0)
        pass(shadowOffset, shadowColor, 0, shadowSoftness, edgeEffects, nullptr, 0, false);
    if (outline)
    {
        // The second outline goes before the first, which then covers its inner part and leaves
        // the rest showing as an outer band.
        if (outline2Width > 0 && outline2Color.a != 0)
            pass({}, outline2Color, outline2Width, 0, edgeEffects, nullptr, 0, false);
        if (outlineColor.a != 0)
            pass({}, outlineColor, outlineWidth, 0, edgeEffects, nullptr, 0, false);
    }
    pass({}, color, weight, 0, fillEffects, fill ? &fillBottom : nullptr, fillAlong, true);
    // No entry touches the caret, as in an empty text, so it stands at the start of the first line
    // and asks for no scrolling.
    if (editing && !caretEntry)
        AddCaret(lines[0].x + scrollX, lines[0], false);
    if (scrollX != previousScroll)
        return;
    meshValid = true;
}

bool UIText::AppendPlainMesh(UIDrawList& list, Vec2 translation) const
{
    // The mesh would be the fill pass alone: one colour, no scroll, and
    // nothing drawn before, after or beside the glyphs.
    const bool shadowPass = shadow && shadowColor.a != 0;
    // These tests mirror the pass conditions of BuildMesh. A new pass there needs a matching test
    // here, or this path would leave it out.
    const bool outlinePasses = outline && ((outline2Width > 0 && outline2Color.a != 0) || outlineColor.a != 0);
    const bool plain = !editing && !(selecting && selAnchor != caret) && layers.empty() && !shadowPass &&
                       !outlinePasses && !fill && scrollX == 0;
    const bool optionalStreams = !list.corners.empty() || !list.params[0].empty() || !list.params[1].empty() ||
                                 !list.params[2].empty() || !list.params[3].empty() || !list.params[4].empty();
    if (!plain || !list.clipTable || optionalStreams)
        return false;
    // An upper bound: entries without a glyph are counted too, and the surplus is cut off after
    // the loop.
    size_t most = 0;
    for (const TextLine& line : lines)
        most += line.glyphs.size();
    const size_t before = list.positions.size();
    const size_t firstIndex = list.indices.size();
    list.positions.resize(before + 4 * most);
    list.uvs.resize(before + 4 * most);
    list.colors.resize(before + 4 * most);
    list.indices.resize(firstIndex + 6 * most);
    // Locals: the colours are bytes, and after a byte store the compiler
    // would read any member again.
    Vec2* const positions = list.positions.data() + before;
    Vec2* const uvs = list.uvs.data() + before;
    Colori* const colors = list.colors.data() + before;
    uint32_t* const indices = list.indices.data() + firstIndex;
    const std::array<Colori, 4> quadColors{color, color, color, color};
    const UIRect c = list.clipRect;
    const bool unclipped = UIDrawList::ClipsNothing(c);
    // Failure is only recorded while the loop runs on; the resize afterwards takes back whatever
    // was written.
    bool inside = true;
    // No lines (a text that never found a font): nothing to append.
    const renderer::Texture* const firstTexture =
        lines.empty() || lines.front().glyphs.empty() || !lines.front().glyphs[0].glyph
            ? nullptr
            : lines.front().glyphs[0].glyph->texture;
    bool oneTexture = true;
    size_t quads = 0;
    for (const TextLine& line : lines)
        for (const TextGlyph& entry : line.glyphs)
        {
            const UIGlyph* g = entry.glyph;
            if (!g)
                continue;
            // A distance-field glyph carries words: the built mesh draws it.
            inside = inside && g->mode != 1;
            // A first entry without a glyph leaves firstTexture null. Textured glyphs then clear
            // this flag, and the slower run search below finds the ranges.
            oneTexture = oneTexture && g->texture == firstTexture;
            const UIRect rect = GlyphQuad(*g, PenOf(line, entry, 0, {}), line.scale);
            const Vec2 p0{rect[0] + translation.x, rect[1] + translation.y};
            const Vec2 p2{rect[2] + translation.x, rect[3] + translation.y};
            inside = inside && (unclipped || UIDrawList::HoldsWhole(c, p0, p2));
            Vec2* const p = positions + 4 * quads;
            p[0] = p0;
            p[1] = {p0.x, p2.y};
            p[2] = p2;
            p[3] = {p2.x, p0.y};
            const auto& uv = g->expandedRect;
            Vec2* const t = uvs + 4 * quads;
            t[0] = {uv[0], uv[1]};
            t[1] = {uv[0], uv[3]};
            t[2] = {uv[2], uv[3]};
            t[3] = {uv[2], uv[1]};
            // The four colours in one store.
            std::memcpy(colors + 4 * quads, quadColors.data(), sizeof(quadColors));
            uint32_t* const i = indices + 6 * quads;
            // Indices count from the start of the whole list: with 8 vertices already there, quad
            // 2 begins at vertex 16.
            const auto n = static_cast<uint32_t>(before + 4 * quads);
            WriteQuadIndices(i, n);
            // Counts drawn glyphs only, so an entry without one leaves no gap in the arrays.
            ++quads;
        }
    // Zero cuts all four arrays back to their old sizes, which is how a refused text leaves the
    // list as it was. No draw range has been added by then.
    const size_t kept = inside ? quads : 0;
    list.positions.resize(before + 4 * kept);
    list.uvs.resize(before + 4 * kept);
    list.colors.resize(before + 4 * kept);
    list.indices.resize(firstIndex + 6 * kept);
    if (!inside)
        return false;
    // One draw range per run of glyphs on one texture, as the built mesh
    // holds them and appending it would add them.
    UIClipTable& table = *list.clipTable;
    const uint16_t clip = table.currentClip;
    const auto addRun = [&](const renderer::Texture* texture, size_t first, size_t count) {
        table.AddDrawRange(texture, static_cast<uint32_t>(firstIndex + 6 * first), false, clip);
        // AddDrawRange accounts for the first quad and the others are added to its command: a run
        // of 3 adds 12 indices. The count must be at least 1, as the subtraction is unsigned; the
        // callers check that.
        table.commands.back().indexCount += static_cast<uint32_t>(6 * (count - 1));
    };
    // The usual walk for runs is not needed when the loop above met a single texture.
    if (oneTexture)
    {
        if (quads > 0)
            addRun(firstTexture, 0, quads);
        return true;
    }
    const renderer::Texture* runTexture = nullptr;
    size_t run = 0;
    size_t quad = 0;
    for (const TextLine& line : lines)
        for (const TextGlyph& entry : line.glyphs)
        {
            if (!entry.glyph)
                continue;
            // A change of texture closes the run that ended just before this quad. For textures A,
            // A, B the third glyph arrives with quad 2 and run 2, giving A the quads from 0; B
            // follows after the loop with quad 3 and run 1, starting at 2.
            if (run > 0 && entry.glyph->texture != runTexture)
            {
                addRun(runTexture, quad - run, run);
                run = 0;
            }
            runTexture = entry.glyph->texture;
            ++run;
            ++quad;
        }
    if (run > 0)
        addRun(runTexture, quad - run, run);
    return true;
}

template <typename T>
void UIText::StoreEffect(T& field, const T& value, bool notify)
{
    // A NaN never equals itself, so setting one counts as a change every time.
    if (field == value)
        return;
    field = value;
    // The value is stored either way; without the notification it takes effect at the next build
    // that reads it.
    if (notify)
        MarkDirty();
}

void UIText::SetWeight(float value)
{
    StoreEffect(weight, value, true);
}

void UIText::SetOutline(bool value)
{
    // Notifies unconditionally, because switching the outline on must pick up colours and widths
    // that were stored silently while it was off.
    StoreEffect(outline, value, true);
}

void UIText::SetOutlineColor(Colori value)
{
    StoreEffect(outlineColor, value, outline);
}

void UIText::SetOutlineWidth(float value)
{
    StoreEffect(outlineWidth, value, outline);
}

void UIText::SetOutline2Color(Colori value)
{
    StoreEffect(outline2Color, value, outline);
}

void UIText::SetOutline2Width(float value)
{
    StoreEffect(outline2Width, value, outline);
}

void UIText::SetEffectOutline(bool value)
{
    StoreEffect(effectOutline, value, true);
}

void UIText::SetShadow(bool value)
{
    StoreEffect(shadow, value, true);
}

void UIText::SetShadowColor(Colori value)
{
    // The shadow switch decides whether a rebuild is needed: BuildMesh reads the three shadow
    // values only when it is set.
    StoreEffect(shadowColor, value, shadow);
}

void UIText::SetShadowOffset(Vec2 value)
{
    StoreEffect(shadowOffset, value, shadow);
}

void UIText::SetShadowSoftness(float value)
{
    StoreEffect(shadowSoftness, value, shadow);
}

void UIText::SetCornerRound(float value)
{
    StoreEffect(cornerRound, value, true);
}

void UIText::SetBevel(float value)
{
    StoreEffect(bevel, value, true);
}

void UIText::SetBevelLight(float value)
{
    StoreEffect(bevelLight, value, bevel > 0);
}

void UIText::SetMelt(float value)
{
    StoreEffect(melt, value, true);
}

void UIText::SetGlitch(float value)
{
    StoreEffect(glitch, value, true);
}

void UIText::SetBend(float value)
{
    StoreEffect(bend, value, true);
}

void UIText::SetTwist(float value)
{
    StoreEffect(twist, value, true);
}

void UIText::SetWave(float value)
{
    StoreEffect(wave, value, true);
}

void UIText::SetHollow(float value)
{
    // Custom layers bring their own hollow, so with layers present this value does not reach the
    // mesh, although the change still rebuilds it.
    StoreEffect(hollow, value, true);
}

void UIText::SetRevealAmount(float value)
{
    // The amount is itself the switch of its group: going from 0 to 0.3 brings the stored mask,
    // parameter and edge into the record, so it must notify in every case.
    StoreEffect(revealAmount, value, true);
}

void UIText::SetRevealMask(int32_t value)
{
    StoreEffect(revealMask, value, revealAmount > 0);
}

void UIText::SetRevealParam(float value)
{
    StoreEffect(revealParam, value, revealAmount > 0);
}

void UIText::SetRevealEdge(float value)
{
    StoreEffect(revealEdge, value, revealAmount > 0);
}

void UIText::SetPatternKind(int32_t value)
{
    // Like the reveal amount, the kind switches its group. A kind of 0 or less leaves the pattern
    // fields zero, and scale and angle are then only stored.
    StoreEffect(patternKind, value, true);
}

void UIText::SetPatternScale(float value)
{
    StoreEffect(patternScale, value, patternKind > 0);
}

void UIText::SetPatternAngle(float value)
{
    StoreEffect(patternAngle, value, patternKind > 0);
}
} // namespace ke::ui
