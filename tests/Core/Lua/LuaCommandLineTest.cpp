/*
 * Checks what Lua scripts get from a parsed command line. SetUp registers the types, binds the
 * vector classes and CommandLine, and stores one instance as the global cl. The tests pass tables
 * of Lua rows to ExpectLuaCases, covering lookups with their defaults, refused arguments, and the
 * documentation record.
 */
#include "Core/Math/CommandLine.h"

#include "Core/Lua/LuaCaseTable.h"
#include "Core/Math/Vector.h"
#include "Support/LuaClassFixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
class LuaCommandLineTest : public ke::test::LuaClassFixture
{
protected:
    void SetUp() override
    {
        LuaClassFixture::SetUp();
        ke::test::RegisterTypeIfFree<TVector2<float>>(105);
        ke::test::RegisterTypeIfFree<TVector3<float>>(109);
        ke::test::RegisterTypeIfFree<TVector2<int>>(103);
        ke::test::RegisterTypeIfFree<TVector3<int>>(107);
        ke::test::RegisterTypeIfFree<TVector4<float>>(113);
        ke::test::RegisterTypeIfFree<TVector4<int>>(111);
        ke::test::RegisterTypeIfFree<ke::CommandLine>(121, 1);
        BindClasses([this] {
            LuaReg_Vec2(state);
            LuaReg_Vec3(state);
            LuaReg_Vec4(state);
            ke::CommandLine::LuaReg(state);
        });
        // The value of big is 2^32 + 1, so a result cut to 32 bits would be 1 and fail its row.
        state.Set("cl", std::make_shared<ke::CommandLine>(
                            "--render-device vulkan --scale 1.5 --count=-12 --big 4294967297 --name 'a b' "
                            "--pos 1,2 --dir '1, 2, 3' --tint 0.5,0.5,0.5,1 --vr",
                            "/opt/kelvora/studio"));
    }
};

// An option without a value still counts as present, so 'vr' gives an empty string and not the
// default 'x'. A value that does not fit the requested type gives the default: 1.5 is no integer,
// so 'scale' gives 7, and 'pos' has two numbers, so GetOptionVec3 falls back to the Vec4 and drops
// its fourth component.
TEST_F(LuaCommandLineTest, ScriptsReadTheOptionsOfTheInstanceTheyAreHanded)
{
    ke::test::ExpectLuaCases(state, R"lua({
        { "CommandLine.ketype", 121 }, { "cl.ketype", 121 }, { "cl.ketypestr", "CommandLine" },
        { "cl:HasOption('render-device')", true }, { "cl:HasOption('render_device')", true },
        { "cl:HasOption('absent')", false },
        { "cl:GetOption('render-device', 'gl')", "vulkan" }, { "cl:GetOption('absent', 'gl')", "gl" },
        { "cl:GetOption('name', '')", "a b" }, { "cl:GetOption('vr', 'x')", "" },
        { "cl:GetOptionFloat('scale', 0)", 1.5 }, { "cl:GetOptionFloat('name', 2)", 2.0 },
        { "cl:GetOptionInt('count', 0)", -12 }, { "cl:GetOptionInt('big', 0)", 4294967297 },
        { "cl:GetOptionInt('scale', 7)", 7 },
        { "tostring(cl:GetOptionVec2('pos', Vec2()))", "Vec2(1,2)" },
        { "tostring(cl:GetOptionVec2('absent', Vec2(3, 4)))", "Vec2(3,4)" },
        { "tostring(cl:GetOptionVec3('dir', Vec3()))", "Vec3(1,2,3)" },
        { "tostring(cl:GetOptionVec3('pos', Vec4(7, 8, 9, 1)))", "Vec3(7,8,9)" },
        { "tostring(cl:GetOptionVec4('tint', Vec4()))", "Vec4(0.5,0.5,0.5,1)" },
        { "local all = cl:GetAll(); return all.render_device", "vulkan" },
        { "local all = cl:GetAll(); return all['render-device']", nil },
        { "local n = 0; for _ in pairs(cl:GetAll()) do n = n + 1 end; return n", 9 },
    })lua");
}

// 2.0 is refused as an integer default because its Lua subtype is float. The last row calls with a
// dot, which puts the Vec2 in the place of self.
TEST_F(LuaCommandLineTest, WrongArgumentsAndConstruction)
{
    ke::test::ExpectLuaCases(state, R"lua({
        { "CommandLine()", errorHas = "attempt to call a table value" },
        { "CommandLine.new()", error = "CommandLine.new: the class has no constructor" },
        { "cl:GetOptionInt('count', 2.0)", errorHas = "not a numeric type that fits exactly an integer" },
        { "cl:GetOption('name', 3)", errorHas = "not a string" },
        { "cl:HasOption(1)", errorHas = "not a string" },
        { "cl:GetOptionVec2('pos', Vec2i())", errorHas = "does not properly reflect the desired type" },
        { "CommandLine.HasOption(Vec2(), 'x')", errorHas = "does not properly reflect the desired type" },
    })lua");
}

// The indices start at 1 and follow the order of the record, so adding or moving a documented
// method shifts these rows. The params list leaves out self, which makes defaultValue entry 2.
TEST_F(LuaCommandLineTest, DocumentationRecord)
{
    ke::test::ExpectLuaCases(state, R"lua({
        { "#docs.Classes.CommandLine.functions", 8 },
        { "#docs.Classes.CommandLine.constructors", 0 },
        { "docs.Classes.CommandLine.onServer and docs.Classes.CommandLine.onClient", true },
        { "docs.Classes.CommandLine.functions[3].name", "GetOptionInt" },
        { "docs.Classes.CommandLine.functions[3].params[2].name", "defaultValue" },
        { "docs.Classes.CommandLine.functions[3].returns[1].type", "integer" },
        { "docs.Classes.CommandLine.functions[5].params[2].type", "Vec2" },
        { "docs.Classes.CommandLine.functions[8].name", "GetAll" },
        { "docs.Classes.CommandLine.functions[8].returns[1].type", "any[]" },
        { "docs.Classes.CommandLine.functions[1].description", "" },
    })lua");
}
} // namespace
