// A voxel data resource over the atlas collection: the statistics refresh
// of a 2 m element (a sphere of 1 m radius) next to OpenVDB's
// activeVoxelCount on the same voxels, the save with the time of each of
// its phases, and the .kv export of the saved content next to
// ZSTD_compress of the same bytes in blocks of the export's size at its
// level.

#include "Core/System/KELog.h"
#include "Core/System/LogSetup.h"
#include "Database/KvScene.h"
#include "Database/VLod.h"
#include "Scene/Scene.h"
#include "Studio/Kelvora/FirstScene.h"
#include "kv_t/PrintStream.h"

#include <benchmark/benchmark.h>
#include <openvdb/openvdb.h>
#include <zstd.h>

#include "Support/Ratio.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;
namespace db = ke::database;
using ke::studio::FirstScene;

constexpr int kAtlas = 3;
constexpr int kImpex = 1;
const std::array<int32_t, 3> kCentre{81920, 40960, -16384};
constexpr int32_t kRadius = 8192;
// The export's block size and its level: quality 75 of 100, zstd level 75 x 9 / 100.
constexpr size_t kBlockBytes = 0x100000;
constexpr int kZstdLevel = 75 * 9 / 100;

db::VLod* AtlasVolume(FirstScene& voxels, uint32_t lod)
{
    db::ILayerManager* manager = voxels.GetCollectionLayerManager(kAtlas);
    const uint32_t index = manager->FindLayerIndex("volume", int32_t(db::LayerNameMatch::Word));
    return manager->GetLayerChecked(int32_t(index))->GetLodChecked(lod);
}

// One voxel scene with the sphere bound to a resource of a server scene.
struct BoundSphere
{
    BoundSphere()
    {
        kvOut.SetOutputCallback(nullptr);
        ke::InitLogger("bench", ke::CoreMessageLevel::Info, false, ke::CoreMessageLevel::Error);
        scene.SetVoxelScene(&voxels);
        ke::scene::AtlasContent content;
        content.scene = &scene;
        content.origin = kCentre;
        content.contentBox = voxels.PlotAtlasSphere(kCentre, kRadius);
        resource.BindAtlasContent(content);
    }
    ~BoundSphere()
    {
        scene.SetVoxelScene(nullptr);
        ke::ShutdownLogger();
    }
    FirstScene voxels{false, false};
    ke::scene::Scene scene{"ServerScene", nullptr, nullptr, nullptr, nullptr, true, nullptr};
    ke::scene::VoxelDataResource resource;
};

BoundSphere& Sphere()
{
    static BoundSphere sphere;
    return sphere;
}

// The set voxels of a 1-bit level as an OpenVDB tree of voxel coordinates.
openvdb::BoolGrid::Ptr GridOf(db::VLod& level)
{
    openvdb::initialize();
    openvdb::BoolGrid::Ptr grid = openvdb::BoolGrid::create(false);
    auto accessor = grid->getAccessor();
    const int32_t shift = level.GetVoxelShift();
    const int32_t edge = 1 << shift;
    const AABB3i box = Sphere().resource.contentBounds;
    for (int32_t z = box.minZ; z < box.maxZ; z += edge)
        for (int32_t y = box.minY; y < box.maxY; y += edge)
            for (int32_t x = box.minX; x < box.maxX; x += edge)
                if (level.IsVoxelSet({x, y, z}))
                    accessor.setValueOn(openvdb::Coord(x >> shift, y >> shift, z >> shift), true);
    return grid;
}

// Our count of a level next to OpenVDB's count of the same voxels; the
// run fails when the two differ.
template <typename Count>
void CompareCountWithOpenVdb(benchmark::State& state, db::VLod& level, Count&& count)
{
    const openvdb::BoolGrid::Ptr grid = GridOf(level);
    uint64_t ours = 0;
    openvdb::Index64 theirs = 0;
    ke::bench::Ratio(
        state, "openvdb/ours",
        [&] {
            ours = count();
            benchmark::DoNotOptimize(ours);
        },
        [&] {
            theirs = grid->activeVoxelCount();
            benchmark::DoNotOptimize(theirs);
        });
    if (ours != theirs)
        state.SkipWithError("the counts differ");
    state.counters["voxels"] = double(ours);
}

// The resource's refresh, at its counting level (the coarser of its
// terminal level and 3), next to OpenVDB counting the same voxels.
void BM_RefreshStats2mElement(benchmark::State& state)
{
    BoundSphere& sphere = Sphere();
    sphere.resource.RefreshStats();
    CompareCountWithOpenVdb(state, *AtlasVolume(sphere.voxels, 3), [&] {
        sphere.resource.statsValid = false;
        sphere.resource.RefreshStats();
        return sphere.resource.voxelCount;
    });
}

// The same count over the element's finest level (1/64 m voxels).
void BM_CountFinestLevel2mElement(benchmark::State& state)
{
    BoundSphere& sphere = Sphere();
    sphere.resource.RefreshStats();
    db::VLod* level = AtlasVolume(sphere.voxels, 0);
    const AABB3i box{kCentre[0] - 2 * kRadius, kCentre[1] - 2 * kRadius, kCentre[2] - 2 * kRadius,
                     kCentre[0] + 2 * kRadius, kCentre[1] + 2 * kRadius, kCentre[2] + 2 * kRadius};
    CompareCountWithOpenVdb(state, *level, [&] {
        AABB3i tight{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MIN};
        return static_cast<uint64_t>(ke::studio::CountVolumeVoxels(*level, box, tight));
    });
}

// A whole save, with the seconds of each phase its log lines report.
void BM_SavePhases(benchmark::State& state)
{
    BoundSphere& sphere = Sphere();
    const fs::path file = fs::temp_directory_path() / ("ke-bench-save-" + std::to_string(getpid())) / "ball.kv";
    const char* phases[] = {"prepare", "copy", "reconstruct LODs", "compress", "export KV file"};
    std::map<std::string, double> seconds;
    for (auto _ : state)
    {
        const int64_t since = KELog::Get().GetLastMessageId();
        if (!sphere.resource.Save(file.string(), false))
        {
            state.SkipWithError("the save failed");
            break;
        }
        for (const auto& message : KELog::Get().GetMessagesSince(since))
            for (const char* phase : phases)
            {
                const std::string key = std::string("VoxelDataResource::Save: time to ") + phase;
                const size_t at = message.text.find(key);
                if (at != std::string::npos)
                    seconds[phase] += std::atof(message.text.c_str() + message.text.find(':', at + key.size()) + 1);
            }
    }
    for (const char* phase : phases)
        state.counters[std::string(phase) + " s"] = seconds[phase] / double(std::max<int64_t>(state.iterations(), 1));
    state.counters["file bytes"] = double(fs::file_size(file));
    fs::remove_all(file.parent_path());
}

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The export of the saved content (zstd at the save's level) next to
// ZSTD_compress of the same content exported without encoding, cut into
// blocks of the export's size.
void BM_ExportNextToZstd(benchmark::State& state)
{
    BoundSphere& sphere = Sphere();
    const fs::path folder = fs::temp_directory_path() / ("ke-bench-export-" + std::to_string(getpid()));
    fs::create_directories(folder);
    if (!sphere.resource.Save((folder / "saved.kv").string(), false))
    {
        state.SkipWithError("the save failed");
        return;
    }
    db::LayerManager& impex = *sphere.voxels.GetCollectionLayerManager(kImpex);
    db::KvExportSettings plain;
    plain.encoding = 0;
    ExportKvScene(impex, (folder / "plain.kv").string(), &plain, nullptr);
    const std::string raw = ReadAll(folder / "plain.kv");
    db::KvExportSettings settings;
    settings.encoding = 3;
    settings.encBlockMaxSize = kBlockBytes;
    settings.quality = 75;
    std::vector<char> out(ZSTD_compressBound(kBlockBytes));
    size_t zstdBytes = 0;
    ke::bench::Ratio(
        state, "zstd/ours",
        [&] { ExportKvScene(impex, (folder / "zstd.kv").string(), &settings, nullptr); },
        [&] {
            zstdBytes = 0;
            for (size_t at = 0; at < raw.size(); at += kBlockBytes)
                zstdBytes += ZSTD_compress(out.data(), out.size(), raw.data() + at,
                                           std::min(kBlockBytes, raw.size() - at), kZstdLevel);
        });
    const double exported = double(fs::file_size(folder / "zstd.kv"));
    state.counters["ours ratio"] = double(raw.size()) / exported;
    state.counters["zstd ratio"] = double(raw.size()) / double(std::max<size_t>(zstdBytes, 1));
    fs::remove_all(folder);
}
} // namespace

BENCHMARK(BM_RefreshStats2mElement)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CountFinestLevel2mElement)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SavePhases)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ExportNextToZstd)->Unit(benchmark::kMillisecond)->Iterations(5);
