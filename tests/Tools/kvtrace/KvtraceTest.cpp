// Drives kvtrace as a separate process over kvtool's floor-wall fixture:
// rays at the wall hit it with the normal pointing back, rays into empty
// space take the sky after one query or turn magenta after 17, a sky-only
// batch matches the level-0 sky sample exactly, pictures of the wall show
// it, the floor and the sky where they are, the material view scales by
// the brightest material of the scene, a worker's tile from shared
// memory joins a picture, and bad arguments or scenes are refused.

#include "Support/ExternalTool.h"
#include "Support/TempDir.h"

#include "../../proj_demo_interact/RemoteJobBlock.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <lodepng.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
using ::testing::HasSubstr;
using ke::test::CommandResult;

CommandResult RunTool(const std::string& tool, const std::string& arguments)
{
    return ke::test::RunCommand(fmt::format("{} {} 2>&1", tool, arguments));
}

// One scene and one data folder for the suite: the first batch that is not
// sky only computes the 137 direction sets into it (slow under the
// sanitizers), every later one loads them.
class KvtraceTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new ke::test::TempDir;
        s_scene = (s_dir->Path() / "floor-wall.kv").string();
        s_data = (s_dir->Path() / "data").string();
        std::filesystem::create_directories(s_data);
        ASSERT_EQ(RunTool(KE_KVTOOL_PATH, fmt::format("make-fixture floor-wall '{}'", s_scene)).status, 0);
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    static CommandResult Trace(const std::string& arguments)
    {
        return RunTool(KE_KVTRACE_PATH, fmt::format("--kv '{}' --data '{}' {}", s_scene, s_data, arguments));
    }
    static int SampleFiles()
    {
        int n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(s_data))
            n += entry.path().filename().string().starts_with("ray_dir_data_cnt") ? 1 : 0;
        return n;
    }
    static inline ke::test::TempDir* s_dir = nullptr;
    static inline std::string s_scene, s_data;
};

TEST_F(KvtraceTest, RaysAtTheWallHitItFacingBackAndTheSetsAreKept)
{
    // The wall fills x < 2 voxels; rays along +x from x = -40. The fixture's
    // normals point away from its box centre, so out of this face.
    const std::string rays = "--rays 8 --depth 0 --origin -40.5,16.5,32.5 --dir 1,0,0";
    const CommandResult first = Trace(rays);
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_THAT(first.output, HasSubstr("Initializing nset.. "));
    EXPECT_EQ(SampleFiles(), 137);
    const CommandResult r = Trace(rays);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("Dir data loaded.."));
    EXPECT_THAT(r.output, ::testing::Not(HasSubstr("Dir data calculated")));
    EXPECT_THAT(r.output, HasSubstr("rays=8 hits=8 sky=0 unresolved=0 queries=1..1\n"));
    const size_t at = r.output.find("first hit: normal=(");
    ASSERT_NE(at, std::string::npos) << r.output;
    unsigned red = 0, green = 0, blue = 0, source = 0, sdp = 99;
    ASSERT_EQ(std::sscanf(r.output.c_str() + at, "first hit: normal=(%u, %u, %u) source=%u minSdp=%u", &red, &green,
                          &blue, &source, &sdp),
              5);
    EXPECT_GE(blue, 250u);
    EXPECT_EQ(source, 2u);
    EXPECT_EQ(sdp, 0u);
    EXPECT_THAT(r.output, HasSubstr("work histogram:"));
}

TEST_F(KvtraceTest, EmptySpaceGivesTheSkyOrMagenta)
{
    const CommandResult sky = Trace("--rays 4 --depth 0 --origin 32,5000000,32 --dir 0,1,0");
    ASSERT_EQ(sky.status, 0) << sky.output;
    EXPECT_THAT(sky.output, HasSubstr("rays=4 hits=0 sky=4 unresolved=0 queries=1..1\n"));
    const CommandResult lost = Trace("--rays 4 --depth 0 --origin 32,5000000,32 --dir 0,1,0 --first 2");
    ASSERT_EQ(lost.status, 0) << lost.output;
    EXPECT_THAT(lost.output, HasSubstr("rays=4 hits=0 sky=0 unresolved=4 queries=17..17\n"));
}

TEST_F(KvtraceTest, SkyOnlyMatchesTheLevelZeroSample)
{
    const CommandResult r = Trace("--rays 64 --sky-only");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("rays=64 hits=0 sky=64 unresolved=0 queries=0..0\n"));
    EXPECT_THAT(r.output, HasSubstr("sky-only maximum deviation 0\n"));
    EXPECT_THAT(r.output, ::testing::Not(HasSubstr("Materials: ")));
}

// A sky image becomes the scene's sky object, from which the tracer builds
// its pyramid; an unreadable one is refused.
TEST_F(KvtraceTest, TheSkyImageIsTheSkyObjectsTexture)
{
    std::vector<unsigned char> rgb(64 * 32 * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<unsigned char>(i * 29 % 253);
    const std::string sky = (s_dir->Path() / "sky.png").string();
    ASSERT_EQ(lodepng::encode(sky, rgb, 64, 32, LCT_RGB), 0u);
    const std::string pyramid = (s_dir->Path() / "pyramid.png").string();
    const CommandResult r = Trace(fmt::format("--rays 64 --sky-only --sky '{}' --sky-debug '{}'", sky, pyramid));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("Skybox 'sky.png' loaded.\n"));
    EXPECT_THAT(r.output, HasSubstr("sky-only maximum deviation 0\n"));
    EXPECT_TRUE(std::filesystem::exists(pyramid));
    const std::string bad = (s_dir->Path() / "bad.png").string();
    std::FILE* file = std::fopen(bad.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("not a picture", file);
    std::fclose(file);
    const CommandResult refused = Trace(fmt::format("--rays 4 --sky-only --sky '{}'", bad));
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.output, HasSubstr("as the sky"));
    // Without a sky the tracer says so and rays take the fallback ramp.
    EXPECT_THAT(Trace("--rays 4 --sky-only").output,
                HasSubstr("Error: _KERaytrace::_LoadSkyboxInfo: Failed to load skybox!\n"));
}

struct Picture
{
    std::vector<unsigned char> rgba;
    unsigned width = 0, height = 0;
    uint32_t At(unsigned x, unsigned y) const
    {
        const unsigned char* p = &rgba[(size_t(y) * width + x) * 4];
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
};

// The camera stands 38 voxels in front of the wall at mid height, looking
// at it: the middle of the picture is the wall, its bottom middle the floor
// (y < 2) and its top middle the sky above the wall (34 high).
TEST_F(KvtraceTest, PicturesShowTheWallTheFloorAndTheSky)
{
    struct Case
    {
        int view;
        const char* name;
    };
    Picture normals;
    std::vector<Picture> pictures;
    for (const Case c : {Case{6, "normals"}, Case{0, "colour"}, Case{17, "march"}})
    {
        const std::string out = (s_dir->Path() / fmt::format("{}.png", c.name)).string();
        const CommandResult r =
            Trace(fmt::format("--depth 0 --image 96x72 --view {} --out '{}' --origin 40,16,32 --dir -1,0,0", c.view,
                              out));
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_THAT(r.output, HasSubstr(fmt::format("image 96x72 view {} tiles 9 records 6912\n", c.view)));
        Picture p;
        ASSERT_EQ(lodepng::decode(p.rgba, p.width, p.height, out), 0u) << c.name;
        ASSERT_EQ(p.width, 96u);
        ASSERT_EQ(p.height, 72u);
        pictures.push_back(std::move(p));
    }
    const Picture& n = pictures[0];
    const auto byte = [](uint32_t pixel, int i) { return int(pixel >> (8 * i) & 0xFF); };
    // The fixture's normals point away from its box centre: the wall's
    // (-x) away from the camera, blue near 0; the floor's (-y) along the
    // picture's up axis, which points down the picture: green near 254.
    const uint32_t wall = n.At(48, 36), floor = n.At(48, 70), sky = n.At(48, 1);
    EXPECT_LE(byte(wall, 2), 5) << std::hex << wall;
    EXPECT_NEAR(byte(wall, 0), 127, 10);
    EXPECT_NEAR(byte(wall, 1), 127, 10);
    EXPECT_GE(byte(floor, 1), 200) << std::hex << floor;
    // The sky has no normal.
    EXPECT_EQ(sky, 0xFF000000u) << std::hex << sky;
    for (const Picture& p : pictures)
    {
        EXPECT_EQ(p.At(0, 0) >> 24, 255u);
        EXPECT_NE(p.At(48, 36), p.At(48, 1));
    }
}

// View 9 scales the hit's luminance by the brightest material of the
// scene's tables: looking down on the sand of a terrain with sand, stone
// and brick masks, green is the sand's luminance over the stone's, about
// half, not the saturation that no scale would give.
TEST_F(KvtraceTest, TheMaterialViewIsScaledByTheBrightestMaterial)
{
    const std::string terrain = (s_dir->Path() / "terrain.kv").string();
    ASSERT_EQ(RunTool(KE_KVTOOL_PATH, fmt::format("make-terrain '{}' --tool-layers", terrain)).status, 0);
    const std::string out = (s_dir->Path() / "materials.png").string();
    const CommandResult r = RunTool(
        KE_KVTRACE_PATH, fmt::format("--kv '{}' --data '{}' --depth 0 --image 16x16 --view 9 --out '{}' "
                                     "--origin -65536,163840,-65536 --dir 0,-1,0",
                                     terrain, s_data, out));
    ASSERT_EQ(r.status, 0) << r.output;
    Picture p;
    ASSERT_EQ(lodepng::decode(p.rgba, p.width, p.height, out), 0u);
    const uint32_t sand = p.At(8, 8);
    EXPECT_GT(sand >> 8 & 0xFF, 60u) << std::hex << sand;
    EXPECT_LT(sand >> 8 & 0xFF, 200u) << std::hex << sand;
}

// A worker's finished tile in a shared-memory block replaces the tracer's
// own tile of the picture, and its slot is freed.
TEST_F(KvtraceTest, AWorkersFinishedTileJoinsThePicture)
{
    kvtest::RemoteJobBlock block(1);
    KvRayRecord record;
    record.normalCode = 0x1E140A; // normal bytes 10, 20, 30
    block.FinishTile(32, 0, 64, 32, record);
    const std::string out = (s_dir->Path() / "remote.png").string();
    const std::string picture =
        fmt::format("--depth 0 --image 64x32 --view 6 --out '{}' --origin 40,16,32 --dir -1,0,0 --remote-block ", out);
    const CommandResult r = Trace(picture + block.name.substr(1));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("remote tiles 1\nimage 64x32 view 6 tiles 2 records 3072\n"));
    EXPECT_EQ(block.State(0).load(), KvRemoteJobBlocks::Slot::kFree);
    Picture p;
    ASSERT_EQ(lodepng::decode(p.rgba, p.width, p.height, out), 0u);
    for (const unsigned x : {32u, 50u, 63u})
        for (const unsigned y : {0u, 17u, 31u})
            EXPECT_EQ(p.At(x, y), 0xFF1E140Au) << x << "," << y;
    EXPECT_NE(p.At(16, 16), 0xFF1E140Au);

    const CommandResult missing = Trace(picture + "kvtest-no-such-block");
    EXPECT_EQ(missing.status, 1);
    EXPECT_THAT(missing.output, HasSubstr("kvtrace: cannot map the shared memory /kvtest-no-such-block"));
}

TEST_F(KvtraceTest, BadArgumentsAndScenesAreRefused)
{
    for (const char* arguments : {"--rays 0", "--rays 1025", "--dir 0,0,0", "--origin 1,2", "--bogus 1",
                                  "--image 96x72", "--out a.png", "--image 0x5 --out a.png", "--image 9 --out a.png",
                                  "--image 8x8 --out a.png --view 18", "--remote-block b"})
        EXPECT_EQ(RunTool(KE_KVTRACE_PATH, fmt::format("--kv x.kv {}", arguments)).status, 2) << arguments;
    EXPECT_EQ(RunTool(KE_KVTRACE_PATH, "--rays 4").status, 2);
    const CommandResult missing =
        RunTool(KE_KVTRACE_PATH, fmt::format("--kv '{}'", (s_dir->Path() / "none.kv").string()));
    EXPECT_EQ(missing.status, 1);
    EXPECT_THAT(missing.output, HasSubstr("is not a readable .kv scene"));
}
} // namespace
