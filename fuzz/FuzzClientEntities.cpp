// What a server sends about entities and nodes, applied to a client renderer
// the way the voxel streaming applies it: entity infos, transforms and
// dynamics (plain and punch-through), EMPTY and NOSURF marks and forgets,
// interleaved with stream-clock ticks and scans. Nothing may crash, read out
// of bounds, allocate by a peer's numbers or leave the graph unbounded.
//
// Input: records of one kind byte and its payload (too short a tail ends
// the run): 0 a 64-byte entity info, 1 a server entity index and a
// KvTransform, 2 an index and a 48-byte motion state, 3 a 24-byte mark key
// and a byte (bit 0 set, bit 1 NOSURF), 4 a key to forget, 5 a clock tick
// and a scan.

#include "FuzzClientRenderer.h"
#include "kvRendKEVV/KEVVRenderer.h"

#include <cstdint>
#include <cstring>

using namespace KERendVolume;

namespace
{
// A client whose server's source #0 is bound to a source of levels 1..5
// over a 256 m box, with its own camera in slot 0.
struct Client
{
    _KEVVRenderer renderer;

    Client()
    {
        ke::fuzz::StartQuietClientRenderer(renderer);
        const int32_t source = renderer.SourceMan().CreateSource();
        _KEVVRenderer::_Source* s = renderer.GetSource(source);
        _KEVVRenderer::ResetStreamInfo(*s);
        s->streamInfo.minLevel = 1;
        s->streamInfo.maxLevel = 5;
        s->streamInfo.boxDC = {0, 0, 0, 1 << 21, 1 << 21, 1 << 21};
        renderer.Streaming().sourceMap.Set(0, source);
        CameraRecord camera;
        camera.valid = 1;
        camera.pose[12] = camera.pose[14] = 1 << 20;
        camera.pose[13] = 1 << 18;
        camera.hFov = 1.7453293f;
        camera.vFov = 1.1f;
        camera.viewport[0] = 1920;
        camera.viewport[1] = 1080;
        const int32_t slot = 0;
        const int64_t gid = -3;
        renderer.SetCameras(&slot, &gid, 1, &camera);
    }
};

void Forget(_KEVVRenderer& renderer, const _RAtomTimePos& key)
{
    // As the streaming does: the server's entity mapped, the cell made a DC position.
    const int32_t entity = renderer.Streaming().entityMap.Get(key.GetEntityId());
    const int32_t sdp = key.GetLevel() + 13;
    const uint32_t shift = uint32_t(sdp) & 31;
    const int32_t p[3] = {int32_t(uint32_t(key.x) << shift), int32_t(uint32_t(key.y) << shift),
                          int32_t(uint32_t(key.z) << shift)};
    renderer.ForgetNodeCachedStatus(entity, p, sdp, key.key, {true, true, true, false, false, false});
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Client client;
    _KEVVRenderer& renderer = client.renderer;
    size_t at = 0;
    const auto take = [&](size_t n) -> const uint8_t* {
        if (size - at < n)
            return nullptr;
        const uint8_t* p = data + at;
        at += n;
        return p;
    };
    for (int records = 0; records < 256 && at < size; ++records)
    {
        const uint8_t kind = data[at++];
        const bool punchThrough = kind & 0x80;
        switch (kind & 0x7F)
        {
        case 0:
            if (const uint8_t* info = take(EntityInfoRecord::kBytes))
                renderer.ReceiveEntity(punchThrough ? 0 : -1, info);
            break;
        case 1:
            if (const uint8_t* record = take(4 + sizeof(KvTransform)))
            {
                uint32_t index;
                KvTransform transform;
                std::memcpy(&index, record, 4);
                std::memcpy(&transform, record + 4, sizeof(transform));
                renderer.ReceiveEntityTransform(index, transform, punchThrough);
            }
            break;
        case 2:
            if (const uint8_t* record = take(4 + 48))
            {
                uint32_t index;
                std::memcpy(&index, record, 4);
                renderer.ReceiveEntityDynamics(index, record + 4, punchThrough);
            }
            break;
        case 3:
            if (const uint8_t* record = take(sizeof(_RAtomTimePos) + 1))
            {
                _RAtomTimePos key;
                std::memcpy(&key, record, sizeof(key));
                const uint8_t how = record[sizeof(key)];
                if (how & 2)
                    renderer.ChangeClientNosurfNodeMark(key, how & 1);
                else
                    renderer.ChangeClientEmptyNodeMark(key, how & 1);
            }
            break;
        case 4:
            if (const uint8_t* record = take(sizeof(_RAtomTimePos)))
            {
                _RAtomTimePos key;
                std::memcpy(&key, record, sizeof(key));
                Forget(renderer, key);
            }
            break;
        default:
            renderer.Clock().StepUs(16667);
            renderer.TickStreamClock();
            renderer.ScanPhase(1.0f / 60);
            renderer._ReleaseFreedNodes();
            break;
        }
    }
    // Entities come only from infos, one per record at most.
    if (renderer.Entities().table.GetHighWaterMark() > 256 || renderer.Streaming().entityMap.toClient.size() > 65535)
        __builtin_trap();
    renderer.RemoveAll();
    return 0;
}
