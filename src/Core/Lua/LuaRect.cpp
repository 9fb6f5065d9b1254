// The Lua classes "Rect" and "Recti". Their corners p1 and p2 read as
// references into the rectangle (r.p1.x = 3 moves the corner), not as
// copies; a reference keeps its rectangle alive.

#include "Core/Math/Rect.h"
#include "Core/Script/Bind/ParentRef.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaUsertype.h"

#include <fmt/format.h>

namespace ke
{
namespace
{
using Vec2 = TVector2<float>;
using Vec2i = TVector2<int>;

// Gives scripts two ways to a corner: p1 and p2 as references, and p1x to p2y as plain numbers.
// Both work on the same fields, so r.p1x = 3 and r.p1.x = 3 have the same effect.
void LuaRegRectf(lua::StateView lua)
{
    // Kept in a variable because ParentRefProperty is a free function that takes the class object,
    // so the corners cannot be part of one chain of calls.
    auto rect = LuaRegisterTypedClass<Rectf>(lua, "Rect");
    // The corners are passed on in the order given, with no sorting here. Rect(1, 2, 4, 6) has p1
    // = (1, 2) and p2 = (4, 6), hence a size of (3, 4); with the corners swapped the difference p2
    // - p1 would be (-3, -4).
    rect.Constructors([] { return Rectf{}; }, [](const Vec2& p1, const Vec2& p2) { return Rectf{p1, p2}; },
                      [](float x1, float y1, float x2, float y2) { return Rectf{Vec2{x1, y1}, Vec2{x2, y2}}; });
    // A script that stores r.p1 in a variable keeps a view of the corner: it shows later moves of
    // r, and writes through it change r.
    lua::ParentRefProperty(rect, "p1", &Rectf::p1);
    lua::ParentRefProperty(rect, "p2", &Rectf::p2);
    // These pairs read and write a single number without creating a corner reference. The
    // properties from size to isValid have no setter; they are worked out from the corners at each
    // read, so they cannot go stale after a corner is written.
    rect.Property("p1x", [](const Rectf& r) { return r.p1.x; }, [](Rectf& r, float x) { r.p1.x = x; })
        .Property("p1y", [](const Rectf& r) { return r.p1.y; }, [](Rectf& r, float y) { r.p1.y = y; })
        .Property("p2x", [](const Rectf& r) { return r.p2.x; }, [](Rectf& r, float x) { r.p2.x = x; })
        .Property("p2y", [](const Rectf& r) { return r.p2.y; }, [](Rectf& r, float y) { r.p2.y = y; })
        .Property("size", &Rectf::Size)
        .Property("sizeX", &Rectf::SizeX)
        .Property("sizeY", &Rectf::SizeY)
        .Property("isValid", &Rectf::IsValid)
        .Function("Overlaps", &Rectf::Overlaps)
        .Function("Inside", &Rectf::Inside)
        .Function("MoveX", &Rectf::MoveX)
        .Function("MoveY", &Rectf::MoveY)
        .Function("Move", &Rectf::Move)
        .Function("MoveTo", &Rectf::MoveTo)
        .Function("ClampPoint", &Rectf::ClampPoint)
        .Function("Copy", [](const Rectf& r) { return r; })
        .Function("__tostring",
                  [](const Rectf& r) { return fmt::format("Rect({},{},{},{})", r.p1.x, r.p1.y, r.p2.x, r.p2.y); });

    LuaDocClass doc("Rect");
    doc.AddConstructors({
        {"Rect", {}, {}, ""},
        {"Rect", {"p1 : Vec2", "p2 : Vec2"}, {}, ""},
        {"Rect", {"x1 : float", "y1 : float", "x2 : float", "y2 : float"}, {}, ""},
    });
    // The readonly mark belongs to the four properties bound without a setter; p1 and p2 lack it
    // because their components can be written.
    doc.AddProperties({
        {"p1 : Vec2", "Bottom-left point of the rectangle"},
        {"p2 : Vec2", "Top-right point of the rectangle"},
        {"p1x : float", "X coordinate of the bottom-left point"},
        {"p1y : float", "Y coordinate of the bottom-left point"},
        {"p2x : float", "X coordinate of the top-right point"},
        {"p2y : float", "Y coordinate of the top-right point"},
        {"size : Vec2 : readonly", "Size of the rectangle, equals to p2-p1"},
        {"sizeX : float : readonly", "Width of the rectangle"},
        {"sizeY : float : readonly", "Height of the rectangle"},
        {"isValid : bool : readonly", "Returns true if p2.x > p1.x and p2.y > p1.y"},
    });
    // The move functions and ClampPoint list no result because they work by changing a value: the
    // moves change the rectangle, ClampPoint the caller's point. A script that still needs the old
    // value has to copy it beforehand.
    doc.AddFunctions({
        {"Overlaps", {"other : Rect"}, {"bool"}, "Returns true if the rectangles overlap; a shared edge is not enough"},
        {"Inside", {"other : Rect"}, {"bool"}, "Returns true if this rectangle lies inside the other one"},
        {"MoveX", {"x : float"}, {}, "Moves the rectangle along X"},
        {"MoveY", {"y : float"}, {}, "Moves the rectangle along Y"},
        {"Move", {"v : Vec2"}, {}, "Moves the rectangle by v"},
        {"MoveTo", {"center : Vec2"}, {}, "Moves the rectangle so that its centre is at center"},
        {"ClampPoint", {"p : Vec2"}, {}, "Clamps the point p into the rectangle, changing p"},
        {"Copy", {}, {"Rect"}, "Return a copy of this Rect"},
    });
    doc.PushToLua(lua);
}

// A smaller set than Rect has: no single-number corner properties, no constructor from two points
// and no move or overlap functions. Scripts change a Recti through the components of p1 and p2.
void LuaRegRecti(lua::StateView lua)
{
    auto rect = LuaRegisterTypedClass<Recti>(lua, "Recti");
    rect.Constructors([] { return Recti{}; },
                      [](int x1, int y1, int x2, int y2) { return Recti{Vec2i{x1, y1}, Vec2i{x2, y2}}; });
    // As with Rect, these are views into the rectangle, and here they are the only bound way to
    // change it after construction.
    lua::ParentRefProperty(rect, "p1", &Recti::p1);
    lua::ParentRefProperty(rect, "p2", &Recti::p2);
    rect.Property("size", &Recti::Size)
        .Property("sizeX", &Recti::SizeX)
        .Property("sizeY", &Recti::SizeY)
        .Property("isValid", &Recti::IsValid)
        .Function("Copy", [](const Recti& r) { return r; })
        // The int class prints under the float class's name.
        .Function("__tostring",
                  [](const Recti& r) { return fmt::format("Rect({},{},{},{})", r.p1.x, r.p1.y, r.p2.x, r.p2.y); });

    LuaDocClass doc("Recti");
    doc.AddConstructors({
        {"Recti", {}, {}, ""},
        {"Recti", {"x1 : int", "y1 : int", "x2 : int", "y2 : int"}, {}, ""},
    });
    doc.AddProperties({
        {"p1 : Vec2i", "Bottom-left point of the rectangle"},
        {"p2 : Vec2i", "Top-right point of the rectangle"},
        {"size : Vec2i : readonly", "Size of the rectangle, equals to p2-p1"},
        {"sizeX : int : readonly", "Width of the rectangle"},
        {"sizeY : int : readonly", "Height of the rectangle"},
        {"isValid : bool : readonly", "Returns true if p2.x > p1.x and p2.y > p1.y"},
    });
    doc.AddFunctions({{"Copy", {}, {"Recti"}, "Return a copy of this Recti"}});
    doc.PushToLua(lua);
}
} // namespace

// LuaReg_Core calls this after LuaReg_Vec2. The two classes do not use each other, so their order
// here is free.
void LuaReg_Rect(lua::StateView lua)
{
    LuaRegRectf(lua);
    LuaRegRecti(lua);
}
} // namespace ke
