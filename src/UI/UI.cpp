#include "UI/UI.h"

#include "UI/Widget/Widget.h"
#include "UI/Window.h"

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
