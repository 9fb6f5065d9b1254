// Screenshots of a 1600x900 window on OpenGL (llvmpipe): one capture is the
// read-back of the swap chain, the JPEG encode and the file write, timed by
// the frame's "Render Serve Capture" timer. Run under a virtual X server
// (`xvfb-run -a build/release/bin/StudioAppBench --benchmark_filter=Capture`).
// Next to it the encode alone: Image::SaveAsJPG and libjpeg-turbo's
// tjCompress2 on the same 1600x900 picture at quality 90.

#include "Core/Image/Image.h"
#include "Core/Math/CommandLine.h"
#include "Core/System/KELog.h"
#include "Studio/App/Context.h"
#include "Studio/App/SessionHooks.h"
#include "Studio/App/Studio.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
// The window, the screenshot request and the encoded picture share this size, so the capture and
// the encodes compare like with like.
constexpr int kWidth = 1600;
constexpr int kHeight = 900;
// Both the number of screenshots taken and the iteration count of BM_Capture1600x900, so that each
// iteration reports its own capture.
constexpr int kCaptures = 10;

// The serve times of kCaptures screenshots of one studio run; empty without
// a display.
std::vector<double> CaptureTimes()
{
    std::vector<double> times;
    if (!std::getenv("DISPLAY"))
        return times;
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "kelvora-capture-bench";
    std::filesystem::create_directories(folder);
    // Set before the studio starts, so that its data home is the temporary folder and not the
    // user's. It stays set for the rest of the process.
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
    ke::studio::Context& context = ke::studio::GetContext();
    context.Reset();
    context.SetFlavour(ke::studio::Flavour::Client);
    bool waiting = false;
    // Runs as a small state machine with one request out at a time: submit, wait over later calls
    // until the answer is there, note its time, submit again. It holds references to waiting and
    // times, which are locals of this function.
    ke::studio::GetSessionHooks().clientPreUpdate = [&] {
        ke::studio::Context& ctx = ke::studio::GetContext();
        ctx.SetBackgroundColor({30, 90, 160, 255});
        ke::studio::ScreenshotSlot& slot = ctx.GetMCPCapture();
        if (waiting && slot.TakeAnswer())
        {
            // Read before the next Submit, so that the timer still belongs to the capture just
            // answered.
            times.push_back(KELog::Get().GetTime("SUF/Render Serve Capture"));
            waiting = false;
        }
        // The return also keeps an eleventh request from going out after the tenth time is noted.
        if (times.size() >= static_cast<size_t>(kCaptures))
            return ctx.RequestExitApp("captures done");
        if (!waiting)
        {
            ke::studio::ScreenshotRequest request;
            request.maxWidth = kWidth;
            request.maxHeight = kHeight;
            request.quality = 90;
            slot.Submit(request);
            waiting = true;
        }
    };
    ke::studio::RunStudio(ke::CommandLine("--render-device GL --render-device-vsyncmode Disabled --window-size " +
                                              std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                                              " --auto-exit-after 60",
                                          (folder / "bin" / "kelvora").string()));
    // Drops the hook, whose references to this function's locals would dangle after the return.
    ke::studio::GetSessionHooks() = {};
    context.Reset();
    return times;
}

void BM_Capture1600x900(benchmark::State& state)
{
    // Static, because the library may call this function more than once and the studio should run
    // only once.
    static const std::vector<double> times = CaptureTimes();
    if (times.empty())
        return state.SkipWithError("no display: run under xvfb-run -a");
    size_t i = 0;
    // The loop does no work of its own and replays the recorded times. If the run ended early with
    // 4 of them, the fifth iteration starts again at times[0]; the check above rules out a modulo
    // by zero.
    for (auto _ : state)
        state.SetIterationTime(times[i++ % times.size()]);
}
BENCHMARK(BM_Capture1600x900)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kCaptures);

// Built once, on first use, and shared by both encoders, so they compress the same pixels.
const ke::Image& Picture()
{
    static const ke::Image image = [] {
        std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 4);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
            {
                // Rows are packed without padding, 1600 * 4 = 6,400 bytes each. Red and green are
                // smooth ramps from 0 to 254, and the XOR in blue changes from pixel to pixel,
                // which gives the encoder fine detail to work on.
                uint8_t* p = &pixels[(static_cast<size_t>(y) * kWidth + x) * 4];
                p[0] = static_cast<uint8_t>(x * 255 / kWidth);
                p[1] = static_cast<uint8_t>(y * 255 / kHeight);
                p[2] = static_cast<uint8_t>((x ^ y) & 0xff);
                p[3] = 255;
            }
        return ke::Image({kWidth, kHeight}, pixels.data(), pixels.size(), ke::PixelFormat::RGBA8888);
    }();
    return image;
}

void BM_CaptureEncodeSaveAsJPG(benchmark::State& state)
{
    const ke::Image& image = Picture();
    for (auto _ : state)
    {
        // A new vector per iteration, so that allocating the output is timed here as it is for
        // tjCompress2.
        std::vector<uint8_t> out;
        image.SaveAsJPG(kWidth, kHeight, out, 90);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_CaptureEncodeSaveAsJPG)->Unit(benchmark::kMillisecond);

void BM_CaptureEncodeTjCompress2(benchmark::State& state)
{
    const ke::Image& image = Picture();
    // One compressor handle for all iterations, so that setting it up is not timed.
    tjhandle handle = tjInitCompress();
    for (auto _ : state)
    {
        // A null buffer of size 0 has tjCompress2 allocate the output itself, and tjFree has to
        // release it in every iteration.
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        // The pitch of 0 stands for tightly packed rows, as Picture makes them. TJSAMP_444 keeps
        // colour at full resolution, and TJFLAG_BOTTOMUP takes the first row in memory as the
        // bottom of the picture.
        tjCompress2(handle, image.data.data(), kWidth, 0, kHeight, TJPF_RGBA, &jpeg, &size, TJSAMP_444, 90,
                    TJFLAG_BOTTOMUP);
        benchmark::DoNotOptimize(jpeg);
        tjFree(jpeg);
    }
    tjDestroy(handle);
}
BENCHMARK(BM_CaptureEncodeTjCompress2)->Unit(benchmark::kMillisecond);
} // namespace
