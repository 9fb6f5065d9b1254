#include "Core/Math/Rect.h"

#include "LuaCaseTable.h"
#include "Support/LuaClassFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
class LuaRectTest : public ke::test::LuaClassFixture
{
protected:
    void SetUp() override
    {
        LuaClassFixture::SetUp();
        ke::test::RegisterTypeIfFree<TVector2<int>>(103);
        ke::test::RegisterTypeIfFree<TVector2<float>>(105);
        ke::test::RegisterTypeIfFree<ke::Recti>(115);
        ke::test::RegisterTypeIfFree<ke::Rectf>(116);
        BindClasses([this] {
            LuaReg_Vec2(state);
            ke::LuaReg_Rect(state);
        });
    }

    // Rows that may name NOMATCH, READONLY, WRONGCLASS and NOTUSERDATA.
    void ExpectCases(const std::string& rows)
    {
        ke::test::ExpectLuaCases(
            state, "(function() local NOMATCH = 'sol: no matching function call takes this number of arguments and "
                   "the specified types' local READONLY = 'sol: cannot write to a readonly property' local WRONGCLASS "
                   "= 'value at this index does not properly reflect the desired type' local NOTUSERDATA = 'value is "
                   "not a valid userdata' return " +
                       rows + " end)()");
    }
};

TEST_F(LuaRectTest, CornersAreReferencesIntoTheRectangle)
{
    ExpectCases(R"lua({
        { "Rect(1, 2, 3, 4).p1.x", 1.0 }, { "Rect(1, 2, 3, 4).p2y", 4.0 },
        { "Rect.new(1, 2, 3, 4).p1y", 2.0 }, { "Rect().p2x", 0.0 },
        { "Rect(Vec2(1, 2), Vec2(3, 4)).p2x", 3.0 },
        { "local r = Rect(); r.p2.x = 4; return r.sizeX", 4.0 },
        { "local r = Rect(0, 0, 2, 2); r.p1.x = 3; return r.p1x", 3.0 },
        { "local r = Rect(); local p = r.p2; p.y = 5; return r.p2y", 5.0 },
        { "local r = Rect(); r.p1x = 7; return r.p1.x", 7.0 },
        { "local r = Rect(); r.p1 = Vec2(1, 2); return tostring(r)", "Rect(1,2,0,0)" },
        { "local r = Rect(); local v = Vec2(1, 2); r.p1 = v; v.x = 9; return r.p1x", 1.0 },
        { "local r = Rect(0, 0, 1, 1); r.p2 = r.p1; return tostring(r)", "Rect(0,0,0,0)" },
        { "local a, b = Rect(0, 0, 1, 1), Rect(5, 5, 9, 9); a.p1 = b.p2; b.p2.x = 0; return a.p1x", 9.0 },
        { "local r = Rect(1, 2, 3, 4); local c = r:Copy(); c.p1.x = 9; return r.p1x", 1.0 },
        { "local r = Rect(1, 2, 3, 4); local s = r.size; s.x = 0; return r.sizeX", 2.0 },
        -- A corner kept after its rectangle is collected still refers to live storage.
        { "local p = Rect(1, 2, 3, 4).p2; collectgarbage(); collectgarbage(); p.x = p.x + 1; return p.x", 4.0 },
        { "local p = Recti(1, 2, 3, 4).p1; collectgarbage(); collectgarbage(); return p.y", 2 },
        { "Recti(1, 2, 3, 4).p2.y", 4 }, { "Recti().p1.x", 0 },
        { "Recti(4294967297, 0, 0, 0).p1.x", 1 },
        { "local r = Recti(); r.p2.x = 7; return r.sizeX", 7 },
        { "local r = Recti(); r.p1 = Vec2i(-1, -2); return tostring(r)", "Rect(-1,-2,0,0)" },
        { "Rect.ketype", 116 }, { "Rect().ketypestr", "Rect" }, { "Recti.ketype", 115 },
        { "Rect().p1.ketype", 105 }, { "Recti().p2.ketypestr", "Vec2i" },
        { "Rect(1, 2, 3, 4) == Rect(1, 2, 3, 4)", false }, { "local r = Rect(); return r == r", true },
    })lua");
}

TEST_F(LuaRectTest, TestsMovesAndTextForms)
{
    ExpectCases(R"lua({
        { "Rect(0, 0, 0, 5).isValid", true }, { "Recti(0, 0, 0, 5).isValid", false },
        { "Rect(1, 0, 0, 1).isValid", false }, { "Recti(0, 0, 1, 5).isValid", true },
        { "Rect(0, 0, 1, 1):Overlaps(Rect(1, 0, 2, 1))", false },
        { "Rect(0, 0, 1, 1):Overlaps(Rect(0.5, 0.5, 2, 2))", true },
        { "Rect(0, 0, 1, 1):Inside(Rect(0, 0, 1, 1))", true },
        { "Rect(0, 0, 1, 2):Inside(Rect(0, 0, 1, 1))", false },
        { "local v = Vec2(5, -1); Rect(0, 0, 2, 2):ClampPoint(v); return tostring(v)", "Vec2(2,0)" },
        { "select('#', Rect(0, 0, 2, 2):ClampPoint(Vec2()))", 0 },
        { "local v = Vec2(0, 0); Rect(3, 0, 1, 0):ClampPoint(v); return v.x", 1.0 },
        { "local a, b = Rect(0, 0, 1, 1), Rect(5, 5, 9, 9); a:ClampPoint(b.p1); return tostring(b)", "Rect(1,1,9,9)" },
        { "local r = Rect(0, 0, 2, 2); r:MoveTo(Vec2(5, 5)); return tostring(r)", "Rect(4,4,6,6)" },
        { "local r = Rect(0, 0, 2, 2); r:MoveTo(Vec2(5, 5)); r:MoveX(1); return tostring(r)", "Rect(5,4,7,6)" },
        { "local r = Rect(0, 0, 2, 2); r:MoveY(-0.5); r:Move(Vec2(1, 1)); return tostring(r)", "Rect(1,0.5,3,2.5)" },
        { "local r = Rect(0, 0, 2, 2); r:MoveTo(r.p2); return tostring(r)", "Rect(1,1,3,3)" },
        { "tostring(Rect(1, 1, 4, 6).size)", "Vec2(3,5)" }, { "Rect(1, 1, 4, 6).sizeY", 5.0 },
        { "tostring(Recti(1, 1, 4, 6).size)", "Vec2i(3,5)" }, { "Recti(1, 1, 4, 6).sizeX", 3 },
        { "Recti(-2147483648, 0, 2147483647, 0).sizeX", -1 },
        { "tostring(Recti(1, 2, 3, 4))", "Rect(1,2,3,4)" },
        { "tostring(Rect(0, 0.5, 1, 2))", "Rect(0,0.5,1,2)" },
        { "tostring(Rect(-0.0, 1e20, 0.1, 2))", "Rect(-0,1e+20,0.1,2)" },
        { "tostring(Rect(1, 2, 3, 4).p1)", "Vec2(1,2)" },
        { "local r = Recti(1, 2, 3, 4); local c = r:Copy(); c.p1.x = 0; return tostring(r)", "Rect(1,2,3,4)" },
    })lua");
}

TEST_F(LuaRectTest, WrongArgumentsAndReadOnlyWrites)
{
    ExpectCases(R"lua({
        { "Recti(Vec2i(1, 2), Vec2i(3, 4))", error = NOMATCH }, { "Recti(1.0, 2, 3, 4)", error = NOMATCH },
        { "Rect(1, 2, 3)", error = NOMATCH }, { "Rect(Vec2(1, 2))", error = NOMATCH },
        { "Rect(Vec2i(1, 2), Vec2i(3, 4))", error = NOMATCH }, { "Rect('1', 2, 3, 4)", error = NOMATCH },
        { "local r = Rect(); r.size = Vec2()", error = READONLY },
        { "local r = Rect(); r.sizeX = 1", error = READONLY },
        { "local r = Recti(); r.isValid = true", error = READONLY },
        { "local r = Rect(); r.p1 = Vec2i(1, 2)", errorHas = WRONGCLASS },
        { "local r = Rect(1, 1, 2, 2); pcall(function() r.p1 = Vec2i(5, 5) end); return r.p1x", 1.0 },
        { "local r = Rect(); r.p1 = { x = 1, y = 2 }", errorHas = NOTUSERDATA },
        { "local r = Recti(); r.p2 = Vec2(1, 2)", errorHas = WRONGCLASS },
        { "local r = Rect(); r.p1x = 'a'", errorHas = "not a numeric type" },
        { "Rect():Overlaps(Recti())", errorHas = WRONGCLASS },
        { "Rect():Inside(1)", errorHas = NOTUSERDATA },
        { "Rect():MoveX('1')", errorHas = "not a numeric type" },
        { "Rect():ClampPoint(Vec2i(1, 1))", errorHas = WRONGCLASS },
        { "Rect.Copy(Recti())", errorHas = WRONGCLASS },
        { "Rect.MoveTo(Recti(), Vec2())", errorHas = WRONGCLASS },
    })lua");
}

TEST_F(LuaRectTest, DocumentationRecords)
{
    ExpectCases(R"lua({
        { "#docs.Classes.Rect.constructors", 3 },
        { "docs.Classes.Rect.constructors[2].params[1].type", "Vec2" },
        { "docs.Classes.Rect.constructors[3].params[4].name", "y2" },
        { "docs.Classes.Rect.properties[1].description", "Bottom-left point of the rectangle" },
        { "docs.Classes.Rect.properties[1].readonly", false },
        { "docs.Classes.Rect.properties[7].name", "size" },
        { "docs.Classes.Rect.properties[7].readonly", true },
        { "docs.Classes.Rect.properties[10].description", "Returns true if p2.x > p1.x and p2.y > p1.y" },
        { "docs.Classes.Rect.functions[7].name", "ClampPoint" },
        { "docs.Classes.Rect.functions[8].description", "Return a copy of this Rect" },
        { "#docs.Classes.Rect.functions[3].returns", 0 },
        { "docs.Classes.Recti.constructors[2].params[1].type", "integer" },
        { "docs.Classes.Recti.properties[3].type", "Vec2i" },
        { "docs.Classes.Recti.properties[4].type", "integer" },
        { "docs.Classes.Recti.functions[1].returns[1].type", "Recti" },
    })lua");
}
} // namespace
