/*
 * Checks script variables mainly from the script side: a test runs a Lua chunk whose own asserts
 * do the checking, and a failing assert fails the run. Values that a script cannot easily build,
 * such as assets, links and file markers, are made in C++ and handed over as globals through the
 * fixture. The tests cover which type word a value gets, what the type questions answer, and what
 * happens when a conversion fails. The last ones compare the documentation with the bound class
 * and call the C++ conversion functions directly.
 */
#include "Core/Script/AnyVar.h"

#include "Core/Asset/AssetLink.h"
#include "Core/Asset/TestAssetTypes.h"
#include "Core/Script/AnyVarFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

namespace
{
using ke::AnyVar;
using ke::KEAny;

// Adds nothing to the shared fixture; it gives these tests a suite name of their own.
class AnyVarTest : public ke::test::AnyVarFixture
{
};

TEST_F(AnyVarTest, AFreshAnyVarHoldsNothingAndAnswersNoTest)
{
    // Both ways of constructing are tested alike. An empty variable still has the type word
    // "Invalid", so IsType answers true for that word and false for an empty one. The MIME query
    // gives nil here, which differs from the empty string of a marker whose MIME is not known.
    Run(R"lua(
        for _, v in ipairs({ AnyVar(), AnyVar.new() }) do
            assert(v.valueType == "Invalid")
            assert(v.value == nil)
            assert(v:IsType("Invalid") and not v:IsType("int64") and not v:IsType(""))
            assert(not v:IsAsset() and not v:IsAsset("Image") and not v:IsAssetLink())
            assert(not v:IsExternalFile() and v:ExternalFileMime() == nil and not v:ExternalKindKnown())
            assert(not v:IsServerObject() and not v:IsServerComponent())
            assert(not v:IsObject() and not v:IsComponent())
        end
        assert(AnyVar.ketype == 318 and AnyVar.ketypestr == "AnyVar")
    )lua");
    // Neither form takes an argument. The error text is compared too, so a change in the binding
    // library's wording would fail this test.
    for (const char* call : {"AnyVar(1)", "AnyVar.new('x')"})
        EXPECT_NE(RunError(call).find("sol: no matching function call takes this number of arguments and the "
                                      "specified types"),
                  std::string::npos)
            << call;
}

TEST_F(AnyVarTest, AssignedValuesKeepTheirTypes)
{
    // In Lua the power operator yields a float, so -2^53 must stay a float although it is a whole
    // number, and the same goes for 3.0. The third column is missing for the string and the
    // boolean, which matches the nil that math.type returns for them. The string holds a zero
    // byte, so it must be kept by length.
    Run(R"lua(
        local cases = {
            { 3, "int64", "integer" },
            { -2^53, "float", "float" },
            { 3.5, "float", "float" },
            { 3.0, "float", "float" },
            { "x\0y", "string" },
            { true, "bool" },
        }
        local v = AnyVar()
        for i, c in ipairs(cases) do
            v.value = c[1]
            assert(v.valueType == c[2], i .. ": " .. v.valueType)
            assert(v:IsType(c[2]), i)
            assert(v.value == c[1], i)
            assert(math.type(v.value) == c[3], i)
        end

        v.value = Vec3(1, 2.5, -3)
        assert(v.valueType == "Vec3f" and v:IsType("Vec3f") and not v:IsType("Vec3"))
        local p = v.value
        assert(p.x == 1 and p.y == 2.5 and p.z == -3)
        -- The AnyVar holds its own copy.
        p.x = 9
        assert(v.value.x == 1)

        -- A table that no type claims, and nil, are the marker values.
        v.value = { 1, 2 }
        assert(v.valueType == "LuaTable")
        v.value = nil
        assert(v.valueType == "LuaNil")
    )lua");
}

TEST_F(AnyVarTest, AValueThatDoesNotConvertLeavesTheOldOne)
{
    // A failed assignment raises no error in the script: the chunk runs on, the variable keeps 7,
    // and the failure shows only in the log.
    Run(R"lua(
        local v = AnyVar()
        v.value = 7
        v.value = { ketype = 109 }      -- claims Vec3f, is no Vec3
        assert(v.valueType == "int64" and v.value == 7)
        v.value = function() end        -- no type at all
        assert(v.valueType == "int64" and v.value == 7)
    )lua");
    EXPECT_TRUE(Logged("Type Mismatch - KETypeFromLuaObjImpl"));
    EXPECT_TRUE(Logged("Error converting Lua object to KEAny of type Vec3f"));
}

TEST_F(AnyVarTest, ExternalFileMarkersTellTheirMimeAndKind)
{
    // The marker is an ordinary string: the byte 0x01, then "externalfile:", then a plus or minus
    // sign for whether the kind is known, then the MIME type.
    SetGlobal("known", ke::MakeExternalFileAny("image/png", true));
    SetGlobal("unknown", ke::MakeExternalFileAny("", false));
    // The argument of IsExternalFile is a prefix of the MIME type. So "image/" matches
    // "image/png", the longer "image/png2" does not, and an empty prefix matches any marker.
    Run(R"lua(
        assert(known.valueType == "string")
        assert(known.value == "\1externalfile:+image/png")
        assert(known:IsExternalFile() and known:IsExternalFile("image/") and known:IsExternalFile(""))
        assert(not known:IsExternalFile("video/") and not known:IsExternalFile("image/png2"))
        assert(known:ExternalFileMime() == "image/png" and known:ExternalKindKnown())

        assert(unknown.value == "\1externalfile:-")
        assert(unknown:IsExternalFile() and not unknown:IsExternalFile("image/"))
        assert(unknown:ExternalFileMime() == "" and not unknown:ExternalKindKnown())

        -- Only a text with the leading 0x01 byte is a marker.
        local plain = AnyVar()
        plain.value = "externalfile:+image/png"
        assert(not plain:IsExternalFile() and plain:ExternalFileMime() == nil and not plain:ExternalKindKnown())
        -- The marker without kind or MIME is still one, with nothing to tell.
        plain.value = "\1externalfile:"
        assert(plain:IsExternalFile() and not plain:IsExternalFile("image/"))
        assert(plain:ExternalFileMime() == "" and not plain:ExternalKindKnown())
        -- A number is no marker, whatever it prints as.
        plain.value = 1
        assert(not plain:IsExternalFile())
    )lua");
}

TEST_F(AnyVarTest, TypeTestsCompareTheWholeTypeWord)
{
    auto asset = std::make_shared<ke::Asset>();
    asset->type = 130; // Image
    KEAny assetValue;
    assetValue.Set(asset);
    SetGlobal("asset", assetValue);
    KEAny emptyAsset;
    // A null pointer still has the type Asset, so IsAsset() is true, but there is no asset whose
    // type could match "Image".
    emptyAsset.Set(std::shared_ptr<ke::Asset>());
    SetGlobal("emptyAsset", emptyAsset);
    KEAny object;
    object.Set(ke::ServerObject{});
    SetGlobal("serverObject", object);
    KEAny component;
    component.Set(ke::ServerComponent{});
    SetGlobal("serverComponent", component);
    KEAny vector;
    vector.Set(ke::test::Vec3{1, 2, 3});
    SetGlobal("vector", vector);

    // The rows list the answers in the order in which the helper function asks. IsObject must be
    // false for a ServerObject and IsComponent false for a ServerComponent, although those type
    // words end in the same way. Comparing only a part of the word would break these rows.
    Run(R"lua(
        local function answers(v)
            return { v:IsAsset(), v:IsAsset("Image"), v:IsAssetLink(), v:IsServerObject(),
                     v:IsServerComponent(), v:IsObject(), v:IsComponent(), v:IsExternalFile() }
        end
        local expected = {
            asset =           { true,  true,  false, false, false, false, false, false },
            emptyAsset =      { true,  false, false, false, false, false, false, false },
            serverObject =    { false, false, false, true,  false, false, false, false },
            serverComponent = { false, false, false, false, true,  false, false, false },
            vector =          { false, false, false, false, false, false, false, false },
        }
        for name, want in pairs(expected) do
            local got = answers(_G[name])
            for i = 1, #want do
                assert(got[i] == want[i], name .. " answer " .. i)
            end
        end
        assert(asset.valueType == "Asset" and not asset:IsAsset("Mesh"))
        assert(serverObject.valueType == "ServerObject" and serverComponent.valueType == "ServerComponent")
    )lua");
}

// A script variable holding a link shows the asset the link resolves to.
TEST_F(AnyVarTest, AnAssetLinkShowsItsAssetAndAnswersForItsAssetType)
{
    ke::test::RegisterTestAssetTypes();
    ke::LuaDocClass::LuaDocBegin();
    // The class has to be bound before the script runs, because PlainValue hands it the asset
    // itself and the script reads its name and type.
    ke::Asset::LuaReg(*lua.state);
    auto rock = std::make_shared<ke::Asset>();
    rock->id = ke::Guid{0x1234ull, 0x5678ull};
    rock->type = 141; // BinData
    rock->name = "rock";
    KEAny linked;
    // The asset is held by the local pointer until the test ends, so it is still alive when the
    // script resolves the link.
    linked.Set(ke::AssetLink(rock));
    SetGlobal("linked", linked);
    // Has an id and a type but no asset behind it, so the script must see nil and not an error.
    ke::AssetLink lost;
    lost.id = ke::Guid{0x9999ull, 0x1ull};
    lost.type = 141;
    KEAny lostValue;
    lostValue.Set(lost);
    SetGlobal("lost", lostValue);

    // The variable remains a link to the type questions, so IsAsset is false even though its plain
    // value is an asset. IsAssetLink with a name compares the type of the linked asset.
    Run(R"lua(
        assert(linked:IsAssetLink() and linked:IsAssetLink("BinData") and not linked:IsAssetLink("Image"))
        assert(not linked:IsAsset())
        local asset = PlainValue(linked)
        assert(asset.name == "rock" and asset.type == 141, tostring(asset))
        assert(PlainValue(lost) == nil)
    )lua");
}

TEST_F(AnyVarTest, TheClassIsDocumentedForBothSidesWithEveryMember)
{
    ke::lua::StateView state = *lua.state;
    // Lets the script fetch the generated documentation and compare it with the class bound in the
    // same state.
    state.SetFunction("Bindings", [state] { return ke::LuaDocClass::GetBindingsTable(state); });
    // Every documented function must exist on the class under the same name. The names are then
    // joined and compared as one text, so adding, removing or reordering a documented function
    // needs a change here too. The description is searched as plain text, without Lua's pattern
    // characters.
    Run(R"lua(
        local doc = Bindings().Classes.AnyVar
        assert(doc.onServer and doc.onClient and not doc.isDeprecated)
        assert(#doc.constructors == 1 and #doc.constructors[1].params == 0)
        assert(doc.properties[1].name == "value" and doc.properties[2].name == "valueType")
        local names = {}
        for _, f in ipairs(doc.functions) do
            assert(type(AnyVar[f.name]) == "function", f.name)
            names[#names + 1] = f.name
            if f.name == "ExternalFileMime" then
                assert(f.description:find("An EMPTY string is a real and distinct answer", 1, true))
            end
        end
        assert(table.concat(names, " ") == "IsType IsAsset IsAssetLink IsExternalFile ExternalFileMime " ..
            "ExternalKindKnown IsServerObject IsServerComponent IsObject IsComponent", table.concat(names, " "))
    )lua");
}

TEST_F(AnyVarTest, ConversionsBetweenKEAnyAndLua)
{
    KEAny value;
    ASSERT_TRUE(ke::LuaToKEAny(value, Run("return 5").values.front()));
    EXPECT_TRUE(value.IsType("int64"));
    // The object pointer carries no type, so this cast is right only for the int64 that the line
    // above checks.
    EXPECT_EQ(*static_cast<const int64_t*>(value.GetObject()), 5);
    // A failed conversion returns false and must leave the target as it was, so the value from the
    // first conversion is still there for the checks below.
    EXPECT_FALSE(ke::LuaToKEAny(value, Run("return {ketype = 12}").values.front()));
    EXPECT_TRUE(value.IsType("int64"));

    lua_State* L = lua.state->Lua();
    EXPECT_EQ(ke::KEAnyToLua(value, L).As<int64_t>(), 5);
    EXPECT_FALSE(ke::KEAnyToLua(KEAny(), L).HasValue());
    // A type without a Lua form gives nil.
    KEAny shared;
    // Must succeed for the next check to mean anything, since an empty value would only repeat the
    // case above.
    ASSERT_TRUE(shared.Create(ke::test::kSharedCounterId));
    EXPECT_FALSE(ke::KEAnyToLua(shared, L).Valid());
}
} // namespace
