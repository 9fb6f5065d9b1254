// Whole renderer frames on the Null path on the 4 km terrain of the scan
// benchmarks, set up as kevvrender draw does: StartFrame, the load phase
// through a VRAM data loader that takes every batch, the scan phase, the
// collect phase and the draw of one colour pass. Measured: CPU time per
// frame of a still view once everything it wants is loaded; the frames and
// time until a fresh view is fully loaded; and a view flying at 4 m/s
// through a video memory too small for it, with its evictions per second.

#include "kvRendKEVV/KEVVRendContext.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kvRendKEVV/KEVVTSegm.h"
#include "kv_t/PrintStream.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <memory>

namespace
{
using namespace KERendVolume;
using Manag = _PrecompiledRAtomManag;

constexpr int64_t kFrameUs = 16667;

class NullLoader : public VRAMMultiDataConsumer
{
public:
    int32_t FlushTSegms() override
    {
        ClearTSegmBatch();
        return 0;
    }
    int32_t FlushGChunks() override
    {
        ClearGChunkBatch();
        return 0;
    }
};

class FrameScene
{
public:
    // tsegms: cells of 64 x 64 texels of the one material.
    explicit FrameScene(int32_t tsegms)
    {
        kvOut.SetOutputCallback(nullptr);
        m_renderer.Init(&m_context);
        m_renderer.Clock().SetManualUs(0);
        CoderMan& coders = CoderMan::Get();
        const int32_t streamIndex = coders.CreateStream();
        Manag* stream = coders.GetStream(streamIndex);
        if (stream->OpenFile(KE_BENCH_TERRAIN, Manag::STREAM_IN_FILE, 0, 255) < 0 || stream->_LoadFileHeader(0) != 0)
            return;
        const int32_t viewport[2] = {1920, 1080};
        const int32_t hints[2] = {17, 23};
        m_renderer.SetCommonParams(131072, 1.7453293f, viewport, hints, -1, -1);
        KEVVVram& vram = m_context.GetVram();
        int32_t columns = 1;
        while (columns * columns < tsegms)
            ++columns;
        vram.AddMaterial(0, _RAtomTSegmMan::_Mat::TEXTURE_RGBA8888, columns * 64,
                         (tsegms + columns - 1) / columns * 64, 64);
        vram.AddBuffer(1, 4096 * KEVVVram::kGelmsPerChunk);
        m_loader.SetTargetFormat(_RAtomTSegmMan::_Mat::TEXTURE_RGBA8888, 10);
        const int32_t source = m_renderer.SourceMan().CreateSource();
        Manag::StreamRootInfo info;
        stream->CalcStreamRootInfo(info);
        if (m_renderer.SetSource(source, stream, streamIndex, info.maxLevel, 0) != 0)
            return;
        m_entity = m_renderer.CreateEntity(source, m_renderer.CalculateOptimalVVEntityRootNodeSdp(source, nullptr));
        _KEVVRenderer::_Entity& entity = *m_renderer.GetLiveEntity(m_entity);
        entity.renderFlags |= _KEVVRenderer::kRenderLocallyVisible | _KEVVRenderer::kRenderGloballyVisible;
        entity.entityPassMask = ~uint64_t{0};
        m_ready = true;
    }
    ~FrameScene()
    {
        m_renderer.RemoveAll();
        CoderMan::Get().DestroyAllStreams();
    }
    bool Ready() const { return m_ready; }
    // One frame with the camera moved by the step (metres).
    void Frame(float step)
    {
        ++m_frame;
        m_x += step * 8192;
        m_renderer.Clock().SetManualUs(int64_t(m_frame) * kFrameUs);
        m_renderer.StartFrame(m_frame - 1, m_frame * kFrameUs);
        m_renderer.SetFrameIndex(m_frame);
        CameraRecord camera;
        camera.valid = 1;
        camera.sceneLocal = 1;
        // 300 m above the terrain's mean height, looking down along z.
        const float c = std::cos(-0.35f), s = std::sin(-0.35f);
        const float rows[3][4] = {{1, 0, 0, 0}, {0, c, s, 0}, {0, -s, c, 0}};
        std::memcpy(camera.pose, rows, sizeof(rows));
        camera.pose[12] = camera.sphere[0] = m_x;
        camera.pose[13] = camera.sphere[1] = 700.0f * 8192;
        camera.pose[14] = camera.sphere[2] = 1024.0f * 8192;
        camera.hFov = 1.7453293f;
        camera.vFov = 1.1344640f;
        camera.nearDist = 819.2f;
        camera.farDist = 16777216.0f;
        camera.viewport[0] = 1920;
        camera.viewport[1] = 1080;
        if (m_frame == 1)
        {
            const int32_t slot = 0;
            const int64_t gid = -3;
            m_renderer.SetCameras(&slot, &gid, 1, &camera);
        }
        else
        {
            CameraRecord& stored = m_renderer.Cameras().cameras[0];
            const uint8_t localB = stored.localB;
            stored = camera;
            stored.localB = localB;
        }
        std::memcpy(m_context.GetViewCamera().pose, camera.pose, sizeof(camera.pose));
        m_context.GetLoadBudget().Update(double(m_frame * kFrameUs) * 1e-6);
        m_renderer.LoadPhase(m_loader);
        m_loader.FlushTSegms();
        m_loader.FlushGChunks();
        m_renderer.ScanPhase(1.0f / 60);
        RenderPassArr& passes = m_renderer.RenderPasses();
        passes.Reset();
        passes.SetColorPassCount(1);
        m_renderer.framePassCount = 1;
        m_renderer.currentPassIdx = 0;
        m_renderer.ResetDrawStats();
        m_renderer.RenderStart();
        m_renderer.DrawCollectedRAs(0, nullptr);
        m_renderer.RenderEnd();
    }
    // Frames until the load phase asks for nothing more (at most 2,000).
    int32_t Settle()
    {
        int32_t frames = 0;
        do
        {
            Frame(0.0f);
            ++frames;
        } while (frames < 2000 && (frames < 3 || m_renderer.GetLoadCounters().streamRequested > 0));
        return frames;
    }
    _KEVVRenderer& Renderer() { return m_renderer; }

private:
    _KEVVRendContext m_context;
    _KEVVRenderer m_renderer;
    NullLoader m_loader;
    int32_t m_entity = -1;
    uint64_t m_frame = 0;
    float m_x = 1024.0f * 8192;
    bool m_ready = false;
};

void BM_KEVVNullFrameStill(benchmark::State& state)
{
    const auto scene = std::make_unique<FrameScene>(8192);
    if (!scene->Ready())
    {
        state.SkipWithError("the terrain stream does not open");
        return;
    }
    scene->Settle();
    for (auto _ : state)
        scene->Frame(0.0f);
    state.counters["RAs"] = benchmark::Counter(double(scene->Renderer().DrawStats().raCnt));
    state.counters["gelms"] = benchmark::Counter(double(scene->Renderer().DrawStats().gelmCnt));
}
BENCHMARK(BM_KEVVNullFrameStill)->Unit(benchmark::kMillisecond);

void BM_KEVVTimeToLoadedView(benchmark::State& state)
{
    int32_t frames = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto scene = std::make_unique<FrameScene>(8192);
        state.ResumeTiming();
        if (!scene->Ready())
        {
            state.SkipWithError("the terrain stream does not open");
            return;
        }
        frames = scene->Settle();
        state.PauseTiming();
        scene.reset();
        state.ResumeTiming();
    }
    state.counters["frames"] = benchmark::Counter(double(frames));
}
BENCHMARK(BM_KEVVTimeToLoadedView)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_KEVVNullFrameFlying(benchmark::State& state)
{
    const auto scene = std::make_unique<FrameScene>(int32_t(state.range(0)));
    if (!scene->Ready())
    {
        state.SkipWithError("the terrain stream does not open");
        return;
    }
    scene->Settle();
    const uint64_t evictedBefore = scene->Renderer().Stats().vresReallocCnt;
    int64_t frames = 0;
    for (auto _ : state)
    {
        scene->Frame(4.0f / 60);
        ++frames;
    }
    // Evictions per second of the flight's own time (60 frames a second).
    const double evicted = double(scene->Renderer().Stats().vresReallocCnt - evictedBefore);
    state.counters["evictions/s"] = benchmark::Counter(frames > 0 ? evicted * 60.0 / double(frames) : 0.0);
}
BENCHMARK(BM_KEVVNullFrameFlying)->Arg(96)->Arg(1024)->Unit(benchmark::kMillisecond);
} // namespace
