/*
 * Checks the fixed table that links type ids, type names and file extensions, in both directions.
 * The fixture fills the name maps before each test, and no test here registers a type, so the
 * results depend on the table alone. Two fallback names matter throughout: id 0 reads as
 * "Unknown", while an id without a name reads as "Invalid". A failed lookup by name or extension
 * gives 0.
 */
#include "Core/KEType/CoreTypeIds.h"
#include "Core/KEType/KEType.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace
{
class KETypeNames : public ::testing::Test
{
protected:
    // Runs again for each test in the same process, so the call has to tolerate being repeated.
    void SetUp() override { KETypeInitNameMaps(); }
};

TEST_F(KETypeNames, NameOfAnIdComesFromTheTable)
{
    EXPECT_STREQ(KETypeToName(0), "Unknown");
    EXPECT_STREQ(KETypeToName(12), "string");
    EXPECT_STREQ(KETypeToName(609), "Scene");
    EXPECT_STREQ(KETypeToName(1218), "VoxVisualizationMode");
    // The ids up to 1299 are gaps inside the table. 1300 and 2000 lie past its end and must give
    // the same fallback name instead of reading out of bounds.
    for (KEType id : {128, 408, 411, 412, 413, 1020, 1299, 1300, 2000})
        EXPECT_STREQ(KETypeToName(id), "Invalid") << id;
}

// Each named id carries the name it is named after (the scalars' names are
// lower case in the table).
TEST_F(KETypeNames, CoreTypeIdsCarryTheirNames)
{
    struct NamedConstant
    {
        KEType id;
        std::string_view name;
    };
// Takes the constant and its text from the same token, so an entry cannot pair an id with another
// id's name.
#define KE_ID(name) NamedConstant{ke::CoreTypeId::name, #name}
    const NamedConstant constants[] = {
        KE_ID(Float), KE_ID(Double), KE_ID(Int8), KE_ID(Int16), KE_ID(Int32), KE_ID(Int64), KE_ID(UInt8),
        KE_ID(UInt16), KE_ID(UInt32), KE_ID(UInt64), KE_ID(Bool), KE_ID(String), KE_ID(Colori), KE_ID(Color),
        KE_ID(ColorHSL), KE_ID(Vec2i), KE_ID(Vec2ui), KE_ID(Vec2f), KE_ID(Vec2d), KE_ID(Vec3i), KE_ID(Vec3ui),
        KE_ID(Vec3f), KE_ID(Vec3d), KE_ID(Vec4i), KE_ID(Vec4ui), KE_ID(Vec4f), KE_ID(Vec4d), KE_ID(Recti),
        KE_ID(Rect), KE_ID(Rangei), KE_ID(Range), KE_ID(Asset), KE_ID(Guid), KE_ID(CommandLine), KE_ID(Mat3),
        KE_ID(Mat4), KE_ID(Quat), KE_ID(Input), KE_ID(Gamepad), KE_ID(ConfigMapBasic), KE_ID(Image), KE_ID(Frustum),
        KE_ID(LuaTable), KE_ID(LuaTableRef), KE_ID(LuaNil), KE_ID(AssetLink), KE_ID(BufAssetLink),
        KE_ID(Vector_Vec4f), KE_ID(Vector_Vec4i), KE_ID(Vector_uint32), KE_ID(BinData), KE_ID(FontFile),
        KE_ID(Mat3x4f), KE_ID(Mat3d), KE_ID(Mat4d), KE_ID(Mat3x4d), KE_ID(Vec2b), KE_ID(Vec3b), KE_ID(Vec4b),
        KE_ID(AssetList), KE_ID(VoxelFile), KE_ID(ServerObject), KE_ID(ServerComponent), KE_ID(PixelFormat),
        KE_ID(Space), KE_ID(System), KE_ID(CpuArch), KE_ID(Device), KE_ID(VRControllerButton), KE_ID(Side),
        KE_ID(CoreMessageLevel), KE_ID(DisplayMode), KE_ID(GamepadButton), KE_ID(GamepadAxis), KE_ID(AnyVar),
        KE_ID(AudioFile), KE_ID(Object), KE_ID(Prefab), KE_ID(VarTable), KE_ID(VarList), KE_ID(VarEnum),
        KE_ID(Camera), KE_ID(Script), KE_ID(RigidBody), KE_ID(ShaderFile),
    };
#undef KE_ID
    const auto lower = [](std::string_view text) {
        std::string out(text);
        // std::tolower is undefined for negative values other than EOF, and a plain char may be
        // signed, hence the cast to unsigned char first.
        for (char& c : out)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    };
    for (const NamedConstant& constant : constants)
        EXPECT_EQ(lower(KETypeToName(constant.id)), lower(constant.name)) << constant.id;
}

// Goes from id to name and back, which also proves the names unique: if two ids shared a name, the
// lookup could return only one of them.
TEST_F(KETypeNames, EveryNamedIdIsFoundByItsName)
{
    int named = 0;
    for (KEType id = 0; id < kKETypeCount; ++id)
    {
        const char* name = KETypeToName(id);
        if (std::string_view(name) == "Invalid")
            continue;
        ++named;
        EXPECT_EQ(KETypeFromName(name), id) << name;
    }
    // Id 0 is part of this count, because its name is "Unknown" and not "Invalid". Naming a
    // further id in the table means raising the number.
    EXPECT_EQ(named, 243);
}

TEST_F(KETypeNames, LookupByNameIsExact)
{
    EXPECT_EQ(KETypeFromName("Scene"), 609);
    EXPECT_EQ(KETypeFromName("scene"), 0);
    EXPECT_EQ(KETypeFromName("VoxelObject"), 151);
    EXPECT_EQ(KETypeFromName("VoxelObj"), 151);
    EXPECT_EQ(KETypeFromExtension(".voxelobj"), 151);
    EXPECT_EQ(KETypeFromExtension(".keVoxelObject"), 151);
    EXPECT_EQ(KETypeFromExtension(".voxelobject"), 151);
    EXPECT_EQ(KETypeFromExtension(".keMeshData"), 704);
    EXPECT_EQ(KETypeFromName("MeshData"), 704);
    // The fallback name is no key: many ids share it, so looking it up gives 0.
    EXPECT_EQ(KETypeFromName("Invalid"), 0);
    EXPECT_EQ(KETypeFromName(""), 0);
    EXPECT_EQ(KETypeFromName(nullptr), 0);
}

// Unlike names, extensions match in any letter case, with or without the leading dot and the "ke"
// prefix: ".KESCENE" and "scene" both give 609. A prefix with nothing after it gives 0, and so
// does a second dot, as in "..png".
TEST_F(KETypeNames, ExtensionsMapToFileTypes)
{
    const struct
    {
        std::string_view extension;
        KEType id;
    } cases[] = {
        {".keScene", 609}, {".KESCENE", 609}, {"scene", 609},   {".keMeshData", 704}, {".keMaterial", 902},
        {".kevv", 151},    {".KEVV", 151},    {".kv", 151},     {".PNG", 130},        {"jpeg", 130},
        {".float", 1},     {".frag", 1016},   {".rcall", 1016}, {".mp3", 502},        {".otf", 142},
        {".zma", 914},     {".lua", 152},     {".dat", 141},    {".ke", 0},           {"k", 0},
        {"", 0},           {".", 0},          {".txt", 0},      {"..png", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KETypeFromExtension(c.extension), c.id) << c.extension;
}
} // namespace
