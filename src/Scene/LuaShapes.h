#pragma once

// The shapes in the type registry and in Lua. RegisterShapeTypes gives ids
// 715 to 720 their shared-object records (create, destroy, copy sharing the
// shape, binary and tree forms, to and from Lua) and binds id 714 to the
// base without operations; once per process, before any Lua state.
//
// LuaReg_Shapes binds "Shape" and its six classes "Box", "Sphere",
// "Capsule", "Cylinder", "Polygon", "Polyhedron" with their documentation
// records. Instances share the one shape (== is identity); vector reads are
// copies. A polyhedron takes at most 256 sides from Lua ("Polyhedron: at
// most 256 sides"), so a script cannot ask for a huge side list.

#include "Core/Script/Bind/LuaBind.h"
#include "Scene/Shape.h"

namespace ke::scene
{
void RegisterShapeTypes();
void LuaReg_Shapes(ke::lua::StateView lua);

// The shape as a userdata of its concrete class (nil for null); throws
// "Shape: cannot convert Shape to sol object" for a type it does not know.
ke::lua::Reference ShapeToSolObject(const ShapePtr& shape, lua_State* L);
// Nil gives null; a userdata of one of the six classes shares its shape;
// throws "Shape Error: ShapePtr in sol::object" for a base-class pointer and
// "Shape: cannot convert sol::object to Shape" for anything else.
ShapePtr ShapeFromSolObject(const ke::lua::Reference& value);
} // namespace ke::scene
