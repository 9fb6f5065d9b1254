// The variable containers as scripts build them (the Lua classes VarTable,
// VarList and VarEnum), their merge into saved values, their binary and tree
// forms through the registry, and typed access to held values.

#include "Core/Asset/AssetLink.h"
#include "Core/File/XFile.h"
#include "Core/Script/ScriptVars.h"
#include "Core/XNode/XNode.h"
#include "Scene/ScriptFixture.h"
#include "Support/Thrown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace
{
using ke::AnyVar;
using ke::KEAny;
using ke::XFile;
using ke::scene::VarEnum;
using ke::scene::VarList;
using ke::scene::VarTable;
using ke::test::ThrownMessage;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Each test gets its own script state. C++ code and script chunks meet in that state's globals.
class LuaScriptTest : public ke::test::ScriptFixture
{
protected:
    // The state is opened here rather than in the tests, after the logger part of the fixture is
    // up, so Run and L() can be used from a test's first line.
    void SetUp() override
    {
        LoggerFixture::SetUp();
        Open(false);
    }

    // Hands a table from script to C++ through the global VT, which the next call overwrites. The
    // returned shared pointer keeps the earlier table alive, so a test can hold a saved and a
    // declared table at once. A failing expression is reported with its text, but does not stop
    // the test here.
    std::shared_ptr<VarTable> Table(const std::string& expression)
    {
        EXPECT_EQ(Run("VT = " + expression), "") << expression;
        return ke::lua::StateView(L()).Get<std::shared_ptr<VarTable>>("VT");
    }
};

// Run gives an empty text when the chunk succeeds. The first failing assert ends the chunk, and
// its message shows up in the comparison with "".
TEST_F(LuaScriptTest, ContainersBuiltFromLua)
{
    // Some results rest on rules that are easy to miss. 5 and 5.0 differ in Lua's number subtype,
    // which gives int64 against float. A default that an enum does not list falls back to the
    // first value, and assigning an unlisted value changes nothing. List positions start at 1, so
    // Remove(0) and Remove(2) on one element do nothing. A list of tables takes VarTable objects
    // but no plain Lua table, and it shares the added object: the 9 written through element is
    // read back through the list.
    EXPECT_EQ(Run(R"lua(
        local function typeOf(t, name) return t.values[name].valueType end
        -- List mode: the listed names, integers as int64, other numbers float.
        local t = VarTable({ speed = 5, _serialize = { "speed", "label" } })
        assert(typeOf(t, "speed") == "int64" and t.values.label == nil)
        assert(#t.editOrder == 1 and t.editOrder[1] == "speed")
        assert(typeOf(VarTable({ speed = 5.0, _serialize = { "speed" } }), "speed") == "float")
        -- A name listed twice: one value, two edit-order entries.
        local twice = VarTable({ a = 1, _serialize = { "a", "a" } })
        assert(#twice.editOrder == 2)
        -- Field mode: _editOrder first, then the other names in order.
        local f = VarTable({ b = 1, a = 2, _editOrder = { "b", "zz" }, _tooltip = { a = "A" } })
        assert(table.concat(f.editOrder, ",") == "b,zz,a" and f.tooltips.a == "A" and f.values._tooltip == nil)
        -- Enums.
        local e = VarEnum({ "a", 1, "b" }, "c")
        assert(#e.values == 2 and e.values[2] == "b" and e.value == "a")
        assert(VarEnum({}).value == "")
        assert(VarEnum({ "a", "b" }, nil).value == "a")
        e.value = "nope"
        assert(e.value == "a")
        e.value = "b"
        assert(e.value == "b")
        -- Lists.
        local l = VarList(0)
        l:Add(2)
        assert(#l.values == 1 and l.values[1].valueType == "int64")
        local ok, err = pcall(l.Add, l, 1.5)
        assert(not ok and err:find("VarList.Add: type mismatch with element type", 1, true))
        l:Remove(0) l:Remove(2)
        assert(#l.values == 1)
        l:Remove(1)
        assert(#l.values == 0)
        local records = VarList({ x = 1 })
        assert(records.byVar.valueType == "VarTable")
        assert(not pcall(records.Add, records, { x = 1 }))
        local element = VarTable({ x = 1 })
        records:Add(element)
        element.values.x.value = 9
        assert(records.values[1].value.values.x.value == 9)
    )lua"),
              "");
    // The text need only occur somewhere in the error, because Lua may put a position in front of
    // it.
    struct Case
    {
        const char* code;
        const char* text;
    };
    // Lengths come from __len, so a script can claim any number: 1.5 fails the conversion to an
    // integer, and 1048577, which is 2^20 + 1, is already too long. The claimed length has to be
    // checked before the elements are walked, or math.maxinteger would keep the loop running.
    for (const Case& c : {Case{"VarEnum('x')", "VarEnum: first argument must be a table of strings"},
                          Case{"VarEnum()", "VarEnum: first argument must be a table of strings"},
                          Case{"VarTable(5)", "VarTable: argument must be a table"},
                          Case{"VarTable()", "VarTable: argument must be a table"},
                          Case{"VarTable(setmetatable({ _serialize = setmetatable({}, { __len = function() return 1.5 "
                               "end }) }, {}))",
                               "not a numeric type that fits exactly an integer (number maybe has significant "
                               "decimals)"},
                          Case{"local t = {} t.me = t VarTable(t)", "VarTable: table contains itself"},
                          // A __len may claim a length whose missing elements take no Lua to read.
                          Case{"VarEnum(setmetatable({}, { __len = function() return math.maxinteger end }))",
                               ke::scene::kVarListLengthError},
                          Case{"VarTable({ _serialize = setmetatable({}, { __len = function() return 1048577 end }) })",
                               ke::scene::kVarListLengthError},
                          Case{"VarTable({ _editOrder = setmetatable({}, { __len = function() return math.maxinteger "
                               "end }) })",
                               ke::scene::kVarListLengthError}})
        EXPECT_THAT(Run(c.code), HasSubstr(c.text)) << c.code;
}

// Goes through the outcomes of a merge by variable: n changes its type and takes the new 1.5, keep
// has the same type and stays, and gone is no longer declared and moves to removedValues.
TEST_F(LuaScriptTest, MergeKeepsSavedValuesWhileNameAndTypeMatch)
{
    auto saved = Table("VarTable({ n = 1, keep = 'saved', gone = 3, e = VarEnum({'a', 'b', 'c'}, 'c'), l = { 0 } })");
    // A table such as { 0 } gives a list with a template and no elements, so this int64 copy of n
    // is the list's only element. After the merge there is still one element, but since the
    // template is now text, it holds the new default 'text' instead of the number.
    saved->values.at("l")->AsRef<VarList>()->values.push_back(std::make_shared<AnyVar>(KEAny(saved->values.at("n")->As<int64_t>() == 1 ? *saved->values.at("n") : KEAny())));
    auto declared = Table("VarTable({ n = 1.5, keep = 'default', e = VarEnum({'a', 'b'}, 'b'), l = { 'text' } })");
    saved->Merge(declared);
    EXPECT_EQ(saved->values.at("n")->As<float>(), 1.5f);
    EXPECT_EQ(saved->values.at("keep")->As<std::string>(), "saved");
    EXPECT_EQ(saved->removedValues.count("gone"), 1u);
    // The saved choice 'c' is not among the new values. The result is the first listed value, not
    // the declared default 'b'.
    EXPECT_EQ(saved->values.at("e")->AsRef<VarEnum>()->value, "a");
    const auto& list = saved->values.at("l")->AsRef<VarList>();
    ASSERT_EQ(list->values.size(), 1u);
    EXPECT_EQ(list->values[0]->As<std::string>(), "text");
    // A dropped variable comes back with its saved value for the same type,
    // with the new default for another.
    saved->Merge(Table("VarTable({ gone = 4 })"));
    // The value is the saved 3, not the 4 that the new declaration brings.
    EXPECT_EQ(saved->values.at("gone")->As<int64_t>(), 3);
    // A declaration without gone drops the variable again, so the next merge finds it among the
    // removed values, this time under another type.
    saved->Merge(Table("VarTable({ x = 1 })"));
    saved->Merge(Table("VarTable({ gone = 'now text' })"));
    EXPECT_EQ(saved->values.at("gone")->As<std::string>(), "now text");
}

// As copies the value out and AsRef gives the shared pointer. An operation the held type does not
// support is reported ahead of a wrong type: record is no AssetLink either, yet the text speaks of
// the copy.
TEST_F(LuaScriptTest, TypedAccessTexts)
{
    auto table = Table("VarTable({ n = 1, t = { x = 1 } })");
    const AnyVar& integer = *table->values.at("n");
    const AnyVar& record = *table->values.at("t");
    // An AnyVar that was never given a value has its own text, the same for both kinds of access.
    const AnyVar empty;
    EXPECT_EQ(ThrownMessage([&] { integer.AsRef<VarTable>(); }), "Type mismatch - no shared ref op, use As() instead.");
    EXPECT_EQ(ThrownMessage([&] { integer.As<ke::AssetLink>(); }), "Type mismatch");
    EXPECT_EQ(ThrownMessage([&] { record.As<ke::AssetLink>(); }), "Type mismatch - no copy op, use AsRef() instead.");
    EXPECT_EQ(ThrownMessage([&] { record.AsRef<VarList>(); }), "Type mismatch");
    EXPECT_EQ(ThrownMessage([&] { empty.As<int64_t>(); }), "Type mismatch - no value");
    EXPECT_EQ(ThrownMessage([&] { empty.AsRef<VarTable>(); }), "Type mismatch - no value");
    EXPECT_EQ(integer.As<int64_t>(), 1);
    EXPECT_TRUE(record.AsRef<VarTable>());
}

// Saves one table in both forms. It holds a number, an enum, a list, a nested table, an edit-order
// name without a value and a removed value.
TEST_F(LuaScriptTest, BinaryAndTreeForms)
{
    auto table = Table(R"(VarTable({ n = 1, e = VarEnum({'a', 'b'}, 'b'), l = { 2.5 }, r = { x = 'y' },
                                     _editOrder = { 'n', 'ghost' } }))");
    table->values.at("l")->AsRef<VarList>()->values.push_back(std::make_shared<AnyVar>());
    table->removedValues["old"] = std::make_shared<AnyVar>(KEAny(*table->values.at("n")));
    XFile bytes;
    table->SaveXFile(bytes);
    VarTable back;
    XFile in(bytes.data.data(), bytes.data.size());
    back.LoadXFile(in);
    XFile again;
    back.SaveXFile(again);
    // Comparing the bytes of a second save covers all that the form writes, without a check for
    // each member.
    EXPECT_EQ(again.data, bytes.data);
    // An element without value keeps its place in the binary form.
    EXPECT_EQ(back.values.at("l")->AsRef<VarList>()->values.size(), 1u);
    EXPECT_EQ(back.removedValues.size(), 1u);
    // Tries each proper prefix, from no bytes at all to one byte short. Each cut has to end in the
    // same error, so no read may run past the data or accept a short file. The target is new each
    // time, so nothing carries over from the cut before.
    for (size_t cut = 0; cut < bytes.data.size(); ++cut)
    {
        XFile c(bytes.data.data(), cut);
        VarTable target;
        EXPECT_EQ(ThrownMessage([&] { target.LoadXFile(c); }), "XFile: File data load failed.") << cut;
    }
    std::string newer = bytes.data;
    // The third byte belongs to the version, so changing it leaves the type intact and only the
    // version check can fail.
    newer[2] = 2;
    XFile n(newer.data(), newer.size());
    EXPECT_EQ(ThrownMessage([&] { back.LoadXFile(n); }), "XFile: LoadTypeVer: Serializable version mismatch.");
    XFile listBytes;
    VarList().SaveXFile(listBytes);
    XFile l(listBytes.data.data(), listBytes.data.size());
    // A list's bytes are well formed, but a table must not load them; the type is compared before
    // the content is read.
    EXPECT_EQ(ThrownMessage([&] { back.LoadXFile(l); }), "XFile: LoadTypeVer: Serializable type mismatch.");
    // Counts of 2^32 - 1 over a few bytes are refused before anything grows.
    const std::string hugeTable("\x6a\x02\x01\x00\xff\xff\xff\xff\x00", 9);
    XFile h1(hugeTable.data(), hugeTable.size());
    EXPECT_EQ(ThrownMessage([&] { back.LoadXFile(h1); }), "XFile: File data load failed.");
    const std::string hugeList("\x6b\x02\x01\x00\x00\x00\xff\xff\xff\xff\x00", 11);
    XFile h2(hugeList.data(), hugeList.size());
    EXPECT_EQ(ThrownMessage([&] { VarList().LoadXFile(h2); }), "XFile: File data load failed.");
    // Containers nested in each other deeper than 64 are refused.
    std::string nested;
    // The 10000 rounds go far beyond the limit of 64, so the depth check has to stop the load, not
    // the end of the data or of the stack.
    for (int i = 0; i < 10000; ++i)
        nested.append("\x6b\x02\x6b\x02\x01\x00", 6);
    // The two leading bytes belong in front of a nested list. The outermost one is loaded directly
    // and starts behind them.
    XFile h3(nested.data() + 2, nested.size() - 2);
    EXPECT_EQ(ThrownMessage([&] { VarList().LoadXFile(h3); }), "Script variables nested deeper than 64");

    // Tree form: only edit-order names that exist, the whole edit order.
    XNode node;
    // XSer works in both directions, and the node's loading flag picks which: here it writes, and
    // after loading is set to true the same node is read.
    node.Clear(false);
    // This name collides with the child that stores the edit order. The variable is not in the
    // edit order itself, so XSer does not write it.
    table->values["EditOrder"] = std::make_shared<AnyVar>(KEAny(*table->values.at("n")));
    table->XSer(node);
    XNode* vars = node.FindChild("Vars");
    ASSERT_NE(vars, nullptr);
    EXPECT_NE(vars->FindChild("n"), nullptr);
    EXPECT_EQ(vars->FindChild("ghost"), nullptr);
    // The five entries are n, ghost, e, l and r: the stored order keeps ghost although it has no
    // value.
    EXPECT_EQ(vars->FindChild("EditOrder")->children.size(), 5u);
    // A variable the edit order does not list is appended on load; one named
    // EditOrder is not read.
    vars->AddChild("extra").SetAttribute("type", "int64");
    vars->FindChild("extra")->value.SetInt64(4);
    node.loading = true;
    VarTable tree;
    tree.XSer(node);
    // The stored order comes first, with ghost still in its place, and extra follows at the end.
    EXPECT_THAT(tree.editOrder, ElementsAre("n", "ghost", "e", "l", "r", "extra"));
    EXPECT_EQ(tree.values.count("EditOrder"), 0u);
    EXPECT_EQ(tree.values.at("extra")->As<int64_t>(), 4);
    // Missing children.
    XNode bare;
    bare.Clear(true);
    tree.XSer(bare);
    // Without a "Vars" child the table keeps the values it had: n, e, l, r and extra.
    EXPECT_EQ(tree.values.size(), 5u);
    VarList list(ke::lua::MakeReference(L(), 3));
    list.values.push_back(std::make_shared<AnyVar>(KEAny(list.byVar)));
    // The same bare node empties a list's elements but leaves the template and its type alone. The
    // enum below behaves alike: its values go, its chosen text stays.
    list.XSer(bare);
    EXPECT_TRUE(list.values.empty());
    EXPECT_EQ(list.byVar.GetType(), 6);
    VarEnum choice;
    choice.values = {"a"};
    choice.value = "a";
    choice.XSer(bare);
    EXPECT_TRUE(choice.values.empty());
    EXPECT_EQ(choice.value, "a");
    // A template without value writes an empty "ByVar", which loads as none.
    XNode listNode;
    listNode.Clear(false);
    VarList().XSer(listNode);
    listNode.loading = true;
    // Starting from a template of 3 makes the check meaningful: type 0 can only come from reading
    // the empty "ByVar", whereas an absent child would have left the number.
    VarList loaded(ke::lua::MakeReference(L(), 3));
    loaded.XSer(listNode);
    EXPECT_EQ(loaded.byVar.GetType(), 0);
}
} // namespace
