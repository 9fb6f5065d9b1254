// The asset database against its yardsticks: a cold scan of 10,000 files
// with and without a complete "assets.list" next to a bare std::filesystem
// walk of the same folder (also timed in each pass of the scans), and a
// cold scan that writes the side files of files that have none; a lookup by Guid over five sources and a resolved
// link next to one std::unordered_map lookup; and a 100 MB file through two
// transfers at one message per frame.

#include "Core/Asset/AssetLink.h"
#include "Core/Asset/AssetSync.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FileStream.h"
#include "Core/File/FileSystem.h"
#include "Core/File/XFile.h"
#include "Core/Lua/CoreTypes.h"
#include "Core/Thread/ThreadPool.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_map>

namespace
{
namespace fs = std::filesystem;
constexpr int kFiles = 10000;

struct Setup
{
    Setup()
    {
        RegisterCoreTypes();
        // The database is made first, so that it outlives this setup.
        ke::asset::detail::ResetDatabase();
        pools = new ke::ThreadPools(true);
        base = fs::temp_directory_path() / "ke-asset-bench";
        fs::remove_all(base);
        // Two copies of one folder of files with side files: one bare, one
        // with a complete listing.
        std::string list;
        for (int i = 0; i < kFiles; ++i)
        {
            const std::string relpath = fmt::format("d{}/f{}.png", i % 100, i);
            const ke::AssetMeta meta(fmt::format("f{}.png", i), ke::Guid::Generate(), 130);
            std::string record("\xff\x5b\xff\x01", 4);
            meta.XSave(record);
            std::string hex;
            for (const char byte : record)
                hex += fmt::format("{:02x}", static_cast<uint8_t>(byte));
            list += relpath + "\t" + hex + "\n";
            for (const char* copy : {"bare", "listed"})
            {
                fs::create_directories(base / copy / fs::path(relpath).parent_path());
                std::ofstream(base / copy / relpath) << i;
                meta.SaveSidecar((base / copy / relpath).generic_string() + ".zma", true, false);
            }
            fs::create_directories(base / "unsided" / fs::path(relpath).parent_path());
            std::ofstream(base / "unsided" / relpath) << i;
        }
        list += "assets.list\t-\n";
        std::ofstream(base / "listed" / "assets.list") << list;
    }
    ~Setup()
    {
        ke::asset::detail::ResetDatabase();
        fs::remove_all(base);
        pools->Release();
    }
    fs::path base;
    ke::ThreadPools* pools = nullptr;
};

Setup& GetSetup()
{
    static Setup setup;
    return setup;
}

// The yardstick: a bare std::filesystem walk of the folder.
size_t WalkFolder(const fs::path& root)
{
    size_t files = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
        files += entry.is_regular_file();
    return files;
}

double MillisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Each pass also times a walk of the folder, apart from the scan's time,
// just before its scan, on the same thread: "walk ms" and "per walk" (the
// scans' time over the walks') then compare the two at the same moment. The
// walk runs on one CPU and on this shared machine moves between about 8 and
// 13 ms with the CPU it lands on, while the scan spreads over every worker;
// a ratio against the walk of another repetition, or another run, carries
// that difference. Both follow a walk of the same folder: freeing the last
// pass's database leaves the caches cold, which slows a walk by half.
void Scan(benchmark::State& state, const char* copy, bool useList)
{
    Setup& setup = GetSetup();
    const std::string root = (setup.base / copy).generic_string();
    uint64_t stat = 0;
    uint64_t open = 0;
    double walked = 0;
    double scanned = 0;
    for (auto _ : state)
    {
        // Freeing the last pass's database is no part of the scan.
        state.PauseTiming();
        ke::asset::detail::ResetDatabase();
        benchmark::DoNotOptimize(WalkFolder(setup.base / copy));
        const auto walkStart = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(WalkFolder(setup.base / copy));
        walked += MillisecondsSince(walkStart);
        state.ResumeTiming();
        const auto scanStart = std::chrono::steady_clock::now();
        const ke::FileSystem::OpStats before = ke::FileSystem::GetOpStats();
        ke::AssetSource* source = ke::Assets::AddSource(root, "Bench", useList, false, true, true);
        const ke::FileSystem::OpStats after = ke::FileSystem::GetOpStats();
        scanned += MillisecondsSince(scanStart);
        stat = after.stat - before.stat;
        open = after.open - before.open;
        benchmark::DoNotOptimize(source);
    }
    state.counters["stat/file"] = static_cast<double>(stat) / kFiles;
    state.counters["open/file"] = static_cast<double>(open) / kFiles;
    state.counters["walk ms"] = walked / static_cast<double>(state.iterations());
    state.counters["per walk"] = scanned / walked;
    state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_AssetScanWithoutList(benchmark::State& state)
{
    Scan(state, "bare", false);
}
BENCHMARK(BM_AssetScanWithoutList)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AssetScanWithCompleteList(benchmark::State& state)
{
    Scan(state, "listed", true);
}
BENCHMARK(BM_AssetScanWithCompleteList)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each pass finds no side file and writes all 10,000.
void BM_AssetScanWritingSideFiles(benchmark::State& state)
{
    Setup& setup = GetSetup();
    const fs::path root = setup.base / "unsided";
    for (auto _ : state)
    {
        state.PauseTiming();
        ke::asset::detail::ResetDatabase();
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
            if (entry.path().extension() == ".zma")
                fs::remove(entry.path());
        state.ResumeTiming();
        benchmark::DoNotOptimize(ke::Assets::AddSource(root.generic_string(), "Bench", false, true, true, true));
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_AssetScanWritingSideFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FilesystemWalk(benchmark::State& state)
{
    const fs::path root = GetSetup().base / "bare";
    for (auto _ : state)
        benchmark::DoNotOptimize(WalkFolder(root));
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_FilesystemWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

// Five sources of 2,000 assets each; the asked asset lies in the last.
struct Lookups
{
    Lookups()
    {
        ke::asset::detail::ResetDatabase();
        for (int s = 0; s < 5; ++s)
        {
            const fs::path folder = GetSetup().base / fmt::format("empty{}", s);
            fs::create_directories(folder);
            ke::AssetSource* source =
                ke::Assets::AddSource(folder.generic_string(), fmt::format("Source {}", s), false, false, true, true);
            for (int i = 0; i < 2000; ++i)
            {
                const ke::Guid id = ke::Guid::Generate();
                std::shared_ptr<ke::Asset> asset;
                source->RegisterAsset(fmt::format("f{}.png", i), id, "", &asset);
                plain.emplace(id, asset);
                last = id;
            }
        }
    }
    std::unordered_map<ke::Guid, std::shared_ptr<ke::Asset>, ke::GuidHash> plain;
    ke::Guid last;
};

void BM_AssetsGetAssetByIdFiveSources(benchmark::State& state)
{
    static Lookups lookups;
    for (auto _ : state)
        benchmark::DoNotOptimize(ke::Assets::GetAssetById(lookups.last));
}
BENCHMARK(BM_AssetsGetAssetByIdFiveSources);

void BM_AssetLinkResolvedGetAsset(benchmark::State& state)
{
    static Lookups lookups;
    ke::AssetLink link;
    link.id = lookups.last;
    link.Resolve();
    for (auto _ : state)
        benchmark::DoNotOptimize(link.GetAsset());
}
BENCHMARK(BM_AssetLinkResolvedGetAsset);

void BM_UnorderedMapLookup(benchmark::State& state)
{
    static Lookups lookups;
    for (auto _ : state)
        benchmark::DoNotOptimize(lookups.plain.find(lookups.last));
}
BENCHMARK(BM_UnorderedMapLookup);

// One 100 MB file from a server-side to a client-side transfer.
void BM_AssetSync100MB(benchmark::State& state)
{
    Setup& setup = GetSetup();
    const fs::path from = setup.base / "sync-from";
    const fs::path to = setup.base / "sync-to";
    std::string bytes(100u << 20, '\0');
    for (size_t i = 0; i < bytes.size(); i += 4096)
        bytes[i] = static_cast<char>(i / 4096);
    fs::create_directories(from);
    std::ofstream(from / "big.dat", std::ios::binary) << bytes;
    uint64_t frames = 0;
    uint64_t traffic = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        ke::asset::detail::ResetDatabase();
        fs::remove_all(to);
        fs::create_directories(to);
        ke::AssetSource* server =
            ke::Assets::AddSource(from.generic_string(), "Corvane-Server", false, true, true, false);
        ke::Assets::AddSource(to.generic_string(), "Corvane-Client", false, true, false, true);
        ke::AssetSync down(false);
        ke::AssetSync up(true);
        down.QueueSend(server->GetAssetByRelPath("big.dat"), false);
        state.ResumeTiming();
        frames = 0;
        traffic = 0;
        for (int idle = 0; idle < 2; ++frames)
        {
            const std::string a = down.BuildSyncMessage(0);
            const std::string b = up.BuildSyncMessage(0);
            idle = a.empty() && b.empty() && !down.IsSending() ? idle + 1 : 0;
            traffic += a.size() + b.size();
            if (!a.empty())
            {
                ke::XFile message(a.data(), a.size());
                up.ReceiveSyncMessage(message, true);
            }
            if (!b.empty())
            {
                ke::XFile message(b.data(), b.size());
                down.ReceiveSyncMessage(message, true);
            }
        }
    }
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["bytes/frame"] = static_cast<double>(traffic) / static_cast<double>(frames);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_AssetSync100MB)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
} // namespace
