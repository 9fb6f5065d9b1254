// The caret, selection and edit operations of UIText (see UIText.h).

#include "UI/UIText.h"

#include "UI/UITextUtf8.h"

#include <algorithm>

namespace ke::ui
{
void UIText::EndSelection()
{
    // Without the flag there is nothing to clear, so repeated calls neither discard the mesh nor
    // notify the owner.
    if (!selecting)
        return;
    MarkDirty();
    selecting = false;
}

// A caret that is already there still ends the selection: Home after
// Shift+Home must not leave the text selected for the next key to replace.
void UIText::SetCaret(uint64_t offset)
{
    const uint64_t at = std::min<uint64_t>(offset, text.size());
    if (at != caret)
    {
        MarkDirty();
        caret = at;
    }
    EndSelection();
}

void UIText::PlaceCaretAt(Vec2 point)
{
    // The hit is clamped like every other caret value. Caret and anchor then share one byte, so no
    // old anchor survives the click.
    const uint64_t at = std::min<uint64_t>(text.size(), HitTest(point));
    MarkDirty();
    caret = at;
    selAnchor = at;
    EndSelection();
}

void UIText::MoveCaretToEnd()
{
    SetCaret(text.size());
}

void UIText::ResetCaret()
{
    MarkDirty();
    caret = 0;
    selAnchor = 0;
}

void UIText::SelectAll()
{
    MarkDirty();
    selecting = true;
    selAnchor = 0;
    caret = text.size();
}

bool UIText::ExtendSelectionTo(uint64_t offset)
{
    MarkDirty();
    if (!selecting)
    {
        // The anchor must be taken before the caret moves. With the caret at 3, extending to 7
        // selects 3 to 7; a further call with 5 keeps the anchor and selects 3 to 5.
        selAnchor = std::min<uint64_t>(text.size(), caret);
        selecting = true;
    }
    caret = std::min<uint64_t>(text.size(), offset);
    return true;
}

void UIText::SelectWordAt(Vec2 point)
{
    if (text.empty())
        return;
    const uint64_t at = HitTest(point);
    uint64_t start = std::min<uint64_t>(at, text.size());
    // At the end of the text this reads the string's terminating zero, which is valid and not a
    // space, so the walk still steps back into the last word.
    while (start > 0 && text[start] != ' ')
        start = PrevCharPos(text, start);
    uint64_t end = std::min<uint64_t>(at, text.size());
    while (end < text.size() && text[end] != ' ')
    {
        const uint64_t before = end;
        Utf8Next(text, end);
        // A malformed byte stops the walk, as it stops the layout.
        if (end == before)
            break;
    }
    MarkDirty();
    selAnchor = start;
    caret = end;
    selecting = true;
}

void UIText::StepCaret(uint64_t target, bool extend)
{
    // A step that goes nowhere, such as right at the end of the text, starts no selection, but a
    // plain one still ends the current selection.
    if (target == caret)
    {
        if (!extend)
            EndSelection();
        return;
    }
    MarkDirty();
    if (!extend)
    {
        caret = std::min<uint64_t>(text.size(), target);
        EndSelection();
        return;
    }
    if (!selecting)
    {
        selAnchor = std::min<uint64_t>(text.size(), caret);
        selecting = true;
    }
    caret = std::min<uint64_t>(text.size(), target);
}

void UIText::MoveCaretLeft(bool word, bool extend)
{
    StepCaret(word ? PrevWordPos(text, caret) : PrevCharPos(text, caret), extend);
}

void UIText::MoveCaretRight(bool word, bool extend)
{
    StepCaret(word ? NextWordPos(text, caret) : NextCharPos(text, caret), extend);
}

void UIText::MoveCaretUp(bool extend)
{
    MoveCaretVertical(false, extend);
}

void UIText::MoveCaretDown(bool extend)
{
    MoveCaretVertical(true, extend);
}

void UIText::MoveCaretVertical(bool down, bool extend)
{
    if (lines.size() < 2)
        return;
    // The line count stands for "not found" and also stops the outer loop as soon as an entry
    // matches.
    size_t current = lines.size();
    float reference = 0;
    for (size_t i = 0; i < lines.size() && current == lines.size(); ++i)
        for (const TextGlyph& entry : lines[i].glyphs)
            if (entry.byte >= caret)
            {
                current = i;
                // The column to keep is the right edge of the caret's entry, relative to its line.
                // With x 20 and advance 10 it is 30; in a target line whose entries end at 12, 24
                // and 36, the third is chosen.
                reference = std::max(0.0F, entry.x + entry.advance);
                break;
            }
    if (current == lines.size() || (!down && current == 0) || (down && current + 1 == lines.size()))
        return;
    uint64_t target = caret;
    // A line without entries (line 0 ended by a leading line feed) is
    // passed over downward and stops an upward move.
    for (size_t i = down ? current + 1 : current - 1; i < lines.size(); i = down ? i + 1 : i - 1)
    {
        const std::vector<TextGlyph>& glyphs = lines[i].glyphs;
        if (glyphs.empty())
        {
            if (down)
                continue;
            break;
        }
        const auto hit = std::find_if(glyphs.begin(), glyphs.end(),
                                      [&](const TextGlyph& e) { return e.x + e.advance >= reference; });
        // A target line that ends short of the column gives its last entry.
        target = hit == glyphs.end() ? glyphs.back().byte : hit->byte;
        break;
    }
    StepCaret(target, extend);
}

void UIText::Erase(uint64_t from, uint64_t to)
{
    text.erase(from, to - from);
    // Cleared before MarkDirty, so the owner is notified with the layout already marked stale.
    // Moving the caret off the erased bytes is left to the callers.
    compiled = false;
    MarkDirty();
}

bool UIText::DeleteSelection()
{
    if (!selecting)
        return false;
    // The smaller offset comes first whichever way the selection was made, and both are clamped.
    // Anchor 8 and caret 3 in a text of 6 bytes erase 3 to 6.
    const uint64_t from = std::min({selAnchor, caret, uint64_t{text.size()}});
    const uint64_t to = std::min<uint64_t>(std::max(selAnchor, caret), text.size());
    if (from == to)
    {
        EndSelection();
        return false;
    }
    Erase(from, to);
    caret = from;
    EndSelection();
    return true;
}

void UIText::InsertText(const std::string& value)
{
    // The result does not matter here: a removed selection leaves the caret at its start, which is
    // where the new text goes.
    DeleteSelection();
    // std::string::insert throws for a position past the end, hence the clamp.
    caret = std::min<uint64_t>(caret, text.size());
    text.insert(caret, value);
    caret += value.size();
    compiled = false;
    MarkDirty();
}

void UIText::InsertLineFeed()
{
    InsertText("\n");
}

bool UIText::InsertTab()
{
    InsertText("\t");
    return true;
}

bool UIText::DeleteBackward()
{
    // A non-empty selection is the whole deletion; no further character goes with it.
    if (selecting && selAnchor != caret)
        return DeleteSelection();
    EndSelection();
    caret = std::min<uint64_t>(caret, text.size());
    if (caret == 0)
        return false;
    const uint64_t from = PrevCharPos(text, caret);
    Erase(from, caret);
    caret = from;
    return true;
}

bool UIText::DeleteForward()
{
    if (selecting && selAnchor != caret)
        return DeleteSelection();
    EndSelection();
    if (caret >= text.size())
        return false;
    uint64_t to = caret;
    Utf8Next(text, to);
    // Utf8Next does not advance over a malformed byte, so there is no character to erase.
    if (to == caret)
        return false;
    Erase(caret, to);
    return true;
}
} // namespace ke::ui
