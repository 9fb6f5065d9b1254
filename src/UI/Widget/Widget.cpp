#include "UI/Widget/Widget.h"

#include "Core/System/Log.h"
#include "UI/UIStyleConfig.h"

#include <algorithm>
#include <array>
#include <atomic>

namespace ke::ui
{
namespace
{
std::atomic<int32_t> gNextWidgetId{1};

std::set<const Widget*>& LiveSet()
{
    static std::set<const Widget*> live;
    return live;
}

constexpr bool IsCreatableType(uint16_t typeId)
{
    return (typeId >= 301 && typeId <= 312) || typeId == 334 || typeId == 335;
}

// Indexed by type id - 300; only the creatable ids are ever set.
std::array<WidgetFactory, 36>& Factories()
{
    static std::array<WidgetFactory, 36> factories{};
    return factories;
}

// Gives the subtree the window, but leaves a window's own subtree to it.
void SetWindowInSubtree(Widget& widget, Widget* window)
{
    if (widget.GetTypeId() == kWindowTypeId)
        return;
    widget.mWindow = window;
    for (const auto& child : widget.mChildren)
        SetWindowInSubtree(*child, window);
}
} // namespace

void RegisterWidgetClass(uint16_t typeId, WidgetFactory factory)
{
    if (IsCreatableType(typeId))
        Factories()[typeId - kWidgetTypeId] = factory;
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
    mFrame.owner = this;
    mId = gNextWidgetId.fetch_add(1);
    LiveSet().insert(this);
}

Widget::~Widget()
{
    LiveSet().erase(this);
}

void Widget::MarkLayoutDirty()
{
    if (mWindow && mWindow != this)
        mWindow->MarkLayoutDirty();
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

void Widget::ClearLuaRefs()
{
    mEventsEx.clear();
}

void Widget::Destroy()
{
    // The self reference may be the last one: it goes when Destroy returns.
    const std::shared_ptr<Widget> self = std::move(mSharedPtr);
    mOwnerWidget.reset();
    std::vector<std::shared_ptr<Widget>> children = std::move(mChildren);
    mChildren.clear();
    for (const auto& child : children)
    {
        if (child->mDestroyed)
            continue;
        child->mDestroyed = true;
        child->Destroy();
    }
    children.clear();
    if (UIFrame* childFrame = GetChildFrame())
        childFrame->children.clear();
    mWindow = nullptr;
    mParent = nullptr;
}

int32_t Widget::InsertPosition(const Widget* sibling, bool before) const
{
    if (!sibling)
        return before ? 0 : static_cast<int32_t>(mChildren.size());
    const int32_t index = IndexOfChild(sibling);
    if (index < 0)
        return -1;
    return before ? index : index + 1;
}

void Widget::Insert(const std::shared_ptr<Widget>& widget, int32_t position, bool save)
{
    UIFrame* childFrame = GetChildFrame();
    widget->mSave = save;
    widget->mParent = this;
    widget->mFrame.parent = childFrame;
    mChildren.insert(mChildren.begin() + position, widget);
    if (!childFrame)
        return;
    // The drawn list may also hold sub-frames, so the position can lie past its end.
    auto& drawn = childFrame->children;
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
    const int32_t position = InsertPosition(sibling, before);
    if (position < 0)
        return nullptr;
    std::shared_ptr<Widget> child = factory(this);
    child->mSharedPtr = child;
    Insert(child, position, save);
    return child.get();
}

bool Widget::AddExisting(Widget* widget, Widget* sibling, bool before, bool save)
{
    if (!widget || (!GetChildFrame() && !IsInputGroup()))
        return false;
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
    Insert(widget->mSharedPtr, position, save);
    // The window that construction would give: this one when it is a window.
    SetWindowInSubtree(*widget, FindWindow());
    return true;
}

void Widget::RemoveChild(Widget* widget)
{
    const auto found = std::find_if(mChildren.begin(), mChildren.end(),
                                    [widget](const std::shared_ptr<Widget>& child) { return child.get() == widget; });
    if (found == mChildren.end())
        return;
    if (UIFrame* childFrame = GetChildFrame())
        childFrame->RemoveDrawChild(&widget->mFrame);
    if (!widget->mDestroyed)
    {
        widget->mDestroyed = true;
        widget->Destroy();
    }
    mChildren.erase(found);
}

int32_t Widget::IndexOfChild(const Widget* widget) const
{
    for (size_t i = 0; i < mChildren.size(); ++i)
        if (mChildren[i].get() == widget)
            return static_cast<int32_t>(i);
    return -1;
}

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
    if (index < 0 || static_cast<size_t>(index) + 1 >= mParent->mChildren.size())
        return nullptr;
    return mParent->mChildren[static_cast<size_t>(index) + 1].get();
}

Widget* Widget::GetPrev() const
{
    if (!mParent)
        return nullptr;
    const int32_t index = mParent->IndexOfChild(this);
    return index > 0 ? mParent->mChildren[static_cast<size_t>(index) - 1].get() : nullptr;
}

Widget* Widget::NextSibling() const
{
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
    uint64_t bytes = mFrame.CalcMemoryUsage(this) + sizeof(Widget) - sizeof(UIFrame);
    for (const auto& child : mChildren)
        bytes += child->CalcMemoryUsage();
    return bytes;
}
} // namespace ke::ui
