/*
 * Traces, completes and filters light probes, cubes of res x res x res texels packed as 10-10-10-2
 * bits and indexed x + res * y + res * res * z. RaytraceLProbe fills the surface shell,
 * ReconstructSpecLProbe derives inner shells from it, and ReconstructDiffLProbe convolves a small
 * diffuse probe from the result, so they run in that order. Darkening changes the bottom face only
 * and reaches the inner shells if it comes before their reconstruction. The functions share one
 * sample table, built on first use, and one set of warning flags. The rest keeps the reference
 * counts of probes held by segments.
 */
#include "kvRendKEVV/KEVVLightProbeCompiler.h"

#include "kvRendKEVV/KEVVLightProbeLUT.h"
#include "kvRendKEVV/KEVVLightProbeTracer.h"
#include "kv_t/PrintStream.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>

namespace KERendVolume
{
namespace
{
constexpr float kMaxTraceDistance = 327680.0f; // 40 m
constexpr double kTwoPi = 6.283185307179586;
// The surface of the largest accepted probe: 8^3 - 6^3 = 296 texels. A larger resolution in
// IsSpecRes needs more room here.
constexpr int32_t kMaxSurfaceTexels = 296;

enum Warning
{
    kWarnTrace,
    kWarnSpec,
    kWarnDiff,
    kWarnDarken,
    kWarnMdr3,
    kWarnMdr4,
    kWarningCount
};
bool g_warned[kWarningCount] = {};
double g_lastTraceSeconds = 0.0;

bool IsSpecRes(int32_t res)
{
    return res == 3 || res == 4 || res == 7 || res == 8;
}

// There is one flag per kind of warning, whatever the resolution: after a message for 5, a call
// with 6 stays silent.
bool WarnOnce(Warning which, const char* text, int32_t res)
{
    if (g_warned[which])
        return false;
    g_warned[which] = true;
    kvOut.SetMsgType(kvMsgYellow).WriteStr(text).WriteInt(res).WriteStr("\n").SetMsgType(kvMsgGrey);
    return true;
}

// Visits the surface of the centred cube of edge shell inside a cube of edge n, in ascending index
// order. n - shell must be even for the shell to be centred. For n = 7 and shell = 3 the range is
// 2..4, which gives 26 texels without the centre.
template <class Fn>
void ForEachShellTexel(int32_t n, int32_t shell, Fn&& fn)
{
    const int32_t lo = (n - shell) / 2, hi = lo + shell - 1;
    for (int32_t z = lo; z <= hi; ++z)
        for (int32_t y = lo; y <= hi; ++y)
            for (int32_t x = lo; x <= hi; ++x)
                if (x == lo || x == hi || y == lo || y == hi || z == lo || z == hi)
                    fn(x, y, z, x + n * y + n * n * z);
}

struct Offset
{
    double x, y, z;
};

Offset Direction(int32_t n, int32_t x, int32_t y, int32_t z)
{
    const double c = (n - 1) / 2.0;
    const Offset o{x - c, y - c, z - c};
    // The small term keeps the centre texel of an odd cube from dividing by zero; its direction
    // becomes (0, 0, 0).
    const double length = std::sqrt(o.x * o.x + o.y * o.y + o.z * o.z) + 1e-18;
    return {o.x / length, o.y / length, o.z / length};
}

// Sums decoded colours in double and packs once at the end, so rounding to 10 bits does not pile
// up. The weights are not normalised here: they must add up suitably, or the caller passes a
// scale.
struct Accum
{
    double r = 0, g = 0, b = 0, a = 0;

    void Add(const LProbeColour& c, double w)
    {
        r += c.r * w;
        g += c.g * w;
        b += c.b * w;
        a += c.a * w;
    }
    uint32_t Encoded(double scale = 1.0) const
    {
        return LProbeEncodeTexel({static_cast<float>(r * scale), static_cast<float>(g * scale),
                                  static_cast<float>(b * scale), static_cast<float>(a * scale)});
    }
};

uint32_t MeanOfShell(const uint32_t* texels, int32_t n, int32_t shell)
{
    Accum sum;
    int32_t count = 0;
    ForEachShellTexel(n, shell, [&](int32_t, int32_t, int32_t, int32_t i) {
        sum.Add(LProbeDecodeTexel(texels[i]), 1.0);
        ++count;
    });
    return sum.Encoded(1.0 / count);
}

const _LProbeSampleLUT& BuiltLUT()
{
    _LProbeSampleLUT& lut = _LProbeSampleLUT::Get();
    if (!lut.built)
        lut.Build(false);
    return lut;
}

uint32_t Channel(float v, float levels)
{
    // NaN and negatives become 0: a tracer's colour never spills into the next channel.
    if (!(v > 0.0f))
        return 0;
    // Rounds to the nearest level and clamps at the top: 0.5 with 1023 levels gives 512, and
    // anything above 1 gives 1023.
    return static_cast<uint32_t>(std::min(std::floor(v * levels + 0.5f), levels));
}
} // namespace

// Red sits in bits 22-31, green in 12-21, blue in 2-11 and alpha in 0-1. Decoding and encoding a
// texel again gives the same bits.
LProbeColour LProbeDecodeTexel(uint32_t t)
{
    return {static_cast<float>(t >> 22) / 1023.0f, static_cast<float>((t >> 12) & 1023) / 1023.0f,
            static_cast<float>((t >> 2) & 1023) / 1023.0f, static_cast<float>(t & 3) / 3.0f};
}

uint32_t LProbeEncodeTexel(const LProbeColour& c)
{
    return (Channel(c.r, 1023.0f) << 22) | (Channel(c.g, 1023.0f) << 12) | (Channel(c.b, 1023.0f) << 2) |
           Channel(c.a, 3.0f);
}

void _LProbeCompiler::RaytraceLProbe(const int32_t position[3], int32_t sdp, uint32_t* texels, int32_t res,
                                     uint32_t flags, const void* tracerSettings)
{
    if (!IsSpecRes(res))
    {
        WarnOnce(kWarnTrace, "Warning: _LProbeCompiler::RaytraceLProbe: Cannot raytrace LP with spec_lprobe_res=", res);
        return;
    }
    // For sdp 13 and res 8 the cell is 8192, the spacing 1024, the start distance 4096 and the
    // height floor 512, a sixteenth of the cell. The floor is an absolute y value, not one
    // relative to the probe.
    const float cell = std::ldexp(1.0f, sdp);
    const float spacing = cell / static_cast<float>(res);
    const float start = cell / 2.0f;
    const float heightFloor = 4.0f * std::ldexp(1.0f, sdp - 6);
    const float c = static_cast<float>(res - 1) / 2.0f;

    // Rays leave from around position in the direction of their texel, with origins spread by a
    // tenth of the texel spacing.
    _KERaytraceRay rays[kMaxSurfaceTexels] = {};
    int32_t indices[kMaxSurfaceTexels];
    int32_t count = 0;
    ForEachShellTexel(res, res, [&](int32_t x, int32_t y, int32_t z, int32_t i) {
        const float o[3] = {x - c, y - c, z - c};
        const float length = std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]);
        _KERaytraceRay& ray = rays[count];
        for (int32_t k = 0; k < 3; ++k)
        {
            ray.dir[k] = o[k] / length;
            ray.origin[k] = static_cast<float>(position[k]) + 0.1f * spacing * o[k];
        }
        // The point where tracing begins never lies below the height floor.
        ray.origin[1] += std::max(0.0f, heightFloor - (ray.origin[1] + ray.dir[1] * start));
        ray.maxDist = kMaxTraceDistance;
        ray.start = start;
        // Ray number and texel index differ because inner texels get no ray; this list leads the
        // results back.
        indices[count++] = i;
    });

    const auto began = std::chrono::steady_clock::now();
    _KERaytrace::TraceRaysGlobal(rays, count, tracerSettings);
    if (flags & 1)
        g_lastTraceSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // After the trace the rays' origin holds the colour, so the starting points are gone. Just the
    // surface is written, with alpha 0; inner texels keep what they held.
    for (int32_t r = 0; r < count; ++r)
        texels[indices[r]] = LProbeEncodeTexel({rays[r].origin[0], rays[r].origin[1], rays[r].origin[2], 0.0f});
}

// Reads and writes the same array, so the outcome depends on the order of calls: the texels its
// sample list points to must be final first.
void ResampleSubprobeTexel(uint32_t* texels, int32_t res, int32_t texel)
{
    const _LProbeSampleList& list = BuiltLUT().Samples(res, texel);
    const int32_t x = texel % res, y = texel / res % res, z = texel / (res * res);
    Accum sum;
    for (int32_t i = 0; i < list.count; ++i)
    {
        const _LProbeSample& s = list.samples[i];
        const int32_t sx = x + s.dx, sy = y + s.dy, sz = z + s.dz;
        // The lists of inner shells point inside the cube; the outer shells' are never resampled.
        if (sx < 0 || sy < 0 || sz < 0 || sx >= res || sy >= res || sz >= res)
            continue;
        sum.Add(LProbeDecodeTexel(texels[sx + res * sy + res * res * sz]), s.weight);
    }
    texels[texel] = sum.Encoded();
}

void ConvolveSubprobeTexel(uint32_t* dst, int32_t dstRes, int32_t texel, const uint32_t* src, int32_t srcRes,
                           int32_t kernelSize)
{
    const bool oddSrc = srcRes % 2 != 0;
    // The kernel takes the parity of the source so that its shell is centred. Kernel 4 becomes 5
    // for a source of 7, kernel 5 becomes 6 for a source of 8, and the source's own size is the
    // upper limit.
    const int32_t k = (kernelSize % 2 != 0) == oddSrc ? kernelSize : kernelSize + 1;
    const int32_t shell = std::min(k, srcRes);
    const int32_t tx = texel % dstRes, ty = texel / dstRes % dstRes, tz = texel / (dstRes * dstRes);
    // The centre texel of an odd cube has no direction to weigh by, so it gets the plain mean of
    // the source's innermost shell around the centre.
    if (dstRes % 2 != 0 && 2 * texel == dstRes * dstRes * dstRes - 1)
    {
        dst[texel] = MeanOfShell(src, srcRes, oddSrc ? 3 : 2);
        return;
    }
    const _LProbeSampleLUT& lut = BuiltLUT();
    // The weights are stored for a grid of 9 or 10, and the shift centres the source in it: 1 for
    // sizes 7 and 8, 3 for sizes 3 and 4.
    const int32_t grid = oddSrc ? 9 : 10;
    const int32_t shift = (grid - srcRes) / 2;
    const Offset dT = Direction(dstRes, tx, ty, tz);
    // Opposite texels have opposite directions, so one pass serves both: source texels with a
    // positive cosine go to this texel, the others to its mirror n^3 - 1 - texel. In a cube of 3,
    // texel 0 is paired with 26. Both are stored after the loop, when no source is read any more.
    Accum front, back;
    ForEachShellTexel(srcRes, shell, [&](int32_t x, int32_t y, int32_t z, int32_t i) {
        const Offset dS = Direction(srcRes, x, y, z);
        const double cosine = dS.x * dT.x + dS.y * dT.y + dS.z * dT.z;
        const float w = lut.ShellWeight(grid, (x + shift) + grid * (y + shift) + grid * grid * (z + shift));
        const double weight = std::fabs(cosine) * w * kTwoPi;
        (cosine > 0 ? front : back).Add(LProbeDecodeTexel(src[i]), weight);
    });
    dst[texel] = front.Encoded();
    dst[dstRes * dstRes * dstRes - 1 - texel] = back.Encoded();
}

// Writes the surface shell of dst only; the centre of a 3-cube and the inner 2x2x2 of a 4-cube are
// left alone.
void ReconstructDiffuseSubprobeMDR(uint32_t* dst, int32_t dstRes, const uint32_t* src, int32_t srcRes,
                                   int32_t kernelSize)
{
    if (!IsSpecRes(srcRes))
    {
        const Warning which = dstRes == 3 ? kWarnMdr3 : kWarnMdr4;
        if (!g_warned[which])
        {
            g_warned[which] = true;
            kvOut.SetMsgType(kvMsgYellow)
                .WriteStr("Warning: ReconstructDiffuseSubprobeMDR called with a src_probe_res=")
                .WriteInt(srcRes)
                .WriteStr(" which is not supported.\n")
                .SetMsgType(kvMsgGrey);
        }
        return;
    }
    BuiltLUT();
    const int32_t cube = dstRes * dstRes * dstRes;
    ForEachShellTexel(dstRes, dstRes, [&](int32_t, int32_t, int32_t, int32_t i) {
        // Each call writes the texel and its opposite: the first half covers the surface.
        if (2 * i < cube - 1)
            ConvolveSubprobeTexel(dst, dstRes, i, src, srcRes, kernelSize);
    });
}

void _LProbeCompiler::ReconstructSpecLProbe(uint32_t* texels, int32_t res, bool noDiffuse, int32_t pass)
{
    switch (res)
    {
    case 3:
        // 13 = 1 + 3 + 9 is the centre, the one inner texel of a 3-cube. For 4 nothing is written,
        // so the inner texels keep their values.
        texels[13] = MeanOfShell(texels, 3, 3);
        return;
    case 4:
        return;
    case 7:
    case 8:
        break;
    default:
        WarnOnce(kWarnSpec,
                 "Warning: _LProbeCompiler::ReconstructSpecLProbe: Cannot reconstruct spec LP with "
                 "spec_lprobe_res=",
                 res);
        return;
    }
    BuiltLUT();
    const int32_t innermost = res == 7 ? 3 : 2;
    const int32_t half = res * res * res / 2;
    // Works from the outside in, shells 5, 3 for res 7 and 6, 4, 2 for res 8, because inner shells
    // draw on the outer ones.
    for (int32_t shell = res - 2; shell >= innermost; shell -= 2)
    {
        if (shell == innermost && noDiffuse)
        {
            // With noDiffuse the innermost shell is convolved from the shell just rebuilt around
            // it, 5 for res 7 and 4 for res 8, and in pass 0 only; other passes leave it
            // untouched. Half of the texels suffice, as each call also writes the opposite one.
            if (pass == 0)
            {
                ForEachShellTexel(res, shell, [&](int32_t, int32_t, int32_t, int32_t i) {
                    if (i < half)
                        ConvolveSubprobeTexel(texels, res, i, texels, res, res == 7 ? 5 : 4);
                });
            }
            continue;
        }
        ForEachShellTexel(res, shell,
                          [&](int32_t, int32_t, int32_t, int32_t i) { ResampleSubprobeTexel(texels, res, i); });
    }
    // 171 = 3 + 7 * 3 + 49 * 3 is the centre; it comes last because it averages the innermost
    // shell.
    if (res == 7)
        texels[171] = MeanOfShell(texels, 7, 3);
}

// For specRes 7 and 8 the convolution reads an inner shell of specTexels, so ReconstructSpecLProbe
// must have filled it. For 3 and 4 it reads the surface itself.
void _LProbeCompiler::ReconstructDiffLProbe(uint32_t* diffTexels, int32_t diffRes, const uint32_t* specTexels,
                                            int32_t specRes)
{
    if (diffRes == 3)
        ReconstructDiffuseSubprobeMDR(diffTexels, 3, specTexels, specRes, 4);
    else if (diffRes == 4)
        ReconstructDiffuseSubprobeMDR(diffTexels, 4, specTexels, specRes, 5);
    else
        WarnOnce(kWarnDiff,
                 "Warning: _LProbeCompiler::ReconstructDiffLProbe: Cannot reconstruct diff LP with diff_lprobe_res=",
                 diffRes);
}

void _LProbeCompiler::DarkenSpecLProbeBottom(uint32_t* texels, int32_t res, float lightness, float exponent)
{
    if (!IsSpecRes(res))
    {
        WarnOnce(kWarnDarken,
                 "Warning: _LProbeCompiler::DarkenSpecLProbeBottom: Cannot darken spec LP with specLProbeRes=", res);
        return;
    }
    // The bottom face lies 1/sqrt(3) of the corner distance below the centre at every resolution.
    const double h = 1.0 / std::sqrt(3.0);
    // t is about 0.38 for exponent 1, so lightness 0.5 scales the colours by about 0.81, and
    // lightness 1 leaves them as they are.
    const double t = std::pow(std::asin(0.98 * h) / (kTwoPi / 4), exponent);
    const double e = t * lightness + (1.0 - t);
    for (int32_t z = 0; z < res; ++z)
        for (int32_t x = 0; x < res; ++x)
        {
            // Leaving out the y term selects the face y = 0. Alpha is encoded as 0 and then taken
            // over bit for bit from the old texel.
            uint32_t& texel = texels[x + res * res * z];
            const LProbeColour c = LProbeDecodeTexel(texel);
            const uint32_t darkened = LProbeEncodeTexel(
                {static_cast<float>(c.r * e), static_cast<float>(c.g * e), static_cast<float>(c.b * e), 0.0f});
            texel = darkened | (texel & 3u);
        }
}

void InitSegmLFInfo(SegmLFInfo& info)
{
    info.kind = 0;
    std::fill(std::begin(info.values), std::end(info.values), uint8_t{0x80});
    // -1 marks a slot without a probe; CleanupSegmLFInfo skips such slots.
    std::fill(std::begin(info.probes), std::end(info.probes), -1);
    std::memset(info.entries, 0, sizeof info.entries);
}

// Gives the probe grid of a kind: 4 has 1 x 2 x 2 = 4 probes and 8 has 27, which the probes array
// must be able to hold. Kinds from 9 up count as kind 0, with no probes.
void SegmLFInfoExtent(uint8_t kind, int32_t extent[3])
{
    static const int32_t kExtents[9][3] = {{0, 0, 0}, {2, 2, 2}, {1, 1, 1}, {2, 2, 2}, {1, 2, 2},
                                           {2, 1, 2}, {2, 2, 1}, {2, 2, 2}, {3, 3, 3}};
    const int32_t* e = kind < 9 ? kExtents[kind] : kExtents[0];
    std::copy(e, e + 3, extent);
}

// SegmLFInfo refers to these entries by index, so an entry must not move while some info still
// holds it.
std::vector<LProbeEntry>& _LProbeCompiler::ProbeEntries()
{
    static std::vector<LProbeEntry> entries;
    return entries;
}

void _LProbeCompiler::CleanupSegmLFInfo(SegmLFInfo& info)
{
    static int32_t failureCountdown = 0;
    int32_t extent[3];
    SegmLFInfoExtent(info.kind, extent);
    std::vector<LProbeEntry>& entries = ProbeEntries();
    for (int32_t i = 0; i < extent[0] * extent[1] * extent[2]; ++i)
    {
        const int32_t probe = info.probes[i];
        if (probe == -1)
            continue;
        // An entry nobody holds any more is released twice: a failure, not a
        // count wrapped round to 65535.
        if (probe >= 0 && probe < static_cast<int32_t>(entries.size()) &&
            entries[static_cast<size_t>(probe)].refCount > 0)
        {
            --entries[static_cast<size_t>(probe)].refCount;
            continue;
        }
        // The countdown is shared by all calls: the first failure prints, then every hundredth
        // after it.
        if (--failureCountdown <= 0)
        {
            failureCountdown = 100;
            kvOut.SetMsgType(kvMsgRed)
                .WriteStr("Error: _LProbeCompiler::CleanupSegmLFInfo: Failed ")
                .WriteStr("\n")
                .SetMsgType(kvMsgGrey);
        }
    }
    // Resetting the info makes a second cleanup harmless: kind 0 has no probes left to release.
    InitSegmLFInfo(info);
}

// Changes only with a trace whose flags have bit 0 set; it is 0 before the first one.
double _LProbeCompiler::LastTraceSeconds()
{
    return g_lastTraceSeconds;
}

void _LProbeCompiler::ResetWarningsForTest()
{
    std::fill(std::begin(g_warned), std::end(g_warned), false);
}

} // namespace KERendVolume
