// The Lua classes Vec2, Vec2i, Vec3, Vec3i, Vec4, Vec4i and Color checked by
// the case tables of the scripts in lua/: each table is one test. Also the
// class registration itself (type stamps, refused registrations) and the
// documentation records.

#include "Core/Lua/LuaMathFixture.h"

#include "Core/Script/LuaUsertype.h"
#include "Support/LoggerFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
// Built from the path of this source file as the compiler saw it, so the scripts are read from the
// source tree and must still be there when the tests run.
const std::filesystem::path kScriptFolder = std::filesystem::path(__FILE__).parent_path() / "lua";
const char* const kScripts[] = {"Vec2.lua", "Vec3.lua", "Vec4.lua", "Color.lua"};

std::string ReadScript(const std::string& name)
{
    // A file that cannot be opened yields an empty string and no error here; Load turns that into
    // an exception.
    std::ifstream file(kScriptFolder / name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A fresh Lua state with the libraries, the math classes and all the test scripts loaded.
// MathTestLib.lua runs before the other scripts, and the classes are bound before any script runs.
// A script that is missing or fails to run throws out of the constructor, so no test goes on with
// half the tables.
class LuaMathState
{
public:
    LuaMathState()
    {
        luaL_openlibs(state.Lua());
        ke::test::BindMathLuaClasses(state);
        Load("MathTestLib.lua");
        for (const char* script : kScripts)
            Load(script);
    }

    ke::lua::State state;

private:
    void Load(const std::string& name)
    {
        const std::string code = ReadScript(name);
        if (code.empty())
            throw std::runtime_error("missing script " + name);
        // The leading '=' makes Lua show the name as it stands in error messages, instead of
        // quoting the source text.
        ke::lua::ProtectedResult result = state.Run(code, "=" + name);
        if (!result)
            throw std::runtime_error(result.error);
    }
};

// Keys of the global Tables that the scripts fill. A new table in a script needs its name here
// too, or EveryScriptTableIsATest fails.
const char* const kTables[] = {
    "Vec2_Construction", "Vec2_Tostring",   "Vec2_Properties",  "Vec2_Methods",     "Vec2_SmoothDamp",
    "Vec2_Operators",    "Vec2i_Operators", "Vec2i_Methods",    "Vec3_Construction", "Vec3_Constants",
    "Vec3_Indexing",     "Vec3_Operators",  "Vec3_Methods",     "Vec3_SmoothDamp",  "Vec3i_Operators",
    "Vec3i_Methods",     "Vec4_Construction", "Vec4_Constants", "Vec4_Operators",   "Vec4i_Operators",
    "Vec4_Indexing",     "Vec4_Methods",    "Color_Construction", "Color_Named",    "Color_Members",
    "Color_HsvHsl",
};

class LuaMathTable : public ke::test::LoggerFixture, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(LuaMathTable, EveryCasePasses)
{
    // Each table gets its own state, so globals changed by one table cannot affect another.
    LuaMathState lua;
    ke::lua::Function run = lua.state.Get<ke::lua::Function>("RunTable");
    ke::lua::ProtectedResult result = run.Call(std::string(GetParam()));
    ASSERT_TRUE(result.ok) << result.error;
    // RunTable returns the list of failures and a number. The size is asserted before either is
    // read, and the number must be above zero, so an empty failure list is not enough to pass.
    ASSERT_EQ(result.values.size(), 2u);
    EXPECT_GT(result.values[1].As<int>(), 0);
    const ke::lua::Table failures = result.values[0].As<ke::lua::Table>();
    for (size_t i = 1; i <= failures.Length(); ++i)
        ADD_FAILURE() << failures.Get<std::string>(static_cast<int>(i));
}

// The table name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Scripts, LuaMathTable, ::testing::ValuesIn(kTables),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

class LuaMathRegistration : public ke::test::LoggerFixture
{
};

// No table of the scripts goes unrun.
TEST_F(LuaMathRegistration, EveryScriptTableIsATest)
{
    LuaMathState lua;
    std::set<std::string> defined;
    lua.state.Get<ke::lua::Table>("Tables").ForEach(
        [&](const ke::lua::Reference& key, const ke::lua::Reference&) { defined.insert(key.As<std::string>()); });
    // Comparing whole sets catches both directions: a script table with no test, and a name in
    // kTables with no script table.
    EXPECT_EQ(defined, std::set<std::string>(std::begin(kTables), std::end(kTables)));
}

TEST_F(LuaMathRegistration, RefusesTakenNamesAndUnregisteredTypes)
{
    LuaMathState lua;
    try
    {
        // LuaMathState has already bound Color, so this second registration must be refused.
        ke::Colorf::LuaReg(lua.state);
        ADD_FAILURE() << "a second Color class was bound";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "LuaBindClass: class already registered: Color");
    }

    // Being local to this test, the type cannot have been registered by another one, so no fresh
    // process is needed.
    struct NeverRegistered
    {
    };
    try
    {
        LuaRegisterTypedClass<NeverRegistered>(lua.state, "NeverRegistered", [] { return NeverRegistered{}; });
        ADD_FAILURE() << "a class without a KEType was bound";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "KEType is Invalid. Forgot to register this type?");
    }
    // The refused registration must not leave a global of that name behind.
    EXPECT_EQ(lua.state.Get("NeverRegistered").Type(), LUA_TNIL);
}

TEST_F(LuaMathRegistration, DocumentationRecordsListEveryForm)
{
    LuaMathState lua;
    const ke::lua::Table classes = ke::LuaDocClass::GetBindingsTable(lua.state).Get<ke::lua::Table>("Classes");
    for (const char* name : {"Vec2", "Vec2i", "Vec3", "Vec3i", "Vec4", "Vec4i", "Color"})
    {
        const ke::lua::Table record = classes.Get<ke::lua::Table>(name);
        EXPECT_TRUE(record.Get<bool>("onServer")) << name;
        EXPECT_TRUE(record.Get<bool>("onClient")) << name;
        EXPECT_FALSE(record.Get<bool>("isDeprecated")) << name;
    }
    const ke::lua::Table vec4 = classes.Get<ke::lua::Table>("Vec4");
    EXPECT_EQ(vec4.Get<ke::lua::Table>("constructors").Length(), 9u);
    EXPECT_EQ(vec4.Get<ke::lua::Table>("operators").Length(), 23u);
    EXPECT_EQ(classes.Get<ke::lua::Table>("Vec4i").Get<ke::lua::Table>("operators").Length(), 23u);

    const ke::lua::Table vec2Properties = classes.Get<ke::lua::Table>("Vec2").Get<ke::lua::Table>("properties");
    // Entry 3 counting from 1, so a property documented ahead of zero would move it and break
    // these checks.
    const ke::lua::Table zero = vec2Properties.Get<ke::lua::Table>(3);
    EXPECT_EQ(zero.Get<std::string>("name"), "zero");
    EXPECT_EQ(zero.Get<std::string>("type"), "Vec2");
    EXPECT_TRUE(zero.Get<bool>("readonly"));

    // Vec2i's forms with a Vec2 operand, each sentence ending in the note
    // that the Vec2's components are truncated.
    std::vector<std::string> withVec2;
    const ke::lua::Table vec2iOperators = classes.Get<ke::lua::Table>("Vec2i").Get<ke::lua::Table>("operators");
    for (size_t i = 1; i <= vec2iOperators.Length(); ++i)
    {
        const ke::lua::Table entry = vec2iOperators.Get<ke::lua::Table>(static_cast<int>(i));
        const ke::lua::Table params = entry.Get<ke::lua::Table>("params");
        // The length is checked first because a one-operand form has no second entry to read. The
        // match is on the exact type name, so forms whose second operand is a Vec2i are left out.
        if (params.Length() == 2 && params.Get<ke::lua::Table>(2).Get<std::string>("type") == "Vec2")
            withVec2.push_back(entry.Get<std::string>("name") + ": " + entry.Get<std::string>("description"));
    }
    // Compared as a vector, so the order of the records and any duplicate count as well as the
    // wording.
    EXPECT_EQ(withVec2,
              (std::vector<std::string>{
                  "__add: Adds a Vec2 to the Vec2i (truncating)",
                  "__sub: Subtracts a Vec2 from the Vec2i (truncating)",
                  "__mul: Multiplies the Vec2i by a Vec2 (truncating)",
                  "__div: Divides the Vec2i by a Vec2, throwing if a divisor component truncates to zero (truncating)",
              }));
}
} // namespace
