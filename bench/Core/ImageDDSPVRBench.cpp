// ke::Image::LoadFromFile of a 4096 x 4096 DXT5 DDS file with its full mip
// chain (about 21 MiB), next to reading the same file into memory with
// stdio: the loader reads the file once and points its levels into the
// bytes, so the two should cost about the same.

#include "Core/File/FilePath.h"
#include "Core/Image/Image.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
constexpr uint32_t kSide = 4096;
// 4096 is 2 to the power of 12, so halving down to a side of 1 gives 13 levels. This must change
// together with kSide.
constexpr uint32_t kLevels = 13;

// Writes the lowest byte first, whatever the machine's own order: 124 becomes 7C 00 00 00. The
// vector must already reach offset + 4; it is not grown.
void PutU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i)
        bytes[offset + i] = uint8_t(value >> (8 * i));
}

// The file lives in the temporary folder while the benchmarks run.
struct TemporaryFile
{
    std::filesystem::path path;
    ~TemporaryFile()
    {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove(path, ignored);
    }
};

const std::filesystem::path& DDSFile()
{
    // Written on the first call and removed when the static is destroyed at normal exit.
    static const TemporaryFile file{[] {
        uint64_t payload = 0;
        // DXT5 takes 16 bytes per 4 x 4 block, and sides 2 and 1 still need a whole block, hence
        // the lower bound of 1. The top level has 1024 * 1024 blocks, 16,777,216 bytes; all 13
        // levels together take 22,369,648.
        for (uint32_t side = kSide; side > 0; side >>= 1)
            payload += uint64_t{std::max(side / 4, 1u)} * std::max(side / 4, 1u) * 16;
        // The 128 bytes are the four of the magic and the 124 of the header. The vector starts
        // zeroed, so header fields not set below stay 0.
        std::vector<uint8_t> bytes(128 + payload);
        PutU32(bytes, 0, 0x20534444); // "DDS "
        PutU32(bytes, 4, 124);
        PutU32(bytes, 8, 0x21007);
        PutU32(bytes, 12, kSide);
        PutU32(bytes, 16, kSide);
        PutU32(bytes, 28, kLevels);
        PutU32(bytes, 76, 32);
        PutU32(bytes, 80, 0x4);
        PutU32(bytes, 84, 0x35545844); // "DXT5"
        PutU32(bytes, 108, 0x401008);
        for (size_t i = 128; i < bytes.size(); ++i)
            bytes[i] = uint8_t(i * 2654435761u >> 24);
        const auto file = std::filesystem::temp_directory_path() / "ke-bench-4096-dxt5.dds";
        // The temporary stream is closed at the end of this statement, so the file is completely
        // written before its path is handed out.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return file;
    }()};
    return file.path;
}

void BM_ImageLoadFromFileDDS4096DXT5(benchmark::State& state)
{
    const std::filesystem::path& path = DDSFile();
    int64_t bytes = 0;
    for (auto _ : state)
    {
        ke::Image image;
        // A load that succeeds with fewer levels than the whole chain counts as a failure too,
        // since it would not compare with reading the full file.
        if (!image.LoadFromFile(path) || image.levels.size() != kLevels)
            state.SkipWithError("the DDS file did not load");
        bytes = static_cast<int64_t>(image.data.size());
        benchmark::DoNotOptimize(image.levels.data());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_ImageLoadFromFileDDS4096DXT5)->Unit(benchmark::kMillisecond);

void BM_ReadFileIntoMemoryDDS4096DXT5(benchmark::State& state)
{
    const std::filesystem::path& path = DDSFile();
    int64_t bytes = 0;
    for (auto _ : state)
    {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        std::fseek(file, 0, SEEK_END);
        const long size = std::ftell(file);
        // The size comes from seeking to the end, so the position has to be set back before the
        // read.
        std::fseek(file, 0, SEEK_SET);
        // The vector zeroes its memory before fread overwrites it, and that is part of the
        // measured time.
        std::vector<uint8_t> data(static_cast<size_t>(size));
        if (std::fread(data.data(), 1, data.size(), file) != data.size())
            state.SkipWithError("the DDS file did not read");
        std::fclose(file);
        bytes = size;
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_ReadFileIntoMemoryDDS4096DXT5)->Unit(benchmark::kMillisecond);
} // namespace
