// Stream information from outside: a stream of RAtom timelines built from
// the input (16-byte records: cell x, y, z as i32, level i8, a state's first
// time i16 and its length u8), bound to a source the way the voxel scene
// binds a KEVV file, an entity with the stream's optimal root node size, a
// root grid from a hint of the input and one scan. Ranges the renderer
// cannot shift by are refused; nothing may crash or read out of bounds.

#include "kvRendKEVV/KEVVRenderer.h"
#include "kv_t/PrintStream.h"

#include <cstdint>
#include <cstring>

using namespace KERendVolume;

namespace
{
void Quiet(const char*) {}

constexpr size_t kRecordBytes = 16;
constexpr size_t kMaxRecords = 256;

// The first record's x cell as a DC point, or 0.
int32_t FirstCellX(const uint8_t* data, size_t size)
{
    int32_t x = 0;
    if (size >= sizeof(x))
        std::memcpy(&x, data, sizeof(x));
    return x;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    kvOut.SetOutputCallback(&Quiet);
    const int32_t completeTo = static_cast<int8_t>(data[0]);
    const int32_t hint = static_cast<int8_t>(data[1]);
    data += 2;
    size -= 2;
    CoderMan coders;
    _PrecompiledRAtomManag stream(&coders);
    auto& timelines = stream.GetTimelineMan();
    for (size_t i = 0; i + kRecordBytes <= size && i / kRecordBytes < kMaxRecords; i += kRecordBytes)
    {
        int32_t cell[3];
        std::memcpy(cell, data + i, sizeof(cell));
        const auto level = static_cast<int8_t>(data[i + 12]);
        int16_t first;
        std::memcpy(&first, data + i + 13, sizeof(first));
        const int32_t line = timelines.GetOrAlloc(cell[0], cell[1], cell[2], level, 1);
        if (line >= 0)
            timelines.GetTimeline(line).InsertAndGet(first, first + 1 + data[i + 15]);
    }
    {
        _KEVVRenderer renderer;
        const int32_t viewport[2] = {1920, 1080};
        const int32_t hints[2] = {17, 23};
        renderer.SetCommonParams(131072, 1.7453293f, viewport, hints, -1, -1);
        const int32_t source = renderer.SourceMan().CreateSource();
        if (renderer.SetSource(source, &stream, 0, completeTo, 0) == 0)
        {
            const int32_t entity =
                renderer.CreateEntity(source, renderer.CalculateOptimalVVEntityRootNodeSdp(source, nullptr));
            const int32_t point[3] = {FirstCellX(data, size), 0, 0};
            CameraRecord camera;
            camera.valid = 1;
            camera.hFov = 1.7453293f;
            camera.vFov = 1.1f;
            camera.viewport[0] = 1920;
            camera.viewport[1] = 1080;
            const int32_t slot = 0;
            const int64_t gid = -3;
            renderer.SetCameras(&slot, &gid, 1, &camera);
            renderer.ScanPhase(1.0f / 60);
            renderer._PrepareRoot(entity, point, hint);
            renderer.ScanPhase(1.0f / 60);
        }
        renderer.RemoveAll();
    }
    stream.ReleaseAllTimelines();
    return 0;
}
