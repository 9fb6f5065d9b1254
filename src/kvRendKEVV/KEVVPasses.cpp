/*
 * Turns corners or planes into the description of a view, files drawable items into a pass's depth
 * buckets and hands out ranges of passes from one fixed array. Both Make functions fill the
 * planes, basis and view box, then end in FinishView, which derives the inverse sizes and texel
 * sizes from them. GetBucketIndex reads the basis and the inverse depth, so a pass needs its view
 * set before AddRA. The colour and shadow ranges both draw on m_totalPasses, which grows as ranges
 * are given and drops back only in Reset.
 */
#include "kvRendKEVV/KEVVPasses.h"

#include "Core/System/Log.h"
#include "kvPhys/PhysMath.h"
#include "kv_t/Geometry.h"
#include "kv_t/PrintStream.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>

namespace KERendVolume
{
namespace
{
// A power of two, so scaling a float by it loses no digits: 1.5 m is exactly 12288 DC.
constexpr float kDcPerMetre = 8192.0f;

KvVec3f Mid(const KvVec3f& a, const KvVec3f& b)
{
    return (a + b) * 0.5f;
}

// A zero-length edge is divided by 1.
KvVec3f Direction(const KvVec3f& v)
{
    // A NaN length fails the comparison too and divides by 1, so NaN components pass through,
    // while a zero vector stays zero.
    const float length = KvLength(v);
    return v / (length > 0.0f ? length : 1.0f);
}

KvPlane PlaneOf(const float p[4])
{
    return {{p[0], p[1], p[2]}, p[3]};
}

void SetRow(float row[4], const KvVec3f& v, float w)
{
    row[0] = v.x, row[1] = v.y, row[2] = v.z, row[3] = w;
}

KvVec3f RowOf(const float row[4])
{
    return {row[0], row[1], row[2]};
}

// Compares the normals of each opposite pair of planes; the view is orthographic when all three
// pairs point against each other. The normals must be of unit length for the dot product to be a
// cosine.
int32_t ShapeOf(const float planes[6][4])
{
    for (int pair = 0; pair < 3; ++pair)
    {
        const float* a = planes[pair * 2];
        const float* b = planes[pair * 2 + 1];
        const float dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
        // A tilt of about 3.6 degrees takes the cosine past -0.998 and makes the view a
        // perspective one. The negated form sends NaN planes the same way.
        if (!(dot >= -1.002f && dot <= -0.998f))
            return RenderPassView::kPerspective;
    }
    return RenderPassView::kOrthographic;
}

// Cuts the line through p along u with the plane; hit may be used only when this returns true.
bool HitPlane(const float plane[4], const KvVec3f& p, const KvVec3f& u, KvVec3f& hit)
{
    const KvPlane k = PlaneOf(plane);
    return KvPlane::IntersectLine(k.n, k.w, p, u, &hit, nullptr) == 1;
}

// The texel size from the planes and basis; the mapRes is already set.
void SetTexelSize(RenderPassView& view)
{
    const KvVec3f centre = RowOf(view.viewBasis[3]);
    const KvVec3f forward = -RowOf(view.viewBasis[2]);
    const KvVec3f x = RowOf(view.viewBasis[0]), y = RowOf(view.viewBasis[1]);
    KvVec3f a, b, x0, x1, y0, y1;
    // The order matters: a, the point of the near plane straight ahead of the centre, is the start
    // of the four sideways lines, and the chain stops at the first miss.
    const bool found = HitPlane(view.planes[4], centre, forward, a) && HitPlane(view.planes[5], centre, forward, b) &&
                       HitPlane(view.planes[0], a, x, x0) && HitPlane(view.planes[1], a, x, x1) &&
                       HitPlane(view.planes[2], a, y, y0) && HitPlane(view.planes[3], a, y, y1);
    // With planes in DC, a near face 16384 DC wide drawn at 1024 texels gives 16 DC, or about
    // 0.00195 m, per texel. The third value is the whole near to far depth, not divided by a
    // resolution.
    const float m[3] = {
        found ? KvLength(x1 - x0) / static_cast<float>(std::max(view.mapRes[0], 1u)) / kDcPerMetre : 0.0f,
        found ? KvLength(y1 - y0) / static_cast<float>(std::max(view.mapRes[1], 1u)) / kDcPerMetre : 0.0f,
        found ? KvLength(b - a) / kDcPerMetre : 0.0f,
    };
    for (int i = 0; i < 3; ++i)
    {
        view.texelM[i] = m[i];
        // Saturated: a deep shadow volume or NaN planes exceed the DC range.
        view.texelDc[i] = kvphys::TruncToInt(m[i] * kDcPerMetre);
        // Trailing zero bits: 16 gives 4, and 24 gives 3. Zero is handled apart because
        // countr_zero would answer 32 for it.
        view.texelSdp[i] = view.texelDc[i] != 0 ? std::countr_zero(static_cast<uint32_t>(view.texelDc[i])) : 0;
    }
}

void FinishView(RenderPassView& view, const uint32_t mapRes[2], float lodFactor)
{
    // A zero edge gives an infinite inverse. GetBucketIndex then clamps the depth to one of its
    // ends, or returns -1 where zero times infinity is NaN.
    for (int i = 0; i < 3; ++i)
        view.invBoxSize[i] = 1.0f / view.viewBox.edges[i];
    // The resolution has to be stored before SetTexelSize, which divides by it.
    view.mapRes[0] = mapRes[0];
    view.mapRes[1] = mapRes[1];
    view.lodFactor = lodFactor;
    SetTexelSize(view);
}
} // namespace

const char* GetRenderPassPurposeName(int32_t purpose)
{
    switch (purpose)
    {
    case NOT_SET: return "NOT_SET";
    case COLOR: return "COLOR";
    case SHADOW: return "SHADOW";
    default: return "invalid";
    }
}

RenderPassView MakePerspectivePassView(const KvVec3f corners[8], bool toDc, const uint32_t mapRes[2],
                                       float lodFactor)
{
    const KvVec3f* c = corners;
    const float scale = toDc ? kDcPerMetre : 1.0f;
    RenderPassView view;
    // Pairs run low x, high x, low y, high y, near, far. The order of the three corners decides
    // which way a normal points, so swapping two of them would turn that plane's inside out.
    const KvPlane planes[6] = {
        KvPlaneFrom3Points(c[0], c[4], c[3]), KvPlaneFrom3Points(c[1], c[2], c[5]),
        KvPlaneFrom3Points(c[5], c[4], c[1]), KvPlaneFrom3Points(c[6], c[2], c[7]),
        KvPlaneFrom3Points(c[1], c[0], c[2]), KvPlaneFrom3Points(c[5], c[6], c[4]),
    };
    // Scaling space leaves a normal as it is and moves only the offset, so w alone is multiplied.
    for (int k = 0; k < 6; ++k)
        SetRow(view.planes[k], planes[k].n, planes[k].w * scale);
    view.shape = ShapeOf(view.planes);

    const KvVec3f x = Direction(c[1] - c[0]), y = Direction(c[3] - c[0]);
    const KvVec3f forward = Direction(Mid(c[4], c[6]) - Mid(c[0], c[2]));
    SetRow(view.viewBasis[0], x, 0);
    SetRow(view.viewBasis[1], y, 0);
    SetRow(view.viewBasis[2], -forward, 0);
    SetRow(view.viewBasis[3], Mid(c[0], c[2]) * scale, 1);
    const KvVec3f axes[3] = {x, y, forward};
    // Each edge is the longer of two opposed ones: a near face 2 m wide and a far face 6 m wide
    // give 6 m. The depth is measured along the slanted corner edges.
    const KvVec3f edges{std::max(KvLength(c[6] - c[7]), KvLength(c[0] - c[1])),
                        std::max(KvLength(c[6] - c[5]), KvLength(c[3] - c[0])),
                        std::max(KvLength(c[2] - c[6]), KvLength(c[0] - c[4]))};
    view.viewBox.Set(c[0] * scale, axes, edges * scale);
    FinishView(view, mapRes, lodFactor);
    return view;
}

// Has no corners to start from, so it finds them by cutting the planes with each other and then
// follows the same steps as the perspective case.
RenderPassView MakeOrthoPassView(const float planes[6][4], bool toDc, const uint32_t mapRes[2], float lodFactor)
{
    const float scale = toDc ? kDcPerMetre : 1.0f;
    RenderPassView view;
    for (int k = 0; k < 6; ++k)
    {
        std::copy(planes[k], planes[k] + 4, view.planes[k]);
        view.planes[k][3] *= scale;
    }
    view.shape = ShapeOf(view.planes);

    // K[xb][yb][zb]: planes xb, 2 + yb and 5 - zb meet there.
    KvVec3f K[2][2][2];
    bool found = true;
    for (int xb = 0; xb < 2 && found; ++xb)
        for (int yb = 0; yb < 2 && found; ++yb)
            for (int zb = 0; zb < 2 && found; ++zb)
            {
                KvPlane::Line line;
                // Two side planes meet in a line, which the near plane (zb 1) or the far plane (zb
                // 0) cuts to a corner. The first failure ends all three loops.
                found = KvPlane::IntersectPlane(PlaneOf(view.planes[xb]), PlaneOf(view.planes[2 + yb]), line) == 0 &&
                        HitPlane(view.planes[5 - zb], line.point, line.dir, K[xb][yb][zb]);
            }
    // Some corners are unset here, so K must not be read; the basis keeps its initial identity.
    if (!found)
    {
        const KvVec3f identity[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        view.viewBox.Set({0, 0, 0}, identity, {0, 0, 0});
    }
    else
    {
        const KvVec3f x = Direction(K[1][0][1] - K[0][0][1]), y = Direction(K[0][1][1] - K[0][0][1]);
        const KvVec3f forward = Direction(Mid(K[1][1][0], K[0][0][0]) - Mid(K[1][1][1], K[0][0][1]));
        SetRow(view.viewBasis[0], x, 0);
        SetRow(view.viewBasis[1], y, 0);
        SetRow(view.viewBasis[2], -forward, 0);
        // The plane offsets were scaled before the corners were found, so nothing is scaled again
        // here.
        SetRow(view.viewBasis[3], Mid(K[1][1][1], K[0][0][1]), 1);
        const KvVec3f axes[3] = {x, y, forward};
        const KvVec3f edges{std::max(KvLength(K[1][1][0] - K[0][1][0]), KvLength(K[0][0][1] - K[1][0][1])),
                            std::max(KvLength(K[1][1][0] - K[1][0][0]), KvLength(K[0][1][1] - K[0][0][1])),
                            std::max(KvLength(K[1][1][1] - K[1][1][0]), KvLength(K[0][0][1] - K[0][0][0]))};
        view.viewBox.Set(K[0][0][1], axes, edges);
    }
    FinishView(view, mapRes, lodFactor);
    return view;
}

int32_t RenderPass::GetBucketIndex(const KvVec3f& position) const
{
    const KvVec3f forward = -RowOf(m_view.viewBasis[2]);
    const float t = KvDot(position - RowOf(m_view.viewBasis[3]), forward) * m_view.invBoxSize[2];
    // Must come before the clamp, which passes NaN through, and converting NaN to an integer is
    // undefined.
    if (std::isnan(t))
        return -1;
    // Positions before the near face land in bucket 0 and those beyond the far end in the last one
    // used.
    const float depth = std::clamp(t, 0.0f, 0.998f);
    // A depth of 0.25 gives bucket 255 in a colour pass (0.5 * 511) and 127 in another (0.25 *
    // 511).
    return static_cast<int32_t>((purpose == COLOR ? std::sqrt(depth) : depth) * 511.0f);
}

void RenderPass::AddRA(const KvVec3f& position, const void* entity, _RendKEVVGraphNode* node, _RAtomExtendedInfo* ei)
{
    const int32_t index = GetBucketIndex(position);
    if (index >= 0 && index < kBuckets)
        m_buckets[index].push_back({entity, node, ei});
}

void RenderPass::ClearBuckets()
{
    for (auto& bucket : m_buckets)
        bucket.clear();
}

int64_t RenderPass::ItemCount() const
{
    int64_t count = 0;
    for (const auto& bucket : m_buckets)
        count += static_cast<int64_t>(bucket.size());
    return count;
}

RenderPass* RenderPassArr::GetPass(int32_t index)
{
    return index >= 0 && index < kMaxPasses ? &m_passes[index] : nullptr;
}

// Gives a purpose its range. A count that fits the present range keeps its place; a larger one
// moves behind all ranges given so far. With 3 shadow passes at 0 and 1 colour pass at 3, asking
// for 4 shadow passes moves them to 4, and 0 to 2 stay unused until Reset.
int32_t RenderPassArr::SetPassCount(int32_t count, int32_t purpose, int32_t& first, int32_t& have)
{
    if (count < 0)
    {
        ClearPasses(first, have);
        return -1;
    }
    if (count > have)
    {
        // Compared so that a count near the integer limit cannot wrap.
        if (count > kMaxPasses - m_totalPasses)
        {
            ClearPasses(first, have);
            return -1;
        }
        first = m_totalPasses;
        m_totalPasses += count;
    }
    have = count;
    // Runs on each call, also for an unchanged count, so setting the count empties the buckets of
    // the range.
    for (int32_t i = 0; i < count; ++i)
    {
        RenderPass& pass = m_passes[first + i];
        pass.ClearBuckets();
        pass.purpose = purpose;
        pass.subI = i;
    }
    return first;
}

int32_t RenderPassArr::SetColorPassCount(int32_t count)
{
    return SetPassCount(count, COLOR, m_firstColorPass, m_colorPassCount);
}

int32_t RenderPassArr::SetShadowPassCount(int32_t count)
{
    return SetPassCount(count, SHADOW, m_firstShadowPass, m_shadowPassCount);
}

// Leaves m_totalPasses as it is: the freed indexes are not given out again before Reset.
void RenderPassArr::ClearPasses(int32_t& first, int32_t& have)
{
    for (int32_t i = 0; i < have; ++i)
    {
        RenderPass& pass = m_passes[first + i];
        pass.ClearBuckets();
        pass.globI = -1;
        pass.purpose = NOT_SET;
        pass.subI = 0;
    }
    first = -1;
    have = 0;
}

void RenderPassArr::ClearColorPasses()
{
    ClearPasses(m_firstColorPass, m_colorPassCount);
}

void RenderPassArr::ClearShadowPasses()
{
    ClearPasses(m_firstShadowPass, m_shadowPassCount);
}

void RenderPassArr::Reset()
{
    // Every pass, also those of ranges that grew and moved since the last reset.
    for (RenderPass& pass : m_passes)
    {
        pass.ClearBuckets();
        pass.globI = -1;
        pass.purpose = NOT_SET;
        pass.subI = 0;
    }
    m_firstColorPass = m_firstShadowPass = -1;
    m_colorPassCount = m_shadowPassCount = 0;
    m_totalPasses = 0;
}

void RenderPassArr::DebugPrintPasses() const
{
    const std::string head = fmt::format("Rend passes {}: Col={}@{} Sh={}@{} Tot={}", passesEnabled ? "ENABLED" : "DISABLED",
                                         m_colorPassCount, m_firstColorPass, m_shadowPassCount, m_firstShadowPass,
                                         m_totalPasses);
    kvOut.WriteStr(head.c_str()).WriteStr("\n");
    KE_LOG_INFO("RenderPassArr: {}", head);
    for (int32_t index = 0; index < kMaxPasses; ++index)
    {
        const RenderPass& pass = m_passes[index];
        const int64_t all = pass.ItemCount();
        if (pass.purpose == NOT_SET && all == 0)
            continue;
        size_t largest = 0;
        int64_t groups[20] = {};
        for (int32_t j = 0; j < RenderPass::kBuckets; ++j)
        {
            largest = std::max(largest, pass.m_buckets[j].size());
            // Folds 512 buckets into 20 groups of 25 or 26: bucket 25 falls in group 0 (500 /
            // 512), 26 in group 1 and 511 in group 19.
            groups[20 * j / RenderPass::kBuckets] += static_cast<int64_t>(pass.m_buckets[j].size());
        }
        const RenderPassView& v = pass.m_view;
        std::string line = fmt::format(
            "  Pass {}: purpose={} globI={} subI={} buckets={} mapRes=({},{}) mapPxSz[m]=({:.4f},{:.4f},{:.4f}) "
            "nearMid[m]={:.1f},{:.1f},{:.1f} orthoBoxSz[m]={:.1f},{:.1f},{:.1f} maxRAs={} allRAs={} counts: ",
            index, GetRenderPassPurposeName(pass.purpose), pass.globI, pass.subI, RenderPass::kBuckets, v.mapRes[0],
            v.mapRes[1], v.texelM[0], v.texelM[1], v.texelM[2], v.viewBasis[3][0] / kDcPerMetre,
            v.viewBasis[3][1] / kDcPerMetre, v.viewBasis[3][2] / kDcPerMetre, v.viewBox.edges.x / kDcPerMetre,
            v.viewBox.edges.y / kDcPerMetre, v.viewBox.edges.z / kDcPerMetre, largest, all);
        for (int64_t group : groups)
            line += fmt::format("{} ", group);
        kvOut.WriteStr(line.c_str()).WriteStr("\n");
        KE_LOG_INFO("RenderPassArr:   {}", line);
    }
}

// Counts capacity rather than size, so the figure does not drop when buckets are cleared.
int64_t RenderPassArr::GetBucketMemory() const
{
    int64_t bytes = 0;
    for (const RenderPass& pass : m_passes)
        for (const auto& bucket : pass.m_buckets)
            bytes += static_cast<int64_t>(bucket.capacity() * sizeof(RenderPass::BucketItem));
    return bytes;
}

} // namespace KERendVolume
