#pragma once

// UI: the one UI manager of the client side, reachable through Get once
// Init has published it. So far it holds what the widgets' event dispatch
// uses: the script context (the client Lua state in which widget events
// run), the reset of every widget's Lua references before that state goes,
// and the pressed and focused widgets.
//
// Main thread only.

#include <cstdint>
#include <memory>

namespace ke
{
class LuaState;
}

namespace ke::ui
{
class Widget;

class UI
{
public:
    // The script context may be null: events then run no handler.
    explicit UI(LuaState* scriptContext);
    // Withdraws the published pointer when it is this one.
    ~UI();
    UI(const UI&) = delete;
    UI& operator=(const UI&) = delete;

    // Publishes this object as the process's UI manager.
    void Init();
    // The published manager, or null.
    static UI* Get();

    LuaState* GetScriptContext() const { return mScriptContext; }
    // Before the script context closes: every live window drops its script
    // object and every live widget its function bindings.
    void ResetLuaState();

    // Moves the widget to the 0-based index among its siblings; false (and
    // nothing moves) for a null widget, a negative index, no parent, an
    // index past the last child, the widget's own index, or a widget inside
    // an input group.
    static bool MoveWidgetToIndex(Widget* widget, int32_t index);

    // The widget that PressStart made the pressed one; Press and
    // PressCancel clear it.
    std::shared_ptr<Widget> mPressedWidget;
    Widget* mFocusedWidget = nullptr;

private:
    LuaState* mScriptContext;
};
} // namespace ke::ui
