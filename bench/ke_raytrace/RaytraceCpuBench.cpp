// The ray tracer's scene-free pieces next to their yardsticks: KvHalf
// conversions next to Imath's half, the 16-fold subsampled blur next to the
// full-resolution one at radius 200 on 1024 x 1024, and a direction set
// computed (cold) next to one loaded from its sample file (warm). Each ratio
// benchmark times both sides in alternating order in every iteration; its
// counter is the yardstick's time over ours (above 1: ours is faster).

#include "ke_raytrace/Blur.h"
#include "ke_raytrace/DirSets.h"
#include "ke_raytrace/KvHalf.h"

#include <Imath/half.h>
#include "Support/Ratio.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

using ke::bench::Ratio;

std::vector<float> SomeFloats()
{
    std::vector<float> floats(1 << 16);
    for (size_t i = 0; i < floats.size(); ++i)
        floats[i] = std::ldexp(static_cast<float>(i % 1000) / 1000.0f + 0.5f, static_cast<int>(i % 40) - 25);
    return floats;
}

void BM_HalfToFloatRatioToImath(benchmark::State& state)
{
    // Each 16-bit pattern occurs once, so zeros, subnormals, infinities and NaNs are converted
    // too. The float sum on the Imath side therefore ends as NaN; it only keeps the conversions
    // from being optimised away.
    std::vector<uint16_t> codes(1 << 16);
    for (size_t i = 0; i < codes.size(); ++i)
        codes[i] = static_cast<uint16_t>(i);
    Ratio(
        state, "speed_vs_imath",
        [&] {
            float sum = 0.0f;
            for (uint16_t c : codes)
                sum += KvHalf{c}.ToFloat();
            benchmark::DoNotOptimize(sum);
        },
        [&] {
            float sum = 0.0f;
            for (uint16_t c : codes)
            {
                Imath::half h;
                // setBits takes the code as a raw pattern. Constructing the half from c would
                // convert the number instead, so 0x3C00 would mean 15360 and not 1.0.
                h.setBits(c);
                sum += static_cast<float>(h);
            }
            benchmark::DoNotOptimize(sum);
        });
    // The factor 2 counts both sides, which each convert the whole array in an iteration.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(codes.size()) * 2);
}

void BM_FloatToHalfRatioToImath(benchmark::State& state)
{
    const std::vector<float> floats = SomeFloats();
    Ratio(
        state, "speed_vs_imath",
        [&] {
            // The sum can't wrap: 65536 codes of at most 65535 stay below 2^32.
            uint32_t sum = 0;
            for (float f : floats)
                sum += KvHalf::FromFloat(f).bits;
            benchmark::DoNotOptimize(sum);
        },
        [&] {
            uint32_t sum = 0;
            for (float f : floats)
                sum += Imath::half(f).bits();
            benchmark::DoNotOptimize(sum);
        });
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(floats.size()) * 2);
}

struct Image : KvRGBFloatBitmap
{
    explicit Image(int32_t size)
    {
        Init(size, size, true);
        // The pattern varies along both axes, so the blur has differences to average: the pixel at
        // x = 2, y = 3 gets (17 % 13, 2 % 5, 1) = (4, 2, 1).
        for (int32_t y = 0; y < size; ++y)
            for (int32_t x = 0; x < size; ++x)
                At(x, y) = KvVec3f{float((x * 7 + y) % 13), float(x % 5), 1.0f};
    }
    ~Image() { Init(0, 0, true); }
};

void BM_Blur16RatioToBlur1(benchmark::State& state)
{
    const int32_t size = 1024, r = 200;
    Image image(size);
    Ratio(
        state, "speed_vs_full_resolution",
        [&] { benchmark::DoNotOptimize(KvBlurRGB16(image, r, 0, 0, size - 1, size - 1)); },
        [&] { benchmark::DoNotOptimize(KvBlurRGB1(image, r, 0, 0, size - 1, size - 1)); });
}

void BM_DirSetWarmRatioToCold(benchmark::State& state)
{
    // The process id keeps two runs at the same time from sharing, or removing, each other's
    // folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kvbench-dirset-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    {
        // This untimed Init leaves the sample file for the warm side to load. Its arguments must
        // stay equal to those of the warm Init below, or that side would no longer measure loading
        // this set.
        _KERaytrace::_DirSet first;
        first.Init(1000, 0, 20, folder.string(), false, KvVec3f{0.0f, 0.0f, 0.0f}, 1.0f);
    }
    Ratio(
        state, "speed_vs_cold",
        [&] {
            _KERaytrace::_DirSet warm;
            warm.Init(1000, 0, 20, folder.string(), false, KvVec3f{0.0f, 0.0f, 0.0f}, 1.0f);
            benchmark::DoNotOptimize(warm.dirs);
        },
        [&] {
            _KERaytrace::_DirSet cold;
            cold.Init(1000, 0, 20, "", false, KvVec3f{0.0f, 0.0f, 0.0f}, 1.0f);
            benchmark::DoNotOptimize(cold.dirs);
        });
    // The folder may go only after Ratio returns, because the warm side reads from it in each
    // iteration.
    std::filesystem::remove_all(folder);
}

BENCHMARK(BM_HalfToFloatRatioToImath);
BENCHMARK(BM_FloatToHalfRatioToImath);
// The iteration count is fixed at two, as the library would otherwise choose it from the measured
// time.
BENCHMARK(BM_Blur16RatioToBlur1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_DirSetWarmRatioToCold)->Unit(benchmark::kMillisecond)->Iterations(2);
} // namespace
