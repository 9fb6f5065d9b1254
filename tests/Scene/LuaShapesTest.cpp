/*
 * Runs short Lua chunks against the shape classes and checks the text they give back, then looks
 * at the same shapes from C++. SetUp registers the core types and classes ahead of the shapes,
 * because the chunks build shapes out of Vec3, Vec4 and Quat. Run turns results and errors alike
 * into text, so accepted and refused input are checked in the same way. Globals set by one chunk,
 * such as cube or sphere, stay for later chunks of the same test. The last tests cross between Lua
 * and C++, where both sides hold one shared shape.
 */
#include "Scene/LuaShapes.h"

#include "Core/File/XFile.h"
#include "Core/KEAny/KEAny.h"
#include "Core/Lua/CoreTypes.h"
#include "Core/Lua/LuaRegCore.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/LuaDocClass.h"
#include "Support/LoggerFixture.h"
#include "Support/Thrown.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using namespace ke::scene;

class LuaShapesTest : public ke::test::LoggerFixture
{
protected:
    // This runs before each test, so within one process the type registrations are repeated and
    // have to bear that, while the Lua state is new each time.
    void SetUp() override
    {
        LoggerFixture::SetUp();
        RegisterCoreTypes();
        RegisterShapeTypes();
        luaL_openlibs(lua.Lua());
        ke::LuaReg_Core(lua, false);
        LuaReg_Shapes(lua);
    }

    // The first result as text, or the error message.
    std::string Run(const std::string& chunk)
    {
        // A chunk that returns nothing gives an empty text, so a caller that ignores the result
        // will not notice an error.
        ke::lua::ProtectedResult result = lua.Run(chunk, "=test");
        if (!result.ok)
            return result.error;
        return result.values.empty() ? std::string() : result.values.front().As<std::string>();
    }

    ke::lua::State lua;
};

// Reading pos gives a copy: changing p.x leaves the box at 0.0, and only assigning b.pos moves it.
// Equality is identity, so two names for one sphere are equal and two default spheres are not.
TEST_F(LuaShapesTest, ConstructorsPropertiesAndText)
{
    // A diameter is stored as half its value, 3 giving a radius of 1.5. A capsule's second radius
    // starts as the first, 0.25, until diameter2 = 1 makes it 0.5. Assigning points replaces the
    // point added before and drops the w of a Vec4.
    const struct
    {
        const char* chunk;
        const char* expected;
    } cases[] = {
        {"return tostring(Box())", "Box(pos=[0, 0, 0], size=[1, 1, 1], rot={ 1, [0, 0, 0] })"},
        {"return tostring(Box.new(Vec3(1, 2, 3)).size)", "Vec3(1,1,1)"},
        {"local s = Sphere(); s.diameter = 3; return tostring(s.radius)", "1.5"},
        {"local c = Capsule(Vec3(0,0,0), Vec3(1,0,0), 0.25); local a = c.radius2; c.diameter2 = 1;"
         " return a .. ' ' .. tostring(c)",
         "0.25 Capsule(pos1=[0, 0, 0], pos2=[1, 0, 0], radius1=0.25, radius2=0.5, useShellPositions=0)"},
        {"return tostring(Cylinder(Vec3(0,0,0), Vec3(0,1,0), 1, 2))",
         "Cylinder(pos1=[0, 0, 0], pos2=[0, 1, 0], radius1=1, radius2=2)"},
        {"local b = Box(); local p = b.pos; p.x = 5; return tostring(b.pos.x)", "0.0"},
        {"local b = Box(); b.pos = Vec3(5, 0, 0); return tostring(b.pos.x)", "5.0"},
        {"local s = Sphere(); local t = s; return tostring(s == t) .. tostring(Sphere() == Sphere())", "truefalse"},
        {"return Box.ketype .. ' ' .. Box.ketypestr .. ' ' .. Shape.ketype", "715 Box 714"},
        {"return tostring(Polygon(1, 2, 3))", "Polygon([  ])"},
        {"local p = Polygon(); p:AddPoint(Vec3(9, 9, 9)); p.points = {Vec3(0,0,0), Vec4(1,0,0,9)};"
         " return tostring(p)",
         "Polygon([ [0, 0, 0], [1, 0, 0] ])"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Run(c.chunk), c.expected) << c.chunk;
}

// In Lua 0/0 is NaN. The table of 1028 numbers makes 257 sides of four numbers each, one more than
// allowed.
TEST_F(LuaShapesTest, Refusals)
{
    const struct
    {
        const char* chunk;
        const char* contains;
    } cases[] = {
        {"Box(Vec3(0,0,0), Vec3(0/0, 1, 1))", "Shape: NaN in constructor arguments"},
        {"Capsule(Vec3(0,0,0))", "no matching"},
        {"Polygon():AddPoint(5)", "expected Vec3, Vec4 or Color"},
        {"Polyhedron({Vec4(1,0,0,1), Vec4(1,0,0,1), Vec4(1,0,0,1), Vec4(1,0,0,1)})", "not a numeric type"},
        {"Polyhedron(setmetatable({}, {__len = function() return 2.5 end}))",
         "not a numeric type that fits exactly an integer"},
        {"local t = {} for i = 1, 1028 do t[i] = 0 end Polyhedron(t)", "Polyhedron: at most 256 sides"},
        {"Polyhedron().sidesCount = -1", "Polyhedron: at most 256 sides"},
        {"Polyhedron().sidesCount = 5000", "Polyhedron: at most 256 sides"},
    };
    // The chunk runs a second time for the failure text, which works because no case depends on
    // globals.
    for (const auto& c : cases)
        EXPECT_NE(Run(c.chunk).find(c.contains), std::string::npos) << c.chunk << ": " << Run(c.chunk);

    // A bad element is logged and refused; the points stay.
    EXPECT_EQ(Run("p = Polygon(); p:AddPoint(Vec3(1, 2, 3)); p.points = {Vec3(0,0,0), 5}")
                  .rfind("value of invalid type in table at key : 2 (lua_type : 3)", 0),
              0u);
    EXPECT_TRUE(Logged("Unexpected type in table: "));
    EXPECT_TRUE(Logged("Table elements supposed to be only of type: Vec3f"));
    // The valid Vec3 in front of the bad element was not taken either, so the new points replace
    // the old ones only after all of them were read.
    EXPECT_EQ(Run("return tostring(p)"), "Polygon([ [1, 2, 3] ])");
}

// A side is a plane with its normal in x, y, z and its offset in w. The six sides of cube, each
// with w = -0.5, enclose a unit cube around the origin.
TEST_F(LuaShapesTest, Polyhedron)
{
    EXPECT_EQ(Run("cube = Polyhedron({1,0,0,-0.5, -1,0,0,-0.5, 0,1,0,-0.5, 0,-1,0,-0.5, 0,0,1,-0.5, 0,0,-1,-0.5})"
                  " local ok, message = cube:IsValid(nil) return tostring(ok) .. ' ' .. message"),
              "true OK");
    EXPECT_EQ(Run("local ok, message = Polyhedron():IsValid() return message"), "Too few planes (need at least 4)");
    // The table is read as plain numbers, four to a side. One Vec4 counts as one element and three
    // numbers are too few, so both give no side; seven numbers give one side and leave three over.
    EXPECT_EQ(Run("return Polyhedron({Vec4(1,0,0,1)}).sidesCount .. Polyhedron({1,2,3}).sidesCount .."
                  " Polyhedron({1,2,3,4,5,6,7}).sidesCount"),
              "001");
    // The valid indices are 0 to 5. An index past the end gives a plane of zeros instead of an
    // error.
    EXPECT_EQ(Run("local s = cube:GetSide(6) return s.x .. s.w"), "0.00.0");
    EXPECT_EQ(Run("return tostring(cube:GetSide(0).w)"), "-0.5");
    // Transform returns a new polyhedron and leaves cube as it was. For the side facing x, scaling
    // by 2 turns -0.5 into -1 and the shift by 1 along the normal makes it -2.
    EXPECT_EQ(Run("local t = cube:Transform(Vec3(1,0,0), Quat(), 2) return t:GetSide(0).w .. ' ' .. cube:GetSide(0).w"),
              "-2.0 -0.5");
    // Assigning sides drops the plane added before. The Lua table counts from 1, while GetSide
    // counts from 0.
    EXPECT_EQ(Run("local p = Polyhedron() p:AddPlane(0.5, 0, 0, 2, 0, 0) p.sides = {Vec4(0, 1, 0, 3)}"
                  " return #p.sides .. ' ' .. p.sides[1].y"),
              "1 1.0");
    // Raising the count from 6 to 8 adds planes of zeros, which IsValid then reports.
    EXPECT_EQ(Run("cube.sidesCount = 8 local ok, m = cube:IsValid() return m"), "Plane with zero-length normal");
}

TEST_F(LuaShapesTest, SidesFromNumbersReplaceTheOldOnesOnlyWhenAllAreRead)
{
    PolyhedronShape shape;
    shape.AddPlane(0, 0, 0, 1, 0, 0);
    // The 'x' stands in the second group of four, behind a complete first side, so a reader that
    // stored sides as it went would already have changed the shape.
    Run("bad = {1, 2, 3, 4, 5, 6, 'x', 8} good = {0, 1, 0, 2, 0, 0, 1, 3, 9}");
    EXPECT_EQ(ke::test::ThrownMessage([&] { shape.SetFromNumbers(lua.Get("bad")); }), "not a numeric type");
    ASSERT_EQ(shape.GetSidesCount(), 1u) << "a bad element keeps the old sides";
    EXPECT_EQ(shape.GetSide(0).x, 1.0f);
    shape.SetFromNumbers(lua.Get("good"));
    ASSERT_EQ(shape.GetSidesCount(), 2u) << "the ninth number is left over";
    EXPECT_EQ(shape.GetSide(0).y, 1.0f);
    EXPECT_EQ(shape.GetSide(1).w, 3.0f);
}

TEST_F(LuaShapesTest, ConversionsShareTheShape)
{
    Run("sphere = Sphere(Vec3(1, 2, 3), 2)");
    const ke::lua::Reference value = lua.Get("sphere");
    ShapePtr shape = ShapeFromSolObject(value);
    ASSERT_NE(shape, nullptr);
    // The C++ pointer and the Lua value refer to one object, so the new radius shows up in the
    // script without being written back.
    static_cast<SphereShape&>(*shape).radius = 4;
    EXPECT_EQ(Run("return tostring(sphere.radius)"), "4.0");
    lua.Set("again", ShapeToSolObject(shape, lua.Lua()));
    EXPECT_EQ(Run("return tostring(again == sphere)"), "true");
    // An empty reference converts to a null pointer, whereas a value that is no shape, such as 5,
    // throws.
    EXPECT_EQ(ShapeFromSolObject(ke::lua::Reference()), nullptr);
    EXPECT_EQ(ke::test::ThrownMessage([&] { ShapeFromSolObject(ke::lua::MakeReference(lua.Lua(), 5)); }),
              "Shape: cannot convert sol::object to Shape");

    // The registry's copy shares the shape; its binary form round-trips.
    ke::KEAny any;
    ASSERT_TRUE(any.FromLuaObj(value));
    EXPECT_EQ(any.GetType(), ShapeTypeId::Sphere);
    ke::KEAny copy = any;
    (*static_cast<std::shared_ptr<SphereShape>*>(copy.GetObject()))->radius = 6;
    EXPECT_EQ(Run("return tostring(sphere.radius)"), "6.0");
    ke::XFile file;
    copy.SaveXFile(file);
    // Loading reads from pos, which has to go back to the first byte after the save.
    file.pos = 0;
    ke::KEAny loaded;
    loaded.LoadXFile(file);
    ASSERT_EQ(loaded.GetType(), ShapeTypeId::Sphere);
    // The file was written after the radius became 6, so that is the value that comes back.
    EXPECT_EQ((*static_cast<std::shared_ptr<SphereShape>*>(loaded.GetObject()))->radius, 6.0f);
}
} // namespace
