/*
 * Keeps the widget tree and the state that its widgets share: creation by type id, insertion,
 * removal and destruction, searches along the tree, style setters, event bindings and press
 * dispatch. A child is held in two lists that change together, mChildren for ownership and order
 * and the child frame's list of plain frame pointers for drawing. Setters store on the widget and
 * pass the value to its frame or text, so that a text made later can still take the stored font.
 * Layout and redraw requests travel through mWindow, which therefore has to be set again whenever
 * a subtree moves. Press dispatch checks the enabled state, runs the class hook, then the script
 * event, and may repeat both on an enclosing ButtonPanel.
 */
#include "UI/Widget/Widget.h"

#include "Core/Asset/AssetLink.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/System/Log.h"
#include "UI/UI.h"
#include "UI/UIEnums.h"
#include "UI/UIScroll.h"
#include "UI/UIStyleConfig.h"
#include "UI/Window.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <stdexcept>
#include <utility>

namespace ke::ui
{
namespace
{
std::atomic<int32_t> gNextWidgetId{1};

// Never destroyed: a widget that a process-wide store keeps (a script's
// value in Config) is freed at exit after this set would be.
std::set<const Widget*>& LiveSet()
{
    // Built on first use, so a widget constructed during static initialisation already finds the
    // set.
    static auto* live = new std::set<const Widget*>;
    return *live;
}

// Guards the index into Factories: the ids start above 300, and the highest one, 335, gives 35,
// the last of the 36 slots. Widening the accepted ids means growing that array too.
constexpr bool IsCreatableType(uint16_t typeId)
{
    return (typeId >= CoreTypeId::Button && typeId <= CoreTypeId::ButtonPanel) || typeId == CoreTypeId::Separator ||
           typeId == CoreTypeId::Graph;
}

// Indexed by type id - 300; only the creatable ids are ever set.
std::array<WidgetFactory, 36>& Factories()
{
    static std::array<WidgetFactory, 36> factories{};
    return factories;
}
} // namespace

WidgetFactory RegisterWidgetClass(uint16_t typeId, WidgetFactory factory)
{
    // The check has to come before the subtraction below, because an id under 300 would give an
    // index outside the array.
    if (!IsCreatableType(typeId))
        return nullptr;
    return std::exchange(Factories()[typeId - kWidgetTypeId], factory);
}

const std::set<const Widget*>& LiveWidgets()
{
    return LiveSet();
}

Widget::Widget()
{
    LiveSet().insert(this);
}

Widget::Widget(Widget* parent) : mParent(parent)
{
    // Runs while this is still a plain widget, so a new Window's mWindow is
    // the window around it, not itself.
    mWindow = parent ? parent->FindWindow() : nullptr;
    // The frame points back at its widget; IsFrameShown follows this link to hide the frame of an
    // invisible widget.
    mFrame.owner = this;
    mId = gNextWidgetId.fetch_add(1);
    LiveSet().insert(this);
}

Widget::~Widget()
{
    // Runs when the memory goes, not at Destroy, so a destroyed widget that someone still holds
    // stays listed.
    LiveSet().erase(this);
}

void Widget::MarkLayoutDirty()
{
    // The comparison with this stops endless recursion should a widget be its own window. Without
    // a window the request is dropped.
    if (mWindow && mWindow != this)
        mWindow->MarkLayoutDirty();
}

void Widget::RequestNextLayout()
{
    if (Window* window = TopWindow())
        window->mRelayoutNextFrame = true;
}

Window* Widget::TopWindow()
{
    // Climbs the parents rather than using mWindow, which may name a nested window. The cast turns
    // a root that is no Window into null.
    Widget* top = this;
    while (top->mParent)
        top = top->mParent;
    return dynamic_cast<Window*>(top);
}

void Widget::MarkRedraw()
{
    if (mWindow && mWindow != this)
        mWindow->MarkRedraw();
}

TVector2<float> Widget::GetDefaultPadding(const StyleConfig& config) const
{
    return config.padding;
}

TVector2<float> Widget::GetDefaultMargin(const StyleConfig& config) const
{
    return config.margin;
}

float Widget::GetDefaultRounding(const StyleConfig& config) const
{
    return config.rounding;
}

void Widget::RefreshStyle()
{
    for (const auto& child : mChildren)
        child->RefreshStyle();
}

void Widget::ApplyTextStyle()
{
    constexpr Colori kDefaultTextColor{255, 255, 255, 255};
    // Each stored value goes back through its virtual setter, so a class that overrides one also
    // updates its own parts.
    SetBgFrame(mBgFrame);
    SetFontSize(mFontSize);
    SetFontName(mFontName);
    SetTextAlign(mTextAlign);
    if (mTextColor != kDefaultTextColor)
        SetTextColor(mTextColor);
}

void Widget::ClearLuaRefs()
{
    // Covers this widget alone; children need their own call. The bindings in mEvents are function
    // names, hold nothing of the Lua state and stay.
    mEventsEx.clear();
    mCommittedValue.Reset();
}

// The caller must have set mDestroyed already, since nothing here does. The parent and window
// links are cleared last, so they still hold while the manager forgets the widget and the children
// are destroyed.
void Widget::Destroy()
{
    // The self reference may be the last one: it goes when Destroy returns.
    const std::shared_ptr<Widget> self = std::move(mSharedPtr);
    if (UI* ui = UI::Get())
        ui->ForgetWidget(this);
    mOwnerWidget.reset();
    // Moved into a local list so that code run by a child's Destroy cannot change the list being
    // walked.
    std::vector<std::shared_ptr<Widget>> children = std::move(mChildren);
    mChildren.clear();
    for (const auto& child : children)
    {
        // Destroying an earlier child may already have destroyed this one, and Destroy must not
        // run twice on an object.
        if (child->mDestroyed)
            continue;
        child->mDestroyed = true;
        child->Destroy();
    }
    children.clear();
    // These are plain pointers to frames that live inside the children, so they must not outlast
    // them.
    if (UIFrame* childFrame = GetChildFrame())
        childFrame->children.clear();
    mWindow = nullptr;
    mParent = nullptr;
}

// With three children and the sibling at index 1, before gives 1 and after gives 2; without a
// sibling the results are 0 and 3.
int32_t Widget::InsertPosition(const Widget* sibling, bool before) const
{
    if (!sibling)
        return before ? 0 : static_cast<int32_t>(mChildren.size());
    const int32_t index = IndexOfChild(sibling);
    if (index < 0)
        return -1;
    return before ? index : index + 1;
}

// Expects a position from 0 to the number of children, as InsertPosition gives. The window is not
// set here: a new child got it from its constructor, and AddExisting sets it afterwards.
void Widget::Insert(const std::shared_ptr<Widget>& widget, int32_t position, bool save)
{
    UIFrame* childFrame = GetChildFrame();
    widget->mSave = save;
    widget->mParent = this;
    widget->mFrame.parent = childFrame;
    mChildren.insert(mChildren.begin() + position, widget);
    // An input group may have no child frame; its children are then owned but enter no drawn list.
    if (!childFrame)
        return;
    // The drawn list may also hold sub-frames, so the position can lie past its end.
    auto& drawn = childFrame->children;
    // Position 3 with only two drawn frames becomes 2, which appends.
    const auto at = std::min(static_cast<size_t>(position), drawn.size());
    drawn.insert(drawn.begin() + static_cast<std::ptrdiff_t>(at), &widget->mFrame);
}

Widget* Widget::AddByType(uint16_t typeId, Widget* sibling, bool before, bool save)
{
    const WidgetFactory factory = IsCreatableType(typeId) ? Factories()[typeId - kWidgetTypeId] : nullptr;
    if (!factory)
    {
        kelogerr("Widget::AddByType: not a widget type!");
        return nullptr;
    }
    if (!GetChildFrame() && !IsInputGroup())
        return nullptr;
    // Worked out before anything is created, so a wrong sibling leaves no half-added widget
    // behind.
    const int32_t position = InsertPosition(sibling, before);
    if (position < 0)
        return nullptr;
    std::shared_ptr<Widget> child = factory(this);
    // The self reference makes the child keep itself alive until Destroy, and AddExisting and
    // InsertChildAfter require it.
    child->mSharedPtr = child;
    Insert(child, position, save);
    return child.get();
}

bool Widget::AddExisting(Widget* widget, Widget* sibling, bool before, bool save)
{
    if (!widget || (!GetChildFrame() && !IsInputGroup()))
        return false;
    // Fails for an empty self reference as well as for one that points at another object.
    if (widget->mSharedPtr.get() != widget)
    {
        kelogerr("Widget::AddExisting: widget must own itself (set mSharedPtr) before being added");
        return false;
    }
    // A widget under itself or its own descendant would own itself in a cycle.
    if (widget == this || widget->ContainsDescendant(this))
        return false;
    const int32_t position = InsertPosition(sibling, before);
    if (position < 0)
        return false;
    // Only adds: an entry in a former parent's list would remain, so the widget has to be detached
    // before it comes here.
    Insert(widget->mSharedPtr, position, save);
    // The window that construction would give: this one when it is a window.
    widget->SetWindowRecursive(FindWindow());
    return true;
}

void Widget::RemoveChild(Widget* widget)
{
    const auto found = std::find_if(mChildren.begin(), mChildren.end(),
                                    [widget](const std::shared_ptr<Widget>& child) { return child.get() == widget; });
    if (found == mChildren.end())
        return;
    // Taken from the drawn list first, so the frame is no longer drawn from here while the
    // handlers run.
    if (UIFrame* childFrame = GetChildFrame())
        childFrame->RemoveDrawChild(&widget->mFrame);
    if (!widget->mDestroyed)
    {
        widget->mDestroyed = true;
        // Its hover and focus end run handlers, which may change this list.
        widget->Destroy();
    }
    // Searched again because a handler may have added or removed children, which makes the earlier
    // iterator invalid or leaves the entry already gone.
    const auto entry = std::find_if(mChildren.begin(), mChildren.end(),
                                    [widget](const std::shared_ptr<Widget>& child) { return child.get() == widget; });
    if (entry != mChildren.end())
        mChildren.erase(entry);
    // Comes after the erase, so the hook sees the child list without the widget.
    OnChildRemoved(widget);
}

int32_t Widget::IndexOfChild(const Widget* widget) const
{
    for (size_t i = 0; i < mChildren.size(); ++i)
        if (mChildren[i].get() == widget)
            return static_cast<int32_t>(i);
    return -1;
}

// The widget itself does not count, which is why AddExisting and InsertChildAfter compare with
// this separately.
bool Widget::ContainsDescendant(const Widget* widget) const
{
    for (const auto& child : mChildren)
        if (child.get() == widget || child->ContainsDescendant(widget))
            return true;
    return false;
}

Widget* Widget::GetNext() const
{
    if (!mParent)
        return nullptr;
    const int32_t index = mParent->IndexOfChild(this);
    // The index is -1 when the parent link is set but the list has no such entry, as after
    // DetachChild. For the last of three children 2 + 1 reaches the size, and the result is null
    // too.
    if (index < 0 || static_cast<size_t>(index) + 1 >= mParent->mChildren.size())
        return nullptr;
    return mParent->mChildren[static_cast<size_t>(index) + 1].get();
}

Widget* Widget::GetPrev() const
{
    if (!mParent)
        return nullptr;
    const int32_t index = mParent->IndexOfChild(this);
    // Covers both the first child (0) and a widget missing from the list (-1).
    return index > 0 ? mParent->mChildren[static_cast<size_t>(index) - 1].get() : nullptr;
}

Widget* Widget::NextSibling() const
{
    // Climbs until some level has a next sibling. If B and D are siblings and C is the last child
    // of B, C has none, so the search moves to B and gives D.
    for (const Widget* w = this; w; w = w->mParent)
        if (Widget* next = w->GetNext())
            return next;
    return nullptr;
}

Widget* Widget::PrevSiblingOrParent() const
{
    if (Widget* prev = GetPrev())
        return prev;
    return mParent;
}

Widget* Widget::GetRoot()
{
    Widget* w = this;
    while (w->mParent)
        w = w->mParent;
    return w;
}

Widget* Widget::FindWindow()
{
    for (Widget* w = this; w; w = w->mParent)
        if (w->GetTypeId() == kWindowTypeId)
            return w;
    return nullptr;
}

Widget* Widget::FindButtonPanelAncestor() const
{
    for (Widget* w = mParent; w; w = w->mParent)
        if (w->GetTypeId() == kButtonPanelTypeId)
            return w;
    return nullptr;
}

Widget* Widget::FindInputGroupAncestor() const
{
    // Starts at the parent, so a group inside another group finds the outer one and not itself.
    for (Widget* w = mParent; w; w = w->mParent)
        if (w->IsInputGroup())
            return w;
    return nullptr;
}

void Widget::ClearSelectedRecursive()
{
    mSelected = false;
    for (const auto& child : mChildren)
        child->ClearSelectedRecursive();
}

bool Widget::IsVisibleInTree() const
{
    for (const Widget* w = this; w; w = w->mParent)
        if (!w->mVisible)
            return false;
    return true;
}

bool Widget::IsEnabledInTree() const
{
    for (const Widget* w = this; w; w = w->mParent)
        if (!w->mEnabled)
            return false;
    return true;
}

// A widget on Inherit inside a panel with Override 6 gets 6. If the walk ends on any mode but
// Override, also at a root that inherits, the style default of the class where it stopped is used,
// not that of the asking widget.
float Widget::GetResolvedRounding() const
{
    const Widget* w = this;
    while (w->mRoundingMode == UIPropertyMode::Inherit && w->mParent)
        w = w->mParent;
    if (w->mRoundingMode == UIPropertyMode::Override)
        return w->mRounding;
    return w->GetDefaultRounding(GetConfig());
}

uint64_t Widget::CalcMemoryUsage() const
{
    // sizeof(Widget) includes the embedded mFrame, so that size is taken off and the frame enters
    // through its own estimate. Fields added by derived classes are not in this sum.
    uint64_t bytes = mFrame.CalcMemoryUsage(this) + sizeof(Widget) - sizeof(UIFrame);
    // Every reserved binding slot is held, used or not.
    bytes += mEvents.capacity() * sizeof(WidgetLuaEvent) + mEventsEx.capacity() * sizeof(WidgetLuaEventEx);
    for (const auto& child : mChildren)
        bytes += child->CalcMemoryUsage();
    return bytes;
}

void Widget::AddLinkedAsset(AssetLinkSet& links, const AssetLink& link)
{
    if (link.id != Guid{} || !link.oldId.empty())
        links.insert(link);
}
} // namespace ke::ui

namespace ke::ui
{
namespace
{
// The ButtonPanel that a press on a Label or Panel presses too.
Widget* ButtonPanelTarget(const Widget& widget)
{
    const uint16_t type = widget.GetTypeId();
    if ((type != kLabelTypeId && type != kPanelTypeId) || !widget.mParent)
        return nullptr;
    // Checked here because FindButtonPanelAncestor on the parent starts one level higher and would
    // miss the parent itself.
    if (widget.mParent->GetTypeId() == kButtonPanelTypeId)
        return widget.mParent;
    return widget.mParent->FindButtonPanelAncestor();
}

bool TakesInput(const Widget& widget)
{
    // The same answer as IsEnabledInTree: one disabled ancestor is enough to refuse, and a root
    // depends on its own flag.
    return widget.mEnabled && (!widget.mParent || widget.mParent->IsEnabledInTree());
}

bool IsPressedWidget(const Widget& widget)
{
    const UI* ui = UI::Get();
    return ui && ui->mPressedWidget.get() == &widget;
}

void ClearPressedWidget()
{
    if (UI* ui = UI::Get())
        ui->mPressedWidget.reset();
}
} // namespace

void Widget::SetVisible(bool visible)
{
    if (mVisible == visible)
        return;
    MarkLayoutDirty();
    mVisible = visible;
}

void Widget::SetSelected(bool selected)
{
    if (mSelected == selected)
        return;
    MarkLayoutDirty();
    mSelected = selected;
}

bool IsFocusedWidget(const Widget* widget)
{
    const UI* ui = UI::Get();
    // Without the null test, a null argument would count as focused whenever nothing has the
    // focus.
    return widget && ui && ui->mFocusedWidget == widget;
}

bool IsHoveredWidget(const Widget* widget)
{
    const UI* ui = UI::Get();
    return widget && ui && ui->mHoveredWidget == widget;
}

void Widget::SetShowNoValue(bool show)
{
    if (mShowNoValue == show)
        return;
    MarkLayoutDirty();
    mShowNoValue = show;
    // The flag is stored either way; a focused widget only keeps its present look, so that a value
    // being edited is not covered.
    if (!IsFocusedWidget(this))
        ShowNoValueState(show);
}

void Widget::SetBgColor(Colori color)
{
    if (mFrame.bgColor == color)
        return;
    MarkLayoutDirty();
    mFrame.bgColor = color;
}

void Widget::SetRounding(float rounding)
{
    // Both parts are compared: setting 4 over a stored 4 in Default mode still has to switch the
    // mode to Override.
    if (mRounding == rounding && mRoundingMode == UIPropertyMode::Override)
        return;
    MarkLayoutDirty();
    mRounding = rounding;
    mRoundingMode = UIPropertyMode::Override;
}

void Widget::SetThinScroll(bool thin)
{
    mThinScroll = thin;
    if (UIScroll* scroll = GetScroll())
        scroll->SetThin(thin);
}

void Widget::SetTextWithStyle(const std::string& text)
{
    mFrame.SetText(text);
    // Relies on SetText having made the text, since the pointer is used unchecked.
    UIText& shown = *mFrame.text;
    // A factor of 1 leaves the text's present size alone, while 1.5 sets 30. The compiled state is
    // dropped only on a real change, so equal settings cost no new compile.
    if (mFontSize != 1 && shown.fontSize != 20 * mFontSize)
    {
        shown.fontSize = 20 * mFontSize;
        shown.compiled = false;
        shown.MarkDirty();
    }
    // Only turns bold on; turning it off on an existing text is the work of SetFontBold.
    if (mFontBold && !shown.fontBold)
    {
        shown.fontBold = true;
        shown.compiled = false;
        shown.MarkDirty();
    }
    if (!mFontName.empty())
        shown.SetFontName(mFontName);
}

void Widget::SetTextEllipsis(bool on)
{
    if (mFrame.text)
        mFrame.text->ellipsis = on;
}

// This and the other outline and shadow setters keep nothing on the widget, so a value set before
// the text exists is not applied later.
void Widget::SetTextOutline(bool on)
{
    if (mFrame.text)
        mFrame.text->SetOutline(on);
}

void Widget::SetTextOutlineColor(Colori color)
{
    if (mFrame.text)
        mFrame.text->SetOutlineColor(color);
}

void Widget::SetTextOutlineWidth(float width)
{
    if (mFrame.text)
        mFrame.text->SetOutlineWidth(width);
}

void Widget::SetTextShadow(bool on)
{
    if (mFrame.text)
        mFrame.text->SetShadow(on);
}

void Widget::SetTextShadowColor(Colori color)
{
    if (mFrame.text)
        mFrame.text->SetShadowColor(color);
}

void Widget::SetTextShadowOffset(TVector2<float> offset)
{
    if (mFrame.text)
        mFrame.text->SetShadowOffset(offset);
}

void Widget::SetTextShadowSoftness(float softness)
{
    if (mFrame.text)
        mFrame.text->SetShadowSoftness(softness);
}

void Widget::SetSizingY(UISizeType value)
{
    mFrame.SetSizeTypeY(value);
}

void Widget::SetPadding(TVector2<float> value)
{
    mFrame.SetPaddingWithMode(value, UIPropertyMode::Override);
}

void Widget::SetPaddingMode(UIPropertyMode mode)
{
    mFrame.SetPaddingMode(mode);
}

void Widget::SetBgFrame(bool on)
{
    mBgFrame = on;
    // Off takes the fill glyph away and keeps its colour for a later on.
    if (!on)
    {
        // An empty glyph name means no fill; bgColor is not touched on this path.
        mFrame.SetGlyphName(std::string());
        return;
    }
    const StyleConfig& config = GetConfig();
    mFrame.SetGlyphAndColor("solid", UITextureScaleMode::FrameStretch,
                            GetTypeId() == kWindowTypeId ? config.windowBg : config.panelBg);
}

void Widget::SetTextColor(Colori color)
{
    // Kept on the widget as well, so that ApplyTextStyle can show it again after a load.
    mTextColor = color;
    mFrame.SetTextColor(color);
}

Colori Widget::GetTextColor() const
{
    // Reads the frame and not mTextColor, so it also reports a colour that a class gave its text
    // directly.
    return mFrame.GetTextColor();
}

void Widget::SetFontSize(float factor)
{
    // Stored even without a text, because SetTextWithStyle applies it once there is one. A factor
    // of 0.5 gives a size of 10.
    mFontSize = factor;
    UIText* text = mFrame.text.get();
    if (text && text->fontSize != 20 * factor)
    {
        text->fontSize = 20 * factor;
        text->compiled = false;
        text->MarkDirty();
    }
}

void Widget::SetFontBold(bool bold)
{
    mFontBold = bold;
    UIText* text = mFrame.text.get();
    if (text && text->fontBold != bold)
    {
        text->fontBold = bold;
        text->compiled = false;
        text->MarkDirty();
    }
}

void Widget::SetFontName(const std::string& name)
{
    mFontName = name;
    if (UIText* text = mFrame.text.get())
        text->SetFontName(name);
}

void Widget::SetTextAlign(TVector2<float> align)
{
    mTextAlign = align;
    if (mFrame.text)
        mFrame.text->SetAlign(align);
}

void Widget::SetEvent(WidgetEvent event, const std::string& function)
{
    // Name bindings and function bindings are separate lists, so one event can have an entry in
    // each. Replacing a name in place keeps the order of the list.
    const auto found = std::find_if(mEvents.begin(), mEvents.end(),
                                    [event](const WidgetLuaEvent& binding) { return binding.event == event; });
    if (function.empty())
    {
        if (found != mEvents.end())
            mEvents.erase(found);
    }
    else if (found != mEvents.end())
        found->function = function;
    else
        mEvents.push_back({event, function});
}

void Widget::SetEvent(const std::string& eventName, const std::string& function)
{
    // The editor's script tools wire handlers through it, past the Lua
    // members' check: a destroyed widget must not take a binding either.
    if (mDestroyed)
        throw std::runtime_error("Object is destroyed");
    // Looked up before any change, so an unknown name leaves the bindings as they were.
    const std::optional<uint16_t> event = kWidgetEventNames.ValueOf(eventName);
    if (!event)
        throw std::runtime_error("Widget:SetEvent: invalid event type");
    SetEvent(static_cast<WidgetEvent>(*event), function);
}

void Widget::SetEventEx(WidgetEvent event, const ke::lua::Reference& value)
{
    const int kind = value.Type();
    // Looks at the plain Lua type, so a table that is callable through its metatable is refused as
    // well.
    if (kind != LUA_TNIL && kind != LUA_TFUNCTION)
        throw std::runtime_error("Widget::SetEventEx: invalid function type");
    const auto found = std::find_if(mEventsEx.begin(), mEventsEx.end(),
                                    [event](const WidgetLuaEventEx& binding) { return binding.event == event; });
    if (kind == LUA_TNIL)
    {
        if (found != mEventsEx.end())
            mEventsEx.erase(found);
    }
    else if (found != mEventsEx.end())
        found->handler = value.As<ke::lua::Function>();
    else
        mEventsEx.push_back({event, value.As<ke::lua::Function>()});
}

void Widget::PressStart(UIFrame* frame, TVector2<float> position, uint8_t button)
{
    if (!TakesInput(*this))
        return;
    // Converted once, before any handler can move or destroy the frame.
    const TVector2<float> local = frame ? frame->ScreenToLocal(position) : position;
    // A handler may destroy this widget, which gives up its self reference; this copy keeps the
    // object valid until the method returns. The other press methods do the same.
    const std::shared_ptr<Widget> keep = mSharedPtr;
    // Set before the handlers run, so they already see this widget as the pressed one, which Press
    // and PressCancel require.
    if (UI* ui = UI::Get())
        ui->mPressedWidget = keep;
    const auto dispatch = [&](Widget& target) {
        target.OnPressStart(frame, local, button);
        // Frames have no Lua class: the frame argument is nil.
        TriggerEventComplete(&target, WidgetEvent::OnPressStart, ke::lua::Nil{}, local, static_cast<int>(button));
    };
    dispatch(*this);
    // Looked up after the first dispatch: if a handler destroyed this widget, its parent link is
    // null and no panel is pressed. The panel gets the same frame and local position, not ones of
    // its own.
    if (Widget* panel = ButtonPanelTarget(*this))
        dispatch(*panel);
}

void Widget::Press(UIFrame* frame, TVector2<float> position)
{
    if (!TakesInput(*this) || !IsPressedWidget(*this))
        return;
    const std::shared_ptr<Widget> keep = mSharedPtr;
    // The position is handed on as received, whereas PressStart converts it to the frame's local
    // space.
    OnPress(frame, position);
    TriggerEventComplete(this, WidgetEvent::OnPress, position);
    // Ends the gesture, so a second Press or PressCancel returns early until the next PressStart.
    // The panel below needs no such check, as it was never the pressed widget itself.
    ClearPressedWidget();
    if (Widget* panel = ButtonPanelTarget(*this))
    {
        panel->OnPress(frame, position);
        TriggerEventComplete(panel, WidgetEvent::OnPress, position);
    }
}

void Widget::PressCancel()
{
    if (!TakesInput(*this) || !IsPressedWidget(*this))
        return;
    const std::shared_ptr<Widget> keep = mSharedPtr;
    OnPressCancel();
    TriggerEvent(this, WidgetEvent::OnPressCancel);
    ClearPressedWidget();
    if (Widget* panel = ButtonPanelTarget(*this))
    {
        panel->OnPressCancel();
        TriggerEvent(panel, WidgetEvent::OnPressCancel);
    }
}

void Widget::MouseMove(UIFrame* frame, TVector2<float> position)
{
    if (!TakesInput(*this))
        return;
    const TVector2<float> local = frame ? frame->ScreenToLocal(position) : position;
    const std::shared_ptr<Widget> keep = mSharedPtr;
    OnMouseMove(frame, local);
    TriggerEvent(this, WidgetEvent::OnMouseMove, local);
}

// Needs no PressStart before it and leaves the manager's pressed widget alone.
void Widget::RightPress(UIFrame* frame, TVector2<float> position)
{
    if (!TakesInput(*this))
        return;
    const std::shared_ptr<Widget> keep = mSharedPtr;
    OnRightPress(frame, position);
    TriggerEventComplete(this, WidgetEvent::OnRightPress, position);
    if (Widget* panel = ButtonPanelTarget(*this))
    {
        panel->OnRightPress(frame, position);
        TriggerEventComplete(panel, WidgetEvent::OnRightPress, position);
    }
}

// The widget survives the erase through its self reference. Its parent and window links keep their
// old values until InsertChildAfter sets them, and OnChildRemoved does not run.
bool Widget::DetachChild(Widget* child)
{
    const auto found = std::find_if(mChildren.begin(), mChildren.end(),
                                    [child](const std::shared_ptr<Widget>& entry) { return entry.get() == child; });
    if (found == mChildren.end())
        return false;
    if (UIFrame* childFrame = GetChildFrame())
        childFrame->RemoveDrawChild(&child->mFrame);
    mChildren.erase(found);
    return true;
}

// Serves moves: the widget must have been detached first, or its old entry would remain. Unlike
// Insert, it leaves mSave as it is. The refusals come before the first change.
bool Widget::InsertChildAfter(Widget* widget, Widget* after)
{
    // Under itself or its own descendant it would own itself in a cycle.
    if (!widget || !widget->mSharedPtr || widget == this || widget->ContainsDescendant(this))
        return false;
    UIFrame* childFrame = GetChildFrame();
    size_t index = 0;
    if (after)
    {
        const int32_t found = IndexOfChild(after);
        if (found < 0)
            return false;
        index = static_cast<size_t>(found) + 1;
    }
    mChildren.insert(mChildren.begin() + static_cast<std::ptrdiff_t>(index), widget->mSharedPtr);
    if (childFrame)
    {
        auto& drawn = childFrame->children;
        size_t drawIndex = 0;
        if (after)
        {
            // Searched by frame, because sub-frames in the drawn list can shift its positions
            // against mChildren. If the frame of the sibling is not drawn, the new one goes to the
            // end.
            const auto at = std::find(drawn.begin(), drawn.end(), &after->mFrame);
            drawIndex = at == drawn.end() ? drawn.size() : static_cast<size_t>(at - drawn.begin()) + 1;
        }
        drawn.insert(drawn.begin() + static_cast<std::ptrdiff_t>(drawIndex), &widget->mFrame);
        widget->mFrame.parent = childFrame;
    }
    widget->mParent = this;
    widget->SetWindowRecursive(FindWindow());
    return true;
}

void Widget::SetWindowRecursive(Widget* window)
{
    // A window stays its own subtree's window.
    if (GetTypeId() == kWindowTypeId)
        return;
    mWindow = window;
    for (const auto& child : mChildren)
        child->SetWindowRecursive(window);
}

void Widget::TextInput(const std::string& text)
{
    if (mEnabled && (mParent == nullptr || mParent->IsEnabledInTree()))
        OnTextInput(text);
}

void Widget::CollectSelected(std::vector<std::shared_ptr<Widget>>& selected) const
{
    // A selected widget without a self reference is left out, but its children are still visited.
    // The result shares ownership, so its entries outlive a removal from the tree.
    if (mSelected && mSharedPtr)
        selected.push_back(mSharedPtr);
    for (const auto& child : mChildren)
        child->CollectSelected(selected);
}

Widget* Widget::FindChildByName(const std::string& name) const
{
    // Two passes, so a direct child wins: if the first child contains an "Ok" and the second is
    // itself named "Ok", the second is returned. Below that level, a deep match under an earlier
    // child beats a shallower one under a later child.
    for (const auto& child : mChildren)
        if (child->mName == name)
            return child.get();
    for (const auto& child : mChildren)
        if (Widget* found = child->FindChildByName(name))
            return found;
    return nullptr;
}
} // namespace ke::ui
