/*
 * Checks the Random table in Lua: its call forms, the ranges of its results, box input, errors and
 * repeatability. SetUp opens a state, binds the classes that Random takes and returns, and adds
 * globals that the scripts read. Most results are random, so the rows test bounds and exact
 * degenerate cases rather than single values. The tests of sequences depend on Random and
 * math.random drawing from one shared engine, which makes the number and order of draws part of
 * what is checked.
 */
#include "Core/Math/Random.h"

#include "Core/Lua/LuaCaseTable.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Vector.h"
#include "Core/Math/Color.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaStateFixture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace
{
using Vec3 = TVector3<float>;

using ke::test::kNoMatch;

// A side's Lua state (with its math.randomseed) with the classes that the
// Random table takes and gives, and a few helpers for the cases.
class LuaRandomTest : public ke::test::LuaStateFixture
{
protected:
    // Runs before each test. The order matters: the base set-up and type ids come first, then the
    // open state, the bindings, the documentation table built from them, and last the helpers.
    void SetUp() override
    {
        LuaStateFixture::SetUp();
        ke::test::RegisterTypeIfFree<TVector3<int>>(107);
        ke::test::RegisterTypeIfFree<Vec3>(109);
        ke::test::RegisterTypeIfFree<TVector4<int>>(111);
        ke::test::RegisterTypeIfFree<TVector4<float>>(113);
        ke::test::RegisterTypeIfFree<ke::Colorf>(101);
        // Uses the same id for Quat as the matrix fixture, whose tests expect Quat.ketype to be
        // 124.
        ke::test::RegisterTypeIfFree<ke::Quatf>(124);
        Open();
        // Taken only after Open, since the state pointer is dereferenced here.
        ke::lua::StateView state = *lua.state;
        // Starts the documentation before the first class is bound, so that the records of the
        // calls below are there when GetBindingsTable is read.
        ke::LuaDocClass::LuaDocBegin();
        LuaReg_Vec3(state);
        LuaReg_Vec4(state);
        ke::Colorf::LuaReg(state);
        LuaReg_Quatf(state);
        ke::LuaReg_Random(state);
        state.Set("docs", ke::LuaDocClass::GetBindingsTable(state));
        // Set as a global because these tests pass their rows straight to ExpectLuaCases, without
        // a wrapper that would supply the overload error as a local.
        state.Set("kNoMatch", std::string(kNoMatch));
        // A fatal failure in SetUp makes GoogleTest skip the test body, so a broken helper is
        // reported once instead of in every row. show prints nine significant digits, enough to
        // tell any two different floats apart, so equal text means equal components apart from
        // NaN.
        ASSERT_TRUE(state.Run(R"lua(
            function len(v) return math.sqrt(v.x * v.x + v.y * v.y + v.z * v.z) end
            function qlen(q) return math.sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w) end
            function near(a, b) return math.abs(a - b) < 1e-5 end
            function show(v) return string.format("%.9g %.9g %.9g", v.x, v.y, v.z) end
        )lua"));
    }

    ke::lua::StateView State() const { return *lua.state; }
};

// Each function works with a dot or a colon: a leading Random table is skipped. The size argument
// is a diameter, so 4 gives points at distance 2 and leaving it out gives 0.5.
TEST_F(LuaRandomTest, CallFormsWithAndWithoutTheTable)
{
    // A single argument that is not a number counts as no size, so '4' gives distance 0.5, not 2.
    // Once the Random table is passed first, the second argument is checked, and 'x' matches no
    // overload. Circles lie in the xz plane, hence y is exactly 0. Quat(10) is expected to roll by
    // no more than 5 degrees either way, with a little room for rounding, and Quat(0) is the
    // identity exactly.
    ke::test::ExpectLuaCases(State(), R"lua({
        { "near(len(Random.OnSphere()), 0.5)", true },
        { "near(len(Random.OnSphere(4)), 2)", true },
        { "near(len(Random:OnSphere(4)), 2)", true },
        { "near(len(Random.OnSphere({})), 0.5)", true },
        { "near(len(Random.OnSphere('4')), 0.5)", true },
        { "near(len(Random.OnSphere(Random, 3)), 1.5)", true },
        { "len(Random.InSphere(2)) <= 1 and len(Random:InSphere()) <= 0.5", true },
        { "Random.OnCircle(2).y", 0.0 }, { "near(len(Random.OnCircle(2)), 1)", true },
        { "Random.InCircle(2).y", 0.0 }, { "len(Random:InCircle(2)) <= 1", true },
        { "local v = Random.Vec3() return math.max(math.abs(v.x), math.abs(v.y), math.abs(v.z)) <= 0.5", true },
        { "local v = Random:Vec3() return math.max(math.abs(v.x), math.abs(v.y), math.abs(v.z)) <= 0.5", true },
        { "local q = Random.Quat(0) return q.x == 0 and q.y == 0 and q.z == 0 and q.w == 1", true },
        { "local q = Random:Quat(0) return q.x == 0 and q.y == 0 and q.z == 0 and q.w == 1", true },
        { "near(qlen(Random.Quat()), 1) and near(qlen(Random:Quat()), 1) and near(qlen(Random.Quat({})), 1)", true },
        { "math.abs(Random.Quat(10):GetRoll()) <= 5.0001", true },
        { "Random.OnSphere(1, {})", error = kNoMatch },
        { "Random.OnSphere(Random, 1, 2)", error = kNoMatch },
        { "Random.Quat(Random, 'x')", error = kNoMatch },
        { "Random.Vec3(Random, 1)", error = kNoMatch },
        { "Random.OnBox()", error = kNoMatch },
        { "Random.InBox(Random, Vec3(1, 1, 1), 2)", error = kNoMatch },
    })lua");
}

// A box argument is either a vector of full side lengths centered on the origin, or something
// indexable with pos, rot and size. A size of 2 therefore reaches 1 on each side, and a zero size
// returns the position itself.
TEST_F(LuaRandomTest, BoxesAsDimensionsOrAsPosedBoxes)
{
    // Zero and negative zero compare equal, so 1 / p.z < 0 is what shows that z is -0. The posed
    // row tells the order of steps apart: turning before moving keeps x near 10, while moving
    // first would swing the point to y near 10. An explicit nil gets the table error, whereas a
    // call with no argument at all gets the overload error. A Quat can be indexed but yields no
    // usable pos, so it fails at that field.
    ke::test::ExpectLuaCases(State(), R"lua({
        { "local p = Random.OnBox(Vec3(2, 0, 0)) return p.y == 0 and p.z == 0 and 1 / p.z < 0 and math.abs(p.x) <= 1",
          true },
        { "local p = Random:OnBox(Vec4(2, 0, 0, 7)) return p.y == 0 and 1 / p.z < 0", true },
        { "local p = Random.OnBox(Color(0, 2, 0, 1)) return p.x == 0 and 1 / p.z < 0", true },
        { "local p = Random.InBox(Vec3(0, 0, 0)) return p.x == 0 and p.y == 0 and p.z == 0", true },
        { "show(Random.InBox({pos = Vec3(1, 2, 3), rot = Quat(), size = Vec3(0, 0, 0)}))", "1 2 3" },
        { "show(Random:OnBox({pos = Vec4(1, 2, 3, 4), rot = Quat(), size = Color(0, 0, 0, 1)}))", "1 2 3" },
        -- A line along x, turned a quarter about z, then moved: x becomes y.
        { [[local p = Random.InBox({pos = Vec3(10, 0, 0), rot = Quat(90, Vec3(0, 0, 1)), size = Vec3(2, 0, 0)})
            return near(p.x, 10) and math.abs(p.y) <= 1.00001 and p.z == 0]], true },
        { [[local p = Random.OnBox({pos = Vec3(0, 0, 5), rot = Quat(), size = Vec3(1, 1, 1)})
            return math.max(math.abs(p.x), math.abs(p.y), math.abs(p.z - 5)) == 0.5]], true },
        -- Fields come through metamethods, in the order pos, rot, size.
        { [[local order = {}
            local box = setmetatable({}, {__index = function(_, key)
                order[#order + 1] = key
                return ({pos = Vec3(1, 1, 1), rot = Quat(), size = Vec3(0, 0, 0)})[key]
            end})
            return show(Random.InBox(box)) .. " " .. table.concat(order, ",")]], "1 1 1 pos,rot,size" },
        { "Random.InBox(5)", errorHas = "value is not a table or a userdata that can behave like one" },
        { "Random.OnBox('box')", errorHas = "value is not a table or a userdata that can behave like one" },
        { "Random.OnBox(nil)", errorHas = "value is not a table or a userdata that can behave like one" },
        { "Random:InBox(true)", errorHas = "value is not a table or a userdata that can behave like one" },
        { "Random.InBox({rot = Quat(), size = Vec3(1, 1, 1)})", errorHas = "expected Vec3, Vec4 or Color" },
        { "Random.InBox({pos = 1, rot = Quat(), size = Vec3(1, 1, 1)})", errorHas = "expected Vec3, Vec4 or Color" },
        { "Random.OnBox({pos = Vec3(), rot = Quat()})", errorHas = "expected Vec3, Vec4 or Color" },
        { "Random.OnBox({pos = Vec3(), rot = Vec4(), size = Vec3()})", errorHas = "userdata" },
        { "Random.OnBox(Quat())", errorHas = "expected Vec3, Vec4 or Color" },
    })lua");
}

// A failed box takes no draw: the sequence after it is the one after the
// seed alone.
TEST_F(LuaRandomTest, AFailedBoxTakesNoDraw)
{
    // The first box lacks rot and the second lacks size, so the two calls fail at different
    // fields. One stray draw in either would shift the three numbers behind the last Vec3 and its
    // text would no longer match.
    ke::test::ExpectLuaCases(State(), R"lua({
        { [[math.randomseed(9)
            local clean = show(Random.Vec3())
            math.randomseed(9)
            pcall(Random.InBox, {pos = Vec3(), size = Vec3(1, 1, 1)})
            pcall(Random.OnBox, {pos = Vec3(), rot = Quat()})
            return show(Random.Vec3()) == clean]], true },
    })lua");
}

// The same seed gives the same values: the whole sequence twice in one
// state, and its first values against the native draws of the shared
// engine, which math.random draws from too.
TEST_F(LuaRandomTest, TheSameSeedGivesTheSameSequence)
{
    // The script seeds the engine itself, so each run starts from the same point whatever ran
    // before. Entries are joined with a bar, which the native comparison below uses as a
    // delimiter. The closing math.random depends on where the engine stands, so a difference in
    // the number of draws before it would very likely show there. Random.Quat() sits inside the
    // box table, so it draws before InBox does.
    const char* sequence = R"lua(
        math.randomseed(42)
        local out = {}
        local function add(v) out[#out + 1] = show(v) end
        add(Random.Vec3())
        out[#out + 1] = tostring(math.random())
        add(Random.OnSphere(3)); add(Random.InSphere()); add(Random.OnCircle(2)); add(Random:InCircle(2))
        add(Random.OnBox(Vec3(1, 2, 3)))
        add(Random.InBox({pos = Vec3(1, 0, 0), rot = Random.Quat(), size = Vec3(1, 2, 3)}))
        local q = Random.Quat(45); out[#out + 1] = string.format("%.9g %.9g %.9g %.9g", q.x, q.y, q.z, q.w)
        out[#out + 1] = tostring(math.random(1, 1000000))
        return table.concat(out, "|")
    )lua";
    const std::string first = Eval<std::string>(sequence);
    // Runs in the same state on purpose: the engine has moved on by now, and only the seed call
    // can bring the sequence back.
    const std::string second = Eval<std::string>(sequence);
    EXPECT_EQ(first, second);
    // Two empty strings would also be equal, so this makes sure that the script returned several
    // entries.
    EXPECT_NE(first.find('|'), std::string::npos);

    // Repeats the start of the script natively. The calls must follow the script's order, as each
    // one moves the shared engine.
    ke::Random::GetEngine().seed(42);
    // The native counterpart of Random.Vec3(), the first entry of the script.
    const Vec3 cube = ke::Random::UnitCube();
    // Stands in for the script's math.random() call, which uses up one engine output. Without this
    // discarded draw the sphere point below would come from different numbers.
    ke::Random::GetEngine()();
    const Vec3 sphere = ke::Random::OnSphere(3.0f);
    // Formats as show does, with nine significant digits. The trailing bar makes the comparison
    // cover the whole last number, not just its leading digits.
    const std::string expected = fmt::format("{:.9g} {:.9g} {:.9g}|", cube.x, cube.y, cube.z);
    EXPECT_EQ(first.substr(0, expected.size()), expected);
    // Bars on both sides force a match with a complete entry. The search ignores the position, so
    // the math.random text between the two points need not be reproduced here.
    EXPECT_NE(first.find(fmt::format("|{:.9g} {:.9g} {:.9g}|", sphere.x, sphere.y, sphere.z)), std::string::npos)
        << first;
}

// Checks names, order, parameter types and texts of the records for Random. They describe the dot
// form, so the optional leading table does not appear among the parameters.
TEST_F(LuaRandomTest, DocumentationRecord)
{
    // The joined list of names fixes the order of registration, which the numbered lookups after
    // it rely on: 1 is Quat, 6 is Vec3, and 7 and 8 are the boxes. Optional input is written as
    // number?, and the two kinds of box input as Vec3|Box.
    ke::test::ExpectLuaCases(State(), R"lua({
        { "docs.Classes.Random.onServer and docs.Classes.Random.onClient", true },
        { "docs.Classes.Random.isDeprecated", false },
        { "#docs.Classes.Random.functions", 8 },
        { [[local names = {}
            for _, f in ipairs(docs.Classes.Random.functions) do names[#names + 1] = f.name end
            return table.concat(names, ",")]], "Quat,OnSphere,InSphere,OnCircle,InCircle,Vec3,OnBox,InBox" },
        { "docs.Classes.Random.functions[1].params[1].name", "maxAngle" },
        { "docs.Classes.Random.functions[1].params[1].type", "number?" },
        { "docs.Classes.Random.functions[1].returns[1].type", "Quat" },
        { "docs.Classes.Random.functions[1].description",
          "Random rotation. With maxAngle (degrees) limits the rotation magnitude; "
          .. "omit for a fully uniform rotation." },
        { "docs.Classes.Random.functions[2].description",
          "Random point on the surface of a sphere. diameter defaults to 1." },
        { "#docs.Classes.Random.functions[6].params", 0 },
        { "docs.Classes.Random.functions[6].description", "Random point in the unit cube [-0.5, 0.5] on each axis." },
        { "docs.Classes.Random.functions[7].params[1].type", "Vec3|Box" },
        { "docs.Classes.Random.functions[8].returns[1].type", "Vec3" },
        { "docs.Classes.Random.functions[8].description",
          "Random point inside a box. Pass a Vec3 of centered dimensions, or a Box (uses its pos/rot/size)." },
    })lua");
}
} // namespace
