/*
 * Lays a UTF-8 string out into lines of positioned glyphs and answers questions about the result:
 * its size, where it sits in its frame, and which byte lies under a point. CompileText does the
 * breaking and FinishLines then sets baselines, text size and the ink box, which GetOrigin and
 * HitTest read. Two flags govern reuse: compiled covers the layout and meshValid the mesh built
 * from it. Setters clear the mesh flag, and also the layout flag when line breaks or glyphs may
 * change, so layout work waits until the next CompileText.
 */
#include "UI/UIText.h"

#include "Core/System/Log.h"
#include "UI/UI.h"
#include "UI/UIFont.h"
#include "UI/UIFrame.h"
#include "UI/UIGlyph.h"
#include "UI/UIRound.h"
#include "UI/UIStyleConfig.h"
#include "UI/UITextUtf8.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ke::ui
{
namespace
{
// Utf8Next with its commonest case inline: a byte below 0x80 other than
// the CR of a CR LF is its own character.
[[gnu::always_inline]] inline uint32_t NextChar(const std::string& text, uint64_t& pos)
{
    if (pos < text.size())
        if (const auto lead = static_cast<uint8_t>(text[pos]); lead < 0x80 && lead != '\r')
        {
            ++pos;
            return lead;
        }
    return Utf8Next(text, pos);
}

// Whether the width of the frame is known before its content is measured:
// a Percent width asks the parent, a Ratio width the other axis.
bool HasDefiniteWidth(const UIFrame& frame)
{
    // Climbs the parents while tracking which axis is being asked about. A Percent size moves to
    // the parent on the same axis; a Ratio stays on the frame and switches axis, so a Ratio width
    // over a Percent height goes on with the parent's height. Reaching the root counts as
    // definite.
    const UIFrame* at = &frame;
    bool alongX = true;
    bool flipped = false;
    while (at->parent)
    {
        switch (alongX ? at->sizeTypeX : at->sizeTypeY)
        {
        case UISizeType::Units:
            return true;
        case UISizeType::ByContent:
            return false;
        case UISizeType::Percent:
            at = at->parent;
            flipped = false;
            break;
        case UISizeType::Ratio:
            // Two ratios on one frame refer to each other.
            if (flipped)
                return false;
            flipped = true;
            alongX = !alongX;
            break;
        }
    }
    return true;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}
} // namespace

UIText::UIText(UIFrame* owner) : owner(owner) {}

// Gives the width in pixels at which lines break, where 0 means no wrapping. An explicit maximum,
// held in UI units, comes first, then the owner's own width, then the parent's.
float UIText::WrapWidth() const
{
    if (!multiLine)
        return 0;
    if (maxWidth > 0)
        return RoundPx(maxWidth * UI::GetScale());
    if (owner->sizeTypeX != UISizeType::ByContent)
        return owner->GetTextAreaWidth();
    // The owner takes its width from this text, so its own width cannot limit the text. The
    // parent's can, but only if it does not depend on its content in turn. A parent 200 wide with
    // a margin of 3 leaves 194.
    if (!owner->parent || !HasDefiniteWidth(*owner->parent))
        return 0;
    const float width = owner->parent->sizeInPx.x - 2 * owner->marginPx.x;
    return width > 0 ? width : 0;
}

// The name "game" wins over the bold flag. The result is null when the chosen font is not loaded.
const UIFont* UIText::ChooseFont() const
{
    const UIFontSet& fonts = GetUIFonts();
    if (fontName == "game")
        return fonts.game;
    return fontBold ? fonts.bold : fonts.regular;
}

// The index may be at most the number of lines, in which case one is appended. Appending can move
// the whole vector, so references to other lines must not be used after this call.
TextLine& UIText::ReuseLine(size_t index, float height)
{
    if (index == lines.size())
        lines.emplace_back();
    TextLine& line = lines[index];
    // A fresh line over the last layout's glyph storage: a text laid out
    // again allocates nothing.
    std::vector<TextGlyph> glyphs = std::move(line.glyphs);
    glyphs.clear();
    line = TextLine{};
    line.glyphs = std::move(glyphs);
    line.height = height;
    line.scale = scale;
    return line;
}

// Expects at least one line in use. The byte is both the end of the line being closed and the
// start of the new one, and nothing touches the closed line after ReuseLine, which may move it.
TextLine& UIText::NewLine(size_t& used, float height, uint64_t byte)
{
    TextLine& closed = lines[used - 1];
    closed.closed = true;
    closed.end = byte;
    return ReuseLine(used++, height);
}

// Measures one word at a time, places it, then handles the blank or line feed that ended it.
// Changes of font size, bold or UI scale are not noticed here: once compiled, a single line
// returns at once, so whoever changes them must clear the flag.
void UIText::CompileText()
{
    // A laid-out single line is the common case of every measure and draw.
    if (compiled && !multiLine)
        return;
    const float wrap = WrapWidth();
    if (compiled)
    {
        // A multi-line layout depends on the frame's width, so it is kept only while the wrap
        // width is the same.
        if (!multiLine || wrap == wrapWidth)
            return;
        compiled = false;
    }
    float pixelSize = fontSize * UI::GetScale();
    if (owner->pixelSnap)
        pixelSize = RoundPx(pixelSize);
    const UIFont* const font = ChooseFont();
    // The compiled flag stays false, so the next call tries again once a font is there.
    if (!font)
    {
        KE_LOG_ERROR("UIText::CompileText: no font");
        return;
    }
    // A font of nominal size 48 shown at 24 pixels gets scale 0.5; a descender of -10 then gives a
    // descent of 5, positive downwards.
    scale = pixelSize / static_cast<float>(font->nominalSize);
    descent = -font->descender * scale;
    wrapWidth = wrap;
    // Counts the lines of this pass. The vector may still hold more from the last layout, kept for
    // their storage until the resize at the end.
    size_t used = 0;
    TextLine* current = &ReuseLine(used++, pixelSize);

    float pen = 0;
    const auto startLine = [&](uint64_t byte) {
        current = &NewLine(used, pixelSize, byte);
        pen = 0;
    };
    const auto place = [&](TextGlyph entry) {
        entry.x = pen;
        current->glyphs.push_back(entry);
        current->width += entry.advance;
        pen += entry.advance;
    };
    // The word being measured; its storage is kept for every text's next
    // layout (main thread only).
    static std::vector<TextGlyph> word;
    uint64_t pos = 0;
    while (pos < text.size())
    {
        word.clear();
        float wordWidth = 0;
        for (;;)
        {
            // Reads ahead on a copy, so the character that ends the word is not consumed and is
            // met again after the word is placed.
            uint64_t next = pos;
            const uint32_t c = NextChar(text, next);
            if (c == 0 || c == '\t' || c == '\n' || c == ' ')
                break;
            const UIGlyph* glyph = font->FindGlyph(c);
            // A character without a glyph takes no width but still gets an entry, so its byte
            // offset stays known to hit testing.
            const float advance = glyph ? glyph->advance * scale : 0;
            word.push_back({glyph, 0, 0, advance, pos});
            wordWidth += advance;
            pos = next;
        }
        // Moves a whole word down: with wrap 100, pen 70 and a word of 40, 110 does not fit. The
        // test for pen above 0 prevents an empty line before a word that opens its line.
        if (wordWrap && wrap > 0 && pen > 0 && !word.empty() && wrap < pen + wordWidth)
            startLine(word.front().byte);
        for (const TextGlyph& entry : word)
        {
            // Splits by character when word wrap is off or the word alone is wider than a line.
            // With wrap 25 and advances of 10, two glyphs fit and the third starts a new line. A
            // line takes at least one glyph however narrow the wrap.
            if (wrap > 0 && pen > 0 && wrap < pen + entry.advance)
                startLine(entry.byte);
            place(entry);
        }
        if (pos >= text.size())
            break;
        uint64_t next = pos;
        const uint32_t c = NextChar(text, next);
        if (c == 0)
            break;
        // Applies to single-line text too. The line feed itself becomes a zero-width entry at the
        // head of the new line: in "ab\ncd" the first line ends at byte 2 and the second holds
        // bytes 2, 3 and 4. A tab also gets no glyph and no width.
        if (c == '\n')
            startLine(pos);
        const UIGlyph* glyph = c == ' ' ? font->FindGlyph(c) : nullptr;
        place({glyph, 0, 0, glyph ? glyph->advance * scale : 0, pos});
        pos = next;
    }
    current->end = text.size();
    lines.resize(used);
    FinishLines(*font);
    compiled = true;
    meshValid = false;
    owner->NotifyChanged();
}

void UIText::FinishLines(const UIFont& font)
{
    // Needs at least one line, which CompileText guarantees even for an empty text.
    lines.back().closed = true;
    float y = 0;
    // The descent is added between lines and once more below the last. Two lines of height 20 with
    // descent 5 have baselines 20 and 45 and a total height of 50.
    for (size_t i = 0; i < lines.size(); ++i)
    {
        y += lines[i].height;
        lines[i].baseline = y;
        if (i + 1 < lines.size())
            y += descent;
    }
    float width = 0;
    for (const TextLine& line : lines)
    {
        float measured = line.width;
        // Blanks at the end of a line do not widen the text, so they do not shift its alignment.
        // Only the measure shrinks; the glyphs and the line's own width remain.
        for (auto entry = line.glyphs.rbegin(); entry != line.glyphs.rend() && IsBlank(text[entry->byte]); ++entry)
            measured -= entry->advance;
        width = std::max(width, measured + line.x);
    }
    textSize = {width, lines.back().baseline + descent};
    if (owner->pixelSnap)
        textSize = {RoundPx(textSize.x), RoundPx(textSize.y)};

    // Finds the box the glyph shapes really cover, apart from the advances. Each axis skips glyphs
    // of no size on it, such as a blank, so the limits can stay unset.
    constexpr float kNone = std::numeric_limits<float>::max();
    float top = kNone;
    float bottom = -kNone;
    float left = kNone;
    float right = -kNone;
    for (const TextLine& line : lines)
        for (const TextGlyph& entry : line.glyphs)
        {
            const UIGlyph* g = entry.glyph;
            if (!g)
                continue;
            if (g->size.y > 0)
            {
                const float t = (g->descendY + g->bearing.y) * line.scale + line.baseline;
                top = std::min(top, t);
                bottom = std::max(bottom, t + static_cast<float>(g->size.y) * line.scale);
            }
            if (g->size.x > 0)
            {
                const float l = entry.x + line.x + g->bearing.x * line.scale;
                left = std::min(left, l);
                right = std::max(right, l + static_cast<float>(g->size.x) * line.scale);
            }
        }
    // Without any ink both edges become 0, and GetOrigin then falls back to the text size.
    inkTop = top == kNone ? 0 : top;
    inkBottom = top == kNone ? 0 : bottom;
    inkLeft = left == kNone ? 0 : left;
    inkRight = left == kNone ? 0 : right;

    // Digits share one height whatever their shapes: measure the zero.
    if (tightY && lines.size() == 1)
    {
        const UIGlyph* zero = font.FindGlyph('0');
        // The code point is compared so that some other glyph returned for '0' is not measured in
        // its place.
        if (zero && zero->codePoint == '0' && zero->size.y > 0)
        {
            inkTop = (zero->descendY + zero->bearing.y) * scale + lines[0].baseline;
            inkBottom = inkTop + static_cast<float>(zero->size.y) * scale;
        }
    }
}

// The result is relative to the owner's top left corner. With 100 available, a text 40 wide and
// align 0.5, the text starts 30 past the left inset.
UIText::Vec2 UIText::GetOrigin() const
{
    const auto& r = owner->rect;
    const float inset = owner->GetTextLeftInset();
    const Vec2 padding = owner->paddingPx;
    const float availableW = r[2] - r[0] - inset - padding.x;
    const float availableH = r[3] - r[1] - 2 * padding.y;
    Vec2 origin;
    // Aligns the ink and not the advances, so the offset of the ink within the text is taken off
    // again. In the other branch the max keeps the start of a text too wide for its frame visible:
    // 50 available for 80 would otherwise begin 15 left of the inset.
    if (tightX && inkRight > inkLeft)
        origin.x = (availableW - (inkRight - inkLeft)) * align.x + inset - inkLeft;
    else
        origin.x = std::max(inset, (availableW - textSize.x) * align.x + inset);
    if (tightY && inkBottom > inkTop)
        origin.y = (availableH - (inkBottom - inkTop)) * align.y + padding.y - inkTop;
    else
        origin.y = (availableH - textSize.y) * align.y + padding.y + align.y * descent * 0.75F;
    return origin;
}

uint64_t UIText::HitTest(Vec2 point)
{
    if (!compiled)
        CompileText();
    // Happens when the layout could not be made for want of a font.
    if (lines.empty())
        return text.size();
    const Vec2 origin = GetOrigin();
    const float y = point.y - owner->rect[1] - origin.y;
    size_t nearest = 0;
    float nearestDistance = std::numeric_limits<float>::infinity();
    for (size_t i = 0; i < lines.size(); ++i)
    {
        const TextLine& line = lines[i];
        const float top = line.baseline - line.height;
        // Zero inside the line, else the distance to its nearer edge. With baselines 20 and 45 and
        // height 20, y = 22 is 2 from the first line and 3 from the second, so the first wins; on
        // a tie the earlier line stays.
        const float distance = y < top ? top - y : (y > line.baseline ? y - line.baseline : 0);
        if (distance < nearestDistance)
        {
            nearest = i;
            nearestDistance = distance;
            if (distance == 0)
                break;
        }
    }
    const float x = point.x - owner->rect[0] - origin.x - scrollX;
    uint64_t result = text.size();
    for (const TextLine& line : lines)
    {
        if (line.baseline != lines[nearest].baseline)
            continue;
        // The middle of a glyph decides the side: for one at 10 with advance 8, an x below 14
        // gives its own byte and from 14 on the search goes to the next. Past the last glyph the
        // answer is the line's end.
        for (const TextGlyph& entry : line.glyphs)
            if (x < entry.x + entry.advance * 0.5F)
                return entry.byte;
        result = line.end;
    }
    return result;
}

// Anchor and caret may be in either order: 7 and 3 give bytes 3 to 6. With no selection, an empty
// one or one reaching past the text, the whole text is returned.
std::string UIText::GetSelectedText() const
{
    const uint64_t from = std::min(selAnchor, caret);
    const uint64_t to = std::max(selAnchor, caret);
    if (selecting && from < to && to <= text.size())
        return text.substr(from, to - from);
    return text;
}

uint64_t UIText::GetMemoryUsage() const
{
    uint64_t bytes = sizeof(UIText) + lines.capacity() * sizeof(TextLine);
    for (const TextLine& line : lines)
        bytes += line.glyphs.size() * sizeof(TextGlyph);
    return bytes + mesh.GetMemoryUsage();
}

// Drops the mesh but keeps the layout. A setter that affects glyphs or breaks must clear compiled
// as well; fill, hiding and selection change only the drawing and do not.
void UIText::MarkDirty()
{
    meshValid = false;
    owner->NotifyChanged();
}

void UIText::SetString(const std::string& value)
{
    // Setting the same string again costs only the comparison, so a caller may do it every frame
    // without a new layout.
    if (value == text)
        return;
    MarkDirty();
    text = value;
    compiled = false;
}

void UIText::SetMultiLine(bool value)
{
    if (value == multiLine)
        return;
    MarkDirty();
    multiLine = value;
    compiled = false;
}

void UIText::SetFontName(const std::string& value)
{
    if (value == fontName)
        return;
    fontName = value;
    compiled = false;
    MarkDirty();
}

// Unlike the other setters this one does not compare, so each call drops the mesh even when the
// layers are equal.
void UIText::SetLayers(const std::vector<TextLayer>& value)
{
    layers = value;
    MarkDirty();
}

void UIText::SetMaxWidth(float value)
{
    if (value == maxWidth)
        return;
    MarkDirty();
    maxWidth = value;
    compiled = false;
}

void UIText::SetAlign(Vec2 value)
{
    if (value == align)
        return;
    MarkDirty();
    align = value;
    compiled = false;
}

void UIText::SetFill(bool on, Colori bottom, uint32_t along)
{
    if (on == fill && bottom == fillBottom && along == fillAlong)
        return;
    MarkDirty();
    fill = on;
    fillBottom = bottom;
    fillAlong = along;
}

void UIText::SetHidden(bool value)
{
    if (value == hidden)
        return;
    MarkDirty();
    hidden = value;
}

void UIText::SetSelecting(bool value)
{
    if (value == selecting)
        return;
    MarkDirty();
    selecting = value;
}
} // namespace ke::ui
