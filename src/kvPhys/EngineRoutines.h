#pragma once

// Small routines of the physics module that serve other parts of the engine:
// the KEVV timeline access of the voxel stream's receive side, the
// shadow-map visibility sample and fog blend of the relighting kernels, and
// the two ASE record readers of the demo's model reader.
//
// KvTimelineAccess::Init cuts the time stamp to 32 bits; the first stamp
// that does not fit, and every hundredth after it, is reported on kvOut as
// "Warning: Timestamp seems to be too large to be used with current KEVV
// stream version (4,294,967,296 converts to 0).\n". That countdown is
// process-wide and unlocked, like the engine's other report limiters.
// KvShadowMapSample and KvFogBlend only read their records; odd input (a
// point off the map, NaN projections) gives -1, never a read outside it.

#include "kvImport3D/kvImportASEParser.h"

#include <cstdint>
#include <cstdio>
#include <memory>

namespace KERendVolume
{
class _PrecompiledRAtomManag;
}

struct KvTimelineAccess
{
    KERendVolume::_PrecompiledRAtomManag* stream = nullptr; // null: no such stream
    void* data = nullptr;
    int32_t time = 0;

    // stream = CoderMan::Get().GetStream(streamIndex).
    KvTimelineAccess& Init(int32_t streamIndex, void* userData, uint64_t timeStamp);
    // The timeline of the RAtom at position and level, allocated when create
    // is set and none exists; -1 without a stream or when there is none.
    int32_t Timeline(const int32_t position[3], int8_t level, bool create) const;
};

struct KvShadowMap
{
    float projection[4][4]; // row vector times matrix: DC point -> texel u, v and depth w
    int32_t width;
    int32_t height;
    int32_t pitch; // samples per row, at least width
    const int16_t* samples;
    float softScale;
    int32_t bias;
};

// Visibility in [0, 1] of a DC point, or -1 when its bilinear footprint
// leaves the map (the last row and column included, every point of a map
// under 2 x 2). Softness 0 tests the
// four texels (a point at a texel's depth is lit); otherwise the depth
// difference to the blended depth fades the light.
float KvShadowMapSample(const KvShadowMap& map, const int32_t point[3], int32_t biasFactor, float softness);

struct KvFogParams
{
    float centre[3];
    float scale[3];
    float exponent;
    float strength;
};

// colour blended towards fogColour by the point's scaled distance from the
// centre (capped at 1) to the power exponent / 2, times strength.
void KvFogBlend(const KvFogParams& fog, const float point[3], const float colour[3], const float fogColour[3],
                float result[3]);

// The reader of a mesh's "MESH_VERTEX_LIST" block: KvImportASE::ReadMeshVertices.
std::unique_ptr<KvImportASE::Value> KvPhysAseReadMeshVertexList(FILE* file);
// The reader of a mesh's second "MESH_NUMCVERTEX" entry: drops one line
// (unless the file is at its end) and answers kind 13, state 2
// (KvImportASE::SkipLine).
std::unique_ptr<KvImportASE::Value> KvPhysAseSkipCVertexLine(FILE* file);
