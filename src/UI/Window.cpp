#include "UI/Window.h"

#include "UI/Widget/WidgetLuaApi.h"

#include <utility>

namespace ke::ui
{
WindowAssetEntry::WindowAssetEntry(std::string entryName, AssetLink entryLink)
    : name(std::move(entryName)), link(std::move(entryLink))
{
}

WindowAssetEntry::WindowAssetEntry(WindowAssetEntry&& other) noexcept
    : name(std::exchange(other.name, {})), link(std::exchange(other.link, {}))
{
}

WindowAssetEntry& WindowAssetEntry::operator=(WindowAssetEntry&& other) noexcept
{
    if (this != &other)
    {
        name = std::exchange(other.name, {});
        link = std::exchange(other.link, {});
    }
    return *this;
}

Window::Window(UI* /*ui*/, Widget* parent) : Widget(parent)
{
}

Window::~Window()
{
    if (!mDestroyed)
    {
        mDestroyed = true;
        Destroy();
    }
    // The scroll bars reach into the frame, which the base frees later.
    mScroll.reset();
}

void Window::MarkLayoutDirty()
{
    for (Widget* window = this; window; window = window->mWindow)
        if (auto* enclosing = dynamic_cast<Window*>(window))
            enclosing->mLayoutDirty = true;
}

void Window::MarkRedraw()
{
    for (Widget* window = this; window; window = window->mWindow)
        if (auto* enclosing = dynamic_cast<Window*>(window))
            enclosing->mRedrawDirty = true;
}

ke::lua::Function Window::GetLuaFunction(const std::string& name, bool searchOwner, Window** used)
{
    if (used)
        *used = this;
    const int kind = mLuaObj.Type();
    if (kind == LUA_TTABLE || kind == LUA_TUSERDATA)
    {
        const auto field = mLuaObj.As<ke::lua::Table>().Get<ke::lua::Reference>(name);
        if (field.Type() != LUA_TFUNCTION)
            return {};
        return field.As<ke::lua::Function>();
    }
    if (!searchOwner)
        return {};
    Window* next = mPopupOwner ? mPopupOwner.get() : dynamic_cast<Window*>(mWindow);
    if (!next || next == this)
        return {};
    return next->GetLuaFunction(name, true, used);
}

void Window::LuaReg(ke::lua::StateView state)
{
    LuaRegWidgetClass<Window>(state, "Window");
    Widget::AddLuaDocs("Window").PushToLua(state);
}

void Window::ResetScript()
{
    mLuaObj.Reset();
}
} // namespace ke::ui
