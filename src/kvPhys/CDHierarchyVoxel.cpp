/*
 * Finds the set voxels of a segment that a hierarchy's elements reach and hands them, pair by
 * pair, to QvVolumeCDIsectVoxel. Control runs from Top through VisitCells, CellWalk and CellLeaf
 * down to BtStep, Block4Step and VoxelStep, and Test prunes at each level above the single voxel.
 * VisitCells keeps the current cell in m_cell and m_cellCorner, which CellLeaf needs to place and
 * fetch its bricks. Contacts go straight into the record; the steps ask Full() as they return, so
 * a full record unwinds the whole walk.
 */
#include "kvPhys/CDHierarchyVoxel.h"

#include "kvPhys/CDVoxelSegment.h"
#include "kvPhys/PhysMath.h"
#include "kvPhys/PhysReport.h"
#include "kv_t/PrintStream.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>

namespace
{
struct NodeSphere
{
    int32_t c[3];
    int32_t r;
};

bool g_faceReported = false;

// The kinds that may end in voxel contacts. CellLeaf, BtStep and Block4Step filter with it, so
// VoxelStep can take whatever is no capsule for a float sphere.
bool LeafKind(const QvvHierarchyElm& e)
{
    return e.Kind() == HELM_SPHF32 || e.Kind() == HELM_CAPSF32;
}

// Bit 0 stands for x, bit 1 for y and bit 2 for z, and a point on a middle plane counts to the
// upper side. With c = (8, 8, 8), p = (9, 2, 8) gives 1 + 4 = 5. Offset, the brick's bytes and the
// voxel bits use the same numbering.
int Octant(const int32_t p[3], const int32_t c[3])
{
    return int(p[0] >= c[0]) + 2 * int(p[1] >= c[1]) + 4 * int(p[2] >= c[2]);
}

void Offset(const int32_t corner[3], int i, int32_t step, int32_t out[3])
{
    for (int a = 0; a < 3; ++a)
        out[a] = corner[a] + ((i >> a & 1) ? step : 0);
}

// Bit numbers of a byte's voxels: the four on the upper y side come before the four below. This
// order is fixed, while the levels above begin at the element's own octant.
constexpr int kVoxelOrder[8] = {2, 3, 6, 7, 0, 1, 4, 5};

constexpr float kBlue[4] = {0, 0, 1, 1};
constexpr float kRed[4] = {1, 0, 0, 1};
constexpr float kGreen[4] = {0, 1, 0, 1};
// Voxel bytes handled while debug shapes are collected, capsule and sphere
// leaves apart: the voxels of every 13th are drawn, so that a dense contact
// does not drown the list.
uint64_t g_debugBytes[2] = {};

void AddDebugBox(QvCDRec& rec, const int32_t min[3], const int32_t edge[3], const float colour[4])
{
    const int32_t max[3] = {min[0] + edge[0], min[1] + edge[1], min[2] + edge[2]};
    rec.debugShapes->AddBox(min, max, colour);
}

class HieVSegmHelper
{
public:
    // Derives every node size from the cell edge, a cell being 16 voxels wide. An edge of 512
    // gives m_v = 32, m_halfVoxel = 16 and m_h = 27 (27.71 cut off). The steps use 16, 8, 4 and 2
    // times m_h as radii, from the cell down to the 2 x 2 x 2 block.
    HieVSegmHelper(_KvVSegmAccessor& segm, QvCDRec& rec, int orie) : m_segm(segm), m_rec(rec), m_orie(orie)
    {
        const int32_t edge = segm.cellSize;
        m_v = edge >> 4;
        m_halfVoxel = edge >> 5;
        m_h = kvphys::TruncToInt(std::sqrt(3.0f) * float(m_v) * 0.5f);
        float lenSq = 0.0f;
        for (int a = 0; a < 3; ++a)
        {
            const int32_t half = segm.cells[a] * (edge / 2);
            m_segment.c[a] = segm.origin[a] + half;
            // Squared as float, since the square of a large half extent does not fit in int32_t.
            lenSq += float(half) * float(half);
        }
        // A voxel's sphere sticks out of its cube by m_h - m_v / 2, so the segment's sphere grows
        // by that, and by 1 more against the cut to an integer. With 4 x 4 x 4 cells of 512 this
        // is 1773.6 + 11 + 1, stored as 1785.
        m_segment.r = kvphys::TruncToInt(std::sqrt(lenSq) + float(m_h - m_v / 2) + 1.0f);
    }

    // Siblings are tried one after the other against the whole segment. One that misses drops out
    // with its subtree, one too large for the segment is opened by recursion, and the rest go to
    // the cells.
    int Top(const QvvHierarchyElm* chain)
    {
        if (m_rec.debugShapes)
        {
            int32_t edge[3];
            for (int a = 0; a < 3; ++a)
                edge[a] = m_segm.cells[a] * m_segm.cellSize;
            AddDebugBox(m_rec, m_segm.origin, edge, kBlue);
        }
        for (; chain; chain = chain->nextSibling)
        {
            int32_t ref[3] = {};
            const int32_t r = Test(*chain, m_segment, ref);
            if (r == 0)
                continue;
            if (chain->firstChild && r > m_segment.r)
            {
                // The nested result can be ignored: the contacts are already in the record, and
                // Full() tells whether the limit was reached.
                Top(chain->firstChild);
                if (Full())
                    return Clamped();
                continue;
            }
            if (VisitCells(*chain, ref))
                return Clamped();
        }
        return 0;
    }

private:
    bool Full() const { return m_rec.count >= m_rec.limit; }
    int Clamped() const { return int(std::min<int64_t>(m_rec.count, INT32_MAX)); }

    // The element's radius when it reaches the node, else 0.
    int32_t Test(const QvvHierarchyElm& e, const NodeSphere& node, int32_t ref[3]) const
    {
        // Zero doubles as the miss value, so a radius that truncates to 0 counts as a miss. ref
        // receives the element's centre, or a capsule's midpoint, from which the callers choose an
        // octant or a direction.
        const float swell = float(m_rec.swellLeft);
        switch (e.Kind())
        {
        case HELM_SPHF32:
        {
            const Sphere<float>& s = SphF(e);
            ref[0] = kvphys::TruncToInt(s.x);
            ref[1] = kvphys::TruncToInt(s.y);
            ref[2] = kvphys::TruncToInt(s.z);
            const float reach = swell + s.r + float(node.r);
            const float dx = s.x - float(node.c[0]), dy = s.y - float(node.c[1]), dz = s.z - float(node.c[2]);
            // A centre distance equal to reach is a miss. The check on dx settles far nodes early
            // and also stops a negative reach, which squaring would turn positive.
            if (std::fabs(dx) > reach || !(reach * reach > dx * dx + dy * dy + dz * dz))
                return 0;
            return kvphys::TruncToInt(s.r);
        }
        case HELM_SPHI32:
        {
            const Sphere<int32_t>& s = SphI(e);
            ref[0] = s.x;
            ref[1] = s.y;
            ref[2] = s.z;
            // Worked out in 64 bits, because the sum of swell and radii, or the difference of two
            // coordinates, can leave the int32_t range.
            const int64_t reach = int64_t(m_rec.swellLeft) + s.r + node.r;
            const int64_t dx = int64_t(s.x) - node.c[0], dy = int64_t(s.y) - node.c[1],
                          dz = int64_t(s.z) - node.c[2];
            if (reach < std::llabs(dx) || !kvphys::WithinIntReach(reach, dx, dy, dz))
                return 0;
            return s.r;
        }
        case HELM_CAPSF32:
        {
            const Capsulef& c = Caps(e);
            const KvVec3f mid = c.p0 + c.dir * (c.length / 2);
            ref[0] = kvphys::TruncToInt(mid.x);
            ref[1] = kvphys::TruncToInt(mid.y);
            ref[2] = kvphys::TruncToInt(mid.z);
            // Tests a flat-ended cylinder around the capsule, so a node just off a round end may
            // pass but none that the capsule reaches is lost. With dir of unit length, d is the
            // position along the axis and the length of across the distance from it. For length
            // 100 and w = 30, d may run from -30 to 130.
            const float w = float(node.r) + c.radius + swell;
            const KvVec3f v = KvVec3f{float(node.c[0]), float(node.c[1]), float(node.c[2])} - c.p0;
            const float d = KvDot(v, c.dir);
            const KvVec3f across = KvCross(c.dir, v);
            // Fails on NaN, so a capsule that is no number reaches no node.
            if (!(d <= w + c.length && d >= -w && KvDot(across, across) <= w * w))
                return 0;
            return kvphys::TruncToInt(c.radius);
        }
        case HELM_NODE:
            return 0;
        default:
            if (!g_faceReported)
            {
                g_faceReported = true;
                kvphys::PrintReport(kvMsgGrey, {"_QvVolumeCDHieVSegmElmHelper::TestHiePrimVPrim not finished "
                                                "(facef32<->aabbi/sphi test not integrated here)!\n"});
            }
            return 0;
        }
    }

    NodeSphere Node(const int32_t corner[3], int32_t halfEdge, int32_t r) const
    {
        return {{corner[0] + halfEdge, corner[1] + halfEdge, corner[2] + halfEdge}, r};
    }

    // True when the walk stopped at the record's limit.
    bool VisitCells(const QvvHierarchyElm& e, const int32_t ref[3])
    {
        // Cells on the element's side of the segment come first, so their contacts are the ones
        // kept when the limit cuts the walk short. With 4 cells on an axis and ref above the
        // centre, the order is 3, 2, 1, 0 and the loop ends at -1.
        int32_t first[3], last[3], step[3];
        for (int a = 0; a < 3; ++a)
        {
            const bool down = ref[a] > m_segment.c[a];
            first[a] = down ? m_segm.cells[a] - 1 : 0;
            last[a] = down ? -1 : m_segm.cells[a];
            step[a] = down ? -1 : 1;
        }
        for (int32_t y = first[1]; y != last[1]; y += step[1])
            for (int32_t z = first[2]; z != last[2]; z += step[2])
                for (int32_t x = first[0]; x != last[0]; x += step[0])
                {
                    m_cell[0] = x;
                    m_cell[1] = y;
                    m_cell[2] = z;
                    // One bit per cell, x running fastest, then y, then z, which allows at most 4
                    // cells on an axis. Cell (1, 2, 3) is bit 1 + 8 + 48 = 57.
                    if (!(m_segm.segment->cellMask & uint64_t(1) << (x + 4 * y + 16 * z)))
                        continue;
                    for (int a = 0; a < 3; ++a)
                        m_cellCorner[a] = m_segm.origin[a] + m_cell[a] * m_segm.cellSize;
                    const NodeSphere cell = Node(m_cellCorner, 8 * m_v, 16 * m_h);
                    int32_t cref[3];
                    const int32_t r = Test(e, cell, cref);
                    if (r == 0)
                        continue;
                    if (m_rec.debugShapes)
                    {
                        const int32_t edge[3] = {m_segm.cellSize, m_segm.cellSize, m_segm.cellSize};
                        AddDebugBox(m_rec, m_cellCorner, edge, kRed);
                    }
                    // With m_h = 27 the limits for opening are 432 at a cell, 216 at a BT, 108 and
                    // 54 at the two blocks. An interior sphere of radius 150 passes cell and BT
                    // whole and gives way to its children at the 4 x 4 x 4 block.
                    if (e.firstChild && r > 16 * m_h)
                    {
                        CellWalk(e.firstChild, cell);
                        if (Full())
                            return true;
                    }
                    else
                        CellLeaf(e, Octant(cref, cell.c));
                    // A block step that reached the limit ends the walk.
                    if (Full())
                        return true;
                }
        return false;
    }

    // Opens nested elements as deep as needed within one cell, whereas the steps below open one
    // generation per level.
    void CellWalk(const QvvHierarchyElm* chain, const NodeSphere& cell)
    {
        for (; chain; chain = chain->nextSibling)
        {
            int32_t ref[3];
            const int32_t r = Test(*chain, cell, ref);
            if (r == 0)
                continue;
            if (chain->firstChild && r > 16 * m_h)
            {
                CellWalk(chain->firstChild, cell);
                if (Full())
                    return;
            }
            else
                CellLeaf(*chain, Octant(ref, cell.c));
            if (Full())
                return;
        }
    }

    // Splits the cell at m_cellCorner into eight BTs and fetches bricks just for those the element
    // reaches. An integer sphere that gets this far ends without a contact.
    void CellLeaf(const QvvHierarchyElm& e, int o)
    {
        if (!LeafKind(e))
            return;
        _KvVSegmCursor cursor(m_segm);
        for (int i = 0; i < 8; ++i)
        {
            int32_t btCorner[3];
            // o ^ i goes from the element's own octant at i = 0 to the opposite one at i = 7. For
            // o = 5 the order is 5, 4, 7, 6, 1, 0, 3, 2.
            Offset(m_cellCorner, o ^ i, 8 * m_v, btCorner);
            const NodeSphere bt = Node(btCorner, 4 * m_v, 8 * m_h);
            int32_t ref[3];
            if (Test(e, bt, ref) == 0)
                continue;
            // The shift rounds down on both sides of zero, as the brick grid needs: with a shift
            // of 8, -100 falls in brick -1, where a division by 256 would give 0.
            const int32_t brick[3] = {btCorner[0] >> cursor.shift, btCorner[1] >> cursor.shift,
                                      btCorner[2] >> cursor.shift};
            // A zero result gives up the rest of this cell; VisitCells still goes on to the next
            // one.
            if (m_segm.FetchBrick(cursor, m_cell, brick) == 0)
                return;
            // No BT there, or one without voxels: nothing in the cursor.
            if (!cursor.hasData)
                continue;
            if (e.firstChild && Test(e, bt, ref) > 8 * m_h)
            {
                for (const QvvHierarchyElm* c = e.firstChild; c; c = c->nextSibling)
                    if (LeafKind(*c) && Test(*c, bt, ref) != 0)
                        BtStep(*c, cursor.brick, btCorner, o);
            }
            else
                BtStep(e, cursor.brick, btCorner, o);
            if (Full())
                return;
        }
    }

    // data must hold 64 bytes: eight per 4 x 4 x 4 block, one per 2 x 2 x 2 block, one bit per
    // voxel. Block 5, byte 3, bit 6 is found in data[43] and is voxel (4 + 2 + 0, 0 + 2 + 1, 4 + 0
    // + 1) = (6, 3, 5) of the BT.
    void BtStep(const QvvHierarchyElm& e, const uint8_t* data, const int32_t btCorner[3], int o)
    {
        for (int i = 0; i < 8; ++i)
        {
            const int k = o ^ i;
            uint64_t word;
            // Loads the block's eight bytes at once to pass over an empty block. memcpy makes no
            // demand on the alignment of data, and byte order does not matter to a test for zero.
            std::memcpy(&word, data + 8 * k, 8);
            if (word == 0)
                continue;
            int32_t corner[3];
            Offset(btCorner, k, 4 * m_v, corner);
            const NodeSphere b4 = Node(corner, 2 * m_v, 4 * m_h);
            int32_t ref[3];
            const int32_t r = Test(e, b4, ref);
            if (r == 0)
                continue;
            if (e.firstChild && r > 4 * m_h)
            {
                for (const QvvHierarchyElm* c = e.firstChild; c; c = c->nextSibling)
                {
                    int32_t cref[3];
                    if (LeafKind(*c) && Test(*c, b4, cref) != 0)
                        Block4Step(*c, data + 8 * k, corner, Octant(cref, b4.c));
                    if (Full())
                        return;
                }
            }
            else
            {
                Block4Step(e, data + 8 * k, corner, Octant(ref, b4.c));
                if (Full())
                    return;
            }
        }
    }

    void Block4Step(const QvvHierarchyElm& e, const uint8_t* bytes, const int32_t b4Corner[3], int o)
    {
        for (int i = 0; i < 8; ++i)
        {
            const int j = o ^ i;
            if (bytes[j] == 0)
                continue;
            int32_t corner[3];
            Offset(b4Corner, j, 2 * m_v, corner);
            const NodeSphere b2 = Node(corner, m_v, 2 * m_h);
            int32_t ref[3];
            const int32_t r = Test(e, b2, ref);
            if (r == 0)
                continue;
            // An interior element no larger than the block stands in for its children, and its own
            // shape makes the contacts. With m_h = 27, a radius of 50 stays whole and one of 60 is
            // opened.
            if (!e.firstChild || r <= 2 * m_h)
            {
                VoxelStep(e, bytes[j], corner);
                if (Full())
                    return;
                continue;
            }
            for (const QvvHierarchyElm* c = e.firstChild; c; c = c->nextSibling)
            {
                if (LeafKind(*c) && Test(*c, b2, ref) != 0)
                    VoxelStep(*c, bytes[j], corner);
                if (Full())
                    return;
            }
        }
    }

    // Each set voxel is passed on as a sphere of radius m_h around its centre, with no reach test
    // here. The limit is not looked at between voxels, so the byte is finished before the caller
    // asks Full().
    void VoxelStep(const QvvHierarchyElm& e, uint8_t bits, const int32_t b2Corner[3])
    {
        for (int bit : kVoxelOrder)
        {
            if (!(bits >> bit & 1))
                continue;
            KvVec3f v;
            for (int a = 0; a < 3; ++a)
                (&v.x)[a] = float(b2Corner[a] + m_halfVoxel + ((bit >> a & 1) ? m_v : 0));
            if (e.Kind() == HELM_CAPSF32)
                QvVolumeCDIsectVoxel(Caps(e), v, float(m_h), m_rec, m_orie);
            else
                QvVolumeCDIsectVoxel(SphF(e), v, float(m_h), m_rec, m_orie);
        }
        // The counter moves only while shapes are collected and lives on between walks, so which
        // bytes are drawn depends on the walks before: numbers 0, 13, 26 and so on of each kind.
        if (m_rec.debugShapes && g_debugBytes[e.Kind() == HELM_CAPSF32 ? 0 : 1]++ % 13 == 0)
            for (int bit = 0; bit < 8; ++bit)
                if (bits >> bit & 1)
                {
                    int32_t sphere[4] = {0, 0, 0, m_h};
                    for (int a = 0; a < 3; ++a)
                        sphere[a] = b2Corner[a] + m_halfVoxel + ((bit >> a & 1) ? m_v : 0);
                    m_rec.debugShapes->AddSphere(sphere, kGreen, 3, 1);
                }
    }

    _KvVSegmAccessor& m_segm;
    QvCDRec& m_rec;
    int m_orie;
    NodeSphere m_segment{};
    // The cell being visited, written by VisitCells before any deeper step reads it.
    int32_t m_cell[3] = {};
    int32_t m_cellCorner[3] = {};
    int32_t m_h = 0;
    int32_t m_v = 0;
    int32_t m_halfVoxel = 0;
};
} // namespace

int QvVolumeCDIsect(const QvvHierarchyElm* chain, _KvVSegmAccessor& segm, QvCDRec& cdRec, int orie)
{
    HieVSegmHelper helper(segm, cdRec, orie);
    const int result = helper.Top(chain);
    // The accessor's counters are added in full, so counts it already held when the walk began are
    // added as well.
    cdRec.voxelStats[0] += segm.seeks;
    cdRec.voxelStats[1] += segm.fetches;
    return result;
}
