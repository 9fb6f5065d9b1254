// Ray casts, capsule overlaps and distance queries against the voxel volumes
// as loaded: the root candidates of each entity, the descent to the detail
// asked (falling back to the parent where a child's data is missing), and
// the tests of a node's gelm quads and TSegm samples.

#include "kvRendKEVV/KEVVQueriesGeometry.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kvRendKEVV/KEVVReportPacing.h"

#include "Core/System/Log.h"
#include "kv_t/CapsuleQuad.h"
#include "kv_t/KvTimer.h"
#include "kv_t/NumFormat.h"
#include "kv_t/PrintStream.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>

namespace KERendVolume
{

namespace
{
using StateRec = _PrecompiledRAtomManag::_RAtomStateRec;

constexpr int64_t kWarningIntervalUs = 5000000;
// Unexpected node statuses are reported at most 10 times in a window of 60 seconds, counted apart
// for each form of query.
constexpr int64_t kStatusWindowUs = 60000000;
constexpr int32_t kStatusReportsPerWindow = 10;

// Makes the direction a unit vector in place without rescaling the length: direction (0, 0, 2)
// with length 5 becomes (0, 0, 1) and still reaches 5 units. A direction shorter than 0.001 or not
// finite is replaced by (0, 1, 0).
void Normalise(float d[3], float& length)
{
    // Summed in double, since the square of a large float would overflow a float.
    const double l2 = double(d[0]) * d[0] + double(d[1]) * d[1] + double(d[2]) * d[2];
    // A direction already near unit length is left bit for bit as it is, so normalising twice
    // changes nothing. Written negated so that NaN enters the repair.
    if (!(l2 >= 0.9999 && l2 <= 1.0001))
    {
        if (l2 > 1e-6 && std::isfinite(l2))
        {
            const double l = std::sqrt(l2);
            for (int a = 0; a < 3; ++a)
                d[a] = float(d[a] / l);
        }
        else
        {
            d[0] = d[2] = 0.0f;
            d[1] = 1.0f;
        }
    }
    // Also catches a NaN length.
    if (!(length > 1e-6f))
        length = 1e-6f;
}

KvVec3f V3(const float p[3])
{
    return {p[0], p[1], p[2]};
}

// Row vector times matrix, with the translation in elements 12 to 14. Working in double keeps the
// digits a float would lose at coordinates far from the origin.
KvVec3d MapPointD(const float m[16], const KvVec3d& p)
{
    return {p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12], p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
            p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]};
}

// As MapPointD without the translation, so a scaled matrix also scales the result.
KvVec3d MapDirD(const float m[16], const KvVec3d& d)
{
    return {d.x * m[0] + d.y * m[4] + d.z * m[8], d.x * m[1] + d.y * m[5] + d.z * m[9],
            d.x * m[2] + d.y * m[6] + d.z * m[10]};
}

// Whether m's rows are bit for bit the identity's and its translation is
// finite, as every unrotated entity's are. MapPointD of a finite point
// without negative zeros (a node's corners) is then the point plus the
// translation, and MapDirD of a quad's normal the normal itself: the zero
// terms of the products leave each kept sum as it is.
bool Unrotated(const float m[16])
{
    static constexpr float kIdentityRows[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    // Compares bytes because -0.0 equals 0 yet would break the bit for bit promise. Elements 3, 7
    // and 11 are left out, as neither mapping function reads them.
    return std::memcmp(m, kIdentityRows, 3 * sizeof(float)) == 0 &&
           std::memcmp(m + 4, kIdentityRows + 4, 3 * sizeof(float)) == 0 &&
           std::memcmp(m + 8, kIdentityRows + 8, 3 * sizeof(float)) == 0 && std::isfinite(m[12]) &&
           std::isfinite(m[13]) && std::isfinite(m[14]);
}

KvVec3f ToF(const KvVec3d& v)
{
    return {float(v.x), float(v.y), float(v.z)};
}

double Dot(const KvVec3d& a, const KvVec3d& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Ascending keys; insertion sort keeps equal keys in collection order.
void SortByKey(_CDCandidate** order, size_t n)
{
    // Moves pointers only, and both callers sort at most 8 of them, so the quadratic cost stays
    // small. The strict comparison is what keeps equal keys in place.
    for (size_t i = 1; i < n; ++i)
        for (size_t j = i; j > 0 && order[j - 1]->sortKey > order[j]->sortKey; --j)
            std::swap(order[j - 1], order[j]);
}

bool HasData(uint32_t status)
{
    return IsDataStatus(status);
}

const float kRed[3] = {1.0f, 0.2f, 0.2f};
const float kGreen[3] = {0.2f, 1.0f, 0.2f};
const float kYellow[3] = {1.0f, 1.0f, 0.2f};
const float kCyan[3] = {0.2f, 1.0f, 1.0f};

// The world box of a segment grown by radius: false where it is not finite.
bool SegmentReach(const KvVec3f& origin, const KvVec3f& direction, float length, float radius, KvVec3f& lo, KvVec3f& hi)
{
    // The direction must be normalised by now, or the end would lie at the wrong distance.
    const KvVec3f end = origin + direction * length;
    for (int a = 0; a < 3; ++a)
    {
        lo[a] = std::min(origin[a], end[a]) - radius;
        hi[a] = std::max(origin[a], end[a]) + radius;
        // Overflowed or NaN bounds are refused here, and RootSlotsInReach then keeps every slot
        // instead of trusting them.
        if (!std::isfinite(lo[a]) || !std::isfinite(hi[a]))
            return false;
    }
    return true;
}

// The query as a ray: its segment against boxes, distances from its origin.
struct RayForm
{
    // Picks this form's entry in the report arrays, so that rays, capsules and spheres are paced
    // apart. The three forms need different values.
    static constexpr int kIndex = 0;
    // A reference, because a hit shortens the length: the box tests that follow then use the
    // shorter ray and drop what lies behind the hit.
    CDRay& ray;

    KvVec3f Origin() const { return V3(ray.origin); }
    KvVec3f Dir() const { return V3(ray.direction); }
    bool Overlaps(const KvOBB& box) const
    {
        // The overlap test takes the middle of the segment and half its length, not its start and
        // end. The 0 is the radius, which a ray lacks.
        const float h = ray.length / 2.0f;
        return KEVVSegmentOverlapsOBB(Origin() + Dir() * h, Dir(), h, box, 0.0f);
    }
    float Distance(const KvOBB& box) const { return box.SignedDistance(Origin()); }
    // Nearer boxes come first, so an early hit shortens the ray and spares later candidates.
    float SortKey(const KvOBB& box) const { return box.FarthestCornerDistance(Origin()); }
    KvCapsule AsCapsule() const { return {Origin(), Dir(), ray.length, 0.0f}; }
    bool Reach(KvVec3f& lo, KvVec3f& hi) const { return SegmentReach(Origin(), Dir(), ray.length, 0.0f, lo, hi); }
};

// The query as a capsule: its axis against boxes grown by the radius,
// distances from the axis point nearest a box's centre.
struct CapsuleForm
{
    static constexpr int kIndex = 1;
    CDCapsule& capsule;

    // Built from the query's own radius each time. The radius reduced by earlier contacts lives
    // only in the working copy in CDWithVVGElm.
    KvCapsule AsCapsule() const { return {V3(capsule.start), V3(capsule.direction), capsule.length, capsule.radius}; }
    bool Overlaps(const KvOBB& box) const
    {
        // Half the axis length, as the overlap test wants a midpoint and a half extent. The radius
        // stays the full one even after a contact.
        const float h = capsule.length / 2.0f;
        const KvVec3f d = V3(capsule.direction);
        return KEVVSegmentOverlapsOBB(V3(capsule.start) + d * h, d, h, box, capsule.radius);
    }
    float Distance(const KvOBB& box) const { return box.DistanceToCapsuleAxis(AsCapsule()); }
    float SortKey(const KvOBB& box) const { return box.FarthestCornerDistanceToCapsuleAxis(AsCapsule()); }
    bool Reach(KvVec3f& lo, KvVec3f& hi) const
    {
        // A negative radius shrinks the boxes tested: the segment's own box still bounds them.
        return SegmentReach(V3(capsule.start), V3(capsule.direction), capsule.length, std::max(capsule.radius, 0.0f),
                            lo, hi);
    }
};

// The query as a sphere around the centre: boxes within the radius and
// nearer than the best found so far, refinement by the distance from the
// centre, order from the view point. The walk leaves the node of the
// nearest geometry here.
struct SphereForm
{
    static constexpr int kIndex = 2;
    const DistQuery& query;
    // Refers to the distance of the result being filled, so each recorded hit tightens Overlaps
    // and Reach with no further call.
    const double& best;
    const _RendKEVVGraphNode* nearestNode = nullptr;
    KvOBB nearestBox{};

    KvVec3f Centre() const { return V3(query.centre); }
    bool Overlaps(const KvOBB& box) const
    {
        // With a radius of 500 and a best distance of 120, boxes farther than 120 are dropped.
        return box.SignedDistance(Centre()) <= std::min(double(query.radius), best);
    }
    // Clamped to 0 inside a box, where the signed distance is negative, so a centre inside counts
    // as touching when the detail is chosen.
    float Distance(const KvOBB& box) const { return std::max(box.SignedDistance(Centre()), 0.0f); }
    float SortKey(const KvOBB& box) const { return std::max(box.SignedDistance(V3(query.viewPoint)), 0.0f); }
    bool Reach(KvVec3f& lo, KvVec3f& hi) const
    {
        // The best distance is unlikely to matter at collection time, but the same limit as in
        // Overlaps keeps the two tests in agreement.
        const float r = float(std::min(double(query.radius), best));
        lo = Centre() - KvVec3f{r, r, r};
        hi = Centre() + KvVec3f{r, r, r};
        // One sum tests all six bounds, since a single infinity or NaN spoils it. A sum that
        // overflows from large finite bounds only costs the shortcut: all slots are then tried.
        return std::isfinite(r) && r >= 0.0f && std::isfinite(lo.x + lo.y + lo.z + hi.x + hi.y + hi.z);
    }
};

// The point of the rectangle c0 + s u + t v (s, t in [0, 1], u and v at
// right angles) nearest p.
KvVec3d NearestOnRectangle(const KvVec3d& c0, const KvVec3d& u, const KvVec3d& v, const KvVec3d& p)
{
    // Projects p on each edge and clamps to the rectangle: with u = (4, 0, 0) and p - c0 = (6, 1,
    // 0), s is 24 / 16 = 1.5 and becomes 1, the far end of u. The floor of 1e-30 keeps a zero edge
    // from dividing by zero.
    const double s = std::clamp(Dot(p - c0, u) / std::max(Dot(u, u), 1e-30), 0.0, 1.0);
    const double t = std::clamp(Dot(p - c0, v) / std::max(Dot(v, v), 1e-30), 0.0, 1.0);
    return c0 + u * s + v * t;
}
} // namespace

// The numbers are ranked as well as named: the walk merges codes with std::max, so a collision (3)
// wins over data not decoded (2) or not in memory (1).
const char* CDResult::CodeName(int32_t code)
{
    switch (code)
    {
    case -1:
        return "Invalid";
    case 0:
        return "None";
    case 1:
        return "Rast-not-in-ram";
    case 2:
        return "Rast-not-decoded";
    case 3:
        return "Collision";
    default:
        return "*error*";
    }
}

void CDResult::Print() const
{
    const char* name = CodeName(code);
    const std::string ms = kvDoubleToStrPrec(cpuTime * 1000.0, 2, false);
    const auto id = static_cast<int32_t>(entityId);
    kvOut.WriteStr("Collision detection: result=").WriteStr(name);
    // Code 0 has no distance to show; the other codes print theirs.
    if (code == 0)
    {
        kvOut.WriteStr("  dist=N/A  entityId=");
        KE_LOG_INFO("Collision detection: result={}  dist=N/A  entityId={}  voxelMSDP={}  CPU-thread-time={}ms", name,
                    id, voxelMSdp, ms);
    }
    else
    {
        // The distance is held in DC: 12288 prints as 1.5 m. A capsule contact is negative, its
        // penetration depth.
        const std::string metres = kvDoubleToStrPrec(distance / 8192.0, 3, false);
        kvOut.WriteStr("  dist=").WriteStr(metres.c_str()).WriteStr("m  entityId=");
        KE_LOG_INFO("Collision detection: result={}  dist={}m  entityId={}  voxelMSDP={}  CPU-thread-time={}ms", name,
                    metres, id, voxelMSdp, ms);
    }
    kvOut.WriteInt(id)
        .WriteStr("  voxelMSDP=")
        .WriteInt(voxelMSdp)
        .WriteStr("  CPU-thread-time=")
        .WriteStr(ms.c_str())
        .WriteStr("ms\n");
}

// One search over the renderer's volumes, with Form supplying the box tests, distances and reach.
// RunQuery collects candidates entity by entity, then calls WalkCandidates once. From there
// CDWithVVNodeGeom descends, CDWithVVNodeRAtom finds the stored state for the time,
// CDWithVVGChunks decodes its quads and CDWithVVGElm, written per form, tests each. Candidates,
// order and samples lie in the renderer's m_cdScratch, so two walks on one renderer must not
// overlap.
template <class Form>
class KEVVQueryWalk
{
public:
    using Entity = _KEVVRenderer::_Entity;

    KEVVQueryWalk(_KEVVRenderer& renderer, Form& form, CDResult& result, const CDParams& params)
        : m_r(renderer), m_form(form), m_result(result), m_params(params), m_scratch(renderer.m_cdScratch),
          m_reports(renderer.m_cdReports)
    {
    }

    // 3 with the entity's candidates added, 0 for an entity without
    // geometry or missed by the query, -1 for an empty entity box.
    int CDWithVVCollectRootNodes(Entity& entity)
    {
        const _KEVVRenderer::_Source* source = m_r.GetSource(entity.sourceId);
        if (!source || (!source->inStream && !source->outStream))
            return 0;
        const AABB3i box = m_r._GetEntityDataBox(entity, true, true);
        // A minimum above the maximum marks an empty box. The -1 is told apart from a miss because
        // a listed query with no candidates returns it.
        if (box.minX > box.maxX)
            return -1;
        const KvMatrix4 m = entity.transform.GetMatrix();
        const KvOBB entityBox = KvOBB::FromAABB3iAndMatrix(box, m.m);
        // One test of the whole entity spares the work on its 512 slots when the query passes it
        // by.
        if (!m_form.Overlaps(entityBox))
            return 0;
        if (m_params.flags & CDParams::kDrawEntityBoxes)
            m_r.DebugDrawOrientedBox(entityBox, 1.0f, kCyan, 1);
        uint64_t reached[8];
        RootSlotsInReach(entity, m, reached);
        // Visits the set bits only: bits & (bits - 1) clears the lowest one. Bit 19 of word 1 is
        // slot 83.
        for (int32_t word = 0; word < 8; ++word)
            for (uint64_t bits = reached[word]; bits != 0; bits &= bits - 1)
                CollectRootSlot(entity, entity.rootSlots[word * 64 + std::countr_zero(bits)], box, entityBox, m);
        return 3;
    }

    int WalkCandidates()
    {
        // An empty candidate list leaves nothing to order, and front() below needs at least one
        // element.
        if (m_scratch.candidates.empty())
            return 0;
        // The keys only order the candidates: a lone one needs neither keys
        // nor an order.
        if (m_scratch.candidates.size() == 1)
            return std::max(0, CDWithVVNodeGeom(m_scratch.candidates.front()));
        // The order holds pointers into the candidates vector, so no candidate may be added from
        // here on. The descent keeps its children in local arrays for that reason too.
        m_scratch.order.clear();
        for (_CDCandidate& c : m_scratch.candidates)
        {
            c.sortKey = m_form.SortKey(c.box);
            m_scratch.order.push_back(&c);
        }
        // Both sorts are stable, so candidates with equal keys are tried in the order they were
        // collected whichever branch runs.
        if (m_scratch.order.size() <= 8)
            SortByKey(m_scratch.order.data(), m_scratch.order.size());
        else
            std::stable_sort(m_scratch.order.begin(), m_scratch.order.end(),
                             [](const _CDCandidate* a, const _CDCandidate* b) { return a->sortKey < b->sortKey; });
        // Starting at 0 turns a candidate's -1 into "nothing found": a root candidate has no
        // parent in the walk to fall back to.
        int code = 0;
        for (const _CDCandidate* c : m_scratch.order)
            code = std::max(code, CDWithVVNodeGeom(*c));
        return code;
    }

private:
    // The root slots whose cells the query's reach meets, as 512 bits in
    // slot order (a ray meets a few of them, and every slot read is a node
    // read): every slot for a rotated entity, a grid other than 8 whole
    // cells a side or an unbounded query. The reach is grown far beyond the
    // float error of the box tests, so a slot left out could not pass them.
    void RootSlotsInReach(const Entity& entity, const KvMatrix4& m, uint64_t reached[8]) const
    {
        // All slots are set first, so each early return below means that every slot is read.
        std::fill(reached, reached + 8, ~uint64_t{0});
        const int32_t s = entity.rootNodeSdp;
        // A matrix transform may rotate the entity, and then world axes no longer follow the
        // cells.
        if (entity.transform.kind == kvTransformMatrix || s < 1 || s > 30)
            return;
        KvVec3f lo, hi;
        if (!m_form.Reach(lo, hi))
            return;
        const int32_t gridMin[3] = {entity.rootAABB.minX, entity.rootAABB.minY, entity.rootAABB.minZ};
        const int32_t gridMax[3] = {entity.rootAABB.maxX, entity.rootAABB.maxY, entity.rootAABB.maxZ};
        // A power of two: scaling by its inverse is exact.
        const double perCell = 1.0 / double(int64_t{1} << s), limit = 0x1p40;
        // Rounds down without a library call (the values are clamped).
        const auto floorOf = [](double v) {
            const auto i = int64_t(v);
            return double(i) > v ? i - 1 : i;
        };
        int64_t first[3], last[3];
        for (int a = 0; a < 3; ++a)
        {
            // Only a grid of exactly 8 cells a side gives each cell its own slot when its
            // coordinate is reduced with & 7.
            if (int64_t{gridMax[a]} - gridMin[a] != int64_t{8} << s)
                return;
            const double translation = m.m[12 + a];
            // At a coordinate of 2^20 the margin is 64 + 16 = 80 DC, so it grows with the size of
            // the numbers as float error does.
            const double margin = 64.0 + double(std::max(std::fabs(lo[a]), std::fabs(hi[a]))) * 0x1p-16;
            // Moved into the entity's space, then scaled to cells. The clamp keeps the conversion
            // to int64_t in floorOf within range.
            const double l = std::clamp((double(lo[a]) - translation - margin) * perCell, -limit, limit);
            const double h = std::clamp((double(hi[a]) - translation + margin) * perCell, -limit, limit);
            // The shift rounds down for negative minimums as well: -4096 >> 10 is -4.
            const int64_t base = int64_t{gridMin[a]} >> s;
            // With cells of 1024, a grid from -4096 and a reach from 0 to 100, the margin widens
            // the range to cells -1 and 0, which are columns 7 and 0. A reach off the grid gives
            // first above last and selects nothing.
            first[a] = std::max(base, floorOf(l));
            last[a] = std::min(base + 7, floorOf(h));
        }
        // Cleared only now that no early return is left.
        std::fill(reached, reached + 8, uint64_t{0});
        uint64_t row = 0;
        for (int64_t x = first[0]; x <= last[0]; ++x)
            row |= uint64_t{1} << (x & 7);
        // Word z, byte y, bit x: cell (3, 2, 1) is bit 19 of word 1. The row has at most 8 bits,
        // so shifting by 8 per y keeps it within one byte.
        for (int64_t z = first[2]; z <= last[2]; ++z)
            for (int64_t y = first[1]; y <= last[1]; ++y)
                reached[z & 7] |= row << (8 * (y & 7));
    }

    void CollectRootSlot(Entity& entity, _KEVVRenderer::RootSlot& slot, const AABB3i& box, const KvOBB& entityBox,
                         const KvMatrix4& m)
    {
        // Turns one root slot into at most one candidate, placed as deep as the tree allows
        // without a choice between children.
        _RendKEVVGraphNode* node = slot.node;
        if (!node)
            return;
        const uint32_t status = node->GetStatus();
        // An inner node is worth walking only while at least one octant is not marked empty; 0xFF
        // marks all eight.
        if (!HasData(status) && !(status == NODE_STATUS_SUPERNODE && node->GetOctEmpty() != 0xFF))
            return;
        const AABB3i& s = slot.box;
        // Strict comparisons: a slot that only touches the entity's box counts as outside.
        if (!(s.minX < box.maxX && box.minX < s.maxX && s.minY < box.maxY && box.minY < s.maxY && s.minZ < box.maxZ &&
              box.minZ < s.maxZ))
        {
            WarnOutsideBox(status);
            return;
        }
        // Copied for its axes, which root nodes share with the entity's box; the origin and edges
        // are replaced below.
        KvOBB nodeBox = entityBox;
        const KvVec3f lo{float(node->pos[0]), float(node->pos[1]), float(node->pos[2])};
        // 2^sdp for sdp below 32, without a library call.
        const auto edge = float(uint32_t{1} << node->GetSdp());
        if (Unrotated(m.m))
        {
            // Each row's length is exactly 1.
            nodeBox.origin = ToF(KvVec3d{double(lo.x) + m.m[12], double(lo.y) + m.m[13], double(lo.z) + m.m[14]});
            nodeBox.edges = {edge, edge, edge};
        }
        else
        {
            nodeBox.origin = ToF(MapPointD(m.m, {lo.x, lo.y, lo.z}));
            // The length of a matrix row is the scale along that axis, so a scaled entity gets
            // scaled node boxes.
            for (int k = 0; k < 3; ++k)
                nodeBox.edges[k] = KvLength(KvVec3f{m.m[k * 4], m.m[k * 4 + 1], m.m[k * 4 + 2]}) * edge;
        }
        _RendKEVVGraphNode* parent = nullptr;
        int32_t octant = -1;
        // A root node that spans the entity's box, bit for bit, passes the
        // test that box passed: the test reads nothing else.
        static_assert(sizeof(KvOBB) == 15 * sizeof(float), "a box's bytes are its floats");
        bool overlaps = std::memcmp(&nodeBox, &entityBox, sizeof(KvOBB)) == 0 || m_form.Overlaps(nodeBox);
        bool lost = false;
        // Steps down while a node has a single octant in use, so the candidate starts where the
        // tree branches or holds data. Each step tests the smaller box again.
        while (overlaps && node->GetStatus() == NODE_STATUS_SUPERNODE && std::popcount(node->GetOctEmpty()) == 7)
        {
            // The one clear bit names the octant: 0xDF inverts to 0x20, which is octant 5.
            const auto only = int32_t(std::countr_zero(~node->GetOctEmpty() & 0xFFu));
            if (!node->child[only])
            {
                lost = true;
                break;
            }
            nodeBox = nodeBox.GetOctant(uint32_t(only));
            parent = node;
            node = node->child[only];
            octant = only;
            overlaps = m_form.Overlaps(nodeBox);
        }
        if (lost || !overlaps)
            return;
        // Its sort key is found when the candidates are ordered.
        m_scratch.candidates.push_back({&entity, parent, node, octant, 0.0f, nodeBox});
        Label(CDParams::kDrawCandidates, nodeBox, "CR", kGreen);
    }

    // Chooses between a node's children and its own geometry. A result of -1 means this node had
    // no data for the time either, and the caller one level up then tests its own geometry, so the
    // fallback climbs until a node can answer.
    int CDWithVVNodeGeom(const _CDCandidate& c)
    {
        const _RendKEVVGraphNode* node = c.node;
        // A 64th of the longest edge, the step in which quad corners are placed: an edge of 8192
        // DC gives 128.
        const float v = std::max({c.box.edges.x, c.box.edges.y, c.box.edges.z}) / 64.0f;
        const uint32_t octEmpty = node->GetOctEmpty();
        // Detail falls off with distance: with v at 128 and a detail factor of 0.01, a box 10000
        // DC away is refined (100) and one 20000 DC away is not (200).
        const bool refine = v > float(m_params.traversalStopVxSize) && octEmpty != 0xFF &&
                            v > m_form.Distance(c.box) * m_params.detectionGeometryDetail;
        if (refine)
        {
            // Local to each call, since the recursion below fills its own set while this one is
            // still being read.
            _CDCandidate children[8];
            _CDCandidate* order[8];
            size_t n = 0;
            bool fallback = false;
            for (uint32_t i = 0; i < 8 && !fallback; ++i)
            {
                if (octEmpty >> i & 1)
                    continue;
                const KvOBB box = c.box.GetOctant(i);
                if (!m_form.Overlaps(box))
                    continue;
                Label(CDParams::kDrawCandidates, box, "\nPN", kYellow);
                _RendKEVVGraphNode* child = node->child[i];
                // The octant is not marked empty, yet there is no child, so finer data is missing
                // here. All children are given up for this node's geometry, which covers the whole
                // box.
                if (!child)
                {
                    Label(CDParams::kDrawFallbacks, box, "\nMI1", kRed);
                    fallback = true;
                    break;
                }
                const uint32_t status = child->GetStatus();
                switch (status)
                {
                // The child exists but its data is not usable yet, so the coarser geometry of this
                // node stands in for it.
                case NODE_STATUS_NEW:
                case NODE_STATUS_INVALIDATED:
                    Label(CDParams::kDrawFallbacks, box, "\nMI2", kRed);
                    fallback = true;
                    break;
                // These count as nothing to hit and are passed over without falling back.
                case NODE_STATUS_FREED:
                case NODE_STATUS_EMPTY:
                case NODE_STATUS_STANDBY:
                    break;
                case NODE_STATUS_SUPERNODE:
                case NODE_STATUS_TERM_DATA:
                case NODE_STATUS_NON_TERM_DATA:
                case NODE_STATUS_DATA:
                    children[n] = {c.entity, c.node, child, int32_t(i), m_form.SortKey(box), box};
                    order[n] = &children[n];
                    ++n;
                    Label(CDParams::kDrawCandidates, box, "\nOK", kGreen);
                    break;
                default:
                    // An unknown status is reported and the child skipped; the other children are
                    // still tested.
                    ReportUnexpectedStatus(status);
                    break;
                }
            }
            if (!fallback)
            {
                // The query reaches no child with content, so the coarser quads of this node must
                // not be tested: they could report a hit the finer level does not have.
                if (n == 0)
                    return 0;
                SortByKey(order, n);
                int code = 0;
                for (size_t k = 0; k < n && !fallback; ++k)
                {
                    const int r = CDWithVVNodeGeom(*order[k]);
                    // Any child that cannot answer for the time ends the loop, and this node's own
                    // geometry is tested after all.
                    if (r == -1)
                    {
                        Label(CDParams::kDrawFallbacks, order[k]->box, "\nPR", kRed);
                        fallback = true;
                    }
                    code = std::max(code, r);
                }
                if (!fallback)
                    return code;
            }
        }
        // Tested here as well as in Label, so that the text is not built when nothing is drawn.
        if (m_params.flags & CDParams::kDrawFallbacks)
        {
            const std::string label = std::string("\n") + GetNodeStatusName(node->GetStatus(), true);
            Label(CDParams::kDrawFallbacks, c.box, label.c_str(), kYellow);
        }
        return CDWithVVNodeRAtom(c);
    }

    // Finds the stored state of a node at the query's time. Returns -1 to ask for the parent's
    // geometry, 1 or 2 when geometry exists but is not in memory or not decoded, and otherwise the
    // result of the quad tests.
    int CDWithVVNodeRAtom(const _CDCandidate& c)
    {
        const _RendKEVVGraphNode* node = c.node;
        const auto& entity = *static_cast<const Entity*>(c.entity);
        const _PrecompiledRAtomManag::_RAtomPos pos(node->entityIdx, node->pos, node->GetSdp());
        // The sample table belongs to one state, so it is marked stale for each node and read
        // again on the first sample asked for.
        m_scratch.samplesLoaded = false;
        const _KEVVRenderer::_Source* source = m_r.GetSource(entity.sourceId);
        // The input stream is taken first, the output stream only where there is no input.
        _PrecompiledRAtomManag* stream = source ? (source->inStream ? source->inStream : source->outStream) : nullptr;
        if (!stream)
            return 0;
        const auto& timelines = stream->GetTimelineMan();
        const int32_t line = timelines.FindTimeline(pos.x, pos.y, pos.z, pos.level);
        // Without any timeline the node counts as a miss, not as missing data, so no fallback is
        // asked for.
        if (line < 0)
        {
            Label(CDParams::kDrawFallbacks, c.box, "  RA1", kRed);
            return 0;
        }
        const auto& timeline = timelines.GetTimeline(line);
        // A negative index means that no state covers the time; state is then null and handled
        // below.
        const int32_t stateIndex = timeline.FindStateAtTime(m_params.time);
        const StateRec* state = stateIndex >= 0 ? &timeline.states[stateIndex] : nullptr;
        if (!state || (state->geom.dataSize <= 0 && state->tsegms.header.dataSize <= 0))
        {
            // Nothing to draw there by the server's word: no fallback needed.
            if (source->nosurfMarks.Find(_KEVVRenderer::NodeMarkKey(*node)))
                return 0;
            Label(CDParams::kDrawFallbacks, c.box, state ? "  RA3" : "  RA2", kRed);
            return -1;
        }
        // A size without a list: the geometry is known to exist but is not loaded, which is a
        // different answer from having none.
        if (state->geom.dataSize > 0 && !state->geom.list)
        {
            Label(CDParams::kDrawFallbacks, c.box, "  RA4", kRed);
            return 1;
        }
        const int32_t form = state->geom.GetStorageForm();
        if (form == 1 || form == 2)
        {
            Label(CDParams::kDrawFallbacks, c.box, "  RA5", kRed);
            return 2;
        }
        Label(CDParams::kDrawFallbacks, c.box, "  RA6", kGreen);
        return CDWithVVGChunks(c, pos, *state, *stream);
    }

    int CDWithVVGChunks(const _CDCandidate& c, const _PrecompiledRAtomManag::_RAtomPos& pos, const StateRec& state,
                        _PrecompiledRAtomManag& stream)
    {
        const auto& geom = state.geom.header;
        // The loop below copies 8 bytes from each gelm, so a smaller gelm size must not get past
        // this line.
        if (geom.gelmSize < 8 || geom.gelmsPerGChunk == 0 || !state.geom.list)
            return 0;
        TSizedAllocator::SizedElmMan* man = stream.GetSizedElmMan(state.geom.GetGChunkSize());
        if (!man)
            return 0;
        const bool encoded = state.geom.GetStorageForm() == 4;
        const int32_t coderMode = std::max(m_r.m_params.raGroupingMode, 0);
        const auto& entity = *static_cast<const Entity*>(c.entity);
        const KvMatrix4 m = entity.transform.GetMatrix();
        // Counts down because the last chunk may be partly filled: 100 gelms at 64 per chunk are
        // read as 64 and then 36.
        int32_t left = geom.gelmCount;
        int code = 0;
        // Fresh for each node, so its cached spans cannot come from another node's position or
        // edge.
        QuadFilter filter;
        for (const auto* elm = state.geom.list; elm && left > 0; elm = elm->next)
        {
            // GetElm needs no lock: the manager's page records never move.
            const auto* gelms = static_cast<const uint8_t*>(man->GetElm(elm->elm));
            const int32_t n = std::min<int32_t>(geom.gelmsPerGChunk, left);
            // Taken off before the null check, so a chunk that cannot be read still uses up its
            // share and the next one gets the right count.
            left -= n;
            if (!gelms)
                continue;
            for (int32_t j = 0; j < n; ++j)
            {
                uint32_t words[2];
                // Copied out because the bytes need not be aligned for a 32-bit read.
                std::memcpy(words, gelms + size_t(j) * geom.gelmSize, 8);
                if constexpr (std::is_same_v<Form, RayForm>)
                {
                    // Most quads of a node lie off a ray: passed over before their decode.
                    KEVVGElmSpan span;
                    if (!DecodeGElmSpan(words[0], words[1], encoded, coderMode, span))
                        continue;
                    // Only reports: the quad is still tested, and Sample answers 0 for an index
                    // outside the table.
                    if (state.tsegms.header.count > 0 && span.tsegm >= state.tsegms.header.count)
                        ReportNotSerialized();
                    // The ray may have been shortened by a quad tested just before, so the filter
                    // gets stricter as hits are found.
                    if (QuadOffSegment(c, m.m, span, filter))
                        continue;
                    const KEVVGElmQuad quad = DecodeGElmOfBox(words[0], words[1], GElmBoxOfSpan(span));
                    code = std::max(code, CDWithVVGElm(c, pos, state, stream, m.m, quad));
                    continue;
                }
                KEVVGElmQuad quad;
                if (!DecodeGElm(words[0], words[1], encoded, coderMode, quad))
                    continue;
                // The same check as for rays, here on the fully decoded quad, as the other forms
                // have no span step.
                if (state.tsegms.header.count > 0 && quad.tsegm >= state.tsegms.header.count)
                    ReportNotSerialized();
                code = std::max(code, CDWithVVGElm(c, pos, state, stream, m.m, quad));
            }
        }
        return code;
    }

    // The quad in world DC: c0 the base corner, u and v its edges.
    struct WorldQuad
    {
        KvVec3d c0, u, v, normal;
    };
    WorldQuad ToWorld(const _RendKEVVGraphNode& node, const float m[16], const KEVVGElmQuad& quad) const
    {
        // Quad corners are fractions of the node: with an edge of 1024 DC, a corner at 0.25 lies
        // 256 DC from the node's position.
        const auto edge = double(uint32_t{1} << node.GetSdp());
        const auto local = [&](const KvVec3f& p) {
            return KvVec3d{node.pos[0] + p.x * edge, node.pos[1] + p.y * edge, node.pos[2] + p.z * edge};
        };
        const bool unrotated = Unrotated(m);
        const auto place = [&](const KvVec3f& corner) {
            const KvVec3d p = local(corner);
            return unrotated ? KvVec3d{p.x + m[12], p.y + m[13], p.z + m[14]} : MapPointD(m, p);
        };
        WorldQuad w;
        w.c0 = place(quad.corner[0]);
        // Differences of placed corners, so u and v already carry the entity's rotation and scale.
        w.u = place(quad.corner[1]) - w.c0;
        w.v = place(quad.corner[2]) - w.c0;
        const KvVec3d normal{quad.normal.x, quad.normal.y, quad.normal.z};
        // An unrotated normal is a unit axis: its length plus 1e-18 rounds to
        // 1, and the division leaves it as it is.
        if (unrotated)
            w.normal = normal;
        else
        {
            const KvVec3d n = MapDirD(m, normal);
            // The small term keeps a zero normal from dividing by zero; it stays zero, and the ray
            // test then rejects it as parallel.
            w.normal = n / (std::sqrt(Dot(n, n)) + 1e-18);
        }
        return w;
    }

    // 3 for a solid sample, 0 for a transparent one or one outside the
    // state's TSegm table, -1 for a format that cannot be read.
    int Sample(const StateRec& state, _PrecompiledRAtomManag& stream, int32_t tsegm, int32_t column, int32_t row)
    {
        // Loaded on the first sample asked for, so nodes whose quads all miss cost no table.
        if (!m_scratch.samplesLoaded)
            LoadSamples(state, stream);
        // A null entry is a TSegm whose data could not be found; it counts as transparent.
        if (tsegm < 0 || size_t(tsegm) >= m_scratch.samples.size() || !m_scratch.samples[size_t(tsegm)])
            return 0;
        const int32_t bytes = state.tsegms.GetTSegmSize();
        const int32_t width = state.tsegms.header.resX;
        if (row >= state.tsegms.header.resY)
            return 0;
        return CDWithVVTestTSegmSample(state.tsegms.header.sampleFormat, m_scratch.samples[size_t(tsegm)], bytes,
                                       width, column, row);
    }

    void LoadSamples(const StateRec& state, _PrecompiledRAtomManag& stream)
    {
        m_scratch.samples.clear();
        m_scratch.samplesLoaded = true;
        const int32_t count = state.tsegms.header.count;
        const int32_t bytes = state.tsegms.GetTSegmSize();
        TSizedAllocator::SizedElmMan* man = bytes > 0 ? stream.GetSizedElmMan(bytes) : nullptr;
        const auto* elm = state.tsegms.list;
        // Adds one entry per TSegm even when the list ends early or there is no manager. The nulls
        // keep each index in step with the numbers stored in the quads.
        for (int32_t i = 0; i < count; ++i, elm = elm ? elm->next : nullptr)
            m_scratch.samples.push_back(man && elm ? static_cast<const uint8_t*>(man->GetElm(elm->elm)) : nullptr);
    }

    // Stores where a hit was found but not its distance, point or direction, which each form sets
    // itself because they mean different things.
    void Record(const _CDCandidate& c, const _PrecompiledRAtomManag::_RAtomPos& pos, const StateRec& state)
    {
        const auto& entity = *static_cast<const Entity*>(c.entity);
        m_result.code = 3;
        m_result.voxelMSdp = int32_t(c.node->GetSdp()) - 19;
        m_result.entityId = uint32_t(entity.entityId);
        m_result.pos = pos;
        m_result.timeRange[0] = state.timeFrom;
        m_result.timeRange[1] = state.timeTo;
    }

    void DrawQuad(uint32_t flag, const KvVec3d& c0, const KvVec3d& u, const KvVec3d& v, const float colour[3])
    {
        if (!(m_params.flags & flag))
            return;
        // The corners go round the edge of the quad; putting c0 + v before c0 + u + v would draw
        // the diagonals.
        const KvVec3f p[4] = {ToF(c0), ToF(c0 + u), ToF(c0 + u + v), ToF(c0 + v)};
        const float rgba[4] = {colour[0], colour[1], colour[2], 1.0f};
        for (int i = 0; i < 4; ++i)
        {
            const float a[3] = {p[i].x, p[i].y, p[i].z};
            const float b[3] = {p[(i + 1) % 4].x, p[(i + 1) % 4].y, p[(i + 1) % 4].z};
            m_r.DebugDrawLine(a, b, rgba, rgba, 1.0f, 1);
        }
    }

    // Has no general body: each form defines its own below, ahead of RunQuery, which instantiates
    // the walk. A new form needs a definition in the same place.
    int CDWithVVGElm(const _CDCandidate& c, const _PrecompiledRAtomManag::_RAtomPos& pos, const StateRec& state,
                     _PrecompiledRAtomManag& stream, const float m[16], const KEVVGElmQuad& quad);

    // What QuadOffSegment needs of the ray and the node, found once for the
    // node's quads rather than for each, and again when a hit shortens the ray.
    struct QuadFilter
    {
        float length = -1.0f; // of the ray the spans were found for; -1 before
        // growthPerSpan is the tolerance in DC for a quad one sample wide; dividing it by the real
        // width or height gives the growth of that quad.
        double edge = 0.0, sixtyFourth = 0.0, growthPerSpan = 0.0;
        // Per axis: the node's world position, the bounds of the ray's segment and an allowance
        // for rounding.
        double origin[3] = {}, rayLo[3] = {}, rayHi[3] = {}, slack[3] = {};
    };

    // Whether the ray's segment box misses the box of the quad grown by the
    // tolerance, where the entity is not rotated: most quads of a node lie
    // off a ray, and this costs less than placing one in the world. The
    // boxes are grown far beyond the float error of the crossing test, so a
    // quad passed over could not be hit.
    bool QuadOffSegment(const _CDCandidate& c, const float m[16], const KEVVGElmSpan& quad, QuadFilter& f) const
    {
        // In a rotated entity the quad's box would not follow the world axes, so nothing is ruled
        // out and the full test decides.
        if (static_cast<const Entity*>(c.entity)->transform.kind == kvTransformMatrix)
            return false;
        const CDRay& ray = m_form.ray;
        // Also true on the first call, since the length is never -1 after Normalise.
        if (f.length != ray.length)
        {
            f.length = ray.length;
            f.edge = double(int64_t{1} << c.node->GetSdp());
            f.sixtyFourth = f.edge / 64.0;
            f.growthPerSpan = f.edge * (std::fabs(double(m_params.quadTolerance)) + 1e-3);
            for (int a = 0; a < 3; ++a)
            {
                f.origin[a] = double(c.node->pos[a]) + m[12 + a];
                const double start = ray.origin[a], end = start + double(ray.direction[a]) * double(ray.length);
                f.rayLo[a] = std::min(start, end);
                f.rayHi[a] = std::max(start, end);
                // Relative to the size of the numbers involved: where they add up to 100000 DC,
                // the slack is 1 DC.
                f.slack[a] = 1e-5 * (std::fabs(f.origin[a]) + f.edge + std::fabs(start) + std::fabs(end));
            }
        }
        // The corners lie in the unit cube: each edge spans at most 1. The
        // sizes are 1 to 32, as their five bits give. A corner's 64ths times
        // the 64th of the edge are its float times the edge: both products
        // are exact.
        static constexpr auto kInverse = [] {
            std::array<double, 33> inverse{};
            for (int32_t n = 1; n <= 32; ++n)
                inverse[size_t(n)] = 1.0 / n;
            return inverse;
        }();
        // With an edge of 1024 DC, a tolerance of 0.5 and a width of 4, the width's part is 1024 *
        // 0.501 / 4, about 128 DC. Both parts are added on each axis, which is more than needed
        // but spares finding out which way the quad lies.
        const double growth = f.growthPerSpan * (kInverse[size_t(quad.width)] + kInverse[size_t(quad.height)]);
        for (int a = 0; a < 3; ++a)
        {
            const double quadLo = f.origin[a] + quad.lo[a] * f.sixtyFourth;
            const double quadHi = f.origin[a] + quad.hi[a] * f.sixtyFourth;
            const double margin = growth + 2.0 + f.slack[a];
            // A gap on one axis is enough to rule the quad out.
            if (!(f.rayHi[a] + margin >= quadLo && quadHi + margin >= f.rayLo[a]))
                return true;
        }
        return false;
    }

    void Label(uint32_t flag, const KvOBB& box, const char* text, const float colour[3])
    {
        // The flag is tested before anything is computed, so calls cost little when drawing is
        // off.
        if (!(m_params.flags & flag))
            return;
        m_r.DebugDrawOrientedBox(box, 1.0f, colour, 1);
        const KvVec3f centre = box.GetCentre();
        const float at[3] = {centre.x, centre.y, centre.z};
        m_r.DebugDrawText(at, text, colour, 0, 1, nullptr);
    }

    void WarnOutsideBox(uint32_t status)
    {
        // Warned once for each form of query, however many slots lie outside their entity's box.
        bool& warned = m_reports.outsideBoxWarned[Form::kIndex];
        if (warned)
            return;
        warned = true;
        const char* name = GetNodeStatusName(status, false);
        kvOut.SetMsgType(kvMsgYellow)
            .WriteStr("Warning: _KEVVRenderer::CDWithVVCollectRootNodes: Node status outside of entity AABB should be "
                      "EMPTY, or there should be no node at all (node status is ")
            .WriteStr(name)
            .WriteStr(")\n")
            .SetMsgType(kvMsgGrey);
        KE_LOG_WARN("_KEVVRenderer::CDWithVVCollectRootNodes: Node status outside of entity AABB should be EMPTY, or "
                    "there should be no node at all (node status is {})",
                    name);
    }

    void ReportUnexpectedStatus(uint32_t status)
    {
        const int64_t now = m_r.m_clock.NowUs();
        int64_t& start = m_reports.statusWindowStartUs[Form::kIndex];
        int32_t& reports = m_reports.statusReports[Form::kIndex];
        // INT64_MIN stands for no window yet. It is tested first because subtracting it from the
        // time would overflow.
        if (start == INT64_MIN || now - start >= kStatusWindowUs)
        {
            start = now;
            reports = 0;
        }
        // Past the limit the reports are dropped until a new window starts, so one bad tree cannot
        // flood the log.
        if (reports >= kStatusReportsPerWindow)
            return;
        ++reports;
        const char* name = GetNodeStatusName(status, false);
        KE_LOG_WARN("KEVVRendererWithCD::CDWithVVNodeGeom: Unexpected status of a child node in CD test - status is {}",
                    name);
        kvOut.SetMsgType(kvMsgYellow)
            .WriteStr("KEVVRendererWithCD::CDWithVVNodeGeom: Unexpected status of a child node in CD test - status is ")
            .WriteStr(name)
            .WriteStr("\n")
            .SetMsgType(kvMsgGrey);
    }

    void ReportNotSerialized()
    {
        const int64_t now = m_r.m_clock.NowUs();
        int64_t& last = m_reports.lastNotSerializedUs[Form::kIndex];
        // Paced because the caller may get here for quad after quad of the same node.
        if (!ReportDue(now, last, kWarningIntervalUs))
            return;
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("Error: KEVVRendererWithCD::CDWithVVGChunks: gchunk(s) not serialized!\n")
            .SetMsgType(kvMsgGrey);
        KE_LOG_ERROR("KEVVRendererWithCD::CDWithVVGChunks: gchunk(s) not serialized!");
    }

    _KEVVRenderer& m_r;
    Form& m_form;
    // Holds the best hit so far, which the tests read back to reject anything no better.
    CDResult& m_result;
    const CDParams& m_params;
    _CDScratch& m_scratch;
    KEVVQueryReports& m_reports;
};

// A ray: the nearest crossing of the quad (grown by the tolerance), then the
// one sample under it.
template <>
int KEVVQueryWalk<RayForm>::CDWithVVGElm(const _CDCandidate& c, const _PrecompiledRAtomManag::_RAtomPos& pos,
                                         const StateRec& state, _PrecompiledRAtomManag& stream, const float m[16],
                                         const KEVVGElmQuad& quad)
{
    CDRay& ray = m_form.ray;
    const WorldQuad w = ToWorld(*c.node, m, quad);
    const KvVec3d o{ray.origin[0], ray.origin[1], ray.origin[2]};
    const KvVec3d d{ray.direction[0], ray.direction[1], ray.direction[2]};
    const double facing = Dot(w.normal, d);
    // A normal pointing the same way as the ray means the quad is seen from behind.
    if (m_params.cullBackFaces && facing >= 0.0)
        return 0;
    // The ray runs along the quad's plane, and the division below would have no meaningful result.
    if (std::fabs(facing) <= 1e-34)
        return 0;
    // Distance to the plane along the ray: for a plane at z = 10 with normal (0, 0, -1) and a ray
    // from the origin along +z, it is -10 / -1 = 10. The negated range test also rejects NaN.
    const double t = Dot(w.normal, w.c0 - o) / facing;
    if (!(t >= 0.0 && t <= double(ray.length)))
        return 0;
    const double tol = m_params.quadTolerance;
    // The tolerance is in samples, so each edge grows by its own fraction: 0.5 on a width of 4
    // adds an eighth at both ends and makes the edge 1.25 times as long. This closes hairline gaps
    // between neighbouring quads.
    const double tu = tol / quad.width, tv = tol / quad.height;
    const KvVec3d g0 = w.c0 - w.u * tu - w.v * tv;
    const KvVec3d gu = w.u * (1.0 + 2.0 * tu), gv = w.v * (1.0 + 2.0 * tv);
    const KvVec3d x = o + d * t;
    // The crossing point as fractions of the grown quad; both must lie in 0 to 1.
    const double fu = Dot(x - g0, gu) / std::max(Dot(gu, gu), 1e-30);
    const double fv = Dot(x - g0, gv) / std::max(Dot(gv, gv), 1e-30);
    if (!(fu >= 0.0 && fu <= 1.0 && fv >= 0.0 && fv <= 1.0))
        return 0;
    DrawQuad(CDParams::kDrawHitQuads, w.c0, w.u, w.v, kGreen);
    // At an equal distance the hit found first is kept.
    if (t >= m_result.distance)
        return 0;
    if (!m_params.skipSampleTest)
    {
        // Takes the fraction back to a sample. With u0 = 8, width 4 and tolerance 0.5, fu = 0.5
        // gives column 10, while 0 and 1 give 7 and 12, which the clamp brings back to 8 and 11,
        // the quad's own border samples.
        const auto column = std::clamp(int32_t(quad.u0 - tol + fu * (quad.width + 2.0 * tol)), quad.u0,
                                       quad.u0 + quad.width - 1);
        const auto row = std::clamp(int32_t(quad.v0 - tol + fv * (quad.height + 2.0 * tol)), quad.v0,
                                    quad.v0 + quad.height - 1);
        const int answer = Sample(state, stream, quad.tsegm, column, row);
        // The ray goes on through a transparent sample, so nothing is recorded and the ray keeps
        // its length.
        if (answer != 3)
            return answer;
        // For drawing only: reads each sample of the hit quad and outlines the solid ones.
        if (m_params.flags & CDParams::kDrawSamples)
            for (int32_t r = 0; r < quad.height; ++r)
                for (int32_t s = 0; s < quad.width; ++s)
                    if (Sample(state, stream, quad.tsegm, quad.u0 + s, quad.v0 + r) == 3)
                        DrawQuad(CDParams::kDrawSamples, w.c0 + w.u * (double(s) / quad.width) +
                                                             w.v * (double(r) / quad.height),
                                 w.u / double(quad.width), w.v / double(quad.height), kYellow);
    }
    Record(c, pos, state);
    m_result.distance = t;
    const KvVec3d hit = o + d * t;
    m_result.point[0] = hit.x;
    m_result.point[1] = hit.y;
    m_result.point[2] = hit.z;
    for (int a = 0; a < 3; ++a)
        m_result.direction[a] = ray.direction[a];
    // Cuts off all that lies behind the hit for the rest of the walk. This is the caller's ray, so
    // after the query its length is the distance of the hit.
    ray.length = float(t);
    return 3;
}

namespace
{
// The capsule walk over a quad's samples: strips of rows and groups of
// columns are rejected by their bounding capsules before samples are read.
class CapsuleSampleWalk
{
public:
    // Divides the edges into steps of one sample, so width and height must be at least 1. The
    // distance is the result's own and is updated by each contact.
    CapsuleSampleWalk(const KvVec3d& c0, const KvVec3d& u, const KvVec3d& v, int32_t width, int32_t height,
                      bool flip, double queryRadius, double& distance)
        : m_c0(c0), m_u(u / double(width)), m_v(v / double(height)), m_width(width), m_height(height), m_flip(flip),
          m_queryRadius(queryRadius), m_distance(distance)
    {
    }

    // Tests the samples row by row and returns whether any solid one touched. The working radius
    // shrinks with each contact, so later rejections get stronger and best ends up as the deepest
    // contact.
    template <class SolidAt>
    bool Walk(KvCapsule& working, const SolidAt& solid, KvCapsuleContact& best)
    {
        const double rowHeight = std::sqrt(Dot(m_v, m_v));
        for (int32_t r = 0; r < m_height && !m_stop;)
        {
            // Tries four rows at once, then the first two of them. After a skip of two, r is no
            // longer a multiple of 4, so the other two rows are tested singly.
            if (m_height > 1 && r % 4 == 0 && m_height - r >= 4)
            {
                if (Rejected(working, 0, m_width, r, 4, rowHeight))
                {
                    r += 4;
                    continue;
                }
                if (Rejected(working, 0, m_width, r, 2, rowHeight))
                {
                    r += 2;
                    continue;
                }
            }
            // Left out for rows of up to 4 samples, where the column group below makes the same
            // test.
            if (m_height > 1 && m_width > 4 && Rejected(working, 0, m_width, r, 1, rowHeight))
            {
                ++r;
                continue;
            }
            for (int32_t s = 0; s < m_width && !m_stop;)
            {
                const int32_t left = m_width - s;
                // Groups start at multiples of 4: a width of 10 is tested as 4, 4 and 2. A single
                // sample left over, as in a width of 9, goes straight to its own test.
                if (s % 4 == 0 && left >= 2)
                {
                    const int32_t n = std::min(4, left);
                    if (Rejected(working, s, s + n, r, 1, rowHeight))
                    {
                        s += n;
                        continue;
                    }
                    for (int32_t k = 0; k < n && !m_stop; ++k)
                        TestSample(working, solid, s + k, r, best);
                    s += n;
                    continue;
                }
                TestSample(working, solid, s, r, best);
                ++s;
            }
            ++r;
        }
        return m_hit;
    }

private:
    KvVec3d At(double column, double row) const { return m_c0 + m_u * column + m_v * row; }

    bool Rejected(const KvCapsule& working, int32_t fromColumn, int32_t toColumn, int32_t row, int32_t rows,
                  double rowHeight) const
    {
        // The bounding capsule runs along the middle of the strip with half the strip's height as
        // its radius: 4 rows of 2 DC give a radius of 4. It covers the corners because u and v are
        // at right angles.
        const double mid = row + rows / 2.0;
        const KvVec3f a = ToF(At(fromColumn, mid)), b = ToF(At(toColumn, mid));
        const KvVec3f axis = b - a;
        const float length = KvLength(axis);
        // A strip of no length is a point, for which any unit direction will do.
        const KvVec3f dir = length > 0 ? axis / length : KvVec3f{1, 0, 0};
        const float radius = float(rows * rowHeight / 2.0);
        const KvVec3f centreA = a + axis * 0.5f, centreB = working.origin + working.direction * (working.length / 2);
        // A cheaper test first: spheres round both capsules that do not meet rule out contact
        // without finding the closest points.
        if (KvLength(centreA - centreB) >= radius + working.radius + length / 2 + working.length / 2)
            return true;
        KvVec3f pa, pb;
        const float d2 = KvSegmentClosestPointsF(a, dir, length, working.origin, working.direction, working.length, pa,
                                                 pb);
        const float reach = radius + working.radius;
        // Mere touching counts as rejected, since it would give a contact of no depth.
        return d2 >= reach * reach;
    }

    template <class SolidAt>
    void TestSample(KvCapsule& working, const SolidAt& solid, int32_t column, int32_t row, KvCapsuleContact& best)
    {
        if (solid(column, row) != 3)
            return;
        const KvVec3d s0 = At(column, row), s1 = At(column + 1, row), s2 = At(column, row + 1),
                      s3 = At(column + 1, row + 1);
        // Swapping left and right reverses the winding, so a flipped quad keeps facing the way it
        // was stored.
        const KvQuadCorners corners = m_flip ? KvQuadCorners{{s1, s0, s3, s2}} : KvQuadCorners{{s0, s1, s2, s3}};
        KvCapsuleContact contact;
        if (!KvCapsuleQuadContact(working, corners, 0, true, contact))
            return;
        // The working radius is already reduced by the depth found before, so the new depth adds
        // to it: query radius 10 and distance -3 leave 7, and a contact 2 deep gives a total of 5
        // and distance -5. A distance that is not negative counts as no contact yet.
        const double total = contact.depth - std::min(m_distance, 0.0);
        working.radius = float(m_queryRadius - total);
        m_distance = -total;
        best = contact;
        m_hit = true;
        // The capsule's axis all but lies on the surface, so no later sample could be noticeably
        // deeper.
        if (working.radius <= 0.001 * m_queryRadius)
            m_stop = true;
    }

    KvVec3d m_c0, m_u, m_v;
    int32_t m_width, m_height;
    bool m_flip;
    double m_queryRadius;
    double& m_distance;
    bool m_hit = false;
    bool m_stop = false;
};
} // namespace

// A capsule: the deepest contact with the quad, or with its solid samples.
template <>
int KEVVQueryWalk<CapsuleForm>::CDWithVVGElm(const _CDCandidate& c, const _PrecompiledRAtomManag::_RAtomPos& pos,
                                             const StateRec& state, _PrecompiledRAtomManag& stream, const float m[16],
                                             const KEVVGElmQuad& quad)
{
    const double radius = m_form.capsule.radius;
    const double old = m_result.distance;
    KvCapsule working = m_form.AsCapsule();
    // A negative distance is the depth of an earlier contact. Taking it off the radius means that
    // only a deeper contact can still touch.
    if (old < 0.0)
    {
        working.radius = float(radius + old);
        // Nothing worth finding is left once less than a thousandth of the radius remains.
        if (working.radius <= 0.001 * radius)
            return 0;
    }
    const WorldQuad w = ToWorld(*c.node, m, quad);
    const KvVec3d c1 = w.c0 + w.u, c2 = w.c0 + w.v, c3 = w.c0 + w.u + w.v;
    const KvQuadCorners corners = quad.flip ? KvQuadCorners{{c1, w.c0, c3, c2}} : KvQuadCorners{{w.c0, c1, c2, c3}};
    KvCapsuleContact contact;
    if (m_params.skipSampleTest)
    {
        // Without samples the whole quad is solid, so a single contact decides.
        if (!KvCapsuleQuadContact(working, corners, 0, true, contact))
            return 0;
        // The same sum as in the sample walk: the new depth goes on top of the depth already
        // found.
        m_result.distance = -(contact.depth - std::min(old, 0.0));
    }
    else
    {
        // Tested before any sample is read, as a quad that is not touched has no sample that is.
        if (!KvCapsuleTouchesQuad(working, corners, 0, true))
            return 0;
        DrawQuad(CDParams::kDrawHitQuads, w.c0, w.u, w.v, kGreen);
        CapsuleSampleWalk walk(w.c0, w.u, w.v, quad.width, quad.height, quad.flip, radius, m_result.distance);
        const auto solid = [&](int32_t column, int32_t row) {
            // The walk counts from the quad's corner, so its place in the TSegm is added here.
            return Sample(state, stream, quad.tsegm, quad.u0 + column, quad.v0 + row);
        };
        // The walk has already written the new depth to m_result.distance, through the reference
        // it was given.
        if (!walk.Walk(working, solid, contact))
            return 0;
    }
    if (m_params.skipSampleTest)
        DrawQuad(CDParams::kDrawHitQuads, w.c0, w.u, w.v, kGreen);
    Record(c, pos, state);
    // For a capsule the direction is the normal of the contact, not the direction of the query as
    // for a ray.
    for (int a = 0; a < 3; ++a)
    {
        m_result.point[a] = contact.position[a];
        m_result.direction[a] = contact.normal[a];
    }
    return 3;
}

// A sphere: the point of the quad, or of its solid samples, nearest the
// centre, when it lies within the radius and nearer than the best so far.
template <>
int KEVVQueryWalk<SphereForm>::CDWithVVGElm(const _CDCandidate& c, const _PrecompiledRAtomManag::_RAtomPos& pos,
                                            const StateRec& state, _PrecompiledRAtomManag& stream, const float m[16],
                                            const KEVVGElmQuad& quad)
{
    const KvVec3d centre{m_form.query.centre[0], m_form.query.centre[1], m_form.query.centre[2]};
    // The best distance so far narrows the search just as it does in the form's box test.
    const double reach = std::min(double(m_form.query.radius), m_result.distance);
    const WorldQuad w = ToWorld(*c.node, m, quad);
    const auto distanceTo = [&](const KvVec3d& x) { return std::sqrt(Dot(x - centre, x - centre)); };
    KvVec3d nearest = NearestOnRectangle(w.c0, w.u, w.v, centre);
    double distance = distanceTo(nearest);
    // No sample can be nearer than the whole rectangle, so the quad is dropped before its samples
    // are looked at.
    if (distance > reach)
        return 0;
    if (!m_params.skipSampleTest)
    {
        const KvVec3d du = w.u / double(quad.width), dv = w.v / double(quad.height);
        // Starts over, because the nearest point of the quad may lie on a transparent sample.
        distance = 1e300;
        int answer = 0;
        for (int32_t r = 0; r < quad.height; ++r)
            for (int32_t s = 0; s < quad.width; ++s)
            {
                const KvVec3d cell = w.c0 + du * double(s) + dv * double(r);
                const KvVec3d x = NearestOnRectangle(cell, du, dv, centre);
                const double d = distanceTo(x);
                // The distance is tested before the sample is read, so samples that could not
                // improve the answer cost no lookup.
                if (d >= distance || d > reach)
                    continue;
                const int sample = Sample(state, stream, quad.tsegm, quad.u0 + s, quad.v0 + r);
                if (sample != 3)
                {
                    // Keeps -1, an unreadable format, over the 0 of a transparent sample.
                    answer = std::min(answer, sample);
                    continue;
                }
                distance = d;
                nearest = x;
            }
        // Still at its start value when no solid sample was within reach.
        if (distance > reach)
            return answer;
    }
    DrawQuad(CDParams::kDrawHitQuads, w.c0, w.u, w.v, kGreen);
    Record(c, pos, state);
    // SphereForm::best refers to this value in DistanceQuery, so writing it narrows the boxes
    // tested from now on.
    m_result.distance = distance;
    m_result.point[0] = nearest.x;
    m_result.point[1] = nearest.y;
    m_result.point[2] = nearest.z;
    // Kept in the form because CDResult takes only the position and size from Record, not the node
    // itself.
    m_form.nearestNode = c.node;
    m_form.nearestBox = c.box;
    return 3;
}

// Gives each pair of flags its own bit: 8 for both, 4 for global only, 2 for local only, 1 for
// neither. A query's mask adds up the classes it accepts, so 12 takes all globally visible
// entities.
int32_t _KEVVRenderer::VisibilityClass(const _Entity& entity)
{
    const bool global = (entity.renderFlags & kRenderGloballyVisible) != 0;
    const bool local = (entity.renderFlags & kRenderLocallyVisible) != 0;
    return global ? (local ? 8 : 4) : (local ? 2 : 1);
}

void _KEVVRenderer::CDWithVVPrintEntitiesToSkipArray(const int32_t* skip, int32_t count, int64_t periodMs)
{
    const int64_t now = m_clock.NowMs();
    // A period of 0 prints on each call. The INT64_MIN test comes before the subtraction, which
    // would overflow on it.
    if (periodMs > 0 && m_lastSkipListPrintMs != INT64_MIN && now - m_lastSkipListPrintMs < periodMs)
        return;
    m_lastSkipListPrintMs = now;
    std::string text = "CDWithVV: Ignore list: ";
    // Ids without a live entity are marked "(null)" rather than left out, so the list shows what
    // the caller passed.
    for (int32_t i = 0; i < count; ++i)
        text += GetLiveEntity(skip[i]) ? std::to_string(skip[i]) + ", " : std::to_string(skip[i]) + "(null), ";
    kvOut.WriteStr(text.c_str()).WriteStr("\n");
    KE_LOG_INFO("{}", text);
}

void _KEVVRenderer::CDWithVVValidateEntitiesToSkipArray(const int32_t* skip, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
    {
        if (GetLiveEntity(skip[i]))
            continue;
        // Ends the whole check when no warning is due, as looking further could not report
        // anything.
        if (!ReportDue(m_clock.NowUs(), m_cdReports.lastSkipListWarningUs, kWarningIntervalUs))
            return;
        kvOut.SetMsgType(kvMsgYellow)
            .WriteStr("Warning: KEVVRendererWithCD::CDWithVVValidateEntitiesToSkipArray:: found an invalid entity with "
                      "id=")
            .WriteInt(skip[i])
            .WriteStr(" at index ")
            .WriteInt(i)
            .WriteStr(" in the ignore list")
            .SetMsgType(kvMsgGrey);
        KE_LOG_WARN("Warning: KEVVRendererWithCD::CDWithVVValidateEntitiesToSkipArray:: found an invalid entity with "
                    "id={} at index {} in the ignore list",
                    skip[i], i);
    }
}

void _KEVVRenderer::CDWithVVValidateEntityVisibility(uint32_t entityId, int32_t mask)
{
    const _Entity* entity = GetLiveEntity(int32_t(entityId));
    if (!entity)
        return;
    const bool global = (entity->renderFlags & kRenderGloballyVisible) != 0;
    const bool local = (entity->renderFlags & kRenderLocallyVisible) != 0;
    // Entities visible globally but not locally are class 4: a mask of 12 passes, since it has bit
    // 4 in the class test, in 12 and in 5, while a mask of 8 fails.
    const bool ok = (mask & VisibilityClass(*entity)) && (mask & (global ? 12 : 3)) && (mask & (local ? 10 : 5));
    if (ok)
        return;
    if (!ReportDue(m_clock.NowUs(), m_cdReports.lastVisibilityWarningUs, kWarningIntervalUs))
        return;
    kvOut.SetMsgType(kvMsgYellow)
        .WriteStr("Warning: KEVVRendererWithCD::CDWithVVValidateEntityVisibility:: error in visibility test of "
                  "returned entity with id=")
        .WriteInt(int32_t(entityId))
        .WriteStr(", globVis=")
        .WriteStr(global ? "Y" : "N")
        .WriteStr(", locVis=")
        .WriteStr(local ? "Y" : "N")
        .WriteStr("; mEntityVisibilityMask combo constr=")
        .WriteInt(mask)
        .SetMsgType(kvMsgGrey);
    KE_LOG_WARN("Warning: KEVVRendererWithCD::CDWithVVValidateEntityVisibility:: error in visibility test of returned "
                "entity with id={}, globVis={}, locVis={}; mEntityVisibilityMask combo constr={}",
                entityId, global ? "Y" : "N", local ? "Y" : "N", mask);
}

// The path shared by all queries: filters the entities, collects their candidates, walks them,
// then times, reports and checks the result. With listed set, entities names the only ones to
// search; otherwise it names those to leave out.
template <class Form>
int _KEVVRenderer::RunQuery(Form& form, CDResult& result, const CDParams& params, const int32_t* entities,
                            int32_t count, bool listed)
{
    // The search's time by the tick counter, which costs a fraction of a
    // clock reading; a manual clock (tests) times it itself.
    const bool manual = m_clock.IsManual();
    const int64_t startUs = manual ? m_clock.NowUs() : 0;
    const uint64_t startTicks = manual ? 0 : kvTicksNow();
    // Leftovers of the previous query would otherwise be walked as candidates of this one.
    m_cdScratch.Clear();
    KEVVQueryWalk<Form> walk(*this, form, result, params);
    // Drops dead ids, entities with an empty root grid and those whose visibility class is not in
    // the mask.
    const auto accepted = [&](int32_t index) -> _Entity* {
        _Entity* entity = GetLiveEntity(index);
        if (!entity || entity->rootAABB.minX > entity->rootAABB.maxX ||
            !(params.mEntityVisibilityMask & VisibilityClass(*entity)))
            return nullptr;
        return entity;
    };
    bool emptyBox = false;
    if (listed)
    {
        // An id given twice is collected twice, which costs time but finds the same geometry.
        for (int32_t i = 0; i < count; ++i)
            if (_Entity* entity = accepted(entities[i]))
                emptyBox |= walk.CDWithVVCollectRootNodes(*entity) == -1;
    }
    else
    {
        for (int32_t e = 0; e < m_entities.table.GetHighWaterMark(); ++e)
        {
            _Entity* entity = accepted(e);
            // A linear search per entity, fine for short lists. With a count of 0 the pointer is
            // not read, so DistanceQuery may pass null.
            if (entity && std::find(entities, entities + count, e) == entities + count)
                walk.CDWithVVCollectRootNodes(*entity);
        }
    }
    int code = 0;
    if (!m_cdScratch.candidates.empty())
        code = walk.WalkCandidates();
    else if (emptyBox)
        code = -1;
    const int64_t endUs = manual ? m_clock.NowUs() : 0;
    const int64_t elapsedUs = manual ? endUs - startUs : kvTicksToUs(kvTicksNow() - startTicks);
    result.cpuTime = double(elapsedUs) * 1e-6;
    // The elapsed time is raised to 0 before it becomes unsigned, as a negative one would turn
    // into a huge value and pass as slow.
    if ((params.flags & CDParams::kReport) && uint64_t(std::max<int64_t>(elapsedUs, 0)) >= params.slowQueryUs)
    {
        // Capped so that a very large unsigned period does not turn negative in the conversion.
        const int64_t period = int64_t(std::min<uint64_t>(
            result.code == 3 ? params.reportPeriodHitUs : params.reportPeriodOtherUs, uint64_t(INT64_MAX)));
        // The pacing alone needs the clock: a manual one's reading ends the query.
        const int64_t now = manual ? endUs : m_clock.NowUs();
        if (ReportDue(now, m_cdReports.lastReportUs[Form::kIndex], period))
            result.Print();
    }
    if (code == 3)
        CDWithVVValidateEntityVisibility(result.entityId, params.mEntityVisibilityMask);
    return code;
}

int _KEVVRenderer::RayCast(CDRay& ray, CDResult& result, const CDParams& params, const int32_t* skip,
                           int32_t skipCount)
{
    // Works on the caller's ray, which therefore comes back normalised, and shortened if something
    // was hit.
    Normalise(ray.direction, ray.length);
    if (params.flags & CDParams::kPrintSkipList)
        CDWithVVPrintEntitiesToSkipArray(skip, skipCount, 0);
    CDWithVVValidateEntitiesToSkipArray(skip, skipCount);
    if (params.flags & CDParams::kDrawQuery)
        DebugDrawRay(ray, 1.0f, kCyan, 1);
    RayForm form{ray};
    // A negative count would put the end of the list before its start, so it is taken as 0.
    return RunQuery(form, result, params, skip, std::max(skipCount, 0), false);
}

int _KEVVRenderer::RayCastListed(const int32_t* entities, int32_t count, CDRay& ray, CDResult& result,
                                 const CDParams& params)
{
    // The listed form takes no skip list, so there is none to print or validate.
    Normalise(ray.direction, ray.length);
    RayForm form{ray};
    return RunQuery(form, result, params, entities, std::max(count, 0), true);
}

int _KEVVRenderer::CapsuleOverlapTest(CDCapsule& capsule, CDResult& result, const CDParams& params,
                                      const int32_t* skip, int32_t skipCount)
{
    Normalise(capsule.direction, capsule.length);
    if (params.flags & CDParams::kPrintSkipList)
        CDWithVVPrintEntitiesToSkipArray(skip, skipCount, 0);
    CDWithVVValidateEntitiesToSkipArray(skip, skipCount);
    // The form comes before the drawing, which needs the capsule it builds.
    CapsuleForm form{capsule};
    if (params.flags & CDParams::kDrawQuery)
        DebugDrawCapsule(form.AsCapsule(), 1.0f, kCyan, 1);
    return RunQuery(form, result, params, skip, std::max(skipCount, 0), false);
}

int _KEVVRenderer::CapsuleOverlapTestListed(const int32_t* entities, int32_t count, CDCapsule& capsule,
                                            CDResult& result, const CDParams& params)
{
    // As with rays, the caller's direction and length are corrected in place.
    Normalise(capsule.direction, capsule.length);
    CapsuleForm form{capsule};
    return RunQuery(form, result, params, entities, std::max(count, 0), true);
}

int _KEVVRenderer::DistanceQuery(const DistQuery& query, DistQueryResult& result, const CDParams& params)
{
    result = {};
    CDResult found;
    // Tied to found.distance, the same object RunQuery fills, so each hit narrows the search.
    // Passing another result to RunQuery would cut that link.
    SphereForm form{query, found.distance};
    // A copy, because the query's own smallest node size replaces the caller's limit on
    // refinement.
    CDParams walk = params;
    walk.traversalStopVxSize = query.smallestNode;
    // No list and a count of 0, so no entity is left out except by the visibility mask and its own
    // state.
    const int code = RunQuery(form, found, walk, nullptr, 0, false);
    // Goes by the recorded hit, not the returned code; without a hit the result keeps the defaults
    // set above.
    if (found.code != 3)
        return code;
    result.entityId = int32_t(found.entityId);
    result.node = form.nearestNode;
    result.nodeBox = form.nearestBox;
    for (int a = 0; a < 3; ++a)
        result.point[a] = found.point[a];
    result.distance = found.distance;
    return code;
}

} // namespace KERendVolume
