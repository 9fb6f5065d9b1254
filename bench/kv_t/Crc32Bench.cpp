// CRC-32 throughput of the engine's slicing-by-8 routine next to zlib's
// crc32 over the same buffers; the bytes-per-second counters give the ratio.

#include "kv_t/Crc32.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

namespace
{
std::vector<unsigned char> RandomBytes(size_t n)
{
    std::vector<unsigned char> bytes(n);
    std::mt19937 random(32);
    for (unsigned char& b : bytes)
        b = static_cast<unsigned char>(random());
    return bytes;
}

void BM_KvCrc32(benchmark::State& state)
{
    const auto bytes = RandomBytes(size_t(state.range(0)));
    for (auto _ : state)
    {
        uint32_t crc;
        kvCrc32Update(kvCrc32Init(&crc), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_ZlibCrc32(benchmark::State& state)
{
    const auto bytes = RandomBytes(size_t(state.range(0)));
    for (auto _ : state)
    {
        uLong crc = crc32(0, bytes.data(), uInt(bytes.size()));
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// Both routines over the same buffer in each iteration, in alternating order; the counter
// "throughput_vs_zlib" is the engine's bytes per second over zlib's (above 1:
// faster than zlib).
void BM_Crc32RatioToZlib(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const auto bytes = RandomBytes(size_t(state.range(0)));
    Clock::duration kvTime{};
    Clock::duration zlibTime{};
    bool kvFirst = true;
    auto timeKv = [&bytes, &kvTime] {
        const auto start = Clock::now();
        uint32_t crc;
        kvCrc32Update(kvCrc32Init(&crc), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(crc);
        kvTime += Clock::now() - start;
    };
    auto timeZlib = [&bytes, &zlibTime] {
        const auto start = Clock::now();
        uLong crc = crc32(0, bytes.data(), uInt(bytes.size()));
        benchmark::DoNotOptimize(crc);
        zlibTime += Clock::now() - start;
    };
    for (auto _ : state)
    {
        // Alternating the order keeps the cache advantage of the second run
        // out of the ratio.
        if (kvFirst)
        {
            timeKv();
            timeZlib();
        }
        else
        {
            timeZlib();
            timeKv();
        }
        kvFirst = !kvFirst;
    }
    state.counters["throughput_vs_zlib"] = double(zlibTime.count()) / double(std::max<Clock::rep>(kvTime.count(), 1));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0) * 2);
}

// 64 bytes: a short message payload; 1 MiB: a large transfer.
BENCHMARK(BM_KvCrc32)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_ZlibCrc32)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Crc32RatioToZlib)->Arg(64)->Arg(4096)->Arg(1 << 20);
} // namespace
