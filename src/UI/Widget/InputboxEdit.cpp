// The editing side of Inputbox (see Inputbox.h): focus and commit, keys,
// typed text, the clipboard, mouse selection and the drag-scrub of the
// prefix label.

#include "Core/UI/Clipboard.h"
#include "Core/UI/Input.h"
#include "UI/UI.h"
#include "UI/UIStyleConfig.h"
#include "UI/UIText.h"
#include "UI/Widget/Inputbox.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace ke::ui
{
namespace
{
// Units the pointer must move from the press before a scrub starts.
constexpr float kScrubThreshold = 3;
// A wrap window or a range is swept by this many units of motion.
constexpr double kScrubSweep = 250;
constexpr double kMaxSweptRange = 2000;
constexpr double kRelativeStep = 0.03;
constexpr uint8_t kCursorArrow = 1;
constexpr uint8_t kCursorText = 3;
constexpr uint8_t kCursorResizeEW = 9;

struct Modifiers
{
    bool shift = false;
    bool ctrl = false;
    bool alt = false;

    bool CtrlOnly() const { return ctrl && !shift && !alt; }
    bool ShiftOnly() const { return shift && !ctrl && !alt; }
};

// The keys the UI's routing holds: the game side's key state never sees
// the keys the UI consumed.
Modifiers HeldModifiers()
{
    const auto& held = Input::Instance().RoutedKeysHeld();
    const auto any = [&held](SDL_Keycode left, SDL_Keycode right) {
        return held.count(left) != 0 || held.count(right) != 0;
    };
    return {any(SDLK_LSHIFT, SDLK_RSHIFT), any(SDLK_LCTRL, SDLK_RCTRL), any(SDLK_LALT, SDLK_RALT)};
}

bool IsPressedHere(const Widget& widget)
{
    const UI* ui = UI::Get();
    return ui && ui->mPressedWidget.get() == &widget;
}

// NaN counts as different from everything.
bool FloatChanged(double a, double b)
{
    return !(a == b);
}
} // namespace

void Inputbox::BeginEdit()
{
    mSnapshotInt = mIntValue;
    mSnapshotFloat = mFloatValue;
    mSnapshotText = mFrame.GetText();
    mEdited = false;
    ResetCommittedValue();
}

void Inputbox::CommitIfChanged()
{
    bool changed = false;
    switch (static_cast<UIInputType>(mInputType))
    {
    case UIInputType::Int: changed = mIntValue != mSnapshotInt; break;
    case UIInputType::Float: changed = FloatChanged(mFloatValue, mSnapshotFloat); break;
    case UIInputType::Text: changed = mFrame.GetText() != mSnapshotText; break;
    }
    if (changed)
        PropagateCommitUp();
    mSnapshotInt = mIntValue;
    mSnapshotFloat = mFloatValue;
    mSnapshotText = mFrame.GetText();
    mEdited = false;
}

void Inputbox::MoveCaretToEnd()
{
    mFrame.text->MoveCaretToEnd();
}

bool Inputbox::IsMultiLine() const
{
    return mFrame.text->multiLine;
}

bool Inputbox::HasSelection() const
{
    return mFrame.text->selecting;
}

uint8_t Inputbox::GetCursor(const UIFrame* frame) const
{
    if (!IsEnabledInTree())
        return kCursorArrow;
    if (frame && frame == mPrefixFrame && (IsKind(UIInputType::Int) || IsKind(UIInputType::Float)))
        return kCursorResizeEW;
    return frame == &mFrame ? kCursorText : kCursorArrow;
}

void Inputbox::OnFocus()
{
    const StyleConfig& config = GetConfig();
    mFrame.SetGlyphColor(config.inputBgFocus);
    mFrame.SetBorderColor(config.inputBorderFocus);
    mFrame.text->editing = true;
    mFrame.text->MarkDirty();
    BeginEdit();
}

void Inputbox::OnFocusEnd()
{
    ++mPasteGeneration;
    const StyleConfig& config = GetConfig();
    mFrame.SetBorderColor(config.inputBorder);
    mFrame.SetGlyphColor(config.inputBg);
    mFrame.text->editing = false;
    mFrame.text->SetCaret(0);
    mFrame.text->MarkDirty();
    // The typed text gives way to the value it was read as.
    if (IsKind(UIInputType::Int))
        SetIntValue(mIntValue);
    else if (IsKind(UIInputType::Float))
        SetFloatValue(mFloatValue);
    CommitIfChanged();
}

void Inputbox::DropFocus()
{
    // Through the UI, which also forgets the focused frame and stops the
    // platform's text input.
    UI* ui = UI::Get();
    if (ui && ui->mFocusedWidget == this)
        ui->SetFocus(nullptr, nullptr);
}

void Inputbox::Copy()
{
    ke::system::CopyTextToClipboard(mFrame.text->GetSelectedText());
}

void Inputbox::Cut()
{
    Copy();
    mFrame.text->InsertText(std::string());
    OnTextEdited();
}

void Inputbox::Paste()
{
    const uint64_t generation = ++mPasteGeneration;
    const std::weak_ptr<Widget> weak = mSharedPtr;
    ke::system::RequestTextFromClipboard([weak, generation](const std::string& text) {
        const std::shared_ptr<Widget> held = weak.lock();
        if (!held || held->mDestroyed || text.empty())
            return;
        auto& box = static_cast<Inputbox&>(*held);
        if (!box.HasFocus() || box.mPasteGeneration != generation)
            return;
        box.mFrame.text->InsertText(text);
        box.OnTextEdited();
    });
}

void Inputbox::OnKeyDown(uint32_t key)
{
    const Modifiers held = HeldModifiers();
    UIText& text = *mFrame.text;
    switch (key)
    {
    case SDL_SCANCODE_V:
        if (held.CtrlOnly())
            Paste();
        return;
    case SDL_SCANCODE_INSERT:
        if (held.ShiftOnly())
            Paste();
        else if (held.CtrlOnly())
            Copy();
        return;
    case SDL_SCANCODE_C:
        if (held.CtrlOnly())
            Copy();
        return;
    case SDL_SCANCODE_X:
        if (held.CtrlOnly())
            Cut();
        return;
    case SDL_SCANCODE_DELETE:
        if (held.ShiftOnly())
            Cut();
        else if (text.DeleteForward())
            OnTextEdited();
        return;
    case SDL_SCANCODE_A:
        if (held.CtrlOnly())
            text.SelectAll();
        return;
    case SDL_SCANCODE_BACKSPACE:
        if (text.DeleteBackward())
            OnTextEdited();
        return;
    case SDL_SCANCODE_TAB:
        if (IsMultiLine() && text.InsertTab())
            OnTextEdited();
        return;
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER:
        if (IsMultiLine())
        {
            text.InsertLineFeed();
            OnTextEdited();
            return;
        }
        text.EndSelection();
        DropFocus();
        return;
    case SDL_SCANCODE_HOME:
        if (held.shift)
            text.ExtendSelectionTo(0);
        else
            text.SetCaret(0);
        return;
    case SDL_SCANCODE_END:
        if (held.shift)
            text.ExtendSelectionTo(text.text.size());
        else
            text.SetCaret(text.text.size());
        return;
    case SDL_SCANCODE_RIGHT: text.MoveCaretRight(held.ctrl, held.shift); return;
    case SDL_SCANCODE_LEFT: text.MoveCaretLeft(held.ctrl, held.shift); return;
    case SDL_SCANCODE_DOWN: text.MoveCaretDown(held.shift); return;
    case SDL_SCANCODE_UP: text.MoveCaretUp(held.shift); return;
    default: return;
    }
}

void Inputbox::OnTextInput(const std::string& typed)
{
    UIText& text = *mFrame.text;
    text.DeleteSelection();
    text.EndSelection();
    const uint64_t at = std::min<uint64_t>(text.caret, text.text.size());
    std::string value = text.text;
    value.insert(at, typed);
    text.SetString(value);
    text.SetCaret(at + typed.size());
    OnTextEdited();
}

void Inputbox::OnPressStart(UIFrame* frame, TVector2<float> position, uint8_t clicks)
{
    UI* ui = UI::Get();
    if (!ui || !IsPressedHere(*this))
        return;
    ui->mPressCaptured = false;
    UIText& text = *mFrame.text;
    if (frame && frame == mPrefixFrame && !IsKind(UIInputType::Text))
    {
        ui->mDragArmed = true;
        text.EndSelection();
        text.ResetCaret();
        text.editing = false;
        ui->mDragLastPos = position;
        ui->mDragStartInt = mIntValue;
        ui->mDragStartFloat = mFloatValue;
        ui->mDragRemainder = 0;
        // The scrub begins the edit again from the current value: what the
        // user typed before is committed first, or its commit would be lost.
        if (mEdited && HasFocus())
        {
            CommitIfChanged();
            if (mDestroyed)
                return;
        }
        BeginEdit();
        // A finger stays where it is: only the mouse gets the endless sweep.
        if (!ui->IsTouchMode())
            ui->BeginScrub(position);
        return;
    }
    ui->mDragArmed = false;
    text.editing = true;
    text.MarkDirty();
    if (clicks == 3)
        text.SelectAll();
    else if (clicks == 2)
        text.SelectWordAt(position);
    else if (HeldModifiers().shift)
        text.ExtendSelectionTo(text.HitTest(position));
    else
    {
        text.PlaceCaretAt(position);
        text.selecting = true;
    }
}

void Inputbox::OnMouseMove(UIFrame* /*frame*/, TVector2<float> position)
{
    UI* ui = UI::Get();
    // Only a drag selects or scrubs: the UI can keep naming the box as
    // pressed after the button went up (a drop or a resize ended the press).
    if (!ui || !IsPressedHere(*this) || Input::Instance().RoutedButtonsHeld().count(SDL_BUTTON_LEFT) == 0)
        return;
    UIText& text = *mFrame.text;
    if (ui->mDragArmed && !ui->mPressCaptured)
    {
        if (std::fabs(position.x - ui->mDragLastPos.x) > kScrubThreshold ||
            std::fabs(position.y - ui->mDragLastPos.y) > kScrubThreshold)
        {
            text.EndSelection();
            text.ResetCaret();
            ui->mPressCaptured = true;
            ui->mDragLastPos = position;
            ui->mDragStartInt = mIntValue;
            ui->mDragStartFloat = mFloatValue;
            ui->mDragRemainder = 0;
            ui->mCursorRequest = kCursorResizeEW;
        }
        return;
    }
    if (!ui->mPressCaptured)
    {
        if (text.selecting)
            text.ExtendSelectionTo(text.HitTest(position));
        return;
    }
    ScrubStep(position);
}

void Inputbox::ScrubStep(TVector2<float> position)
{
    UI& ui = *UI::Get();
    const double delta = static_cast<double>(position.x - ui.mDragLastPos.x) -
                         static_cast<double>(position.y - ui.mDragLastPos.y);
    const Modifiers held = HeldModifiers();
    double speed = held.shift ? 0.1 : 1.0;
    if (held.ctrl)
        speed *= 10;
    if (IsKind(UIInputType::Int))
    {
        const double v = speed * delta + ui.mDragRemainder;
        const double n = std::trunc(v);
        ui.mDragRemainder = v - n;
        if (n != 0)
        {
            // Saturating: a scrub at the end of the int64 range stays there.
            const int64_t step = SaturatingInt64(n);
            const int64_t moved = step > 0 ? (mIntValue > INT64_MAX - step ? INT64_MAX : mIntValue + step)
                                           : (mIntValue < INT64_MIN - step ? INT64_MIN : mIntValue + step);
            const int64_t before = mIntValue;
            SetIntValue(moved);
            // Held at the end of the range: no change, no event.
            if (mIntValue != before)
                PropagateChangeUp();
        }
    }
    else if (IsKind(UIInputType::Float))
    {
        const double width = static_cast<double>(mFloatRange.b) - static_cast<double>(mFloatRange.a);
        double step = 0;
        if (mWrap > 0)
            step = mWrap / kScrubSweep;
        else if (mFloatRange.a != mFloatRange.b && width > 0 && width <= kMaxSweptRange)
            step = width / kScrubSweep;
        else
            step = std::max(std::fabs(mFloatValue), 1.0) * kRelativeStep;
        step *= speed;
        const double v = step * delta + mFloatValue + ui.mDragRemainder;
        double r = v;
        if (step > 0)
        {
            const double digits = std::clamp(-std::floor(std::log10(step)), 0.0, 12.0);
            const double p = std::pow(10.0, digits);
            r = std::round(p * v) / p;
        }
        // An infinite or NaN value leaves no residue to carry.
        ui.mDragRemainder = std::isfinite(v - r) ? v - r : 0;
        // A drag never makes a number infinite or NaN (a step past the
        // largest double, an infinite wrap window, a NaN being dragged):
        // such a step keeps the value and reports no change.
        if (std::isfinite(r) && FloatChanged(r, mFloatValue))
        {
            const double before = mFloatValue;
            SetFloatValue(r);
            if (FloatChanged(mFloatValue, before))
                PropagateChangeUp();
        }
    }
    ui.mDragLastPos = position;
}

void Inputbox::OnPressCancel()
{
    UI* ui = UI::Get();
    if (!ui)
        return;
    if (ui->mPressCaptured)
    {
        if (IsKind(UIInputType::Float))
            SetFloatValue(ui->mDragStartFloat);
        else
            SetIntValue(ui->mDragStartInt);
        PropagateChangeUp();
    }
    ui->mPressCaptured = false;
    ui->mDragArmed = false;
    mFrame.text->EndSelection();
    ui->EndScrub();
}

void Inputbox::OnPress(UIFrame* frame, TVector2<float> /*position*/)
{
    UI* ui = UI::Get();
    if (!ui || !IsPressedHere(*this))
        return;
    if (ui->mPressCaptured)
        CommitIfChanged();
    ui->mPressCaptured = false;
    ui->mDragArmed = false;
    ui->EndScrub();
    UIFrame* under = frame ? frame : &mFrame;
    if (under->text && (!under->text->selecting || under->text->selAnchor == under->text->caret))
        under->text->EndSelection();
}
} // namespace ke::ui
