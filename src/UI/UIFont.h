#pragma once

// UIFont: one face of the UI's text, the atlas glyphs named as the font.
// Metrics are font pixels at nominalSize (the UI uses 40); a text scales
// them by its pixel size / nominalSize. descender is the descendY of the
// font's first glyph.
//
// FindGlyph gives the glyph of the code point; for a code point the font
// lacks, null below 32 and else the U+FFFD glyph (null without one).
//
// The fonts that texts lay out with are the UI manager's regular, bold and
// game fonts. GetUIFonts gives the set in use; while no manager exists it
// is one process-wide set that tools and tests fill with SetUIFonts (empty
// at first). Fonts and glyphs are not owned and must outlive their use.
//
// Main thread only.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ke::ui
{
struct UIGlyph;
class Atlas;

class UIFont
{
public:
    UIFont(int32_t style, int32_t nominalSize, std::string name, std::wstring path);

    // The atlas's glyphs of this font; of two with one code point the later
    // one is found.
    void SetGlyphs(const Atlas& atlas);
    // Inline: a text's layout asks once per character.
    const UIGlyph* FindGlyph(uint32_t codePoint) const
    {
        return codePoint < low.size() ? low[codePoint] : Lookup(codePoint);
    }
    // Bytes of the record and its glyph tables (the glyphs are the atlas's).
    uint64_t MemorySize() const;

    std::string name;
    std::wstring path;
    int32_t style = 0;
    int32_t nominalSize = 0;
    float descender = 0;
    std::vector<UIGlyph*> glyphs;

private:
    const UIGlyph* Lookup(uint32_t codePoint) const;

    std::map<uint32_t, UIGlyph*> codePoints;
    // FindGlyph's answers for the first 256 code points, which most text
    // uses: one load instead of a tree walk per character.
    std::array<const UIGlyph*, 256> low{};
};

struct UIFontSet
{
    const UIFont* regular = nullptr;
    const UIFont* bold = nullptr;
    const UIFont* game = nullptr;
    // The atlas's "solid" glyph that highlights and carets are drawn with.
    const UIGlyph* solid = nullptr;
};

const UIFontSet& GetUIFonts();
void SetUIFonts(const UIFontSet& fonts);
} // namespace ke::ui
