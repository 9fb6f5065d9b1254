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
