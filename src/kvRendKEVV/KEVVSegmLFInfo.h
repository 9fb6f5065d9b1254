#pragma once

// A render segment's light-field information: the probe neighbourhood that
// lights it. Each ei holds one; the light-probe compiler drops its probe
// references when the ei goes (_LProbeCompiler::CleanupSegmLFInfo).

#include <cstdint>

namespace KERendVolume
{

struct SegmLFInfo
{
    // 0..8: the neighbourhood's extent (SegmLFInfoExtent); 0 is none.
    uint8_t kind;
    uint8_t values[27]; // 0x80 when empty
    int32_t probes[27]; // probe references, -1 none; the first x y z in use
    uint32_t entries[27][4];
};
static_assert(sizeof(SegmLFInfo) == 568);

// The empty record: kind 0, values 0x80, references -1, entries zero.
void InitSegmLFInfo(SegmLFInfo& info);
// The x, y and z extent of a kind; 0 x 0 x 0 outside 0..8.
void SegmLFInfoExtent(uint8_t kind, int32_t extent[3]);

} // namespace KERendVolume
