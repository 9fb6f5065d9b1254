// kvstream-probe: the voxel streaming engine on the voxel stream, from the
// command line.
//
//   kvstream-probe --server --port P [--flood] [--executor record] [--render-actions]
//                  [--periodic-stats] [--streaming-buffer-megs M]
//                  [--kevv FILE [--dump D] [--wait-clients N]]
//       serves "voxel-stream" on P with a stand-in renderer and voxel scene;
//       with --flood it streams render data (RA_UNCOMPR_DATA, compressed
//       when that pays) to every client each frame and never completes a
//       frame. Each client of slot N owns entity 100 + N; the stand-in
//       renderer prints the bubbles and entity transforms it receives.
//       Received interaction events are executed each frame: with
//       --executor record each call is printed, without one they are
//       dropped. With --render-actions the stand-in renderer gives every
//       client, each frame, actions of every render data family and a
//       completed frame. With --periodic-stats it prints every client's sent
//       data every 500 ms. With --kevv the real volume renderer plays the
//       stream file instead and streams its nodes to every client (all
//       looking at the same spot), from the frame N clients are connected
//       (--wait-clients, default 0); each second it prints each client's
//       mirrored EMPTY and NOSURF counts, at the end the RA cache's hit
//       ratio, and with --dump writes every RAtom state of the file to D
//       (KevvSide.h)
//   kvstream-probe --client HOST:P [--skip-index] [--streaming-buffer-megs M | --loader-chunks N]
//                  [--dump D]
//       streams to the server with a fixed camera; with --skip-index one
//       message index is skipped after the first second. --loader-chunks
//       sizes the message loader in 2 kB chunks instead of megabytes, for
//       loaders smaller than one. With --dump a
//       client volume renderer takes what the server streams; each second
//       and at the end the client prints its EMPTY and NOSURF counts, and at
//       the end writes the RAtom states it holds to D
//   kvstream-probe voxel-stats X.kv
//       loads the file as the voxel data of physics object 0, named after
//       the file, prints its voxel statistics and exits
//
// Both run frames every 5 ms (after a stall at that pace again, without
// catching up) until SIGINT or SIGTERM and print, each second,
// the camera infos received, the flow states, the data limit and the
// message-index tests. Exit status: 0, 1 when the stream failed or the file
// did not load, 2 for bad arguments.

#include "Core/System/LogSetup.h"
#include "Database/KvScene.h"
#include "Database/Layer.h"
#include "Core/Thread/Dispatcher.h"
#include "Network/Stream/ClientStream.h"
#include "Tools/kvstream-probe/KevvSide.h"
#include "game_core/kvStreaming.h"
#include "game_core/kvStreamingVoxelStats.h"
#include "kv_t/PrintStream.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace ke;
using namespace ke::kvstreaming;

constexpr uint32_t kVersion = 8;
constexpr int kBadArguments = 2;
constexpr int kFailed = 1;
constexpr auto kFrame = std::chrono::milliseconds(5);

std::atomic<bool> g_stop{false};

struct Options
{
    bool server = false;
    bool client = false;
    std::string host;
    uint16_t port = 0;
    bool flood = false;
    bool periodicStats = false;
    bool skipIndex = false;
    bool recordExecutor = false;
    bool renderActions = false;
    std::string kevv;
    std::string dump;
    int32_t waitClients = 0;
    uint64_t megs = 96;
    uint64_t loaderChunks = 0;
};

// A whole decimal number from `min` to `max`.
bool ParseCount(const char* text, uint64_t min, uint64_t max, uint64_t& out)
{
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (*text == '\0' || *end != '\0' || value < min || value > max)
        return false;
    out = value;
    return true;
}

bool ParsePort(const char* text, uint16_t& port)
{
    uint64_t value = 0;
    if (!ParseCount(text, 1, 65535, value))
        return false;
    port = static_cast<uint16_t>(value);
    return true;
}

bool ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string name = argv[i];
        const bool hasValue = i + 1 < argc;
        if (name == "--server")
            options.server = true;
        else if (name == "--flood")
            options.flood = true;
        else if (name == "--periodic-stats")
            options.periodicStats = true;
        else if (name == "--skip-index")
            options.skipIndex = true;
        else if (name == "--render-actions")
            options.renderActions = true;
        else if (name == "--executor" && hasValue)
        {
            if (std::strcmp(argv[++i], "record") != 0)
                return false;
            options.recordExecutor = true;
        }
        else if (name == "--kevv" && hasValue)
            options.kevv = argv[++i];
        else if (name == "--dump" && hasValue)
            options.dump = argv[++i];
        else if (name == "--wait-clients" && hasValue)
        {
            uint64_t count = 0;
            if (!ParseCount(argv[++i], 1, kMaxClients, count))
                return false;
            options.waitClients = static_cast<int32_t>(count);
        }
        else if (name == "--port" && hasValue)
        {
            if (!ParsePort(argv[++i], options.port))
                return false;
        }
        else if (name == "--client" && hasValue)
        {
            const std::string address = argv[++i];
            const size_t colon = address.rfind(':');
            if (colon == std::string::npos || colon == 0 || !ParsePort(address.c_str() + colon + 1, options.port))
                return false;
            options.client = true;
            options.host = address.substr(0, colon);
        }
        else if (name == "--streaming-buffer-megs" && hasValue)
        {
            if (!ParseCount(argv[++i], 0, 65536, options.megs))
                return false;
        }
        else if (name == "--loader-chunks" && hasValue)
        {
            if (!ParseCount(argv[++i], 1, 65536 * (1048576 / MessageLoader::kChunkBytes), options.loaderChunks))
                return false;
        }
        else
            return false;
    }
    const bool serverOnly = options.recordExecutor || options.renderActions || !options.kevv.empty();
    return options.server != options.client && options.port != 0 && (options.server || !serverOnly) &&
           (options.client || options.loaderChunks == 0) &&
           !(options.renderActions && !options.kevv.empty()) &&
           (options.client || options.dump.empty() || !options.kevv.empty()) &&
           (options.waitClients == 0 || !options.kevv.empty());
}

void PrintToStdout(const char* text)
{
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// The voxel scene's stand-in: a camera 2 m up, looking down -Z.
struct FixedScene final : IVoxelScene
{
    ViewCamera CurrentViewCamera() override
    {
        ViewCamera camera;
        camera.pos[1] = camera.mtx[13] = 2.0f * 8192.0f;
        return camera;
    }
};

// The renderer's stand-in on the server: it tells what reached it.
struct PrintingRenderer final : IStreamingRenderer
{
    int ReceivePlayerBubbleOnServer(int32_t clientIndex, const void*, size_t size) override
    {
        std::printf("kvstream-probe: client #%d (%zu B) player bubble received!\n", clientIndex, size);
        return 0;
    }
    int ReceiveEntityTransform(uint32_t serverEntityId, const KvTransform& transform, bool) override
    {
        std::printf("kvstream-probe: entity #%u moved to (%g, %g, %g)\n", serverEntityId, transform.matrix[12],
                    transform.matrix[13], transform.matrix[14]);
        return 0;
    }

    // With --render-actions every client gets, each frame, actions of every
    // family for entity 100 + its slot and entity 7, and RA states of 4,000
    // TSegm bytes and 2,000 geometry bytes whose first byte is the state's x.
    using Action = std::array<uint8_t, 88>;
    std::vector<Action> lists[kMaxClients];

    static Action Make(uint32_t kind, uint32_t first, int32_t x = 0)
    {
        Action action{};
        std::memcpy(action.data(), &kind, 4);
        std::memcpy(action.data() + 8, &first, 4);
        if (kind == 0 || kind >= 9)
        {
            RARec rec = RARec::Empty();
            rec.pos = {x, 1, 2, 3, 0, 7};
            rec.timeFrom = 0;
            rec.timeTo = 5;
            std::memcpy(action.data() + 8, &rec, sizeof rec);
            const uint16_t childMarks = 5;
            std::memcpy(action.data() + 32, &childMarks, 2);
        }
        return action;
    }
    void QueueFrame(int32_t slot)
    {
        std::vector<Action>& list = lists[slot];
        list.push_back(Make(1, 4));
        list.push_back(Make(3, 0));
        for (uint32_t id : {static_cast<uint32_t>(100 + slot), 7u})
            list.push_back(Make(5, id));
        for (uint32_t id : {static_cast<uint32_t>(100 + slot), 7u})
            list.push_back(Make(7, id));
        for (int32_t i = 0; i < 60; ++i)
            list.push_back(Make(9 + i % 6, 0, i));
        list.push_back(Make(0, 0, 42));
        list.push_back(Make(15, 0));
    }
    int32_t GetClientListCount(int32_t slot) override { return static_cast<int32_t>(lists[slot].size()); }
    const uint8_t* GetClientListItem(int32_t slot, int32_t i) override
    {
        return i >= 0 && i < GetClientListCount(slot) ? lists[slot][i].data() : nullptr;
    }
    void RemoveClientListItems(int32_t slot, int32_t n) override
    {
        lists[slot].erase(lists[slot].begin(), lists[slot].begin() + std::min(n, GetClientListCount(slot)));
    }
    RAStateLookup FrameRAState(const RARec& rec, StreamBuffer& out, RAStateFrame& frame) override
    {
        constexpr uint32_t t = 4000;
        constexpr uint32_t g = 2000;
        frame.tsegmFormat = "R8G8B8A8";
        if (out.Upsize(64 + t + g, false, __FILE__, __LINE__, kSuspiciousBytes) != 0)
            return RAStateLookup::TSegmFailed;
        uint8_t* p = out.Bytes();
        std::memset(p + 28, 0, 16);
        std::memcpy(p + 40, &t, 4);
        for (uint32_t i = 0; i < t; ++i)
            p[44 + i] = static_cast<uint8_t>(i / 40);
        p[44] = static_cast<uint8_t>(rec.pos.x);
        std::memset(p + 44 + t, 0, 16);
        std::memcpy(p + 60 + t, &g, 4);
        for (uint32_t i = 0; i < g; ++i)
            p[64 + t + i] = static_cast<uint8_t>(i % 8);
        return RAStateLookup::Framed;
    }
};

void PrintExecutedEvent(const InteractionEvent& e, int64_t clientId)
{
    std::printf("kvstream-probe: execute client=%lld stroke=%d ray_wc.o=(%g, %g, %g) ray_wc.d=(%g, %g, %g) "
                "ray_wc.l=%g prev_tool_id=%d tool_id=%d tool_embed_cf=%g r[0]=%g r[1]=%g\n",
                static_cast<long long>(clientId), e.strokeId, e.rayOrigin[0], e.rayOrigin[1], e.rayOrigin[2],
                e.rayDirection[0], e.rayDirection[1], e.rayDirection[2], e.rayLength, e.prevToolId, e.toolId,
                e.toolEmbedCf, e.radius[0], e.radius[1]);
}

void PrintFlow(const char* who, const FlowControl::FlowRecord& flow)
{
    std::printf("%s flow: final %s x%.2f, local %s x%.2f, data limit %lld B/s\n", who,
                FlowControl::FlowStateName(flow.summary.finalState, false), flow.summary.finalFraction,
                FlowControl::FlowStateName(flow.summary.localState, false), flow.summary.localFraction,
                static_cast<long long>(flow.dataVolume.limit));
}

void PrintIndexTests(_KvStreaming& engine)
{
    uint64_t succeeded;
    uint64_t failed;
    {
        std::lock_guard<std::mutex> guard(engine.GetStreamingMutex());
        succeeded = engine.GetIndexTest().succeeded;
        failed = engine.GetIndexTest().failed;
    }
    std::printf("Successful message index tests: %llu, failed tests: %llu\n",
                static_cast<unsigned long long>(succeeded), static_cast<unsigned long long>(failed));
}

template <typename FrameFn, typename ReportFn>
void RunFrames(Dispatcher& main, FrameFn frame, ReportFn report)
{
    auto next = std::chrono::steady_clock::now();
    auto nextReport = next + std::chrono::seconds(1);
    while (!g_stop.load())
    {
        main.Invoke("voxel streaming frame", frame);
        const auto now = std::chrono::steady_clock::now();
        if (now >= nextReport)
        {
            nextReport += std::chrono::seconds(1);
            main.Invoke("voxel streaming report", report);
            std::fflush(stdout);
        }
        // After a stall (a stopped process, a busy machine) the frames go on
        // at their pace instead of catching up back to back, as a program's
        // frames would.
        next = std::max(next, std::chrono::steady_clock::now()) + kFrame;
        std::this_thread::sleep_until(next);
    }
}

int RunServer(const Options& options, Dispatcher& main)
{
    _KvStreaming& engine = Engine();
    PrintingRenderer renderer;
    std::unique_ptr<kvprobe::KevvServer> kevv;
    if (!options.kevv.empty())
    {
        kevv = std::make_unique<kvprobe::KevvServer>();
        if (!kevv->Open(options.kevv.c_str()))
            return kFailed;
    }
    FixedScene scene;
    if (options.recordExecutor)
        engine.SetInteractionExecutor(&PrintExecutedEvent);
    if (kevv)
        engine.SetRenderer(&kevv->Renderer());
    else
        engine.SetRenderer(&renderer);
    engine.SetVoxelScene(&scene);
    network::ServerStreamConfig config;
    config.name = "voxel-stream";
    config.port = options.port;
    config.streamingVersion = kVersion;
    config.maxConnections = 8;
    config.extraConnections = 1;
    auto server = network::CreateServerStream(
        config, 0, [&engine](network::IKvServer*, network::IKvServer::StateSignalType&,
                             network::IKvServer::MessageSignalType& messages) {
            messages.Connect(&engine, &_KvStreaming::OnServerMessage);
        });
    if (!server)
        return kFailed;
    engine.SetUpServer(server.get(), options.megs);
    engine.DebugEvalCtorToInitTime("kvstream-probe: ");
    engine.SetPeriodicStats(options.periodicStats);
    std::printf("kvstream-probe: serving voxel-stream on port %u\n", options.port);
    std::fflush(stdout);

    std::vector<uint8_t> renderData(40000);
    for (size_t i = 0; i < renderData.size(); ++i)
        renderData[i] = static_cast<uint8_t>((i / 16) * 7 + (i % 5));
    uint64_t frame = 0;
    bool playing = false;
    RunFrames(
        main,
        [&]() {
            if (frame == 0)
                engine.DebugEvalCtorToFrameTime("kvstream-probe: ");
            const ClientLists& current = engine.GetClientLists();
            for (int32_t j = 0; j < current.currentCount && options.renderActions; ++j)
                if (current.current[j].index >= 0)
                    renderer.QueueFrame(current.current[j].index);
            int32_t connected = 0;
            for (int32_t j = 0; j < current.currentCount; ++j)
                connected += current.current[j].index >= 0 ? 1 : 0;
            playing = playing || connected >= options.waitClients;
            if (kevv && playing)
                kevv->Frame(frame);
            engine.DoServerClientStreaming(true, frame);
            engine.ExecuteClientInteracionEventsMessages();
            for (int32_t j = 0; j < current.currentCount; ++j)
                if (current.current[j].index >= 0)
                    engine.GetClientRecord(current.current[j].index).ownEntity = 100 + current.current[j].index;
            if (frame++ % 8 == 0)
                engine.PublishStatsToKELog();
            if (!options.flood)
                return;
            const ClientLists& lists = engine.GetClientLists();
            int32_t indices[kMaxClients];
            int32_t count = 0;
            for (int32_t j = 0; j < lists.currentCount; ++j)
                if (lists.current[j].index >= 0)
                    indices[count++] = lists.current[j].index;
            if (count > 0)
            {
                renderData[0] = static_cast<uint8_t>(frame);
                engine.SendMessageTo(indices, count, RA_UNCOMPR_DATA, RA_COMPR_DATA, renderData.data(),
                                     static_cast<uint32_t>(renderData.size()), nullptr);
            }
        },
        [&]() {
            const ClientLists& lists = engine.GetClientLists();
            std::printf("kvstream-probe: %d client(s)\n", lists.currentCount);
            for (int32_t j = 0; j < lists.currentCount; ++j)
            {
                const int32_t index = lists.current[j].index;
                if (index < 0)
                    continue;
                const ClientRecord& rec = engine.GetClientRecord(index);
                std::printf("client GID=%llu ctx=%d: camera infos received: %lld\n",
                            static_cast<unsigned long long>(rec.clientId), index,
                            static_cast<long long>(rec.cameraCount));
                PrintFlow("client", rec.flow);
            }
            if (kevv)
                kevv->PrintMirrors();
            PrintIndexTests(engine);
        });
    bool dumped = true;
    main.Invoke("release", [&]() {
        if (kevv)
        {
            engine.PrintRACacheHitRatio();
            kevv->PrintMirrors();
            if (!options.dump.empty())
                dumped = kvprobe::DumpRAStates(kevv->Renderer(), true, options.dump.c_str());
        }
        engine.ReleaseBuffers();
        engine.SetRenderer(nullptr);
    });
    server.reset();
    return dumped ? 0 : kFailed;
}

int RunClient(const Options& options, const std::shared_ptr<Dispatcher>& main)
{
    _KvStreaming& engine = Engine();
    FixedScene scene;
    engine.SetVoxelScene(&scene);
    std::unique_ptr<kvprobe::KevvClient> kevv;
    if (!options.dump.empty())
    {
        kevv = std::make_unique<kvprobe::KevvClient>();
        engine.SetRenderer(&kevv->Renderer());
    }
    {
        std::lock_guard<std::mutex> guard(engine.GetStreamingMutex());
        engine.GetLoader().ReserveChunks(options.loaderChunks != 0 ? options.loaderChunks
                                                                   : options.megs * 1048576 / MessageLoader::kChunkBytes);
    }
    network::ClientStreamConfig config;
    config.host = options.host;
    config.port = options.port;
    config.streamingVersion = kVersion;
    config.connectionTicket = "kvstream-probe";
    auto stream = network::CreateClientStream("voxel-stream", config);
    engine.CreateClient(stream.get(), main);
    engine.DebugEvalCtorToInitTime("kvstream-probe: ");
    stream->Connect();

    uint64_t frame = 0;
    bool skipped = false;
    const auto start = std::chrono::steady_clock::now();
    RunFrames(
        *main,
        [&]() {
            if (options.skipIndex && !skipped && std::chrono::steady_clock::now() - start > std::chrono::seconds(1) &&
                engine.GetSenderMsgIdx() > 0)
            {
                skipped = true;
                engine.SkipSenderMsgIdx();
            }
            if (frame == 0)
                engine.DebugEvalCtorToFrameTime("kvstream-probe: ");
            if (kevv)
                kevv->Frame(frame);
            engine.DoServerClientStreaming(false, frame);
            if (frame++ % 8 == 0)
                engine.PublishStatsToKELog();
        },
        [&]() {
            std::printf("kvstream-probe: stream %s, camera infos received: %llu\n",
                        network::ClientStream::StateName(stream->GetClientState()),
                        static_cast<unsigned long long>(engine.GetStats().recvCamInfos));
            PrintFlow("own", engine.GetOwnFlowRecord());
            if (kevv)
                kevv->PrintMarks();
            PrintIndexTests(engine);
        });
    bool dumped = true;
    main->Invoke("release", [&]() {
        if (kevv)
        {
            kevv->PrintMarks();
            dumped = kvprobe::DumpRAStates(kevv->Renderer(), false, options.dump.c_str());
        }
        engine.ReleaseBuffers();
        engine.SetRenderer(nullptr);
    });
    stream->Disconnect();
    return dumped ? 0 : kFailed;
}

void OnSignal(int)
{
    g_stop.store(true);
}
} // namespace

// One physics object: the file's voxels.
class FileScene : public IVoxelScene
{
public:
    FileScene(std::string name, ke::database::ILayerManager* voxels) : m_name(std::move(name)), m_voxels(voxels) {}
    int32_t PhysObjCount() override { return 1; }
    const char* PhysObjName(int32_t) override { return m_name.c_str(); }
    ke::database::ILayerManager* PhysObjVoxels(int32_t) override { return m_voxels; }

private:
    std::string m_name;
    ke::database::ILayerManager* m_voxels;
};

int PrintVoxelStats(const char* path)
{
    kvOut.SetOutputCallback(&PrintToStdout);
    auto voxels = ke::database::LayerManager::CreateInMemory(13);
    int result = kFailed;
    if (ke::database::ImportKvScene(*voxels, path, nullptr, nullptr))
    {
        FileScene scene(std::filesystem::path(path).stem().string(), voxels.get());
        DebugPrintPhysObjVoxelStats(scene, 0, 0);
        result = 0;
    }
    else
        std::fprintf(stderr, "kvstream-probe: %s did not load\n", path);
    kvOut.SetOutputCallback(nullptr);
    return result;
}

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "voxel-stats") == 0)
    {
        if (argc != 3)
        {
            std::fputs("usage: kvstream-probe voxel-stats X.kv\n", stderr);
            return kBadArguments;
        }
        return PrintVoxelStats(argv[2]);
    }
    Options options;
    if (!ParseOptions(argc, argv, options))
    {
        std::fputs("usage: kvstream-probe --server --port P [--flood] [--executor record] [--render-actions] "
                   "[--periodic-stats] [--streaming-buffer-megs M] [--kevv FILE [--dump D] [--wait-clients N]] | "
                   "kvstream-probe --client HOST:P [--skip-index] [--streaming-buffer-megs M | --loader-chunks N] [--dump D] | "
                   "kvstream-probe voxel-stats X.kv\n",
                   stderr);
        return kBadArguments;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    InitLogger("kvstream-probe", CoreMessageLevel::Info, true, CoreMessageLevel::Info);
    kvOut.SetOutputCallback(&PrintToStdout);
    auto main = std::make_shared<Dispatcher>("main");
    if (!main->Start(nullptr, nullptr, nullptr))
        return kFailed;
    const int result = options.server ? RunServer(options, *main) : RunClient(options, main);
    main->Stop(false);
    main->Join();
    kvOut.SetOutputCallback(nullptr);
    ShutdownLogger();
    return result;
}
