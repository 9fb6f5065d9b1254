#pragma once

// The Lua members that every widget class shares, and the "Widget" class.
//
// Widget::LuaReg binds the class "Widget" (KEType 300, no constructor) with
// the members of WidgetLuaMembers and the methods "WidgetByName" and "Set",
// then publishes the documentation of AddLuaDocs("Widget"). Each widget
// class binds its own class with Widget as its base and the same members
// (BindWidgetMembers), and publishes AddLuaDocs(its name) with its own
// entries added.
//
// Rules of every member:
// - on a destroyed widget it raises "Object is destroyed", except reading
//   isDestroyed, id, type and dragHighlight, and WidgetByName (nil);
// - enumerated members read back as integers and take a name or an
//   integer; an integer outside the enum raises the member's "Widget:
//   invalid ..." text as a bad name does;
// - Vec2 members take a Vec2, a Vec2i or a number n for (n, n), else
//   "Widget: '<member>' expects a Vec2 or number";
// - members that give a widget give the value of its Lua class, nil for
//   none and for a destroyed widget.
// Members change fields through the widget's and the frame's setters, which
// only mark the window for layout or redraw.
//
// "Set" (table) assigns each string key as the member of that name, in the
// table's order, and returns the widget; a key that names no writable
// member raises "Widget: Set: no writable member named <key>", and a
// member's own error stops it there (earlier keys stay assigned).
//
// Main thread only, inside calls of the Lua state that registered them.

#include "Core/Math/Vector.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaUsertype.h"
#include "UI/UIFrame.h"
#include "UI/Widget/Widget.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ke::ui
{
// The widget a Lua member is called on; a destroyed one raises "Object is
// destroyed".
template <typename W>
W& Live(W& widget)
{
    if (widget.mDestroyed)
        throw std::runtime_error("Object is destroyed");
    return widget;
}

struct WidgetLuaMember
{
    const char* name;
    const char* annotation;
    const char* description;
    // A write-only member's getter raises its error.
    ke::lua::Reference (*get)(Widget& widget, lua_State* L);
    // Null for a read-only member.
    void (*set)(Widget& widget, const ke::lua::Reference& value);
};

// The 110 members in the order of their documentation.
const std::vector<WidgetLuaMember>& WidgetLuaMembers();

// "WidgetByName" and "Set".
ke::lua::Reference WidgetByNameLua(Widget& widget, const std::string& name, lua_State* L);
ke::lua::Reference SetFromTableLua(Widget& widget, const ke::lua::Reference& properties, lua_State* L);

// A number or vector that is not finite raises "Widget: '<property>' is not
// a finite number": it would spread through the layout and be saved into
// a layout file that then no longer loads.
float LuaToFiniteFloat(const ke::lua::Reference& value, std::string_view property);
TVector2<float> LuaToVec2(const ke::lua::Reference& value, std::string_view property);
UISizeType ParseSizeType(const ke::lua::Reference& value);
UIPosType ParsePosType(const ke::lua::Reference& value);
UIPropertyMode ParsePropertyMode(const ke::lua::Reference& value);

template <typename T>
void BindWidgetMembers(ke::lua::Usertype<T>& type)
{
    for (const WidgetLuaMember& member : WidgetLuaMembers())
    {
        if (member.set)
            type.Property(member.name, member.get, member.set);
        else
            type.Property(member.name, member.get);
    }
    type.Function("WidgetByName", &WidgetByNameLua);
    type.Function("Set", &SetFromTableLua);
}

// Binds the class T under `name` (T's KEType must be registered) with
// Widget as its base and the shared members, and sets T's Lua class for
// GetSelfIntoLuaObj.
template <typename T>
ke::lua::Usertype<T> LuaRegWidgetClass(ke::lua::StateView state, const std::string& name)
{
    ke::lua::Usertype<T> type = LuaRegisterTypedClass<T>(state, name);
    type.template Base<Widget>();
    BindWidgetMembers(type);
    RegisterWidgetLuaClass<T>(KETypeOf<T>());
    return type;
}
} // namespace ke::ui
