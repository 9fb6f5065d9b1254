// XFile's fixed-size record paths and its compression, each next to the plain
// way of doing the same work. Four kinds of record, written one by one into
// a fresh buffer, into one whose room was reserved, and read back, against a
// memcpy loop over the same bytes: the 12-byte record through WriteRaw and
// ReadRaw, TVector3<float> and TMatrix4<float> through their binary forms,
// and 32-bit integers through WriteUInt32 and ReadUInt32. A second peer
// checks the room before each copy, as any one-record-at-a-time writer or
// reader must; unlike the plain loop the compiler cannot turn it into one
// bulk vector copy (which it does with the 4-byte records). Then
// XFile::Compress at level 3 against the zstd library called directly.

#include "Core/File/XFile.h"
#include "Core/Math/Matrix.h"
#include "Core/Math/Vector.h"

#include <benchmark/benchmark.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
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

// Each kind names its record type, how many records a run moves and how
// XFile writes and reads one.
struct RawVec3Kind
{
    using Record = Vec3Record;
    static constexpr size_t kCount = kRecordCount;
    static Record Make(size_t i)
    {
        return {static_cast<float>(i), static_cast<float>(i) * 0.5f, -static_cast<float>(i % 1000)};
    }
    static void Write(ke::XFile& file, const Record& record) { file.WriteRaw(&record, sizeof record); }
    static void Read(ke::XFile& file, Record& record) { file.ReadRaw(&record, sizeof record); }
};

struct Vec3fKind
{
    using Record = TVector3<float>;
    static constexpr size_t kCount = kRecordCount;
    static Record Make(size_t i)
    {
        Record v;
        v.x = static_cast<float>(i);
        v.y = static_cast<float>(i) * 0.5f;
        v.z = -static_cast<float>(i % 1000);
        return v;
    }
    static void Write(ke::XFile& file, const Record& record) { record.SaveXFile(file); }
    static void Read(ke::XFile& file, Record& record) { record.LoadXFile(file); }
};

// A quarter of the count: 16 MB of matrices, a buffer of the Vec3 cases'
// order.
struct Mat4fKind
{
    using Record = TMatrix4<float>;
    static constexpr size_t kCount = kRecordCount / 4;
    static Record Make(size_t i) { return Record::Translation(Vec3fKind::Make(i)); }
    static void Write(ke::XFile& file, const Record& record) { record.SaveXFile(file); }
    static void Read(ke::XFile& file, Record& record) { record.LoadXFile(file); }
};

struct UInt32Kind
{
    using Record = uint32_t;
    static constexpr size_t kCount = kRecordCount;
    static Record Make(size_t i) { return static_cast<uint32_t>(i * 2654435761u); }
    static void Write(ke::XFile& file, Record record) { file.WriteUInt32(record); }
    static void Read(ke::XFile& file, Record& record) { record = file.ReadUInt32(); }
};

template <typename Kind>
const std::vector<typename Kind::Record>& Records()
{
    static const std::vector<typename Kind::Record> records = [] {
        std::vector<typename Kind::Record> made;
        made.reserve(Kind::kCount);
        for (size_t i = 0; i < Kind::kCount; ++i)
            made.push_back(Kind::Make(i));
        return made;
    }();
    return records;
}

template <typename Kind>
constexpr size_t kBytes = Kind::kCount * sizeof(typename Kind::Record);

template <typename Kind>
void SetRecordThroughput(benchmark::State& state)
{
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * Kind::kCount));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes<Kind>));
}

// A writer as the program has them: a fresh buffer that grows as it goes.
template <typename Kind>
void BM_XFileWrite(benchmark::State& state)
{
    const auto& records = Records<Kind>();
    for (auto _ : state)
    {
        ke::XFile file;
        for (const auto& record : records)
            Kind::Write(file, record);
        benchmark::DoNotOptimize(file.data.data());
    }
    SetRecordThroughput<Kind>(state);
}

// The same with the buffer's room reserved first: the cost of the appends
// alone.
template <typename Kind>
void BM_XFileWriteReserved(benchmark::State& state)
{
    const auto& records = Records<Kind>();
    for (auto _ : state)
    {
        ke::XFile file;
        file.data.reserve(kBytes<Kind>);
        for (const auto& record : records)
            Kind::Write(file, record);
        benchmark::DoNotOptimize(file.data.data());
    }
    SetRecordThroughput<Kind>(state);
}

// One memcpy per record into a buffer that is already large enough.
template <typename Kind>
void BM_MemcpyWrite(benchmark::State& state)
{
    const auto& records = Records<Kind>();
    std::vector<char> buffer(kBytes<Kind>);
    for (auto _ : state)
    {
        char* out = buffer.data();
        for (const auto& record : records)
        {
            std::memcpy(out, &record, sizeof record);
            out += sizeof record;
        }
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    SetRecordThroughput<Kind>(state);
}

// The memcpy loop into a buffer allocated for each run at its final size: a
// fresh writer's cost when its memory comes in one piece, without the growth
// steps whose blocks the allocator hands back to the system between runs.
template <typename Kind>
void BM_MemcpyWriteFresh(benchmark::State& state)
{
    const auto& records = Records<Kind>();
    for (auto _ : state)
    {
        std::unique_ptr<char[]> buffer(new char[kBytes<Kind>]);
        char* out = buffer.get();
        for (const auto& record : records)
        {
            std::memcpy(out, &record, sizeof record);
            out += sizeof record;
        }
        benchmark::DoNotOptimize(buffer.get());
        benchmark::ClobberMemory();
    }
    SetRecordThroughput<Kind>(state);
}

[[noreturn, gnu::noinline]] void OutOfRoom()
{
    throw std::runtime_error("out of room");
}

// The memcpy loop with the room checked before each record.
template <typename Kind>
void BM_CheckedMemcpyWrite(benchmark::State& state)
{
    const auto& records = Records<Kind>();
    std::vector<char> buffer(kBytes<Kind>);
    for (auto _ : state)
    {
        char* out = buffer.data();
        char* const end = out + buffer.size();
        for (const auto& record : records)
        {
            if (static_cast<size_t>(end - out) < sizeof record)
                OutOfRoom();
            std::memcpy(out, &record, sizeof record);
            out += sizeof record;
        }
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    SetRecordThroughput<Kind>(state);
}

template <typename Kind>
void BM_XFileRead(benchmark::State& state)
{
    const auto& source = Records<Kind>();
    ke::XFile file(source.data(), kBytes<Kind>);
    std::vector<typename Kind::Record> records(Kind::kCount);
    for (auto _ : state)
    {
        file.pos = 0;
        for (auto& record : records)
            Kind::Read(file, record);
        benchmark::DoNotOptimize(records.data());
        benchmark::ClobberMemory();
    }
    SetRecordThroughput<Kind>(state);
}

template <typename Kind>
void BM_MemcpyRead(benchmark::State& state)
{
    const auto& source = Records<Kind>();
    const std::vector<char> buffer(reinterpret_cast<const char*>(source.data()),
                                   reinterpret_cast<const char*>(source.data()) + kBytes<Kind>);
    std::vector<typename Kind::Record> records(Kind::kCount);
    for (auto _ : state)
    {
        const char* in = buffer.data();
        for (auto& record : records)
        {
            std::memcpy(&record, in, sizeof record);
            in += sizeof record;
        }
        benchmark::DoNotOptimize(records.data());
        benchmark::ClobberMemory();
    }
    SetRecordThroughput<Kind>(state);
}

template <typename Kind>
void BM_CheckedMemcpyRead(benchmark::State& state)
{
    const auto& source = Records<Kind>();
    const std::vector<char> buffer(reinterpret_cast<const char*>(source.data()),
                                   reinterpret_cast<const char*>(source.data()) + kBytes<Kind>);
    std::vector<typename Kind::Record> records(Kind::kCount);
    for (auto _ : state)
    {
        const char* in = buffer.data();
        const char* const end = in + buffer.size();
        for (auto& record : records)
        {
            if (static_cast<size_t>(end - in) < sizeof record)
                OutOfRoom();
            std::memcpy(&record, in, sizeof record);
            in += sizeof record;
        }
        benchmark::DoNotOptimize(records.data());
        benchmark::ClobberMemory();
    }
    SetRecordThroughput<Kind>(state);
}

// Registered under the kind's name, each XFile case next to its memcpy peer.
// TVector3<float> has the 12-byte record's bytes, so the Vec3 peers serve it.
template <typename Kind>
void RegisterRecordBenchmarks(const std::string& name, bool withPeers)
{
    benchmark::RegisterBenchmark(("BM_XFileWrite" + name).c_str(), BM_XFileWrite<Kind>)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_XFileWrite" + name + "Reserved").c_str(), BM_XFileWriteReserved<Kind>)
        ->Unit(benchmark::kMillisecond);
    if (withPeers)
    {
        benchmark::RegisterBenchmark(("BM_MemcpyWrite" + name).c_str(), BM_MemcpyWrite<Kind>)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_MemcpyWrite" + name + "Fresh").c_str(), BM_MemcpyWriteFresh<Kind>)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_CheckedMemcpyWrite" + name).c_str(), BM_CheckedMemcpyWrite<Kind>)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark(("BM_XFileRead" + name).c_str(), BM_XFileRead<Kind>)->Unit(benchmark::kMillisecond);
    if (withPeers)
    {
        benchmark::RegisterBenchmark(("BM_MemcpyRead" + name).c_str(), BM_MemcpyRead<Kind>)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_CheckedMemcpyRead" + name).c_str(), BM_CheckedMemcpyRead<Kind>)
            ->Unit(benchmark::kMillisecond);
    }
}

const bool kRecordBenchmarksRegistered = [] {
    RegisterRecordBenchmarks<RawVec3Kind>("Vec3", true);
    RegisterRecordBenchmarks<Vec3fKind>("Vec3f", false);
    RegisterRecordBenchmarks<Mat4fKind>("Mat4f", true);
    RegisterRecordBenchmarks<UInt32Kind>("UInt32", true);
    return true;
}();

// What is compressed: the leading bytes of the record buffer, as much as a
// session message holds (4 KiB) or all of it (12 MB, an asset's size).
std::string CompressionSource(size_t size)
{
    return std::string(reinterpret_cast<const char*>(Records<RawVec3Kind>().data()), std::min(size, kRecordBytes));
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
