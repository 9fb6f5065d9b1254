// kevvrender: runs the voxel volume renderer on a KEVV stream file without a
// window.
//
//   kevvrender scan --stream FILE --frames N --camera x,y,z,yaw,pitch
//                   [--move dx,dy,dz] [--cameras K --server]
//   kevvrender lprobe ... (LProbe.h)
//   kevvrender draw ... (Draw.h)
//
// The renderer is set up as the voxel scene does it (common parameters with
// a LOD distance of 131,072 DC, 100 degrees and root hints (17, 23); the
// stream bound to a source; one entity with the stream's optimal root node
// size), then N scan phases run with K cameras (positions in metres, angles
// in degrees; with --server the cameras are clients in slots 1..K, else the
// first is the local slot 0), each moving by the --move step (metres) per
// frame. Every 60 frames the renderer statistics print, at the end the node
// totals and the usage-list sizes. A stream that does not open exits 1 with
// "kevvrender: cannot read FILE: " and the reason; bad arguments exit 2.

#include "Core/System/LogSetup.h"
#include "Tools/kevvrender/Draw.h"
#include "Tools/kevvrender/LProbe.h"
#include "Tools/kevvrender/Stream.h"
#include "kvRendScene/kvRendKEVV/KEVVRendContext.h"
#include "kvRendScene/kvRendKEVV/KEVVRenderer.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace KERendVolume;
using Manag = _PrecompiledRAtomManag;

namespace
{
void PrintToStdout(const char* text)
{
    std::fputs(text, stdout);
}

int Usage()
{
    std::fputs("usage: kevvrender scan --stream FILE --frames N --camera x,y,z,yaw,pitch [--move dx,dy,dz] "
               "[--cameras K --server]\n",
               stderr);
    return 2;
}

int Scan(const char* path, int32_t frames, const float start[5], const float move[3], int32_t cameraCount,
         bool server)
{
    CoderMan& coders = CoderMan::Get();
    int32_t streamIndex = -1;
    Manag* stream = OpenStream(path, streamIndex);
    if (!stream)
        return 1;

    _KEVVRendContext context;
    _KEVVRenderer renderer;
    renderer.Init(&context);
    const int32_t viewport[2] = {1920, 1080};
    const int32_t hints[2] = {17, 23};
    renderer.SetCommonParams(131072, 1.7453293f, viewport, hints, -1, -1);
    renderer.Streaming().isServerRenderer = server ? 1 : 0;
    const int32_t source = renderer.CreateSource();
    Manag::StreamRootInfo info;
    stream->CalcStreamRootInfo(info);
    int result = 0;
    if (renderer.SetSource(source, stream, streamIndex, info.maxLevel, 0) != 0)
    {
        ke::PrintToolFailure("kevvrender", "read", path, "the renderer refuses the stream");
        result = 1;
    }
    else
    {
        const int32_t entity = renderer.CreateEntity(source, renderer.CalculateOptimalVVEntityRootNodeSdp(source, nullptr));
        float position[3] = {start[0] * 8192, start[1] * 8192, start[2] * 8192};
        const float yaw = start[3] * 0.017453292f, pitch = start[4] * 0.017453292f;
        for (int32_t frame = 1; frame <= frames; ++frame)
        {
            renderer.SetFrameIndex(uint64_t(frame));
            for (int32_t k = 0; k < cameraCount; ++k)
            {
                // Each further camera stands 64 m to the side of the first.
                const float p[3] = {position[0] + float(k) * 64 * 8192, position[1], position[2]};
                const int32_t slot = server ? k + 1 : k;
                const int64_t gid = server ? 1000 + k : (k == 0 ? -3 : -2);
                const CameraRecord camera = MakeCamera(p, yaw, pitch);
                renderer.SetCameras(&slot, &gid, 1, &camera);
            }
            renderer.ScanPhase(1.0f / 60);
            renderer._ReleaseFreedNodes();
            if (frame % 60 == 0)
                renderer.Stats().Print(true);
            for (int a = 0; a < 3; ++a)
                position[a] += move[a] * 8192;
        }
        NodeStats totals;
        renderer.CollectNodeStats(entity, totals);
        PrintNodeStatsTotals(totals, "");
        kvOut.WriteStr("Usage lists:");
        for (uint32_t list = 0; list < uint32_t(_NodeMan::kUsageLists); ++list)
            if (const int32_t count = renderer.NodeMan().GetUsageList(list).count)
                kvOut.WriteStr(" ").WriteUInt(list).WriteStr(":").WriteStr(kvIntToStrGrouped(count, 0, ' ', ','));
        kvOut.WriteStr("\n");
        for (int32_t slot = 0; slot < 64; ++slot)
            if (const uint32_t entries = renderer.NodeMan().GetCameraTable(uint32_t(slot)).GetEntryCount())
                kvOut.WriteStr("Camera ").WriteInt(slot).WriteStr(" nodes: ").WriteUInt(entries).WriteStr("\n");
    }
    renderer.RemoveAll();
    coders.DestroyAllStreams();
    return result;
}
} // namespace

int main(int argc, char** argv)
{
    kvOut.SetOutputCallback(PrintToStdout);
    if (argc >= 2 && std::strcmp(argv[1], "lprobe") == 0)
        return RunLProbe(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "draw") == 0)
        return RunDraw(argc, argv);
    if (argc < 2 || std::strcmp(argv[1], "scan") != 0)
        return Usage();
    const char* path = nullptr;
    int32_t frames = -1, cameras = 1;
    float camera[5] = {}, move[3] = {};
    bool cameraSet = false, server = false;
    for (int i = 2; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--server")
            server = true;
        else if (!value)
            return Usage();
        else if (arg == "--stream")
            path = argv[++i];
        else if (arg == "--frames" && ParseInt(value, frames))
            ++i;
        else if (arg == "--cameras" && ParseInt(value, cameras))
            ++i;
        else if (arg == "--camera" && ParseFloats(value, camera, 5))
            cameraSet = ++i > 0;
        else if (arg == "--move" && ParseFloats(value, move, 3))
            ++i;
        else
            return Usage();
    }
    // A server's clients take slots 1..K, a local view slots 0..K-1.
    if (!path || frames < 0 || frames > 1000000 || !cameraSet || cameras < 1 || cameras > (server ? 63 : 64))
        return Usage();
    return Scan(path, frames, camera, move, cameras, server);
}
