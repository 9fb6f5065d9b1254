// The ray batch entry: refused batches (count, unbound tracer, a first
// collection without levels) leave the records untouched with one line per
// reason; a sky-only batch gives every ray the sky pyramid's level-0
// sample; rays through an empty scene take the sky after one query, or
// turn magenta after 17 when the first segment is short.

#include "ke_raytrace/Tracer.h"

#include "../kv_t/OutputCapture.h"
#include "Database/Layer.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kvRendScene/kvRendVolumeSettings.h"
#include "kv_t/Bitmap.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
std::vector<KvRayRecord> Rays(int32_t n, float end, float start = 0.0f)
{
    std::vector<KvRayRecord> rays;
    for (int32_t i = 0; i < n; ++i)
    {
        const float a = 0.3f + 0.11f * float(i);
        const KvVec3f d{std::cos(a) * 0.6f, 0.8f, std::sin(a) * 0.6f};
        rays.push_back(KvRayRecord::FromInput({{100.0f, 200.0f, 300.0f}, d, end, start}));
    }
    return rays;
}

// A 16 x 8 RGB sky whose texels all differ.
struct Sky
{
    std::vector<uint8_t> bytes = std::vector<uint8_t>(16 * 8 * 3);
    TBitmap8 image;
    Sky()
    {
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = uint8_t(i * 37 % 251);
        image.Init(16 * 3, 8, false, bytes.data());
        image.flags |= 3u << 19;
    }
};

TEST(Tracer, RefusedBatchesLeaveTheRecordsAlone)
{
    kvtest::KvOutCapture capture;
    _KERaytrace tracer;
    std::vector<KvRayRecord> rays = Rays(4, 1000.0f);
    const std::vector<KvRayRecord> before = rays;
    EXPECT_EQ(tracer.TraceRays(rays.data(), 0, nullptr), -1);
    EXPECT_EQ(tracer.TraceRays(rays.data(), 1025, nullptr), -1);
    EXPECT_EQ(capture.Text(), "Error: Raytrace started with 0 rays (must be within <1, 1024>), job_size=53808B.. \n");
    capture.Clear();
    EXPECT_EQ(tracer.TraceRays(rays.data(), 4, nullptr), -1);
    EXPECT_EQ(tracer.TraceRays(rays.data(), 4, nullptr), -1);
    EXPECT_EQ(capture.Text(), "Error: _KERaytrace::TraceRays: the tracer is not bound to a scene!\n");
    capture.Clear();
    KvVoxelCollectionSet scene; // no heads
    tracer.Bind(&scene);
    EXPECT_TRUE(tracer.IsBound());
    EXPECT_EQ(tracer.TraceRays(rays.data(), 4, nullptr), -1);
    EXPECT_NE(capture.Text().find("collection 0 has no level of detail"), std::string::npos) << capture.Text();
    EXPECT_EQ(std::memcmp(rays.data(), before.data(), sizeof(KvRayRecord) * rays.size()), 0);
}

TEST(Tracer, SkyOnlyRaysTakeTheLevelZeroSample)
{
    kvtest::KvOutCapture capture;
    _KERaytrace tracer;
    KvVoxelCollectionSet scene;
    int32_t queries = 0;
    scene.query = [&](const _KERaytrace::_Segment&, int32_t, int32_t, float, int32_t&) {
        ++queries;
        return KvIsectHit{};
    };
    tracer.Bind(&scene);
    Sky sky;
    ASSERT_EQ(tracer.State().sky.Load(&sky.image, _KERaytrace::_SkyProps::SPHERICAL, 1.0f, 1.0f, 100.0f, nullptr), 0);
    std::vector<KvRayRecord> rays = Rays(7, 327680.0f);
    const std::vector<KvRayRecord> inputs = rays;
    KvTraceParams params = KvTraceParams::Defaults(0);
    params.skyOnly = 1;
    ASSERT_EQ(tracer.TraceRays(rays.data(), 7, &params), 0);
    EXPECT_EQ(queries, 0);
    float deviation = 0.0f;
    for (size_t i = 0; i < rays.size(); ++i)
    {
        const KvVec3f expected = tracer.State().sky.Sample(inputs[i].ReadInput().direction, 0, 0);
        for (int c = 0; c < 3; ++c)
            deviation = std::max(deviation, std::fabs(rays[i].radiance[c] - expected[c]));
        EXPECT_EQ(rays[i].normalCode, 31u << 26);
        EXPECT_EQ(rays[i].detailCode, 31u);
    }
    EXPECT_EQ(deviation, 0.0f);
    // The sky-only batch prepared neither materials nor direction sets.
    EXPECT_EQ(capture.Text().find("Materials: "), std::string::npos);
    EXPECT_TRUE(tracer.State().dirSets.NeedsInit());
    tracer.State().sky.Reset();
}

// Records from the caller whose origin or direction is no position or
// direction still get an answer, and nothing converts out of range.
TEST(Tracer, RaysWithoutAUsableOriginOrDirectionAreAnswered)
{
    kvtest::KvOutCapture capture;
    _KERaytrace tracer;
    KvVoxelCollectionSet scene;
    tracer.Bind(&scene);
    Sky sky;
    ASSERT_EQ(tracer.State().sky.Load(&sky.image, _KERaytrace::_SkyProps::SPHERICAL, 1.0f, 1.0f, 100.0f, nullptr), 0);
    const KvVec3f up{0.0f, 1.0f, 0.0f};
    const KvRayRecord::Input inputs[] = {
        {{NAN, 0.0f, 0.0f}, up, 1000.0f, 0.0f},
        {{1e30f, -1e30f, 3e9f}, up, 1000.0f, 0.0f},
        {{0.0f, 0.0f, 0.0f}, {NAN, NAN, NAN}, 1000.0f, 0.0f},
        {{INFINITY, 0.0f, -INFINITY}, {0.0f, 0.0f, 0.0f}, NAN, NAN},
    };
    std::vector<KvRayRecord> rays;
    for (const KvRayRecord::Input& input : inputs)
        rays.push_back(KvRayRecord::FromInput(input));
    const std::vector<KvRayRecord> records = rays;
    KvTraceParams params = KvTraceParams::Defaults(0);
    params.skyOnly = 1;
    ASSERT_EQ(tracer.TraceRays(rays.data(), int32_t(rays.size()), &params), 0);
    for (const KvRayRecord& ray : rays)
        for (float c : ray.radiance)
            EXPECT_TRUE(std::isfinite(c));

    // Marched through a scene of one collection whose query finds nothing.
    const auto manager = ke::database::LayerManager::CreateInMemory(13);
    const int32_t volumeIndex = int32_t(manager->CreateLayer());
    manager->GetLayer(volumeIndex)->AddLod(2, 0);
    _KvRendVolumeSettings settings;
    _KvVPlotterHead head{0};
    head.Init(0, &settings, manager.get(), "");
    head.lodRecordCount = 2;
    head.slotLayer.fill(-1);
    head.slotLayer[0] = volumeIndex;
    scene.headCount = 1;
    scene.heads[0] = &head;
    int32_t queries = 0;
    scene.query = [&](const _KERaytrace::_Segment&, int32_t, int32_t, float, int32_t&) {
        ++queries;
        return KvIsectHit{};
    };
    tracer.Bind(&scene);
    // Small direction sets stand in for the full ones.
    tracer.State().dirSets.nset[0][0].Init(4, 1, 1, "", false, {0.0f, 0.0f, 0.0f}, 1.0f);
    tracer.State().dirSets.InitSpecular(4, 1, 1, "", false);
    rays = records;
    ASSERT_EQ(tracer.TraceRays(rays.data(), int32_t(rays.size()), nullptr), 0);
    EXPECT_GT(queries, 0);
    for (const KvRayRecord& ray : rays)
        for (float c : ray.radiance)
            EXPECT_TRUE(std::isfinite(c));
    tracer.State().sky.Reset();
}
} // namespace

namespace
{
// Two remote blocks; block 0 is held by its worker.
class FakeBlocks : public KvRemoteJobBlocks
{
public:
    FakeBlocks()
    {
        bytes.resize(2 * sizeof(_KERaytrace::_Job));
        _KERaytrace::_Job job;
        job.InitTemplate();
        job.stats.records = 5;
        job.stats.queries = 40;
        // A worker's count that the tracer's own takes past the int range.
        job.stats.histogram[3] = INT32_MAX;
        std::memcpy(bytes.data(), &job, sizeof job);
        slots[0] = {Slot::kRaytraceJob, Slot::kFinished, 0};
        // A job that would run past the block's end.
        slots[1] = {Slot::kRaytraceJob, Slot::kFinished, bytes.size() - sizeof(_KERaytrace::_Job) + 1};
        slots[2] = {7, Slot::kFinished, 0};
        slots[3] = {Slot::kRaytraceJob, 1, 0};
    }
    int32_t BlockCount() override { return 2; }
    bool TryLock(int32_t block) override { return block == 1; }
    void Unlock(int32_t block) override { unlocked.push_back(block); }
    Slot* Slots(int32_t, int32_t& count) override
    {
        count = 4;
        return slots;
    }
    uint8_t* Bytes(int32_t, uint64_t& size) override
    {
        size = bytes.size();
        return bytes.data();
    }
    Slot slots[4];
    std::vector<uint8_t> bytes;
    std::vector<int32_t> unlocked;
};

TEST(Tracer, RemoteTilesAreCollectedOrCancelled)
{
    _KERaytrace tracer;
    EXPECT_EQ(tracer._RemoteProcessing(0), 0);
    FakeBlocks blocks;
    tracer.State().remoteBlocks = &blocks;
    tracer.State().stats.histogram[3] = 1;
    EXPECT_EQ(tracer._RemoteProcessing(0), 1);
    EXPECT_EQ(tracer.State().stats.histogram[3], INT32_MIN);
    EXPECT_EQ(blocks.slots[0].status, KvRemoteJobBlocks::Slot::kFree);
    EXPECT_EQ(blocks.slots[1].status, KvRemoteJobBlocks::Slot::kFinished);
    EXPECT_EQ(blocks.slots[2].status, KvRemoteJobBlocks::Slot::kFinished);
    EXPECT_EQ(tracer.State().stats.records, 5u);
    EXPECT_EQ(tracer.State().stats.queries, 40u);
    EXPECT_EQ(blocks.unlocked, std::vector<int32_t>{1});
    // Stopping asks every tracer slot of the block it holds to cancel.
    EXPECT_EQ(tracer._RemoteProcessing(1), 3);
    EXPECT_EQ(blocks.slots[3].status, KvRemoteJobBlocks::Slot::kCancelRequested);
    EXPECT_EQ(blocks.slots[2].status, KvRemoteJobBlocks::Slot::kFinished);
}

// Either colour of every counted entry of every collection slot counts;
// entries past a table's count and the tables' base material do not.
TEST(Tracer, MaxMaterialLuminanceOverTheMaterialTables)
{
    _KERaytrace tracer;
    EXPECT_EQ(tracer.MaxMaterialLuminance(), 0.0f);
    _KERaytrace::_Tracer& t = tracer.State();
    const auto set = [](float c[3], float r, float g, float b) { c[0] = r, c[1] = g, c[2] = b; };
    set(t.materials[0].base, 1.0f, 1.0f, 1.0f);
    t.materials[0].count = 2;
    set(t.materials[0].entries[0].base, 0.5f, 0.0f, 0.0f);
    set(t.materials[0].entries[1].second, 0.0f, 0.5f, 0.0f);
    set(t.materials[0].entries[2].base, 1.0f, 1.0f, 1.0f);
    EXPECT_FLOAT_EQ(tracer.MaxMaterialLuminance(), 0.587f * 0.5f);
    t.materials[3].count = 1;
    set(t.materials[3].entries[0].second, 0.0f, 0.0f, 1.0f);
    set(t.materials[3].entries[0].base, 0.0f, 1.0f, 0.0f);
    EXPECT_FLOAT_EQ(tracer.MaxMaterialLuminance(), 0.587f);
}

TEST(Tracer, BindSetsUpTheLevelsOfSlotsZeroAndThreeWithinTheHeadCount)
{
    const auto manager = ke::database::LayerManager::CreateInMemory(13);
    const int32_t volumeIndex = int32_t(manager->CreateLayer());
    ke::database::ILayer* volume = manager->GetLayer(volumeIndex);
    volume->AddLod(3, 0);
    _KvRendVolumeSettings settings;
    _KvVPlotterHead h0{0}, h1{1}, h3{3};
    for (_KvVPlotterHead* head : {&h0, &h1, &h3})
    {
        head->Init(0, &settings, manager.get(), "");
        head->lodRecordCount = 2;
        head->slotLayer.fill(-1);
        head->slotLayer[0] = volumeIndex;
    }
    KvVoxelCollectionSet scene;
    scene.headCount = 4;
    scene.heads[0] = &h0;
    scene.heads[1] = &h1;
    scene.heads[3] = &h3;
    _KERaytrace tracer;
    _KERaytrace::_Tracer& t = tracer.State();
    tracer.Bind(&scene);
    for (const int32_t slot : {0, 3})
    {
        EXPECT_EQ(t.levelSets[slot].set.lastLevel, 1) << slot;
        EXPECT_EQ(t.levelSets[slot].set.levels[1].entries, t.levelStorage[slot] + KvLevelBufferSet::kLevelEntries);
        EXPECT_EQ(t.levelSets[slot].layers[0], volume) << slot;
        EXPECT_EQ(t.grids[slot].lentBuffers, &t.levelSets[slot].set) << slot;
    }
    EXPECT_EQ(t.levelSets[1].set.levels[0].entries, nullptr);
    EXPECT_EQ(t.levelSets[1].layers[0], nullptr);
    // Bound again to three heads: slot 3 keeps nothing of its old head.
    scene.headCount = 3;
    tracer.Bind(&scene);
    EXPECT_EQ(t.levelSets[0].layers[0], volume);
    EXPECT_EQ(t.levelSets[3].set.levels[0].entries, nullptr);
    EXPECT_EQ(t.levelSets[3].layers[0], nullptr);
    EXPECT_EQ(t.grids[3].lentBuffers, nullptr);
}

TEST(Tracer, ResetCancelsRemoteJobsAndFreesWhatTheNextJobRebuilds)
{
    kvtest::KvOutCapture capture;
    _KERaytrace tracer;
    FakeBlocks blocks;
    _KERaytrace::_Tracer& t = tracer.State();
    KvVoxelCollectionSet scene;
    scene.dataPath = "data";
    tracer.Bind(&scene);
    ASSERT_NE(t.dataFolder, "");
    t.remoteBlocks = &blocks;
    t.remoteIssued = 2;
    t.materials[0].materialsDone = 1;
    t.materials[0].count = 3;
    ASSERT_EQ(t.dirSets.nset[0][0].Init(4, 1, 1, "", false, {0.0f, 0.0f, 0.0f}, 0.0f), 0);
    ASSERT_EQ(t.dirSets.specular.Init(4, 1, 1, "", false, {1.0f, 0.0f, 0.0f}, 4.0f), 0);
    Sky sky;
    ASSERT_EQ(t.sky.Load(&sky.image, _KERaytrace::_SkyProps::DOME, 1.0f, 1.0f, 100.0f, nullptr), 0);
    // A bound head's layers, as Bind leaves them; only their addresses are
    // kept, so Reset must not leave them to a later reader.
    ke::database::ILayer* layers[KvLevelBufferSetEx::kLayers] = {};
    layers[0] = layers[6] = reinterpret_cast<ke::database::ILayer*>(&blocks);
    ASSERT_EQ(t.levelSets[3].Init(layers, 0x5, KvLevelBufferSet::Range(0, 2), t.levelStorage[3]), 0);
    tracer.Reset();
    // Unbound like a new tracer: the scene's heads may be gone, and only a
    // new binding sets their level grids up again.
    EXPECT_FALSE(tracer.IsBound());
    EXPECT_EQ(t.scene.dataPath, "");
    EXPECT_EQ(t.dataFolder, "");
    std::vector<KvRayRecord> rays = Rays(2, 1000.0f);
    EXPECT_EQ(tracer.TraceRays(rays.data(), 2, nullptr), -1);
    EXPECT_EQ(t.levelSets[3].set.levels[0].entries, nullptr);
    for (ke::database::ILayer* layer : t.levelSets[3].layers)
        EXPECT_EQ(layer, nullptr);
    EXPECT_EQ(t.levelSets[3].flags, 0u);
    EXPECT_EQ(blocks.slots[3].status, KvRemoteJobBlocks::Slot::kCancelRequested);
    EXPECT_NE(capture.Text().find("Warning: _KERaytrace::_RemoteProcessing: Some remote jobs probably haven't been "
                                  "stopped!\n"),
              std::string::npos);
    EXPECT_EQ(t.remoteIssued, 0);
    EXPECT_EQ(t.remoteBlocks, nullptr);
    EXPECT_EQ(t.materials[0].materialsDone, 0u);
    EXPECT_EQ(t.materials[0].count, 0);
    EXPECT_TRUE(t.dirSets.NeedsInit());
    EXPECT_EQ(t.dirSets.specular.dirs, nullptr);
    EXPECT_FALSE(t.sky.isSetUp);
    // Nothing out: no warning.
    capture.Clear();
    tracer.Reset();
    EXPECT_EQ(capture.Text(), "");

    // A tracer destroyed with remote jobs still out cancels them as well.
    FakeBlocks left;
    {
        _KERaytrace last;
        last.State().remoteBlocks = &left;
        last.State().remoteIssued = 1;
    }
    EXPECT_EQ(left.slots[3].status, KvRemoteJobBlocks::Slot::kCancelRequested);
    EXPECT_NE(capture.Text().find("Some remote jobs probably haven't been stopped!"), std::string::npos);
}
} // namespace
