// The video memory of the volume renderer: the framework textures of the
// TSegms and the GChunk stream, their budget and their release.

#include "Core/File/FilePath.h"
#include "Core/File/Paths.h"
#include "Core/Math/CommandLine.h"
#include "Core/System/Log.h"
#include "Core/Time/ScopeTimeGuard.h"
#include "Graphics/Adapter.h"
#include "Renderer/Renderer.h"
#include "Renderer/Textures/Texture.h"
#include "Studio/App/Context.h"
#include "Studio/App/DevRenderSettings.h"
#include "Studio/App/SessionHooks.h"
#include "Studio/Kelvora/FirstScene.h"
#include "Studio/Kelvora/LinesObject.h"
#include "Studio/Kelvora/VPuzzleObject.h"
#include "Studio/Kelvora/VPuzzleTextureArray.h"
#include "game_volume/kvVolumeAgentRAtomEncoder/RAtomEncoderAgent.h"
#include "kvPhys/ObjWorld.h"
#include "kvRendKEVV/KEVVDebugDraw.h"
#include "kvRendKEVV/KEVVLightProbeDevice.h"
#include "kvRendKEVV/KEVVRendContext.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kvRendKEVV/KEVVTSegm.h"
#include "kvRendScene/RAtomTSegmMan.h"
#include "kvRendScene/kvRendVolumeSettings.h"
#include "kv_t/CapsuleQuad.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"
#include "kv_t/tSampleAttr.h"
#include "proj_demo_interact/ProjCore.h"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>

namespace ke::studio
{
namespace
{
using KERendVolume::_RAtomTSegmMan;
using Format = _RAtomTSegmMan::_Mat::FrameworkTextureFormat;

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kGChunkGranule = 4 * kMiB;

// The volume renderer's debug drawing into the scene's lines object (DC,
// lifetimes in milliseconds) and its labels into the scene's first further
// debug render object when that one shows text.
class FirstSceneDebugDraw final : public KERendVolume::KEVVDebugDrawSink
{
public:
    // The scene is kept by reference while the sink itself goes to the process-wide renderer, so
    // the scene must still exist whenever the renderer draws through it.
    explicit FirstSceneDebugDraw(FirstScene& scene) : m_scene(scene) {}
    void DrawLine(const float from[3], const float to[3], const float colourFrom[4], const float colourTo[4],
                  float /*width*/, int32_t lifetime) override
    {
        // The lines object is asked for on each call, so it may come and go between draws; without
        // one the line is silently dropped.
        if (LinesObject* lines = m_scene.GetLinesObject())
            lines->AddLineDC(from, to, colourFrom, colourTo, lifetime);
    }
    void DrawCapsule(const KvCapsule& capsule, const float colour[4], float /*width*/, int32_t lifetime,
                     int32_t detail) override
    {
        if (LinesObject* lines = m_scene.GetLinesObject())
            lines->DrawCapsule(capsule, colour, lifetime, detail);
    }
    void DrawText(const float position[3], const char* text, const float colour[3], int32_t reserved,
                  int32_t /*lifetime*/, const float* /*background*/) override
    {
        // The cast gives null both for a missing object and for one of another type, and the label
        // is dropped in either case.
        auto* target = dynamic_cast<DebugTextObject*>(m_scene.GetDebugRenderObject(0));
        if (!target)
            return;
        // Labels are placed in metres while lines stay in DC: a coordinate of 4096 DC becomes 0.5.
        constexpr float kMetresPerDC = 1.0f / 8192.0f;
        const float metres[3] = {position[0] * kMetresPerDC, position[1] * kMetresPerDC, position[2] * kMetresPerDC};
        // Alpha stays opaque. The clamp comes before the cast because converting a float outside
        // the byte's range is undefined; 1.7 gives 255, and 0.5 gives 127 as the fraction is cut
        // off.
        uint8_t bytes[4] = {0, 0, 0, 255};
        for (int i = 0; i < 3; ++i)
            bytes[i] = static_cast<uint8_t>(std::clamp(colour[i], 0.0f, 1.0f) * 255.0f);
        target->AddText(metres, text, reserved, bytes);
    }

private:
    FirstScene& m_scene;
};

// The database sources' nodes compiled for the clients from the
// collections' plotter heads.
class FirstSceneDBNodeEncoder final : public KERendVolume::KEVVDBNodeEncoder
{
public:
    // The one scratch node is handed to every call, so two EncodeNode calls on the same encoder
    // must not run at once.
    int32_t EncodeNode(const void* collection, KERendVolume::_PrecompiledRAtomManag& outStream, const int32_t pos[3],
                       uint32_t sdp, bool finest, uint8_t sampleFormat) override
    {
        return KEPlotterAgent::_RAtomEncoderAgent::EncodeNode(Head(collection), outStream, pos, sdp, finest,
                                                              sampleFormat, m_scratch);
    }
    uint32_t ProbeChildEmptyOctants(const void* collection, const int32_t childPos[3], uint32_t childSdp) override
    {
        return KEPlotterAgent::_RAtomEncoderAgent::ProbeChildEmptyOctants(Head(collection), childPos, childSdp);
    }

private:
    // A source's collection is the scene's own head, handed to the renderer
    // as a read-only pointer; reading voxels moves the head's cached handles.
    static _KvVPlotterHead& Head(const void* collection)
    {
        // Nothing checks the type behind the void pointer: a source must have been registered with
        // a _KvVPlotterHead, and with one not itself declared const, or the cast and the changes
        // made through it are undefined.
        return *const_cast<_KvVPlotterHead*>(static_cast<const _KvVPlotterHead*>(collection));
    }

    // Kept as a member so that the same node object serves one encode after another.
    KEPlotterAgent::_RAtomEncoderAgent::CompiledNode m_scratch;
};

const char* MemoryKind(bool nullAdapter) { return nullAdapter ? "dummy (null graphics adapter!)" : "VRAM"; }

// Logged and printed on the engine stream.
void Announce(const std::string& text)
{
    KE_LOG_INFO("{}", text);
    kvOut.WriteStr(text.c_str()).WriteStr("\n");
}

// The steady clock is not moved by changes to the system time, so a measured allocation time
// cannot come out negative.
double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The texture-segment sampler: texels as they are, never wrapped.
renderer::SamplerParams FrameworkSampler()
{
    renderer::SamplerParams params;
    params.wrappingModeS = params.wrappingModeT = params.wrappingModeR = graphics::TextureWrap::ClampToEdge;
    params.filtering = graphics::TextureFiltering::None;
    params.maxAnisotropy = 1.0f;
    params.compareEnable = false;
    params.compareOp = graphics::CompareFunc::Always;
    params.borderColor = graphics::SamplerBorderColor::BlackTransparentFloat;
    return params;
}

// The PBR format travels as plain 32-bit integers. A format without a case of its own falls back
// to RGBA8888, so a new framework format needs a case here and in MaterialKindName.
PixelFormat FrameworkPixelFormat(int32_t format)
{
    switch (format)
    {
    case Format::TEXTURE_DXT1_with_ALPHA: return PixelFormat::DXT1_with_ALPHA;
    case Format::TEXTURE_PBR_FMT0: return PixelFormat::UInt32;
    case Format::TEXTURE_ETC2_PTALPHA: return PixelFormat::ETC2_RGBA_PUNCHTHROUGH_ALPHA;
    default: return PixelFormat::RGBA8888;
    }
}

const char* MaterialKindName(int32_t format)
{
    switch (format)
    {
    case Format::TEXTURE_PBR_FMT0: return "Float32 (KE_PBR_FMT0)";
    case Format::TEXTURE_DXT1_with_ALPHA:
    case Format::TEXTURE_ETC2_PTALPHA: return "DXT1";
    default: return "RGBA8888";
    }
}
} // namespace

// PBR mode 1 wins whatever the adapter supports. In the other modes DXT1 is taken where it is
// available, with RGBA8888 as the fallback; the ETC2 format is never chosen here, though the
// helpers accept it.
int32_t ChooseFrameworkTextureFormat(int32_t pbrMode, bool dxt1Supported)
{
    if (pbrMode == 1)
        return Format::TEXTURE_PBR_FMT0;
    return dxt1Supported ? Format::TEXTURE_DXT1_with_ALPHA : Format::TEXTURE_RGBA8888;
}

// Turns a format and a size in MB into a texture count, a texel budget and the bytes of the GChunk
// stream. It touches no renderer state, so it can be called without a graphics adapter.
VRAMBudget ComputeVRAMBudget(int32_t format, bool fixedBudget, bool nullAdapter, int32_t optionMB)
{
    const int32_t bits = KERendVolume::GetFrameworkTextureBitsPerTexel(format);
    VRAMBudget budget;
    // Only this branch looks at optionMB, and 0 or less means the default for the format. A fixed
    // budget ignores the option and doubles for a null adapter, for example from 1536 to 3072.
    if (!fixedBudget)
        budget.requestedMB = optionMB > 0 ? optionMB : bits >= 8 ? 2560 : 1280;
    else if (bits >= 8)
        budget.requestedMB = nullAdapter ? 6144 : 3072;
    else
        budget.requestedMB = nullAdapter ? 3072 : 1536;
    const bool fourBit = format == Format::TEXTURE_DXT1_with_ALPHA || format == Format::TEXTURE_ETC2_PTALPHA;
    // 32 MiB is what 8192 x 8192 texels take at 4 bits each, and 256 MiB what they take at 32
    // bits. The texture side must agree with these sizes, as AllocTextures adds them up as
    // allocated bytes.
    budget.bytesPerTexture = fourBit ? 32 * kMiB : 256 * kMiB;
    // Rounds up to whole textures: 1280 MB in textures of 32 MiB make 40, and 100 MB make 4, which
    // hold 128 MB. The result can therefore exceed the request by less than one texture.
    budget.textureCount =
        static_cast<int32_t>((uint64_t(budget.requestedMB) * kMiB + budget.bytesPerTexture - 1) / budget.bytesPerTexture);
    // A shift by 23 turns MB into bits (20 for bytes, 3 more for bits). With 1280 MB at 4 bits
    // this gives 2,684,354,560 texels; a format with 0 bits gives 0 instead of a division by zero.
    budget.texelBudget = bits > 0 ? (uint64_t(budget.requestedMB) << 23) / uint64_t(bits) : 0;
    // Reserves 8 bytes for every 40 texels, or for every 20 above 8 bits. The 2,684,354,560 texels
    // above give 67,108,864 groups and so 512 MiB, already a multiple of the granule.
    budget.gchunkBytes = RoundDownToGChunkGranule(budget.texelBudget / (bits > 8 ? 20 : 40) * 8);
    return budget;
}

// The integer division drops the remainder: 10 MiB become 8 MiB, and anything below 4 MiB becomes
// 0.
uint64_t RoundDownToGChunkGranule(uint64_t bytes) { return bytes / kGChunkGranule * kGChunkGranule; }

// Connects the process-wide renderer with this scene and the project's hooks. With allocateNow
// false no video memory is taken, and AllocVRAMResources has to be called later.
void FirstScene::InitVolumeRenderer(bool fixedBudget, bool allocateNow)
{
    KE_SCOPE_TIME_GUARD(3.0, "InitVolumeRenderer", false, 5.0, ScopeTimeGuard::kNoFrame, 1.0);
    KERendVolume::_KEVVRenderer::Get().Init(&KERendVolume::_KEVVRendContext::Get());
    // The legacy object table clears the process's GL texture records with its objects.
    QvObjWorld::clearTextureRecords = &KERendVolume::ChOGLTextureTable::ClearProcess;
    kvProjHooks.physWorld = &QvObjWorld::Existing;
    // The project's reset of the voxel world leaves no GPU-side render data behind.
    kvProjHooks.emptyVolumeRenderer = [] {
        // This frees the renderer's content and the context's render data but leaves m_vpuzzle
        // alone, so the textures and the stream stay allocated until ReleaseVRAMResources.
        KERendVolume::_KEVVRenderer::Get().RemoveAll();
        KERendVolume::_KEVVRendContext::Get().ReleaseRenderData();
    };
    KERendVolume::_KEVVRenderer::Get().SetDebugDrawSink(std::make_unique<FirstSceneDebugDraw>(*this));
    KE_LOG_INFO("InitHUNormalsLUT");
    // The loader reports its own failures; the renderer goes on without the set.
    const FilePath path = JoinPath(GetContext().GetAppDataPath(), KE_SAMPLE_ATTR::kvHUSetDataPath);
    // The temporary string behind c_str() lives only until the end of this statement, so the path
    // is good for the duration of the call and no longer.
    KERendVolume::_TSegmMethodData::_ShaderSharedData::_LoadHUNormalsLUT(path.string().c_str(), true);
    if (allocateNow)
        AllocVRAMResources(fixedBudget);
}

void FirstScene::InstallDBNodeEncoder()
{
    // Ownership passes to the renderer. Unlike the debug draw sink, the encoder keeps no reference
    // to the scene: the collection arrives as an argument of each call.
    KERendVolume::_KEVVRenderer::Get().SetDBNodeEncoder(std::make_unique<FirstSceneDBNodeEncoder>());
}

void FirstScene::SetVolumeCommonParams()
{
    // The viewport and both modes are read from the context at this moment. After a change to
    // them, this method has to run again to pass the new values on.
    const KERendVolume::_KEVVRendContext& context = KERendVolume::_KEVVRendContext::Get();
    const int32_t hints[2] = {17, 23};
    KERendVolume::_KEVVRenderer::Get().SetCommonParams(131072, 1.7453293f, context.GetViewport(), hints,
                                                       context.pbrMode, context.raGroupingMode);
}

// Sets the process-wide renderer up for a client from the command line and allocates no video
// memory. It has no failure path: the result is always 0.
int FirstScene::InitGPUClientKEVVRenderer()
{
    KE_SCOPE_TIME_GUARD(1.0, "InitGPUClientKEVVRenderer", false, 5.0, ScopeTimeGuard::kNoFrame, 1.0);
    KERendVolume::_KEVVRenderer& renderer = KERendVolume::_KEVVRenderer::Get();
    KERendVolume::_KEVVRendContext& context = KERendVolume::_KEVVRendContext::Get();
    const CommandLine* options = Options();
    const int32_t detail = options ? options->GetOptionInt("kevvrend-detail", 400) : 400;
    _KvRendVolumeSettings& settings = _KvRendVolumeSettings::Get();
    // The integer and float forms of the detail level are stored side by side and have to be
    // changed together, or their readers would disagree.
    settings.detailLevelInt = detail;
    settings.detailLevel = static_cast<float>(detail);
    const float lodColours = options ? options->GetOptionFloat("kevvrend-lodcol-amount", 0.0f) : 0.0f;
    // An amount of 0 or less leaves the debug colour fields as they are rather than clearing them.
    if (lodColours > 0.0f)
    {
        renderer.lodDebugColAmount = lodColours;
        renderer.lodDebugMode = 3;
    }
    // The two role flags are written as a pair, so a renderer that served as a server before does
    // not keep both roles.
    renderer.Streaming().isServerRenderer = 0;
    renderer.Streaming().isClientRenderer = 1;
    // A client's renderer never follows the out-of-frustum marks that a
    // server renderer keeps for the cameras of its clients.
    renderer.ignoreServerFrustumMarks = 1;
    SetVolumeCommonParams();
    // On by default: without a command line or without the option the result is 1, and only an
    // option whose value reads as 0 turns the scan off.
    renderer.Params().fastEntityRootScan =
        !options || !options->HasOption("fast-entity-root-scan") || options->GetOptionInt("fast-entity-root-scan", 1) != 0
            ? 1
            : 0;
    // Separate RA lists per render pass, else the single-list path.
    renderer.RenderPasses().passesEnabled =
        options && options->GetOptionInt("kevvrend-separate-pass-ra-lists", 1) == 0 ? 0 : 1;
    // The renderable voxel object's update replaces the time budgets every frame.
    KERendVolume::LoadBudget& budget = context.GetLoadBudget();
    // The flags are cleared before the switches below are set; in the reverse order the clearing
    // could wipe them again.
    budget.ClearFlags();
    budget.SetBudgets(20000, 8000);
    budget.SetUseTimeLimit(1);
    budget.SetAdaptToCamera(1);
    budget.SetMotionScales(4.0f, 0.2f);
    return 0;
}

// Chooses the format, derives the budget from it, then allocates the textures and after them the
// GChunk stream. Without a renderer or adapter, or with the object already there, it warns and
// changes nothing.
void FirstScene::AllocVRAMResources(bool fixedBudget)
{
    KE_SCOPE_TIME_GUARD(2.0, "AllocVRAMResources", false, 5.0, ScopeTimeGuard::kNoFrame, 1.0);
    renderer::Renderer* renderer = renderer::GetRenderer();
    if (!renderer || !renderer->adapter)
    {
        KE_LOG_WARN("AllocVRAMResources: no renderer to hold the video memory of the voxel scene");
        return;
    }
    // The object's existence serves as the mark of a finished allocation. ReleaseVRAMResources
    // resets it, after which this method can run again.
    if (m_vpuzzle)
    {
        KE_LOG_WARN("AllocVRAMResources: the video memory of the voxel scene is allocated already");
        return;
    }
    // Has to exist before AllocTextures and AllocGElmBuffers run, as both use m_vpuzzle without a
    // check.
    m_vpuzzle = std::make_unique<VPuzzleObject>(renderer, Options());

    const graphics::IAdapter& adapter = *renderer->adapter;
    // The format comes before the budget because the bits per texel decide the default size, the
    // size of a texture and the share of the stream.
    const int32_t format = ChooseFrameworkTextureFormat(
        KERendVolume::_KEVVRendContext::Get().pbrMode,
        adapter.GetCaps().pixelFormatSupported[static_cast<size_t>(PixelFormat::DXT1_with_ALPHA)]);
    const bool nullAdapter = adapter.GetType() == graphics::AdapterType::Null;
    const CommandLine* options = Options();
    const VRAMBudget budget =
        ComputeVRAMBudget(format, fixedBudget, nullAdapter, options ? options->GetOptionInt("client-vram-mb", 0) : 0);
    const char* kind = MemoryKind(nullAdapter);

    Announce(std::string("AllocVRAMResources: allocating ") + kvUInt64ToStrGrouped(uint64_t(budget.requestedMB), 0, 0, ',') +
             (nullAdapter ? " of dummy (null graphics adapter!)" : " of VRAM") + " MBytes for TSegms");
    KE_LOG_INFO("AllocTextures");
    auto start = std::chrono::steady_clock::now();
    const uint64_t textureBytes = AllocTextures(format, budget);
    KE_LOG_DEBUG("AllocTextures time: {}s", SecondsSince(start));
    // The allocated figure can be above the requested one through the rounding to whole textures:
    // 100 MBytes of DXT1 are reported as 128 in 4 textures.
    Announce(fmt::format("AllocVRAMResources: allocated {} MBytes of {} for TSegms in {} textures (requested {} MBytes)",
                         textureBytes >> 20, kind, m_vpuzzle->GetTextures().size(), budget.requestedMB));

    KE_LOG_INFO("AllocGElmBuffers");
    Announce(std::string("AllocVRAMResources: allocating ") + kvUInt64ToStrGrouped(budget.gchunkBytes, 0, 0, ',') +
             (nullAdapter ? " of dummy (null graphics adapter!)" : " of VRAM") + " Bytes for GChunks");
    start = std::chrono::steady_clock::now();
    // A result of 0 means that no stream was made; the textures allocated above stay in place all
    // the same.
    const uint64_t streamBytes = AllocGElmBuffers(budget.gchunkBytes);
    KE_LOG_DEBUG("AllocGElmBuffers time: {}s", SecondsSince(start));
    Announce(fmt::format("AllocVRAMResources: allocated {} MBytes of {} for GChunks ({} Bytes, requested {} Bytes)",
                         streamBytes >> 20, kind, streamBytes, budget.gchunkBytes));
}

// Returns the nominal size, the number of textures times bytesPerTexture, and not a figure read
// back from the adapter. It expects a fresh m_vpuzzle, so that the texture list starts empty.
uint64_t FirstScene::AllocTextures(int32_t format, const VRAMBudget& budget)
{
    KERendVolume::KEVVVram& vram = KERendVolume::_KEVVRendContext::Get().GetVram();
    const PixelFormat pixelFormat = FrameworkPixelFormat(format);
    const int32_t side = VPuzzleObject::kTextureSide;
    VPuzzleTextureArray::mPreferedPixelFormat = pixelFormat;
    // The third dimension carries the number of textures, as the preference describes one array
    // with a layer for each of them.
    VPuzzleTextureArray::mPreferedDimensions = {uint32_t(side), uint32_t(side), uint32_t(budget.textureCount)};
    uint64_t bytes = 0;
    for (int32_t i = 0; i < budget.textureCount; ++i)
    {
        kvOut.WriteStr("Allocating texture #").WriteInt(i).WriteStr(" of ").WriteInt(budget.textureCount).WriteStr("\n");
        // Described, not filled: the texture's memory is reserved on the GPU only.
        auto texture = std::make_unique<renderer::Texture>(
            "ke_puzzle", FrameworkSampler(), graphics::ResourceUsage::Dynamic,
            Image(TVector2<int>{side, side}, nullptr, 0, pixelFormat), true, false);
        kvOut.WriteStr("Adding tsegm-method-material for ")
            .WriteStr(MaterialKindName(format))
            .WriteStr(" texture #")
            .WriteInt(i)
            .WriteStr("\n");
        // Material i belongs to the texture at position i of the list. A refused material is only
        // reported and its texture is still added below, so later positions do not shift.
        if (vram.AddMaterial(i, format, side, side, VPuzzleObject::kCellSide) < 0)
            kvOut.SetMsgType(kvMsgRed).WriteStr("Error: Failed to allocate tsegm-manag material!\n").SetMsgType(kvMsgGrey);
        bytes += budget.bytesPerTexture;
        m_vpuzzle->GetTextures().push_back(std::move(texture));
    }
    kvOut.WriteStr("Note: All-plates-param is extreme now - recommended only with fast camera movement.\n");
    KERendVolume::_KEVVRenderer& renderer = KERendVolume::_KEVVRenderer::Get();
    // Sets the strength of the colours only; lodDebugMode is not touched here.
    renderer.lodDebugColAmount = 0.25f;
    // Eight colours twice: red, orange, yellow, green, cyan, blue, magenta, pink.
    constexpr float kLodColours[8][3] = {{1.0f, 0.1f, 0.1f}, {1.0f, 0.5f, 0.1f}, {1.0f, 1.0f, 0.1f},
                                         {0.1f, 1.0f, 0.1f}, {0.1f, 1.0f, 1.0f}, {0.1f, 0.1f, 1.0f},
                                         {1.0f, 0.1f, 1.0f}, {1.0f, 0.5f, 0.5f}};
    for (int i = 0; i < 16; ++i)
        std::copy(kLodColours[i % 8], kLodColours[i % 8] + 3, renderer.lodDebugColors[i]);
    return bytes;
}

uint64_t FirstScene::AllocGElmBuffers(uint64_t byteBudget)
{
    // A negative slot or a stream of 0 bytes ends the method with 0 before the renderer hears of
    // any buffer.
    const int64_t slot = m_vpuzzle->AddGChunkStream(byteBudget);
    const uint64_t streamBytes = m_vpuzzle->GetGChunkStreamBytes();
    if (slot < 0 || streamBytes == 0)
        return 0;
    // The count comes from the stream's real size, not from the requested budget, and is capped
    // because AddBuffer takes a signed 32-bit number of elements.
    const uint64_t gelms = std::min<uint64_t>(streamBytes / VPuzzleObject::kGChunkElementBytes, INT32_MAX);
    // The renderer's handle of the stream: its slot + 1, as 0 names no buffer.
    if (KERendVolume::_KEVVRendContext::Get().GetVram().AddBuffer(uint64_t(slot) + 1, int32_t(gelms)) < 0)
        KE_LOG_ERROR("AllocGElmBuffers: the volume renderer takes no GChunk buffer of {} elements", gelms);
    return streamBytes;
}

void FirstScene::ReleaseVRAMResources()
{
    KE_SCOPE_TIME_GUARD(0.1, "ReleaseVRAMResources", false, 5.0, ScopeTimeGuard::kNoFrame, 1.0);
    // The context's materials and buffers name the textures and the stream by number, so they are
    // released while those still exist.
    KERendVolume::_KEVVRendContext::Get().ReleaseRenderData();
    // The textures and the stream go with the object.
    m_vpuzzle.reset();
}
// Both lambdas capture nothing and go through the process-wide context. The setter only stores the
// modes: AllocVRAMResources reads pbrMode when it picks the texture format, so a mode meant to
// affect the format must be set before it.
void InstallVoxelRenderModes(SessionHooks& hooks)
{
    hooks.setVoxelRenderModes = [](const VoxelRenderModes& modes) {
        KERendVolume::_KEVVRendContext& context = KERendVolume::_KEVVRendContext::Get();
        context.pbrMode = modes.pbrMode;
        context.raGroupingMode = modes.raSiblingGrouping;
    };
    hooks.voxelRenderModes = [] {
        const KERendVolume::_KEVVRendContext& context = KERendVolume::_KEVVRendContext::Get();
        return VoxelRenderModes{context.pbrMode, context.raGroupingMode};
    };
}
} // namespace ke::studio
