#include "UI/UI.h"

#include "Core/System/Log.h"

#include "UI/Widget/Widget.h"
#include "UI/Window.h"

#include <cmath>
#include <vector>

namespace ke::ui
{
namespace
{
UI* gUI = nullptr;
} // namespace

UI::UI(LuaState* scriptContext) : mScriptContext(scriptContext)
{
}

UI::~UI()
{
    // Windows freed here forget themselves in a list that no longer holds
    // them.
    const std::vector<std::shared_ptr<Window>> windows = std::move(mWindows);
    mWindows.clear();
    if (gUI == this)
        gUI = nullptr;
}

void UI::Init()
{
    gUI = this;
}

UI* UI::Get()
{
    return gUI;
}

float UI::UnitsToPx(float length)
{
    return std::round(length * (gUI ? gUI->mScale : 1.0F));
}

float UI::PxToUnits(float length)
{
    return std::round(length / (gUI ? gUI->mScale : 1.0F));
}

bool UI::MoveWidgetToIndex(Widget* widget, int32_t index)
{
    if (!widget || index < 0 || !widget->mParent || widget->HasInputGroupAncestor())
        return false;
    Widget* parent = widget->mParent;
    if (static_cast<size_t>(index) >= parent->mChildren.size() || parent->IndexOfChild(widget) == index)
        return false;
    // The parent's reference goes with the detach: the self reference keeps
    // the widget alive.
    parent->DetachChild(widget);
    Widget* after = index == 0 ? nullptr : parent->mChildren[static_cast<size_t>(index) - 1].get();
    return parent->InsertChildAfter(widget, after);
}

void UI::StartDragNow(Widget* source, KEAny payload, std::vector<KEAny> items)
{
    if (mDragging)
        kelogerr("UI::StartDragNow - Drag already in progress");
    mDragSource = source ? source->mSharedPtr : nullptr;
    if (source)
        source->MarkLayoutDirty();
    mDragPayload = std::move(payload);
    mDragItems = std::move(items);
    mDragging = true;
    SetDropHighlights(true);
}

void UI::EndDrag()
{
    if (mDragging)
        SetDropHighlights(false);
    mDragging = false;
    if (const std::shared_ptr<Widget> target = std::move(mDropTarget))
    {
        target->MarkLayoutDirty();
        target->DragLeave();
    }
    mDropTarget.reset();
    mDragSource.reset();
}

namespace
{
void DropHighlightWalk(Widget& widget, bool on)
{
    if (widget.mDestroyed)
        return;
    if (widget.HasDropHandler())
        widget.DragSession(on);
    // A copy: a handler may change the children.
    const std::vector<std::shared_ptr<Widget>> children = widget.mChildren;
    for (const auto& child : children)
        DropHighlightWalk(*child, on);
}
} // namespace

void UI::SetDropHighlights(bool on)
{
    const std::vector<std::shared_ptr<Window>> windows = mWindows;
    for (const auto& window : windows)
        DropHighlightWalk(*window, on);
}

void UI::ForgetWidget(Widget* widget)
{
    if (mHoveredWidget == widget)
    {
        mHoveredWidget = nullptr;
        widget->HoverEnd();
    }
    if (mFocusedWidget == widget)
    {
        mFocusedWidget = nullptr;
        widget->FocusEnd();
    }
    if (mPressedWidget.get() == widget)
        mPressedWidget.reset();
    if (mDragSource.get() == widget)
        mDragSource.reset();
    if (mDropTarget.get() == widget)
        mDropTarget.reset();
    std::erase_if(mWindows, [widget](const std::shared_ptr<Window>& window) { return window.get() == widget; });
}

void UI::ResetLuaState()
{
    const std::vector<const Widget*> live(LiveWidgets().begin(), LiveWidgets().end());
    for (const Widget* address : live)
    {
        auto* widget = const_cast<Widget*>(address);
        if (auto* window = dynamic_cast<Window*>(widget))
            window->ResetScript();
        widget->ClearLuaRefs();
    }
}
} // namespace ke::ui
