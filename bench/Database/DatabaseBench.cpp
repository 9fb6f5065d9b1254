// The voxel database next to OpenVDB and zstd:
// - single-voxel writes and reads through VLod (1-bit and 16-bit layers,
//   random and sequential positions, 1 and 8 threads) next to OpenVDB grids
//   of the same voxels with one accessor per thread (writes with 8 threads
//   go to one grid per thread: OpenVDB trees take no concurrent writers);
// - walking every BT of a LOD next to walking every leaf of the grid;
// - .kv import at 1, 2, 4 and 8 decoding workers next to zstd decoding the
//   same blocks alone.
// Ratios are the database's time over the yardstick's.

#include "Database/KvScene.h"

#include "Core/Thread/ThreadPool.h"
#include "kv_t/PrintStream.h"

#include <benchmark/benchmark.h>
#include <openvdb/openvdb.h>
#include <zstd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>

namespace
{
using namespace ke::database;

// The sequential box holds 64 * 64 * 16 = 65,536 cells, exactly kVoxels, so one pass visits each
// cell once. Change the count or the side alone and this no longer holds.
constexpr int kVoxels = 1 << 16;
constexpr int kSide = 64; // sequential positions walk a 64 x 64 x 16 box

// Depends on its arguments alone, so a read pass finds the very cells a write pass filled. Threads
// lie 2048 apart on x and a region is at most 1024 wide, so no two threads share a voxel.
// Sequential example: thread 1, i = 4161 gives x = 1 + 2048, y = 65 % 64 = 1, z = 4161 / 4096 = 1.
ke::database::CellPos Position(int thread, int i, bool random)
{
    if (random)
    {
        // Unsigned arithmetic wraps by definition, which the hash relies on; the same steps on
        // signed ints could overflow.
        uint32_t h = uint32_t(i) * 2654435761u ^ uint32_t(thread) * 40503u;
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        // The three coordinates use separate bits of the hash: 0-9 for x, 10-17 for y, 18-25 for
        // z. The top six bits are dropped, so two indices may land on the same voxel.
        return {int32_t(h % 1024) + thread * 2048, int32_t((h >> 10) % 256), int32_t((h >> 18) % 256)};
    }
    return {i % kSide + thread * 2048, (i / kSide) % kSide, i / (kSide * kSide)};
}

struct Database
{
    // The initializer runs before the constructor body, which already needs the manager to create
    // both layers. The two layer pointers are plain ones that nothing here deletes.
    std::unique_ptr<LayerManager> manager = LayerManager::CreateTemporary(~uint64_t(0), "");
    ILayer* bits;
    ILayer* shorts;
    Database()
    {
        bits = manager->GetLayer(int32_t(manager->CreateLayer()));
        bits->SetLodGenMethod(10, true);
        bits->AddLod(3, 0);
        shorts = manager->GetLayer(int32_t(manager->CreateLayer()));
        shorts->SetLodGenMethod(14, true);
        shorts->AddLod(3, 0);
    }
};

// One database serves the write and read cases for the life of the process, so voxels from earlier
// runs stay in it. Initialization of a local static is synchronized: of 8 threads arriving
// together one builds it and the rest wait.
Database& SharedDatabase()
{
    static Database db;
    return db;
}

// For the 16-bit layer only: a slot takes two bytes, so slot 5 is written at offset 10. CellOf
// picks the BT, SlotOf the place within it.
void SetShort(VLod& lod, ke::database::CellPos p, uint16_t v)
{
    BtHandle& h = lod.GetCachedBtForWrite(lod.CellOf(p));
    std::memcpy(h.GetBtForWrite() + 2 * lod.SlotOf(p), &v, 2);
}

// Writes, then reads, through VLod; arg 0 = random, arg 1 = 16-bit layer.
void BM_VLodWrite(benchmark::State& state)
{
    const bool random = state.range(0) != 0, wide = state.range(1) != 0;
    Database& db = SharedDatabase();
    VLod& lod = *(wide ? db.shorts : db.bits)->GetLod(0);
    for (auto _ : state)
        for (int i = 0; i < kVoxels; ++i)
        {
            // The position is computed inside the timed loop here and in the OpenVDB cases alike,
            // so its cost is in both figures.
            const auto p = Position(state.thread_index(), i, random);
            if (wide)
                SetShort(lod, p, uint16_t(i));
            else
                lod.SetVoxel(p);
        }
    // Each thread reports its own voxels and the library adds them up, so the 8-thread rate is the
    // total of all threads.
    state.SetItemsProcessed(int64_t(state.iterations()) * kVoxels);
}

void BM_VLodRead(benchmark::State& state)
{
    const bool random = state.range(0) != 0, wide = state.range(1) != 0;
    Database& db = SharedDatabase();
    VLod& lod = *(wide ? db.shorts : db.bits)->GetLod(0);
    // Fills this thread's voxels itself, so the case does not depend on the write benchmark having
    // run. The library holds all threads at the start of the timed loop, so no read is timed while
    // another thread is still filling.
    for (int i = 0; i < kVoxels; ++i)
    {
        const auto p = Position(state.thread_index(), i, random);
        // The cast gives both arms the type void, as SetShort returns nothing.
        wide ? SetShort(lod, p, uint16_t(i)) : void(lod.SetVoxel(p));
    }
    uint64_t sum = 0;
    for (auto _ : state)
        for (int i = 0; i < kVoxels; ++i)
        {
            const auto p = Position(state.thread_index(), i, random);
            sum += wide ? lod.GetVoxelAttr16(p, 0) : uint64_t(lod.IsVoxelSet(p));
        }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()) * kVoxels);
}

template <typename Grid>
void VdbWrite(benchmark::State& state)
{
    openvdb::initialize();
    const bool random = state.range(0) != 0;
    Grid grid;
    auto accessor = grid.getAccessor();
    for (auto _ : state)
        for (int i = 0; i < kVoxels; ++i)
        {
            const auto p = Position(state.thread_index(), i, random);
            // setValueOn makes the voxel active even when the value is 0, so even indices add to
            // the tree as odd ones do.
            accessor.setValueOn(openvdb::Coord(p.x, p.y, p.z), typename Grid::ValueType(i & 1 ? 1 : 0));
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * kVoxels);
}

// The voxels of all 8 threads, built once per position kind by whichever
// thread comes first (the others wait).
template <typename Grid>
const Grid& ReadGrid(bool random)
{
    // Statics of a template exist once per Grid type, so the bool and int16 grids have separate
    // mutexes and separate pairs of grids.
    static std::mutex mutex;
    static typename Grid::Ptr grids[2];
    std::lock_guard lock(mutex);
    typename Grid::Ptr& grid = grids[random ? 1 : 0];
    if (!grid)
    {
        grid = Grid::create();
        auto w = grid->getAccessor();
        // Must cover the highest thread count the read cases are registered with; a thread beyond
        // these 8 would read only background values.
        for (int t = 0; t < 8; ++t)
            for (int i = 0; i < kVoxels; ++i)
            {
                const auto p = Position(t, i, random);
                w.setValueOn(openvdb::Coord(p.x, p.y, p.z), typename Grid::ValueType(1));
            }
    }
    // The lock ends here, yet the reference stays good: a grid, once built, is neither changed nor
    // replaced.
    return *grid;
}

template <typename Grid>
void VdbRead(benchmark::State& state)
{
    openvdb::initialize();
    const bool random = state.range(0) != 0;
    auto accessor = ReadGrid<Grid>(random).getConstAccessor();
    uint64_t sum = 0;
    for (auto _ : state)
        for (int i = 0; i < kVoxels; ++i)
        {
            const auto p = Position(state.thread_index(), i, random);
            sum += uint64_t(accessor.getValue(openvdb::Coord(p.x, p.y, p.z)));
        }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()) * kVoxels);
}

using Int16Grid = openvdb::Grid<openvdb::tree::Tree4<int16_t, 5, 4, 3>::Type>;

// Both grid types have the same 5, 4, 3 node layout and differ in their value type alone.
void BM_OpenVdbWriteBool(benchmark::State& s) { VdbWrite<openvdb::BoolGrid>(s); }
void BM_OpenVdbWriteInt16(benchmark::State& s) { VdbWrite<Int16Grid>(s); }
void BM_OpenVdbReadBool(benchmark::State& s) { VdbRead<openvdb::BoolGrid>(s); }
void BM_OpenVdbReadInt16(benchmark::State& s) { VdbRead<Int16Grid>(s); }

// A dense 256 x 64 x 64 block of voxels in both.
void BM_BtIteration(benchmark::State& state)
{
    // A database of its own, so that voxels of the read and write cases do not add BTs to the
    // walk.
    static Database db;
    // The library may call this function several times while it settles the iteration count; the
    // flag keeps the fill to one. It has no lock, so this case must stay single-threaded.
    static bool filled = false;
    VLod& lod = *db.bits->GetLod(0);
    if (!filled)
    {
        for (int z = 0; z < 64; ++z)
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 256; x += 3)
                    lod.SetVoxel({x, y, z});
        filled = true;
    }
    uint64_t sum = 0;
    for (auto _ : state)
        for (ReadBtIterator it = lod.ReadBtIteratorAll(false); it.IsValid(); it.Next())
            sum += it.GetBt()[0];
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(lod.GetBtCount()));
}

void BM_OpenVdbLeafIteration(benchmark::State& state)
{
    openvdb::initialize();
    static openvdb::BoolGrid::Ptr grid = [] {
        auto g = openvdb::BoolGrid::create();
        auto a = g->getAccessor();
        for (int z = 0; z < 64; ++z)
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 256; x += 3)
                    a.setValueOn(openvdb::Coord(x, y, z), true);
        return g;
    }();
    uint64_t sum = 0, leaves = 0;
    for (auto _ : state)
    {
        // Reset for each walk, so that it ends as the leaf count of one walk, which is then
        // multiplied by the iterations.
        leaves = 0;
        for (auto leaf = grid->tree().cbeginLeaf(); leaf; ++leaf, ++leaves)
            sum += leaf->onVoxelCount() > 0;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(leaves));
}

// A large demo-like scene file in zstd blocks, written once.
const std::string& SceneFile()
{
    static const std::string path = [] {
        kvOut.SetOutputCallback(nullptr);
        auto m = LayerManager::CreateInMemory(13);
        ILayer* layer = m->GetLayer(int32_t(m->CreateLayer()));
        layer->SetLodGenMethod(14, true);
        layer->contentType = 4;
        layer->AddLod(3, 0);
        VLod& lod = *layer->GetLod(0);
        std::mt19937 random(5);
        for (int z = 0; z < 64; ++z)
            for (int y = 0; y < 128; ++y)
                for (int x = 0; x < 256; ++x)
                    SetShort(lod, {x, y, z}, uint16_t(((x * y + z) & 0x3FF) | ((random() & 3) << 12)));
        const std::string file = (std::filesystem::temp_directory_path() / "kelvora_bench_scene.kv").string();
        ExportKvScene(*m, file, nullptr, nullptr);
        return file;
    }();
    return path;
}

void BM_KvImport(benchmark::State& state)
{
    const std::string& path = SceneFile();
    kvOut.SetOutputCallback(nullptr);
    ke::ThreadPool pool(unsigned(state.range(0)), "BenchPool");
    KvImportOptions options;
    options.pool = &pool;
    options.slots = unsigned(state.range(0)) == 1 ? 1 : 32;
    for (auto _ : state)
    {
        // A new manager per iteration, so each import starts from an empty one; creating and
        // destroying it is part of the time.
        auto m = LayerManager::CreateInMemory(13);
        if (!ImportKvScene(*m, path, &options, nullptr))
            state.SkipWithError("import failed");
    }
    // Counts the file's size on disk, not the decoded size, as the plain zstd case does, so the
    // two rates can be compared.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(path)));
}

// The demo terrain (three layers of dictionary BTs) as the server's first
// scene reads it: its blocks decoded on the calling thread (argument 0) or
// ahead of the parser on a pool of that many threads.
void BM_KvImportLandscape(benchmark::State& state)
{
    kvOut.SetOutputCallback(nullptr);
    const unsigned threads = unsigned(state.range(0));
    // Left empty for argument 0, so that no pool threads exist and options keeps its default pool.
    std::optional<ke::ThreadPool> pool;
    KvImportOptions options;
    if (threads > 0)
    {
        pool.emplace(threads, "BenchPool");
        options.pool = &*pool;
        options.slots = 32;
    }
    for (auto _ : state)
    {
        auto m = LayerManager::CreateInMemory(13);
        if (!ImportKvScene(*m, KE_DEMO_TERRAIN, &options, nullptr))
            state.SkipWithError("import failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(KE_DEMO_TERRAIN)));
}

void BM_ZstdDecodeSameBlocks(benchmark::State& state)
{
    const std::string& path = SceneFile();
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::pair<size_t, size_t>> frames;
    size_t largest = 0;
    // Finds the blocks by their marker instead of parsing the scene. A block is a 20-byte header
    // (marker, decoded size, stored size) followed by its payload. Adding 20 on the left avoids an
    // unsigned underflow for files shorter than a header.
    for (size_t at = 0; at + 20 <= bytes.size(); ++at)
        if (std::memcmp(bytes.data() + at, "ENC1", 4) == 0)
        {
            uint64_t decoded, stored;
            std::memcpy(&decoded, bytes.data() + at + 4, 8);
            std::memcpy(&stored, bytes.data() + at + 12, 8);
            frames.emplace_back(at + 20, stored);
            largest = std::max<size_t>(largest, decoded);
            // Together with the loop's own increment this skips header and payload, so marker
            // bytes inside a payload are not taken for a block. A block at 100 with 500 stored
            // bytes moves on to 620.
            at += 19 + stored;
        }
    // Sized for the largest block, so one buffer and one context serve all of them and no output
    // allocation is timed.
    std::vector<uint8_t> out(largest);
    ZSTD_DCtx* context = ZSTD_createDCtx();
    for (auto _ : state)
        for (auto [offset, size] : frames)
            benchmark::DoNotOptimize(ZSTD_decompressDCtx(context, out.data(), out.size(), bytes.data() + offset, size));
    ZSTD_freeDCtx(context);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
} // namespace

BENCHMARK(BM_VLodWrite)->ArgsProduct({{0, 1}, {0, 1}})->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_OpenVdbWriteBool)->Arg(0)->Arg(1)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_OpenVdbWriteInt16)->Arg(0)->Arg(1)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_VLodRead)->ArgsProduct({{0, 1}, {0, 1}})->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_OpenVdbReadBool)->Arg(0)->Arg(1)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_OpenVdbReadInt16)->Arg(0)->Arg(1)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_BtIteration);
BENCHMARK(BM_OpenVdbLeafIteration);
// Wall-clock time is needed because the decoding runs on pool threads, whose work the calling
// thread's CPU time would leave out.
BENCHMARK(BM_KvImport)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KvImportLandscape)->Arg(0)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZstdDecodeSameBlocks)->Unit(benchmark::kMillisecond);
