// XFile's raw record path and its compression, each next to the plain way of
// doing the same work: one million records of three floats written and read
// one by one against a memcpy loop, and XFile::Compress at level 3 against
// the zstd library called directly.

#include "Core/File/XFile.h"

#include <benchmark/benchmark.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
struct Vec3Record
{
    float x, y, z;
};
static_assert(sizeof(Vec3Record) == 12);

constexpr size_t kRecordCount = 1'000'000;
constexpr size_t kRecordBytes = kRecordCount * sizeof(Vec3Record);

const std::vector<Vec3Record>& Records()
{
    static const std::vector<Vec3Record> records = [] {
        std::vector<Vec3Record> made(kRecordCount);
        for (size_t i = 0; i < kRecordCount; ++i)
            made[i] = {static_cast<float>(i), static_cast<float>(i) * 0.5f, -static_cast<float>(i % 1000)};
        return made;
    }();
    return records;
}

void SetRecordThroughput(benchmark::State& state)
{
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRecordCount));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRecordBytes));
}

// A writer as the program has them: a fresh buffer that grows as it goes.
void BM_XFileWriteVec3(benchmark::State& state)
{
    const std::vector<Vec3Record>& records = Records();
    for (auto _ : state)
    {
        ke::XFile file;
        for (const Vec3Record& record : records)
            file.WriteRaw(&record, sizeof record);
        benchmark::DoNotOptimize(file.data.data());
    }
    SetRecordThroughput(state);
}
BENCHMARK(BM_XFileWriteVec3)->Unit(benchmark::kMillisecond);

// The same with the buffer's room reserved first: the cost of the appends
// alone.
void BM_XFileWriteVec3Reserved(benchmark::State& state)
{
    const std::vector<Vec3Record>& records = Records();
    for (auto _ : state)
    {
        ke::XFile file;
        file.data.reserve(kRecordBytes);
        for (const Vec3Record& record : records)
            file.WriteRaw(&record, sizeof record);
        benchmark::DoNotOptimize(file.data.data());
    }
    SetRecordThroughput(state);
}
BENCHMARK(BM_XFileWriteVec3Reserved)->Unit(benchmark::kMillisecond);

// One memcpy per record into a buffer that is already large enough.
void BM_MemcpyWriteVec3(benchmark::State& state)
{
    const std::vector<Vec3Record>& records = Records();
    std::vector<char> buffer(kRecordBytes);
    for (auto _ : state)
    {
        char* out = buffer.data();
        for (const Vec3Record& record : records)
        {
            std::memcpy(out, &record, sizeof record);
            out += sizeof record;
        }
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    SetRecordThroughput(state);
}
BENCHMARK(BM_MemcpyWriteVec3)->Unit(benchmark::kMillisecond);

void BM_XFileReadVec3(benchmark::State& state)
{
    ke::XFile file(Records().data(), kRecordBytes);
    std::vector<Vec3Record> records(kRecordCount);
    for (auto _ : state)
    {
        file.pos = 0;
        for (Vec3Record& record : records)
            file.ReadRaw(&record, sizeof record);
        benchmark::DoNotOptimize(records.data());
        benchmark::ClobberMemory();
    }
    SetRecordThroughput(state);
}
BENCHMARK(BM_XFileReadVec3)->Unit(benchmark::kMillisecond);

void BM_MemcpyReadVec3(benchmark::State& state)
{
    const std::vector<char> buffer(reinterpret_cast<const char*>(Records().data()),
                                   reinterpret_cast<const char*>(Records().data()) + kRecordBytes);
    std::vector<Vec3Record> records(kRecordCount);
    for (auto _ : state)
    {
        const char* in = buffer.data();
        for (Vec3Record& record : records)
        {
            std::memcpy(&record, in, sizeof record);
            in += sizeof record;
        }
        benchmark::DoNotOptimize(records.data());
        benchmark::ClobberMemory();
    }
    SetRecordThroughput(state);
}
BENCHMARK(BM_MemcpyReadVec3)->Unit(benchmark::kMillisecond);

// What is compressed: the leading bytes of the record buffer, as much as a
// session message holds (4 KiB) or all of it (12 MB, an asset's size).
std::string CompressionSource(size_t size)
{
    return std::string(reinterpret_cast<const char*>(Records().data()), std::min(size, kRecordBytes));
}

constexpr int kLevel = 3;

void BM_XFileCompress(benchmark::State& state)
{
    const std::string source = CompressionSource(static_cast<size_t>(state.range(0)));
    ke::XFile file;
    for (auto _ : state)
    {
        if (!file.Compress(source, kLevel))
            state.SkipWithError("Compress failed");
        benchmark::DoNotOptimize(file.data.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
    state.counters["compression"] = static_cast<double>(source.size()) / static_cast<double>(file.data.size());
}
BENCHMARK(BM_XFileCompress)->Arg(4 << 10)->Arg(kRecordBytes)->Unit(benchmark::kMicrosecond);

// ZSTD_compress, the one-shot call, into an output buffer made once.
void BM_ZstdCompress(benchmark::State& state)
{
    const std::string source = CompressionSource(static_cast<size_t>(state.range(0)));
    std::vector<char> frame(ZSTD_compressBound(source.size()));
    size_t written = 0;
    for (auto _ : state)
    {
        written = ZSTD_compress(frame.data(), frame.size(), source.data(), source.size(), kLevel);
        if (ZSTD_isError(written))
            state.SkipWithError("ZSTD_compress failed");
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
    state.counters["compression"] = static_cast<double>(source.size()) / static_cast<double>(written);
}
BENCHMARK(BM_ZstdCompress)->Arg(4 << 10)->Arg(kRecordBytes)->Unit(benchmark::kMicrosecond);
} // namespace
