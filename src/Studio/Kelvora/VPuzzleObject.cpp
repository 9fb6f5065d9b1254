// The renderable voxel object's GPU-side holdings and its frame: the volume
// renderer's start and end of frame, its work bounds, scan and load phases.

#include "Studio/Kelvora/VPuzzleObject.h"

#include "Studio/Kelvora/ClientDebugReports.h"
#include "Studio/Kelvora/CollisionSelfTest.h"
#include "Studio/Kelvora/DistanceQueryDisplay.h"
#include "Studio/Kelvora/FirstScene.h"
#include "Studio/Kelvora/PBRLightProbe.h"
#include "Studio/Kelvora/SourceCollectionLoading.h"

#include "Core/Math/CommandLine.h"
#include "Core/System/KELog.h"
#include "Core/System/Log.h"
#include "Core/Time/FrameBudget.h"
#include "Core/Time/ScopeTimeGuard.h"
#include "Graphics/Adapter.h"
#include "Renderer/Material.h"
#include "Renderer/Renderer.h"
#include "Renderer/ShaderGlobals.h"
#include "Renderer/Textures/Texture.h"
#include "Studio/App/TimerScope.h"
#include "game_core/kvStreaming.h"
#include "game_core/kvStreamingServerClient.h"
#include "kvRendKEVV/KEVVRendContext.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kvRendScene/kvRendVolumeSettings.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

namespace ke::studio
{
namespace
{
// The first repeat of the limiter line waits ten periods, and each later one waits a period
// longer.
constexpr int32_t kFirstLimiterPeriods = 10;
constexpr uint32_t kFrameStarted = 1u << 0;
constexpr uint32_t kFrameEnded = 1u << 1;
constexpr double kSaturationLinePeriodMs = 2000.0;
constexpr double kSaturatedUpkeepPeriodMs = 100.0;
constexpr double kPunchThroughPeriodMs = 100.0;
constexpr double kGroupsLinePeriodMs = 30000.0;
constexpr uint16_t kSkipNotRunning = 256;
// The camera ids of the view's own camera on the server and on a client.
constexpr int64_t kServerViewCameraId = -2;
constexpr int64_t kClientViewCameraId = -3;

// The application clock in milliseconds. The periods and time stamps in this file that end in Ms
// are measured on it.
double FrameTimerMs() { return FrameBudget::Get().appTime * 1000.0; }

// Every client the renderer serves is stalling (and there is one).
bool AllClientsSaturated(const KERendVolume::_KEVVRenderer& renderer)
{
    // One client that is not stalling settles the answer as false. The count is needed for the
    // other end: with no real client the loop finds nothing to object to, and the result must
    // still be false, so an empty server counts as flowing.
    int32_t clients = 0;
    for (int32_t slot = 0; slot < KERendVolume::_Streaming::kSlots; ++slot)
    {
        const KERendVolume::ClientRecord& client = renderer.Streaming().GetClientRec(slot);
        if (!client.HoldsRealClient())
            continue;
        if (client.clientState != KERendVolume::_Streaming::kStalling)
            return false;
        ++clients;
    }
    return clients > 0;
}

// The settings view's input colour and the light probes' texel size for
// the voxel shaders.
void PublishShaderInputs()
{
    const KELog& log = KELog::Get();
    renderer::ShaderGlobals& globals = renderer::GetShaderGlobals();
    globals.brightness = log.GetValue("Dev/RendVol/Brightness", 0.0f);
    globals.contrast = log.GetValue("Dev/RendVol/Contrast", 1.0f);
    globals.inputSaturation = log.GetValue("Dev/RendVol/InputSaturation", 0.0f);
    globals.inputGamma = log.GetValue("Dev/RendVol/InputGamma", 1.0f);
    globals.inputContrast = log.GetValue("Dev/RendVol/InputContrast", 1.0f);
    globals.inputBrightness = log.GetValue("Dev/RendVol/InputBrightness", 0.0f);
    const FirstScene* scene = FirstScene::Get();
    if (const LightprobeAgent* agent = scene ? scene->GetLightprobeAgent() : nullptr)
    {
        const std::array<int32_t, 3>& size = agent->TextureSize();
        // The size is held to at least 1 so that a texture without texels does not divide by zero.
        // An axis of 32 texels gives 0.03125.
        globals.lightProbeTexResInv = {1.0f / float(std::max(1, size[0])), 1.0f / float(std::max(1, size[1])),
                                       1.0f / float(std::max(1, size[2])), 0.0f};
    }
}

bool HasLiveEntity(const KERendVolume::_KEVVRenderer& renderer)
{
    // Stops at the first live entity, so the whole table is walked only when there is none.
    for (int32_t id = 0; id < renderer.Entities().table.GetHighWaterMark(); ++id)
        if (renderer.GetLiveEntity(id))
            return true;
    return false;
}
} // namespace

FrameLimits ReadFrameLimits(const CommandLine* options)
{
    FrameLimits limits;
    // Without a command line the struct's own initial values stand, and none of the option
    // defaults below is applied.
    if (!options)
        return limits;
    int64_t prepareMs = options->GetOptionInt("ra-prepare-ms", -1);
    // The second option name is consulted only when the first is absent or negative. For example,
    // 20 under either name gives a window of 20000 us, and neither gives 50000 us. An explicit 0
    // is kept as a window of 0.
    if (prepareMs < 0)
        prepareMs = options->GetOptionInt("ra-compile-ms", -1);
    limits.prepareWindowUs = prepareMs < 0 ? 50000 : prepareMs * 1000;
    // Widened before the multiplication, so the microseconds are computed in 64 bits.
    limits.dynamicWindowUs = int64_t{options->GetOptionInt("ra-prepare-dyn-cam-ms", 8)} * 1000;
    limits.raCompiledLimit = options->GetOptionInt("ra-compile-nodes-max", 50);
    limits.vvNodeLoadLimit = options->GetOptionInt("kevv-load-nodes-max", 1000);
    return limits;
}

double LimiterReportPeriodMs(bool checkupOk, bool flowOk, int32_t n)
{
    // A failed client check outweighs the flow and gives the longest period. With n = 10 the
    // results are 60 s without clients, 8 s with clients and good flow, and 2 s when all of them
    // stall.
    const double period = checkupOk ? (flowOk ? 800.0 : 200.0) : 6000.0;
    return period * n;
}

VPuzzleObject::VPuzzleObject(renderer::Renderer* renderer, const CommandLine* options)
    : RenderObject("VPuzzleObject", renderer::Material::Find("vpuzzle_material")),
      m_limits(ReadFrameLimits(options)),
      m_vertexBuffer(renderer, "ke_vpuzzle")
{
    m_shadowMaterial = renderer::Material::Find("vpuzzle_shadow_material");
    m_outlineMaterial = renderer::Material::Find("vpuzzle_outline_material");
    m_tintMaterial = renderer::Material::Find("vpuzzle_tint_material");
    // The GChunk stream's gelms are drawn one instance each.
    m_vertexBuffer.view.cullBackFaces = false;
    // A missing renderer or a missing adapter counts as the null adapter. The order of the tests
    // matters, as each one guards the pointer that the next follows.
    const bool nullAdapter =
        !renderer || !renderer->adapter || renderer->adapter->GetType() == graphics::AdapterType::Null;
    ReadCameraOptions(options, nullAdapter);
    // The settings view starts from the bounds in use.
    KELog::Get().SetValue("DevRend/RAPrepareMs", static_cast<float>(m_limits.prepareWindowUs / 1000));
    KELog::Get().SetValue("DevRend/RACompileNodesMax", static_cast<float>(m_limits.raCompiledLimit));
    KELog::Get().SetValue("Dev/RAPrep/ShowShadowSubpassRAIndex", -1.0f);
    // The settings view lists this key beside "Dev/Phys/ShowCDPrimitivesDetail"; no setting reads it.
    KELog::Get().SetValue("Dev/Phys/Phys/ShowCDPrimitivesDetail", 1.0f);
}

// The staging image first, then the materials, then the textures and the
// vertex buffer.
VPuzzleObject::~VPuzzleObject()
{
    // Only what must go early is released by hand. The vertex buffer is a member with no reset
    // here, so it is destroyed after this body has finished.
    m_staging.reset();
    m_viewRecords.clear();
    m_tintMaterial.reset();
    m_outlineMaterial.reset();
    m_shadowMaterial.reset();
    m_textures.clear();
}

uint64_t VPuzzleObject::GetGChunkStreamBytes() const
{
    // Gives the capacity of the first stream, not the bytes in use, and 0 while there is no stream
    // or its entry is null.
    return m_vertexBuffer.dataStreams.empty() || !m_vertexBuffer.dataStreams.front()
               ? 0
               : m_vertexBuffer.dataStreams.front()->capacity;
}

// Tells whether a client is connected and, on the server, stamps the clients that reach their
// first frame. EarlyUpdate keeps the answer in m_clientCheckupOk, which later sets how often the
// status lines are printed.
bool VPuzzleObject::FrameStartClientCheckup()
{
    kvstreaming::_KvStreaming& engine = kvstreaming::Engine();
    const bool connected = engine.GetClientLists().currentCount > 0;
    // The exchange sets the mark as it reads it, so the time from construction to the first frame
    // is measured once per object.
    if (!std::exchange(m_ctorToFrameMeasured, true))
        engine.DebugEvalCtorToFrameTime("VPuzzleObject::FrameStartClientCheckup: ");
    if (!m_isServer)
        return connected;
    const int64_t now = engine.EngineNowUs();
    for (int32_t i = 0; i < kvstreaming::kMaxClients; ++i)
    {
        kvstreaming::ClientRecord& record = engine.GetClientRecord(i);
        // Free and released records have no client to stamp, and a time other than -1 means that
        // the client was already reported. Without that last test the line below would be logged
        // every frame.
        if (record.clientId == kvstreaming::kFreeClientId || record.clientId == kvstreaming::kReleasedClientId ||
            record.firstFrameTime != -1)
            continue;
        record.firstFrameTime = now;
        KE_LOG_INFO("VPuzzleObject::FrameStartClientCheckup: On server the client {} with record #{} entered its "
                    "first rendering frame {}ms after it inception (valid={} validClient={})",
                    record.clientId, i, float(double(now - record.connectTime) * 0.001), true, true);
    }
    return connected;
}

void VPuzzleObject::StreamingFrame(uint64_t frame)
{
    kvstreaming::_KvStreaming& engine = kvstreaming::Engine();
    // The streaming runs first, so the figures printed and published below include this frame.
    engine.DoServerClientStreaming(m_isServer, frame);
    const kvstreaming::StreamingStats& stats = engine.GetStats();
    // Frame 0 passes this test and the one for every eighth frame, so both outputs appear on the
    // first frame and not only after a full period.
    if (frame % 5000 == 0)
    {
        kvOut.WriteStr("Frame ").WriteStr(kvUInt64ToStrGrouped(frame, 0, 0, ',')).WriteStr("\n");
        stats.PrintStats(true, stats.recvMsgs);
    }
    if (frame % 8 == 0)
        stats.PublishStatsToKELog();
}

void VPuzzleObject::EarlyUpdate(bool run)
{
    KE_SCOPE_TIME_GUARD(0.003, "EarlyUpdate", false, 5.0, ScopeTimeGuard::kNoFrame, 1.0);
    if (!run)
        return;
    const TimerScope timer("NEW/VPO Early Update");
    // Cleared at the start and set again only after the load phase, so LateUpdate can tell the
    // renderer whether this frame got that far. A frame that does not run leaves the old value in
    // place.
    m_prerenderDone = false;
    // The renderer and the streaming engine count the frames that ran, from 0.
    m_frame = m_framesRun++;
    StartRendererFrame(m_frame);
    // Must be stored before Update, whose report periods depend on it.
    m_clientCheckupOk = FrameStartClientCheckup();
    DebugPrintPerFrameStats();
    // Received motion is dated by this frame's reading of the renderer's clock.
    KERendVolume::_KEVVRenderer::Get().TickStreamClock();
    UpdateSettingsFromUi();
}

void VPuzzleObject::StartRendererFrame(uint64_t frame)
{
    KERendVolume::_KEVVRenderer& renderer = KERendVolume::_KEVVRenderer::Get();
    const auto nowUs = static_cast<int64_t>(FrameTimerMs() * 1000.0);
    renderer.StartFrame(frame, static_cast<uint64_t>(nowUs));
    renderer.SetFrameIndex(frame);
    KERendVolume::_KEVVRenderer::FrameTiming& timing = renderer.CurrentFrameTiming();
    timing.startUs = nowUs;
    // The two marks replace each other, so a record is either started or ended, while its other
    // bits are kept.
    timing.flags = (timing.flags | kFrameStarted) & ~kFrameEnded;
}

void VPuzzleObject::EndFrame()
{
    KERendVolume::_KEVVRenderer& renderer = KERendVolume::_KEVVRenderer::Get();
    KERendVolume::_KEVVRenderer::FrameTiming& timing = renderer.CurrentFrameTiming();
    timing.endUs = static_cast<int64_t>(FrameTimerMs() * 1000.0);
    timing.flags = (timing.flags | kFrameEnded) & ~kFrameStarted;
    // EarlyUpdate has already counted this frame, so m_framesRun is the index of the next one:
    // during frame 41 it holds 42. The timing record is fetched above, before the index moves on,
    // so that the end time joins its own start.
    renderer.SetFrameIndex(m_framesRun);
}

void VPuzzleObject::SetDefaultLProbeParams()
{
    const FirstScene* scene = FirstScene::Get();
    LightprobeAgent* agent = scene ? scene->GetLightprobeAgent() : nullptr;
    // Leaving here does not use up the one-time print below, so the text still appears on the
    // first frame that has an agent.
    if (!agent)
        return;
    const KERendVolume::_LProbeTexture& block = agent->Block();
    const std::array<int32_t, 4> spec = LProbeShaderParams(block.SpecDesc());
    const std::array<int32_t, 4> diff = LProbeShaderParams(block.DiffDesc());
    std::array<std::array<float, 4>, 16>& params = renderer::GetShaderGlobals().lightProbeParams;
    // The 16 slots are filled as eight pairs, the even slot with the specular layout and the odd
    // one with the diffuse, so each pair holds the same default.
    for (size_t slot = 0; slot < params.size(); slot += 2)
        for (size_t i = 0; i < 4; ++i)
        {
            params[slot][i] = static_cast<float>(spec[i]);
            params[slot + 1][i] = static_cast<float>(diff[i]);
        }
    if (std::exchange(m_lProbeParamsPrinted, true))
        return;
    kvOut.WriteStr("VPuzzleObject::SetDefaultLProbeParams: (pos, res) ")
        .WriteStr("\tspec: ")
        .WriteStr(LProbeParamText(spec, false).c_str())
        .WriteStr("\n\tdiff: ")
        .WriteStr(LProbeParamText(diff, true).c_str());
}

void VPuzzleObject::LateUpdate(bool run)
{
    // The server gets a hundred times the client's limit because its streaming frame runs inside
    // this call; the client's runs in Update.
    KE_SCOPE_TIME_GUARD(m_isServer ? 0.1 : 0.001, "LateUpdate", false, 5.0, ScopeTimeGuard::kNoFrame, 1.0);
    if (!run)
        return;
    // Comes before the server's streaming, so what the renderer does on this notice precedes the
    // sending. m_frame is the number that EarlyUpdate set, so EarlyUpdate has to run first.
    KERendVolume::_KEVVRenderer::Get().NotifyClients(m_prerenderDone);
    if (m_isServer)
        StreamingFrame(m_frame);
}

void VPuzzleObject::NoteRenderFlags(bool known)
{
    const int32_t state = known ? 1 : 0;
    // Called every frame, but only a change of state gets past this line, which keeps the log to
    // one entry per change.
    if (state == m_flagsKnown)
        return;
    m_flagsKnown = state;
    const uint64_t frame = FrameBudget::Get().appFrame;
    const char* text = known ? "'Known'" : "'Not known'";
    KE_LOG_INFO("VPuzzleObject::Update: Frame={}: PBR and RA grouping rend flags status are/changed to {}", frame,
                text);
    kvOut.WriteStr("VPuzzleObject::Update: Frame=")
        .WriteInt64(static_cast<int64_t>(frame))
        .WriteStr(" PBR and RA grouping rend flags status are/changed to ")
        .WriteStr(text)
        .WriteStr("\n");
}

void VPuzzleObject::ReportLimiterWhenDue(bool flowOk)
{
    const double now = FrameTimerMs();
    // The first call reports at once. After it the factor is 10, then 11, so with clients and good
    // flow the gaps are 8 s, 8.8 s and so on. The period is worked out anew on each call, so a
    // change to saturated flow can make the next line due earlier.
    if (m_limiterReports > 0 &&
        now - m_lastLimiterReportMs <
            LimiterReportPeriodMs(m_clientCheckupOk, flowOk, kFirstLimiterPeriods + m_limiterReports - 1))
        return;
    ++m_limiterReports;
    m_lastLimiterReportMs = now;
    const std::string line = fmt::format("Node limiter: RA Prepare Time Window={}ms (dyn={}ms)  RA compiled<={}  VV "
                                         "nodes<={} (flow={})",
                                         m_limits.prepareWindowUs / 1000, m_limits.dynamicWindowUs / 1000,
                                         m_limits.raCompiledLimit, m_limits.vvNodeLoadLimit,
                                         flowOk ? "OK" : "ALL SATURATED");
    KE_LOG_INFO("{}", line);
    kvOut.WriteStr(line.c_str()).WriteStr("\n");
}

bool VPuzzleObject::BoundFrameWork(bool flowOk)
{
    KERendVolume::_KEVVRenderer& renderer = KERendVolume::_KEVVRenderer::Get();
    // Both modes must have left their negative values; 0 is a valid, known mode.
    const bool known = renderer.Params().pbrMode >= 0 && renderer.Params().raGroupingMode >= 0;
    NoteRenderFlags(known);
    KERendVolume::LoadBudget& budget = KERendVolume::_KEVVRendContext::Get().GetLoadBudget();
    // The budget is rewritten in full each frame, even when the answer is then false. Cap 0 takes
    // the compile limit and cap 1 the node limit, so the two indices must not be swapped.
    budget.ClearFlags();
    budget.SetUseTimeLimit(1);
    budget.SetUseCaps(1);
    budget.SetCap(0, m_limits.raCompiledLimit);
    budget.SetCap(1, m_limits.vvNodeLoadLimit);
    budget.SetBudgets(static_cast<double>(m_limits.prepareWindowUs), static_cast<double>(m_limits.dynamicWindowUs));
    ReportLimiterWhenDue(flowOk);
    // Saturated flow stops the prerender only when there is also no view to draw. A server with a
    // real adapter goes on rendering for itself while its clients stall.
    return known && !(!flowOk && IsNullView());
}

bool VPuzzleObject::Update(uint64_t eye, bool run)
{
    KE_SCOPE_TIME_GUARD(0.1, "Update", true, 5.0, ScopeTimeGuard::kNoFrame, 1.0);
    if (!run)
    {
        // A frame that does not run still returns true; the marker alone records that it was
        // skipped.
        m_skipMarker = kSkipNotRunning;
        return true;
    }
    m_skipMarker = 0;
    {
        const TimerScope part("NEW/VPO Update Part 1");
        if (!m_isServer)
        {
            // One reporter serves the whole process and is made on the first client frame, so
            // several objects would share its state.
            static ClientDebugReports reports;
            reports.SendClientDebugReports(m_frame);
        }
        PublishShaderInputs();
        SetDefaultLProbeParams();
    }
    KERendVolume::_KEVVRenderer& renderer = KERendVolume::_KEVVRenderer::Get();
    KERendVolume::_KEVVRendContext& context = KERendVolume::_KEVVRendContext::Get();
    {
        // The client's streaming frame: what the server sent is taken in. The
        // server's runs in the late update, once this frame's actions are queued;
        // the server copies this frame's physics motion into the entities here,
        // before the scan queues it for the clients.
        const TimerScope part("NEW/VPO Update Part 2");
        // For an eye other than 0 the scene pointer stays null and neither branch runs, so a frame
        // with a second eye takes in the stream or copies the motion only once.
        if (eye == 0 && !m_isServer)
            StreamingFrame(m_frame);
        else if (FirstScene* scene = eye == 0 ? FirstScene::Get() : nullptr)
            scene->UpdateDynamicEntities();
    }
    {
        const TimerScope part("NEW/VPO Update Part 3");
        UpdateViewport(eye);
    }
    if (m_isServer)
        return UpdateOnServer(eye);
    bool prerender = false;
    {
        const TimerScope part("NEW/VPO Update Part 4");
        // A client without live entities ends its frame here. The later parts are skipped,
        // including the statistics and self-tests, and m_prerenderDone stays false.
        if (eye != 0 || !HasLiveEntity(renderer))
            return true;
        SetupRenderPasses();
        // A client's own flow is always OK: only a server sees saturated clients.
        prerender = BoundFrameWork(true);
        KELog::Get().SetValue("streamingOperatingOk", 0.0f);
    }
    {
        const TimerScope part("NEW/VPO Update Part 5");
        ChooseViewCamera();
    }
    {
        const TimerScope part("NEW/VPO Update Part 6");
        // The renderer's statistics count on from its reset; the draw
        // counts start afresh with every scan.
        PrintFrameStatsWhenDue();
    }
    // The order matters: entities move first, then the camera is stored and the collections are
    // loaded, because the scan works from all three. The load phase comes last, as it fetches what
    // the scan asked for, within the budget updated just before it.
    if (prerender)
    {
        const TimerScope part("NEW/VPO Update Part 7");
        KE_SCOPE_TIME_GUARD(0.1, "VPuzzleObject::Update -> Prerender", true, 5.0, ScopeTimeGuard::kNoFrame, 1.0);
        // A renderer fed by a server carries the received motion forward; one that is not updates
        // its entities the way a server does.
        if (renderer.Streaming().isClientRenderer)
            ExtrapolateEntities();
        else
            UpdateEntitiesOnServer();
        SetViewParams();
        LoadSourcesWithoutStream(renderer, &_KvRendVolumeSettings::Get(), FrameBudget::Get().appTime);
        renderer.ScanPhase(static_cast<float>(FrameBudget::Get().deltaTime));
        context.GetLoadBudget().Update(FrameBudget::Get().appTime);
        VRAMDataLoader loader(*this);
        renderer.LoadPhase(loader);
        m_prerenderDone = true;
    }
    {
        const TimerScope part("NEW/VPO Update Part 8");
        // Outside the prerender block, so the query display and the self-tests also run on frames
        // whose render modes are not known yet.
        RunDebugDistanceQuery(renderer, context.GetViewCamera().pose);
    }
    {
        const TimerScope part("NEW/VPO Update Part 9");
        UpdatePlayerLODPriorityBubble();
        RunCollisionSelfTests();
    }
    return true;
}

bool VPuzzleObject::UpdateOnServer(uint64_t eye)
{
    KERendVolume::_KEVVRenderer& renderer = KERendVolume::_KEVVRenderer::Get();
    bool prerender = false;
    {
        // What the clients must receive is queued for this frame's
        // streaming; the scan follows the clients' cameras.
        const TimerScope part("NEW/VPO Update Part 4");
        // The clients are served once per frame, with eye 0; another eye has nothing to do on the
        // server.
        if (eye != 0)
            return true;
        const bool flowOk = !AllClientsSaturated(renderer);
        KELog::Get().SetValue("streamingOperatingOk", flowOk ? 0.0f : 1.0f);
        // Even without entities the frame runs: the clients must learn of
        // the entities that went, up to the frame's completed mark.
        // Without the render modes, or with no view of its own while its
        // clients all stall, the server only keeps its clients up to date.
        prerender = BoundFrameWork(flowOk);
    }
    if (!prerender)
    {
        const TimerScope part("NEW/VPO Update Part 7");
        ServeSaturatedClients();
    }
    else
    {
        {
            const TimerScope part("NEW/VPO Update Part 6");
            PrintFrameStatsWhenDue();
        }
        const TimerScope part("NEW/VPO Update Part 7");
        UpdateEntitiesOnServer();
        // This call queues at most every 100 ms, whereas the plain queueing below runs on every
        // prerendered frame. All of it comes before the streaming in LateUpdate, which sends what
        // is queued.
        QueuePunchThroughWhenDue();
        renderer.QueuePendingSources();
        renderer.QueuePendingEntityInfos();
        renderer.QueuePendingTransforms(false);
        LoadSourcesWithoutStream(renderer, &_KvRendVolumeSettings::Get(), FrameBudget::Get().appTime);
        renderer.ScanPhase(static_cast<float>(FrameBudget::Get().deltaTime));
        // The load phase compiles the database nodes the scan asked for and
        // queues what the clients lack.
        KERendVolume::_KEVVRendContext::Get().GetLoadBudget().Update(FrameBudget::Get().appTime);
        {
            VRAMDataLoader loader(*this);
            renderer.LoadPhase(loader);
        }
        m_prerenderDone = true;
    }
    {
        // The physics the collision self-tests probe is the server's.
        const TimerScope part("NEW/VPO Update Part 9");
        // Reached from both branches, so the self-tests go on while the clients stall.
        UpdatePlayerLODPriorityBubble();
        RunCollisionSelfTests();
    }
    return true;
}

void VPuzzleObject::SetViewParams()
{
    KERendVolume::_KEVVRenderer& renderer = KERendVolume::_KEVVRenderer::Get();
    KERendVolume::CameraRecord camera = renderer.CameraFromContext();
    camera.valid = 1;
    // The view's own camera: what it collects is drawn here.
    camera.sceneLocal = 1;
    // The scan and, through the camera message, the server measure detail
    // by the level that "kevvrend-detail" and the settings view set.
    camera.detail = _KvRendVolumeSettings::Get().detailLevel;
    // The view foveates only while the selected record has a mode and a
    // periphery that is drawn coarser; otherwise the scan would charge every
    // node a foveation penalty with foveation off.
    const KERendVolume::_KEVVRendContext::FoveationRecord& foveation =
        KERendVolume::_KEVVRendContext::Get().GetFoveation();
    // The mask holds the index within the four records, whatever the stored mode is.
    const KERendVolume::_KEVVRendContext::FoveationModeParams& selected = foveation.params[foveation.mode & 3];
    camera.foveated = selected.values[2] > 0.0f && (selected.flags & 3u) != 0 ? 1 : 0;
    // The first call, or one after the slot was lost, has to register the camera under its id
    // through SetCameras. Later frames overwrite the record in place and leave the active mask
    // alone.
    if (!renderer.Cameras().cameras[0].valid || !(renderer.Cameras().active_cam_mask & 1))
    {
        const int32_t slot = 0;
        renderer.SetCameras(&slot, m_isServer ? &kServerViewCameraId : &kClientViewCameraId, 1, &camera);
    }
    else
    {
        // The slot keeps its client-record marks.
        KERendVolume::CameraRecord& stored = renderer.Cameras().cameras[0];
        camera.localA = stored.localA;
        camera.localB = stored.localB;
        stored = camera;
    }
}

bool VPuzzleObject::IsNullView() const
{
    // Applies the same rule as the constructor, but asks the global renderer on each call instead
    // of the one passed in.
    const renderer::Renderer* core = renderer::GetRenderer();
    return !core || !core->adapter || core->adapter->GetType() == graphics::AdapterType::Null;
}

void VPuzzleObject::ServeSaturatedClients()
{
    const double now = FrameTimerMs();
    // A negative stamp means that the line has not been printed yet, so the first one does not
    // wait. Without a connected client nothing is printed.
    if (m_clientCheckupOk && (m_lastSaturationLineMs < 0.0 || now - m_lastSaturationLineMs >= kSaturationLinePeriodMs))
    {
        m_lastSaturationLineMs = now;
        kvOut.WriteStr("Streaming status as seen from renderer: ALL SATURATED\n");
    }
    // The upkeep keeps a stamp apart from the printed line's. With frames of 30 ms it runs on
    // every fourth frame, as 90 ms is still too early and 120 ms is not.
    if (m_lastSaturatedUpkeepMs >= 0.0 && now - m_lastSaturatedUpkeepMs < kSaturatedUpkeepPeriodMs)
        return;
    m_lastSaturatedUpkeepMs = now;
    UpdateEntitiesOnServer();
    KERendVolume::_KEVVRenderer::Get().ReviewClientsMarksSyncing();
    QueuePunchThroughWhenDue();
}

void VPuzzleObject::QueuePunchThroughWhenDue()
{
    const double now = FrameTimerMs();
    // The stamp is shared by the normal and the saturated path, so a server that switches between
    // them does not queue again within the 100 ms.
    if (m_lastPunchThroughMs >= 0.0 && now - m_lastPunchThroughMs < kPunchThroughPeriodMs)
        return;
    m_lastPunchThroughMs = now;
    KERendVolume::_KEVVRenderer& renderer = KERendVolume::_KEVVRenderer::Get();
    renderer.QueuePendingSources();
    renderer.QueuePendingEntityInfos();
    renderer.QueuePendingTransforms(true);
    renderer.QueuePendingDynamics(true);
}

void VPuzzleObject::PrintFrameStatsWhenDue()
{
    const KERendVolume::_KEVVRenderer& renderer = KERendVolume::_KEVVRenderer::Get();
    const double now = FrameTimerMs();
    // A client, or a server with clients, prints every 10 s, or every 20 s with a null view. A
    // server without clients prints every 10 minutes.
    const double statsPeriodMs =
        (!m_isServer || m_clientCheckupOk) ? (IsNullView() ? 20000.0 : 10000.0) : 600000.0;
    if (m_lastStatsMs < 0.0 || now - m_lastStatsMs >= statsPeriodMs)
    {
        m_lastStatsMs = now;
        renderer.Stats().Print(true);
    }
    // Has its own stamp and a fixed period of 30 s, independent of the statistics above. It runs
    // before the scan, so the counts are those of an earlier frame's scan.
    if (m_lastGroupsLineMs < 0.0 || now - m_lastGroupsLineMs >= kGroupsLinePeriodMs)
    {
        m_lastGroupsLineMs = now;
        const KERendVolume::KEVVDrawStats& draws = renderer.DrawStats();
        // The draw calls of one material binding draw one sibling group.
        const uint64_t groups = draws.bindMaterialCnt;
        // With 120 RAs in 40 groups the ratio reads 3.00. The floor of 1 avoids a division by zero
        // when nothing was bound, and the ratio then equals the RA count.
        kvOut.WriteStr(fmt::format("RAs/Sib groups: {:.2f} (RAs/SibGrps/DrawCalls: {} / {} / {})\n",
                                   double(draws.raCnt) / double(std::max<uint64_t>(1, groups)), draws.raCnt, groups,
                                   m_drawBatches)
                           .c_str());
    }
}
} // namespace ke::studio
