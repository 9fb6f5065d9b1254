#include "Tools/kevvrender/Draw.h"

#include "Tools/kevvrender/Stream.h"
#include "kvRendScene/kvRendKEVV/KEVVRendContext.h"
#include "kvRendScene/kvRendKEVV/KEVVRenderer.h"
#include "kvRendScene/kvRendKEVV/KEVVTSegm.h"
#include "kv_t/PrintStream.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

using namespace KERendVolume;

namespace
{
constexpr int64_t kFrameUs = 16667;

int Usage()
{
    std::fputs("usage: kevvrender draw --stream FILE --camera x,y,z,yaw,pitch --frames N [--render-device Null] "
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
    int32_t gchunks = 4096;
};

bool Parse(int argc, char** argv, Options& o)
{
    for (int i = 2; i < argc; ++i)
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
            ok = std::strcmp(value, "Null") == 0;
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
        else if (arg == "--tsegms")
            ok = ParseInt(value, o.tsegms);
        else if (arg == "--gchunks")
            ok = ParseInt(value, o.gchunks);
        else
            ok = false;
        if (!ok)
            return false;
        ++i;
    }
    return o.path && o.cameraSet && o.frames >= 0 && o.frames <= 1000000 && o.grouping >= 0 && o.grouping <= 2 &&
           (o.passes == 0 || o.passes == 1) && o.shadowMaps >= 0 && o.shadowMaps < RenderPassArr::kMaxPasses &&
           o.clients >= 0 && o.clients <= 63 && o.tsegms >= 1 && o.tsegms <= 65536 && o.gchunks >= 1 &&
           o.gchunks <= 65536;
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
        NullLoader loader;
        if (AddMaterial(vram, o.tsegms, o.targetFormat) < 0 || vram.AddBuffer(1, o.gchunks * KEVVVram::kGelmsPerChunk) < 0)
        {
            std::fputs("kevvrender: cannot set up the video memory\n", stderr);
            result = 1;
        }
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
            NodeStats totals;
            renderer.CollectNodeStats(entity, totals);
            PrintNodeStatsTotals(totals, "");
            PrintActionTypes(renderer, o.clients);
        }
        renderer.RemoveAll();
    }
    CoderMan::Get().DestroyAllStreams();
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
