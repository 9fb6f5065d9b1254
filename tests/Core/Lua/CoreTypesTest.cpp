// The start-up registration of the core types and enums. Every test runs the
// real registration in a fresh child process (see FreshProcess.h), since
// other tests of this binary register some of the same ids for themselves.

#include "Core/Lua/CoreTypes.h"

#include "Core/Asset/AssetContent.h"
#include "Core/File/XFile.h"
#include "Core/Image/Image.h"
#include "Core/Image/PixelFormat.h"
#include "Core/KEAny/KEAny.h"
#include "Core/KEType/KEType.h"
#include "Core/Math/Vector.h"
#include "Core/Math/Color.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/XNode/XNode.h"
#include "Core/KEType/FreshProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using ::testing::HasSubstr;
using ke::test::RunInFreshProcess;

// Call it once per process, since a second registration throws. The name maps are needed as well
// as the records, because the tests also look types up by name.
void RegisterCore()
{
    KETypeInitNameMaps();
    RegisterCoreTypeOps();
}

// A non-default value of each kind, in the tree form of the value node "v".
const std::string kInts = R"({"v":{"x":-1,"y":2,"z":-3,"w":4}})";
// 4000000000 is above the largest signed 32-bit value, 2147483647, so a component that passed
// through an int would come back changed.
const std::string kUnsigned = R"({"v":{"x":4000000000,"y":2,"z":3,"w":4}})";
// These fractions are exact in binary, so float and double types alike can be compared by their
// JSON text without rounding differences. The same four components serve the two- and
// three-component vectors, which have no place for the surplus ones.
const std::string kFloats = R"({"v":{"x":1.5,"y":-2.25,"z":3,"w":0.125}})";
const std::string kBools = R"({"v":{"x":true,"y":false,"z":true,"w":true}})";
// One sample serves the matrices of every shape used below, in float and in double; the smaller
// ones have no place for the surplus rows or components.
const std::string kRows =
    R"({"v":{"row1":{"x":2,"y":0.5,"z":1,"w":0},"row2":{"x":0,"y":3,"z":0,"w":0},)"
    R"("row3":{"x":1,"y":0,"z":4,"w":0},"row4":{"x":7,"y":8,"z":9,"w":1}}})";
const std::string kGuid = "0123456789abcdef00112233445566ff";

// Ids without an entry are walked with the default value that Create gives them. The samples are
// loaded through the type's own tree form, so an entry must use the keys which that form reads.
const std::map<KEType, std::string> kSamples = {
    {1, R"({"v":1.5})"},
    {2, R"({"v":-2.25})"},
    {3, R"({"v":-5})"},
    {4, R"({"v":-300})"},
    {5, R"({"v":-70000})"},
    {6, R"({"v":-5000000000})"},
    {7, R"({"v":200})"},
    {8, R"({"v":60000})"},
    {9, R"({"v":4000000000})"},
    {10, R"({"v":-1})"},
    {11, R"({"v":true})"},
    {12, R"({"v":"h\u00e9llo"})"},
    {103, kInts},
    {105, kFloats},
    {106, kFloats},
    {104, kUnsigned},
    {147, kBools},
    {107, kInts},
    {109, kFloats},
    {110, kFloats},
    {108, kUnsigned},
    {148, kBools},
    {111, kInts},
    {113, kFloats},
    {114, kFloats},
    {112, kUnsigned},
    {149, kBools},
    {100, R"({"v":{"r":1,"g":200,"b":3,"a":255}})"},
    {101, R"({"v":{"r":0.5,"g":1,"b":0.25,"a":0.75}})"},
    {102, R"({"v":{"h":0.5,"s":0.25,"l":0.75}})"},
    {115, R"({"v":{"x":-1,"y":2,"xx":30,"yy":40}})"},
    {116, R"({"v":{"x":-1.5,"y":2,"xx":30.25,"yy":40}})"},
    {117, R"({"v":{"a":-5000000000,"b":7}})"},
    {118, R"({"v":{"a":-1.5,"b":2.5}})"},
    {120, R"({"v":")" + kGuid + R"("})"},
    {122, kRows},
    {143, kRows},
    {146, kRows},
    {144, kRows},
    {123, kRows},
    {145, kRows},
    {124, R"({"v":{"x":0.5,"y":-0.5,"z":0.5,"w":0.5}})"},
    {154, R"({"v":{"id":")" + kGuid + R"(","name":"Door"}})"},
    {155, R"({"v":{"id":")" + kGuid + R"(","type":"Vec3f"}})"},
    {138, R"({"v":[{"x":1,"y":2,"z":3,"w":4},{"x":-0.5,"y":0,"z":0,"w":9}]})"},
    {139, R"({"v":[{"x":1,"y":2,"z":3,"w":4},{"x":-5,"y":0,"z":0,"w":9}]})"},
    {140, R"({"v":[1,4000000000,7]})"},
    {136, R"({"v":{"id":")" + kGuid + R"(","type":"BinData"}})"},
    {137, R"({"v":[{"id":")" + kGuid + R"(","type":"BinData"},{"id":"00000000000000000000000000000000","type":"Image"}]})"},
    {150, R"({"v":{"assets":[{"path":"Textures/a.png"},{"path":"b.lua"}]}})"},
};

// Values whose binary form is their raw components, by payload size.
const std::map<KEType, size_t> kRawPayloadSizes = {
    {100, 4}, {104, 8}, {108, 12}, {112, 16}, {144, 72}, {145, 128},
    // tag, version, Guid, asset type, empty legacy id
    {136, 2 + 2 + 16 + 2 + 1},
};

// The content objects of assets: made only by their loaders, never stored
// through the registry, counted by their bytes.
struct ContentSample
{
    ke::KEAny value;
    // What KEAny::GetMemorySize must report for the value, written below as the content's bytes
    // plus, for all but the image, a fixed amount.
    size_t memorySize;
};

ContentSample MakeContentSample(KEType id)
{
    ContentSample sample;
    switch (id)
    {
    case 130:
        sample.value.Set(std::make_shared<ke::Image>(TVector2<int>{4, 2}, ke::PixelFormat::RGBA8888));
        // 4 by 2 pixels with 4 bytes each make 32 bytes.
        sample.memorySize = 4 * 2 * 4;
        break;
    case 141: {
        std::vector<uint8_t> bytes(10, 7);
        // Makes the capacity differ from the size of 10. The expected figure of 40 + 24 = 64 shows
        // that reserved memory is counted and not just the used bytes. Moving the vector into the
        // object keeps its buffer and with it the capacity.
        bytes.reserve(40);
        sample.value.Set(std::make_shared<ke::BinData>(std::move(bytes)));
        sample.memorySize = 40 + 24;
        break;
    }
    case 142:
        sample.value.Set(std::make_shared<ke::FontFile>("font"));
        sample.memorySize = 4 + 32;
        break;
    case 502:
        sample.value.Set(std::make_shared<ke::AudioFile>("OggS.."));
        sample.memorySize = 6 + 32;
        break;
    case 1016:
        sample.value.Set(std::make_shared<ke::ShaderFile>("void main() {}"));
        sample.memorySize = 14 + 32;
        break;
    default:
        // A newly added content type without a case ends up here. The value stays empty, so the
        // type check in CheckContentType then stops before the size is compared.
        ADD_FAILURE() << "no content sample for " << id;
    }
    return sample;
}

// Asset contents can be held, copied, passed to Lua and measured, but the registry can neither
// create nor store them. The checks first pin down which functions the record has and lacks, then
// use a hand-made sample to see how KEAny copes with the gaps.
void CheckContentType(KEType id)
{
    const KETypeInfo& info = *KETypeGetInfo(id);
    EXPECT_EQ(info.flags, 1);
    EXPECT_FALSE(ke::KEAny().Create(id));
    EXPECT_FALSE(info.XFileSave || info.XFileLoad || info.XSer);
    ASSERT_TRUE(info.Destroy && info.Copy && info.ToLua && info.FromLua && info.MemorySize);

    const ContentSample sample = MakeContentSample(id);
    ASSERT_EQ(sample.value.GetType(), id);
    const ke::KEAny copy(sample.value);
    EXPECT_EQ(static_cast<const std::shared_ptr<void>*>(copy.GetObject())->get(),
              static_cast<const std::shared_ptr<void>*>(sample.value.GetObject())->get())
        << "a copy shares the object";
    // Asked of the copy, which reports the full size of the object although it shares it.
    EXPECT_EQ(copy.GetMemorySize(), sample.memorySize);

    // Without a binary form the value is written as no value at all.
    ke::XFile file;
    copy.SaveXFile(file);
    ke::KEAny loaded;
    loaded.LoadXFile(file);
    EXPECT_TRUE(loaded.IsEmpty());
    // Whatever was written for "no value" has been read completely, so a value stored after it
    // would still be found.
    EXPECT_EQ(file.Remaining(), 0u);
}

// The value's binary form (empty without one) and its tree form as JSON.
struct Forms
{
    std::string bytes;
    std::string json;
};

// Reduces a value to text and bytes that can be compared without knowing its native type. A form
// whose function is missing from the record stays empty, so two values of such a type agree on it.
Forms FormsOf(const ke::KEAny& value)
{
    Forms forms;
    const KETypeInfo& info = *value.GetInfo();
    if (info.XFileSave)
    {
        ke::XFile file;
        // Calls the type's own function, so the bytes are the bare payload, without the two-byte
        // type id that KEAny::SaveXFile writes in front. kRawPayloadSizes counts on that.
        info.XFileSave(value.GetObject(), file);
        forms.bytes = file.data;
    }
    if (info.XSer)
    {
        XNode root;
        // XSer takes no direction argument; the tree decides. One cleared with false is filled
        // from the value, while a parsed tree, or one cleared with true as in ValueEdgeCases, is
        // read into the value.
        root.Clear(false);
        // The child must be called "v", the name under which the samples are written and under
        // which the walk finds the node again after parsing.
        info.XSer(root.AddChild("v"), value.GetObject());
        forms.json = root.ToJSONString(false);
    }
    return forms;
}

// Every core id of this build: create a value (a sample value where there is
// one), copy it, save it as XFile bytes and as a JSON tree, load both back
// and compare all of their forms.
void WalkEveryCoreType()
{
    RegisterCore();
    int walked = 0;
    for (KEType id = 1; id < kKETypeCount; ++id)
    {
        KETypeInfo* info = KETypeTryGetInfo(id);
        // Passes over ids that nothing registered, and over enums, which are recognised by their
        // value list and have a test of their own.
        if (info->id == 0 || !info->enumValues.empty())
            continue;
        SCOPED_TRACE(info->name);
        // Counted before the content types branch off, so they are part of the total checked at
        // the end.
        ++walked;
        if (!info->Create)
        {
            CheckContentType(id);
            continue;
        }
        // XFileSave is not demanded here: a type may have a tree form only, and the binary part
        // below is then skipped.
        ASSERT_TRUE(info->Create && info->Destroy && info->Copy && info->XSer);
        ke::KEAny original;
        ASSERT_TRUE(original.Create(id));
        if (const auto sample = kSamples.find(id); sample != kSamples.end())
        {
            XNode tree;
            ASSERT_TRUE(tree.LoadJSONFileStr(sample->second, ""));
            XNode* node = tree.FindChild("v");
            ASSERT_NE(node, nullptr);
            // The node comes from parsed JSON, so this loads the sample into the value that Create
            // just made.
            info->XSer(*node, original.GetObject());
        }
        const Forms forms = FormsOf(original);
        if (const auto size = kRawPayloadSizes.find(id); size != kRawPayloadSizes.end())
        {
            EXPECT_EQ(forms.bytes.size(), size->second);
        }

        const ke::KEAny copy(original);
        EXPECT_EQ(copy.GetType(), id);
        EXPECT_EQ(FormsOf(copy).json, forms.json);

        if (info->XFileSave)
        {
            ke::XFile file;
            copy.SaveXFile(file);
            file.WriteUInt8(0x5a); // what follows stays unread
            ke::KEAny loaded;
            loaded.LoadXFile(file);
            ASSERT_EQ(loaded.GetType(), id);
            // Exactly the extra byte is left. A loader that read too far would leave 0, and one
            // that stopped early would leave more than 1.
            EXPECT_EQ(file.Remaining(), 1u);
            const Forms back = FormsOf(loaded);
            EXPECT_EQ(back.bytes, forms.bytes);
            // A shared object stored as nothing comes back as a new default
            // object.
            ke::KEAny fresh;
            ASSERT_TRUE(fresh.Create(id));
            const bool storedAsNothing = info->flags == 1 && forms.bytes.empty();
            EXPECT_EQ(back.json, storedAsNothing ? FormsOf(fresh).json : forms.json);
        }

        // Third way round: the JSON text is parsed and read into a newly created value. There is
        // no exception for shared objects here, since the tree carries their content even where
        // the binary form is empty.
        XNode parsed;
        ASSERT_TRUE(parsed.LoadJSONFileStr(forms.json, "")) << forms.json;
        ke::KEAny fromTree;
        ASSERT_TRUE(fromTree.Create(id));
        info->XSer(*parsed.FindChild("v"), fromTree.GetObject());
        const Forms back = FormsOf(fromTree);
        EXPECT_EQ(back.json, forms.json);
        // Comparing the bytes too catches a difference that the JSON text would not show.
        EXPECT_EQ(back.bytes, forms.bytes);
    }
    // 12 scalars, 15 vectors, 3 colours, 4 rectangles and ranges, Guid, 6
    // matrices, Quat, 3 markers, AssetLink, 2 server references, 4 lists, 7
    // shared objects and 5 asset contents.
    EXPECT_EQ(walked, 63);
}

TEST(CoreTypesTest, EveryCoreTypeSurvivesCopyBinaryAndJson)
{
    RunInFreshProcess(WalkEveryCoreType);
}

// Looks at every registered record and not at a chosen few, so a type added to the start-up
// registration has to fit the id blocks, the flags and the naming rules tested here.
TEST(CoreTypesTest, RecordsCarryTheirNamesClassesAndKinds)
{
    RunInFreshProcess([] {
        RegisterCore();
        std::set<std::string> names;
        for (KEType id = 1; id < kKETypeCount; ++id)
        {
            const KETypeInfo& info = *KETypeTryGetInfo(id);
            if (info.id == 0)
                continue;
            SCOPED_TRACE(info.name);
            // insert reports false for a name that is already in the set.
            EXPECT_TRUE(names.insert(info.name).second) << "duplicate name";
            EXPECT_EQ(info.name, KETypeToName(id));
            EXPECT_EQ(KETypeFromName(info.name.c_str()), id);
            EXPECT_TRUE((id >= 1 && id <= 12) || (id >= 100 && id <= 155) || (id >= 200 && id <= 210) ||
                        id == 502 || id == 1016)
                << "outside the core blocks: " << id;
            // Ids whose values are held through a shared pointer; 130, 141, 142, 502 and 1016
            // among them are the asset contents. They carry flags 1, as the enums do, so the flag
            // alone does not tell the two apart: only enums have a value list.
            const std::set<KEType> sharedIds = {119, 121, 125, 126, 127, 130, 141, 142, 150, 502, 1016};
            const bool shared = sharedIds.count(id) > 0;
            const bool isEnum = id >= 200 && id <= 210;
            EXPECT_EQ(info.flags, (shared || isEnum) ? 1 : 0);
            EXPECT_EQ(isEnum, !info.enumValues.empty());
        }
        EXPECT_EQ(KETypeOf<TVector2<int>>(), 103);
        EXPECT_EQ(KETypeOf<TVector2<float>>(), 105);
        EXPECT_EQ(KETypeOf<ke::Colorf>(), 101);
        EXPECT_EQ(KETypeGetInfo(103)->name, "Vec2i");
        EXPECT_EQ(KETypeGetInfo(105)->name, "Vec2f");
    });
}

TEST(CoreTypesTest, EnumsHoldTheirValueNames)
{
    RunInFreshProcess([] {
        RegisterCore();
        const KETypeInfo& pixelFormat = *KETypeGetInfo(200);
        EXPECT_EQ(pixelFormat.enumValueByName.at("DXT1"), 26);
        EXPECT_EQ(pixelFormat.enumNameByValue.at(46), "UInt32");
        // The list has one entry for each registered name, so a second name for an existing value
        // would raise this count too.
        EXPECT_EQ(pixelFormat.enumValues.size(), 47u);
        EXPECT_STREQ(ke::pixelformat::GetName(ke::PixelFormat::ETC2_RGBA_PUNCHTHROUGH_ALPHA),
                     "ETC2_RGBA_PUNCHTHROUGH_ALPHA");
        // Values are looked up as numbers and not by position: 64 is the value of "Grip", not its
        // place in the list.
        EXPECT_EQ(KETypeGetInfo(205)->enumNameByValue.at(64), "Grip");
        EXPECT_EQ(KETypeGetInfo(209)->enumValueByName.at("Misc6"), 25);
        EXPECT_EQ(KETypeGetInfo(210)->enumValueByName.at("RightTrigger"), 5);
        EXPECT_EQ(KETypeGetInfo(202)->enumValueByName.at("ChromeOS"), 7);
        EXPECT_EQ(KETypeGetInfo(203)->enumNameByValue.at(2), "X86_64");
        EXPECT_EQ(KETypeGetInfo(207)->enumValueByName.at("Error"), 1);
        EXPECT_EQ(KETypeGetInfo(208)->enumValueByName.at("Fullscreen"), 2);
        EXPECT_EQ(KETypeGetInfo(206)->enumValueByName.at("Right"), 1);
        EXPECT_EQ(KETypeGetInfo(201)->enumValueByName.at("World"), 1);
        EXPECT_EQ(KETypeGetInfo(204)->enumValueByName.at("MagicLeap2"), 2);
    });
}

// The message names float, the type with id 1, so the second run is refused at that type. The
// process-wide registry makes the child process essential here.
TEST(CoreTypesTest, ASecondRegistrationThrowsTheRegistrysError)
{
    RunInFreshProcess([] {
        RegisterCore();
        try
        {
            RegisterCoreTypeOps();
            ADD_FAILURE() << "no throw";
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_STREQ(error.what(), "KETypeRegType: KEType already registered: float");
        }
        // The registry is as the first run left it.
        ke::KEAny value;
        EXPECT_TRUE(value.Create(109));
    });
}

TEST(CoreTypesTest, ValueEdgeCases)
{
    RunInFreshProcess([] {
        RegisterCore();

        // Unsigned vectors and Colori keep their components in binary form.
        using Vec3ui = TVector3<unsigned int>;
        ke::XFile file;
        ke::KEAny vector;
        vector.Set(Vec3ui{4000000000u, 2, 3});
        vector.SaveXFile(file);
        ke::KEAny colour;
        colour.Set(ke::Colori{1, 2, 3, 4});
        colour.SaveXFile(file);
        // Two values lie back to back, each a two-byte type id and its payload: 2 + 12 for the
        // vector and 2 + 4 for the colour, 20 bytes together. They must be loaded in the order in
        // which they were saved; the second load replaces the first value.
        EXPECT_EQ(file.data.size(), 2u + 12u + 2u + 4u);
        ke::KEAny loaded;
        loaded.LoadXFile(file);
        EXPECT_EQ(*static_cast<Vec3ui*>(loaded.GetObject()), (Vec3ui{4000000000u, 2, 3}));
        loaded.LoadXFile(file);
        EXPECT_EQ(*static_cast<ke::Colori*>(loaded.GetObject()), (ke::Colori{1, 2, 3, 4}));

        // A short payload throws and leaves the reader where it was.
        ke::XFile shortFile;
        shortFile.WriteUInt16(109);
        // One byte less than the three 4-byte components that type 109 expects after its id.
        shortFile.data.append(11, '\0');
        // The inner handler compares the message and throws again, so that the outer check still
        // sees the exception and its type.
        EXPECT_THROW(
            {
                try
                {
                    loaded.LoadXFile(shortFile);
                }
                catch (const std::runtime_error& error)
                {
                    EXPECT_STREQ(error.what(), "XFile: File data load failed.");
                    throw;
                }
            },
            std::runtime_error);

        // Tree nodes narrow to the width of the type.
        for (const auto& [id, expected] : std::map<KEType, std::string>{{3, "44"}, {7, "44"}})
        {
            XNode node;
            node.Clear(true);
            // 300 is 256 + 44, so its low byte is 44. That is below 128 and therefore reads the
            // same as int8_t and as uint8_t.
            node.value.SetInt64(300);
            ke::KEAny narrow;
            ASSERT_TRUE(narrow.Create(id));
            KETypeGetInfo(id)->XSer(node, narrow.GetObject());
            const auto byte = id == 3 ? int(*static_cast<int8_t*>(narrow.GetObject()))
                                      : int(*static_cast<uint8_t*>(narrow.GetObject()));
            EXPECT_EQ(std::to_string(byte), expected);
        }

        // Copies of a shared value share the object.
        ke::KEAny map;
        ASSERT_TRUE(map.Create(127));
        const ke::KEAny sharedCopy(map);
        (*static_cast<std::shared_ptr<ke::ConfigMapBasic>*>(map.GetObject()))->Set<int32_t>("k", 5);
        // Written through one KEAny and read through the other, which works only if both hold the
        // same map.
        EXPECT_EQ((*static_cast<std::shared_ptr<ke::ConfigMapBasic>*>(sharedCopy.GetObject()))->Get<int32_t>("k", 0),
                  5);
        EXPECT_GT(sharedCopy.GetMemorySize(), 168u);
        // A map that holds itself counts its entries once: the inner value
        // adds only the map's own 168 bytes.
        const auto self = *static_cast<std::shared_ptr<ke::ConfigMapBasic>*>(map.GetObject());
        // Taken before the map is put into itself, as the base for the sums below. The new entry
        // may add only a fixed 2 + 168 + 64 = 234 bytes, with 2 for the key "me"; a count that
        // followed the inner map again would not come to an end.
        const size_t alone = map.GetMemorySize();
        self->Set("me", self);
        EXPECT_EQ(map.GetMemorySize(), alone + 2 + 168 + 64);
        EXPECT_EQ(self->GetMemorySize(), alone + 2 + 168 + 64);
        self->Remove("me"); // ends the cycle of owners

        // A uint64 that a Lua number cannot hold is refused.
        ke::lua::State state;
        ke::KEAny big;
        // The largest uint64 needs 64 significant bits, more than the 53 of a double, and is also
        // above the int64 range.
        big.Set(uint64_t(-1));
        try
        {
            (void)big.ToLuaObj(state.Lua());
            ADD_FAILURE() << "no throw";
        }
        catch (const std::runtime_error& error)
        {
            EXPECT_THAT(error.what(), HasSubstr("integer value will be misrepresented in lua"));
        }
        // 2^63 is outside the int64 range too, but as a power of two it is exact in a double, so
        // it is passed on as a number.
        big.Set(uint64_t(1) << 63);
        EXPECT_EQ(big.ToLuaObj(state.Lua()).Type(), LUA_TNUMBER);
    });
}
} // namespace
