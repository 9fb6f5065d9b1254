/*
 * Builds each font's lookup tables from an atlas and holds one process-wide set of fonts.
 * SetGlyphs fills the map first and then fills the small table through Lookup, so both paths of
 * FindGlyph follow the same fallback rule.
 */
#include "UI/UIFont.h"

#include "UI/Atlas.h"
#include "UI/UIGlyph.h"

#include <utility>

namespace ke::ui
{
namespace
{
UIFontSet& Fonts()
{
    static UIFontSet fonts;
    return fonts;
}
} // namespace

UIFont::UIFont(int32_t style, int32_t nominalSize, std::string name, std::wstring path)
    : name(std::move(name)), path(std::move(path)), style(style), nominalSize(nominalSize)
{
}

void UIFont::SetGlyphs(const Atlas& atlas)
{
    glyphs = atlas.GetGlyphsOfFont(*this);
    codePoints.clear();
    for (UIGlyph* glyph : glyphs)
        codePoints[static_cast<uint32_t>(glyph->codePoint)] = glyph;
    // A font without glyphs keeps its former descender.
    if (!glyphs.empty())
        descender = glyphs.front()->descendY;
    // Has to follow the map, which Lookup reads; filled earlier, it would hold the previous
    // atlas's glyphs.
    low = {};
    for (uint32_t c = 0; c < low.size(); ++c)
        low[c] = Lookup(c);
}

const UIGlyph* UIFont::Lookup(uint32_t codePoint) const
{
    if (const auto found = codePoints.find(codePoint); found != codePoints.end())
        return found->second;
    // Missing control characters, such as a newline, give null so that no replacement glyph is
    // drawn for them.
    if (codePoint < 32)
        return nullptr;
    const auto replacement = codePoints.find(0xFFFD);
    return replacement == codePoints.end() ? nullptr : replacement->second;
}

const UIFontSet& GetUIFonts()
{
    return Fonts();
}

void SetUIFonts(const UIFontSet& fonts)
{
    Fonts() = fonts;
}

uint64_t UIFont::MemorySize() const
{
    // A tree node holds its key, value, three links and a colour.
    constexpr uint64_t kMapNode = sizeof(uint32_t) + sizeof(UIGlyph*) + 4 * sizeof(void*);
    return sizeof(UIFont) + name.capacity() + path.capacity() * sizeof(wchar_t) +
           glyphs.capacity() * sizeof(UIGlyph*) + codePoints.size() * kMapNode;
}
} // namespace ke::ui
