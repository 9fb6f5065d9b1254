// Render data over the voxel stream from a server renderer playing the 4 km
// terrain: SendKEVVRASTData of each of 512 RAtom states to four clients
// (level 5, the cache shared within each frame of 128 states) next to
// libzstd compressing each state's framed bytes once, building the RA
// action list messages of 3,000 mark actions next to memcpy of their
// records, and a client's engine storing the 512 RA data messages in its
// renderer next to the state deserialisers taking the same bytes alone;
// and a new client joining a server renderer that plays the terrain, timed
// until it holds every node and mark the server streams for its view.

#include "Network/Stream/IKvServer.h"
#include "Support/NullServerStream.h"
#include "game_core/kvStreaming.h"
#include "game_core/kvStreamingRenderData.h"
#include "kvRendKEVV/KEVVRendContext.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kvRendKEVV/KEVVTSegm.h"
#include "kvRendKEVV/KEVVVram.h"
#include "kvRendScene/kvRendVolumeVideo/PrecompiledRAtomManag.h"

#include <benchmark/benchmark.h>
#include <zstd.h>

#include <chrono>
#include <cmath>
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
        const int32_t source = m_renderer.SourceMan().CreateSource();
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
    ke::bench::NullServerStream m_server;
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

// The 512 states as uncompressed RA data messages to one client, and a
// client renderer whose source and entity map the server's.
class ClientSide
{
public:
    explicit ClientSide(ServerSide& server)
    {
        server.m_server.keep = true;
        for (const ks::RARec& rec : server.m_recs)
            server.m_engine.SendKEVVRASTData(server.m_slots[0], rec, 0, 0, nullptr);
        server.m_server.keep = false;
        messages = std::move(server.m_server.kept);
        m_renderer.Init(&m_context);
        m_renderer.Streaming().isClientRenderer = 1;
        m_engine.SetRenderer(&m_renderer);
        const ks::RARec& first = server.m_recs[0];
        const _KEVVRenderer::_Entity* entity = server.m_renderer.GetLiveEntity(first.pos.entityId);
        const _KEVVRenderer::_Source* source = server.m_renderer.GetSource(entity->sourceId);
        const int8_t levels[2] = {int8_t(source->streamInfo.minLevel), int8_t(source->streamInfo.maxLevel)};
        const int32_t clientSource =
            m_engine.InitGPUClientSource(uint32_t(entity->sourceId), levels, source->streamInfo.boxDC, -1);
        const int32_t clientEntity = m_renderer.CreateEntity(clientSource, -1);
        m_renderer.SetServerEntityMap(first.pos.entityId, clientEntity);
    }
    ~ClientSide()
    {
        m_engine.SetRenderer(nullptr);
        m_renderer.RemoveAll();
    }

    std::vector<std::vector<uint8_t>> messages;
    _KEVVRendContext m_context;
    _KEVVRenderer m_renderer;
    ks::_KvStreaming m_engine;
};

void BM_ApplyRAData(benchmark::State& state)
{
    ServerSide server;
    if (!server.Ready())
    {
        state.SkipWithError("the terrain's states do not load");
        return;
    }
    ClientSide client(server);
    // Sent again, each message replaces the state it stored before.
    for (auto _ : state)
        for (const std::vector<uint8_t>& message : client.messages)
            client.m_engine.UseKEVVMessage(message.data(), false);
    // Every message became a state of the client's stream.
    const _KEVVRenderer::_Source* source = client.m_renderer.GetSource(0);
    state.counters["stored"] = source && source->inStream ? source->inStream->GetTimelineMan().GetCount() : 0;
    state.counters["states/s"] =
        benchmark::Counter(double(state.iterations()) * double(client.messages.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ApplyRAData)->Unit(benchmark::kMillisecond);

// The yardstick: the same TSegm and geometry bytes into one state's element
// lists and released again.
void BM_StateDeserialisersAlone(benchmark::State& state)
{
    ServerSide server;
    if (!server.Ready())
    {
        state.SkipWithError("the terrain's states do not load");
        return;
    }
    ClientSide client(server);
    _PrecompiledRAtomManag stream{&CoderMan::Get()};
    for (auto _ : state)
        for (const std::vector<uint8_t>& message : client.messages)
        {
            const uint8_t* p = message.data() + ks::kMessageHeaderBytes;
            Manag::_RAtomStateRec rec;
            rec.Reset(0, 1);
            uint32_t t, g;
            std::memcpy(&rec.tsegms.header, p + 28, 16);
            std::memcpy(&t, p + 40, 4);
            std::memcpy(&rec.geom.header, p + 44 + t, 16);
            std::memcpy(&g, p + 60 + t, 4);
            // Element lists, whatever storage form the headers name, as a
            // client stores them.
            rec.tsegms.header.flags &= Manag::kEncodingMask;
            rec.geom.header.flags &= Manag::kEncodingMask;
            rec.tsegms.AddTSegmsFromBuffer(stream.GetSizedElmMan(rec.tsegms.GetTSegmSize()), p + 44, int32_t(t), false);
            rec.geom.AddGChunksFromBuffer(stream.GetSizedElmMan(rec.geom.GetGChunkSize()), p + 64 + t, int32_t(g),
                                          false);
            rec.tsegms.Release(stream.GetSizedElmMan(rec.tsegms.GetTSegmSize()), false);
            rec.geom.Release(stream.GetSizedElmMan(rec.geom.GetGChunkSize()), false);
        }
    state.counters["states/s"] =
        benchmark::Counter(double(state.iterations()) * double(client.messages.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StateDeserialisersAlone)->Unit(benchmark::kMillisecond);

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

// A server renderer playing the terrain frame by frame as kevvrender does
// (the phases, a load budget, every client looking from 60 m up at
// (100, 200) m), its engine keeping each message it sends for delivery.
class PlayingServer
{
public:
    PlayingServer()
    {
        m_renderer.Init(&m_context);
        const int32_t viewport[2] = {1920, 1080};
        const int32_t hints[2] = {17, 23};
        m_renderer.SetCommonParams(131072, 1.7453293f, viewport, hints, -1, -1);
        m_renderer.Streaming().isServerRenderer = 1;
        KEVVVram& vram = m_context.GetVram();
        vram.AddMaterial(0, _RAtomTSegmMan::_Mat::TEXTURE_RGBA8888, 64 * 64, 64 * 64, 64);
        vram.AddBuffer(1, 4096 * KEVVVram::kGelmsPerChunk);
        LoadBudget& budget = m_context.GetLoadBudget();
        budget.SetUseTimeLimit(1);
        budget.SetBudgets(50000, 8000);
        budget.SetAdaptToCamera(1);
        budget.SetMotionScales(4.0f, 0.2f);
        const float yaw = 0.7853982f, pitch = -0.6f;
        const float cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
        const float rows[3][3] = {{cy, 0, -sy}, {sy * sp, cp, cy * sp}, {sy * cp, -sp, cy * cp}};
        _KEVVRendContext::ViewCamera& view = m_context.GetViewCamera();
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                view.pose[r * 4 + c] = rows[r][c];
        view.pose[12] = 100.0f * 8192;
        view.pose[13] = 60.0f * 8192;
        view.pose[14] = 200.0f * 8192;
        view.hFovDeg = 100.0f;
        view.vFovDeg = 65.0f;
        m_context.SetViewport(viewport[0], viewport[1]);

        CoderMan& coders = CoderMan::Get();
        const int32_t index = coders.CreateStream();
        Manag* stream = coders.GetStream(index);
        if (!stream || stream->OpenFile(KE_BENCH_TERRAIN, Manag::STREAM_IN_FILE, 0, 255) < 0 ||
            stream->_LoadFileHeader(0) != 0)
            return;
        const int32_t source = m_renderer.SourceMan().CreateSource();
        Manag::StreamRootInfo info;
        stream->CalcStreamRootInfo(info);
        if (m_renderer.SetSource(source, stream, index, info.maxLevel, 0) != 0)
            return;
        const int32_t entity =
            m_renderer.CreateEntity(source, m_renderer.CalculateOptimalVVEntityRootNodeSdp(source, nullptr));
        _KEVVRenderer::_Entity* live = m_renderer.GetLiveEntity(entity);
        if (!live)
            return;
        live->playback.InitFrames(0);
        m_engine.SetRenderer(&m_renderer);
        m_engine.SetUpServer(&m_server, 16);
        m_server.keep = true;
        m_ready = true;
    }
    ~PlayingServer()
    {
        m_engine.SetServerStream(nullptr);
        m_engine.SetRenderer(nullptr);
        m_renderer.RemoveAll();
        CoderMan::Get().DestroyAllStreams();
    }
    bool Ready() const { return m_ready; }

    // One frame's phases and streaming; the messages it sent are in
    // m_server.kept.
    void Frame()
    {
        m_renderer.StartFrame(m_frame, m_frame * kFrameUs);
        m_renderer.SetFrameIndex(m_frame);
        m_context.GetLoadBudget().Update(double(m_frame * kFrameUs) * 1e-6);
        m_loader.SetTargetFormat(m_context.GetVram().TSegms().GetMat(0)->format,
                                 VRAMMultiDataConsumer::kDefaultEtc2Effort);
        m_renderer.LoadPhase(m_loader);
        m_loader.FlushTSegms();
        m_loader.FlushGChunks();
        m_renderer.QueuePendingSources();
        m_renderer.QueuePendingEntityInfos();
        m_renderer.QueuePendingTransforms(false);
        m_renderer.QueuePendingDynamics(false);
        m_renderer.ScanPhase(float(kFrameUs) * 1e-6f);
        m_renderer._ReleaseFreedNodes();
        m_renderer.NotifyClients(true);
        m_engine.DoServerClientStreaming(true, m_frame);
        ++m_frame;
    }
    // The renderer's record of the client, null until the engine took it in.
    const ClientRecord* FindClient(uint64_t id) const
    {
        for (int32_t slot = 0; slot < _Streaming::kSlots; ++slot)
            if (m_renderer.Streaming().GetClientRec(slot).gid == id)
                return &m_renderer.Streaming().GetClientRec(slot);
        return nullptr;
    }

    static constexpr int64_t kFrameUs = 5000;

    // The server draws nothing: every batch is taken and dropped.
    struct NullLoader final : VRAMMultiDataConsumer
    {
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

    _KEVVRendContext m_context;
    _KEVVRenderer m_renderer;
    NullLoader m_loader;
    ke::bench::NullServerStream m_server;
    ks::_KvStreaming m_engine;
    uint64_t m_frame = 0;
    bool m_ready = false;
};

// A client renderer and its engine, fed the server's messages as its
// network thread would be.
struct JoiningClient
{
    JoiningClient()
    {
        m_renderer.Init(&m_context);
        m_renderer.Streaming().isClientRenderer = 1;
        m_renderer.Streaming().GetClientRec(0).gid = uint64_t(-3);
        m_engine.SetRenderer(&m_renderer);
        std::lock_guard<std::mutex> guard(m_engine.GetStreamingMutex());
        m_engine.GetLoader().ReserveChunks(uint64_t{16} * 1048576 / ks::MessageLoader::kChunkBytes);
    }
    ~JoiningClient()
    {
        m_engine.SetRenderer(nullptr);
        m_renderer.RemoveAll();
    }
    // The client half of a streaming frame without a stream to the server
    // (what the client would send back goes nowhere anyway): the messages
    // that arrived are ordered and applied.
    void Frame(uint64_t frame)
    {
        m_renderer.StartFrame(frame, int64_t(frame) * PlayingServer::kFrameUs);
        m_renderer.SetFrameIndex(frame);
        const int64_t now = m_engine.EngineNowUs();
        m_engine.StartClientServerStreamingFrame(false, frame, now);
        m_engine.IngestAccumulatedMessages(false, now);
    }
    // States held and marks set over every source.
    void Count(uint64_t& states, uint64_t& empty, uint64_t& nosurf)
    {
        states = empty = nosurf = 0;
        for (int32_t s = 0; s < m_renderer.Sources().GetHighWaterMark(); ++s)
            if (const _KEVVRenderer::_Source* source = m_renderer.GetSource(s))
            {
                if (source->inStream)
                    states += uint64_t(source->inStream->GetTimelineMan().GetCount());
                empty += source->emptyMarks.GetEntryCount();
                nosurf += source->nosurfMarks.GetEntryCount();
            }
    }

    _KEVVRendContext m_context;
    _KEVVRenderer m_renderer;
    ks::_KvStreaming m_engine;
};

// Whether a frame sent the client anything beyond its end-of-frame marker.
bool SentMoreThanFrameEnd(const std::vector<std::vector<uint8_t>>& sent)
{
    for (const std::vector<uint8_t>& message : sent)
    {
        ks::MessageHeader header;
        std::memcpy(&header, message.data(), sizeof header);
        if (header.type != ks::FRAME_COMPLETED)
            return true;
    }
    return false;
}

// Each iteration a new client joins the playing server (the one before it
// leaves) and frames run until a frame in which the server queued and sent
// it nothing but the end of the frame, with the client's EMPTY and NOSURF
// marks equal to the server's mirror of them: the client then holds the
// terrain at the detail its view gets.
void BM_NewClientTimeToFullDetail(benchmark::State& state)
{
    PlayingServer server;
    if (!server.Ready())
    {
        state.SkipWithError("the terrain does not open");
        return;
    }
    constexpr int32_t kMaxFrames = 20000;
    const double netTimes[8] = {};
    uint64_t nextId = 1, frames = 0, states = 0, empty = 0, nosurf = 0;
    std::chrono::steady_clock::duration joining{};
    for (auto _ : state)
    {
        state.PauseTiming();
        auto client = std::make_unique<JoiningClient>();
        server.m_server.clients.assign(1, nextId);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        int32_t frame = 0;
        bool full = false;
        while (!full && frame < kMaxFrames)
        {
            server.Frame();
            std::vector<std::vector<uint8_t>> sent = std::move(server.m_server.kept);
            server.m_server.kept.clear();
            for (const std::vector<uint8_t>& message : sent)
                client->m_engine.OnClientBinMessage(message.data(), message.size(), netTimes);
            client->Frame(uint64_t(frame));
            ++frame;
            const ClientRecord* record = server.FindClient(nextId);
            if (!record || record->count > 0 || SentMoreThanFrameEnd(sent))
                continue;
            client->Count(states, empty, nosurf);
            full = empty == record->emptyMarks.GetEntryCount() && nosurf == record->nosurfMarks.GetEntryCount();
        }
        joining += std::chrono::steady_clock::now() - start;
        state.PauseTiming();
        if (!full)
        {
            state.SkipWithError("the client never caught up with the server");
            break;
        }
        frames += uint64_t(frame);
        ++nextId;
        server.m_server.clients.clear();
        server.Frame();
        server.m_server.kept.clear();
        client.reset();
        state.ResumeTiming();
    }
    const double runs = double(state.iterations());
    state.counters["frames"] = runs ? double(frames) / runs : 0.0;
    state.counters["ms"] = runs ? std::chrono::duration<double, std::milli>(joining).count() / runs : 0.0;
    state.counters["states"] = double(states);
    state.counters["EMPTY"] = double(empty);
    state.counters["NOSURF"] = double(nosurf);
}
BENCHMARK(BM_NewClientTimeToFullDetail)->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace
