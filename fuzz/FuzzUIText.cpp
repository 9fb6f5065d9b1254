// Text layout and edits over any bytes. The first byte sets the wrap width
// (0 for a single line) and the second the number of edits; the rest is the
// text, whose bytes also pick the edits in turn. After every edit the caret
// stays inside the text, the layout's entries stand at increasing offsets
// inside it, hit tests answer offsets inside it, and the glyph mesh builds.

#include "FuzzCheck.h"
#include "UI/Atlas.h"
#include "UI/UIFont.h"
#include "UI/UIFrame.h"
#include "UI/UIGlyph.h"
#include "UI/UIText.h"

#include <cstdint>
#include <string>

namespace
{
// Glyphs for the printable ASCII range and U+FFFD, some with images.
struct Font
{
    Font() : font(0, 40, "F", L"")
    {
        for (int c = 32; c < 127; ++c)
            Add(c);
        Add(0xFFFD);
        atlas.size = {64, 64};
        atlas.Prepare();
        font.SetGlyphs(atlas);
        ke::ui::SetUIFonts({&font, &font, &font, atlas.glyphs.front().get()});
    }
    void Add(int c)
    {
        ke::ui::UIGlyph& g = *atlas.AddGlyph();
        g.name = "F";
        g.codePoint = c;
        g.advance = static_cast<float>(c % 7 + 3);
        g.size = {c % 5, c % 9};
        g.mode = static_cast<uint8_t>(c % 2);
        g.pxRange = 4;
        g.descendY = -8;
    }
    ke::ui::Atlas atlas;
    ke::ui::UIFont font;
};

void Check(ke::ui::UIText& text)
{
    const uint64_t size = text.text.size();
    KE_FUZZ_CHECK(text.caret <= size);
    text.CompileText();
    uint64_t last = 0;
    bool first = true;
    for (const auto& line : text.lines)
    {
        KE_FUZZ_CHECK(line.end <= size);
        for (const auto& entry : line.glyphs)
        {
            KE_FUZZ_CHECK(entry.byte < size);
            KE_FUZZ_CHECK(first || entry.byte > last);
            last = entry.byte;
            first = false;
        }
    }
    KE_FUZZ_CHECK(text.HitTest({text.textSize.x * 0.5F, text.textSize.y * 0.5F}) <= size);
    text.GetMesh();
}

void Edit(ke::ui::UIText& text, uint8_t op)
{
    const bool flag = (op & 0x10) != 0;
    switch (op % 16)
    {
    case 0: text.MoveCaretLeft(flag, op & 0x20); break;
    case 1: text.MoveCaretRight(flag, op & 0x20); break;
    case 2: text.MoveCaretUp(flag); break;
    case 3: text.MoveCaretDown(flag); break;
    case 4: text.DeleteBackward(); break;
    case 5: text.DeleteForward(); break;
    case 6: text.DeleteSelection(); break;
    case 7: text.InsertText(std::string(1, static_cast<char>(op))); break;
    case 8: text.InsertLineFeed(); break;
    case 9: text.InsertTab(); break;
    case 10: text.SelectAll(); break;
    case 11: text.ExtendSelectionTo(op); break;
    case 12: text.SelectWordAt({static_cast<float>(op), 10}); break;
    case 13: text.PlaceCaretAt({static_cast<float>(op), static_cast<float>(op % 40)}); break;
    case 14: text.SetCaret(op); break;
    default: text.editing = flag; text.MoveCaretToEnd(); break;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Font font;
    if (size < 2)
        return 0;
    ke::ui::UIFrame frame;
    frame.rect = {0, 0, 120, 60};
    frame.sizePx = {120, 60};
    ke::ui::UIText& text = frame.EnsureText();
    text.SetString(std::string(reinterpret_cast<const char*>(data) + 2, size - 2));
    text.SetMultiLine(data[0] != 0);
    text.SetMaxWidth(data[0]);
    text.editing = true;
    Check(text);
    for (size_t i = 0; i < data[1] % 64; ++i)
    {
        const uint8_t pick = size > 2 ? data[2 + i % (size - 2)] : 0;
        Edit(text, pick ^ static_cast<uint8_t>(i * 37));
        Check(text);
    }
    return 0;
}
