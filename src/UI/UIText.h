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
// are UI units (times the UI manager's scale). Pixel font size P is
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
// Mesh: GetMesh rebuilds the glyph quads when `meshValid` is clear: the
// selection highlight, then either the base passes (shadow, second and
// first outline, fill with the caret) or the custom layers. Distance-field
// glyphs (mode 1) carry five parameter words P0 to P4, four bytes each in
// memory order (see the Pack functions); other glyphs carry zeros. The
// highlight and the caret use the solid glyph of GetUIFonts and the style
// colours "TextSelect" and "TextCarret". A build that has to scroll an
// edited text to keep the caret visible leaves `meshValid` clear, so that
// the next draw builds with the new scroll.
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

// A custom layer: drawn instead of the shadow, outlines, fill and caret.
struct TextLayer
{
    float d = 0;
    float soft = 0;
    float hollow = 0;
    TVector2<float> offset{};
    Colori color{255, 255, 255, 255};
    Colori colorBottom{255, 255, 255, 255};
    bool gradient = false;
    uint32_t along = 0;
};

// The effect amounts of one pass, 0..1 unless named otherwise.
struct TextEffects
{
    float cornerRound = 0;
    float bevel = 0;
    float bevelLight = 0;
    float melt = 0;
    float glitch = 0;
    float bend = 0;
    float twist = 0;
    float wave = 0;
    float hollow = 0;
    float revealAmount = 0;
    int32_t revealMask = 0;
    float revealParam = 0;
    float revealEdge = 0;
    int32_t patternKind = 0;
    float patternScale = 0;
    float patternAngle = 0;
};

// The parameter words. A 0..1 value becomes the byte trunc(v x 255),
// clamped (NaN as 0). P0: dilation and softness in distance units
// (127 + d x 254 and s x 254, clamped to 0..254), 0, pixel range clamped to
// 1..255. P1: cornerRound, bevel, bevelLight, revealMask. P2 and P3: four
// values. P4: patternKind, patternScale, patternAngle, revealEdge. Masks
// and kinds are integers clamped to 0..255.
uint32_t PackEdgeParams(float dilation, float softness, float pxRange);
uint32_t PackShapeParams(const TextEffects& effects);
uint32_t PackUnitParams(float b0, float b1, float b2, float b3);
uint32_t PackPatternParams(const TextEffects& effects);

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
    const UIGlyphList& GetMesh();
    void BuildMesh();
    // Appends, moved by the translation, the quads, colours and draw ranges
    // that appending GetMesh would add, straight from the lines, for a text
    // whose mesh is its fill pass alone (not edited, scrolled, selected,
    // layered, shadowed, outlined or filled with a gradient) over glyphs
    // without distance fields, wholly inside the list's clip, into a list
    // without optional streams. False, with the list as it was, otherwise.
    bool AppendPlainMesh(UIDrawList& list, Vec2 translation) const;
    // One glyph quad at the pen (on the baseline); nothing without a glyph.
    // Dilation and softness are screen pixels.
    void EmitGlyph(const UIGlyph* glyph, Vec2 pen, float lineScale, Colori color, float dilation, float softness,
                   const TextEffects& effects, const Colori* secondColor, uint32_t along);
    // The records of the fill pass and of the shadow and outline passes.
    TextEffects GetFillEffects() const;
    TextEffects GetEdgeEffects() const;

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
    void SetFontName(const std::string& value);
    // Always notifies; the layers change the mesh, never the layout.
    void SetLayers(const std::vector<TextLayer>& value);
    // Effect setters: a change clears meshValid and notifies, except that a
    // value whose group is switched off (outline, shadow, bevel, reveal,
    // pattern) is only stored.
    void SetWeight(float value);
    void SetOutline(bool value);
    void SetOutlineColor(Colori value);
    void SetOutlineWidth(float value);
    void SetOutline2Color(Colori value);
    void SetOutline2Width(float value);
    void SetEffectOutline(bool value);
    void SetShadow(bool value);
    void SetShadowColor(Colori value);
    void SetShadowOffset(Vec2 value);
    void SetShadowSoftness(float value);
    void SetCornerRound(float value);
    void SetBevel(float value);
    void SetBevelLight(float value);
    void SetMelt(float value);
    void SetGlitch(float value);
    void SetBend(float value);
    void SetTwist(float value);
    void SetWave(float value);
    void SetHollow(float value);
    void SetRevealAmount(float value);
    void SetRevealMask(int32_t value);
    void SetRevealParam(float value);
    void SetRevealEdge(float value);
    void SetPatternKind(int32_t value);
    void SetPatternScale(float value);
    void SetPatternAngle(float value);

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
    // Clears the selection flag; caret and anchor stay.
    void EndSelection();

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
    bool outline = false;
    Colori outlineColor{0, 0, 0, 255};
    float outlineWidth = 2;
    Colori outline2Color{0, 0, 0, 255};
    float outline2Width = 0;
    bool effectOutline = false;
    bool shadow = false;
    Colori shadowColor{0, 0, 0, 160};
    Vec2 shadowOffset{2, 2};
    float shadowSoftness = 2;
    float weight = 0;
    float cornerRound = 0;
    float bevel = 0;
    float bevelLight = 0.125F;
    float melt = 0;
    float glitch = 0;
    float bend = 0;
    float twist = 0;
    float wave = 0;
    float hollow = 0;
    float revealAmount = 0;
    int32_t revealMask = 1;
    float revealParam = 0.5F;
    float revealEdge = 0;
    int32_t patternKind = 0;
    float patternScale = 0.5F;
    float patternAngle = 0;
    bool fill = false;
    Colori fillBottom{255, 255, 255, 255};
    uint32_t fillAlong = 0;
    std::vector<TextLayer> layers;
    UIFrame* owner = nullptr;
    UIGlyphList mesh;

private:
    float WrapWidth() const;
    const UIFont* ChooseFont() const;
    // Line `index` of a new layout (the next one, or one kept from the
    // last layout) with its height and the current scale, and empty.
    TextLine& ReuseLine(size_t index, float height);
    // Closes the last of the `used` lines at the byte and starts the next
    // one (ReuseLine), counting it in `used`; the caller's pen goes back to 0.
    TextLine& NewLine(size_t& used, float height, uint64_t byte);
    void FinishLines(const UIFont& font);
    // Moves the caret to t as a step: extend starts or keeps the selection.
    void StepCaret(uint64_t target, bool extend);
    void MoveCaretVertical(bool down, bool extend);
    void Erase(uint64_t from, uint64_t to);
    template <typename T>
    void StoreEffect(T& field, const T& value, bool notify);
    void AddSolidQuad(const UIRect& rect, Colori color, bool inset);
    // The caret quad at the edge; with `scroll`, scrolls to keep it visible.
    void AddCaret(float edge, const TextLine& line, bool scroll);
};
} // namespace ke::ui
