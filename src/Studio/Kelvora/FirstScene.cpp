// Construction, destruction, frame phases, renderer entities and the memory
// report of the voxel scene.

#include "Studio/Kelvora/FirstScene.h"
#include "Studio/Kelvora/FirstSceneLegacy.h"
#include "Studio/Kelvora/LegacyObjects.h"

#include "Core/Math/CommandLine.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Vector.h"
#include "Core/Misc/MemoryUsageReport.h"
#include "Core/System/KELog.h"
#include "Core/System/Log.h"
#include "Core/Time/FrameBudget.h"
#include "Core/Time/ScopeTimeGuard.h"
#include "Graphics/Adapter.h"
#include "Network/Stream/ClientStream.h"
#include "Renderer/Renderer.h"
#include "Scene/LegacyCodeMemLeakDetector.h"
#include "Scene/LegacyPhysics.h"
#include "Scene/RigidBodyPhysics.h"
#include "Studio/App/Context.h"
#include "Studio/App/DevRenderSettings.h"
#include "Studio/App/SessionHooks.h"
#include "Studio/App/TimerScope.h"
#include "Studio/Kelvora/LinesObject.h"
#include "Studio/Kelvora/PBRLightProbe.h"
#include "Studio/Kelvora/StreamingScene.h"
#include "Studio/Kelvora/VPuzzleObject.h"
#include "game_core/kvStreaming.h"
#include "kvPhys/KineticProps.h"
#include "kvPhys/LegacyObjectSetup.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/RendGraph.h"
#include "kvPhys/SimSettings.h"
#include "kvRendKEVV/KEVVRendContext.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kvRendScene/kvRendVolumeSettings.h"
#include "kvRendScene/kvRendVolumeVideo/PrecompiledRAtomManag.h"
#include "kv_t/PrintStream.h"
#include "proj_demo_interact/ProjCore.h"

#include <algorithm>
#include <climits>
#include <fmt/format.h>

#include <optional>

namespace ke::studio
{
namespace
{
FirstScene* g_scene = nullptr;

struct FixedStepCounter
{
    uint64_t frame = UINT64_MAX;
    int32_t index = -1;
};
FixedStepCounter g_fixedStep;

constexpr const char* kUpdateFrameTimer = "ZIDu/Update Frame - FirstScene";
constexpr int32_t kDebugLineCapacity = 20000;

bool HasLegacyObjects() { return QvObjWorld::Get().GetObjectCount() > 0; }

// The scene reads and writes the identities kept in the object table.
ke::Guid* LegacyIdentity(int32_t index)
{
    _QvObj2_* object = QvObjArray::GetValid(QvObjWorld::Get().objects, index);
    return object ? &object->identity : nullptr;
}

// The scene's simulation properties on the legacy simulation's settings.
class LegacySimulationSettings final : public ke::scene::SimulationSettings
{
public:
    TVector3<float> GetGravity() const override
    {
        float g[3];
        LegacyPhysics::GetGravity(g);
        return {g[0], g[1], g[2]};
    }
    void SetGravity(const TVector3<float>& gravity) override
    {
        const float g[3] = {gravity.x, gravity.y, gravity.z};
        LegacyPhysics::SetGravity(g);
    }
    float GetSpeed() const override { return LegacyPhysics::GetSimulationSpeed(); }
    void SetSpeed(float speed) override { LegacyPhysics::SetSimulationSpeed(speed); }
    bool IsPaused() const override { return LegacyPhysics::IsSimulationPaused(); }
    void SetPaused(bool paused) override { LegacyPhysics::SetSimulationPaused(paused); }
};
LegacySimulationSettings g_legacySimulationSettings;
LegacyObjectMover g_legacyObjectMover;

// The plotter kernels' debug lines into the scene's lines object (DC,
// lifetimes in milliseconds); nothing when the process draws no lines.
class PlotterDebugDraw final : public KvDebugDrawSink
{
public:
    explicit PlotterDebugDraw(FirstScene& scene) : m_scene(scene) {}
    void DrawLine(const float from[3], const float to[3], const float colourFrom[4], const float colourTo[4],
                  float /*width*/, int32_t duration) override
    {
        if (LinesObject* lines = m_scene.GetLinesObject())
            lines->AddLineDC(from, to, colourFrom, colourTo, duration);
    }

private:
    FirstScene& m_scene;
};

// Rigid bodies on the legacy physics objects' kinetic and dynamic records.
class LegacyRigidBodyPhysics final : public ke::scene::RigidBodyPhysics
{
public:
    KvPhysKineticProps* FindKinetic(int32_t index) override
    {
        _QvObj2_* object = QvObjArray::GetValid(QvObjWorld::Get().objects, index);
        return object ? static_cast<KvPhysKineticProps*>(object->kineticProps) : nullptr;
    }
    KvPhysDynamicProps* FindBody(int32_t index) override
    {
        const _QvObj2_* object = QvObjArray::GetValid(QvObjWorld::Get().objects, index);
        return object ? LegacyPhysics::GetLegacyDynProps(*object) : nullptr;
    }
    bool FindPosition(int32_t index, int32_t out[3]) override
    {
        const _QvObj2_* object = QvObjArray::GetValid(QvObjWorld::Get().objects, index);
        if (!object)
            return false;
        std::copy_n(object->position, 3, out);
        return true;
    }
    bool Queue(KvPhysKineticProps& kinetic, uint32_t kind, const float lever[3], const float vector[3]) override
    {
        _KvPhysStepInfluenceRec* node = kinetic.AddInfluence();
        if (!node)
            return false;
        // A reused node keeps its other flag bits.
        node->flags = (node->flags & ~63u) | kind;
        std::copy_n(lever, 3, node->point);
        std::copy_n(vector, 3, node->force);
        node->weight = 1.0f;
        return true;
    }
    void Sleep(KvPhysKineticProps& kinetic) override { kinetic.Stop(); }
    bool IsAwake(const KvPhysKineticProps& kinetic) override { return kinetic.IsAwake(0.0f); }
    void GetInertia(const KvPhysDynamicProps& body, float out[3]) override { body.GetInertiaDiagonal(out); }
};
LegacyRigidBodyPhysics g_legacyRigidBodyPhysics;

// Only the GL back end deletes: the renderer's adapter keeps its context
// current on this thread until the renderer goes, after this hook.
bool DeleteRendererGLProgram(uint32_t name)
{
    const ke::renderer::Renderer* renderer = ke::renderer::GetRenderer();
    return renderer != nullptr && renderer->adapter && renderer->adapter->DeleteGLProgram(name);
}

// The render graph first: its material lives in the object world. The
// project's deinit follows while the world and the renderer still exist.
void TearDownRenderGraphAndWorld()
{
    _VRendGraph& graph = _VRendGraph::Get();
    graph.deleteGlProgram = &DeleteRendererGLProgram;
    const QvObjWorld* world = QvObjWorld::Existing();
    // With no material in use the graph reads none: the records stay unmade.
    const bool materialsInUse = world && world->materialCount > 0;
    graph.Shutdown(materialsInUse ? world->materials.data() : nullptr, materialsInUse ? world->materialCount : 0);
    graph.deleteGlProgram = nullptr;
    ProjectDeinit();
    QvObjWorld::TearDown();
}
} // namespace

void InstallObjectWorldTeardown(SessionHooks& hooks) { hooks.tearDownObjectWorld = &TearDownRenderGraphAndWorld; }

FirstScene* FirstScene::Get() { return g_scene; }

int32_t FirstScene::GetFixedStepIndex() { return g_fixedStep.index; }

const CommandLine* FirstScene::Options() const { return GetContext().GetCommandLine(); }

FirstScene::FirstScene(bool clientMode, bool iblEnabled) : m_clientMode(clientMode), m_iblEnabled(iblEnabled)
{
    g_scene = this;
    ke::scene::SetLegacyPhysicsLookup(&LegacyIdentity);
    ke::scene::InstallSimulationSettings(&g_legacySimulationSettings);
    ke::scene::InstallRigidBodyPhysics(&g_legacyRigidBodyPhysics);
    kvOut.SetMsgType(kvMsgCyan).WriteStr("Creating FirstScene\n").SetMsgType(kvMsgGrey);
    {
        KE_SCOPE_TIME_GUARD(0.01, "SetupDebugObjects", false, 5.0, ScopeTimeGuard::kNoFrame, 1.0);
        kvOut.WriteStr("Adding debug objects.. ").WriteStr("Lines object.. ");
        // Its vertex buffer needs the renderer: a process without one draws no debug lines.
        if (ke::renderer::Renderer* renderer = ke::renderer::GetRenderer())
            m_lines = std::make_unique<LinesObject>(renderer, kDebugLineCapacity);
        kvOut.WriteStr("done\n");
    }
    InitMemLeakDetector();
    GetContext().SetMemoryContributor(MemoryPart::VoxelScene,
                                      [this](MemoryUsageReport& report) { CollectMemoryUsage(report); });
    // The streaming sends this process's view camera and puts the cameras of
    // a server's clients where the renderer picks their levels of detail.
    m_streamingScene = std::make_unique<StreamingScene>(
        KERendVolume::_KEVVRenderer::Get(), KERendVolume::_KEVVRendContext::Get(), _KvRendVolumeSettings::Get());
    kvstreaming::Engine().SetVoxelScene(m_streamingScene.get());

    // The renderer's managers start again at the scene's detail, which
    // the cameras of a server's clients take until their own arrive.
    KERendVolume::_KEVVRendContext::Get().ResetRenderManagers();
    _KvRendVolumeSettings& settings = _KvRendVolumeSettings::Get();
    settings.Reset();
    settings.detailLevel = 400.0f;
    settings.detailLevelInt = 400;
    settings.lodBlendLevels = 3;
    settings.gchunkLevelCount = 1;
    settings.tsegmLevelCount = 1;
    settings.quadConstColDim = 1;
    settings.renderPassCount = 1;
    settings.rootNodeSdpMin = 14;
    settings.rootNodeSdpMax = 36;
    settings.RestartStopwatch();

    if (m_clientMode)
    {
        // The video memory follows at the first rendered frame (RenderObjs).
        InitVolumeRenderer(false, false);
        KE_LOG_INFO("InitGPUClientKEVVRenderer");
        InitGPUClientKEVVRenderer();
        KE_LOG_INFO("InitStreamingFromServer");
        InitStreamingToThisClient();
        InitLegacyEditingTools();
        if (m_iblEnabled)
            InitPBRLighting();
    }
    else
    {
        // The server's renderer works in the process's render context too:
        // its load budget bounds what a frame compiles, its ei table holds
        // the compiled nodes' gelm counts.
        KERendVolume::_KEVVRenderer::Get().Init(&KERendVolume::_KEVVRendContext::Get());
        // Entity transforms from clients move the legacy objects behind
        // them, by the server's own entity indices (a client's scene before
        // this one in the process left the renderer on the client side).
        KERendVolume::_KEVVRenderer::Get().Streaming().isClientRenderer = 0;
        KERendVolume::_KEVVRenderer::Get().SetGameObjectMover(&g_legacyObjectMover);
        SetVolumeCommonParams();
        // The server compiles its collections' nodes for its clients.
        InstallDBNodeEncoder();
    }
    // The plotter's kernels draw their debug lines through the one sink of
    // the process: this scene's replaces any before it.
    m_plotterDebugDraw = std::make_unique<PlotterDebugDraw>(*this);
    KvSetDebugDrawSink(m_plotterDebugDraw.get());
    UpdateUIFromSettings();
    KE_LOG_INFO("Done");
}

FirstScene::~FirstScene()
{
    kvstreaming::Engine().SetVoxelScene(nullptr);
    if (m_clientMode)
    {
        // The renderer's sink points at this scene.
        KERendVolume::_KEVVRenderer::Get().SetDebugDrawSink(std::make_unique<KERendVolume::KEVVDebugDrawSink>());
        // The LOD colours its options asked for are not the next scene's.
        KERendVolume::_KEVVRenderer::Get().lodDebugMode = 0;
        KERendVolume::_KEVVRenderer::Get().lodDebugColAmount = 0.0f;
        kvstreaming::Engine().ReleaseClient();
        kvstreaming::Engine().SetRenderer(nullptr);
    }
    // The renderer's nodes hold TSegm slots and GChunks, so they go before
    // the video memory; its records live in pools that may be gone by the
    // time the process-wide renderer is destroyed, so it is emptied here on
    // a server too.
    // The engine forgets the server's stream, which goes before the scene.
    if (m_serverStreaming)
        kvstreaming::Engine().SetUpServer(nullptr, 0);
    // The message buffers, the RA cache and the compression contexts are
    // sized by this session's traffic; streaming that starts again makes
    // its contexts anew.
    kvstreaming::Engine().ReleaseBuffers();
    KERendVolume::_KEVVRenderer::Get().RemoveAll();
    KERendVolume::_KEVVRenderer::Get().SetDBNodeEncoder(nullptr);
    KERendVolume::_KEVVRenderer::Get().SetGameObjectMover(nullptr);
    if (m_vpuzzle)
        ReleaseVRAMResources();
    if (KvGetDebugDrawSink() == m_plotterDebugDraw.get())
        KvSetDebugDrawSink(nullptr);
    g_scene = nullptr;
    ke::scene::SetLegacyPhysicsLookup(nullptr);
    ke::scene::InstallSimulationSettings(nullptr);
    ke::scene::InstallRigidBodyPhysics(nullptr);
    m_memLeakDetector.reset();
    ke::scene::DebugLegacyCodeMemLeakDetector::SetMeasurementSources({});
    GetContext().SetMemoryContributor(MemoryPart::VoxelScene, {});
    if (!m_clientMode)
    {
        kvstreaming::Engine().SetInteractionExecutor(nullptr);
        kvProjCore.Collection(V_COLLECTION_COMMON)->CleanupDataThunk();
    }
    m_heads.CleanupAll();
    _QvObj2_::DestroyAllObjects(QvObjWorld::Get(), true);
    // How well the stream manager's size hash spread this session's sizes.
    KERendVolume::CoderMan::Get().DebugTestAllocator();
}

void FirstScene::PreUpdate()
{
    KE_SCOPE_TIME_GUARD(0.003, "PreUpdate", false, 0.5, ScopeTimeGuard::kNoFrame, 1.0);
    UpdateMemLeakDetector();
    const TimerScope frameTimer(kUpdateFrameTimer, true);
    UpdateProfiling();
    UpdateSettingsFromUI();
}

void FirstScene::EarlyUpdate()
{
    const TimerScope frameTimer(kUpdateFrameTimer, true);
    const TimerScope phaseTimer("ZIDu/FirstScene - Early Update");
    const FrameBudget& clock = FrameBudget::Get();
    if (m_vpuzzle)
    {
        const TimerScope vpoTimer("NEW/EarlyUpdate VPuzzleObject");
        m_vpuzzle->EarlyUpdate(m_clientMode ? IsStreamingClientRunning() : m_serverStreaming);
    }
    EarlyControlAndSimulation(int64_t(clock.appFrame), int64_t(clock.fixedTime * 1e6),
                              int64_t(clock.fixedDeltaTime * 1e6));
}

int32_t FirstScene::GetRendEntityCount() const
{
    return KERendVolume::_KEVVRenderer::Get().Entities().table.GetUsedCount();
}

void FirstScene::GetVoxelDepthRange(float& lower, float& upper) const
{
    const KERendVolume::_KEVVRenderer& renderer = KERendVolume::_KEVVRenderer::Get();
    lower = renderer.nearestDist;
    upper = renderer.farthestDist;
}

bool FirstScene::IsStreamingClientRunning() const
{
    const network::ClientStream* stream = kvstreaming::Engine().GetClientStream();
    return stream && stream->GetClientState() == network::ClientStream::ClientState::Connected;
}

void FirstScene::EarlyControlAndSimulation(int64_t appFrame, int64_t fixedTimeUs, int64_t fixedDeltaUs)
{
    KE_SCOPE_TIME_GUARD(0.025, "EarlyControlAndSimulation", false, 1.0, ScopeTimeGuard::kNoFrame, 1.0);
    KELog::Get().StartTime("NEW/FirstScene::EarlyControlAndSimulation");
    InjectServerUserInput();
    if (m_clientMode)
        BuildClientCommands();
    DoLegacyEditingOnThisComputer();
    // Between the injection of this frame's keys and their latch: before it
    // the local user's keys would equal the latched ones and never be new.
    DoLegacyVVPlaybackControlForAllUsers();
    if (!m_clientMode)
    {
        kvstreaming::Engine().ExecuteClientInteracionEventsMessages();
        if (HasLegacyObjects())
        {
            PrepareLegacyPhysicsFrame(appFrame, fixedTimeUs, fixedDeltaUs);
            DoLegacyVehicleControlOnServer();
        }
    }
    LatchUserInputs();
    KELog::Get().StopTime("NEW/FirstScene::EarlyControlAndSimulation");
}

void FirstScene::FixedUpdate()
{
    KE_SCOPE_TIME_GUARD(0.05, "FixedUpdate", true, 5.0, ScopeTimeGuard::kNoFrame, 1.0);
    const TimerScope frameTimer(kUpdateFrameTimer, true);
    const TimerScope phaseTimer("ZIDu/FirstScene - Fixed Update");
    const uint64_t frame = FrameBudget::Get().appFrame;
    if (g_fixedStep.frame == frame)
        ++g_fixedStep.index;
    else
    {
        g_fixedStep.frame = frame;
        g_fixedStep.index = 0;
    }
    // The voxel object has no fixed-step work of its own: its timer holds
    // the server's physics step.
    std::optional<TimerScope> vpoTimer;
    if (m_vpuzzle)
        vpoTimer.emplace("NEW/FixedUpdate VPuzzleObject");
    if (!m_clientMode && HasLegacyObjects())
        DoLegacyPhysicsStep(int64_t(frame), g_fixedStep.index, int64_t(FrameBudget::Get().fixedDeltaTime * 1e6));
}

void FirstScene::Update()
{
    KE_SCOPE_TIME_GUARD(0.1, "Update", true, 5.0, ScopeTimeGuard::kNoFrame, 1.0);
    const TimerScope frameTimer(kUpdateFrameTimer, true);
    const TimerScope phaseTimer("ZIDu/FirstScene - Update");
    if (m_lines)
        m_lines->Update(0);
    if (m_vpuzzle)
    {
        const TimerScope vpoTimer("NEW/Update VPuzzleObject");
        DrawPhysicsDebugPrimitives();
        m_vpuzzle->Update(0, m_clientMode ? IsStreamingClientRunning() : m_serverStreaming);
    }
    for (int slot : {1, 0, 2})
        if (m_debugObjects[size_t(slot)])
            m_debugObjects[size_t(slot)]->UpdateViewport(0);
    if (!m_clientMode)
        UpdateLegacyChaseCamera();
}

void FirstScene::LateUpdate()
{
    const TimerScope frameTimer(kUpdateFrameTimer, true);
    const TimerScope phaseTimer("ZIDu/FirstScene - Late Update");
    if (m_vpuzzle)
    {
        const TimerScope vpoTimer("NEW/LateUpdate VPuzzleObject");
        m_vpuzzle->LateUpdate(m_clientMode ? IsStreamingClientRunning() : m_serverStreaming);
    }
}

void FirstScene::UpdateDynamicEntities()
{
    KELog::Get().StartTime("NEW/FirstScene::UpdateDynamicEntities");
    if (!m_clientMode && HasLegacyObjects())
    {
        UpdateDynamicsInRendEntities();
        MarkRendEntitiesForClientResend(true, false);
    }
    KELog::Get().StopTime("NEW/FirstScene::UpdateDynamicEntities");
}

void FirstScene::RenderObjs()
{
    KE_SCOPE_TIME_GUARD(0.11, "RenderObjs", true, 5.0, ScopeTimeGuard::kNoFrame, 1.0);
    KELog::Get().StartTime("NEW/FirstScene::RenderObjs");
    // A rendering client's video memory is made at its first frame, before
    // any load phase.
    renderer::Renderer* core = renderer::GetRenderer();
    if (m_clientMode && !m_vpuzzle && core)
        AllocVRAMResources(false);
    if (m_clientMode && m_vpuzzle && core)
    {
        m_vpuzzle->UpdateViewport(core->currentEye);
        const graphics::Rect& view = m_vpuzzle->viewport.viewport;
        m_vpuzzle->SetOutputSize(view.width, view.height, 1.0f);
        // The shell's cascades, one view record each, at the shadow quality's
        // voxels per texel (1 for cascades made without a quality level).
        const float voxelsPerTexel = GetShadowSummary().voxelsPerTexel;
        for (size_t i = 0; i < core->shadowContexts.size(); ++i)
        {
            const renderer::Context& cascade = core->shadowContexts[i];
            m_vpuzzle->SetShadowCascadeView(FrameBudget::Get().appFrame, i, cascade.viewProjPersp,
                                            cascade.viewport[2], cascade.viewport[3],
                                            voxelsPerTexel > 0.0f ? voxelsPerTexel : 1.0f);
        }
        if (m_viewCount <= 1 || core->currentEye == 0)
            m_vpuzzle->Render();
    }
    if (m_lines)
        m_lines->Render();
    for (int slot : {1, 0, 2})
        if (m_debugObjects[size_t(slot)])
            m_debugObjects[size_t(slot)]->Render();
    KELog::Get().StopTime("NEW/FirstScene::RenderObjs");
}

void FirstScene::EndFrame()
{
    if (m_vpuzzle)
        m_vpuzzle->EndFrame();
}

void FirstScene::CollectMemoryUsage(MemoryUsageReport& report)
{
    if (m_vpuzzle)
        m_vpuzzle->CollectMemoryUsage(report);
    if (m_lines)
        report.AddBytes("Debug Draw", m_lines->GetMemoryUsage());
    for (const auto& object : m_debugObjects)
        if (object)
            report.AddBytes("Debug Draw", object->GetMemoryUsage());
    for (int c = 0; c < kCollectionCount; ++c)
    {
        database::DatabaseMemoryStats stats{};
        if (!GetCollectionMemoryUsageInfo(c, stats))
            continue;
        const uint64_t bytes = stats.currentLoad + stats.btDictionarySize;
        if (bytes == 0 && stats.currentBlockCount == 0)
            continue;
        const _KvVPlotterHead* head = m_heads.Get(c);
        std::string name = "Voxel DB (";
        name.append(head ? head->namePrefix : fmt::format("collection {}", c));
        name.append(")");
        report.AddBytes(name, bytes);
        report.AddItems(name, stats.currentBlockCount);
    }
}

void FirstScene::SetDebugRenderObject(int slot, std::unique_ptr<renderer::RenderObject> object)
{
    if (slot >= 0 && slot < int(m_debugObjects.size()))
        m_debugObjects[size_t(slot)] = std::move(object);
}

renderer::RenderObject* FirstScene::GetDebugRenderObject(int slot) const
{
    return slot >= 0 && slot < int(m_debugObjects.size()) ? m_debugObjects[size_t(slot)].get() : nullptr;
}

bool FirstScene::IsCommonDBInitialized() const
{
    const _KvVPlotterHead* head = m_heads.Get(kCollectionCommon);
    return head && head->layerManager && head->lodRecordCount > 0 && head->levelCaches[0].slots[0].lod;
}

void FirstScene::SetIntersectionTint(const TVector4<float>& colour)
{
    if (m_vpuzzle)
        m_vpuzzle->SetIntersectionTint(colour);
}

void FirstScene::SetIntersectionBox(const TVector3<float>& centre, const Quatf& rotation, const TVector3<float>& size)
{
    if (m_vpuzzle)
        m_vpuzzle->SetIntersectionBox(centre, rotation, size);
}

void FirstScene::SetIntersectionSphere(const TVector4<float>& sphere)
{
    if (m_vpuzzle)
        m_vpuzzle->SetIntersectionSphere(sphere);
}

void FirstScene::BindDefaultVoxelDBGeometry()
{
    Spec spec;
    spec.collection = kCollectionCommon;
    spec.replaceExistingSources = true;
    BindVoxelDBGeometrySource(spec);
}

} // namespace ke::studio
