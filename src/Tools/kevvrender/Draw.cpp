#include "Tools/kevvrender/Draw.h"

#include "Core/Lua/CoreTypes.h"
#include "Core/Math/CommandLine.h"
#include "Core/System/LogSetup.h"
#include "Graphics/Adapter.h"
#include "Graphics/GraphicsTypes.h"
#include "Graphics/Objects.h"
#include "Tools/Common/ToolAdapter.h"
#include "Tools/kevvrender/Stream.h"
#include "kvRendScene/kvRendKEVV/KEVVRendContext.h"
#include "kvRendScene/kvRendKEVV/KEVVRenderer.h"
#include "kvRendScene/kvRendKEVV/KEVVTSegm.h"
#include "kv_t/PrintStream.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace KERendVolume;

namespace
{
constexpr int64_t kFrameUs = 16667;

int Usage()
{
    std::fputs("usage: kevvrender draw --stream FILE --camera x,y,z,yaw,pitch --frames N [--render-device Null|GL|Vulkan] [--render-device-dbglvl N] "
               "[--move dx,dy,dz] [--grouping 0|1|2] [--passes 0|1] [--shadow-maps N] [--server-clients N] "
               "[--target-format rgba|dxt1|pbr0|etc2] [--tsegms N] [--gchunks N]\n",
               stderr);
    return 2;
}

// The Null device's loader: every batch is taken and dropped.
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

// The GL or Vulkan device's loader: the batches go into one RGBA texture and one
// vertex buffer of 8-byte gelms; a TSegm left without a format is not
// written.
class GpuLoader : public VRAMMultiDataConsumer
{
public:
    GpuLoader(ke::graphics::IAdapter& adapter, ke::graphics::ITexture* texture, ke::graphics::IBuffer* buffer)
        : m_adapter(adapter), m_texture(texture), m_buffer(buffer)
    {
    }
    int32_t FlushTSegms() override
    {
        const TSegmBatch& batch = GetTSegmBatch();
        bool ok = true;
        for (uint32_t i = 0; i < batch.count && batch.format == _RAtomTSegmMan::_Mat::TEXTURE_RGBA8888; ++i)
        {
            const TSegmEntry& e = batch.entries[i];
            const ke::graphics::TextureRegion region{uint32_t(e.x), uint32_t(e.x) + e.w, uint32_t(e.y),
                                                     uint32_t(e.y) + e.h, 0, 1};
            ok = m_adapter.WriteTexture(m_texture, &region, 0, 1, ke::PixelFormat::RGBA8888, TSegmBatchData(i), 0) &&
                 ok;
        }
        ClearTSegmBatch();
        return ok ? 0 : -1;
    }
    int32_t FlushGChunks() override
    {
        const GChunkBatch& batch = GetGChunkBatch();
        bool ok = true;
        for (uint32_t i = 0; i < batch.count; ++i)
            ok = m_adapter.WriteBuffer(m_buffer, uint64_t(batch.pieces[i].elementOffset) * kGelmBytes,
                                       GChunkBatchData(i), uint64_t(batch.pieces[i].gelmCount) * kGelmBytes, 0) &&
                 ok;
        ClearGChunkBatch();
        return ok ? 0 : -1;
    }

private:
    ke::graphics::IAdapter& m_adapter;
    ke::graphics::ITexture* m_texture;
    ke::graphics::IBuffer* m_buffer;
};

struct Options
{
    const char* path = nullptr;
    float camera[5] = {};
    bool cameraSet = false;
    float move[3] = {};
    int32_t frames = -1;
    int32_t grouping = 0;
    int32_t passes = 1;
    int32_t shadowMaps = 0;
    int32_t clients = 0;
    int32_t tsegms = 4096;
    int32_t targetFormat = _RAtomTSegmMan::_Mat::TEXTURE_RGBA8888;
    // Null, GL or Vulkan.
    const char* device = "Null";
    bool gpu = false;
    // The back end's debug level: 2 adds Vulkan's validation layer.
    int32_t debugLevel = 1;
    int32_t gchunks = 4096;
};

bool Parse(int argc, char** argv, Options& o)
{
    // Every option takes one value.
    for (int i = 2; i < argc; i += 2)
    {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!value)
            return false;
        bool ok = true;
        if (arg == "--stream")
            o.path = value;
        else if (arg == "--camera")
            ok = o.cameraSet = ParseFloats(value, o.camera, 5);
        else if (arg == "--move")
            ok = ParseFloats(value, o.move, 3);
        else if (arg == "--frames")
            ok = ParseInt(value, o.frames);
        else if (arg == "--render-device")
        {
            o.device = value;
            o.gpu = std::strcmp(value, "GL") == 0 || std::strcmp(value, "Vulkan") == 0;
            ok = o.gpu || std::strcmp(value, "Null") == 0;
        }
        else if (arg == "--grouping")
            ok = ParseInt(value, o.grouping);
        else if (arg == "--passes")
            ok = ParseInt(value, o.passes);
        else if (arg == "--shadow-maps")
            ok = ParseInt(value, o.shadowMaps);
        else if (arg == "--server-clients")
            ok = ParseInt(value, o.clients);
        else if (arg == "--target-format")
        {
            const char* const names[] = {"rgba", "dxt1", "pbr0", "etc2"};
            o.targetFormat = -1;
            for (int32_t f = 0; f < 4; ++f)
                if (std::strcmp(value, names[f]) == 0)
                    o.targetFormat = f;
            ok = o.targetFormat >= 0;
        }
        else if (arg == "--render-device-dbglvl")
            ok = ParseInt(value, o.debugLevel) && o.debugLevel >= 0 && o.debugLevel <= 255;
        else if (arg == "--tsegms")
            ok = ParseInt(value, o.tsegms);
        else if (arg == "--gchunks")
            ok = ParseInt(value, o.gchunks);
        else
            ok = false;
        if (!ok)
            return false;
    }
    return o.path && o.cameraSet && o.frames >= 0 && o.frames <= 1000000 && o.grouping >= 0 && o.grouping <= 2 &&
           (o.passes == 0 || o.passes == 1) && o.shadowMaps >= 0 && o.shadowMaps < RenderPassArr::kMaxPasses &&
           o.clients >= 0 && o.clients <= 63 && o.tsegms >= 1 && o.tsegms <= 65536 && o.gchunks >= 1 &&
           o.gchunks <= 65536 && (!o.gpu || o.targetFormat == _RAtomTSegmMan::_Mat::TEXTURE_RGBA8888);
}

// The loader's material: a texture of 64 x 64 cells, as close to square as
// the count allows.
int32_t AddMaterial(KEVVVram& vram, int32_t cells, int32_t format)
{
    int32_t columns = 1;
    while (columns * columns < cells)
        ++columns;
    const int32_t rows = (cells + columns - 1) / columns;
    return vram.AddMaterial(0, format, columns * 64, rows * 64, 64);
}

// A client connects once (its record starts then); later frames only move
// its camera.
void PlaceCamera(_KEVVRenderer& renderer, int32_t slot, int64_t gid, const CameraRecord& camera, bool connect)
{
    if (connect)
    {
        renderer.SetCameras(&slot, &gid, 1, &camera);
        return;
    }
    CameraRecord& stored = renderer.Cameras().cameras[slot];
    const uint8_t localA = stored.localA, localB = stored.localB;
    stored = camera;
    stored.localA = localA;
    stored.localB = localB;
}

// Every loaded node's TSegms read back from the texture against the
// stream's texels: "TSegm check: " equal " of " compared " equal the
// stream's texels\n".
void CheckTSegms(_KEVVRenderer& renderer, _PrecompiledRAtomManag& stream, ke::graphics::IAdapter& adapter,
                 ke::graphics::ITexture* texture, int32_t entity)
{
    KEVVVram& vram = *renderer.Vram();
    const _RAtomTSegmMan::_Mat& mat = *vram.TSegms().GetMat(0);
    const uint32_t width = uint32_t(mat.textureSize[0]), height = uint32_t(mat.textureSize[1]);
    std::vector<uint32_t> texels(size_t(width) * height);
    const ke::graphics::TextureRegion whole{0, width, 0, height, 0, 1};
    adapter.Flush(true);
    if (!adapter.ReadTexture(texture, &whole, 0, 1, ke::PixelFormat::RGBA8888, texels.data(), 0))
    {
        kvOut.WriteStr("TSegm check: the texture does not read back\n");
        return;
    }
    int64_t compared = 0, equal = 0;
    const auto visit = [&](const auto& self, const _RendKEVVGraphNode* node) -> void {
        for (const _RendKEVVGraphNode* child : node->child)
            if (child)
                self(self, child);
        const _RAtomExtendedInfo* ei = node->eidx >= 0 ? vram.GetEi(node->eidx) : nullptr;
        if (!ei || ei->lastTSegmPlus1 <= 0 || node->ratlIdx < 0 || node->rastIdx < 0)
            return;
        const auto& state = stream.GetTimelineMan().GetTimeline(node->ratlIdx).states[node->rastIdx];
        const uint32_t w = state.tsegms.header.resX, h = state.tsegms.header.resY;
        auto* elms = stream.GetSizedElmMan(state.tsegms.GetTSegmSize());
        // The slot chain runs from the last TSegm back to the first.
        std::vector<int32_t> slots;
        for (int32_t t = ei->lastTSegmPlus1 - 1; t >= 0; t = vram.TSegms().GetTSegm(t)->previous)
            slots.insert(slots.begin(), t);
        size_t k = 0;
        for (const auto* elm = state.tsegms.list; elm && k < slots.size(); elm = elm->next, ++k)
        {
            const _RAtomTSegm& slot = *vram.TSegms().GetTSegm(slots[k]);
            const auto* source = static_cast<const uint32_t*>(elms->GetElm(elm->elm));
            bool same = source != nullptr;
            for (uint32_t y = 0; same && y < h; ++y)
                same = std::memcmp(&texels[size_t(slot.GetY() * 64 + int32_t(y)) * width + size_t(slot.GetX() * 64)],
                                   source + size_t(y) * w, w * 4) == 0;
            ++compared;
            equal += same;
        }
    };
    for (const _KEVVRenderer::RootSlot& slot : renderer.GetLiveEntity(entity)->rootSlots)
        if (slot.node)
            visit(visit, slot.node);
    kvOut.WriteStr("TSegm check: ")
        .WriteInt64(equal)
        .WriteStr(" of ")
        .WriteInt64(compared)
        .WriteStr(" equal the stream's texels\n");
}

void PrintActionTypes(const _KEVVRenderer& renderer, int32_t clients)
{
    const _Streaming& streaming = renderer.Streaming();
    for (int32_t slot = 1; slot <= clients; ++slot)
    {
        kvOut.WriteStr("Client ").WriteInt(slot).WriteStr(" actions:");
        int32_t firstNodeData = -1;
        for (int32_t i = 0; i < streaming.GetClientListCount(slot); ++i)
        {
            const int32_t type = streaming.GetClientListItem(slot, i)->type;
            if (i < 8)
                kvOut.WriteStr(" ").WriteInt(type);
            if (type == kActionNodeData && firstNodeData < 0)
                firstNodeData = i;
        }
        kvOut.WriteStr(", first node data at ").WriteInt(firstNodeData).WriteStr("\n");
    }
}

int Draw(const Options& o)
{
    int32_t streamIndex = -1;
    _PrecompiledRAtomManag* stream = OpenStream(o.path, streamIndex);
    if (!stream)
        return 1;
    // A back end reports through the logger: its warnings, the validation
    // layer's among them, go to the standard output.
    const bool logging =
        o.gpu && ke::InitLogger("kevvrender", ke::CoreMessageLevel::Warn, true, ke::CoreMessageLevel::Warn);
    int result = 0;
    {
        _KEVVRendContext context;
        _KEVVRenderer renderer;
        renderer.Init(&context);
        renderer.Clock().SetManualUs(0);
        const int32_t viewport[2] = {1920, 1080};
        const int32_t hints[2] = {17, 23};
        renderer.SetCommonParams(131072, 1.7453293f, viewport, hints, -1, o.grouping);
        renderer.Params().raGroupingMode = o.grouping;
        renderer.RenderPasses().passesEnabled = uint8_t(o.passes);
        renderer.Streaming().isServerRenderer = o.clients > 0 ? 1 : 0;
        renderer.printFrameNodePrepStats = o.clients > 0 ? 1 : 0;
        KEVVVram& vram = context.GetVram();
        NullLoader nullLoader;
        // Vulkan presents to a surface: the tool's adapter gives it a small window.
        ke::ToolAdapter toolAdapter("kevvrender");
        ke::graphics::AdapterPtr adapter;
        ke::graphics::RefPtr<ke::graphics::ITexture> texture;
        ke::graphics::RefPtr<ke::graphics::IBuffer> buffer;
        std::unique_ptr<GpuLoader> gpuLoader;
        if (AddMaterial(vram, o.tsegms, o.targetFormat) < 0 || vram.AddBuffer(1, o.gchunks * KEVVVram::kGelmsPerChunk) < 0)
        {
            std::fputs("kevvrender: cannot set up the video memory\n", stderr);
            result = 1;
        }
        else if (o.gpu)
        {
            ke::graphics::AdapterDesc desc;
            RegisterCoreTypes();
            ke::graphics::RegisterGraphicsTypes();
            const ke::CommandLine deviceOptions(std::string("--render-device ") + o.device +
                                                    " --render-device-dbglvl " + std::to_string(o.debugLevel),
                                                "kevvrender");
            if (toolAdapter.Prepare(deviceOptions, desc) == 0)
                adapter = ke::graphics::CreateAdapter(desc);
            const _RAtomTSegmMan::_Mat& mat = *vram.TSegms().GetMat(0);
            ke::graphics::TextureDesc textureDesc;
            textureDesc.type = ke::graphics::TextureType::Texture2D;
            textureDesc.format = ke::PixelFormat::RGBA8888;
            textureDesc.width = uint32_t(mat.textureSize[0]);
            textureDesc.height = uint32_t(mat.textureSize[1]);
            textureDesc.mipCount = 1;
            textureDesc.usage = ke::graphics::Bits(ke::graphics::GfxITextureUsage::UsageSampledBIT) |
                                ke::graphics::Bits(ke::graphics::GfxITextureUsage::UsageTransferDstBIT) |
                                ke::graphics::Bits(ke::graphics::GfxITextureUsage::UsageTransferSrcBIT);
            ke::graphics::BufferDesc bufferDesc;
            bufferDesc.type = ke::graphics::GfxIBufferType::Vertex;
            bufferDesc.usage = ke::graphics::Bits(ke::graphics::GfxIBufferUsage::UsageVertexBufferBIT) |
                               ke::graphics::Bits(ke::graphics::GfxIBufferUsage::UsageTransferDstBIT);
            bufferDesc.size = uint64_t(o.gchunks) * KEVVVram::kGelmsPerChunk * 8;
            if (adapter)
            {
                texture = ke::graphics::RefPtr<ke::graphics::ITexture>(
                    adapter->CreateTexture(&textureDesc, ke::PixelFormat::RGBA8888, nullptr, false, "kevv tsegms"));
                buffer = ke::graphics::RefPtr<ke::graphics::IBuffer>(adapter->CreateBuffer(
                    &bufferDesc, nullptr, "kevv gchunks", ke::graphics::GfxResourceStateTransitionMode::None));
            }
            if (!adapter || !texture || !buffer)
            {
                std::fprintf(stderr, "kevvrender: the %s device does not start\n", o.device);
                result = 1;
            }
            else
                gpuLoader = std::make_unique<GpuLoader>(*adapter, texture.Get(), buffer.Get());
        }
        VRAMMultiDataConsumer& loader = gpuLoader ? static_cast<VRAMMultiDataConsumer&>(*gpuLoader) : nullLoader;
        LoadBudget& budget = context.GetLoadBudget();
        budget.SetUseTimeLimit(1);
        budget.SetBudgets(50000, 8000);
        budget.SetAdaptToCamera(1);
        budget.SetMotionScales(4.0f, 0.2f);

        const int32_t source = renderer.CreateSource();
        _PrecompiledRAtomManag::StreamRootInfo info;
        stream->CalcStreamRootInfo(info);
        if (result == 0 && renderer.SetSource(source, stream, streamIndex, info.maxLevel, 0) != 0)
        {
            std::fputs("kevvrender: the renderer refuses the stream\n", stderr);
            result = 1;
        }
        const int32_t entity =
            result == 0 ? renderer.CreateEntity(source, renderer.CalculateOptimalVVEntityRootNodeSdp(source, nullptr))
                        : -1;
        if (entity >= 0)
        {
            StartPlayback(renderer, entity);
            _KEVVRenderer::_Entity& e = *renderer.GetLiveEntity(entity);
            e.renderFlags |= _KEVVRenderer::kRenderLocallyVisible | _KEVVRenderer::kRenderGloballyVisible;
            e.entityPassMask = ~uint64_t{0};
        }
        float position[3] = {o.camera[0] * 8192, o.camera[1] * 8192, o.camera[2] * 8192};
        const float yaw = o.camera[3] * 0.017453292f, pitch = o.camera[4] * 0.017453292f;
        for (int32_t frame = 1; entity >= 0 && frame <= o.frames; ++frame)
        {
            renderer.Clock().SetManualUs(frame * kFrameUs);
            renderer.StartFrame(uint64_t(frame - 1), uint64_t(frame * kFrameUs));
            renderer.SetFrameIndex(uint64_t(frame));
            CameraRecord camera = MakeCamera(position, yaw, pitch);
            camera.sceneLocal = 1;
            for (int32_t k = 0; k <= o.clients; ++k)
            {
                // Each client stands 64 m to the side of the view.
                const float p[3] = {position[0] + float(k) * 64 * 8192, position[1], position[2]};
                const CameraRecord record = k == 0 ? camera : MakeCamera(p, yaw, pitch);
                const int64_t gid = k > 0 ? 1000 + k : o.clients > 0 ? -2 : -3;
                PlaceCamera(renderer, k, gid, record, frame == 1);
            }
            std::memcpy(context.GetViewCamera().pose, camera.pose, sizeof(camera.pose));
            budget.Update(double(frame * kFrameUs) * 1e-6);
            loader.SetTargetFormat(vram.TSegms().GetMat(0)->format, VRAMMultiDataConsumer::kDefaultEtc2Effort);
            renderer.LoadPhase(loader);
            loader.FlushTSegms();
            loader.FlushGChunks();
            if (o.clients > 0)
            {
                renderer.QueuePendingSources();
                renderer.QueuePendingEntityInfos();
                renderer.QueuePendingTransforms(false);
            }
            renderer.ScanPhase(1.0f / 60);

            RenderPassArr& passes = renderer.RenderPasses();
            passes.Reset();
            if (o.shadowMaps > 0)
                passes.SetShadowPassCount(o.shadowMaps);
            passes.SetColorPassCount(1);
            renderer.framePassCountSet = 1;
            renderer.framePassCount = passes.GetTotalPasses();
            renderer.ResetDrawStats();
            renderer.RenderStart();
            for (int32_t p = 0; p < passes.GetTotalPasses(); ++p)
            {
                renderer.currentPassIdx = p;
                renderer.DrawCollectedRAs(p, nullptr);
            }
            renderer.RenderEnd();

            const auto& c = renderer.GetLoadCounters();
            const KEVVDrawStats& d = renderer.DrawStats();
            kvOut.WriteStr("Frame ")
                .WriteInt(frame)
                .WriteStr(": load db ")
                .WriteInt(c.dbRequested)
                .WriteStr("/")
                .WriteInt(c.dbWithin)
                .WriteStr(" stream ")
                .WriteInt(c.streamRequested)
                .WriteStr("/")
                .WriteInt(c.streamWithin)
                .WriteStr(" limits ")
                .WriteInt(budget.GetLimit(0))
                .WriteStr("/")
                .WriteInt(budget.GetLimit(1))
                .WriteStr(" draw BindMaterial ")
                .WriteInt64(int64_t(d.bindMaterialCnt))
                .WriteStr(" DrawRange ")
                .WriteInt64(int64_t(d.drawRangeCnt))
                .WriteStr(" gelms ")
                .WriteInt64(int64_t(d.gelmCnt))
                .WriteStr(" RAs ")
                .WriteInt64(int64_t(d.raCnt))
                .WriteStr("\n");
            for (int a = 0; a < 3; ++a)
                position[a] += o.move[a] * 8192;
        }
        if (entity >= 0)
        {
            renderer.RenderPasses().DebugPrintPasses();
            const _RAtomTSegmMan::_Mat& mat = *vram.TSegms().GetMat(0);
            const _CompiledQuadBuffer& buffer = *vram.Buffers().GetBuffer(0);
            kvOut.WriteStr("TSegm slots ")
                .WriteInt(mat.used)
                .WriteStr("/")
                .WriteInt(mat.total)
                .WriteStr(" gchunks ")
                .WriteInt(buffer.chunkCount - buffer.freeCount)
                .WriteStr("/")
                .WriteInt(buffer.chunkCount)
                .WriteStr("\n");
            if (gpuLoader)
                CheckTSegms(renderer, *stream, *adapter, texture.Get(), entity);
            NodeStats totals;
            renderer.CollectNodeStats(entity, totals);
            PrintNodeStatsTotals(totals, "");
            PrintActionTypes(renderer, o.clients);
        }
        renderer.RemoveAll();
        gpuLoader.reset();
        texture = {};
        buffer = {};
    }
    CoderMan::Get().DestroyAllStreams();
    if (logging)
        ke::ShutdownLogger();
    return result;
}
} // namespace

int RunDraw(int argc, char** argv)
{
    Options options;
    if (!Parse(argc, argv, options))
        return Usage();
    return Draw(options);
}
