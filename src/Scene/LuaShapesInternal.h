#pragma once

// Shared by the two files of the shapes' Lua classes (LuaShapes.cpp and
// LuaPolyShapes.cpp, apart so that each compiles in reasonable time): the
// identity ==, the documentation record of a class, and the classes with
// point or side lists. Included by nobody else.

#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/LuaDocClass.h"
#include "Scene/Shape.h"

#include <initializer_list>

namespace ke::scene::detail
{
bool SameShape(const Shape& a, const Shape& b);
void AddDoc(const char* name, std::initializer_list<LuaDocFunctionText> constructors,
            std::initializer_list<LuaDocPropertyText> properties, std::initializer_list<LuaDocFunctionText> functions,
            lua::StateView lua);

// "Polygon" and "Polyhedron" with their documentation records.
void RegPolygon(lua::StateView lua);
void RegPolyhedron(lua::StateView lua);
} // namespace ke::scene::detail
