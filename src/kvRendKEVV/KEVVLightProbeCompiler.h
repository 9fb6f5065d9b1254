#pragma once

// The light-probe compiler: fills the texels of a probe cube (res^3 u32
// R10G10B10A2, index x + res y + res^2 z, y up, centre (res - 1) / 2; see
// KEVVLightProbeTexture.h). A specular probe (res 3, 4, 7, 8) gets one traced
// ray per surface texel; its inner shells ("subprobes") are rebuilt from the
// next larger shell, blurrier inwards. A diffuse probe (res 3, 4) is the
// cosine-weighted sum of one shell of a specular probe. The bottom face of a
// specular probe can be darkened. Weights come from _LProbeSampleLUT, built
// on first need (the _HUSet must be ready by then).
//
// A shell of size s is the surface of the centred s^3 cube, visited z, then
// y, then x. The opposite of texel i is texel res^3 - 1 - i.
//
// An unsupported resolution does nothing and prints, the first time only,
// its warning followed by the resolution and "\n":
// "Warning: _LProbeCompiler::RaytraceLProbe: Cannot raytrace LP with
// spec_lprobe_res=", "... ReconstructSpecLProbe: Cannot reconstruct spec LP
// with spec_lprobe_res=", "... ReconstructDiffLProbe: Cannot reconstruct diff
// LP with diff_lprobe_res=", "... DarkenSpecLProbeBottom: Cannot darken spec
// LP with specLProbeRes=", and in the warning type "Warning:
// ReconstructDiffuseSubprobeMDR called with a src_probe_res=" S " which is
// not supported.\n" once per target size 3 and 4. Main thread only.

#include "kvRendKEVV/KEVVSegmLFInfo.h"

#include <cstdint>
#include <vector>

namespace KERendVolume
{

// One probe of the compiler's table, counted by the segments that refer to it.
struct LProbeEntry
{
    uint16_t refCount = 0;
};

struct LProbeColour
{
    float r, g, b, a;
};

LProbeColour LProbeDecodeTexel(uint32_t texel);
// Each channel rounded to its bits and kept inside them (NaN as 0).
uint32_t LProbeEncodeTexel(const LProbeColour& colour);

class _LProbeCompiler
{
public:
    // flags bit 0: the trace's duration goes to LastTraceSeconds.
    static void RaytraceLProbe(const int32_t position[3], int32_t sdp, uint32_t* texels, int32_t res, uint32_t flags,
                               const void* tracerSettings);
    // pass 0 after tracing, 1 after darkening; noDiffuse: no diffuse probe is
    // made from this one, so its innermost shell is a cosine sum (pass 0 only).
    static void ReconstructSpecLProbe(uint32_t* texels, int32_t res, bool noDiffuse, int32_t pass);
    static void ReconstructDiffLProbe(uint32_t* diffTexels, int32_t diffRes, const uint32_t* specTexels,
                                      int32_t specRes);
    // R, G, B of the bottom face (y = 0) times lightness blended by the
    // face's depth below the centre raised to exponent.
    static void DarkenSpecLProbeBottom(uint32_t* texels, int32_t res, float lightness, float exponent);

    // Drops the record's probe references (each one inside the probe table
    // lowers its entry's count; any other is a failure, reported as
    // "Error: _LProbeCompiler::CleanupSegmLFInfo: Failed " the first time and
    // every hundredth after) and empties the record.
    static void CleanupSegmLFInfo(SegmLFInfo& info);
    // The compiler's probe table.
    static std::vector<LProbeEntry>& ProbeEntries();

    static double LastTraceSeconds();
    // The once-only warnings print again (tests only).
    static void ResetWarningsForTest();
};

void ReconstructDiffuseSubprobeMDR(uint32_t* dst, int32_t dstRes, const uint32_t* src, int32_t srcRes,
                                   int32_t kernelSize);
// dst[texel] and dst[opposite] from the source shell's texels on either side.
void ConvolveSubprobeTexel(uint32_t* dst, int32_t dstRes, int32_t texel, const uint32_t* src, int32_t srcRes,
                           int32_t kernelSize);
void ResampleSubprobeTexel(uint32_t* texels, int32_t res, int32_t texel);

} // namespace KERendVolume
