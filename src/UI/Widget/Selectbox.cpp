/*
 * Shows one entry of a string list in a box and opens a popup window of buttons to pick another.
 * The selection is a 0-based index that may lie outside the list, so each reader checks the range
 * before using it. A press notes whether the popup was open, and the release then either leaves it
 * closed or calls OpenList, which builds window and buttons anew. ChooseEntry changes the index
 * and reports it upwards through CommitIndex, whereas the value setters refresh the shown text
 * without such a report. Lua sees the index 1-based.
 */
#include "UI/Widget/Selectbox.h"

#include "Core/File/XFile.h"
#include "UI/UI.h"
#include "UI/UILua.h"
#include "UI/UIFont.h"
#include "UI/UIGlyph.h"
#include "UI/UIScroll.h"
#include "UI/UIStyleConfig.h"
#include "UI/UITextUtf8.h"
#include "UI/Widget/Button.h"
#include "UI/Widget/Inputbox.h"
#include "UI/Widget/WidgetLuaApi.h"
#include "UI/Window.h"

#include <algorithm>
#include <stdexcept>

namespace ke::ui
{
namespace
{
constexpr uint16_t kSelectboxVersion = 1;
// The list shows at most this many entries before it scrolls.
constexpr float kMaxShownEntries = 10.5F;
// This gap and the margin below are in logical units and need UnitsToPx before they meet frame
// rectangles.
constexpr float kListGap = 5;
constexpr float kScreenMargin = 8;

using ke::lua::Reference;

// Used for the box's own padding and for the list's width, so both leave the same room beside the
// text. A change to one must stay in step with the other.
float SidePadding(const StyleConfig& config)
{
    return config.menuPad + config.menuItemInset + config.padding.x;
}
} // namespace

Selectbox::Selectbox()
{
    SetDefaults();
}

Selectbox::Selectbox(Widget* parent) : Widget(parent)
{
    SetDefaults();
}

void Selectbox::SetDefaults()
{
    const StyleConfig& config = GetConfig();
    // The field is set directly because the box uses the frame's glyph as its own fill, which the
    // next lines set up.
    mBgFrame = false;
    mFrame.SetGlyph("solid", UITextureScaleMode::FrameStretch);
    mFrame.SetGlyphColor(config.buttonBgNormal);
    mFrame.SetSizeAndSizing({200, 30}, UISizeType::Units, UISizeType::Units);
    mFrame.SetPaddingWithMode({SidePadding(config), config.paddingText.y}, UIPropertyMode::Override);
    // SetShownText writes to this frame without a check, so it must exist before any text is set.
    mTextFrame = mFrame.AddSubFrame();
    mTextFrame->SetSizeAndSizing({100, 100}, UISizeType::Percent, UISizeType::Percent);
    mTextFrame->SetPaddingWithMode({0, 0}, UIPropertyMode::Override);
    mArrowFrame = mFrame.AddSubFrame();
    mArrowFrame->SetGlyph("arrow down", UITextureScaleMode::Stretch);
    mArrowFrame->SetSizeAndSizing({24, 24}, UISizeType::Units, UISizeType::Units);
    mArrowFrame->SetMarginWithMode({-4, 0}, UIPropertyMode::Override);
    mArrowFrame->SetPaddingWithMode({0, 0}, UIPropertyMode::Override);
    mArrowFrame->alignSelf = UIAlign::Center;
}

uint64_t Selectbox::GetMemoryUsage() const
{
    uint64_t size = CalcMemoryUsage() + sizeof(Selectbox) - sizeof(Widget);
    for (const std::string& entry : mValues)
        size += sizeof(std::string) + entry.capacity();
    return size;
}

void Selectbox::RefreshStyle()
{
    // The text stays: a box that shows "(mixed values)" keeps showing it.
    mFrame.SetGlyphColor(GetConfig().buttonBgNormal);
}

void Selectbox::ApplyTextStyle()
{
    Widget::ApplyTextStyle();
    // The off background frame took the glyph; its colour stayed.
    if (!mBgFrame)
        mFrame.SetGlyph("solid", UITextureScaleMode::FrameStretch);
    // Writes the entry again and with it the box's font size and alignment, after the base step
    // has styled the text.
    RefreshText();
}

ke::lua::Reference Selectbox::GetLuaValue(lua_State* L) const
{
    // Index + 1 wraps for the largest index rather than overflowing.
    return ke::lua::MakeReference(L, static_cast<lua_Integer>(static_cast<uint64_t>(mIndex) + 1));
}

void Selectbox::OnHover()
{
    // The hover, focus and press handlers each just set the fill colour. No state is kept, so the
    // latest event decides the look.
    mFrame.SetGlyphColor(GetConfig().buttonBgHover);
}

void Selectbox::OnHoverEnd()
{
    mFrame.SetGlyphColor(GetConfig().buttonBgNormal);
}

void Selectbox::OnFocus()
{
    mFrame.SetGlyphColor(GetConfig().buttonBgNormal);
}

void Selectbox::OnFocusEnd()
{
    mFrame.SetGlyphColor(GetConfig().buttonBgNormal);
}

void Selectbox::OnPressStart(UIFrame* /*frame*/, TVector2<float> /*position*/, uint8_t /*button*/)
{
    mFrame.SetGlyphColor(GetConfig().buttonBgPress);
    // Must be read before the reference is dropped in the next line, as OnPress could no longer
    // find out. On a first click no list is open, so the release opens one. On a click with the
    // list open the flag is true, and the release clears it without opening a new list.
    mCloseOnRelease = GetListWindow() != nullptr;
    mListWindow.reset();
}

void Selectbox::OnPressCancel()
{
    // The flag from the press start can stay as it is, because the next OnPressStart sets it
    // afresh.
    mFrame.SetGlyphColor(GetConfig().buttonBgNormal);
}

void Selectbox::OnPress(UIFrame* /*frame*/, TVector2<float> /*position*/)
{
    mFrame.SetGlyphColor(GetConfig().buttonBgHover);
    if (mCloseOnRelease)
    {
        mCloseOnRelease = false;
        return;
    }
    OpenList();
}

Window* Selectbox::GetListWindow() const
{
    // The reference is weak, so it does not keep the window alive, and a window already marked
    // destroyed counts as none. The cast is valid because OpenList stores a Window here. The raw
    // pointer returned holds no ownership and is meant for immediate use.
    const std::shared_ptr<Widget> window = mListWindow.lock();
    return window && !window->mDestroyed ? static_cast<Window*>(window.get()) : nullptr;
}

void Selectbox::SetShownText(const std::string& text)
{
    // Comes first because it provides the text object that the next line dereferences.
    mTextFrame->SetText(text);
    UIText& shown = *mTextFrame->text;
    shown.SetAlign({0, 0.5F});
    // Compiling the text again is asked for only when size or tightness really differs. The factor
    // 20 also appears in EntryWidthPx, and the two must agree or the list's width would not match
    // its text.
    if (shown.fontSize != mFontSize * 20 || !shown.tightY)
    {
        shown.fontSize = mFontSize * 20;
        shown.tightY = true;
        shown.compiled = false;
        shown.MarkDirty();
    }
}

void Selectbox::RefreshText()
{
    // The setters do not limit the index to the list, so it can point outside. It is kept then: a
    // value of 3 set on an empty list shows "no value", and the third entry appears once SetValues
    // brings three.
    const bool inside = mIndex >= 0 && static_cast<uint64_t>(mIndex) < mValues.size();
    SetShownText(inside ? mValues[static_cast<size_t>(mIndex)] : std::string("no value"));
}

void Selectbox::CommitIndex()
{
    RefreshText();
    PropagateChangeUp();
}

void Selectbox::ChooseEntry(int64_t index)
{
    // Picking the current entry again reports no change.
    if (index == mIndex)
        return;
    SetIndex(index);
    CommitIndex();
}

std::string Selectbox::GetValueStr() const
{
    // Outside the list the result is an empty string, not the "no value" text shown in the box.
    if (mIndex < 0 || static_cast<uint64_t>(mIndex) >= mValues.size())
        return {};
    return mValues[static_cast<size_t>(mIndex)];
}

void Selectbox::SetLuaValue(const Reference& value)
{
    const bool noValue = IsNoValue(value);
    SetShowNoValue(noValue);
    if (noValue)
    {
        // The index is left alone, so GetLuaValue still returns the earlier selection while this
        // text is shown.
        SetShownText("(mixed values)");
        return;
    }
    if (value.Type() != LUA_TNUMBER)
        throw std::runtime_error("Selectbox::SetValue : Invalid value type");
    // Lua integers are taken in full 64 bits, since a detour through double would lose digits
    // above 2^53. Floats need the saturating conversion because casting an out-of-range double to
    // an integer is undefined in C++.
    const int64_t number = value.Is<lua_Integer>() ? LuaObjectToInteger(value) : SaturatingInt64(value.As<double>());
    // value - 1 wraps for the smallest integer rather than overflowing.
    mIndex = static_cast<int64_t>(static_cast<uint64_t>(number) - 1);
    RefreshText();
}

void Selectbox::SetValueStr(const std::string& text)
{
    // With duplicate entries the first one is chosen. A text that is not in the list leaves the
    // selection unchanged.
    const auto found = std::find(mValues.begin(), mValues.end(), text);
    if (found == mValues.end())
        return;
    mIndex = found - mValues.begin();
    RefreshText();
}

void Selectbox::SetValues(std::vector<std::string> values)
{
    // An open list shows the old entries and its buttons choose by
    // position: a click there would pick whatever entry sits there now.
    if (values != mValues)
        UI::HideWidget(GetListWindow());
    // The selection is a position and does not follow its text: with index 1, replacing {a, b} by
    // {x, y} changes the shown entry from b to y.
    mValues = std::move(values);
    RefreshText();
}

// Adds up the glyph advances in pixels. Advances are measured at the font's nominal size and
// scaled: an advance of 10 at nominal size 40 counts as 5 when drawn at 20 px. Characters without
// a glyph add nothing.
float Selectbox::EntryWidthPx(const std::string& entry) const
{
    const UI* ui = UI::Get();
    const UIFont* font = ui ? ui->GetFontRegular().get() : nullptr;
    // Guards the division below. A width of 0 is harmless to the caller, which makes the list at
    // least as wide as the box.
    if (!font || font->nominalSize <= 0)
        return 0;
    const float size = UI::UnitsToPx(mFontSize * 20);
    float width = 0;
    uint64_t pos = 0;
    while (pos < entry.size())
        if (const UIGlyph* glyph = font->FindGlyph(Utf8Next(entry, pos)))
            width += glyph->advance * size / static_cast<float>(font->nominalSize);
    return width;
}

void Selectbox::OpenList()
{
    // Done before the early return, so the box shows the entry at its index again even if no list
    // opens.
    RefreshText();
    UI* ui = UI::Get();
    if (mValues.empty() || !ui)
        return;
    const StyleConfig& config = GetConfig();
    Window* list = ui->AddWindow(std::string());
    // The list exists only for this opening, so neither it nor its buttons are to be saved.
    list->mSave = false;
    list->SetEnableShadow(false);
    list->mResizable = false;

    float textW = 0;
    for (const std::string& entry : mValues)
        textW = std::max(textW, EntryWidthPx(entry));
    const float n = static_cast<float>(mValues.size());
    const float listW = UI::PxToUnits(textW) + 2 * SidePadding(config) + 4;
    const float boxW = UI::PxToUnits(mFrame.sizePx.x);
    const float boxH = UI::PxToUnits(mFrame.sizePx.y);
    const float contentH = n * boxH + 2 * config.menuPad;
    // With a box height of 30 and a menu pad of 4 the limit is 8 + 315 = 323: ten entries need 308
    // and fit, eleven need 338 and scroll. The half entry leaves a cut-off row in view as a hint
    // that more follows.
    const float maxH = 2 * config.menuPad + kMaxShownEntries * boxH;
    const bool tooTall = contentH > maxH;

    // Placement works in pixels on the vertical axis, against the box's upper and lower edge, so
    // every size in units is converted first.
    const PlaceResult placed =
        PlaceOnAxis(mFrame.rect[1], mFrame.rect[3], UI::UnitsToPx(std::min(contentH, maxH)), ui->mScreenSize.y,
                    UI::UnitsToPx(kListGap), UI::UnitsToPx(kScreenMargin),
                    UI::UnitsToPx(2 * config.menuPad + 2 * boxH));
    float windowW = std::max(listW, boxW);
    // Only a list that is neither shortened nor over the limit may take its height from its
    // content. Otherwise the height is fixed and the list scrolls, with extra width for the bar.
    if (!placed.shrunk && !tooTall)
    {
        list->mFrame.SetSizeAndSizing({windowW, 100}, UISizeType::Units, UISizeType::ByContent);
    }
    else
    {
        windowW = std::max(listW + config.scrollBarWidth, boxW);
        list->mFrame.SetSizeAndSizing({windowW, UI::PxToUnits(placed.size)}, UISizeType::Units, UISizeType::Units);
        list->SetThinScroll(true);
        list->SetScrollY(true);
        if (mIndex >= 0 && static_cast<uint64_t>(mIndex) < mValues.size())
        {
            const float boxHpx = UI::UnitsToPx(boxH);
            const float hpx = UI::UnitsToPx(UI::PxToUnits(placed.size));
            // Puts the selected entry in the middle of the view. With rows of 30 px, a height of
            // 323 and a pad of 4, the view is 315; index 12 gives 360 - 142.5 = 217.5. Index 2
            // would give a negative offset and becomes 0.
            const float offset = std::max(0.0F, static_cast<float>(mIndex) * boxHpx -
                                                    (hpx - 2 * UI::UnitsToPx(config.menuPad) - boxHpx) * 0.5F);
            // The layout keeps both inside the scroll range once it knows it.
            list->mScroll->pos.y = offset;
            // Position and target are set alike, so the list has no distance left to scroll when
            // it appears.
            list->mScroll->target.y = offset;
        }
    }
    list->SetPadding({config.menuPad, config.menuPad});
    list->mFrame.SetMarginWithMode({0, 0}, UIPropertyMode::Override);
    list->SetRounding(config.roundingPanel);
    list->SetBgColor(config.panelBg);

    for (size_t i = 0; i < mValues.size(); ++i)
    {
        auto* button = static_cast<Button*>(list->AddByType(kButtonTypeId, nullptr, false, false));
        if (!button)
            break;
        button->mSave = false;
        button->mFrame.SetSizeAndSizing({100, boxH}, UISizeType::Percent, UISizeType::Units);
        button->mFrame.SetMarginWithMode({0, 0}, UIPropertyMode::Override);
        button->mFrame.SetPaddingWithMode({config.menuItemInset, 0}, UIPropertyMode::Override);
        button->SetRounding(config.rounding);
        // The name counts from 1, unlike mIntVar below, which holds the 0-based position that
        // mIndex uses.
        button->mName = std::to_string(i + 1);
        button->SetLabel(mValues[i]);
        button->SetFontSize(mFontSize);
        button->SetTextAlign({0, 0.5F});
        button->mFrame.SetEndLine(true);
        // The current entry stands out by the normal button style. If the index lies outside the
        // list, all entries are transparent.
        button->SetButtonTypeValue(static_cast<uint8_t>(static_cast<int64_t>(i) == mIndex ? ButtonStyle::Normal
                                                                                         : ButtonStyle::Transparent));
        button->mCloseWindow = true;
        button->mListEntry = true;
        button->mOwnerWidget = mSharedPtr;
        button->mIntVar = static_cast<int64_t>(i);
    }

    // Shown as a popup of the box's window, on top, where the box is.
    list->SetVisible(true);
    list->SetStayOnTop(true);
    Widget* owner = FindWindow();
    // Without an enclosing window, or one without a shared pointer, the popup gets no owner.
    list->mPopupOwner = owner && owner->mSharedPtr ? std::static_pointer_cast<Window>(owner->mSharedPtr) : nullptr;
    list->mRelativeTo = UIRelativeTo::Window;
    // Placed here against the box: the per-frame fitting of popups, which
    // knows nothing of the box, leaves it alone.
    list->mPopupPlacement = false;
    ui->BringToFront(list);
    const float m = UI::UnitsToPx(kScreenMargin);
    // Keeps the list on the screen: with a width of 1000, a margin of 8 and a list of 300, a box
    // at 800 puts it at 692. The outer max makes the left margin win if the list is too wide for
    // the screen.
    const float x = std::max(m, std::min(ui->mScreenSize.x - UI::UnitsToPx(windowW) - m, mFrame.rect[0]));
    list->mFrame.SetPosAndType({x, placed.start}, UIPosType::Fixed);
    // Lets a later press or SetValues find the open list.
    mListWindow = list->mSharedPtr;
}

void Selectbox::Save(XFile& file) const
{
    // The record has no fields of its own: entries and index are not written, only the version and
    // the base record.
    file.SaveTypeVer(kSelectboxTypeId, kSelectboxVersion);
    Widget::Save(file);
}

void Selectbox::Load(XFile& file)
{
    // The version is not needed for a decision, but it must be read so that the base record starts
    // at the right place.
    file.LoadTypeVer(kSelectboxTypeId, kSelectboxVersion);
    Widget::Load(file);
}

void Selectbox::LuaReg(ke::lua::StateView state)
{
    auto type = LuaRegWidgetClass<Selectbox>(state, "Selectbox");
    type.Property(
        "value", [](Selectbox& box, lua_State* L) { return Live(box).GetLuaValue(L); },
        [](Selectbox& box, const Reference& value) { Live(box).SetLuaValue(value); });
    type.Property(
        "valueStr", [](Selectbox& box, lua_State* L) { return ke::lua::MakeReference(L, Live(box).GetValueStr()); },
        [](Selectbox& box, const Reference& value) {
            Live(box);
            box.SetValueStr(value.As<std::string>());
        });
    type.Property(
        "values",
        [](Selectbox& box, lua_State* L) {
            Live(box);
            ke::lua::Table table = ke::lua::Table::Create(L);
            for (size_t i = 0; i < box.GetValues().size(); ++i)
                table.RawSet(static_cast<lua_Integer>(i + 1), box.GetValues()[i]);
            return Reference(table);
        },
        [](Selectbox& box, const Reference& value) {
            Live(box);
            std::vector<std::string> entries;
            // Anything but a table gives an empty list and so removes all entries.
            if (value.Type() == LUA_TTABLE)
                value.As<ke::lua::Table>().ForEach([&](const Reference& /*key*/, const Reference& entry) {
                    // Entries that are not strings, numbers included, are left out and the rest
                    // close up, so positions in the box can differ from the keys in the table.
                    if (entry.Type() == LUA_TSTRING)
                        entries.push_back(entry.As<std::string>());
                });
            box.SetValues(std::move(entries));
        });
    Widget::AddLuaDocs("Selectbox")
        .AddProperties({
            {"value : int", "The current selection as a 1-based index into values (the Lua convention; the widget "
                            "stores the index 0-based)."},
            {"valueStr : string", "The current value of the selectbox as a string."},
            {"values : table", "The list of values in the selectbox."},
        })
        .PushToLua(state);
}
} // namespace ke::ui
