// A rendering client's voxel streaming: the streaming engine made ready to
// receive the server's voxel stream, with its buffer, throttling and
// transform-sync settings from the command line; a server's execution of
// its clients' interaction events on the terrain.

#include "Core/Math/CommandLine.h"
#include "Core/System/Log.h"
#include "Core/Time/ScopeTimeGuard.h"
#include "Network/Stream/ClientStream.h"
#include "Renderer/Renderer.h"
#include "Studio/App/Context.h"
#include "Studio/App/SessionHooks.h"
#include "Studio/Kelvora/FirstScene.h"
#include "Studio/Kelvora/VPuzzleObject.h"
#include "game_core/kvStreaming.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"
#include "proj_demo_interact/ProjCore.h"
#include "proj_demo_interact/ServerInteraction.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

namespace ke::studio
{
namespace
{
namespace flow = kvstreaming::FlowControl;

// A rate option in kbit/s: applied when its whole part is above 0.
void ApplyRate(const CommandLine* options, const char* name, int64_t& rate)
{
    // The cast cuts the fraction off, so 0.9 becomes 0 and leaves rate as it was, as do an absent
    // option, an absent command line and a negative number.
    const auto kbits = static_cast<int64_t>(options ? options->GetOptionDouble(name, 0.0) : 0.0);
    if (kbits <= 0)
        return;
    // One kbit/s is 1000 bits, or 125 bytes, a second, so rate is kept in bytes per second: 8000
    // kbit/s give 1,000,000, printed as 1 MByps.
    rate = kbits * 125;
    const float megabytes = static_cast<float>(rate) / 1.0e6f;
    KE_LOG_INFO("Setting '{}' to {} ({} MByps)", name, kbits, megabytes);
    kvOut.WriteStr("Setting '")
        .WriteStr(name)
        .WriteStr("' to ")
        .WriteStr(kvInt64ToStrGrouped(kbits, 0, 0, ','))
        .WriteStr(" (")
        .WriteStr(std::to_string(megabytes).c_str())
        .WriteStr(" MByps)\n");
}
} // namespace

// A bad latency source leaves the tolerance in the settings untouched, but does not stop the two
// send rates at the end from being applied.
void FirstScene::InitStreamingThrottlingParamsByCommandLine(flow::Settings& settings) const
{
    const CommandLine* options = Options();
    const float tolerance = options ? options->GetOptionFloat("throttling-tolerance", 0.0f) : 0.0f;
    const std::string source = options ? options->GetOption("throttling-latency-source", "sendlag") : "sendlag";
    if (source == "recvlag" || source == "sendlag")
    {
        const bool receiving = source == "recvlag";
        // The tolerance is written even when its option is absent: the value already in the
        // settings then gives way to 0, with the sending lag as the default source.
        settings.SetThrottlingTolerance(tolerance, receiving ? flow::RECEIVING_LAG : flow::SENDING_LAG);
        const char* text = receiving ? "Setting 'throttling-latency-source' to DeviationSource::RECEIVING_LAG"
                                     : "Setting 'throttling-latency-source' to DeviationSource::SENDING_LAG";
        KE_LOG_INFO("{}", text);
        kvOut.SetMsgType(kvMsgGreen).WriteStr(text).WriteStr("\n").SetMsgType(kvMsgGrey);
    }
    else
    {
        KE_LOG_ERROR("Invalid parameter for 'throttling-latency-source', must be 'recvlag' or 'sendlag'");
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("FirstScene::InitStreamingThrottlingParamsByCommandLine: Invalid parameter for "
                      "'throttling-latency-source', must be 'recvlag' or 'sendlag'\n")
            .SetMsgType(kvMsgGrey);
    }
    // Each rate keeps the value it came with unless its option yields at least 1 kbit/s; the two
    // are not compared with each other.
    ApplyRate(options, "stalling-send-kbits-per-sec", settings.stallingSendRate);
    ApplyRate(options, "min-send-kbits-per-sec", settings.minSendRate);
}

// The message buffer is reserved, the old receive state dropped and the renderer set before
// CreateClient, so that a new client starts on an engine ready to take its messages.
void FirstScene::InitStreamingToThisClient()
{
    KE_SCOPE_TIME_GUARD(0.1, "InitStreamingToThisClient", false, 5.0, ScopeTimeGuard::kNoFrame, 1.0);
    kvstreaming::_KvStreaming& engine = kvstreaming::Engine();
    engine.DebugEvalCtorToInitTime("FirstScene::InitStreamingToThisClient: ");
    const CommandLine* options = Options();
    const int32_t megs = options ? options->GetOptionInt("streaming-buffer-megs", 96) : 96;
    KE_LOG_INFO("Voxel stream message loader buffer size is set to {} MB (going below 40 MB may be dangerous if "
                "clients get stuck for a while and messages pile up)",
                megs);
    {
        // The braces end the lock right after the reservation, so the calls below do not run under
        // this guard.
        std::lock_guard<std::mutex> guard(engine.GetStreamingMutex());
        // Each MB counts as 512 chunks, so the default 96 reserves 49,152. A negative option
        // reserves 0, and the widening comes before the product so that it cannot overflow 32
        // bits.
        engine.GetLoader().ReserveChunks(uint64_t(megs > 0 ? megs : 0) * 512);
    }
    engine.ResetClientReceiveState();
    engine.SetRenderer(&KERendVolume::_KEVVRenderer::Get());
    // Only the Connected state counts as running; a stream in another state takes the same branch
    // as no stream at all.
    const network::ClientStream* running = engine.GetClientStream();
    if (running && running->GetClientState() == network::ClientStream::ClientState::Connected)
        kvOut.WriteStr("Client seems to be running already - skipping..\n");
    else
    {
        kvOut.WriteStr("Client will be started now..\n");
        // A process without a client session (a test) has no stream to receive on.
        const auto& voxelStream = GetSessionHooks().clientVoxelStream;
        // An unset hook and a hook that returns null end alike: no client is created, yet the
        // settings below are still filled in.
        if (network::ClientStream* stream = voxelStream ? voxelStream() : nullptr)
            engine.CreateClient(stream, GetContext().GetMainDispatcher());
    }
    InitStreamingThrottlingParamsByCommandLine(engine.GetSettingsTemplate());
    engine.SetTransformSyncLimit(options ? options->GetOptionInt("client-transf-sync-limit", 0) : 0);
}

// The binding has to succeed first, because the engine is then handed the same kvProjCore. On
// false, neither the event handling nor the invalidation callback has been installed.
bool FirstScene::ServeClientInteractEvents()
{
    database::LayerManager* manager = GetCollectionLayerManager(kCollectionCommon);
    if (!manager || !DemoBindCollection(kvProjCore, V_COLLECTION_COMMON, *manager))
    {
        KE_LOG_WARN("FirstScene: the terrain has no \"volume\" layer; clients cannot edit it");
        return false;
    }
    DemoServeClientInteractEvents(kvstreaming::Engine(), kvProjCore);
    // The clients are told to drop what an edit changed, and the server's
    // renderer reads it again.
    kvProjCore.invalidateByPrim = [](const KvCapsule& capsule, uint64_t collections) {
        // The lambda captures nothing and looks the renderer up on each call, so it does not
        // depend on this scene's lifetime.
        KERendVolume::_KEVVRenderer::Get().InvalidateCapsule(capsule, 0, {collections, 0}, 3, 1);
    };
    return true;
}

void FirstScene::StartServerStreaming(network::IKvServer& server)
{
    const CommandLine* options = Options();
    // A value below 1 is raised to 1 on its way to SetUpServer, whereas InitStreamingToThisClient
    // lets the same option go down to 0.
    const int32_t megs = options ? options->GetOptionInt("streaming-buffer-megs", 96) : 96;
    kvstreaming::Engine().SetRenderer(&KERendVolume::_KEVVRenderer::Get());
    // The session sets the engine up as the stream starts listening, so that
    // nothing a client sends early is lost; only another stream is taken on.
    if (kvstreaming::Engine().GetServerStream() != &server)
        kvstreaming::Engine().SetUpServer(&server, uint64_t(std::max(megs, 1)));
    // An object made earlier is kept. AllocVRAMResources allocates nothing once this object
    // exists, so a scene that needs both has to allocate first.
    if (!m_vpuzzle)
        m_vpuzzle = std::make_unique<VPuzzleObject>(renderer::GetRenderer(), options);
    m_vpuzzle->SetServer(true);
    m_serverStreaming = true;
}
} // namespace ke::studio
