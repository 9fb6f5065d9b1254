// Installing a server's LuaScripts bundle of 10 MB (160 Lua files of 64 KiB,
// a zstd frame at level 5) into a Corvane folder that is an asset source,
// next to the yardstick of the same work done bare: ZSTD_decompress of the
// frame and a plain write of each file. The contents alternate between two
// versions, so every pass writes every file. The ratio of the two medians is
// the cost of the checks, the side files and the asset database.

#include "Core/Asset/Assets.h"
#include "Core/File/XFile.h"
#include "Core/Lua/CoreTypes.h"
#include "Core/KEType/KEType.h"
#include "Studio/Client/InitialSync.h"

#include <benchmark/benchmark.h>
#include <zstd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;

constexpr int kFiles = 160;
constexpr size_t kFileBytes = 64 * 1024;

struct Bundles
{
    Bundles()
    {
        RegisterCoreTypes();
        base = fs::temp_directory_path() / ("InitialSyncBench-" + std::to_string(getpid()));
        fs::remove_all(base);
        fs::create_directories(base / "install");
        fs::create_directories(base / "plain");
        ke::Assets::AddSource((base / "install").generic_string(), "Corvane-Client", false, false, false, true);
        for (int version = 0; version < 2; ++version)
        {
            ke::XFile bundle;
            std::vector<std::pair<std::string, std::string>> files;
            for (int i = 0; i < kFiles; ++i)
            {
                const std::string path = "Scripts/part" + std::to_string(i / 16) + "/file" + std::to_string(i) + ".lua";
                std::string text = "-- version " + std::to_string(version) + "\nlocal t = {\n";
                for (size_t line = 0; text.size() < kFileBytes - 64; ++line)
                    text.append("  v").append(std::to_string(line * 7919 % 100003)).append(" = ").append(
                        std::to_string((line * 31 + i) % 977)).append(",\n");
                text.append("}\nreturn t\n");
                ke::AssetMeta(fs::path(path).filename().string(), ke::Guid{1, static_cast<uint64_t>(i + 1)}, 152)
                    .XSave(bundle.data);
                bundle.WritePackedString(path);
                bundle.WritePackedString(text);
                files.emplace_back(path, std::move(text));
            }
            plainFiles[version] = std::move(files);
            raw[version] = bundle.data.size();
            std::string frame(ZSTD_compressBound(bundle.data.size()), '\0');
            frame.resize(ZSTD_compress(frame.data(), frame.size(), bundle.data.data(), bundle.data.size(), 5));
            frames[version] = std::move(frame);
        }
    }
    ~Bundles() { fs::remove_all(base); }

    fs::path base;
    std::string frames[2];
    size_t raw[2] = {0, 0};
    std::vector<std::pair<std::string, std::string>> plainFiles[2];
    // The version each benchmark writes next, kept across its runs so that
    // every pass changes every file.
    int nextInstall = 0;
    int nextPlain = 0;
};

Bundles& Shared()
{
    static Bundles bundles;
    return bundles;
}

void BM_InstallScriptBundle(benchmark::State& state)
{
    Bundles& b = Shared();
    const ke::FilePath folder = b.base / "install";
    int& version = b.nextInstall;
    for (auto _ : state)
    {
        std::string bytes;
        ke::studio::detail::UnpackScriptBundle(b.frames[version], true, uint64_t{256} << 20, bytes);
        ke::XFile bundle;
        bundle.data = std::move(bytes);
        const auto result = ke::studio::detail::InstallScriptBundle(folder, bundle, kFiles);
        if (result.written != kFiles)
        {
            const std::string error = "wrote " + std::to_string(result.written) + " of " + std::to_string(result.read);
            state.SkipWithError(error.c_str());
            break;
        }
        version ^= 1;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.raw[0]));
}
BENCHMARK(BM_InstallScriptBundle)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ZstdDecompressAndPlainWrites(benchmark::State& state)
{
    Bundles& b = Shared();
    const fs::path folder = b.base / "plain";
    int& version = b.nextPlain;
    for (auto _ : state)
    {
        const std::string& frame = b.frames[version];
        std::string bytes(ZSTD_getFrameContentSize(frame.data(), frame.size()), '\0');
        benchmark::DoNotOptimize(ZSTD_decompress(bytes.data(), bytes.size(), frame.data(), frame.size()));
        for (const auto& [path, text] : b.plainFiles[version])
        {
            const fs::path target = folder / path;
            fs::create_directories(target.parent_path());
            std::ofstream(target, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
        }
        version ^= 1;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.raw[0]));
}
BENCHMARK(BM_ZstdDecompressAndPlainWrites)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
