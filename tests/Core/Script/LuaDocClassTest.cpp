/*
 * Exercises the life of a documentation record: definitions are compiled into parts, PushToLua
 * files the record in a static registry, LuaDocEnd checks what was filed, and GetBindingsTable
 * turns it into a table that scripts can read. LuaDocBegin starts the registry afresh, so it has
 * to run before a name is reused. The check and the table building refuse different faults, and
 * the tests pin down which step reports what, by exception message or log line.
 */
#include "Core/Script/LuaDocClass.h"

#include "Core/KEType/TestTypes.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Support/LoggerFixture.h"
#include "Support/Thrown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using ke::test::ThrownMessage;
using ::testing::HasSubstr;
using Parts = std::vector<std::string>;

class LuaDocClassTest : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        // The registry is static and outlives the fixture, so it is reset here and again in
        // TearDown to keep records from reaching another test.
        ke::LuaDocClass::LuaDocBegin();
        luaL_openlibs(state.Lua());
        // The table is built when a script calls the function, not here, so it reflects what has
        // been registered by then.
        state.SetFunction("GetKELuaBindings", [this] { return ke::LuaDocClass::GetBindingsTable(state); });
    }
    void TearDown() override
    {
        ke::LuaDocClass::LuaDocBegin();
        LoggerFixture::TearDown();
    }

    // Registers a class documented by one property definition.
    void DocumentProperty(const std::string& className, const std::string& definition)
    {
        ke::LuaDocClass record(className);
        record.AddProperties({{definition, "A property."}});
        // Without this push, the record's destructor would log that the documentation was not
        // registered.
        record.PushToLua(state);
    }

    ke::lua::ProtectedResult Run(const std::string& code) { return state.Run(code, "=test"); }

    ke::lua::State state;
};

// Colons separate the parts, except inside the parentheses of fun(...). Type words are mapped,
// such as float to number, while suffixes like ? and [] stay. An empty name is kept as a part, so
// ": number" gives two, but an empty type is dropped, so "x :" gives one. A lone word is mapped as
// a type: "int" becomes "integer".
TEST_F(LuaDocClassTest, DefinitionsCompileIntoParts)
{
    struct Case
    {
        const char* definition;
        Parts parts;
    };
    const Case cases[] = {
        {"x : float", {"x", "number"}},
        {"xyz : float?", {"xyz", "number?"}},
        {"assets : Asset[]", {"assets", "Asset[]"}},
        {"v : double[]", {"v", "number[]"}},
        {"min : number | Vec3", {"min", "number|Vec3"}},
        {"Key : table<string, boolean>", {"Key", "table<string,boolean>"}},
        {"file : string : deprecated", {"file", "string", "deprecated"}},
        {"onDragOverEx : fun(widget : Widget, var : any, varList : table, pos : Vec2) : boolean?",
         {"onDragOverEx", "fun(widget:Widget, var:any, varList:table, pos:Vec2)", "boolean?"}},
        {"onFocusEx : fun(widget : Widget, ...)", {"onFocusEx", "fun(widget:Widget, ...)"}},
        {": number", {"", "number"}},
        {"x :", {"x"}},
        {"int", {"integer"}},
    };
    for (const Case& item : cases)
        EXPECT_EQ(ke::LuaDocClass::CompileDefinition(item.definition), item.parts) << item.definition;

    // A fun with an empty parameter list is refused. The exception text is general; the log line
    // carries the definition, with its spaces removed.
    EXPECT_EQ(ThrownMessage([] { ke::LuaDocClass::CompileDefinition("f : fun() : any"); }),
              "LuaDocClass - Invalid definition.");
    EXPECT_TRUE(Logged("LuaDocClass - Invalid function definition: fun():any"));
}

TEST_F(LuaDocClassTest, CheckAcceptsTypeWordsClassesAndEnums)
{
    ke::test::TestShadeType();
    LuaBindEnum(state, ke::test::kTestEnumId);
    ke::LuaDocClass asset("Asset");
    asset.AddProperties({{"relpath : string : readonly", "Path."}});
    asset.PushToLua(state);
    ke::LuaDocClass user("User");
    // The check must accept all of these at once, because LuaDocEnd covers the whole registry. No
    // class named Widget is pushed here, yet its use inside fun(...) passes.
    user.AddProperties({{"assets : Asset[]", "Assets."},
                        {"min : number | Asset", "Minimum."},
                        {"Key : table<string, boolean>", "Keys."},
                        {"shade : Invalid?", "The test enum, named Invalid by the registry."},
                        {"cb : fun(widget : Widget) : any", "Callback."}})
        .AddFunctions({{"Pair", {"a : int", "b : ..."}, {"x : number", "y : number"}, "Named results.", false},
                       {"Two", {}, {"number", "number"}, "Unnamed results.", false}});
    user.PushToLua(state);
    EXPECT_NO_THROW(ke::LuaDocClass::LuaDocEnd());
    EXPECT_TRUE(Logged("Checking all lua bindings"));
    EXPECT_TRUE(Logged("Lua bindings checked OK."));
    // Several unnamed results are only logged and do not make LuaDocEnd throw. Pair names both of
    // its results, so it stays out of the log.
    EXPECT_TRUE(Logged("Function Two, class User has more than one return value, all have to be named"));
    EXPECT_FALSE(Logged("Function Pair"));
}

TEST_F(LuaDocClassTest, CheckStopsAtTheFirstFault)
{
    struct Case
    {
        const char* definition;
        const char* error;
    };
    const Case cases[] = {
        {"lonely", "Property has no type"},
        {"x : Nothing", "Property has invalid type"},
        {"x : number |", "Property has invalid type"},
        {"x : number[][]", "Property has invalid type"},
        {"x : number?[]", "Property has invalid type"},
    };
    for (const Case& item : cases)
    {
        // LuaDocEnd throws at a fault, so each case gets a fresh registry holding just its own
        // record; this also frees the name Faulty for reuse.
        ke::LuaDocClass::LuaDocBegin();
        DocumentProperty("Faulty", item.definition);
        EXPECT_EQ(ThrownMessage([] { ke::LuaDocClass::LuaDocEnd(); }), item.error) << item.definition;
    }
    EXPECT_TRUE(Logged("Lua reg. invalid type: Nothing in class Faulty"));

    ke::LuaDocClass::LuaDocBegin();
    ke::LuaDocClass record("Faulty");
    // "untyped" compiles to a single part, which leaves the parameter without a type.
    record.AddFunctions({{"Take", {"untyped"}, {}, "", false}});
    record.PushToLua(state);
    EXPECT_EQ(ThrownMessage([] { ke::LuaDocClass::LuaDocEnd(); }), "Function parameter has no type");
}

TEST_F(LuaDocClassTest, ScriptsReadTheDocumentationTable)
{
    ke::test::TestShadeType();
    LuaBindEnum(state, ke::test::kTestEnumId);
    DocumentProperty("Thing", "old : Thing");
    // This record has the same name as the one pushed just above and replaces it: the table later
    // shows three properties, and "old" is not among them.
    ke::LuaDocClass thing("Thing", true, false);
    thing
        .AddProperties({{"file : string : deprecated", "The file."},
                        {"zero : Thing : readonly", "Nothing."},
                        {"onDrag : fun(widget : Widget, pos : Vec2) : boolean?", "Dragged."}})
        .AddFunctions({{"Find", {"name : string"}, {"Thing", "found : bool"}, "Finds one.", true}})
        .AddConstructors({{"Thing", {"v : float"}, {}, "Makes one.", false}});
    thing.PushToLua(state);
    ke::LuaDocClass::LuaDocEnd();

    // table.concat accepts only strings and numbers, so booleans and possible nils go through
    // tostring. The first result, "Thing", is a lone type and therefore has a nil name, while
    // "found : bool" has both name and type.
    const char* script = R"(
        local doc = GetKELuaBindings()
        local c = doc.Classes.Thing
        local p = c.properties
        local f = c.functions[1]
        return table.concat({
            c.name, tostring(c.onServer), tostring(c.onClient), tostring(c.isDeprecated), #p, #c.operators,
            p[1].name, p[1].type, tostring(p[1].readonly), tostring(p[1].isDeprecated), p[1].description,
            tostring(p[2].readonly), p[3].type,
            f.name, f.params[1].name, f.params[1].type, tostring(f.returns[1].name), f.returns[1].type,
            f.returns[2].name, f.returns[2].type, tostring(f.isDeprecated),
            c.constructors[1].params[1].type,
            tostring(doc.Enums.Invalid.Dark), tostring(Invalid.Bright), tostring(Invalid.ketype)
        }, ",")
    )";
    ke::lua::ProtectedResult result = Run(script);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.values.front().As<std::string>(),
              "Thing,true,false,false,3,0,"
              "file,string,false,true,The file.,"
              "true,fun(widget:Widget, pos:Vec2):boolean?,"
              "Find,name,string,nil,Thing,found,boolean,true,"
              "number,"
              "-1,1,nil");
}

// LuaDocEnd does not look at constructor parameters or empty property names, so these records pass
// the check. The faults appear when GetKELuaBindings builds the table, and reach the caller as a
// failed result instead of a C++ exception.
TEST_F(LuaDocClassTest, FaultsOutsideTheCheckSurfaceWhenTheTableIsBuilt)
{
    ke::LuaDocClass record("Late");
    record.AddConstructors({{"Late", {"untyped"}, {}, "", false}});
    record.PushToLua(state);
    EXPECT_NO_THROW(ke::LuaDocClass::LuaDocEnd());
    ke::lua::ProtectedResult result = Run("return GetKELuaBindings()");
    EXPECT_FALSE(result.ok);
    EXPECT_THAT(result.error, HasSubstr("LuaDocClass - Invalid definition."));
    EXPECT_TRUE(Logged("LuaBindClass - Invalid parameter definition. Class Late - parameter definition: untyped"));

    // Dropping the Late record first ensures that the second failure comes from Empty.
    ke::LuaDocClass::LuaDocBegin();
    DocumentProperty("Empty", ": number");
    EXPECT_NO_THROW(ke::LuaDocClass::LuaDocEnd());
    EXPECT_FALSE(Run("return GetKELuaBindings()").ok);
    EXPECT_TRUE(Logged("LuaBindClass - Invalid property definition, empty string. Class Empty"));
}

// An enum takes its name from the same set as classes, so binding it a second time throws the
// class message.
TEST_F(LuaDocClassTest, EnumNamesAreClassNamesOnce)
{
    ke::test::TestShadeType();
    LuaBindEnum(state, ke::test::kTestEnumId);
    EXPECT_EQ(ThrownMessage([&] { LuaBindEnum(state, ke::test::kTestEnumId); }),
              "LuaBindClass: class already registered: Invalid");
}

TEST_F(LuaDocClassTest, UnregisteredRecordIsReported)
{
    {
        ke::LuaDocClass forgotten("Forgotten");
        // Moving hands over the duty to register: the moved-from record is destroyed silently, and
        // pushing the new one settles it.
        ke::LuaDocClass moved = std::move(forgotten);
        moved.PushToLua(state);
    }
    // This has to be checked before the next block, which logs that very message.
    EXPECT_FALSE(Logged("documentation was not registered"));
    {
        ke::LuaDocClass forgotten("Forgotten");
    }
    EXPECT_TRUE(Logged("LuaDocClass - Forgotten - documentation was not registered!"));
}
} // namespace
