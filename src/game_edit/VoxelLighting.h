#pragma once

// The lit colour of one voxel on the processor: its base colour under the
// lights of a light set (optionally with per-light normal shading and
// shadow-map visibility), plus the first light's ambient colour, then fog
// and a final clamp to 0..1. The pen gives its voxel shift (which picks the
// first shadow cascade tried) and its alternate-colour flag (then only
// lights with an alternate colour shine, in that colour).
//
// Reads the light set and the pen; changes only the caller's random state.
// Any thread, each with its own random state.

#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kvPhys/EngineRoutines.h"

#include <array>
#include <cstdint>

struct KvLight
{
    static constexpr uint32_t kEnabled = 1;
    static constexpr uint32_t kHasAltColor = 4;

    uint32_t flags = 0;
    int32_t baseVoxelShift = 0; // where its first cascade applies
    KvVec3f direction{0, -1, 0}; // the way the light travels
    KvVec3f color{1, 1, 1};
    KvVec3f ambient{0, 0, 0}; // read from the set's first light only
    KvVec3f altColor{0, 0, 0};
    std::array<KvShadowMap, 16> cascades{};
    int32_t cascadeCount = 0;
};

struct KvLightFog
{
    KvVec3f color{0, 0, 0};
    KvFogParams params{};
};

struct KvLightSet
{
    int32_t count = 0;
    const KvLight* lights = nullptr; // at least one record
    KvLightFog fog;
};

// Draws from kvRandTable: entry (cursor < period ? cursor : 0), then the
// cursor moves on (to 1 past the period); a period of 0 becomes 4007.
struct KvLightRandom
{
    uint16_t cursor = 0;
    uint16_t period = 0;
    float Draw();
};

// Normals and positions A and B are blended per light by random draws (the
// first for the normal, the second for the shadow sample position).
KvVec3f ShadeVoxel(const _KvVPlotterHead::Pen& pen, const KvLightSet& lights, const KvVec3f& base,
                   const KvVec3i& positionA, const KvVec3i& positionB, const KvVec3f& normalA, const KvVec3f& normalB,
                   KvLightRandom& random, bool useNormals, bool useShadows, float softness);
