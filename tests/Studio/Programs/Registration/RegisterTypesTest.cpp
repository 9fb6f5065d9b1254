// A walk over the program's value types: records, create, copy, binary and
// tree round trips, the types without a stored form, the Lua conversions'
// refusals and the session types that no stored value may build.

#include "Core/File/XFile.h"
#include "Core/KEAny/KEAny.h"
#include "Core/Lua/CoreTypes.h"
#include "Core/KEType/KEType.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/XNode/XNode.h"
#include "Renderer/Effect.h"
#include "Renderer/Textures/LightProbeTexture.h"
#include "Renderer/Textures/SkyboxTexture.h"
#include "Renderer/Textures/Texture.h"
#include "Scene/Prefab.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"
#include "Studio/Kelvora/VPuzzleTextureArray.h"
#include "Studio/Programs/Registration/Registration.h"
#include "Support/StudioTypes.h"
#include "Support/LoggerFixture.h"
#include "Support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace
{
using ke::KEAny;
using ke::XFile;

// Takes the program's value types through their life in the type registry: create, copy, save,
// load, pass to Lua and back, and destroy. KEAny is the holder in most steps; it finds the
// functions of its type by id, and some tests call those functions directly on the record from
// KETypeGetInfo. Many types are held as shared pointers, so copying a value shares the object, and
// GetObject then points at the shared pointer. Registration happens once for the process, and the
// last test shows that repeating it throws.
class RegisterTypesTest : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        ke::test::RegisterStudioTypesOnce();
    }
};

// One expected registry record. The kind is compared with the record's flags, and a row that is
// not stored stops after the copy, without the two round trips.
struct Row
{
    KEType id;
    const char* name;
    uint16_t kind;
    bool stored; // binary and tree forms of its own
};

// The rows of the table this build registers.
const Row kRows[] = {
    {615, "ObjectLink", 0, true}, {614, "ConfigMap", 1, true},  {600, "Object", 1, true},
    {701, "Camera", 1, false},    {702, "Transform", 1, true},  {703, "Script", 1, false},
    {618, "VarTable", 1, false},  {619, "VarList", 1, false},   {620, "VarEnum", 1, false},
    {704, "Mesh", 1, false},      {706, "VoxelData", 1, false}, {709, "Sky", 1, false},
    {710, "RigidBody", 1, false}, {617, "Prefab", 1, false},    {609, "Scene", 1, true},
    {900, "Effect", 1, false},    {1012, "BlendParameters", 1, true}, {1013, "DepthStencilParameters", 1, true},
    {1014, "StencilParams", 0, true}, {901, "Texture", 1, true}, {902, "Material", 1, true},
    // The renderer holds samplers and its context as plain values.
    {903, "Sampler", 0, true},    {904, "SamplerParams", 0, true}, {912, "RendererContext", 0, false},
    {803, "KE", 1, false},        {801, "Client", 1, false},   {800, "Server", 1, false},
};

TEST_F(RegisterTypesTest, EveryRowCreatesCopiesAndRoundTrips)
{
    for (const Row& row : kRows)
    {
        SCOPED_TRACE(row.name);
        const KETypeInfo* info = KETypeGetInfo(row.id);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->id, row.id);
        EXPECT_EQ(info->name, row.name);
        EXPECT_EQ(info->flags, row.kind);
        ASSERT_NE(info->Destroy, nullptr);
        ASSERT_NE(info->Copy, nullptr);
        // These three records have no Create function, so there is no value to make, copy or
        // store; SessionTypesPassOnlyThroughLua covers them.
        if (row.id == 803 || row.id == 801 || row.id == 800)
            continue;
        KEAny value;
        ASSERT_TRUE(value.Create(row.id));
        const KEAny copy(value);
        EXPECT_EQ(copy.GetType(), row.id);
        if (!row.stored)
            continue;
        XFile file;
        value.SaveXFile(file);
        KEAny loaded;
        // The same XFile is written and then read without a rewind, as reading starts at the first
        // byte written.
        loaded.LoadXFile(file);
        EXPECT_EQ(loaded.GetType(), row.id);

        XNode tree;
        tree.Clear(false);
        value.XSer(tree);
        // XSer serves both directions: with this flag set, the same call that filled the tree now
        // reads from it.
        tree.loading = true;
        KEAny fromTree;
        fromTree.XSer(tree);
        EXPECT_EQ(fromTree.GetType(), row.id);
    }
}

TEST_F(RegisterTypesTest, ACopyOfASceneSharesTheScene)
{
    KEAny value;
    ASSERT_TRUE(value.Create(609));
    // This is a copy of the shared pointer and counts as an owner itself, next to the one inside
    // the value.
    const auto scene = *static_cast<const std::shared_ptr<ke::scene::Scene>*>(value.GetObject());
    {
        // The copy lives only in this block, so its share is given back before the count is taken;
        // the 2 below are the value and the local pointer.
        const KEAny copy(value);
        EXPECT_EQ(*static_cast<const std::shared_ptr<ke::scene::Scene>*>(copy.GetObject()), scene);
    }
    EXPECT_EQ(scene.use_count(), 2);
}

TEST_F(RegisterTypesTest, AValueWithoutStoredFormWritesAndReadsNothing)
{
    const KETypeInfo* effect = KETypeGetInfo(900);
    KEAny value;
    ASSERT_TRUE(value.Create(900));
    XFile file;
    effect->XFileSave(value.GetObject(), file);
    EXPECT_TRUE(file.data.empty());
    // A marker goes in after the empty save. If the load consumed even one byte, the marker could
    // not be read back, and in a real stream the fields after such a value would be read out of
    // place.
    file.WriteString("next");
    void* loaded = nullptr;
    effect->XFileLoad(loaded, file);
    ASSERT_NE(loaded, nullptr);
    // XFileLoad hands over a new object through the raw pointer, and the caller has to free it
    // with the Destroy of the same record.
    effect->Destroy(loaded);
    std::string next;
    file.ReadString(next);
    EXPECT_EQ(next, "next");
}

// A value of a shared type whose object is missing.
template <typename T>
KEAny Missing()
{
    KEAny value;
    // The value gets its type from T although the pointer is null, so it is a typed value without
    // an object and not an empty KEAny.
    value.Set(std::shared_ptr<T>());
    return value;
}

// The types whose memory is their object's fixed size count it only while
// the value holds an object.
TEST_F(RegisterTypesTest, AValueWithoutItsObjectHoldsNoMemory)
{
    using namespace ke::renderer;
    struct Case
    {
        KEType id;
        // A 0 means that only the missing object is checked for this type and no size is compared.
        size_t objectSize;
        KEAny missing;
    };
    Case cases[] = {
        {906, sizeof(LightProbeTexture), Missing<LightProbeTexture>()},
        {908, sizeof(HUNormalsTexture), Missing<HUNormalsTexture>()},
        {907, sizeof(SkyboxTexture), Missing<SkyboxTexture>()},
        {1012, sizeof(BlendParameters), Missing<BlendParameters>()},
        {1013, sizeof(DepthStencilParameters), Missing<DepthStencilParameters>()},
        {901, 0, Missing<Texture>()},
        {900, 0, Missing<Effect>()},
    };
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.id);
        // The type must be in place first; otherwise the 0 below could come from an empty value
        // and not from the type's own memory function.
        ASSERT_EQ(c.missing.GetType(), c.id);
        EXPECT_EQ(c.missing.GetMemorySize(), 0u);
        if (c.objectSize == 0)
            continue;
        KEAny present;
        ASSERT_TRUE(present.Create(c.id));
        EXPECT_EQ(present.GetMemorySize(), c.objectSize);
    }
}

TEST_F(RegisterTypesTest, TheVoxelTextureArrayIsStoredAsATextureArrayTree)
{
    using ke::studio::VPuzzleTextureArray;
    using Held = std::shared_ptr<VPuzzleTextureArray>;
    const KETypeInfo* info = KETypeGetInfo(911);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->name, "VPuzzleTextureArray");
    EXPECT_EQ(info->flags, 1);
    EXPECT_EQ(KETypeOf<VPuzzleTextureArray>(), 911);

    KEAny value;
    ASSERT_TRUE(value.Create(911));
    const Held array = *static_cast<const Held*>(value.GetObject());
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(*static_cast<const Held*>(KEAny(value).GetObject()), array) << "a copy shares the array";
    array->pixelFormat = ke::PixelFormat::DXT1;
    array->width = 64;
    array->height = 32;
    array->layerCount = 2;
    // The three ids differ because the links are collected in a set, where equal ones would merge:
    // the sampler {1, 2} and the images {3, 4} and {5, 6} make the 3 expected below.
    array->samplerLink.id = {1, 2};
    array->layerImages.resize(2);
    array->layerImages[0].imageRes.id = {3, 4};
    array->layerImages[1].imageRes.id = {5, 6};
    array->layerImages[1].index = 1;

    ke::AssetLinkSet links;
    info->ReferencedAssets(value, links);
    EXPECT_EQ(links.size(), 3u);
    // This is a lower bound, the array object plus its two layer entries, so the type may count
    // more than that.
    EXPECT_GE(info->MemorySize(value.GetObject()),
              sizeof(VPuzzleTextureArray) + 2 * sizeof(ke::renderer::TextureArrayLayerImage));
    // MemorySize takes the address of the holder, so a null shared pointer can be passed and has
    // to count 0.
    const Held none;
    EXPECT_EQ(info->MemorySize(&none), 0u);

    // No binary form: nothing written, a default array read, nothing consumed.
    XFile file;
    info->XFileSave(value.GetObject(), file);
    EXPECT_TRUE(file.data.empty());
    file.WriteString("next");
    void* loaded = nullptr;
    info->XFileLoad(loaded, file);
    ASSERT_NE(loaded, nullptr);
    // The saved array was 64 wide, so a width of 0 shows that the load made a new array and did
    // not find the old one.
    EXPECT_EQ((*static_cast<Held*>(loaded))->width, 0u);
    info->Destroy(loaded);
    std::string next;
    file.ReadString(next);
    EXPECT_EQ(next, "next");

    // The tree form, as an asset file of the type.
    ke::test::TempDir folder;
    const std::string path = (folder.Path() / "vpuzzle_texture_array.VPuzzleTextureArray").generic_string();
    ASSERT_TRUE(value.SaveXMLFile(path));
    KEAny read;
    ASSERT_TRUE(read.LoadXMLFile("", path));
    // The value was empty before the load, so its type can only have come from the file.
    ASSERT_EQ(read.GetType(), 911);
    // A reference into the value's own holder, valid only while read keeps its object.
    const Held& back = *static_cast<const Held*>(read.GetObject());
    EXPECT_EQ(back->pixelFormat, ke::PixelFormat::DXT1);
    EXPECT_EQ(back->width, 64u);
    EXPECT_EQ(back->height, 32u);
    EXPECT_EQ(back->layerCount, 2u);
    EXPECT_EQ(back->samplerLink.id, (ke::Guid{1, 2}));
    ASSERT_EQ(back->layerImages.size(), 2u);
    EXPECT_EQ(back->layerImages[1].imageRes.id, (ke::Guid{5, 6}));
    EXPECT_EQ(back->layerImages[1].index, 1u);
}

TEST_F(RegisterTypesTest, SessionTypesPassOnlyThroughLua)
{
    for (const KEType id : {KEType(803), KEType(801), KEType(800)})
    {
        const KETypeInfo* info = KETypeGetInfo(id);
        EXPECT_EQ(info->Create, nullptr) << id;
        EXPECT_EQ(info->XFileSave, nullptr) << id;
        EXPECT_EQ(info->XFileLoad, nullptr) << id;
        // Lua is the one way left for these types, so ToLua must exist while the create and the
        // binary functions are null.
        EXPECT_NE(info->ToLua, nullptr) << id;
    }
    // A stored value of the client type is refused whole: no client is made.
    XFile file;
    // The binary form of a value starts with its type id as 16 bits. Nothing follows it here, as
    // the id alone must lead to the refusal.
    file.WriteUInt16(801);
    KEAny value;
    EXPECT_THROW(value.LoadXFile(file), std::runtime_error);
    // After the throw the target must still be empty and not hold a type without an object.
    EXPECT_TRUE(value.IsEmpty());
    EXPECT_FALSE(Logged("Creating Client"));
}

TEST_F(RegisterTypesTest, ARecordThatFailsHalfWayLeavesNoObjectBehind)
{
    // Cut records of an object and of a scene: each load throws, and the
    // leak check at the end of the run finds nothing of them.
    for (const KEType id : {KEType(600), KEType(609)})
    {
        KEAny whole;
        ASSERT_TRUE(whole.Create(id));
        XFile file;
        whole.SaveXFile(file);
        // Keeping the first half of the bytes lets the load begin as usual and run out of data on
        // the way, after parts may already have been built.
        file.data.resize(file.data.size() / 2);
        KEAny loaded;
        EXPECT_THROW(loaded.LoadXFile(file), std::runtime_error) << id;
    }
}

TEST_F(RegisterTypesTest, FromLuaRefusesOtherValuesWithItsText)
{
    ke::lua::State lua;
    const ke::lua::Reference number = ke::lua::MakeReference(lua.Lua(), 3);
    void* out = nullptr;
    EXPECT_FALSE(KETypeGetInfo(801)->FromLua(out, number));
    EXPECT_TRUE(Logged("Type Mismatch - KETypeFromLuaObjSharedImpl"));
    EXPECT_FALSE(KETypeGetInfo(609)->FromLua(out, number));
    // A refusal must leave the output pointer as it was, so a caller finds no object to free.
    EXPECT_EQ(out, nullptr);
}

TEST_F(RegisterTypesTest, ATexturePassesToLuaAndBackAsItself)
{
    ke::lua::State lua;
    // The class has to be bound in this state before a texture can be pushed to it as userdata.
    ke::renderer::Texture::LuaReg(ke::lua::StateView(lua.Lua()));
    void* out = nullptr;
    ASSERT_NE(KETypeGetInfo(901)->FromLua, nullptr);
    EXPECT_FALSE(KETypeGetInfo(901)->FromLua(out, ke::lua::MakeReference(lua.Lua(), 3)));
    EXPECT_TRUE(Logged("Type Mismatch - KETypeFromLuaObjSharedImpl"));
    KEAny value;
    ASSERT_TRUE(value.Create(901));
    const ke::lua::Reference pushed = value.ToLuaObj(lua.Lua());
    ASSERT_EQ(pushed.Type(), LUA_TUSERDATA);
    KEAny back;
    ASSERT_TRUE(back.FromLuaObj(pushed));
    ASSERT_EQ(back.GetType(), 901);
    using Held = std::shared_ptr<ke::renderer::Texture>;
    // The two shared pointers are compared, not the contents: the trip through Lua must return the
    // same texture and not an equal copy.
    EXPECT_EQ(*static_cast<const Held*>(back.GetObject()), *static_cast<const Held*>(value.GetObject()));
}

// A script's Lua file stands for the assets components name: an object, a
// prefab of it and the script itself list it and count their memory; an
// empty value counts 0.
TEST_F(RegisterTypesTest, ObjectsPrefabsScenesAndComponentsNameTheirAssets)
{
    // The link carries an id only; no asset stands behind it, and collecting and counting need
    // none.
    const ke::AssetLink file = [] {
        ke::AssetLink link;
        link.id = {7, 9};
        return link;
    }();
    KEAny object;
    ASSERT_TRUE(object.Create(600));
    using Held = std::shared_ptr<ke::scene::Object>;
    const Held& root = *static_cast<const Held*>(object.GetObject());
    // Id 703 is the Script type, which makes the static cast to Script valid.
    auto script = std::static_pointer_cast<ke::scene::Script>(root->AddComponentRaw(703));
    ASSERT_NE(script, nullptr);
    script->luaFile = file;

    KEAny prefab;
    ASSERT_TRUE(prefab.Create(617));
    (*static_cast<const std::shared_ptr<ke::scene::Prefab>*>(prefab.GetObject()))->object = root;
    KEAny component;
    ASSERT_TRUE(component.Create(703));
    (*static_cast<const std::shared_ptr<ke::scene::Script>*>(component.GetObject()))->luaFile = file;
    for (const KEAny* value : {&object, &prefab, &component})
    {
        SCOPED_TRACE(value->GetInfo()->name);
        ke::AssetLinkSet links;
        value->GetReferencedAssets(links);
        // The same link is set on two scripts: the object and the prefab reach it through the
        // shared root, the component holds it directly.
        EXPECT_EQ(links.count(file), 1u);
        EXPECT_GT(value->GetMemorySize(), 0u);
    }
    const Held none;
    EXPECT_EQ(KETypeGetInfo(600)->MemorySize(&none), 0u);
    (*static_cast<const std::shared_ptr<ke::scene::Prefab>*>(prefab.GetObject()))->object.reset();
}

TEST_F(RegisterTypesTest, ASecondRunThrowsAtTheFirstTakenId)
{
    try
    {
        ke::studio::RegisterCoreTypes();
        FAIL() << "no exception";
    }
    catch (const std::runtime_error& error)
    {
        EXPECT_STREQ(error.what(), "KETypeRegType: KEType already registered: ConfigMap");
    }
    // The type operations are registered by a call of their own, which has to refuse a second run
    // as well; here only the kind of exception counts, not its text.
    EXPECT_THROW(RegisterCoreTypeOps(), std::runtime_error);
}
} // namespace
