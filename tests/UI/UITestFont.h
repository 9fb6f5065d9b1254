#pragma once

// A small font for the text tests: every printable ASCII letter advances 10
// font pixels at nominal size 40 (so 10 pixels at font size 20 and UI scale
// 1 are 5), the space 5, the others 10; U+FFFD is there too. Images are 8
// wide and 28 high, on the baseline; g, p, q, y reach 8 below it and the
// digit one is 20 high. Every glyph's descendY is -10, so the font's
// descender is -10.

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
        font.SetGlyphs(atlas);
        ke::ui::SetUIFonts({&font, &font, nullptr});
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
    }
};
} // namespace ke::test
