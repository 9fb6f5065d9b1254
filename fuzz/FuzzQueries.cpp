// Ray casts and capsule overlaps from scripts and tools against a loaded
// volume whose gelms come from the input: the query records (any floats),
// the parameters and the geometry bytes. Nothing may crash, read outside a
// gchunk or a TSegm, or loop without end.
//
// Input: 8 floats (origin or start, direction, length, radius), a flags
// byte (bit 0 capsule, bit 1 skip the sample test, bit 2 cull back faces,
// bits 3-4 the sample format), the detail and stop size as floats, then up
// to 64 gelms of 8 bytes for the root node's state.

#include "kvRendKEVV/KEVVRenderer.h"
#include "kv_t/PrintStream.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace KERendVolume;
using StateRec = _PrecompiledRAtomManag::_RAtomStateRec;

namespace
{
void Quiet(const char*) {}

// An in-stream entity whose root node in slot 0 (SDP 20) has a state with
// one solid 64 x 64 TSegm; each input puts its gelms there.
struct Volume
{
    _PrecompiledRAtomManag stream{&CoderMan::Get()};
    _KEVVRenderer renderer;
    StateRec* state = nullptr;

    Volume()
    {
        kvOut.SetOutputCallback(&Quiet);
        const int32_t viewport[2] = {640, 400};
        const int32_t hints[2] = {17, 20};
        renderer.SetCommonParams(1, 1.0f, viewport, hints, -1, -1);
        renderer.Clock().SetManualUs(0);
        const int32_t sourceId = renderer.SourceMan().CreateSource();
        _KEVVRenderer::_Source* source = renderer.GetSource(sourceId);
        source->streamInfo.minLevel = 1;
        source->streamInfo.maxLevel = 5;
        source->streamInfo.boxDC = {0, 0, 0, 1 << 20, 1 << 20, 1 << 20};
        source->inStream = &stream;
        const int32_t entity = renderer.CreateEntity(sourceId, -1);
        for (_KEVVRenderer::RootSlot& slot : renderer.GetLiveEntity(entity)->rootSlots)
            if (slot.node)
                slot.node->SetOctEmpty(0xFF);
        renderer.GetLiveEntity(entity)->rootSlots[0].node->SetStatus(NODE_STATUS_DATA);
        const int32_t line = stream.GetTimelineMan().GetOrAlloc(0, 0, 0, 7, 1);
        StateRec rec;
        rec.Reset(0, 10);
        rec.geom.header.gelmSize = 8;
        rec.geom.header.gelmsPerGChunk = 16;
        rec.tsegms.header.resX = rec.tsegms.header.resY = 64;
        rec.tsegms.header.bitsPerSample = 32;
        state = &stream.GetTimelineMan().GetTimeline(line).states[stream.AddRAtomStateHeader(255, line, rec)];
        const std::vector<uint32_t> solid(64 * 64, 0xFF808080u);
        state->tsegms.AddTSegmsFromBuffer(stream.GetSizedElmMan(state->tsegms.GetTSegmSize()), solid.data(),
                                          int32_t(solid.size() * 4), true);
        state->loaded = 1;
    }
};

float FloatAt(const uint8_t* p)
{
    float v;
    std::memcpy(&v, p, 4);
    return v;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t kHead = 8 * 4 + 1 + 2 * 4;
    if (size < kHead)
        return 0;
    // Kept for the whole process: torn down at exit, its records would go
    // to a thread cache that is already gone.
    static Volume* const volume = new Volume;
    StateRec& state = *volume->state;
    auto* gchunks = volume->stream.GetSizedElmMan(state.geom.GetGChunkSize());
    state.geom.Release(gchunks, true);
    const size_t gelms = std::min<size_t>((size - kHead) / 8, 64);
    if (gelms > 0)
        state.geom.AddGChunksFromBuffer(gchunks, data + kHead, int32_t(gelms * 8), true);
    const uint8_t flags = data[32];
    static constexpr uint8_t kFormats[4] = {StateRec::_TSegmData::FORMAT_R8G8B8A8,
                                            StateRec::_TSegmData::FORMAT_KE_ENCODED,
                                            StateRec::_TSegmData::FORMAT_S3TC_DXT1,
                                            StateRec::_TSegmData::FORMAT_ETC2_PTALPHA};
    state.tsegms.header.sampleFormat = kFormats[flags >> 3 & 3];

    CDParams params;
    params.skipSampleTest = flags >> 1 & 1;
    params.cullBackFaces = flags >> 2 & 1;
    params.detectionGeometryDetail = FloatAt(data + 33);
    // The stop size arrives in metres as the script sets it.
    const float stop = FloatAt(data + 37) * 8192.0f;
    params.traversalStopVxSize = std::isfinite(stop) ? int32_t(std::clamp(stop, -2.0e9f, 2.0e9f)) : 0;
    CDResult result;
    float v[8];
    for (int i = 0; i < 8; ++i)
        v[i] = FloatAt(data + 4 * i);
    if (flags & 1)
    {
        CDCapsule capsule{{v[0], v[1], v[2]}, {v[3], v[4], v[5]}, v[6], v[7]};
        volume->renderer.CapsuleOverlapTest(capsule, result, params, nullptr, 0);
    }
    else
    {
        CDRay ray{{v[0], v[1], v[2]}, {v[3], v[4], v[5]}, v[6]};
        volume->renderer.RayCast(ray, result, params, nullptr, 0);
    }
    return 0;
}
