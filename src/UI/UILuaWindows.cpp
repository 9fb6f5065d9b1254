// The members of the `UI` class that work on windows and on the widget
// tree: each checks its arguments (raising the texts below), calls the
// manager's operation and hands the result back to Lua.

#include "UI/UILua.h"

#include "Core/Asset/Asset.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/KEType/KEType.h"
#include "Core/Math/Vector.h"
#include "Core/Script/AnyVar.h"
#include "Core/System/Log.h"
#include "Core/UI/Input.h"
#include "UI/UI.h"
#include "UI/Widget/Widget.h"
#include "UI/Window.h"

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ke::ui
{
namespace
{
using lua::Reference;
using Vec2 = TVector2<float>;

constexpr uint16_t kInputboxTypeId = CoreTypeId::Inputbox;

// Leaves the bound member by exception, so RequireWindow, RequireWidget, NamedWindow and
// SubWindowParent can return a reference without a null case, and nothing after a failed check
// runs.
[[noreturn]] void Raise(const std::string& text)
{
    throw std::runtime_error(text);
}

// A live widget, or null for anything else (nil, a number, a string, a
// destroyed widget).
Widget* LiveWidget(const Reference& value)
{
    // Only userdata goes on to the conversion; nil, numbers, strings and tables end as null
    // without an error. The caller decides what null means: RequireWidget raises, WidgetOrNone may
    // accept it.
    if (!value.Valid() || value.Type() != LUA_TUSERDATA)
        return nullptr;
    Widget* widget = Widget::GetWidgetFromLuaObj(value);
    return widget && !widget->mDestroyed ? widget : nullptr;
}

Window* LiveWindow(Window* window)
{
    return window && !window->mDestroyed ? window : nullptr;
}

// The downcast is valid because the type id is compared first. The match is exact, so a widget
// inside a window gives null, not its window.
Window* WindowOf(const Reference& value)
{
    Widget* widget = LiveWidget(value);
    return widget && widget->GetTypeId() == kWindowTypeId ? static_cast<Window*>(widget) : nullptr;
}

// Null and destroyed windows raise the same text, built from the bare member name: "PopupWindow"
// gives "UI::PopupWindow: must specify window".
Window& RequireWindow(Window* window, const char* member)
{
    if (!LiveWindow(window))
        Raise(std::string("UI::") + member + ": must specify window");
    return *window;
}

Widget& RequireWidget(const Reference& value, const std::string& text)
{
    Widget* widget = LiveWidget(value);
    if (!widget)
        Raise(text);
    return *widget;
}

// A child frame alone is not enough, as an input group is ruled out too. Whatever puts a widget
// inside another one asks this first.
bool IsContainer(Widget& widget)
{
    return widget.GetChildFrame() && !widget.IsInputGroup();
}

// A null widget becomes an empty reference, so lookups and creations that yield nothing can pass
// their result straight through.
Reference ToLua(const Widget* widget, lua_State* L)
{
    return widget ? widget->GetSelfIntoLuaObj(L) : Reference();
}

// Shares ownership of a raw window pointer while the popup opens. A null window, or one without a
// shared pointer of its own, gives null, which PopupAt passes on as no owner.
std::shared_ptr<Window> SharedOf(Window* window)
{
    return window && window->mSharedPtr ? std::static_pointer_cast<Window>(window->mSharedPtr) : nullptr;
}

// Windows made by the script are neither saved nor kept over a reload.
Reference FinishScriptWindow(Window* window, lua_State* L)
{
    // None when its script's code deleted it as it loaded.
    if (!window)
        return {};
    window->mSave = false;
    window->mScriptCreated = true;
    return ToLua(window, L);
}

Window& NamedWindow(const UI& ui, const std::string& name)
{
    Window* window = ui.FindWindowByName(name);
    if (!window)
        Raise("UI::OpenWindow: invalid window name: " + name);
    return *window;
}

// The container a sub-window goes into.
Widget& SubWindowParent(const Reference& parent)
{
    Widget& widget = RequireWidget(parent, "UI::AddSubWindow: must specify target widget");
    if (!IsContainer(widget))
        Raise("UI::AddSubWindow: target widget must be container");
    return widget;
}

// A sub-window set up as an embedded panel: the parent's full width, the
// height of its content, no header, no scrolling.
void OpenAsPanel(Window& window)
{
    window.mFrame.SetPosType(UIPosType::Inline);
    window.mFrame.SetSize({100, 100});
    // Makes the x value of 100 set just before mean 100 percent of the parent; the y value of 100
    // gives way to the content height on the next line.
    window.mFrame.SetSizeTypeX(UISizeType::Percent);
    window.SetSizingY(UISizeType::ByContent);
    window.mFrame.SetMargin({0, 0});
    window.mFrame.SetMarginMode(UIPropertyMode::Override);
    window.SetPadding({0, 0});
    window.SetPaddingMode(UIPropertyMode::Override);
    window.SetHeader(false);
    window.SetVisible(true);
    window.SetScrollX(false);
    window.SetScrollY(false);
}

// A null window is an error here, while FinishScriptWindow answers it with an empty reference.
// With open false the sub-window keeps the layout and visibility it was created with.
Reference FinishSubWindow(Window* window, bool open, lua_State* L)
{
    if (!window)
        Raise("UI::AddSubWindow: failed to add subwindow");
    if (open)
        OpenAsPanel(*window);
    return ToLua(window, L);
}

// The first window asset loaded by LoadUI whose window has the name.
std::shared_ptr<Asset> LoadedWindowAsset(const UI& ui, const std::string& name)
{
    for (const std::shared_ptr<Asset>& asset : ui.GetWindowAssets())
        if (asset->object.GetType() == kWindowTypeId && asset->object.GetObject())
        {
            // The cast relies on the type id compared in the condition above. The asset's object
            // is a shared pointer to the window, not the window itself, and may hold null, hence
            // the test before the name is read.
            const auto& window = *static_cast<const std::shared_ptr<Window>*>(asset->object.GetObject());
            if (window && window->mName == name)
                return asset;
        }
    return nullptr;
}

// Shared body of the typed Add members: inside the target, not at the front and not saved, as in
// the short form of AddWidget. The errors name UI::AddWidget whichever member was called.
Reference AddTyped(UI& ui, uint16_t typeId, const Reference& parent, const std::string& name, lua_State* L)
{
    Widget& target = RequireWidget(parent, "UI::AddWidget: must specify target widget");
    if (!IsContainer(target))
        Raise("UI::AddWidget: target widget must be container when 'putInside' was specified");
    Widget* widget = ui.AddWidgetToTarget(typeId, &target, true, false, false);
    if (!widget)
        return {};
    // An empty name, which the overload without a name passes, leaves the name the widget was
    // created with.
    if (!name.empty())
        widget->mName = name;
    return ToLua(widget, L);
}

// The type id is a template argument, so the lambdas need no capture to know what to make. Each
// member gets a form with a name and one without.
template <uint16_t TypeId>
void BindAddMember(lua::Usertype<UI>& type, const char* member)
{
    type.Overloads(
        member,
        [](UI& ui, const Reference& parent, const std::string& name, lua_State* L) {
            return AddTyped(ui, TypeId, parent, name, L);
        },
        [](UI& ui, const Reference& parent, lua_State* L) { return AddTyped(ui, TypeId, parent, {}, L); });
}

// Button to ButtonPanel is taken as one unbroken id range, so a type given an id between the two
// becomes addable from scripts without a change here; Separator and Graph are listed singly.
bool IsAddableType(KEType id)
{
    return (id >= CoreTypeId::Button && id <= CoreTypeId::ButtonPanel) || id == CoreTypeId::Separator ||
           id == CoreTypeId::Graph;
}

Reference AddWidgetLua(UI& ui, const std::string& typeName, const Reference& parent, bool putInside, bool front,
                       bool save, lua_State* L)
{
    const KEType id = KETypeFromName(typeName);
    if (!IsAddableType(id))
        Raise("UI::AddWidget: invalid widget type: " + typeName);
    Widget& target = RequireWidget(parent, "UI::AddWidget: must specify target widget");
    // Without putInside any live widget will do as the target, container or not.
    if (putInside && !IsContainer(target))
        Raise("UI::AddWidget: target widget must be container when 'putInside' was specified");
    return ToLua(ui.AddWidgetToTarget(static_cast<uint16_t>(id), &target, putInside, front, save), L);
}

// Takes the front child anew each round instead of iterating, because DeleteWidget changes
// mChildren during the loop.
void DeleteChildren(UI& ui, Widget& parent)
{
    bool counted = false;
    size_t previous = 0;
    while (!parent.mChildren.empty())
    {
        // The list has to shrink each round, as in 3, 2, 1. If it still holds 3 after a deletion
        // that began at 3, the same front child would be tried for ever, so the loop logs and
        // leaves the rest in place.
        if (counted && parent.mChildren.size() == previous)
        {
            KE_LOG_ERROR("UI::DeleteWidgets: a child widget could not be removed, aborting to avoid an infinite loop");
            return;
        }
        counted = true;
        previous = parent.mChildren.size();
        ui.DeleteWidget(parent.mChildren.front().get());
    }
}

// A table or userdata that is not a live widget is refused; any other
// value (nil included) means none.
Widget* WidgetOrNone(const Reference& value, const char* error)
{
    if (Widget* widget = LiveWidget(value))
        return widget;
    // An empty reference counts as nil without being asked for its type. SelectWidget(nil) thus
    // passes null on, and so does a number or a string, while a destroyed widget raises.
    const int kind = value.Valid() ? value.Type() : LUA_TNIL;
    if (kind == LUA_TTABLE || kind == LUA_TUSERDATA)
        Raise(error);
    return nullptr;
}

void FocusWidgetLua(UI& ui, const Reference& value)
{
    Widget* widget = WidgetOrNone(value, "UI::FocusWidget: invalid widget");
    // Read before SetFocus, as afterwards a new focus could not be told from a repeated one.
    // Focusing an inputbox again must leave its caret where it is.
    const bool wasFocused = widget && ui.mFocusedWidget == widget;
    ui.SetFocus(widget, widget ? &widget->mFrame : nullptr);
    if (widget && !wasFocused && widget->GetTypeId() == kInputboxTypeId)
        widget->mFrame.EnsureText().MoveCaretToEnd();
}

void PopupAt(UI& ui, Window& window, TVector2<float> position, const std::shared_ptr<Window>& owner)
{
    if (!ui.OpenPopup(&window, owner.get(), position))
        Raise("UI::PopupWindow: owner cycle");
}

// The owner must be a window itself; a widget inside one is refused here, whereas the anchor form
// looks up the window around its widget. The popup opens at the mouse position.
void PopupFrom(UI& ui, Window* window, const Reference& from)
{
    Window& popup = RequireWindow(window, "PopupWindow");
    Window* owner = WindowOf(from);
    if (!owner)
        Raise("UI::PopupWindow: must specify from window");
    PopupAt(ui, popup, Input::Instance().RoutedMousePosF(), SharedOf(owner));
}

void PopupAtAnchor(UI& ui, Window* window, const Reference& anchorValue, Vec2 pos, Vec2 size)
{
    Window& popup = RequireWindow(window, "PopupWindow");
    Widget& anchor = RequireWidget(anchorValue, "UI::PopupWindow: must specify from widget");
    const std::array<float, 4>& r = anchor.mFrame.rect;
    const float scale = ui.mScale;
    // pos picks a point on the anchor's rect: 0 to 1 runs from r[0] to r[2] in x, but from r[3]
    // back to r[1] in y. size is an offset multiplied by the UI scale. For a rect of {100, 200,
    // 300, 240}, pos {0, 0}, size {0, 5} and scale 2, x is 100 and y is 200 + 40 + 10 = 250.
    const TVector2<float> position{r[0] + (r[2] - r[0]) * pos.x + size.x * scale,
                                   r[1] + (1 - pos.y) * (r[3] - r[1]) + size.y * scale};
    // A position that is not finite would stay with the popup, which no
    // clamp into the screen brings back.
    if (!std::isfinite(position.x) || !std::isfinite(position.y))
        Raise("UI::PopupWindow: the position is not a finite number");
    // A window is its own owner; for other widgets it is the window that holds them, and SharedOf
    // turns a missing one into no owner.
    Widget* ownerWidget = anchor.GetTypeId() == kWindowTypeId ? &anchor : anchor.FindWindow();
    PopupAt(ui, popup, position, SharedOf(static_cast<Window*>(ownerWidget)));
}

// The forms of AddWindow and of AddSubWindow end in a Finish helper, so a new form has to go
// through it as well to get the same flags and null handling.
void BindWindowMembers(lua::Usertype<UI>& type)
{
    type.Overloads(
        "AddWindow",
        [](UI& ui, std::shared_ptr<Asset> luaFile, lua_State* L) {
            if (!luaFile)
                Raise("UI::AddWindow: must specify lua file asset");
            return FinishScriptWindow(ui.AddScriptWindow(luaFile), L);
        },
        [](UI& ui, const std::string& name, lua_State* L) { return FinishScriptWindow(ui.AddWindow(name), L); },
        [](UI& ui, lua_State* L) { return FinishScriptWindow(ui.AddWindow({}), L); });
    type.Function("DeleteWindow", [](UI& ui, Window* window) { ui.DeleteWindow(&RequireWindow(window, "DeleteWindow")); });
    type.Function("GetWindows", [](const UI& ui, lua_State* L) {
        // A new array in mWindows order, counted from 1; windows added or deleted later do not
        // change a table already handed out.
        lua::Table windows = lua::Table::Create(L, static_cast<int>(ui.mWindows.size()));
        int64_t index = 1;
        for (const std::shared_ptr<Window>& window : ui.mWindows)
            windows.RawSet(index++, ToLua(window.get(), L));
        return windows;
    });
    type.Function("WindowByName", [](const UI& ui, const std::string& name, lua_State* L) {
        return ToLua(ui.FindWindowByName(name), L);
    });
    type.Overloads(
        "PopupWindow", &PopupFrom, &PopupAtAnchor);
    type.Function("BringToFront", [](UI& ui, Window* window) { ui.BringToFront(&RequireWindow(window, "BringToFront")); });
    type.Overloads(
        "OpenWindow", [](UI& ui, Window* window) { ui.OpenWindow(&RequireWindow(window, "OpenWindow"), true, true); },
        [](UI& ui, const std::string& name) { ui.OpenWindow(&NamedWindow(ui, name), true, true); },
        [](UI& ui, Window* window, bool focus, bool animate) {
            ui.OpenWindow(&RequireWindow(window, "OpenWindow"), focus, animate);
        },
        [](UI& ui, const std::string& name, bool focus, bool animate) {
            ui.OpenWindow(&NamedWindow(ui, name), focus, animate);
        });
    // Hiding goes straight to SetVisible, but showing goes through OpenWindow with both flags on,
    // as the one-argument OpenWindow member does.
    type.Function("ToggleWindow", [](UI& ui, Window* window) {
        Window& target = RequireWindow(window, "ToggleWindow");
        if (target.IsVisible())
            target.SetVisible(false);
        else
            ui.OpenWindow(&target, true, true);
    });
    type.Function("CloseWindow", [](UI&, Window* window) { RequireWindow(window, "CloseWindow").SetVisible(false); });
    type.Function("FocusWindow", [](UI& ui, Window* window) {
        ui.SetFocusedWindow(&RequireWindow(window, "FocusWindow"));
    });
    type.Overloads(
        "CloseAllWindows",
        [](UI& ui, Window* except) {
            // An explicit nil or a destroyed window raises instead of falling back to closing
            // everything, so an unset script variable does not hide all windows.
            if (!LiveWindow(except))
                Raise("UI::CloseAllWindows: the except window is nil (omit the argument to close all windows)");
            for (const std::shared_ptr<Window>& window : ui.mWindows)
                if (window.get() != except)
                    window->SetVisible(false);
        },
        [](UI& ui) {
            for (const std::shared_ptr<Window>& window : ui.mWindows)
                window->SetVisible(false);
        });
    type.Overloads(
        "AddSubWindow",
        [](UI& ui, std::shared_ptr<Asset> luaFile, const Reference& parent, bool open, lua_State* L) {
            if (!luaFile)
                Raise("UI::AddSubWindow: must specify lua file asset");
            return FinishSubWindow(ui.AddSubWindowWithScript(luaFile, &SubWindowParent(parent)), open, L);
        },
        [](UI& ui, Window* window, const Reference& parent, bool open, lua_State* L) {
            Window& source = RequireWindow(window, "AddSubWindow");
            return FinishSubWindow(ui.AddSubWindowFromFile(source, &SubWindowParent(parent)), open, L);
        },
        [](UI& ui, const std::string& name, const Reference& parent, bool open, lua_State* L) -> Reference {
            // The name is looked up among the loaded window assets, not in mWindows, and before
            // the parent is checked: an unknown name gives an empty reference even when the parent
            // is invalid. The other two forms raise for a missing source.
            const std::shared_ptr<Asset> asset = LoadedWindowAsset(ui, name);
            if (!asset)
                return {};
            return FinishSubWindow(ui.AddSubWindowFromAsset(asset, &SubWindowParent(parent)), open, L);
        });
    type.Function("ClosePopups", [](UI& ui) { ui.ClosePopups(); });
}

void BindTreeMembers(lua::Usertype<UI>& type)
{
    type.Function("SelectedWidget", [](const UI& ui, lua_State* L) {
        // With several widgets selected the first is reported; an empty selection has no front, so
        // that is tested before.
        return ui.GetSelection().empty() ? Reference() : ToLua(ui.GetSelection().front().get(), L);
    });
    type.Function("HoveredWidget", [](const UI& ui, lua_State* L) { return ToLua(ui.mHoveredWidget, L); });
    type.Function("SelectWidget", [](UI& ui, const Reference& value) {
        ui.SelectWidget(WidgetOrNone(value, "UI::SelectWidget: invalid widget"));
    });
    type.Function("FocusWidget", &FocusWidgetLua);
    type.Function("DeleteWidget", [](UI& ui, const Reference& value) {
        return ui.DeleteWidget(&RequireWidget(value, "UI::DeleteWidget: invalid widget"));
    });
    type.Function("DeleteWidgets", [](UI& ui, const Reference& value) {
        DeleteChildren(ui, RequireWidget(value, "UI::DeleteWidgets: invalid widget"));
    });
    type.Overloads(
        "AddWidget",
        [](UI& ui, const std::string& typeName, const Reference& parent, bool putInside, bool front, bool save,
           lua_State* L) { return AddWidgetLua(ui, typeName, parent, putInside, front, save, L); },
        [](UI& ui, const std::string& typeName, const Reference& parent, lua_State* L) {
            return AddWidgetLua(ui, typeName, parent, true, false, false, L);
        });
    // The number is the type id handed to AddWidgetToTarget. It does not pass through
    // IsAddableType, so it has to match the type in the member's name.
    BindAddMember<303>(type, "AddPanel");
    BindAddMember<301>(type, "AddButton");
    BindAddMember<312>(type, "AddButtonPanel");
    BindAddMember<307>(type, "AddLabel");
    BindAddMember<304>(type, "AddHeader");
    BindAddMember<305>(type, "AddCheckbox");
    BindAddMember<306>(type, "AddInputbox");
    BindAddMember<308>(type, "AddVectorbox");
    BindAddMember<309>(type, "AddSlider");
    BindAddMember<310>(type, "AddSelectbox");
    BindAddMember<311>(type, "AddColorbox");
    BindAddMember<334>(type, "AddSeparator");
    BindAddMember<335>(type, "AddGraph");
    type.Function("CloneWidget", [](UI& ui, const Reference& value, lua_State* L) {
        return ToLua(ui.CloneWidget(&RequireWidget(value, "UI::CloneWidget: must specify widget")), L);
    });
    type.Function("CanMoveWidgetInto", [](UI&, const Reference& widget, const Reference& target) {
        // Bound to a local so that the first argument's error comes before the second's; as two
        // arguments of one call their order would be unspecified.
        Widget& moved = RequireWidget(widget, "UI::CanMoveWidgetInto: must specify widget");
        return UI::CanMoveWidgetInto(&moved, &RequireWidget(target, "UI::CanMoveWidgetInto: must specify target widget"));
    });
    type.Function("MoveWidgetInto", [](UI&, const Reference& widget, const Reference& target) {
        Widget& moved = RequireWidget(widget, "UI::MoveWidgetInto: must specify widget");
        return UI::MoveWidgetInto(&moved, &RequireWidget(target, "UI::MoveWidgetInto: must specify target widget"));
    });
    type.Function("MoveWidgetBy", [](UI&, const Reference& widget, const Reference& target) {
        Widget& moved = RequireWidget(widget, "UI::MoveWidgetBy: must specify widget");
        // The script name says By, but the operation is MoveWidgetAfter, a different one from
        // MoveWidgetInto above.
        return UI::MoveWidgetAfter(&moved, &RequireWidget(target, "UI::MoveWidgetBy: must specify target widget"));
    });
}

// A click on a widget as the input routing makes one, drags of files from
// outside, and the scripts started anew.
void BindInteractionMembers(lua::Usertype<UI>& type)
{
    type.Function("ClickWidget", [](UI& ui, const Reference& value) {
        return ui.ClickWidget(&RequireWidget(value, "UI::ClickWidget: invalid widget"));
    });
    type.Function("ExternalDragBegin", [](UI& ui, const lua::Table& mimes) {
        std::vector<KEAny> items;
        const size_t count = mimes.Length();
        for (size_t i = 1; i <= count; ++i)
        {
            const Reference entry = mimes.RawGet<Reference>(static_cast<lua_Integer>(i));
            // An entry that is not a string still makes an item, from an empty string, so the item
            // count equals the table length: {"a.png", 5} gives two items.
            items.push_back(MakeExternalFileAny(entry.Type() == LUA_TSTRING ? entry.As<std::string>() : std::string(),
                                                true));
        }
        if (items.empty())
            return;
        // The first item doubles as the payload. It is copied out before the vector is moved away,
        // and an empty table has already returned because it has no front.
        KEAny payload = items.front();
        ui.ExternalDragBegin(std::move(payload), std::move(items));
    });
    type.Function("ExternalDragMove", [](UI& ui, float x, float y) { ui.ExternalDragMove({x, y}); });
    type.Function("ExternalDragEnd", [](UI& ui) { ui.ExternalDragEnd(); });
    type.Function("ResetLua", [](UI& ui) {
        // Interaction is reset first, so that the restarted scripts do not begin in the middle of
        // one.
        ui.ResetInteraction();
        ui.RestartWindowScripts();
    });
}
} // namespace

// Called by UI::LuaReg for the full client class only; the reduced registration leaves these
// members out.
void BindUIWindowMembers(lua::Usertype<UI>& type)
{
    BindWindowMembers(type);
    BindTreeMembers(type);
    BindInteractionMembers(type);
}
} // namespace ke::ui
