/*
 * Marches a ray through the voxel scene in segments of doubling length and packs the outcome into
 * the 52 bytes the ray came in. KvMarchRay gathers query and work counts in the ray's state; a
 * record writer then stores the sky, failure or hit result, and each writer ends in Finish, which
 * copies those counts and adds them to the job's stats. Input and result share their bytes, so
 * ReadInput must come before a writer.
 */
#include "ke_raytrace/RayMarch.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace
{
// Step 16, the last one allowed, ends at 65536 times the first segment's end distance, so a ray
// whose first segment ends at 2 is followed to 131072 at most.
constexpr int32_t kMaxSteps = 17;

KvHalfRGB Halves(const KvVec3f& c)
{
    return {KvHalf::FromFloat(c.x), KvHalf::FromFloat(c.y), KvHalf::FromFloat(c.z)};
}

// The fields every record takes from the ray's state.
void Finish(KvRayRecord& record, const _KERaytrace::_RayState& state, _KERaytrace::JobStats& stats)
{
    record.queries = static_cast<uint16_t>(state.queries);
    record.work = static_cast<uint16_t>(state.work);
    record.marchValue = state.weight * state.workF;
    std::memset(record.zero, 0, sizeof record.zero);
    ++stats.records;
    stats.recordQueries += record.queries;
    // The stats take the full work while the record keeps its low 16 bits: 70000 is stored as 4464
    // but counted here as 70000.
    stats.recordWork += static_cast<uint32_t>(state.work);
}

// A record without a surface. The 31 in the five-bit level and SDP fields is also what an
// untouched minLevel or minSdp of 127 gives when masked with 31.
void WriteFlat(KvRayRecord& record, const KvVec3f& colour, const _KERaytrace::_RayState& state,
               _KERaytrace::JobStats& stats)
{
    record.radiance[0] = colour.x;
    record.radiance[1] = colour.y;
    record.radiance[2] = colour.z;
    record.diffuse = record.specular = Halves(colour);
    record.normalCode = 31u << 26;
    record.detailCode = 31u;
    record.lumCode = 0;
    Finish(record, state, stats);
}

// trunc(v) clamped to lo .. hi, NaN giving lo: clamped in float first, so
// that no conversion leaves the integer range.
int32_t TruncClamped(float v, int32_t lo, int32_t hi)
{
    if (std::isnan(v))
        return lo;
    return static_cast<int32_t>(std::clamp(v, static_cast<float>(lo), static_cast<float>(hi)));
}

// Maps -1 .. 1 to 0 .. 254 around 127: 0.5 truncates to 63 and gives 190, or 64 when negated.
uint32_t NormalByte(float dot, bool negate)
{
    const int32_t t = TruncClamped(127.0f * dot, -127, 127);
    return static_cast<uint32_t>(std::clamp(negate ? 127 - t : 127 + t, 0, 255));
}
} // namespace

// The input shares the record's bytes: origin at 0, direction at 12, the end
// distance at 24 and the start distance at 28.
KvRayRecord KvRayRecord::FromInput(const Input& input)
{
    // The 32 input bytes cover radiance, both half colours, normalCode and detailCode; lumCode and
    // what follows keep their zeros.
    KvRayRecord record;
    auto* bytes = reinterpret_cast<unsigned char*>(&record);
    std::memcpy(bytes, &input.origin, 12);
    std::memcpy(bytes + 12, &input.direction, 12);
    std::memcpy(bytes + 24, &input.endDistance, 4);
    std::memcpy(bytes + 28, &input.startDistance, 4);
    return record;
}

KvRayRecord::Input KvRayRecord::ReadInput() const
{
    Input input;
    const auto* bytes = reinterpret_cast<const unsigned char*>(this);
    std::memcpy(&input.origin, bytes, 12);
    std::memcpy(&input.direction, bytes + 12, 12);
    std::memcpy(&input.endDistance, bytes + 24, 4);
    std::memcpy(&input.startDistance, bytes + 28, 4);
    return input;
}

// bit_width less one is the index of the highest set bit, so 1000 falls in bucket 9 (512 to 1023).
// Zero has no set bit and would give no valid bucket, hence the separate case.
void _KERaytrace::JobStats::AddWork(uint32_t work)
{
    histogramWork += work;
    ++histogram[work == 0 ? 0 : std::bit_width(work) - 1];
}

// Adds field by field into a fresh object, so a counter newly added to JobStats must get its line
// here or it drops to zero in each sum.
_KERaytrace::JobStats _KERaytrace::JobStats::operator+(const JobStats& other) const
{
    JobStats sum;
    sum.unused = unused + other.unused;
    sum.queries = queries + other.queries;
    sum.recordQueries = recordQueries + other.recordQueries;
    sum.recordWork = recordWork + other.recordWork;
    sum.histogramWork = histogramWork + other.histogramWork;
    for (int i = 0; i < 4; ++i)
        sum.samples[i] = samples[i] + other.samples[i];
    // A remote worker's buckets are whatever its block holds: summed as
    // 32-bit words, so that a count past the int range wraps instead of
    // overflowing.
    for (int i = 0; i < 32; ++i)
        sum.histogram[i] = static_cast<int32_t>(static_cast<uint32_t>(histogram[i]) +
                                                static_cast<uint32_t>(other.histogram[i]));
    sum.records = records + other.records;
    return sum;
}

KvMarchResult KvMarchRay(const KvVec3i& cameraPosition, const KvVec3f& direction, float invCos, float maxDistance,
                         int32_t margin, _KERaytrace::_RayState& state, _KERaytrace::JobStats& stats,
                         const KvIsectQueryFn& query)
{
    // Work from an earlier march of the same state fades to a quarter: 80 before and 40 now give
    // 60, while state.work sums both in full.
    state.workF *= 0.25f;
    float start = invCos * state.startDistance;
    float end = invCos * state.endDistance;
    float remaining = std::min(end, maxDistance) - start;
    const KvVec3f camera = KvVecCast<float>(cameraPosition);
    // The kind starts as Sky, so each return below that leaves it alone reports sky. With start 0,
    // end 100 and maximum 1000 the segments are 0-100, 100-200, 200-400, 400-800 and 800-1000; the
    // next would start at 1600, which ends the march.
    KvMarchResult result;
    if (start >= 0.999f * maxDistance)
        return result;
    KvVec3f p = camera + direction * start;
    for (int32_t step = 0;; ++step)
    {
        if (remaining <= 1.0f)
            return result;
        const _KERaytrace::_Segment segment{p, direction, remaining};
        int32_t work = 0;
        const KvIsectHit hit = query(segment, state.sdp, margin, work);
        state.work += work;
        state.workF += static_cast<float>(work);
        ++state.queries;
        ++stats.queries;
        if (hit.collection != -1)
        {
            // Taken in double, because float cannot hold every integer above 16777216 and an
            // integer subtraction could overflow.
            const KvVec3d offset = KvVecCast<double>(hit.world) - KvVecCast<double>(cameraPosition);
            if (KvLength(offset) >= maxDistance)
                return result;
            result.kind = KvMarchResult::Hit;
            result.hit = hit;
            result.segment = segment;
            return result;
        }
        // Checked before the segment advances, so a 17th miss is unresolved even where the next
        // segment would have started past the maximum.
        if (step == kMaxSteps - 1)
        {
            result.kind = KvMarchResult::Unresolved;
            return result;
        }
        start = end;
        end = 2.0f * end;
        // The raised target stays in the state; after a hit it is the SDP of the segment that hit.
        ++state.sdp;
        remaining = std::min(end, maxDistance) - start;
        p = camera + direction * start;
        // The negated comparison also ends the march when start is NaN.
        if (!(start < 0.999f * maxDistance))
            return result;
    }
}

void _KERaytrace::_WriteSkyRecord(KvRayRecord& record, const KvVec3f& sky, const _KERaytrace::_RayState& state,
                                  _KERaytrace::JobStats& stats)
{
    WriteFlat(record, sky, state, stats);
}

void _KERaytrace::_WriteFailRecord(KvRayRecord& record, const _KERaytrace::_RayState& state,
                                   _KERaytrace::JobStats& stats)
{
    WriteFlat(record, KvVec3f{1.0f, 0.0f, 1.0f}, state, stats);
}

void _KERaytrace::_WriteHitRecord(KvRayRecord& record, const KvTraceTerms& terms, const KvRayFrame& frame,
                                  const _KERaytrace::_RayState& state, _KERaytrace::JobStats& stats)
{
    record.radiance[0] = terms.total.x;
    record.radiance[1] = terms.total.y;
    record.radiance[2] = terms.total.z;
    record.diffuse = Halves(terms.diffuse);
    record.specular = Halves(terms.specular);
    const KvVec3f& n = state.normal;
    // The forward part is negated, so a surface squarely facing the ray, with a dot of -1, records
    // 254 in the third byte.
    record.normalCode = NormalByte(KvDot(n, frame.xAxis), false) | (NormalByte(KvDot(n, frame.up), false) << 8) |
                        (NormalByte(KvDot(n, frame.forward), true) << 16) |
                        (static_cast<uint32_t>(state.normalSource & 3u) << 24) |
                        (static_cast<uint32_t>(state.minLevel & 31) << 26);
    // A ratio of 1 would need 256, one more than the eight bits hold, and is stored as 255.
    const int32_t ratio = TruncClamped(256.0f * state.materialRatio, 0, 255);
    record.detailCode = static_cast<uint32_t>(state.minSdp & 31) | (static_cast<uint32_t>(ratio) << 5) |
                        (static_cast<uint32_t>(state.materialMask) << 13);
    // The weights add up to 1, so white reaches the top of the 12-bit field and is held at 4095.
    const float luminance = 0.299f * state.baseColour.x + 0.587f * state.baseColour.y + 0.114f * state.baseColour.z;
    record.lumCode = static_cast<uint32_t>(TruncClamped(4096.0f * luminance, 0, 4095));
    Finish(record, state, stats);
}
