#pragma once

// UIText: the text of one frame, owned by that frame. It lays a UTF-8
// string out in lines of positioned glyphs from one of the UI fonts
// (GetUIFonts), measures them, places the box inside the owner frame by an
// alignment, maps points to byte offsets, and holds the caret and the
// selection with their edits.
//
// Layout is lazy: a change of string, size, font or wrapping clears
// `compiled`, and CompileText lays out again only then, or for a multi-line
// text whose wrap width changed. Lengths are pixels; fontSize and maxWidth
// are UI units (times the UI scale of GetConfig). Pixel font size P is
// fontSize x scale, rounded when the owner snaps to pixels; glyph metrics
// are scaled by P / the font's nominal size.
//
// Lines: a word (up to tab, line feed or space) moves to the next line as a
// whole when it would pass the wrap width and the line is not empty; a word
// longer than the width breaks between characters, the first character of
// a line is always placed. The separator is placed without wrapping; a line
// feed starts a new line and stands as its first, zero-width entry. CR LF
// counts as one line feed. Trailing spaces and tabs do not count in a
// line's measured width. A character without a glyph takes no space but
// keeps its byte offset. Malformed UTF-8 (see UITextUtf8.h) ends the
// layout at that byte.
//
// Without a font for the chosen face CompileText logs
// "UIText::CompileText: no font" at error level, keeps the old lines and
// leaves `compiled` clear.
//
// Caret and selection are byte offsets, always on character boundaries of
// well-formed text and clamped to its size. The selection runs between
// selAnchor and caret while `selecting` is set. Every change of caret or
// selection clears `meshValid` and notifies the owner; every edit also
// clears `compiled`.
//
// Main thread only.

#include "Core/Math/Color.h"
#include "Core/Math/Vector.h"
#include "UI/UIDrawList.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ke::ui
{
struct UIGlyph;
class UIFont;
class UIFrame;

struct TextGlyph
{
    const UIGlyph* glyph = nullptr;
    float x = 0;
    float y = 0;
    float advance = 0;
    uint64_t byte = 0;
};

struct TextLine
{
    std::vector<TextGlyph> glyphs;
    float x = 0;
    float baseline = 0;
    float width = 0;
    float height = 0;
    bool closed = false;
    float scale = 1;
    uint64_t end = 0;
};

class UIText
{
public:
    using Vec2 = TVector2<float>;

    explicit UIText(UIFrame* owner);

    void CompileText();
    Vec2 GetTextSize() const { return textSize; }
    // Top-left of the text box, relative to the owner's rect.
    Vec2 GetOrigin() const;
    // The byte offset of the character boundary nearest to the point, in the
    // owner rect's coordinates; the text size without lines.
    uint64_t HitTest(Vec2 point);
    // The selected bytes; the whole text without a non-empty selection.
    std::string GetSelectedText() const;
    uint64_t GetMemoryUsage() const;
    bool IsHidden() const { return hidden; }

    // Clears meshValid and notifies the owner frame.
    void MarkDirty();
    // Setters compare first; a change clears meshValid and notifies, and the
    // layout setters also clear compiled.
    void SetString(const std::string& value);
    void SetMultiLine(bool value);
    void SetMaxWidth(float value);
    void SetAlign(Vec2 value);
    void SetFill(bool on, Colori bottom, uint32_t along);
    void SetHidden(bool value);
    void SetSelecting(bool value);

    // Caret and selection.
    void SetCaret(uint64_t offset);
    void PlaceCaretAt(Vec2 point);
    void MoveCaretToEnd();
    void ResetCaret();
    void SelectAll();
    bool ExtendSelectionTo(uint64_t offset);
    // The space-delimited word under the point (a start on a space keeps it).
    void SelectWordAt(Vec2 point);
    void MoveCaretLeft(bool word, bool extend);
    void MoveCaretRight(bool word, bool extend);
    void MoveCaretUp(bool extend);
    void MoveCaretDown(bool extend);

    // Edits: each replaces a non-empty selection first.
    void InsertText(const std::string& value);
    void InsertLineFeed();
    bool InsertTab();
    // False without an active, non-empty selection (an empty one ends).
    bool DeleteSelection();
    // Backspace and delete of one character (CR LF as one); false at the
    // ends of the text.
    bool DeleteBackward();
    bool DeleteForward();

    std::string text;
    std::vector<TextLine> lines;
    float scale = 1;
    float fontSize = 20;
    bool fontBold = false;
    std::string fontName;
    bool multiLine = false;
    bool ellipsis = true;
    float wrapWidth = 0;
    float maxWidth = 0;
    bool wordWrap = true;
    Colori color{255, 255, 255, 255};
    Vec2 align{0, 0.5F};
    bool editing = false;
    uint64_t caret = 0;
    float scrollX = 0;
    uint64_t selAnchor = 0;
    bool selecting = false;
    Vec2 textSize{};
    float descent = 0;
    float inkTop = 0;
    float inkBottom = 0;
    bool tightY = false;
    float inkLeft = 0;
    float inkRight = 0;
    bool tightX = false;
    bool shrinkToFit = false;
    bool compiled = false;
    bool meshValid = false;
    bool hidden = false;
    bool fill = false;
    Colori fillBottom{255, 255, 255, 255};
    uint32_t fillAlong = 0;
    UIFrame* owner = nullptr;
    UIGlyphList mesh;

private:
    float WrapWidth() const;
    const UIFont* ChooseFont() const;
    void NewLine(uint64_t byte, float height);
    void FinishLines(const UIFont& font);
    void EndSelection();
    // Moves the caret to t as a step: extend starts or keeps the selection.
    void StepCaret(uint64_t target, bool extend);
    void MoveCaretVertical(bool down, bool extend);
    void Erase(uint64_t from, uint64_t to);
};
} // namespace ke::ui
