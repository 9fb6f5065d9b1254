/*
 * Both gathers run the same three stages: a sample budget from the path's weight, a loop that
 * picks and filters directions, and one Trace call over the accepted ones. The hash of the bounce
 * origin fixes where picking begins, so nearby hits in one voxel draw alike. Trace calls back into
 * the supplied function, handing each child path a share of the weight, which in turn sets the
 * budget of a gather made for that child. The direction sets must be built beforehand.
 */
#include "ke_raytrace/Gathers.h"

#include "kv_t/RandTable.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

namespace
{
constexpr int32_t kMaxSamples = 1000;
constexpr float kChildLength = 819200.0f;

// A fixed permutation of 0 .. 255: the sample pattern's first sixteen
// values, then the others in the order of an odd multiplier.
constexpr std::array<uint8_t, 256> MakePermutation()
{
    std::array<uint8_t, 256> p{};
    constexpr uint8_t head[16] = {7, 42, 217, 68, 91, 206, 13, 72, 111, 50, 1, 12, 67, 86, 181, 144};
    bool used[256] = {};
    int n = 0;
    for (uint8_t v : head)
    {
        p[n++] = v;
        used[v] = true;
    }
    for (int k = 0; k < 256; ++k)
    {
        // 167 is odd, so this takes each value mod 256 exactly once as k runs; skipping the
        // sixteen already placed leaves the 240 that fill the array.
        const int v = (k * 167 + 29) & 255;
        if (!used[v])
            p[n++] = static_cast<uint8_t>(v);
    }
    return p;
}
constexpr std::array<uint8_t, 256> kPermutation = MakePermutation();

KvVec3f Times(const KvVec3f& a, const KvVec3f& b)
{
    return {a.x * b.x, a.y * b.y, a.z * b.z};
}

KvVec3f RowTimes(const KvVec3f& p, const TMatrix3<float>& r)
{
    return {p.x * r(0, 0) + p.y * r(1, 0) + p.z * r(2, 0), p.x * r(0, 1) + p.y * r(1, 1) + p.z * r(2, 1),
            p.x * r(0, 2) + p.y * r(1, 2) + p.z * r(2, 2)};
}

struct Sample
{
    KvVec3f direction;
    float weight;
};

// Traces the accepted samples and averages their tinted terms; diffuse or
// specular carries the gather's own term.
KvTraceTerms Trace(const Sample* samples, int32_t count, const _KERaytrace::_Segment& bounce, const KvVec3f& tint,
                   const _KERaytrace::_Path& path, bool diffuse, const KvBounceFn& trace)
{
    // Both gathers return early when nothing was accepted, so the divisions by total have at least
    // one weight behind them.
    float total = 0.0f;
    for (int32_t i = 0; i < count; ++i)
        total += samples[i].weight;
    KvTraceTerms sum;
    for (int32_t i = 0; i < count; ++i)
    {
        const float w = samples[i].weight;
        _KERaytrace::_Path child = path;
        // The children split the path's weight: with w2 0.6 and sample weights 0.9 and 0.3 they
        // get 0.45 and 0.15, which again sum to 0.6.
        child.w2 = path.w2 * w / total;
        // About three children of a followed ray are followed further.
        child.debug = path.debug && kvRandTableNext(0, -1) <= 3.0f / static_cast<float>(count);
        const KvTraceTerms terms =
            trace(_KERaytrace::_Segment{bounce.start, samples[i].direction, kChildLength}, child);
        if (diffuse)
            sum.diffuse += Times(terms.diffuse, tint) * w;
        else
            sum.specular += Times(terms.specular, tint) * w;
        sum.total += Times(terms.total, tint) * w;
    }
    sum.diffuse = sum.diffuse / total;
    sum.specular = sum.specular / total;
    sum.total = sum.total / total;
    return sum;
}

// The samples a gather may take: the nominal count scaled by the path's
// weight, at most the 1000 a gather holds (a count near the int range, or
// an infinite weight, would not convert to an int), 0 for a negative or NaN
// product. More than 1000 would choose the same set and take the same
// samples.
int32_t SampleBudget(int32_t nominal, float w2)
{
    const float budget = static_cast<float>(nominal) * w2;
    // 150 samples at w2 0.5 give 75; at 0.005 the product 0.75 is below one and gives none.
    return budget >= 1.0f ? static_cast<int32_t>(std::min(budget, static_cast<float>(kMaxSamples))) : 0;
}
} // namespace

TMatrix3<float> KvRotationFromAngles(float ax, float ay, float az)
{
    // Only entries that differ from the identity are assigned, so the product relies on the
    // matrices starting as the identity.
    TMatrix3<float> rx, ry, rz;
    rx(1, 1) = std::cos(ax);
    rx(1, 2) = -std::sin(ax);
    rx(2, 1) = std::sin(ax);
    rx(2, 2) = std::cos(ax);
    ry(0, 0) = std::cos(ay);
    ry(0, 2) = std::sin(ay);
    ry(2, 0) = -std::sin(ay);
    ry(2, 2) = std::cos(ay);
    rz(0, 0) = std::cos(az);
    rz(0, 1) = -std::sin(az);
    rz(1, 0) = std::sin(az);
    rz(1, 1) = std::cos(az);
    return rz * rx * ry;
}

int32_t KvDiffuseSetLevel(int32_t n0, int32_t c)
{
    // c must not be zero. 1000 vectors for 150 samples give e = 6, whose bit width 3 selects level
    // 2; a budget of 1 would reach 9 and is held at 7, the last level.
    const int32_t e = n0 / c;
    return e < 2 ? 0 : std::min(7, static_cast<int32_t>(std::bit_width(static_cast<uint32_t>(e))) - 1);
}

int32_t KvGatherHash(const KvVec3f& origin, int32_t levelSdp)
{
    // Cells can be negative; masking with 255 keeps the table index in range, so cells 256 apart
    // on an axis hash alike.
    const auto cell = [&](float v) { return static_cast<int32_t>(v) >> levelSdp; };
    return kPermutation[(cell(origin.z) + kPermutation[(cell(origin.y) + kPermutation[cell(origin.x) & 255]) & 255]) &
                        255];
}

KvTraceTerms _KERaytrace::GatherDiffuse(const _DirSets& sets, int32_t diffuseSamples, int32_t levelSdp,
                                        const _KERaytrace::_Segment& bounce, const KvVec3f& normal, const KvVec3f& tint,
                                        const _Path& path, JobStats& stats, const KvBounceFn& trace)
{
    const int32_t c = SampleBudget(diffuseSamples, path.w2);
    if (c <= 0)
    {
        ++stats.samples[3];
        return {};
    }
    const int32_t h = KvGatherHash(bounce.start, levelSdp);
    // The same hash picks the group and, below, the starting vector: h = 200 takes group 13.
    const _KERaytrace::_DirSet* group = sets.nset[h % _KERaytrace::_DirSets::kGroups];
    const _KERaytrace::_DirSet& set = group[KvDiffuseSetLevel(group[0].count, c)];
    const int32_t n = set.count;
    const int32_t start = static_cast<int32_t>(static_cast<float>(n - 1) * kvRandTable[h] + 0.5f);
    std::array<Sample, kMaxSamples> accepted;
    int32_t count = 0;
    const int32_t wanted = std::min(c, kMaxSamples);
    // Goes around the set at most once, so no entry is taken twice. An empty set skips the loop
    // and with it the modulo by n.
    for (int32_t i = 0; i < n && count < wanted; ++i)
    {
        const KvVec3f& d = set.dirs[(start + i) % n];
        const float w = KvDot(d, normal);
        if (w < 0.0f)
            continue;
        ++stats.samples[0];
        if (path.w2 * w < 1e-4f)
        {
            ++stats.samples[1];
            continue;
        }
        accepted[count++] = {d, w};
    }
    ++stats.samples[2];
    if (count == 0)
    {
        ++stats.samples[3];
        return {};
    }
    return Trace(accepted.data(), count, bounce, tint, path, true, trace);
}

KvTraceTerms _KERaytrace::GatherGlossy(const _DirSets& sets, int32_t glossySamples, int32_t levelSdp,
                                       const _KERaytrace::_Segment& bounce, const KvVec3f& normal, const KvVec3f& tint,
                                       float exponent, const _Path& path, JobStats& stats, const KvBounceFn& trace)
{
    const int32_t b = SampleBudget(glossySamples, path.w2);
    if (b <= 0)
    {
        ++stats.samples[3];
        return {};
    }
    const KvVec3f& m = bounce.direction;
    const float azimuth = std::atan2(m.z, m.x);
    const float elevation = std::atan2(m.y, std::sqrt(m.x * m.x + m.z * m.z));
    // For a unit m the first row of this matrix is m itself, so the set's axis (1, 0, 0) lands on
    // the mirror direction and a vector's x becomes its cosine with m.
    const TMatrix3<float> rotation = KvRotationFromAngles(0.0f, azimuth, -elevation);
    // NaN would pass through clamp into an undefined integer conversion, hence the separate case;
    // 10.6 becomes entry 11.
    const int32_t entry = std::isnan(exponent) ? 0 : static_cast<int32_t>(std::clamp(exponent + 0.5f, 0.0f, 127.0f));
    // The set is sorted by decreasing x, so its first lobe vectors lie nearest the axis. A cut-off
    // of 0 would make lobe - 1 negative.
    const int32_t lobe = std::max(1, sets.specularCutoff[entry]);
    const int32_t n = sets.specular.count;
    const int32_t wanted = std::min(b, kMaxSamples);
    std::array<Sample, kMaxSamples> accepted;
    int32_t count = 0;
    int32_t q = KvGatherHash(bounce.start, levelSdp);
    for (int32_t i = 0; i < n && count < wanted; ++i)
    {
        const float r = q < 4007 ? kvRandTable[q] : kvRandTable[0];
        q = q < 4007 ? q + 1 : 1;
        // The min matters when r is 1, which would index one past the lobe. Draws may repeat a
        // vector; n only limits the tries.
        const int32_t j = std::min(lobe - 1, static_cast<int32_t>(static_cast<float>(lobe) * r));
        const KvVec3f d = RowTimes(sets.specular.dirs[j], rotation);
        if (KvDot(normal, d) < 0.0f)
            continue;
        const float cosine = KvDot(d, m);
        // A negative base would make pow return NaN for a fractional exponent.
        if (cosine < 0.0f)
            continue;
        const float w = std::pow(cosine, exponent);
        ++stats.samples[0];
        if (w * path.w2 < 1e-4f)
        {
            ++stats.samples[1];
            continue;
        }
        accepted[count++] = {d, w};
    }
    ++stats.samples[2];
    if (count == 0)
    {
        ++stats.samples[3];
        return {};
    }
    return Trace(accepted.data(), count, bounce, tint, path, false, trace);
}
