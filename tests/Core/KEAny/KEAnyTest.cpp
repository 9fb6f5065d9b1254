#include "Core/KEAny/KEAny.h"

#include "Core/Asset/AssetLink.h"
#include "Core/Asset/TestAssetTypes.h"
#include "Core/File/XFile.h"
#include "Core/KEAny/TestAnyTypes.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/XNode/XNode.h"
#include "Support/Thrown.h"
#include "Support/LoggerFixture.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

namespace
{
using ke::test::Bytes;
using ke::test::ThrownMessage;
using ke::KEAny;
using ke::test::Vec3;

template <typename T>
const T& ValueOf(const KEAny& value)
{
    return *static_cast<const T*>(value.GetObject());
}

class KEAnyTest : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        ke::test::RegisterTestAnyTypes();
    }
};

TEST_F(KEAnyTest, BinaryFormIsTheTypeIdAndThePayload)
{
    struct Case
    {
        const char* what;
        std::function<void(KEAny&)> make;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", [](KEAny&) {}, Bytes({0, 0})},
        {"int32", [](KEAny& v) { v.Set<int32_t>(-2); }, Bytes({5, 0, 0xFE, 0xFF, 0xFF, 0xFF})},
        {"string", [](KEAny& v) { v.Set<std::string>("ab"); }, Bytes({12, 0, 2, 'a', 'b'})},
        {"vec3", [](KEAny& v) { v.Set(Vec3{1.0f, 0.0f, -2.0f}); },
         Bytes({109, 0, 0, 0, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0xC0})},
        // A type that has no binary form writes "no value".
        {"without save", [](KEAny& v) { v.Create(ke::test::kSharedCounterId); }, Bytes({0, 0})},
    };
    for (const Case& c : cases)
    {
        KEAny value;
        c.make(value);
        ke::XFile file;
        value.SaveXFile(file);
        EXPECT_EQ(file.data, c.bytes) << c.what;

        if (c.bytes == Bytes({0, 0}))
            continue;
        KEAny loaded;
        loaded.Set<bool>(true);
        file.data += "rest";
        loaded.LoadXFile(file);
        EXPECT_EQ(file.pos, c.bytes.size()) << c.what;
        EXPECT_EQ(loaded.GetType(), value.GetType()) << c.what;
        EXPECT_EQ(loaded.ToString(), value.ToString()) << c.what;
    }
}

TEST_F(KEAnyTest, LoadingNoValueGivesTheEmptyValueAndReadsTwoBytes)
{
    ke::XFile file(Bytes({0, 0, 5, 0}).data(), 4);
    KEAny value;
    value.Set<int64_t>(7);
    value.LoadXFile(file);
    EXPECT_TRUE(value.IsEmpty());
    EXPECT_EQ(value.GetInfo(), nullptr);
    EXPECT_EQ(file.pos, 2u);
}

// A payload that nobody can read would leave the rest of the message
// misread, so such a value is refused as a whole.
TEST_F(KEAnyTest, LoadingATypeThatCannotReadItsPayloadThrowsAndEmptiesTheValue)
{
    const KEType ids[] = {1300, 0xFFFF, ke::test::kUnregisteredId, ke::test::kSaveOnlyId};
    for (KEType id : ids)
    {
        ke::XFile file;
        file.WriteUInt16(id);
        file.WriteUInt32(42);
        KEAny value;
        value.Set<std::string>("previous");
        EXPECT_THROW(value.LoadXFile(file), std::runtime_error) << id;
        EXPECT_TRUE(value.IsEmpty()) << id;
    }
    EXPECT_FALSE(Logged("KETypeGetInfo - Invalid Type"));
}

TEST_F(KEAnyTest, ShortDataThrowsTheXFileText)
{
    // Once the id is read the old value is gone, whatever the payload holds.
    const std::string cuts[] = {Bytes({5, 0, 1, 2, 3}), Bytes({12, 0, 9, 'a'})};
    for (const std::string& bytes : cuts)
    {
        ke::XFile file(bytes.data(), bytes.size());
        KEAny value;
        value.Set<int32_t>(3);
        EXPECT_EQ(ThrownMessage([&] { value.LoadXFile(file); }), "XFile: File data load failed.");
        EXPECT_TRUE(value.IsEmpty());
    }
    ke::XFile shortId(Bytes({5}).data(), 1);
    KEAny value;
    value.Set<int32_t>(3);
    EXPECT_EQ(ThrownMessage([&] { value.LoadXFile(shortId); }), "XFile: File data load failed.");
    EXPECT_EQ(ValueOf<int32_t>(value), 3);
}

TEST_F(KEAnyTest, LoadAsReadsAPayloadWithoutIdOrLeavesTheValueAlone)
{
    ke::XFile file(Bytes({9, 0, 0, 0}).data(), 4);
    KEAny value;
    ASSERT_TRUE(value.LoadXFileAs(file, 5));
    EXPECT_EQ(ValueOf<int32_t>(value), 9);

    for (KEType id : {KEType(1300), ke::test::kUnregisteredId, ke::test::kSaveOnlyId})
    {
        ke::XFile other(Bytes({1, 0, 0, 0}).data(), 4);
        EXPECT_FALSE(value.LoadXFileAs(other, id)) << id;
        EXPECT_EQ(ValueOf<int32_t>(value), 9);
        EXPECT_EQ(other.pos, 0u);
    }
}

// A type whose operations produce no object never leaves a record without
// an object behind: the value is simply empty.
TEST_F(KEAnyTest, AnOperationThatMakesNoObjectLeavesTheValueEmpty)
{
    KEAny value;
    EXPECT_FALSE(value.Create(ke::test::kHollowId));
    EXPECT_EQ(value.GetInfo(), nullptr);
    EXPECT_TRUE(value.IsType("Invalid"));

    ke::XFile file;
    file.WriteUInt16(ke::test::kHollowId);
    value.Set<int32_t>(1);
    value.LoadXFile(file);
    EXPECT_EQ(value.GetInfo(), nullptr);

    KEAny copy(value);
    EXPECT_TRUE(copy.IsEmpty());
    EXPECT_EQ(copy.ToString(), "Unknown");
}

TEST_F(KEAnyTest, CreateMakesTheDefaultValueOfARegisteredType)
{
    KEAny value;
    ASSERT_TRUE(value.Create(109));
    EXPECT_TRUE(value.IsType("Vec3f"));
    EXPECT_EQ(value.ToString(), "Vec3(0.000000, 0.000000, 0.000000)");

    EXPECT_FALSE(value.Create(ke::test::kUnregisteredId));
    EXPECT_TRUE(value.IsEmpty());
    EXPECT_FALSE(value.Create(0));
    EXPECT_FALSE(Logged("KETypeGetInfo - Invalid Type"));
    EXPECT_FALSE(value.Create(1300));
    EXPECT_TRUE(Logged("KETypeGetInfo - Invalid Type"));
}

TEST_F(KEAnyTest, CopiesGoThroughTheTypeAndMovesEmptyTheSource)
{
    KEAny text;
    text.Set<std::string>("one");
    KEAny copy(text);
    *static_cast<std::string*>(copy.GetObject()) = "two";
    EXPECT_EQ(text.ToString(), "one");
    EXPECT_EQ(copy.ToString(), "two");

    // Copies of a shared value share its object.
    KEAny shared;
    ASSERT_TRUE(shared.Create(ke::test::kSharedCounterId));
    KEAny sharedCopy;
    sharedCopy = shared;
    (*static_cast<std::shared_ptr<ke::test::SharedCounter>*>(sharedCopy.GetObject()))->count = 5;
    EXPECT_EQ((*static_cast<std::shared_ptr<ke::test::SharedCounter>*>(shared.GetObject()))->count, 5);

    // Without a Copy operation the copy is empty.
    KEAny named;
    ASSERT_TRUE(named.Create(ke::test::kNamedId));
    EXPECT_TRUE(KEAny(named).IsEmpty());

    KEAny moved(std::move(text));
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_EQ(moved.ToString(), "one");
    copy = std::move(moved);
    EXPECT_TRUE(moved.IsEmpty());
    EXPECT_EQ(copy.ToString(), "one");
}

TEST_F(KEAnyTest, SetRefusesTypesItCannotHold)
{
    KEAny value;
    value.Set(std::make_shared<ke::test::SharedCounter>(ke::test::SharedCounter{3}));
    EXPECT_EQ(value.GetType(), ke::test::kSharedCounterId);

    struct NeverRegistered
    {
    };
    EXPECT_EQ(ThrownMessage([&] { value.Set(NeverRegistered{}); }),
              "KEType is Invalid. Forgot to register this type?");
    // A plain value where the record frees shared pointers, and the reverse.
    EXPECT_THROW(value.Set(ke::test::SharedCounter{}), std::runtime_error);
    EXPECT_THROW(value.Set(std::make_shared<int32_t>(1)), std::runtime_error);
    EXPECT_EQ(value.GetType(), ke::test::kSharedCounterId);
}

TEST_F(KEAnyTest, AsInt64WidensEveryIntegerTypeAndRefusesTheRest)
{
    struct Case
    {
        const char* what;
        std::function<void(KEAny&)> set;
        int64_t expected;
    };
    const Case cases[] = {
        {"int8", [](KEAny& v) { v.Set<int8_t>(INT8_MIN); }, INT8_MIN},
        {"int16", [](KEAny& v) { v.Set<int16_t>(INT16_MIN); }, INT16_MIN},
        {"int32", [](KEAny& v) { v.Set<int32_t>(INT32_MIN); }, INT32_MIN},
        {"int64", [](KEAny& v) { v.Set<int64_t>(INT64_MIN); }, INT64_MIN},
        // Unsigned values are zero-extended, not read as their signed bits.
        {"uint8", [](KEAny& v) { v.Set<uint8_t>(UINT8_MAX); }, UINT8_MAX},
        {"uint16", [](KEAny& v) { v.Set<uint16_t>(UINT16_MAX); }, UINT16_MAX},
        {"uint32", [](KEAny& v) { v.Set<uint32_t>(UINT32_MAX); }, int64_t{UINT32_MAX}},
        {"uint64 past int64", [](KEAny& v) { v.Set<uint64_t>(UINT64_MAX); }, -1},
    };
    for (const Case& c : cases)
    {
        KEAny value;
        c.set(value);
        EXPECT_EQ(value.AsInt64(), c.expected) << c.what;
    }

    EXPECT_EQ(ThrownMessage([] { (void)KEAny().AsInt64(); }), "Type mismatch - no value");
    KEAny flag;
    flag.Set(true);
    KEAny real;
    real.Set(2.0f);
    KEAny text;
    text.Set(std::string("2"));
    for (const KEAny* other : {&flag, &real, &text})
        EXPECT_EQ(ThrownMessage([other] { (void)other->AsInt64(); }), "Type mismatch") << other->GetType();
}

TEST_F(KEAnyTest, TreeFormNamesTheTypeAndLoadsByIt)
{
    KEAny value;
    value.Set(Vec3{1.5f, -2.0f, 0.25f});
    XNode saved;
    saved.Clear(false);
    value.XSer(saved);
    EXPECT_EQ(saved.GetAttribute("type").GetText(), "Vec3f");
    ASSERT_EQ(saved.children.size(), 3u);

    saved.loading = true;
    KEAny loaded;
    loaded.XSer(saved);
    EXPECT_EQ(loaded.ToString(), "Vec3(1.500000, -2.000000, 0.250000)");

    // A missing or unknown type gives the empty value.
    for (const char* type : {"", "NoSuchType"})
    {
        XNode node;
        node.Clear(true);
        if (*type)
            node.SetAttribute("type", type);
        loaded.XSer(node);
        EXPECT_TRUE(loaded.IsEmpty()) << type;
    }

    // An empty value writes nothing.
    XNode empty;
    empty.Clear(false);
    KEAny().XSer(empty);
    EXPECT_EQ(empty.GetAttributes(), nullptr);
    EXPECT_TRUE(empty.children.empty());
}

TEST_F(KEAnyTest, XmlFileHoldsOneElementNamedAfterTheTypeUnderTheRoot)
{
    ke::test::TempDir dir;
    const std::string path = (dir / "point.keVec3f").string();
    KEAny value;
    value.Set(Vec3{1.0f, 2.0f, 3.0f});
    ASSERT_TRUE(value.SaveXMLFile(path));

    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("<kelvora>"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("<Vec3f type=\"Vec3f\">"), std::string::npos) << text.str();

    KEAny loaded;
    ASSERT_TRUE(loaded.LoadXMLFile("", path));
    EXPECT_EQ(loaded.ToString(), "Vec3(1.000000, 2.000000, 3.000000)");

    // Text without the typed element is read from its top level.
    ASSERT_TRUE(loaded.LoadXMLFile("<x>4</x><y>5</y>", "other.keVec3f"));
    EXPECT_EQ(loaded.ToString(), "Vec3(4.000000, 5.000000, 0.000000)");

    EXPECT_FALSE(loaded.LoadXMLFile("<x>4</x>", "point.unknownext"));
    EXPECT_FALSE(KEAny().SaveXMLFile(path));
    EXPECT_FALSE(value.SaveXMLFile(""));
}

TEST_F(KEAnyTest, ToStringShowsTheKnownTypes)
{
    struct Case
    {
        std::function<void(KEAny&)> make;
        const char* text;
    };
    const Case cases[] = {
        {[](KEAny& v) { v.Set<int64_t>(-42); }, "-42"},
        {[](KEAny& v) { v.Set(0.5f); }, "0.500000"},
        {[](KEAny& v) { v.Set(true); }, "true"},
        {[](KEAny& v) { v.Set<std::string>("text"); }, "text"},
        {[](KEAny& v) { v.Set(TVector3<int>{1, -2, 3}); }, "Vec3(1, -2, 3)"},
        {[](KEAny& v) { v.Set(0.5); }, "Unknown"},
        {[](KEAny& v) { v.Set<int32_t>(5); }, "Unknown"},
        {[](KEAny&) {}, "Unknown"},
    };
    for (const Case& c : cases)
    {
        KEAny value;
        c.make(value);
        EXPECT_EQ(value.ToString(), c.text);
    }
}

TEST_F(KEAnyTest, NameAndMemorySizeReachTheTypeWhenItHasThem)
{
    KEAny named;
    ASSERT_TRUE(named.Create(ke::test::kNamedId));
    named.SetName("sky");
    EXPECT_EQ(static_cast<const ke::test::Named*>(named.GetObject())->name, "sky");
    EXPECT_EQ(named.GetMemorySize(), 3u);
    EXPECT_EQ(named.GetTotalMemorySize(), 3u + 16u);

    KEAny other;
    other.Set<int32_t>(1);
    other.SetName("ignored");
    EXPECT_EQ(other.GetMemorySize(), 0u);
    EXPECT_EQ(KEAny().GetMemorySize(), 0u);
    EXPECT_EQ(other.GetTotalMemorySize(), 16u);
    EXPECT_EQ(KEAny().GetTotalMemorySize(), 16u);
}

TEST_F(KEAnyTest, AsAssetLinkCopiesOnlyAnAssetLink)
{
    ke::test::RegisterTestAssetTypes();
    ke::AssetLink link("Texture");
    link.id = ke::Guid{3, 4};
    KEAny held;
    held.Set(link);
    const ke::AssetLink copy = held.AsAssetLink();
    EXPECT_EQ(copy.id, link.id);
    EXPECT_EQ(copy.type, link.type);

    KEAny shared;
    ASSERT_TRUE(shared.Create(ke::test::kSharedCounterId));
    KEAny number;
    number.Set<int64_t>(136);
    EXPECT_EQ(ThrownMessage([] { (void)KEAny().AsAssetLink(); }), "Type mismatch - no value");
    EXPECT_EQ(ThrownMessage([&] { (void)shared.AsAssetLink(); }), "Type mismatch - no copy op, use AsRef() instead.");
    EXPECT_EQ(ThrownMessage([&] { (void)number.AsAssetLink(); }), "Type mismatch");
}

class KEAnyLuaTest : public KEAnyTest
{
protected:
    void SetUp() override
    {
        KEAnyTest::SetUp();
        luaL_openlibs(state.Lua());
        ke::test::BindTestVec3(state);
    }

    ke::lua::Reference Value(const std::string& expression)
    {
        ke::lua::ProtectedResult result = state.Run("return " + expression, "=test");
        EXPECT_TRUE(result.ok) << result.error;
        return result.values.empty() ? ke::lua::Reference() : result.values.front();
    }

    ke::lua::State state;
};

// Lua value -> KEAny -> bytes -> KEAny -> Lua value.
TEST_F(KEAnyLuaTest, ValuesSurviveTheRoundTripThroughTheBinaryForm)
{
    ASSERT_TRUE(state.Run(R"(
        function same(a, b)
            if type(a) == "userdata" then
                return getmetatable(a) == getmetatable(b) and a.x == b.x and a.y == b.y and a.z == b.z
            end
            return a == b and math.type(a) == math.type(b)
        end)")
                    .ok);
    const char* expressions[] = {"42", "-7", "1.5", "true", "false", "'with\\0zero'", "''", "Vec3(1, -2.5, 3)"};
    for (const char* expression : expressions)
    {
        const ke::lua::Reference original = Value(expression);
        KEAny value;
        ASSERT_TRUE(value.FromLuaObj(original)) << expression;
        ke::XFile file;
        value.SaveXFile(file);
        KEAny loaded;
        loaded.LoadXFile(file);
        const ke::lua::Reference back = loaded.ToLuaObj(state.Lua());
        ke::lua::ProtectedResult same = state.Get<ke::lua::Function>("same").Call(original, back);
        ASSERT_TRUE(same.ok) << same.error;
        EXPECT_TRUE(same.values.at(0).As<bool>()) << expression;
    }
}

TEST_F(KEAnyLuaTest, NumbersTakeTheTypesOfTheirLuaSubtype)
{
    KEAny value;
    ASSERT_TRUE(value.FromLuaObj(Value("3")));
    EXPECT_TRUE(value.IsType("int64"));
    ASSERT_TRUE(value.FromLuaObj(Value("0.1")));
    EXPECT_TRUE(value.IsType("float"));
    EXPECT_EQ(ValueOf<float>(value), 0.1f);
}

TEST_F(KEAnyLuaTest, RefusedConversionsKeepTheValueAndSayWhy)
{
    KEAny value;
    value.Set<int64_t>(9);

    // A function has no type: only the type lookup logs.
    EXPECT_FALSE(value.FromLuaObj(Value("function() end")));
    EXPECT_TRUE(Logged("Cannot determine KEType from Lua object"));
    EXPECT_FALSE(Logged("Error converting Lua object to KEAny"));

    // A table that claims to be a Vec3 is not one.
    EXPECT_FALSE(value.FromLuaObj(Value("{ketype = 109, x = 1, y = 2, z = 3}")));
    EXPECT_TRUE(Logged("Error converting Lua object to KEAny of type Vec3f"));

    // A type without a Lua conversion.
    EXPECT_FALSE(value.FromLuaObj(Value("{ketype = 107}")));
    EXPECT_TRUE(Logged("Error converting Lua object to KEAny of type Vec3i"));

    EXPECT_FALSE(value.FromLuaObj(Value("{ketype = 1300}")));
    EXPECT_EQ(ValueOf<int64_t>(value), 9);
}

TEST_F(KEAnyLuaTest, AValueWithoutLuaFormGivesNil)
{
    EXPECT_FALSE(KEAny().ToLuaObj(state.Lua()).HasValue());
    KEAny shared;
    ASSERT_TRUE(shared.Create(ke::test::kSharedCounterId));
    EXPECT_FALSE(shared.ToLuaObj(state.Lua()).HasValue());
}
} // namespace
