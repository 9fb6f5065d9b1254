// The scan phase on a 4 km terrain (written by the build with kevvtool
// make-terrain), set up as kevvrender scan does: one local camera, and 63
// server cameras 64 m apart. The graph is first grown to its steady state
// (a stand-in load phase gives every invalidated node its data), then each
// timed frame is one ScanPhase; next to it a bare depth-first walk of the
// same graph. A server's invalidation of a 10 m column through that graph,
// and a new client given an older one's marks.
// And KvCapsule::OverlapsOBB next to Bullet's GJK on the same random
// capsule-box pairs.

#include "kvRendKEVV/KEVVRendContext.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kv_t/CapsuleQuad.h"
#include "kv_t/OrientedBox.h"
#include "kv_t/PrintStream.h"

#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <BulletCollision/CollisionShapes/btCapsuleShape.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkEpaPenetrationDepthSolver.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkPairDetector.h>
#include <BulletCollision/NarrowPhaseCollision/btPointCollector.h>
#include <BulletCollision/NarrowPhaseCollision/btVoronoiSimplexSolver.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace
{
using namespace KERendVolume;
using Manag = _PrecompiledRAtomManag;

// A camera at p (DC) turned by yaw about y and pitch about x (radians), as
// kevvrender places it.
CameraRecord MakeCamera(const float p[3], float yaw, float pitch)
{
    CameraRecord camera;
    camera.valid = 1;
    const float cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
    const float rows[3][3] = {{cy, 0, -sy}, {sy * sp, cp, cy * sp}, {sy * cp, -sp, cy * cp}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            camera.pose[r * 4 + c] = rows[r][c];
    for (int a = 0; a < 3; ++a)
        camera.pose[12 + a] = camera.sphere[a] = p[a];
    camera.hFov = 1.7453293f;
    camera.vFov = 1.1344640f;
    camera.nearDist = 819.2f;
    camera.farDist = 16777216.0f;
    camera.viewport[0] = 1920;
    camera.viewport[1] = 1080;
    return camera;
}

// The terrain stream bound to a renderer with one entity, cameras set and
// the graph grown until a scan no longer changes it.
class ScanScene
{
public:
    explicit ScanScene(int32_t cameraCount)
    {
        // The renderer's notes and statistics reach nothing.
        kvOut.SetOutputCallback(nullptr);
        m_renderer.Init(&m_context);
        CoderMan& coders = CoderMan::Get();
        const int32_t streamIndex = coders.CreateStream();
        Manag* stream = coders.GetStream(streamIndex);
        if (stream->OpenFile(KE_BENCH_TERRAIN, Manag::STREAM_IN_FILE, 0, 255) < 0 || stream->_LoadFileHeader(0) != 0)
            return;
        const int32_t viewport[2] = {1920, 1080};
        const int32_t hints[2] = {17, 23};
        m_renderer.SetCommonParams(131072, 1.7453293f, viewport, hints, -1, -1);
        // One camera is the local view (slot 0); many are a server's clients.
        const bool server = cameraCount > 1;
        m_renderer.Streaming().isServerRenderer = server ? 1 : 0;
        const int32_t source = m_renderer.SourceMan().CreateSource();
        Manag::StreamRootInfo info;
        stream->CalcStreamRootInfo(info);
        if (m_renderer.SetSource(source, stream, streamIndex, info.maxLevel, 0) != 0)
            return;
        m_entity = m_renderer.CreateEntity(source, m_renderer.CalculateOptimalVVEntityRootNodeSdp(source, nullptr));
        // 300 m above the terrain's mean height, looking down its diagonal.
        for (int32_t k = 0; k < cameraCount; ++k)
        {
            const float p[3] = {(32.0f + 64.0f * float(k)) * 8192, 700.0f * 8192, 1024.0f * 8192};
            const int32_t slot = server ? k + 1 : k;
            const int64_t gid = server ? 1000 + k : -3;
            const CameraRecord camera = MakeCamera(p, 0.7853982f, -0.35f);
            m_renderer.SetCameras(&slot, &gid, 1, &camera);
        }
        int64_t previous = -1;
        for (int32_t frame = 0; frame < 400 && CountNodes() != previous; ++frame)
        {
            previous = CountNodes();
            Frame();
            ForEachNode([](_RendKEVVGraphNode* node) {
                if (node->GetStatus() == NODE_STATUS_INVALIDATED)
                    node->SetStatus(NODE_STATUS_DATA);
            });
        }
        m_ready = true;
    }
    ~ScanScene()
    {
        m_renderer.RemoveAll();
        CoderMan::Get().DestroyAllStreams();
    }
    bool Ready() const { return m_ready; }
    _KEVVRenderer& Renderer() { return m_renderer; }
    void Frame()
    {
        m_renderer.SetFrameIndex(++m_frame);
        m_renderer.ScanPhase(1.0f / 60);
        m_renderer._ReleaseFreedNodes();
    }
    template <class F>
    void ForEachNode(F f)
    {
        const auto walk = [&](const auto& self, _RendKEVVGraphNode* node) -> void {
            f(node);
            for (_RendKEVVGraphNode* child : node->child)
                if (child)
                    self(self, child);
        };
        for (_KEVVRenderer::RootSlot& slot : m_renderer.GetLiveEntity(m_entity)->rootSlots)
            if (slot.node)
                walk(walk, slot.node);
    }
    int64_t CountNodes()
    {
        int64_t nodes = 0;
        ForEachNode([&](_RendKEVVGraphNode*) { ++nodes; });
        return nodes;
    }

private:
    _KEVVRendContext m_context;
    _KEVVRenderer m_renderer;
    int32_t m_entity = -1;
    uint64_t m_frame = 0;
    bool m_ready = false;
};

void BM_KEVVScanPhase(benchmark::State& state)
{
    const auto scene = std::make_unique<ScanScene>(static_cast<int32_t>(state.range(0)));
    if (!scene->Ready())
    {
        state.SkipWithError("the terrain stream does not open");
        return;
    }
    for (auto _ : state)
        scene->Frame();
    state.counters["nodes"] = benchmark::Counter(double(scene->CountNodes()));
}
BENCHMARK(BM_KEVVScanPhase)->Arg(1)->Arg(63)->Unit(benchmark::kMillisecond);

// The yardstick: visiting every node of the same graph, touching its status.
void BM_KEVVGraphWalk(benchmark::State& state)
{
    const auto scene = std::make_unique<ScanScene>(static_cast<int32_t>(state.range(0)));
    if (!scene->Ready())
    {
        state.SkipWithError("the terrain stream does not open");
        return;
    }
    int64_t nodes = 0;
    for (auto _ : state)
    {
        uint32_t statuses = 0;
        nodes = 0;
        scene->ForEachNode([&](_RendKEVVGraphNode* node) {
            statuses += node->GetStatus();
            ++nodes;
        });
        benchmark::DoNotOptimize(statuses);
    }
    state.counters["nodes"] = benchmark::Counter(double(nodes));
}
BENCHMARK(BM_KEVVGraphWalk)->Arg(1)->Arg(63)->Unit(benchmark::kMillisecond);

// A server's invalidation of a 10 x 10 m column through the grown graph of
// 63 clients: every data node it touches goes back to INVALIDATED and every
// client is told to forget it. Between runs the nodes get their data back
// and the action lists are emptied.
void BM_KEVVInvalidateBox(benchmark::State& state)
{
    const auto scene = std::make_unique<ScanScene>(63);
    if (!scene->Ready())
    {
        state.SkipWithError("the terrain stream does not open");
        return;
    }
    _KEVVRenderer& renderer = scene->Renderer();
    const AABB3i column{500 * 8192, 0, 1019 * 8192, 510 * 8192, 1024 * 8192, 1029 * 8192};
    const _KEVVRenderer::SourceMask everything{~uint64_t{0}, ~uint64_t{0}};
    int64_t touched = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        scene->ForEachNode([](_RendKEVVGraphNode* node) {
            if (node->GetStatus() == NODE_STATUS_INVALIDATED)
                node->SetStatus(NODE_STATUS_DATA);
        });
        for (int32_t slot = 0; slot < 64; ++slot)
            renderer.Streaming().RemoveFirstActions(slot, renderer.Streaming().GetClientListCount(slot));
        state.ResumeTiming();
        renderer.InvalidateBox(column, 0, everything, 1, 0);
        state.PauseTiming();
        touched = 0;
        scene->ForEachNode([&](_RendKEVVGraphNode* node) { touched += node->GetStatus() == NODE_STATUS_INVALIDATED; });
        state.ResumeTiming();
    }
    state.counters["nodes_touched"] = benchmark::Counter(double(touched));
}
BENCHMARK(BM_KEVVInvalidateBox)->Unit(benchmark::kMillisecond);

// A client joining a server of two: the marks that the older client in slot
// 1 holds (the first N keys of the graph's nodes and missing children, as
// EMPTY marks) copied to
// the new one in slot 3, against N. Between runs the new client leaves.
void BM_KEVVMarksSyncing(benchmark::State& state)
{
    const auto scene = std::make_unique<ScanScene>(2);
    if (!scene->Ready())
    {
        state.SkipWithError("the terrain stream does not open");
        return;
    }
    _KEVVRenderer& renderer = scene->Renderer();
    const int64_t wanted = state.range(0);
    int64_t marks = 0;
    RASTHashTable& older = renderer.Streaming().GetClientRec(1).emptyMarks;
    scene->ForEachNode([&](_RendKEVVGraphNode* node) {
        if (marks < wanted && older.Insert(_KEVVRenderer::NodeMarkKey(*node)) >= 0)
            ++marks;
        for (uint32_t i = 0; i < 8; ++i)
            if (!node->child[i] && marks < wanted && older.Insert(_KEVVRenderer::ChildMarkKey(*node, i)) >= 0)
                ++marks;
    });
    const int32_t slot = 3;
    const int64_t gid = 3000;
    const CameraRecord camera = renderer.Cameras().cameras[1];
    for (auto _ : state)
    {
        state.PauseTiming();
        renderer.RemoveClients(&slot, 1);
        for (int32_t s = 0; s < 64; ++s)
            renderer.Streaming().RemoveFirstActions(s, renderer.Streaming().GetClientListCount(s));
        renderer.SetCameras(&slot, &gid, 1, &camera);
        state.ResumeTiming();
        renderer.ReviewClientsMarksSyncing();
    }
    state.counters["marks"] = benchmark::Counter(double(marks));
    state.counters["nodes"] = benchmark::Counter(double(scene->CountNodes()));
}
BENCHMARK(BM_KEVVMarksSyncing)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

// --- capsule against box ---

struct CapsuleBoxPair
{
    KvCapsule capsule;
    KvOBB box;
    btTransform capsulePose, boxPose;
};

btVector3 Bt(const KvVec3f& v)
{
    return {v.x, v.y, v.z};
}

// The rotation whose columns are the given axes (Bullet maps column vectors).
btMatrix3x3 Basis(const KvVec3f& x, const KvVec3f& y, const KvVec3f& z)
{
    return btMatrix3x3(x.x, y.x, z.x, x.y, y.y, z.y, x.z, y.z, z.z);
}

// Random boxes and capsules in a 4 m cube, about half of the pairs touching.
const std::vector<CapsuleBoxPair>& Pairs()
{
    static const std::vector<CapsuleBoxPair> pairs = [] {
        std::mt19937 random(57);
        const auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
        const auto unit = [&] {
            for (;;)
            {
                const KvVec3f v{uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)};
                const float length = KvLength(v);
                if (length > 0.1f && length <= 1.0f)
                    return v / length;
            }
        };
        std::vector<CapsuleBoxPair> out;
        while (out.size() < 4096)
        {
            const KvVec3f a0 = unit();
            KvVec3f a1 = KvCross(a0, unit());
            if (KvLength(a1) < 0.1f)
                continue;
            a1 = a1 / KvLength(a1);
            const KvVec3f a2 = KvCross(a0, a1);
            const KvVec3f axes[3] = {a0, a1, a2};
            CapsuleBoxPair pair;
            pair.box.Set({uniform(-2, 2), uniform(-2, 2), uniform(-2, 2)}, axes,
                         {uniform(0.2f, 3), uniform(0.2f, 3), uniform(0.2f, 3)});
            pair.capsule = {{uniform(-4, 4), uniform(-4, 4), uniform(-4, 4)}, unit(), uniform(0, 4),
                            uniform(0.05f, 1.5f)};
            const KvVec3f d = pair.capsule.direction;
            const KvVec3f side = std::fabs(d.x) < 0.9f ? KvVec3f{1, 0, 0} : KvVec3f{0, 1, 0};
            KvVec3f cy = KvCross(d, side);
            cy = cy / KvLength(cy);
            pair.boxPose = btTransform(Basis(a0, a1, a2), Bt(pair.box.GetCentre()));
            pair.capsulePose = btTransform(Basis(d, cy, KvCross(d, cy)),
                                           Bt(pair.capsule.origin + d * (pair.capsule.length * 0.5f)));
            out.push_back(pair);
        }
        return out;
    }();
    return pairs;
}

void BM_CapsuleOverlapsOBB(benchmark::State& state)
{
    const std::vector<CapsuleBoxPair>& pairs = Pairs();
    for (auto _ : state)
    {
        int32_t hits = 0;
        for (const CapsuleBoxPair& pair : pairs)
            hits += pair.capsule.OverlapsOBB(pair.box) ? 1 : 0;
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(pairs.size()));
}
BENCHMARK(BM_CapsuleOverlapsOBB);

// The yardstick: Bullet's GJK distance of the same pairs (shapes built per
// pair, as a query of varying shapes has to).
void BM_BulletCapsuleBoxGjk(benchmark::State& state)
{
    const std::vector<CapsuleBoxPair>& pairs = Pairs();
    for (auto _ : state)
    {
        int32_t hits = 0;
        for (const CapsuleBoxPair& pair : pairs)
        {
            const btBoxShape boxShape(Bt(pair.box.edges * 0.5f));
            const btCapsuleShapeX capsuleShape(pair.capsule.radius, pair.capsule.length);
            btVoronoiSimplexSolver simplex;
            btGjkEpaPenetrationDepthSolver epa;
            btGjkPairDetector detector(&capsuleShape, &boxShape, &simplex, &epa);
            btGjkPairDetector::ClosestPointInput input;
            input.m_transformA = pair.capsulePose;
            input.m_transformB = pair.boxPose;
            btPointCollector output;
            detector.getClosestPoints(input, output, nullptr);
            hits += output.m_hasResult && output.m_distance < 0 ? 1 : 0;
        }
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(pairs.size()));
}
BENCHMARK(BM_BulletCapsuleBoxGjk);
} // namespace
