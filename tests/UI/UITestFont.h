#pragma once

// A small font for the text tests: every printable ASCII letter advances 10
// font pixels at nominal size 40 (so 10 pixels at font size 20 and UI scale
// 1 are 5), the space 5, the others 10; U+FFFD is there too. Images are 8
// wide and 28 high, on the baseline; g, p, q, y reach 8 below it and the
// digit one is 20 high. Every glyph's descendY is -10, so the font's
// descender is -10. Glyphs are distance fields (mode 1) of pixel range 8 in
// a 256 x 256 atlas; the atlas also holds the "solid" glyph.

#include "UI/Atlas.h"
#include "UI/UIFont.h"
#include "UI/UIGlyph.h"

#include <memory>
#include <string>

namespace ke::test
{
class UITestFont
{
public:
    UITestFont() : font(0, 40, "Test", L"")
    {
        for (int c = 32; c < 127; ++c)
            Add(c);
        Add(0xFFFD);
        ke::ui::UIGlyph& solid = *atlas.AddGlyph();
        solid.name = "solid";
        solid.size = {4, 4};
        solid.texCoords = {0.5F, 0.5F, 0.5F + 4.0F / 256, 0.5F + 4.0F / 256};
        atlas.size = {256, 256};
        atlas.Prepare();
        font.SetGlyphs(atlas);
        ke::ui::SetUIFonts({&font, &font, nullptr, &solid});
    }
    ~UITestFont() { ke::ui::SetUIFonts({}); }
    UITestFont(const UITestFont&) = delete;
    UITestFont& operator=(const UITestFont&) = delete;

    ke::ui::Atlas atlas;
    ke::ui::UIFont font;

private:
    void Add(int c)
    {
        ke::ui::UIGlyph& g = *atlas.AddGlyph();
        g.name = "Test";
        g.codePoint = c;
        g.advance = c == ' ' ? 5 : 10;
        g.descendY = -10;
        const bool descends = c == 'g' || c == 'p' || c == 'q' || c == 'y';
        g.size = {c == ' ' ? 0 : 8, c == ' ' ? 0 : (c == '1' ? 20 : (descends ? 36 : 28))};
        g.bearing = {1, c == '1' ? -10.0F : -18.0F};
        g.mode = 1;
        g.pxRange = 8;
        const float u = static_cast<float>(c % 16) / 16;
        const float v = static_cast<float>(c / 16 % 16) / 16;
        g.texCoords = {u, v, u + 8.0F / 256, v + 28.0F / 256};
    }
};
} // namespace ke::test
