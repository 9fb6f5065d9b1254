#include "Core/Math/Range.h"

#include "LuaCaseTable.h"
#include "Support/LuaClassFixture.h"

#include <gtest/gtest.h>

namespace
{
class LuaRangeTest : public ke::test::LuaClassFixture
{
protected:
    void SetUp() override
    {
        LuaClassFixture::SetUp();
        ke::test::RegisterTypeIfFree<ke::Rangei>(117);
        ke::test::RegisterTypeIfFree<ke::Rangef>(118);
        BindClasses([this] { ke::LuaReg_Range(state); });
    }
};

using ke::test::kNoMatch;
constexpr const char* kNotInteger =
    "not a numeric type that fits exactly an integer (number maybe has significant decimals)";

TEST_F(LuaRangeTest, ConstructionAndBounds)
{
    ke::test::ExpectLuaCases(state, R"lua({
        { "Range().a", 0.0 }, { "Range().b", 0.0 }, { "Rangei().a", 0 },
        { "Range(5, 1).a", 5.0 }, { "Range(5, 1).b", 1.0 },
        { "Range.new(2, 3).b", 3.0 },
        { "Range(0.1, 0).a == 0.1", false },
        { "Rangei(1, 2).b", 2 },
        { "Rangei(0, 4294967297).b", 4294967297 },
        { "Rangei(-4294967296, 0).a", -4294967296 },
        { "Rangei(math.mininteger, math.maxinteger).b", math.maxinteger },
        { "local r = Rangei(); r.a = 4294967296 * 4; return r.a", 17179869184 },
        { "local r = Range(); r.b = -2.5; return r.b", -2.5 },
        { "local r = Range(1, 2); local c = r:Copy(); c.a = 9; return r.a", 1.0 },
        { "local r = Rangei(1, 2); return r:Copy().b", 2 },
        { "local r = Rangei(1, 2); return rawequal(r, r:Copy())", false },
        { "Rangei(1, 2) == Rangei(1, 2)", false },
        { "Range.ketype", 118 }, { "Rangei.ketype", 117 }, { "Range(1, 2).ketypestr", "Range" },
    })lua");
}

TEST_F(LuaRangeTest, ConversionsAndTextForms)
{
    ke::test::ExpectLuaCases(state, R"lua({
        { "Range(-1.7, 2.9).toRangei.a", -1 }, { "Range(-1.7, 2.9).toRangei.b", 2 },
        { "Range(0/0, 1e30).toRangei.a", math.mininteger }, { "Range(0/0, 1e30).toRangei.b", math.mininteger },
        { "Rangei(16777217, 0).toRange.a", 16777216.0 },
        { "Rangei(4294967297, 0).toRange.a", 4294967296.0 },
        { "tostring(Rangei(-1, 5))", "Range(-1,5)" },
        { "tostring(Rangei(0, 4294967297))", "Range(0,4294967297)" },
        { "tostring(Range(0.5, 2))", "Range(0.5,2)" },
        { "tostring(Range(1e20, -0.0))", "Range(1e+20,-0)" },
        { "tostring(Range(0.1, 0))", "Range(0.1,0)" },
    })lua");
}

TEST_F(LuaRangeTest, WrongArgumentsAndReadOnlyWrites)
{
    const std::string rows = std::string(R"lua({
        { "Rangei(1, 2.0)", error = NOMATCH }, { "Rangei(1)", error = NOMATCH },
        { "Range('1', 2)", error = NOMATCH }, { "Range(1, 2, 3)", error = NOMATCH },
        { "local r = Rangei(); r.a = 2.0", errorHas = NOTINT },
        { "local r = Rangei(3, 4); pcall(function() r.a = 2.5 end); return r.a", 3 },
        { "local r = Range(); r.a = 'x'", errorHas = "not a numeric type" },
        { "local r = Range(); r.toRangei = Rangei()", error = "sol: cannot write to a readonly property" },
        { "local r = Rangei(); r.toRange = Range()", error = "sol: cannot write to a readonly property" },
        { "Range.Copy(Rangei())", errorHas = "value at this index does not properly reflect the desired type" },
    })lua");
    ke::test::ExpectLuaCases(state, "(function() local NOMATCH, NOTINT = '" + std::string(kNoMatch) + "', '" +
                                   kNotInteger + "' return " + rows + " end)()");
}

TEST_F(LuaRangeTest, DocumentationRecords)
{
    ke::test::ExpectLuaCases(state, R"lua({
        { "docs.Classes.Rangei.onServer and docs.Classes.Rangei.onClient", true },
        { "#docs.Classes.Rangei.constructors", 2 },
        { "#docs.Classes.Rangei.constructors[1].params", 0 },
        { "docs.Classes.Rangei.constructors[2].params[2].name", "b" },
        { "docs.Classes.Rangei.constructors[2].params[2].type", "integer" },
        { "docs.Classes.Rangei.properties[3].name", "toRange" },
        { "docs.Classes.Rangei.properties[3].readonly", true },
        { "docs.Classes.Rangei.properties[3].description", "Converts the range to Range type" },
        { "docs.Classes.Range.properties[1].description", "Lower bound of the range" },
        { "docs.Classes.Range.properties[2].readonly", false },
        { "docs.Classes.Range.functions[1].returns[1].type", "Range" },
        { "docs.Classes.Range.functions[1].description", "Return a copy of this Range" },
        { "#docs.Classes.Range.operators", 0 },
    })lua");
}
} // namespace
