// Render data over the voxel stream from a server renderer playing the 4 km
// terrain: SendKEVVRASTData of each of 512 RAtom states to four clients
// (level 5, the cache shared within each frame of 128 states) next to
// libzstd compressing each state's framed bytes once, and building the
// RA action list messages of 3,000 mark actions next to memcpy of their
// records.

#include "Network/Stream/IKvServer.h"
#include "game_core/kvStreaming.h"
#include "game_core/kvStreamingRenderData.h"
#include "kvRendScene/kvRendKEVV/KEVVRendContext.h"
#include "kvRendScene/kvRendKEVV/KEVVRenderer.h"
#include "kvRendScene/kvRendVolumeVideo/PrecompiledRAtomManag.h"

#include <benchmark/benchmark.h>
#include <zstd.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace KERendVolume;
using Manag = _PrecompiledRAtomManag;
namespace ks = ke::kvstreaming;

namespace
{
constexpr int32_t kStates = 512;
constexpr int32_t kStatesPerFrame = 128;
constexpr int32_t kClients = 4;

// A server stream that takes every message and keeps nothing.
struct NullServer final : ke::network::IKvServer
{
    std::vector<uint64_t> clients;
    uint64_t sent = 0;
    void SetServerModes(uint64_t) override {}
    bool SendMsg(uint64_t, ke::NetMsgType, ke::network::MessagePriority, ke::XFile payload) override
    {
        sent += payload.data.size();
        return true;
    }
    void DisconnectClient(uint64_t, std::string, DisconnectCallback) override {}
    uint32_t GetClientCount() override { return static_cast<uint32_t>(clients.size()); }
    void GetClientIds(std::vector<uint64_t>& out) override { out.insert(out.end(), clients.begin(), clients.end()); }
    std::string GetClientName(uint64_t) override { return {}; }
    uint64_t GetSendQueueSize(uint64_t) override { return 0; }
    uint16_t GetPort() override { return 0; }
};

// The terrain bound to one entity of a server renderer, an engine serving
// four clients through it, and the first 512 states with data.
class ServerSide
{
public:
    ServerSide()
    {
        m_renderer.Init(&m_context);
        const int32_t viewport[2] = {1920, 1080};
        const int32_t hints[2] = {17, 23};
        m_renderer.SetCommonParams(131072, 1.7453293f, viewport, hints, -1, -1);
        m_renderer.Streaming().isServerRenderer = 1;
        CoderMan& coders = CoderMan::Get();
        const int32_t index = coders.CreateStream();
        Manag* stream = coders.GetStream(index);
        if (!stream || stream->OpenFile(KE_BENCH_TERRAIN, Manag::STREAM_IN_FILE, 0, 255) < 0 ||
            stream->_LoadFileHeader(0) != 0)
            return;
        const int32_t source = m_renderer.CreateSource();
        Manag::StreamRootInfo info;
        stream->CalcStreamRootInfo(info);
        if (m_renderer.SetSource(source, stream, index, info.maxLevel, 0) != 0)
            return;
        const int32_t entity =
            m_renderer.CreateEntity(source, m_renderer.CalculateOptimalVVEntityRootNodeSdp(source, nullptr));
        auto& timelines = stream->GetTimelineMan();
        for (int32_t t = 0; t < timelines.GetHighWaterMark() && int32_t(m_recs.size()) < kStates; ++t)
        {
            if (!timelines.IsAllocated(t))
                continue;
            const Manag::_RAtomTimeline& line = timelines.GetTimeline(t);
            if (line.count < 1)
                continue;
            const Manag::_RAtomStateRec& state = line.states[0];
            if (!state.IsLoaded())
                stream->_SeekAndLoadRAtomStateData(state.fileIndex, uint32_t(t), 0, false, 0);
            if (!state.IsLoaded() || state.geom.dataSize <= 0)
                continue;
            ks::RARec rec;
            rec.pos.x = line.x;
            rec.pos.y = line.y;
            rec.pos.z = line.z;
            rec.pos.level = line.level;
            rec.pos.entityId = uint16_t(entity);
            rec.timeFrom = 0;
            rec.timeTo = 1;
            m_recs.push_back(rec);
        }
        m_engine.SetRenderer(&m_renderer);
        m_engine.SetUpServer(&m_server, 16);
        for (uint64_t id = 1; id <= kClients; ++id)
            m_server.clients.push_back(id);
        m_engine.DoServerClientStreaming(true, 0);
        for (uint64_t id : m_server.clients)
            for (int32_t i = 0; i < ks::kMaxClients; ++i)
                if (m_engine.GetClientRecord(i).clientId == id)
                    m_slots.push_back(i);
    }
    ~ServerSide()
    {
        m_engine.SetServerStream(nullptr);
        m_renderer.RemoveAll();
        CoderMan::Get().DestroyAllStreams();
    }
    bool Ready() const { return m_recs.size() == size_t(kStates) && m_slots.size() == size_t(kClients); }

    _KEVVRendContext m_context;
    _KEVVRenderer m_renderer;
    NullServer m_server;
    ks::_KvStreaming m_engine;
    std::vector<ks::RARec> m_recs;
    std::vector<int32_t> m_slots;
};

void BM_SendKEVVRASTDataFourClients(benchmark::State& state)
{
    ServerSide side;
    if (!side.Ready())
    {
        state.SkipWithError("the terrain's states do not load");
        return;
    }
    for (auto _ : state)
        for (int32_t i = 0; i < kStates; ++i)
        {
            if (i % kStatesPerFrame == 0)
                side.m_engine.GetRACache().ResetFrame();
            for (int32_t slot : side.m_slots)
                benchmark::DoNotOptimize(side.m_engine.SendKEVVRASTData(slot, side.m_recs[size_t(i)], 5, 0, nullptr));
        }
    const uint64_t hits = side.m_engine.GetRACacheHits()[0];
    const uint64_t all = hits + side.m_engine.GetRACacheMisses()[0];
    state.counters["hit%"] = all ? 100.0 * double(hits) / double(all) : 0.0;
    state.counters["states/s"] = benchmark::Counter(double(state.iterations()) * kStates, benchmark::Counter::kIsRate);
    side.m_engine.PrintRACacheHitRatio();
}
BENCHMARK(BM_SendKEVVRASTDataFourClients)->Unit(benchmark::kMillisecond);

// The yardstick: each state framed and compressed once by libzstd.
void BM_ZstdEachStateOnce(benchmark::State& state)
{
    ServerSide side;
    if (!side.Ready())
    {
        state.SkipWithError("the terrain's states do not load");
        return;
    }
    ks::StreamBuffer framed;
    std::vector<uint8_t> out;
    ZSTD_CCtx* context = ZSTD_createCCtx();
    uint64_t in = 0, compressed = 0;
    for (auto _ : state)
        for (const ks::RARec& rec : side.m_recs)
        {
            ks::RAStateFrame frame;
            side.m_renderer.FrameRAState(rec, framed, frame);
            uint32_t t, g;
            std::memcpy(&t, framed.Bytes() + 40, 4);
            std::memcpy(&g, framed.Bytes() + 60 + t, 4);
            const size_t size = 64 + size_t(t) + g;
            out.resize(ZSTD_compressBound(size));
            compressed += ZSTD_compressCCtx(context, out.data(), out.size(), framed.Bytes(), size, 5);
            in += size;
        }
    ZSTD_freeCCtx(context);
    state.counters["ratio%"] = in ? 100.0 * double(compressed) / double(in) : 0.0;
    state.counters["states/s"] = benchmark::Counter(double(state.iterations()) * kStates, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ZstdEachStateOnce)->Unit(benchmark::kMillisecond);

// 3,000 set-EMPTY actions for one client, sent as RA action list batches
// (the list stays, so every iteration sends the same batches).
void BM_BuildMarkBatches(benchmark::State& state)
{
    ServerSide side;
    if (!side.Ready())
    {
        state.SkipWithError("the terrain's states do not load");
        return;
    }
    const int32_t slot = side.m_slots[0];
    for (int32_t i = 0; i < 3000; ++i)
    {
        _RAtomTimePos key;
        key.x = i;
        key.key = uint64_t{1} << 32;
        side.m_renderer.Streaming().Append(slot, ClientAction::WithKey(kActionSetEmpty, key));
    }
    for (auto _ : state)
        for (int32_t first = 0; first < 3000;)
            first += side.m_engine.SendRASTActionList(slot, first, nullptr);
    state.counters["records/s"] = benchmark::Counter(double(state.iterations()) * 3000, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BuildMarkBatches)->Unit(benchmark::kMicrosecond);

// The yardstick: the same 32-byte records (key, kind, padding) copied out of
// their actions.
struct MarkRecord
{
    ks::RARec rec;
    int32_t kind;
    int32_t padding;
};

void BM_MemcpyMarkRecords(benchmark::State& state)
{
    std::vector<ClientAction> actions(3000);
    std::vector<MarkRecord> records(3000);
    for (auto _ : state)
    {
        for (size_t i = 0; i < actions.size(); ++i)
        {
            std::memcpy(&records[i].rec, actions[i].payload, sizeof(ks::RARec));
            records[i].kind = int32_t(actions[i].type);
        }
        benchmark::DoNotOptimize(records.data());
        benchmark::ClobberMemory();
    }
    state.counters["records/s"] = benchmark::Counter(double(state.iterations()) * 3000, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MemcpyMarkRecords)->Unit(benchmark::kMicrosecond);
} // namespace
