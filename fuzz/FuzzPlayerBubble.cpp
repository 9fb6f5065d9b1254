// Player LOD priority bubbles from outside, taken the way the server takes a
// client's PLAYER_LOD_PRIORITY_BUBBLE payload, then one scan of a terrain
// entity that the bubble may raise. A payload that cannot be read safely is
// dropped; nothing may crash, read out of bounds or leave a node behind.

#include "kvRendKEVV/KEVVRenderer.h"
#include "kv_t/PrintStream.h"

#include <cstdint>
#include <cstring>

using namespace KERendVolume;

namespace
{
void Quiet(const char*) {}

// A server with one client in slot 1 and a database entity of 64 x 8 x 64 m.
struct Scene
{
    _KEVVRenderer renderer;
    int32_t entity = -1;

    Scene()
    {
        kvOut.SetOutputCallback(&Quiet);
        const int32_t viewport[2] = {1920, 1080};
        const int32_t hints[2] = {17, 23};
        renderer.SetCommonParams(131072, 1.7453293f, viewport, hints, -1, -1);
        renderer.Streaming().isServerRenderer = 1;
        renderer.Clock().SetManualUs(0);
        static const int kCollection = 0;
        // Nodes no finer than SDP 13 (1 m): the whole graph, which a bubble
        // may ask for, stays near 40,000 nodes.
        const int32_t range[2] = {0, 3};
        AABB3i none;
        none.InitEmpty(true);
        const int32_t source = renderer.SourceMan().CreateSource();
        renderer.SetDBSource(source, 1, &kCollection, range, 0, none);
        entity = renderer.CreateEntity(source, 19);
        uint8_t desc[32] = {2, 16};
        const AABB3i box{0, 0, 0, 1 << 19, 1 << 16, 1 << 19};
        std::memcpy(desc + 8, &box, sizeof(box));
        const int32_t placement[4] = {0, 0, 0, 1};
        renderer.UpdateEntity(entity, -1, placement, desc, 0, 13, 19, false);
        CameraRecord camera;
        camera.valid = 1;
        camera.pose[12] = camera.pose[14] = 1 << 18;
        camera.pose[13] = 1 << 17;
        camera.hFov = 1.7453293f;
        camera.vFov = 1.1f;
        camera.viewport[0] = 1920;
        camera.viewport[1] = 1080;
        const int32_t slot = 1;
        const int64_t gid = 77;
        renderer.SetCameras(&slot, &gid, 1, &camera);
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Kept for the whole process: torn down at exit, its records would go
    // to a thread cache that is already gone.
    static Scene* const scene = new Scene;
    _KEVVRenderer& renderer = scene->renderer;
    renderer.Clock().StepUs(16667);
    renderer.ReceivePlayerBubbleOnServer(1, data, size);
    renderer.ScanPhase(1.0f / 60);
    renderer._ReleaseFreedNodes();
    // The graph stays bounded by the entity's levels, not by the input.
    if (renderer.GetNodesInUse() > 600000)
        __builtin_trap();
    return 0;
}
