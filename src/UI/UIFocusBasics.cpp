// The focus, selection and popup operations that the Lua members call, and
// the drag preview's label.

#include "UI/UI.h"

#include "UI/Widget/Label.h"
#include "UI/Widget/Widget.h"
#include "UI/Window.h"

#include <algorithm>

namespace ke::ui
{
namespace
{
std::shared_ptr<Window> SharedWindow(Widget* widget)
{
    if (!widget || widget->GetTypeId() != kWindowTypeId || !widget->mSharedPtr)
        return {};
    return std::static_pointer_cast<Window>(widget->mSharedPtr);
}
} // namespace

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

void UI::SetFocus(Widget* widget)
{
    if (widget == mFocusedWidget)
        return;
    if (Widget* old = mFocusedWidget)
    {
        mFocusedWidget = nullptr;
        old->FocusEnd();
    }
    if (!widget)
        return;
    mFocusedWidget = widget;
    widget->Focus();
    if (Widget* window = widget->FindWindow(); window && window != mFocusedWindow.get())
        SetFocusedWindow(static_cast<Window*>(window));
}

void UI::SetFocusedWindow(Window* window)
{
    if (window == mFocusedWindow.get())
        return;
    const std::shared_ptr<Window> old = std::move(mFocusedWindow);
    if (old && !old->mDestroyed)
        old->FocusEnd();
    mFocusedWindow = SharedWindow(window);
    if (!mFocusedWindow)
        return;
    BringToFront(window);
    window->Focus();
}

void UI::SelectWidget(Widget* widget)
{
    for (const std::shared_ptr<Widget>& selected : mSelection)
        selected->SetSelected(false);
    mSelection.clear();
    if (!widget)
        return;
    if (Widget* group = widget->FindInputGroupAncestor())
        widget = group;
    if (!widget->mSharedPtr)
        return;
    mSelection.push_back(widget->mSharedPtr);
    widget->SetSelected(true);
}

void UI::ClosePopups()
{
    for (const std::shared_ptr<Window>& window : mWindows)
        if (window->mPopupOwner)
            window->SetVisible(false);
}

bool UI::OpenPopup(Window* window, TVector2<float> position, const std::shared_ptr<Window>& owner)
{
    for (const Window* link = owner.get(); link; link = link->mPopupOwner.get())
        if (link == window)
            return false;
    window->mPopupOwner = owner;
    window->SetVisible(true);
    window->SetStayOnTop(true);
    window->mFrame.SetPosType(UIPosType::Fixed);
    window->mFrame.SetPos(position);
    window->SetRelativeTo(UIRelativeTo::Window);
    BringToFront(window);
    return true;
}
} // namespace ke::ui
