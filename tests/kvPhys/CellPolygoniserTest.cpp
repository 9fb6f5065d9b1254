/*
 * Checks the routines that cut a cell along the surface between its set and clear corners and
 * write the cut as a fan of triangles. All input and output passes through globals: SetUpCell
 * fills corner positions and values, then RunCase points the output at a buffer and calls the
 * table entry for a corner mask, which also leaves the centroid behind. SetUpCell therefore has to
 * run before RunCase, and its values stay in force for later runs. The tests go from hand-computed
 * points through the shape of the table and the facing of every case to a comparison with
 * scikit-image.
 */
#include "kvPhys/CellPolygoniser.h"

#include "Support/TempDir.h"
#include "kv_t/PythonCheck.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <vector>

namespace
{
// The worked example's cell: primary corners at 2 x the offsets, secondary
// at the offsets, every value +1 but the given ones.
void SetUpCell(std::initializer_list<std::pair<int, float>> values)
{
    for (int k = 0; k < 8; ++k)
    {
        // The bits of the corner number are its x, y and z offsets: corner 5 is (1, 0, 1), so its
        // primary position is (2, 0, 2).
        const int32_t offsets[3] = {k & 1, (k >> 1) & 1, (k >> 2) & 1};
        for (int a = 0; a < 3; ++a)
        {
            KvPhysGenCellCornerPos[k][a] = 2 * offsets[a];
            KvPhysGenCellCornerAux[k][a] = offsets[a];
        }
        KvPhysGenCellCornerVal[k] = 1.0f;
    }
    for (const auto& [corner, value] : values)
        KvPhysGenCellCornerVal[corner] = value;
}

std::vector<KvPhysGenCellVertex> RunCase(int mask, float expand, int32_t* n = nullptr)
{
    // A polygon has at most six corners, which makes four triangles and 12 records. The filler -9
    // lies far from any point of the cell, so an untouched record can be recognised.
    std::vector<KvPhysGenCellVertex> out(12, KvPhysGenCellVertex{{-9, -9, -9}, {-9, -9, -9}});
    KvPhysGenCellOut = out.data();
    const int32_t count = KvPhysGenCellCaseTable[mask](expand);
    if (n != nullptr)
        *n = count;
    EXPECT_EQ(KvPhysGenCellOut, out.data()) << "the caller moves the pointer on";
    // A polygon of n corners fills 3 * (n - 2) records. Six corners use up the whole buffer, so
    // there is no record left to check in that case.
    if (count < 6)
    {
        EXPECT_EQ(out[3 * (count - 2)].primary[0], -9.0f) << "nothing beyond the triangles";
    }
    out.resize(3 * (count - 2));
    return out;
}

void ExpectRecord(const KvPhysGenCellVertex& r, std::array<float, 6> expected)
{
    for (int a = 0; a < 3; ++a)
    {
        EXPECT_FLOAT_EQ(r.primary[a], expected[a]) << a;
        EXPECT_FLOAT_EQ(r.secondary[a], expected[3 + a]) << a;
    }
}

bool Connected(int mask)
{
    // Without this, an empty mask would count as connected, since the fill below would start and
    // end at 0.
    if (mask == 0)
        return false;
    // The fill starts at the lowest set corner and spreads to set neighbours until nothing is
    // added. Flipping one bit of a corner number moves along one axis. Mask 9, corners 0 and 3,
    // stays at 1 because the two share no edge.
    int seen = mask & -mask, grown = 0;
    while (seen != grown)
    {
        grown = seen;
        for (int k = 0; k < 8; ++k)
            if (grown & (1 << k))
                for (int bit : {1, 2, 4})
                    if (mask & (1 << (k ^ bit)))
                        seen |= 1 << (k ^ bit);
    }
    return seen == mask;
}

TEST(CellPolygoniser, WorkedExample)
{
    SetUpCell({{0, -1.0f}});
    int32_t n = 0;
    // A point lies at t = |low| / (|low| + |high|) from the lower corner of its edge. Here t is 1
    // / (1 + 1) = 0.5 on edges 0-4, 0-2 and 0-1, which is 1 in primary and 0.5 in secondary
    // coordinates.
    const auto records = RunCase(1, 0.0f, &n);
    EXPECT_EQ(n, 3);
    ASSERT_EQ(records.size(), 3u);
    ExpectRecord(records[0], {0, 0, 1, 0, 0, 0.5f});
    ExpectRecord(records[1], {0, 1, 0, 0, 0.5f, 0});
    ExpectRecord(records[2], {1, 0, 0, 0.5f, 0, 0});
    // The comparison is exact on purpose of the constant: the mean is taken with 0.333333, and a
    // true 1 / 3 would fail here.
    for (float c : KvPhysGenCellCentroid)
        EXPECT_EQ(c, 0.333333f);

    // Expansion moves a point away from the centroid by that fraction of its distance: 0 - 0.5 *
    // 0.333333 = -0.166666, and 1 + 0.5 * 0.666667 = 1.333333.
    const auto expanded = RunCase(1, 0.5f);
    EXPECT_NEAR(expanded[0].primary[0], -0.166666f, 1e-6f);
    EXPECT_NEAR(expanded[0].primary[1], -0.166666f, 1e-6f);
    EXPECT_NEAR(expanded[0].primary[2], 1.333333f, 1e-6f);
    EXPECT_EQ(expanded[0].secondary[2], 0.5f) << "secondary points are never expanded";
    for (float c : KvPhysGenCellCentroid)
        EXPECT_EQ(c, 0.333333f) << "the centroid is taken before expansion";

    // Mask 2 with corner 1 at -3: t = 0.25 on 0-1, 0.75 on 1-5 and 1-3.
    SetUpCell({{1, -3.0f}});
    const auto two = RunCase(2, 0.0f);
    // Edge 1-5 starts at corner 1, so t = 3 / (3 + 1) = 0.75 and z = 1.5. On edge 0-1 corner 1 is
    // the far end, so t = 1 / 4 and x = 0.5.
    ExpectRecord(two[0], {2, 0, 1.5f, 1, 0, 0.75f});
    ExpectRecord(two[1], {0.5f, 0, 0, 0.25f, 0, 0});
    ExpectRecord(two[2], {2, 1.5f, 0, 1, 0.75f, 0});
}

TEST(CellPolygoniser, EdgeValuesAndExpansion)
{
    // Two zeros would make t = 0 / 0; the expected points show that t is taken as 0 instead.
    SetUpCell({{0, 0.0f}, {1, 0.0f}, {2, 0.0f}, {4, 0.0f}});
    const auto zeros = RunCase(1, 0.0f); // both values zero on every edge: corner 0
    for (const auto& r : zeros)
        ExpectRecord(r, {0, 0, 0, 0, 0, 0});

    // With 5 at corner 0 and 0 at the far end, t = 5 / (5 + 0) = 1. Mask 254 is the complement of
    // 1 and cuts the same three edges.
    SetUpCell({{1, 0.0f}, {2, 0.0f}, {4, 0.0f}, {0, 5.0f}}); // v_j = 0: the far corner
    const auto far = RunCase(254, 0.0f);
    ExpectRecord(far[0], {0, 0, 2, 0, 0, 1});
    ExpectRecord(far[1], {0, 2, 0, 0, 1, 0});
    ExpectRecord(far[2], {2, 0, 0, 1, 0, 0});

    // Signs are never examined: only magnitudes place the points.
    SetUpCell({{0, 1.0f}, {1, 3.0f}});
    const auto unsigned1 = RunCase(1, 0.0f);
    SetUpCell({{0, -1.0f}, {1, -3.0f}});
    const auto unsigned2 = RunCase(1, 0.0f);
    EXPECT_EQ(0, std::memcmp(unsigned1.data(), unsigned2.data(), unsigned1.size() * sizeof unsigned1[0]));

    SetUpCell({{0, -1.0f}, {1, -0.5f}, {2, -2.0f}, {4, -0.25f}});
    int32_t n = 0;
    // Mask 23 is corners 0, 1, 2 and 4, a corner with its three neighbours, whose cut has six
    // corners. Whatever the values, p - (p - centroid) is the centroid, so every record must end
    // up there.
    const auto hexagon = RunCase(23, -1.0f, &n);
    EXPECT_EQ(n, 6);
    EXPECT_EQ(hexagon.size(), 12u);
    for (const auto& r : hexagon)
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(r.primary[a], KvPhysGenCellCentroid[a], 1e-6f) << "expand -1 collapses onto the centroid";
}

TEST(CellPolygoniser, TableCoversTheConnectedCuts)
{
    // In these masks both sides are connected, yet the table has no entry. Mask 27, for example,
    // is corners 0, 1, 3 and 4, the path 4-0-1-3 along z, x and y.
    const std::set<int> emptyFourCorner = {27,  29,  39,  46,  53,  58,  71,  78,  83,  92,  114, 116,
                                           139, 141, 163, 172, 177, 184, 197, 202, 209, 216, 226, 228};
    std::set<KvPhysGenCellCase> distinct;
    int filled = 0;
    for (int mask = 0; mask < 256; ++mask)
    {
        const KvPhysGenCellCase op = KvPhysGenCellCaseTable[mask];
        EXPECT_EQ(op, KvPhysGenCellCaseTable[255 - mask]) << mask;
        // Both sides connected along edges, and not one of the four-corner
        // paths that turn along all three axes.
        const bool expected = mask != 0 && mask != 255 && Connected(mask) && Connected(255 - mask) &&
                              !emptyFourCorner.contains(mask);
        EXPECT_EQ(op != nullptr, expected) << mask;
        if (op != nullptr)
        {
            ++filled;
            distinct.insert(op);
        }
    }
    // The 102 filled masks form 51 complementary pairs. The count of distinct functions shows that
    // no two pairs share one.
    EXPECT_EQ(filled, 102);
    EXPECT_EQ(distinct.size(), 51u);
    for (int mask : emptyFourCorner)
        EXPECT_EQ(KvPhysGenCellCaseTable[mask], nullptr) << mask;
}

// Every vertex sits on an edge between a set and a clear corner, the fan
// covers the polygon and its normal points towards the set corners of the
// row's mask; a complement gives the same records.
TEST(CellPolygoniser, EveryCaseCutsItsEdgesFacingTheSetCorners)
{
    // Masks from 128 up are the complements of these and are covered by the comparison at the end
    // of the loop.
    for (int mask = 1; mask < 128; ++mask)
    {
        if (KvPhysGenCellCaseTable[mask] == nullptr)
            continue;
        SetUpCell({});
        float setCentre[3] = {0, 0, 0};
        int setCount = 0;
        for (int k = 0; k < 8; ++k)
            if (mask & (1 << k))
            {
                // Set corners at -1 against +1 put every cut at the middle of its edge, which is
                // what lets the checks below read the edge back from the point.
                KvPhysGenCellCornerVal[k] = -1.0f;
                for (int a = 0; a < 3; ++a)
                    setCentre[a] += static_cast<float>(KvPhysGenCellCornerPos[k][a]);
                ++setCount;
            }
        int32_t n = 0;
        const auto records = RunCase(mask, 0.0f, &n);
        const float centroid[3] = {KvPhysGenCellCentroid[0], KvPhysGenCellCentroid[1], KvPhysGenCellCentroid[2]};
        for (const auto& r : records)
        {
            // Midpoints of edges: exactly one coordinate is 1 (of 0..2).
            const float* p = r.primary;
            ASSERT_EQ((p[0] == 1.0f) + (p[1] == 1.0f) + (p[2] == 1.0f), 1) << mask;
            // The coordinate equal to 1 names the axis of the edge, and the other two give its
            // lower corner. The point (2, 1, 0) has axis 1 and corner 1, so it lies on edge 1-3.
            const int axis = p[0] == 1.0f ? 0 : (p[1] == 1.0f ? 1 : 2);
            const int corner = (p[0] == 2.0f ? 1 : 0) | (p[1] == 2.0f ? 2 : 0) | (p[2] == 2.0f ? 4 : 0);
            const int low = corner, high = corner | (1 << axis);
            EXPECT_NE((mask >> low) & 1, (mask >> high) & 1) << "mask " << mask << " edge " << low << "-" << high;
        }
        for (size_t t = 0; t < records.size(); t += 3)
        {
            float u[3], v[3], normal[3];
            for (int a = 0; a < 3; ++a)
            {
                u[a] = records[t + 1].primary[a] - records[t].primary[a];
                v[a] = records[t + 2].primary[a] - records[t].primary[a];
            }
            // The cross product gives the triangle's normal by its winding. For mask 1 the points
            // (0,0,1), (0,1,0), (1,0,0) give (-1, -1, -1), which points at corner 0.
            normal[0] = u[1] * v[2] - u[2] * v[1];
            normal[1] = u[2] * v[0] - u[0] * v[2];
            normal[2] = u[0] * v[1] - u[1] * v[0];
            // The sign of this product with the direction from the polygon's centroid to the mean
            // of the set corners tells which side the triangle faces.
            float facing = 0.0f;
            for (int a = 0; a < 3; ++a)
                facing += normal[a] * (setCentre[a] / static_cast<float>(setCount) - centroid[a]);
            EXPECT_GT(facing, 0.0f) << "mask " << mask << " triangle " << t / 3;
        }
        // The corner values are left as they were, so any difference could only come from the
        // table entry.
        const auto complement = RunCase(255 - mask, 0.0f);
        ASSERT_EQ(complement.size(), records.size());
        EXPECT_EQ(0, std::memcmp(complement.data(), records.data(), records.size() * sizeof records[0])) << mask;
    }
}

// scikit-image's marching cubes on the 2 x 2 x 2 volume of each supported
// mask as the reference: the same vertex set, and normals on the same side
// as the gradient normals it returns. The corners on the side without corner
// 7 get -1, the others +1, since a mask and its complement share one
// polygon facing that side.
TEST(CellPolygoniser, AgreesWithMarchingCubes)
{
    ASSERT_TRUE(kvtest::HasPython3()) << "python3 is missing";
    std::string masks;
    for (int mask = 1; mask < 255; ++mask)
        if (KvPhysGenCellCaseTable[mask] != nullptr)
            masks += std::to_string(mask) + ",";
    // The script prints one line per vertex: the mask, the position and the normal. The positions
    // use four decimals so that they can serve as text keys.
    const std::string script = "masks = [" + masks + R"(]
import numpy as np
from skimage import measure
for m in masks:
    v = np.ones((2, 2, 2), dtype=np.float64)
    side = m if m < 128 else 255 - m
    for k in range(8):
        if side >> k & 1:
            v[k & 1, (k >> 1) & 1, (k >> 2) & 1] = -1.0
    verts, faces, normals, _ = measure.marching_cubes(v, level=0.0)
    for p, n in zip(verts, normals):
        print(m, '%.4f %.4f %.4f %.6f %.6f %.6f' % (p[0], p[1], p[2], n[0], n[1], n[2]))
)";
    ke::test::TempDir dir;
    const auto output = kvtest::RunPython(dir / "mc.py", script);
    ASSERT_TRUE(output) << "python3-skimage is missing";

    struct Normal
    {
        float x, y, z;
    };
    std::map<int, std::map<std::string, Normal>> reference;
    std::istringstream lines(*output);
    int mask;
    float x, y, z;
    Normal n;
    while (lines >> mask >> x >> y >> z >> n.x >> n.y >> n.z)
    {
        // The numbers are formatted again with the script's position format, so keys from both
        // sides compare as equal text.
        char key[64];
        std::snprintf(key, sizeof key, "%.4f %.4f %.4f", x, y, z);
        reference[mask][key] = n;
    }
    // This is the number of filled masks; a smaller one would mean that some mask gave no output.
    ASSERT_EQ(reference.size(), 102u);

    int agreeing = 0, opposing = 0;
    for (const auto& [m, vertices] : reference)
    {
        SetUpCell({});
        for (int k = 0; k < 8; ++k)
        {
            // The reference volume has a grid step of 1, so the primary corners are moved from 0
            // and 2 to 0 and 1 to put both vertex sets in the same coordinates.
            for (int a = 0; a < 3; ++a)
                KvPhysGenCellCornerPos[k][a] = (k >> a) & 1;
            // The same side as in the script gets -1. For mask 254 that is corner 0 alone, as it
            // is for mask 1.
            if ((m < 128 ? m : 255 - m) & (1 << k))
                KvPhysGenCellCornerVal[k] = -1.0f;
        }
        const auto records = RunCase(m, 0.0f);
        // A fan repeats its shared corners from triangle to triangle, and the set reduces them to
        // distinct vertices.
        std::set<std::string> ours;
        for (size_t t = 0; t < records.size(); t += 3)
        {
            float u[3], v[3];
            for (int a = 0; a < 3; ++a)
            {
                u[a] = records[t + 1].primary[a] - records[t].primary[a];
                v[a] = records[t + 2].primary[a] - records[t].primary[a];
            }
            const float normal[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
            for (int r = 0; r < 3; ++r)
            {
                const float* p = records[t + r].primary;
                char key[64];
                std::snprintf(key, sizeof key, "%.4f %.4f %.4f", p[0], p[1], p[2]);
                ours.insert(key);
                const auto found = vertices.find(key);
                ASSERT_NE(found, vertices.end()) << "mask " << m << " vertex " << key;
                const Normal& g = found->second;
                // The triangle's normal is compared with the reference normal at each of its three
                // vertices, so every record adds one to one of the two counts.
                const float dot = normal[0] * g.x + normal[1] * g.y + normal[2] * g.z;
                (dot > 0 ? agreeing : opposing) += 1;
            }
        }
        // Each of our vertices was found in the reference, so equal sizes make the two sets the
        // same.
        EXPECT_EQ(ours.size(), vertices.size()) << "mask " << m;
    }
    // Every polygon faces one way relative to the gradient normals: all agree
    // or all oppose, never a mix.
    EXPECT_TRUE(agreeing == 0 || opposing == 0) << agreeing << " agree, " << opposing << " oppose";
    // Without any records both counts would be 0 and the check above would pass for nothing.
    EXPECT_GT(agreeing + opposing, 0);
}
} // namespace
