/*
 * Checks the conversion of Lua values into script variables and back, mostly by asserts inside Lua
 * scripts. ScriptVar wraps a value and picks its type, TemplateType names the element type of a
 * list, and PlainValue gives the contents back as ordinary Lua values. One test builds its
 * variables in C++ and passes them in as globals, because it needs a choice and a filled list.
 */
#include "Core/Script/ScriptVars.h"

#include "Core/Script/AnyVarFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
using ke::KEAny;

class ScriptVarsTest : public ke::test::AnyVarFixture
{
};

TEST_F(ScriptVarsTest, TablesBecomeRecordsOrListsAndOtherValuesKeepTheirTypes)
{
    // The keys decide what a table becomes: any string key makes a record, otherwise an element 1
    // makes a list, otherwise it stays a LuaTable. A ketype field overrides this. In Lua the /
    // operator gives a float even for whole results, so 6 / 2 is a float while 3 is an int64. For
    // a list only the first element matters: { 5.5, "a" } is a list of float, and its values are
    // not taken over.
    Run(R"lua(
        local cases = {
            { 3, "int64" },
            { 0.5, "float" },
            { 6 / 2, "float" },
            { "x", "string" },
            { false, "bool" },
            { Vec3(1, 2, 3), "Vec3f" },
            { { a = 1 }, "VarTable" },
            { { 5, 6 }, "VarList" },
            { { 1, 2, x = 3 }, "VarTable" },      -- any string key makes a record
            { {}, "LuaTable" },
            { { [2] = 5 }, "LuaTable" },          -- no element 1, no string key
            { { ketype = 133, a = 1 }, "LuaTable" }, -- converted as the type it names
        }
        for i, c in ipairs(cases) do
            local v = ScriptVar(c[1])
            assert(v.valueType == c[2], i .. ": " .. v.valueType)
        end

        -- A list's first element fixes its element type; the list starts empty.
        local templates = {
            { { 5, 6 }, "int64" },
            { { 5.5, "a" }, "float" },
            { { { x = 1 } }, "VarTable" },
            { { { 1 } }, "VarList" },
            { { Vec3(0, 0, 0) }, "Vec3f" },
            { { function() end }, "Invalid" },   -- no type: the template holds nothing
        }
        for i, c in ipairs(templates) do
            local v = ScriptVar(c[1])
            assert(v.valueType == "VarList", i)
            assert(TemplateType(v) == c[2], i .. ": " .. TemplateType(v))
            local plain = PlainValue(v)
            assert(type(plain) == "table" and next(plain) == nil, i)
        end
    )lua");
}

TEST_F(ScriptVarsTest, AScriptSeesRecordsAsPlainTablesOfItsValues)
{
    // Six fields survive: speed, scale, label, pos, inner and list. The function has no variable
    // type and the key 1 is not a string, so both are dropped without an error. The list comes
    // back empty because its element 1.5 served only as the template.
    Run(R"lua(
        local v = ScriptVar({
            speed = 5,
            scale = 0.25,
            label = "door",
            pos = Vec3(1, 2, 3),
            inner = { on = true, deeper = { n = 2 } },
            list = { 1.5 },
            skipped = function() end,
            [1] = "not a variable",
        })
        assert(v.valueType == "VarTable")
        local p = PlainValue(v)
        assert(math.type(p.speed) == "integer" and p.speed == 5)
        assert(math.type(p.scale) == "float" and p.scale == 0.25)
        assert(p.label == "door")
        assert(p.pos.x == 1 and p.pos.y == 2 and p.pos.z == 3 and p.pos.ketype == 109)
        assert(p.inner.on == true and p.inner.deeper.n == 2)
        assert(type(p.list) == "table" and #p.list == 0)
        assert(p.skipped == nil and p[1] == nil)
        local count = 0
        for _ in pairs(p) do count = count + 1 end
        assert(count == 6, count)

        -- A plain table is a new one each time: changing it changes no variable.
        p.speed = 99
        assert(PlainValue(v).speed == 5)
        -- A script-variable value has no Lua form of its own.
        assert(v.value == nil)
    )lua");
}

TEST_F(ScriptVarsTest, AChoiceShowsItsSelectedNameAndListsTheirElements)
{
    // A choice is shown to scripts by its selected name, here "high", not by its position in
    // values.
    auto choice = std::make_shared<ke::scene::VarEnum>();
    choice->values = {"low", "high"};
    choice->value = "high";
    KEAny choiceValue;
    choiceValue.Set(choice);
    SetGlobal("choice", choiceValue);

    auto list = std::make_shared<ke::scene::VarList>();
    // The function has no type, so the second element holds nothing. It must still keep its place:
    // the plain table has a hole at 2 and "x" stays at 3.
    for (const char* code : {"return 4", "return function() end", "return 'x'"})
    {
        auto element = std::make_shared<ke::AnyVar>();
        // Run returns what the chunk returned; its first value fills the element.
        element->FromLuaObjNested(Run(code).values.front());
        list->values.push_back(element);
    }
    KEAny listValue;
    listValue.Set(list);
    SetGlobal("list", listValue);

    Run(R"lua(
        assert(choice.valueType == "VarEnum" and PlainValue(choice) == "high")
        local p = PlainValue(list)
        assert(p[1] == 4 and p[2] == nil and p[3] == "x")
        assert(PlainValue(AnyVar()) == nil)
    )lua");
}

TEST_F(ScriptVarsTest, TablesThatContainThemselvesOrNestTooDeepAreRefused)
{
    // Both tables that contain themselves give the same error text, the list through its first
    // element, which is examined for the template. The chain of 100,000 tables has no cycle, so
    // only the depth limit of 64 stops it. The last chain has 61 tables, 60 wrapped around an
    // empty one, and stays within the limit. The search for the text is plain, so its characters
    // are not read as a Lua pattern.
    Run(R"lua(
        local function refused(value, text)
            local ok, err = pcall(ScriptVar, value)
            assert(not ok and string.find(err, text, 1, true), tostring(err))
        end
        local record = { n = 1 }
        record.self = record
        refused(record, "VarTable: table contains itself")
        local list = {}
        list[1] = list
        refused(list, "VarTable: table contains itself")
        local chain = {}
        for _ = 1, 100000 do chain = { next = chain } end
        refused(chain, "Script variables nested deeper than 64")
        local fine = {}
        for _ = 1, 60 do fine = { next = fine, n = 1 } end
        assert(ScriptVar(fine).valueType == "VarTable")
    )lua");
}
} // namespace
