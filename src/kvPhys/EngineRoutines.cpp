#include "kvPhys/EngineRoutines.h"

#include "kvRendScene/kvRendVolumeVideo/PrecompiledRAtomManag.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"

#include <algorithm>
#include <cmath>

namespace
{
// Counts down the stamps that do not fit between two reports.
int32_t g_largeStampCountdown = 0;

// The texel coordinate in 8.8 fixed point, or false where the float has no
// int value (NaN, or beyond the int range).
bool ToFixed(float value, int32_t& fixed)
{
    const float scaled = value * 256.0f;
    if (!(scaled > -2147483648.0f && scaled < 2147483648.0f))
        return false;
    fixed = static_cast<int32_t>(scaled);
    return true;
}
} // namespace

KvTimelineAccess& KvTimelineAccess::Init(int32_t streamIndex, void* userData, uint64_t timeStamp)
{
    stream = KERendVolume::CoderMan::Get().GetStream(streamIndex);
    data = userData;
    time = static_cast<int32_t>(static_cast<uint32_t>(timeStamp));
    if (static_cast<uint64_t>(static_cast<uint32_t>(timeStamp)) != timeStamp && --g_largeStampCountdown <= 0)
    {
        g_largeStampCountdown = 100;
        kvOut.SetMsgType(kvMsgYellow)
            .WriteStr("Warning: Timestamp seems to be too large to be used with current KEVV stream version (")
            .WriteStr(kvUInt64ToStrGrouped(timeStamp, 0, ' ', ','))
            .WriteStr(" converts to ")
            .WriteStr(kvUInt64ToStrGrouped(static_cast<uint32_t>(timeStamp), 0, ' ', ','))
            .WriteStr(").\n")
            .SetMsgType(kvMsgGrey);
    }
    return *this;
}

int32_t KvTimelineAccess::Timeline(const int32_t position[3], int8_t level, bool create) const
{
    if (stream == nullptr)
        return -1;
    auto& timelines = stream->GetTimelineMan();
    if (create)
        return timelines.GetOrAlloc(position[0], position[1], position[2], level, 1);
    return timelines.FindTimeline(position[0], position[1], position[2], level);
}

float KvShadowMapSample(const KvShadowMap& map, const int32_t point[3], int32_t biasFactor, float softness)
{
    const float x = static_cast<float>(point[0]);
    const float y = static_cast<float>(point[1]);
    const float z = static_cast<float>(point[2]);
    const auto& m = map.projection;
    int32_t u = 0, v = 0, w = 0;
    if (!ToFixed(x * m[0][0] + y * m[1][0] + z * m[2][0] + m[3][0], u) ||
        !ToFixed(x * m[0][1] + y * m[1][1] + z * m[2][1] + m[3][1], v) ||
        !ToFixed(x * m[0][2] + y * m[1][2] + z * m[2][2] + m[3][2], w))
        return -1.0f;
    // A negative coordinate fails too, and so does every point of a map
    // under 2 x 2: its width - 1 is taken in 64 bits, never wrapped to a
    // bound that passes everything.
    const int64_t column = u >> 8, row = v >> 8;
    if (column < 0 || column >= int64_t{map.width} - 1 || row < 0 || row >= int64_t{map.height} - 1)
        return -1.0f;

    // 64 bits: a large bias moves the reference depth past the int16
    // depths instead of overflowing.
    const int64_t d = (w >> 8) - int64_t{biasFactor} * map.bias;
    const int16_t* upper = map.samples + row * map.pitch + column;
    // The lower pair is the next row of the map: one pitch on, not one width.
    const int16_t* lower = upper + map.pitch;
    const float fu = static_cast<float>(u & 255) / 256.0f;
    const float fv = static_cast<float>(v & 255) / 256.0f;
    const auto blend = [fu, fv](float a, float b, float c, float e) {
        return (a * (1.0f - fu) + b * fu) * (1.0f - fv) + (c * (1.0f - fu) + e * fu) * fv;
    };

    if (softness == 0.0f)
    {
        const auto lit = [d](int16_t depth) { return d <= depth ? 1.0f : 0.0f; };
        const float b = blend(lit(upper[0]), lit(upper[1]), lit(lower[0]), lit(lower[1]));
        return b * b;
    }
    const float depth = blend(upper[0], upper[1], lower[0], lower[1]);
    const float s = (static_cast<float>(d) - depth) * (softness * map.softScale);
    const float c = s < 0.0f ? 0.0f : std::min(1.0f, s);
    return (1.0f - c) * (1.0f - c);
}

void KvFogBlend(const KvFogParams& fog, const float point[3], const float colour[3], const float fogColour[3],
                float result[3])
{
    float s = 0.0f;
    for (int a = 0; a < 3; ++a)
    {
        const float t = (point[a] - fog.centre[a]) * fog.scale[a];
        s += t * t;
    }
    const float f = std::pow(std::min(s, 1.0f), fog.exponent * 0.5f) * fog.strength;
    for (int a = 0; a < 3; ++a)
        result[a] = colour[a] * (1.0f - f) + fogColour[a] * f;
}

std::unique_ptr<KvImportASE::Value> KvPhysAseReadMeshVertexList(FILE* file)
{
    return KvImportASE::ReadMeshVertices(file);
}

std::unique_ptr<KvImportASE::Value> KvPhysAseSkipCVertexLine(FILE* file)
{
    return KvImportASE::SkipLine(file);
}
