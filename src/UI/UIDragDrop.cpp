// Drag and drop: the drag record of the UI manager, its preview windows and
// the order of the drop calls (see UI.h).

#include "UI/UIDragDrop.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Core/Asset/Assets.h"
#include "Core/KEAny/KEAny.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/KEType/KEType.h"
#include "Core/System/Log.h"
#include "Core/Math/ServerRef.h"
#include "Core/UI/Input.h"
#include "UI/UI.h"
#include "UI/UIStyleConfig.h"
#include "UI/Widget/Button.h"
#include "UI/Widget/Label.h"
#include "UI/Widget/Panel.h"
#include "UI/Window.h"

#include <algorithm>
#include <array>
#include <exception>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

namespace ke::ui
{
namespace
{
// StartDragNow indexes mDragLines up to this count, so the array has to hold at least as many
// labels. With more items than rows, the last row becomes the "and N more" line.
constexpr size_t kDragLineCount = 10;
// Values for mCursorRequest, where 0 is taken as no request at all. ApplyCursorRequest clears the
// request once a frame, so a shape has to be asked for again whenever it should change.
constexpr uint8_t kCursorArrow = 1;
constexpr uint8_t kCursorDragging = 11;
constexpr uint8_t kCursorDropAccepted = 17;

// The cast is unchecked: T has to be the type that GetType() reports, which the callers here test
// first. The reference points into the value and lives no longer than its object.
template <typename T>
const T& ValueOf(const KEAny& value)
{
    return *static_cast<const T*>(value.GetObject());
}

// Null and empty names both become "Unknown", so a label built from a type is never blank.
std::string TypeNameOrUnknown(KEType type)
{
    const char* name = KETypeToName(type);
    return name && *name ? std::string(name) : std::string("Unknown");
}

// A description that cannot be made must not stop the drag.
DragItemText DescribeOrUnknown(const KEAny& value)
{
    // StartDragNow calls this when the drag is already marked as running; an exception let through
    // would leave the drag on with its preview half set up.
    try
    {
        return DescribeDragItem(value);
    }
    catch (const std::exception& error)
    {
        KE_LOG_ERROR("UI::StartDragNow - cannot describe the dragged value: {}", error.what());
        return {"Unknown", std::string()};
    }
}

// A small unsaved window of the preview: no header, no input, placed at
// absolute pixels.
Window* AddPreviewWindow(UI& ui, const std::string& name)
{
    Window* window = ui.AddWindow(name);
    window->mSave = false;
    window->mRelativeTo = UIRelativeTo::Window;
    window->mFrame.absolutePos = true;
    window->SetHeader(false);
    // DragHitTest skips windows with this flag. The preview sits centred under the pointer and in
    // front, so without the flag it would be hit in place of the widget below it.
    window->mNoInput = true;
    window->mResizable = false;
    return window;
}

// The cast trusts typeId to be the id of T. The callers use the result at once, without a null
// test.
template <typename T>
T* AddChild(Widget& parent, uint16_t typeId)
{
    return static_cast<T*>(parent.AddByType(typeId, nullptr, false, true));
}

// A panel stripped of frame, glyph, padding and margin, so that it takes exactly the size given.
// BuildDragCard also uses it as a bare spacer, 18.6 by 1 between picture and text.
Panel* AddPlainPanel(Widget& parent, TVector2<float> size, UISizeType x, UISizeType y)
{
    auto* panel = AddChild<Panel>(parent, kPanelTypeId);
    panel->SetBgFrame(false);
    panel->mBgFrame = false;
    panel->mFrame.SetGlyph(std::string(), UITextureScaleMode::Stretch);
    panel->mFrame.SetSizeAndSizing(size, x, y);
    panel->mFrame.SetPaddingWithMode({0, 0}, UIPropertyMode::Override);
    panel->mFrame.SetMarginWithMode({0, 0}, UIPropertyMode::Override);
    return panel;
}

Label* AddLineLabel(Widget& parent)
{
    auto* label = AddChild<Label>(parent, kLabelTypeId);
    label->mFrame.SetSizeAndSizing({0, 0}, UISizeType::ByContent, UISizeType::ByContent);
    label->mFrame.SetEndLine(true);
    label->mFrame.SetPaddingWithMode({0, 0}, UIPropertyMode::Override);
    label->mFrame.SetMarginWithMode({0, 0}, UIPropertyMode::Override);
    return label;
}

// Finds the deepest visible widget under the point. A widget is searched only if the point is in
// its own rectangle, so a child that sticks out of its parent is not hit there.
Widget* HitInTree(Widget& widget, TVector2<float> p)
{
    if (widget.mDestroyed || !widget.IsVisible())
        return nullptr;
    // Left and top edges belong to the rectangle, right and bottom do not: of two neighbours
    // meeting at x = 100, only the right one is hit at 100.
    const auto& r = widget.mFrame.rect;
    if (!(p.x >= r[0] && p.x < r[2] && p.y >= r[1] && p.y < r[3]))
        return nullptr;
    // Later children are tried first, so where siblings overlap the last one wins.
    for (auto child = widget.mChildren.rbegin(); child != widget.mChildren.rend(); ++child)
        if (Widget* hit = HitInTree(**child, p))
            return hit;
    return &widget;
}
} // namespace

// Returns null when the parent makes no child. The label is handed out as a shared pointer, so it
// stays in memory while the caller holds it.
std::shared_ptr<Label> UI::AddDragLabel(Widget& parent)
{
    Widget* added = parent.AddByType(kLabelTypeId, nullptr, false, true);
    if (!added)
        return nullptr;
    auto label = std::static_pointer_cast<Label>(added->mSharedPtr);
    label->mFrame.SetSize({0, 0});
    label->mFrame.SetSizeTypeX(UISizeType::ByContent);
    label->SetSizingY(UISizeType::ByContent);
    label->mFrame.SetEndLine(true);
    label->SetFontSize(1.0F);
    label->mFrame.SetMargin({0, 0});
    label->mFrame.SetMarginMode(UIPropertyMode::Override);
    label->SetPadding({0, 0});
    label->SetPaddingMode(UIPropertyMode::Override);
    return label;
}

DragItemText DescribeDragItem(const KEAny& value)
{
    DragItemText text{"Unknown", std::string()};
    switch (value.GetType())
    {
    case CoreTypeId::Asset:
        // A null asset pointer leaves the text at "Unknown" with an empty name.
        if (const std::shared_ptr<Asset>& asset = ValueOf<std::shared_ptr<Asset>>(value))
            text = {TypeNameOrUnknown(asset->type), asset->name};
        break;
    case CoreTypeId::AssetLink:
    {
        AssetLink link = value.AsAssetLink();
        text = {TypeNameOrUnknown(link.type), link.GetAssetName()};
        break;
    }
    case CoreTypeId::ServerObject: text = {"Object", ValueOf<ServerObject>(value).name}; break;
    case CoreTypeId::ServerComponent: text = {TypeNameOrUnknown(ValueOf<ServerComponent>(value).type), ""}; break;
    default: break;
    }
    if (text.type.empty())
        text.type = "Unknown";
    return text;
}

// Walks the windows from the end of mZOrder, the front, to the back. A window that is not hit lets
// the search go on to the ones behind it; null means that nothing lies under the point.
Widget* UI::DragHitTest(TVector2<float> position) const
{
    for (auto window = mZOrder.rbegin(); window != mZOrder.rend(); ++window)
    {
        if (!(*window)->IsVisible() || (*window)->mNoInput)
            continue;
        if (Widget* hit = HitInTree(**window, position))
            return hit;
    }
    return nullptr;
}

// Builds the card once and leaves it hidden; later drags only change its texts and visibility. The
// members set here are plain pointers into the window's widget tree, so ForgetDragPreview has to
// clear them when one of these widgets goes away.
void UI::BuildDragCard()
{
    const StyleConfig& config = GetConfig();
    Window* card = AddPreviewWindow(*this, "__drag_tooltip");
    card->mFrame.SetSizeAndSizing({0, 0}, UISizeType::ByContent, UISizeType::ByContent);
    card->SetPadding({9.3F, 9.3F});
    card->SetRounding(18.6F);
    card->SetBgColor(config.windowBg);
    Panel* thumb = AddPlainPanel(*card, {68, 68}, UISizeType::Units, UISizeType::Units);
    thumb->SetBgFrame(true);
    thumb->mFrame.SetGlyph("solid", UITextureScaleMode::FrameStretch);
    thumb->mFrame.SetGlyphColor(config.panelBg);
    thumb->SetRounding(9.3F);
    thumb->mFrame.alignItems = UIAlign::Center;
    thumb->mFrame.alignSelf = UIAlign::Center;
    auto* icon = AddChild<Button>(*thumb, kButtonTypeId);
    icon->mFrame.SetSizeAndSizing({68, 68}, UISizeType::Units, UISizeType::Units);
    icon->SetButtonTypeValue(static_cast<uint8_t>(ButtonStyle::Silent));
    icon->SetIcon("file");
    icon->SetIconSize(37);
    icon->mFrame.SetPaddingWithMode({0, 0}, UIPropertyMode::Override);
    icon->mFrame.SetMarginWithMode({0, 0}, UIPropertyMode::Override);
    icon->SetTextColor(config.textLabel);
    AddPlainPanel(*card, {18.6F, 1}, UISizeType::Units, UISizeType::Units);
    Panel* column = AddPlainPanel(*card, {1, 1}, UISizeType::ByContent, UISizeType::ByContent);
    Label* title = AddLineLabel(*column);
    title->SetFontBold(true);
    Label* subtitle = AddLineLabel(*column);
    subtitle->SetFontSize(0.85F);
    subtitle->SetTextColor(config.textLabel);
    // All rows are made up front, so that a drag of several items only has to fill and show the
    // ones it needs.
    for (Widget*& line : mDragLines)
        line = AddLineLabel(*column);
    AddPlainPanel(*card, {15.5F, 1}, UISizeType::Units, UISizeType::Units);
    card->SetVisible(false);
    mDragTooltipWindow = card;
    mDragThumbPanel = thumb;
    mDragIcon = icon;
    mDragTextColumn = column;
    mDragTitle = title;
    mDragSubtitle = subtitle;
}

// The counterpart of the card for a drag that has a picture: a fixed 180 by 180 window with a
// clear background and border and no shadow, filled by one panel that StartDragNow gives the
// texture.
void UI::BuildDragThumb()
{
    Window* picture = AddPreviewWindow(*this, "__drag_thumb");
    picture->mFrame.SetSizeAndSizing({180, 180}, UISizeType::Units, UISizeType::Units);
    picture->SetPadding({0, 0});
    picture->SetBgColor({0, 0, 0, 0});
    picture->mFrame.SetBorderColor({0, 0, 0, 0});
    picture->SetEnableShadow(false);
    Panel* image = AddPlainPanel(*picture, {100, 100}, UISizeType::Percent, UISizeType::Percent);
    image->SetTextureColor({255, 255, 255, 230});
    image->SetRounding(26);
    picture->SetVisible(false);
    mDragThumbWindow = picture;
    mDragThumbImage = image;
}

// Takes a widget that is going away; its pointer is only compared, never followed. Losing any one
// part of the card drops every pointer to it, and the next StartDragNow builds a new card, so no
// half card is ever filled in.
void UI::ForgetDragPreview(const Widget* widget)
{
    const auto isIn = [widget](const auto& parts) {
        return std::find(std::begin(parts), std::end(parts), widget) != std::end(parts);
    };
    const std::array<const Widget*, 6> card{mDragTooltipWindow, mDragTextColumn, mDragThumbPanel,
                                            mDragIcon,          mDragSubtitle,   mDragTitle};
    if (isIn(card) || isIn(mDragLines))
    {
        // EndDrag hides the window through this pointer, which is about to be cleared, so it has
        // to be hidden now. When the window itself is the widget going away, it is left alone.
        if (widget != mDragTooltipWindow && mDragTooltipWindow)
            mDragTooltipWindow->SetVisible(false);
        DropDragCard();
    }
    if (widget == mDragThumbWindow || widget == mDragThumbImage)
    {
        if (widget != mDragThumbWindow && mDragThumbWindow)
            mDragThumbWindow->SetVisible(false);
        DropDragThumb();
    }
}

// Forgets the pointers without deleting a widget. They are cleared together because StartDragNow
// tests mDragTooltipWindow alone to decide whether the whole card has to be built.
void UI::DropDragCard()
{
    mDragTooltipWindow = nullptr;
    mDragTextColumn = nullptr;
    mDragThumbPanel = nullptr;
    mDragIcon = nullptr;
    mDragSubtitle = nullptr;
    mDragTitle = nullptr;
    mDragLines.fill(nullptr);
}

// The same for the picture window and its panel, with mDragThumbWindow as the pointer that
// StartDragNow tests.
void UI::DropDragThumb()
{
    mDragThumbWindow = nullptr;
    mDragThumbImage = nullptr;
}

// Sets the drag state first, then fills the preview from the payload and items, and shows either
// the picture or the card. The source is held through its shared pointer and may be null.
void UI::StartDragNow(Widget* source, KEAny payload, std::vector<KEAny> items)
{
    if (mDragging)
        kelogerr("UI::StartDragNow - Drag already in progress");
    HideTooltip();
    mDragSource = source ? source->mSharedPtr : nullptr;
    if (source)
        source->MarkLayoutDirty();
    mDragPayload = std::move(payload);
    mDragItems = std::move(items);
    mDragging = true;
    mExternalDrag = false;
    mCursorRequest = kCursorDragging;
    // The DragSession handlers run inside this call, so the payload, the items and mDragging are
    // already in place by now.
    SetDropHighlights(true);

    if (!mDragTooltipWindow)
        BuildDragCard();
    if (!mDragThumbWindow)
        BuildDragThumb();
    mDragTooltipWindow->SetStayOnTop(true);
    mDragThumbWindow->SetStayOnTop(true);

    DragItemText shown = DescribeOrUnknown(mDragPayload);
    // A name or type set beforehand replaces the described one. Both are seen only with fewer than
    // two items, since the list form does not use them.
    if (!mDragName.empty())
        shown.name = mDragName;
    if (!mDragType.empty())
        shown.type = mDragType;
    // An empty item list counts as a single drag, described by the payload alone.
    const size_t n = mDragItems.size();
    mDragThumbPanel->SetVisible(n < 2);
    auto* subtitle = static_cast<Label*>(mDragSubtitle);
    auto* title = static_cast<Label*>(mDragTitle);
    if (n < 2)
    {
        subtitle->SetText(shown.type);
        title->SetText(shown.name);
        title->SetVisible(!shown.name.empty());
        for (Widget* line : mDragLines)
            line->SetVisible(false);
    }
    else
    {
        subtitle->SetText(std::to_string(n) + " assets");
        title->SetVisible(false);
        for (size_t i = 0; i < kDragLineCount; ++i)
        {
            auto* line = static_cast<Label*>(mDragLines[i]);
            // With 12 items rows 0 to 8 show nine names and row 9 says "and 3 more", 12 - 9. With
            // exactly 10 items every row shows a name.
            if (n > kDragLineCount && i == kDragLineCount - 1)
            {
                line->SetText("and " + std::to_string(n - (kDragLineCount - 1)) + " more");
                line->SetVisible(true);
            }
            else if (i < n)
            {
                const DragItemText item = DescribeOrUnknown(mDragItems[i]);
                line->SetText(item.name.empty() ? item.type : item.name);
                line->SetVisible(true);
            }
            else
            {
                line->SetVisible(false);
            }
        }
    }

    // The picture: the dragged asset's thumbnail, else a single texture
    // asset itself.
    std::shared_ptr<Asset> picture;
    // Set only for an asset payload. An asset link gives just its id, so without a thumbnail it is
    // shown on the card.
    std::shared_ptr<Asset> dragged;
    Guid id;
    if (mDragPayload.GetType() == CoreTypeId::Asset)
    {
        dragged = ValueOf<std::shared_ptr<Asset>>(mDragPayload);
        if (dragged)
            id = dragged->id;
    }
    else if (mDragPayload.GetType() == CoreTypeId::AssetLink)
    {
        id = ValueOf<AssetLink>(mDragPayload).id;
    }
    if (id != Guid())
        picture = Assets::GetThumbnailTexture(id);
    // A texture serves as its own picture. An image is looked up by its id, and the result is kept
    // only if it is a texture.
    if (!picture && n < 2 && dragged)
    {
        if (dragged->type == CoreTypeId::Texture)
            picture = dragged;
        else if (dragged->type == CoreTypeId::Image)
            picture = Assets::GetAssetById(dragged->id);
        if (picture && picture->type != CoreTypeId::Texture)
            picture.reset();
    }
    // Just one of the two windows is shown; the other may still be visible from an earlier drag
    // and is hidden below.
    Window* shownWindow = picture ? mDragThumbWindow : mDragTooltipWindow;
    Window* hiddenWindow = picture ? mDragTooltipWindow : mDragThumbWindow;
    if (picture)
        static_cast<Panel*>(mDragThumbImage)->SetTextureAsset(picture, UITextureScaleMode::Fit);
    shownWindow->SetVisible(true);
    shownWindow->mPopupOwner.reset();
    BringToFront(shownWindow);
    if (hiddenWindow->IsVisible())
        hiddenWindow->SetVisible(false);
    // Has to follow SetVisible, because MoveDragPreview skips hidden windows. Without it the
    // preview would stay at its old place until the next DragOver.
    MoveDragPreviewToPointer();
}

// Centres the visible preview on the position: a 180 by 180 window with the pointer at (500, 300)
// gets its corner at (410, 210).
void UI::MoveDragPreview(TVector2<float> position)
{
    for (Window* window : {mDragThumbWindow, mDragTooltipWindow})
        if (window && window->IsVisible())
            window->mFrame.SetPos({position.x - window->mFrame.sizePx.x * 0.5F,
                                   position.y - window->mFrame.sizePx.y * 0.5F});
}

void UI::MoveDragPreviewToPointer()
{
    MoveDragPreview(mTouchMode ? mLastTouchPos : Input::Instance().MousePos());
}

// Asks the widget under the position whether it takes the drop, then moves the drop target from
// the previous widget to the accepting one. Without a hit, or when CanDrop names nobody, the
// target becomes null.
void UI::DragOver(TVector2<float> position)
{
    std::shared_ptr<Widget> accepting;
    if (Widget* hit = DragHitTest(position))
    {
        // Keeps the hit widget alive through CanDrop, whose handlers may remove it.
        const std::shared_ptr<Widget> keep = hit->mSharedPtr;
        hit->CanDrop(&accepting, position);
    }
    // Tested only after CanDrop: if a handler ended the drag, no new target is stored.
    if (mDragging)
    {
        const std::shared_ptr<Widget> previous = mDropTarget;
        if (previous)
        {
            previous->MarkLayoutDirty();
            // A target that still accepts gets no DragLeave, only a new layout.
            if (previous != accepting)
                previous->DragLeave();
        }
        mDropTarget = accepting;
        if (accepting)
            accepting->MarkLayoutDirty();
        if (!mExternalDrag)
            mCursorRequest = accepting ? kCursorDropAccepted : kCursorDragging;
    }
    if (!mExternalDrag)
        MoveDragPreview(position);
}

// Ends a drag of either kind. The flags are cleared before DragLeave runs, so its handler already
// finds no drag in progress; the external flag is saved first because the clean-up depends on it.
void UI::EndDrag()
{
    if (mDragging)
        SetDropHighlights(false);
    const bool external = mExternalDrag;
    mDragging = false;
    mExternalDrag = false;
    // Moved out of the member, so that a nested EndDrag from the handler finds no target to leave
    // a second time, while the widget stays alive for both calls.
    if (const std::shared_ptr<Widget> target = std::move(mDropTarget))
    {
        target->MarkLayoutDirty();
        target->DragLeave();
    }
    mDropTarget.reset();
    mDragSource.reset();
    // An external drag has no preview and no cursor of ours to put back, but its payload and items
    // are released here. After a drag started by StartDragNow they stay in the members.
    if (external)
    {
        mDragPayload = KEAny();
        mDragItems.clear();
        return;
    }
    mCursorRequest = kCursorArrow;
    for (Window* window : {mDragThumbWindow, mDragTooltipWindow})
        if (window && window->IsVisible())
            window->SetVisible(false);
}

// Begins a drag that comes from outside, without preview or cursor request. It is ignored while
// any drag runs, so a repeated begin keeps the first payload.
void UI::ExternalDragBegin(KEAny payload, std::vector<KEAny> items)
{
    if (mDragging)
        return;
    mDragPayload = std::move(payload);
    mDragItems = std::move(items);
    mDragSource.reset();
    mDragging = true;
    mExternalDrag = true;
    SetDropHighlights(true);
}

void UI::ExternalDragMove(TVector2<float> position)
{
    if (mDragging && mExternalDrag)
        DragOver(position);
}

void UI::ExternalDragEnd()
{
    if (mDragging && mExternalDrag)
        EndDrag();
}

// Works with or without an ExternalDragBegin before it, and refuses while a drag of our own is
// running. Returns whether the widget under the position took the drop.
bool UI::ExternalDrop(TVector2<float> position, KEAny payload, std::vector<KEAny> items)
{
    if (mDragging && !mExternalDrag)
        return false;
    // Stored before Drop, so that its handlers find the values being dropped in the members.
    mDragPayload = std::move(payload);
    mDragItems = std::move(items);
    Widget* hit = DragHitTest(position);
    const std::shared_ptr<Widget> keep = hit ? hit->mSharedPtr : nullptr;
    const bool accepted = hit && hit->Drop(position);
    // Read again after Drop, whose handler may have ended the session. EndDrag then tells the drop
    // target to leave and clears the payload; without a session the lines below do the same for
    // the hit widget.
    if (mDragging && mExternalDrag)
    {
        EndDrag();
        return accepted;
    }
    if (hit)
        hit->DragLeave();
    mDragPayload = KEAny();
    mDragItems.clear();
    return accepted;
}

namespace
{
void DropHighlightWalk(Widget& widget, bool on)
{
    // The caller walks a copied list, which may still hold a widget that an earlier handler
    // destroyed.
    if (widget.mDestroyed)
        return;
    // Runs before the children are copied, so children added or removed by this widget's own
    // handler are taken into account.
    if (widget.HasDropHandler())
        widget.DragSession(on);
    // A copy: a handler may change the children.
    const std::vector<std::shared_ptr<Widget>> children = widget.mChildren;
    for (const auto& child : children)
        DropHighlightWalk(*child, on);
}
} // namespace

// Walks a copy of the window list, since the handlers may open or close windows. The copy keeps
// each window alive; windows opened during the walk are not visited.
void UI::SetDropHighlights(bool on)
{
    const std::vector<std::shared_ptr<Window>> windows = mWindows;
    for (const auto& window : windows)
        DropHighlightWalk(*window, on);
}
} // namespace ke::ui
