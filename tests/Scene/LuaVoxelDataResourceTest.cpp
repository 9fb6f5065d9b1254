// The Lua class VoxelDataResource as a script meets it through VoxelData's
// `data`: the statistics it counts through the voxel world (and when it does
// not count), the load scale, the read-only members and the constructors
// that give nil.

#include "Core/Lua/LuaRegCore.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Scene/Component.h"
#include "Scene/LuaScene.h"
#include "Scene/SceneFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// An atlas whose counted level holds a fixed number of voxels in a fixed box.
struct CountingWorld : ke::scene::IVoxelWorld
{
    ke::scene::IRendEntity* GetRendEntityByServerIndex(int32_t) override { return nullptr; }
    int SetRendEntityTransform(int32_t, const ke::scene::Mat4&) override { return -1; }
    // Gives the same level for every volume: an edge of 1 makes the volume seen by scripts equal
    // to the plain voxel count.
    bool GetAtlasVolumeLevel(int32_t, int32_t& btShift, int32_t& voxelEdge) override
    {
        btShift = 3;
        voxelEdge = 1;
        return true;
    }
    // Raises counts on each call, which lets a test tell a fresh count from a cached one. With no
    // voxels the caller's tightBox is left untouched.
    uint64_t CountAtlasVoxels(int32_t, const AABB3i&, AABB3i& tightBox) override
    {
        ++counts;
        if (voxels != 0)
            tightBox = {0, 0, 0, 64, 64, 64};
        return voxels;
    }

    // The test sets voxels to choose the next answer; counts only ever grows, so tests that count
    // twice compare against an earlier reading.
    uint64_t voxels = 0;
    int counts = 0;
};

class LuaVoxelDataResourceTest : public ke::test::SceneFixture
{
protected:
    // The order matters: the Lua classes must be known before vd is set, and the voxel world is in
    // the scene before the component is made. The component starts without bound content; a test
    // that needs some calls Bind.
    void SetUp() override
    {
        SceneFixture::SetUp();
        luaL_openlibs(lua.Lua());
        ke::LuaReg_Core(lua, false);
        ke::scene::LuaRegSceneClasses(lua);
        scene->SetVoxelScene(&world);
        data = scene->AddVoxelDataComponent(Make("Crate").get(), false);
        scene->RefreshStaticVoxelData(data.get());
        lua.Set("vd", data);
    }
    // Lua's share of the component goes first, then the scene lets go of world. That object is a
    // member of the fixture and the scene holds only its address, so it must not be used after the
    // test ends.
    void TearDown() override
    {
        lua.Set("vd", ke::lua::Nil{});
        scene->SetVoxelScene(nullptr);
        SceneFixture::TearDown();
    }

    // For chunks that have to succeed: an error fails the test and gives an empty text. Chunks
    // that are meant to fail go to lua.Run directly.
    std::string Run(const std::string& chunk)
    {
        const ke::lua::ProtectedResult result = lua.Run(chunk, "=test");
        EXPECT_TRUE(result.ok) << chunk << ": " << result.error;
        return result.ok && !result.values.empty() ? result.values.front().As<std::string>() : std::string();
    }

    // The content the voxel world's owner binds: the counted box, capacity
    // and load level exponent.
    void Bind(uint64_t capacity, int32_t loadLodExponent)
    {
        ke::scene::AtlasContent content;
        content.scene = scene.get();
        // The same box that CountingWorld reports as the tight one, so the content lies fully
        // inside the counted range.
        content.contentBox = {0, 0, 0, 64, 64, 64};
        content.capacity = capacity;
        content.loadLodExponent = loadLodExponent;
        // Binding also drops an earlier count, which lets the loop over the cases bind again and
        // read new numbers each time.
        data->resource->BindAtlasContent(content);
    }

    CountingWorld world;
    std::shared_ptr<ke::scene::VoxelData> data;
    ke::lua::State lua;
};

// The resource exists before any content is bound. Its numbers then read as zero, except for the
// load scale of 1 and the voxel size of 1/128.
TEST_F(LuaVoxelDataResourceTest, AnEmptyResourceReadsAsNoContent)
{
    ASSERT_TRUE(data->resource);
    // The coordinates of both bounds are added into one number, the last in the line, which has to
    // be 0.0.
    EXPECT_EQ(Run("local r = vd.data\n"
                  "local c, s = r:GetLocalBounds()\n"
                  "local pc, ps = r:GetPreciseLocalBounds()\n"
                  "return table.concat({r.ketype, r.ketypestr, tostring(r.isEditable), tostring(r.isSaved),\n"
                  "  tostring(r.hasAnyVoxels), r.volume, r.volumePerc, r.scaleToStatic, r.loadLodScale, r.voxelSize,\n"
                  "  c.x + c.y + c.z + s.x + s.y + s.z + pc.x + pc.y + pc.z + ps.x + ps.y + ps.z}, ' ')"),
              "713 VoxelDataResource true false false 0.0 0.0 0.0 1.0 0.0078125 0.0");
    // A read-only resource is no longer editable; a saved one says so.
    data->resource->readOnly = true;
    data->resource->saved = true;
    EXPECT_EQ(Run("return tostring(vd.data.isEditable) .. ' ' .. tostring(vd.data.isSaved)"), "false true");
}

TEST_F(LuaVoxelDataResourceTest, StatisticsCountThroughTheVoxelWorld)
{
    // The percentage is voxels over capacity, so 3 of 4 gives 75. The load scale is 2 to the power
    // of the exponent and multiplies the voxel size: exponent 2 gives 4 and 0.0078125 * 4 =
    // 0.03125, and exponent -1 halves both.
    const struct
    {
        uint64_t voxels, capacity;
        int32_t exponent;
        const char* expected; // hasAnyVoxels volume volumePerc loadLodScale voxelSize
    } cases[] = {
        {0, 1000, 0, "false 0.0 0.0 1.0 0.0078125"},
        {250, 1000, 0, "true 250.0 25.0 1.0 0.0078125"},
        {3, 4, 2, "true 3.0 75.0 4.0 0.03125"},
        {512, 512, -1, "true 512.0 100.0 0.5 0.00390625"},
    };
    for (const auto& c : cases)
    {
        world.voxels = c.voxels;
        Bind(c.capacity, c.exponent);
        EXPECT_EQ(Run("local r = vd.data\n"
                      "return table.concat({tostring(r.hasAnyVoxels), r.volume, r.volumePerc, r.loadLodScale,\n"
                      "  r.voxelSize}, ' ')"),
                  c.expected)
            << c.voxels << " of " << c.capacity;
    }
    // The count is cached: reading again does not recount until an edit.
    const int counted = world.counts;
    EXPECT_EQ(Run("return tostring(vd.data.volume)"), "512.0");
    EXPECT_EQ(world.counts, counted);
    // Changing the world alone is not noticed; MarkEdited is what makes the cached count invalid.
    // The edited box covers only a corner, yet the next read takes the whole new total of 100 with
    // exactly one more count.
    world.voxels = 100;
    data->resource->MarkEdited({0, 0, 0, 8, 8, 8});
    EXPECT_EQ(Run("return tostring(vd.data.volume)"), "100.0");
    EXPECT_EQ(world.counts, counted + 1);
}

// With a capacity of 0 the percentage is answered as 0 without dividing and without asking the
// world, so the statistics stay invalid. The volume needs no capacity and triggers the first
// count.
TEST_F(LuaVoxelDataResourceTest, WithoutCapacityTheShareIsZeroAndNothingIsCounted)
{
    world.voxels = 250;
    Bind(0, 0);
    EXPECT_EQ(Run("return tostring(vd.data.volumePerc)"), "0.0");
    EXPECT_EQ(world.counts, 0);
    EXPECT_FALSE(data->resource->statsValid);
    EXPECT_EQ(Run("return tostring(vd.data.volume)"), "250.0");
    EXPECT_EQ(world.counts, 1);
}

TEST_F(LuaVoxelDataResourceTest, ConstructorsGiveNilAndMembersCannotBeAssigned)
{
    // No argument and an existing resource both give nil without an error.
    for (const char* chunk : {"return VoxelDataResource.new() == nil", "return VoxelDataResource() == nil",
                              "return VoxelDataResource.new(vd.data) == nil"})
        EXPECT_EQ(Run(std::string(chunk) + " and 'nil' or 'made'"), "nil") << chunk;
    // Here the chunk itself has to fail: a text, a number or a VoxelData as constructor argument,
    // and each assignment to a read-only member.
    for (const char* chunk : {"return VoxelDataResource.new('terrain/hill')", "return VoxelDataResource.new(1)",
                              "return VoxelDataResource.new(vd)", "vd.data.isSaved = true", "vd.data.volume = 3",
                              "vd.data.voxelSize = 1", "vd.data = nil"})
        EXPECT_FALSE(lua.Run(chunk, "=test").ok) << chunk;
    // The refused assignment of isSaved has not reached the C++ field either.
    EXPECT_FALSE(data->resource->saved);

    EXPECT_FALSE(data->resource->rebuildLightingRequest);
    // From the script's side the call shows only as a request flag on the resource.
    Run("vd.data:RebuildLighting()");
    EXPECT_TRUE(data->resource->rebuildLightingRequest);
}

// The second argument, true, makes this the static voxel data. It reads data as nil, while the
// component from SetUp in the same scene keeps its resource.
TEST_F(LuaVoxelDataResourceTest, TheStaticVoxelDataHasNoResource)
{
    const auto terrain = scene->AddVoxelDataComponent(Make("Terrain").get(), true);
    scene->RefreshStaticVoxelData(terrain.get());
    lua.Set("terrain", terrain);
    EXPECT_EQ(Run("return tostring(terrain.data) .. ' ' .. tostring(vd.data ~= nil)"), "nil true");
    // TearDown clears only vd, so this test has to release its own global before the scene goes.
    lua.Set("terrain", ke::lua::Nil{});
}
} // namespace
