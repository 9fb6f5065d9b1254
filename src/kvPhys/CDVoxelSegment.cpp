/*
 * Finds the voxels of a segment near a primitive and hands them to a contact test. The public
 * QvVolumeCDIsect overloads wrap their primitive in a small struct with the same three operations,
 * a reference point, a node test and a voxel action, and give it to the one Descend template.
 * Descend prunes by bounding sphere and by empty bits; the reference point only steers the order
 * of the visit. A node test may let too much through but must not miss a node, since nothing below
 * a refused node is visited.
 */
#include "kvPhys/CDVoxelSegment.h"

#include "Database/VLod.h"
#include "kvPhys/CDBox.h"
#include "kvPhys/CDPairTests.h"
#include "kvPhys/PhysMath.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{
struct Node
{
    int32_t corner[3];
    int32_t centre[3];
};

// Bit 0 of i selects the upper half in x, bit 1 in y and bit 2 in z, so child 5 is upper in x and
// z. The voxel data is indexed by the same numbering.
Node Child(const Node& parent, int i, int32_t childEdge)
{
    Node n;
    for (int a = 0; a < 3; ++a)
    {
        n.corner[a] = parent.corner[a] + ((i >> a & 1) ? childEdge : 0);
        n.centre[a] = n.corner[a] + (childEdge >> 1);
    }
    return n;
}

// The child holding p first, the opposite one last.
int FirstOctant(const int32_t p[3], const int32_t c[3])
{
    // A point on the dividing plane counts as upper, matching Child, whose upper half starts at
    // the centre. XOR with a running 0 to 7 then gives the visit order: from octant 5 it goes 5,
    // 4, 7, 6, 1, 0, 3, 2.
    return int(p[0] >= c[0]) + 2 * int(p[1] >= c[1]) + 4 * int(p[2] >= c[2]);
}

KvVec3f ToFloat(const int32_t v[3])
{
    return {float(v[0]), float(v[1]), float(v[2])};
}

// Squared distance of v from the line through the origin along dir, which holds only while dir has
// unit length.
float Cross2(const KvVec3f& dir, const KvVec3f& v)
{
    const KvVec3f c = KvCross(dir, v);
    return KvDot(c, c);
}

void Truncated(const KvVec3f& v, int32_t out[3])
{
    out[0] = kvphys::TruncToInt(v.x);
    out[1] = kvphys::TruncToInt(v.y);
    out[2] = kvphys::TruncToInt(v.z);
}

// Each primitive: its reference point, its node test and its voxel action.
struct CapsulePrim
{
    const Capsulef& c;
    void Ref(int32_t p[3]) const { Truncated(c.p0 + c.dir * (c.length / 2), p); }
    bool Test(const int32_t centre[3], int32_t rho, const QvCDRec& rec) const
    {
        CountCDStat(kCDStatCapsPoint);
        // Accepts a cylinder of radius w that runs w past both ends, slightly more than the
        // rounded shape. With length 100 and w 10, a centre at d = 109 and 9 off the axis passes
        // although it is 12.7 from the end; that costs only extra visits, as the voxel test
        // measures to the clamped axis point.
        const float w = float(rho) + c.radius + float(rec.swellInt);
        const KvVec3f v = ToFloat(centre) - c.p0;
        const float d = KvDot(v, c.dir);
        // Each comparison fails on NaN: a capsule that is no number reaches
        // no node instead of every one.
        return d <= w + c.length && d >= -w && Cross2(c.dir, v) <= w * w;
    }
    void Voxel(const KvVec3f& v, float b, QvCDRec& rec, int orie) const { QvVolumeCDIsectVoxel(c, v, b, rec, orie); }
};

struct SphereIPrim
{
    const Sphere<int32_t>& s;
    void Ref(int32_t p[3]) const
    {
        p[0] = s.x;
        p[1] = s.y;
        p[2] = s.z;
    }
    bool Test(const int32_t centre[3], int32_t rho, const QvCDRec& rec) const
    {
        CountCDStat(kCDStatSphereSphere);
        // Widened before adding and subtracting, because sums and differences of 32-bit
        // coordinates can overflow 32 bits.
        const int64_t w = int64_t(s.r) + rho + rec.swellInt;
        const int64_t dx = int64_t(s.x) - centre[0], dy = int64_t(s.y) - centre[1], dz = int64_t(s.z) - centre[2];
        return w >= std::llabs(dx) && kvphys::WithinIntReach(w, dx, dy, dz);
    }
    void Voxel(const KvVec3f& v, float b, QvCDRec& rec, int orie) const
    {
        QvVolumeCDIsectVoxel(Sphere<float>{float(s.x), float(s.y), float(s.z), float(s.r)}, v, b, rec, orie);
    }
};

// Passes when |dx| <= w and the squared distance is below w^2.
bool StrictBall(const KvVec3f& p, const int32_t centre[3], float w)
{
    const KvVec3f d = p - ToFloat(centre);
    // The |dx| comparison is a cheap way out and also rejects a negative w, which squaring would
    // turn into a valid reach.
    return std::fabs(d.x) <= w && w * w > KvDot(d, d);
}

struct SphereFPrim
{
    const Sphere<float>& s;
    void Ref(int32_t p[3]) const { Truncated({s.x, s.y, s.z}, p); }
    bool Test(const int32_t centre[3], int32_t rho, const QvCDRec& rec) const
    {
        CountCDStat(kCDStatSphereSphere);
        return StrictBall({s.x, s.y, s.z}, centre, float(rec.swellInt) + s.r + float(rho));
    }
    void Voxel(const KvVec3f& v, float b, QvCDRec& rec, int orie) const { QvVolumeCDIsectVoxel(s, v, b, rec, orie); }
};

struct SegmentPrim
{
    const KvCDSegment& s;
    void Ref(int32_t p[3]) const { Truncated(s.origin, p); }
    bool Test(const int32_t centre[3], int32_t rho, const QvCDRec& rec) const
    {
        CountCDStat(kCDStatSegSphere);
        const float w = float(rho) + float(rec.swellInt);
        const KvVec3f v = ToFloat(centre) - s.origin;
        if (Cross2(s.dir, v) > w * w)
            return false;
        // hitT is read afresh for each node, so if a recorded hit shortens it, nodes beyond it
        // drop out, which is where visiting near nodes first pays. It must not be negative, as
        // clamp needs ordered bounds.
        const float t = std::clamp(KvDot(v, s.dir), 0.0f, rec.hitT);
        const KvVec3f gap = s.origin + s.dir * t - ToFloat(centre);
        return KvDot(gap, gap) <= w * w;
    }
    void Voxel(const KvVec3f& v, float b, QvCDRec& rec, int) const
    {
        QvVolumeCDIsectSegSphi(s, Sphere<int32_t>{int32_t(v.x), int32_t(v.y), int32_t(v.z), int32_t(b)}, rec);
    }
};

struct PointPrim
{
    const KvVec3f& p;
    void Ref(int32_t out[3]) const { Truncated(p, out); }
    bool Test(const int32_t centre[3], int32_t rho, const QvCDRec& rec) const
    {
        CountCDStat(kCDStatPointSphere);
        return StrictBall(p, centre, float(rho) + float(rec.swellInt));
    }
    void Voxel(const KvVec3f& v, float b, QvCDRec& rec, int orie) const
    {
        QvVolumeCDIsectPointSphere(p, v, b, rec, orie);
    }
};

struct BoxPrim
{
    const QvCDOBBm4& box;
    void Ref(int32_t p[3]) const { Truncated(box.centre, p); }
    bool Test(const int32_t centre[3], int32_t rho, const QvCDRec& rec) const
    {
        const Sphere<float> node{float(centre[0]), float(centre[1]), float(centre[2]), float(rho)};
        // Not a statistic of its own: the sphere-box test counts itself.
        return QvVolumeCDTestSphereBox(node, box, rec.swellInt);
    }
    void Voxel(const KvVec3f& v, float b, QvCDRec& rec, int orie) const
    {
        // The voxel sphere is the first argument here and the primitive the second, so the
        // orientation is flipped.
        QvVolumeCDIsectSphereBox(Sphere<float>{v.x, v.y, v.z, b}, box, rec, 1 - orie);
    }
};

// The voxels of one block2 with y = 1 first.
constexpr int kVoxelOrder[8] = {2, 3, 6, 7, 0, 1, 4, 5};

template <class P>
void Descend(const P& prim, _KvVSegmAccessor& segm, QvCDRec& rec, int orie)
{
    // Each level halves this down to a half voxel of edge / 32, which is exact only for multiples
    // of 32: 4096 gives 2048, 1024, 512, 256 and 128.
    const int32_t edge = segm.cellSize;
    // The voxel sphere: 7/8 of the voxel edge, a little over its half-diagonal.
    const int32_t b = segm.cellReach >> 4;
    int32_t p[3];
    prim.Ref(p);
    int32_t first[3], last[3], step[3];
    for (int a = 0; a < 3; ++a)
    {
        // The walk starts on the primitive's side. With origin 0, 3 cells and edge 4096 the middle
        // is 6144, so p = 7000 visits 2, 1, 0 and p = 6000 visits 0, 1, 2. The end marker is -1
        // when going down, hence the != in the loops.
        const int64_t centre = int64_t(segm.origin[a]) + int64_t(segm.cells[a]) * (edge / 2);
        const bool down = p[a] > centre;
        first[a] = down ? segm.cells[a] - 1 : 0;
        last[a] = down ? -1 : segm.cells[a];
        step[a] = down ? -1 : 1;
    }
    const int32_t fineShift = segm.fineLod->GetBtShift();
    for (int32_t y = first[1]; y != last[1]; y += step[1])
        for (int32_t z = first[2]; z != last[2]; z += step[2])
            for (int32_t x = first[0]; x != last[0]; x += step[0])
            {
                const int32_t cell[3] = {x, y, z};
                // Cell (1, 2, 3) is bit 1 + 8 + 48 = 57; the numbering is unique only while no
                // axis has more than 4 cells.
                const uint64_t bit = uint64_t(1) << (x + 4 * y + 16 * z);
                if (!(segm.segment->cellMask & bit))
                    continue;
                Node cellNode;
                for (int a = 0; a < 3; ++a)
                {
                    cellNode.corner[a] = segm.origin[a] + cell[a] * edge;
                    cellNode.centre[a] = cellNode.corner[a] + edge / 2;
                }
                // Bounding radii run 16, 8, 4 and 2 times b from cell to 2 x 2 x 2 block. With
                // voxel edge 256 and b 224, a corner voxel's centre lies about 3326 from the cell
                // centre, and 3326 + 224 stays within 16 x 224 = 3584, so pruning loses no voxel
                // sphere.
                if (!prim.Test(cellNode.centre, 16 * b, rec))
                    continue;
                ke::database::ReadBtHandle& bt = segm.GetBt(cell, cellNode.corner);
                // GetBt can clear this cell's bit when the coarse LOD shows it empty, so the mask
                // is read again and must not be cached across the call.
                if (!(segm.segment->cellMask & bit))
                    continue;
                const int btOrder = FirstOctant(p, cellNode.centre);
                for (int i = 0; i < 8; ++i)
                {
                    const Node btNode = Child(cellNode, btOrder ^ i, edge / 2);
                    bt.Seek(btNode.corner[0] >> fineShift, btNode.corner[1] >> fineShift,
                            btNode.corner[2] >> fineShift);
                    ++segm.seeks;
                    if (!bt.HasBt() || !prim.Test(btNode.centre, 8 * b, rec))
                        continue;
                    const uint8_t* data = bt.GetBt();
                    const int b4Order = FirstOctant(p, btNode.centre);
                    for (int k4 = 0; k4 < 8; ++k4)
                    {
                        const int k = b4Order ^ k4;
                        uint64_t word;
                        // The data holds one bit per voxel: eight bytes per 4 x 4 x 4 block, one
                        // byte per 2 x 2 x 2 block. Reading eight at once skips an empty block
                        // before any geometry, and memcpy asks nothing of the alignment.
                        std::memcpy(&word, data + 8 * k, 8);
                        if (word == 0)
                            continue;
                        const Node b4 = Child(btNode, k, edge / 4);
                        if (!prim.Test(b4.centre, 4 * b, rec))
                            continue;
                        const int b2Order = FirstOctant(p, b4.centre);
                        for (int j2 = 0; j2 < 8; ++j2)
                        {
                            const int j = b2Order ^ j2;
                            const uint8_t bits = data[8 * k + j];
                            if (bits == 0)
                                continue;
                            const Node b2 = Child(b4, j, edge / 8);
                            if (!prim.Test(b2.centre, 2 * b, rec))
                                continue;
                            for (int v : kVoxelOrder)
                                if (bits >> v & 1)
                                    prim.Voxel(ToFloat(Child(b2, v, edge / 16).corner) +
                                                   KvVec3f{float(edge / 32), float(edge / 32), float(edge / 32)},
                                               float(b), rec, orie);
                        }
                    }
                }
            }
}
} // namespace

int QvVolumeCDIsectVoxel(const Capsulef& prim, const KvVec3f& v, float b, QvCDRec& cdRec, int orie)
{
    CountCDStat(kCDStatCapsPoint);
    // Clamping picks the nearest point of the axis segment; the length must not be negative.
    const float t = std::clamp(KvDot(v - prim.p0, prim.dir), 0.0f, prim.length);
    const KvVec3f q = prim.p0 + prim.dir * t;
    CDScratch.axisPoint = q;
    const float reach = b + float(cdRec.swellLeft) + prim.radius;
    const KvVec3f gap = q - v;
    // Strict and negated, so mere touching is no contact, and neither is a NaN. The sphere version
    // below does accept touching.
    if (!(reach * reach > KvDot(gap, gap)))
        return 0;
    CountCDStat(kCDStatSphereCapsContacts);
    // The small term keeps the distance above zero when the voxel centre lies on the axis. With b
    // 224, radius 1000, no swell and a gap of 1200, the depth comes to 24.
    CDScratch.distance = std::sqrt(KvDot(gap, gap)) + 1e-8f;
    CDScratch.depth = b + prim.radius + float(cdRec.swellInt) - CDScratch.distance;
    // A capsule-voxel contact is not a sphere contact of its own.
    UncountCDStat(kCDStatSphereContacts);
    cdRec.AddSphereContact(v, b, q, prim.radius, 1 - orie);
    return 1;
}

int QvVolumeCDIsectVoxel(const Sphere<float>& prim, const KvVec3f& v, float b, QvCDRec& cdRec, int orie)
{
    CountCDStat(kCDStatSphereSphere);
    const KvVec3f c{prim.x, prim.y, prim.z};
    const KvVec3f gap = c - v;
    const float s = KvDot(gap, gap);
    const float w = b + prim.r + float(cdRec.swellInt);
    if (s > w * w)
        return 0;
    CDScratch.distance = std::sqrt(s) + 0.0001f;
    CDScratch.depth = w - CDScratch.distance;
    // Primitive first and voxel second, so orie goes in as it came; the capsule version passes the
    // voxel first and flips it.
    cdRec.AddSphereContact(c, prim.r, v, b, orie);
    return 1;
}

int QvVolumeCDIsect(const Capsulef& prim, _KvVSegmAccessor& segm, QvCDRec& cdRec, int orie)
{
    Descend(CapsulePrim{prim}, segm, cdRec, orie);
    return 0;
}

int QvVolumeCDIsect(const Sphere<int32_t>& prim, _KvVSegmAccessor& segm, QvCDRec& cdRec, int orie)
{
    Descend(SphereIPrim{prim}, segm, cdRec, orie);
    return 0;
}

int QvVolumeCDIsect(const Sphere<float>& prim, _KvVSegmAccessor& segm, QvCDRec& cdRec, int orie)
{
    Descend(SphereFPrim{prim}, segm, cdRec, orie);
    return 0;
}

int QvVolumeCDIsect(const KvCDSegment& prim, _KvVSegmAccessor& segm, QvCDRec& cdRec, int orie)
{
    Descend(SegmentPrim{prim}, segm, cdRec, orie);
    return 0;
}

int QvVolumeCDIsect(const KvVec3f& prim, _KvVSegmAccessor& segm, QvCDRec& cdRec, int orie)
{
    Descend(PointPrim{prim}, segm, cdRec, orie);
    return 0;
}

int QvVolumeCDIsect(const QvCDOBBm4& prim, _KvVSegmAccessor& segm, QvCDRec& cdRec, int orie)
{
    Descend(BoxPrim{prim}, segm, cdRec, orie);
    return 0;
}
