// The sky set-up from the scene's sky object: each broken link of the
// chain object -> material -> texture slot 0 -> texture record with pixels
// leaves the sky not set up with the error line (and a job tries again),
// the whole chain builds the pyramid from the texture's bitmap, names the
// texture and writes the debug image where asked.

#include "ke_raytrace/Tracer.h"

#include "../kv_t/OutputCapture.h"
#include "Support/TempDir.h"
#include "kvPhys/LegacyObjectSetup.h"
#include "kvPhys/ObjWorld.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Compared with the whole captured text in the table test, so an extra line or a second copy of
// this one fails there too.
constexpr const char* kFailed = "Error: _KERaytrace::_LoadSkyboxInfo: Failed to load skybox!\n";

// One sky object over a 16 x 8 RGB texture; each field can be broken.
struct SkyWorld
{
    // A reference to the one world the process shares, so two of these objects must not be alive
    // together: the first destructor would tear down the world under the other.
    QvObjWorld& world = QvObjWorld::Get();
    std::vector<uint8_t> bytes = std::vector<uint8_t>(16 * 8 * 3);
    int32_t object = -1, material = -1, texture = -1;

    SkyWorld()
    {
        auto record = std::make_unique<QvObjTexture>();
        // Stays below 251, so it fits a byte, and 251 bytes in a row all differ because 37 and 251
        // share no factor. Byte 7, for example, is 259 % 251 = 8.
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = uint8_t(i * 37 % 251);
        // The width is given in bytes, 16 texels of 3, while the sky built from it reports a level
        // 0 of 16 x 8.
        record->bitmap.Init(16 * 3, 8, true);
        record->bitmap.flags |= 3u << 19;
        // Going through Row leaves the spacing of the bitmap's rows to the bitmap. Only the source
        // is packed: row 7 starts at byte 336 and ends at 384, the size of the vector.
        for (int32_t y = 0; y < 8; ++y)
            std::memcpy(record->bitmap.Row(y), bytes.data() + y * 48, 48);
        record->name = "dusk";
        record->hasPixels = true;
        world.textures.push_back(std::move(record));
        // Taken after the push, when the record is the last one; its pointer has been moved from
        // by then.
        texture = int32_t(world.textures.size()) - 1;
        // The old count becomes the index and the raised count makes that index valid.
        material = world.materialCount++;
        // A pair is a key and a texture index. The key must not be 0, which is how the table below
        // empties the slot.
        world.materials[size_t(material)].slots.pairs[0][0] = 1;
        world.materials[size_t(material)].slots.pairs[0][1] = texture;
        LegacyPhysics::LegacyObjectSetup setup;
        object = setup.CreateLegacyObject("sky", nullptr, 1.0f);
        world.objects.Get(object)->materialIndex = material;
    }
    ~SkyWorld() { QvObjWorld::TearDown(); }
};

TEST(SkyboxInfo, EveryBrokenLinkLeavesTheSkyUnset)
{
    struct Case
    {
        const char* name;
        // Lambdas without captures convert to this plain pointer. The object id comes by reference
        // because the first two cases change the scene's id and leave the world whole.
        void (*breakIt)(SkyWorld&, int32_t& skyObject);
    };
    const Case cases[] = {
        {"no sky object", [](SkyWorld&, int32_t& o) { o = -1; }},
        {"absent object", [](SkyWorld& w, int32_t& o) { o = w.object + 5; }},
        {"material past the count", [](SkyWorld& w, int32_t&) { w.world.objects.Get(w.object)->materialIndex = 99; }},
        {"no material", [](SkyWorld& w, int32_t&) { w.world.objects.Get(w.object)->materialIndex = -1; }},
        {"empty slot 0", [](SkyWorld& w, int32_t&) { w.world.materials[size_t(w.material)].slots.pairs[0][0] = 0; }},
        {"absent texture", [](SkyWorld& w, int32_t&) { w.world.materials[size_t(w.material)].slots.pairs[0][1] = 7; }},
        {"no pixel data", [](SkyWorld& w, int32_t&) { w.world.textures[size_t(w.texture)]->hasPixels = false; }},
    };
    for (const Case& c : cases)
    {
        // Made before the world and anew for each case, so the exact comparison also requires that
        // building the world prints nothing.
        kvtest::KvOutCapture capture;
        SkyWorld world;
        KvVoxelCollectionSet scene;
        scene.skyObject = world.object;
        // Runs after the scene has its good object id, which some cases overwrite, and before the
        // load that has to meet the broken link.
        c.breakIt(world, scene.skyObject);
        _KERaytrace tracer;
        tracer.Bind(&scene);
        tracer._LoadSkyboxInfo(nullptr);
        EXPECT_FALSE(tracer.State().sky.isSetUp) << c.name;
        EXPECT_EQ(capture.Text(), kFailed) << c.name;
        EXPECT_EQ(tracer.State().sky.sourceBitmap, nullptr) << c.name;
    }
}

TEST(SkyboxInfo, TheWholeChainBuildsThePyramidAndItsDebugImage)
{
    kvtest::KvOutCapture capture;
    ke::test::TempDir dir;
    SkyWorld world;
    KvVoxelCollectionSet scene;
    scene.skyObject = world.object;
    // Declared after the world and so destroyed before it: the sky keeps a pointer to a bitmap
    // that the world's texture record owns.
    _KERaytrace tracer;
    tracer.Bind(&scene);
    const std::string debug = (dir.Path() / "pyramid.png").string();
    tracer._LoadSkyboxInfo(debug.c_str());
    const _KERaytrace::_SkyProps& sky = tracer.State().sky;
    ASSERT_TRUE(sky.isSetUp);
    EXPECT_NE(capture.Text().find("Skybox 'dusk' loaded.\n"), std::string::npos) << capture.Text();
    EXPECT_EQ(sky.skyboxObjectId, world.object);
    EXPECT_EQ(sky.skyboxMaterialId, world.material);
    EXPECT_EQ(sky.skyboxTextureId, world.texture);
    // Equal addresses, not equal pixels: the sky refers to the record's own bitmap.
    EXPECT_EQ(sky.sourceBitmap, &world.world.textures[size_t(world.texture)]->bitmap);
    EXPECT_EQ(sky.level0Size[0], 16);
    EXPECT_EQ(sky.level0Size[1], 8);
    EXPECT_TRUE(std::filesystem::exists(debug));
    tracer.State().sky.Reset();
}

// A pyramid built earlier stays in use when a later call finds the chain
// broken; that call names no texture.
TEST(SkyboxInfo, ABuiltSkyOutlivesALaterBrokenLink)
{
    kvtest::KvOutCapture capture;
    SkyWorld world;
    KvVoxelCollectionSet scene;
    scene.skyObject = world.object;
    _KERaytrace tracer;
    tracer.Bind(&scene);
    tracer._LoadSkyboxInfo(nullptr);
    ASSERT_TRUE(tracer.State().sky.isSetUp);
    world.world.materials[size_t(world.material)].slots.pairs[0][0] = 0;
    // Drops the first load's output so that the comparison below sees the second call alone.
    capture.Clear();
    tracer._LoadSkyboxInfo(nullptr);
    EXPECT_TRUE(tracer.State().sky.isSetUp);
    // A set-up sky can thus have no texture pointer, so code that reads the name must check the
    // pointer and not rely on isSetUp.
    EXPECT_EQ(tracer.State().sky.skyboxTexture, nullptr);
    EXPECT_EQ(capture.Text(), "Skybox '?' loaded.\n");
    tracer.State().sky.Reset();
}

TEST(SkyboxInfo, JobsRetryTheSkyWhileItIsNotSetUp)
{
    kvtest::KvOutCapture capture;
    KvVoxelCollectionSet scene;
    scene.query = [](const _KERaytrace::_Segment&, int32_t, int32_t, float, int32_t&) { return KvIsectHit{}; };
    _KERaytrace tracer;
    tracer.Bind(&scene);
    std::vector<KvRayRecord> rays(2, KvRayRecord::FromInput({{0, 0, 0}, {0, 1, 0}, 100.0f, 0.0f}));
    KvTraceParams params = KvTraceParams::Defaults(0);
    params.skyOnly = 1;
    // A missing sky does not fail the batch: it still returns 0.
    ASSERT_EQ(tracer.TraceRays(rays.data(), 2, &params), 0);
    ASSERT_EQ(tracer.TraceRays(rays.data(), 2, &params), 0);
    const std::string text = capture.Text();
    const size_t first = text.find(kFailed);
    ASSERT_NE(first, std::string::npos);
    // Searching from one past the first match can succeed only on a second copy of the line.
    EXPECT_NE(text.find(kFailed, first + 1), std::string::npos);
}
} // namespace
