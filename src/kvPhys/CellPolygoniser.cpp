/*
 * Builds one function per row of an edge list at compile time and files it in a 256-entry table
 * under the row's mask and that mask's complement. A call interpolates a point on each listed edge
 * from the shared corner arrays, averages those points into the shared centroid, pushes the
 * primary points away from it and writes them as a triangle fan through the shared output pointer.
 * The row alone fixes which edges are cut and in what order; the corner values only slide the
 * points along their edges.
 */
#include "kvPhys/CellPolygoniser.h"

#include <cmath>
#include <utility>

int32_t KvPhysGenCellCornerPos[8][3];
float KvPhysGenCellCornerVal[8];
int32_t KvPhysGenCellCornerAux[8][3];
float KvPhysGenCellCentroid[3];
// Operations write through this pointer without testing it and leave it unchanged, so a second
// call would overwrite the first one's records unless it is moved in between.
KvPhysGenCellVertex* KvPhysGenCellOut = nullptr;

namespace
{
struct Edge
{
    int8_t low, high; // corners, low < high, differing in one bit
};

// The order of the edges is the winding, so reordering a row can flip its triangles. For mask 1
// the points lie on the z, y and x edges of corner 0, which gives a normal along (-1, -1, -1),
// back towards that corner.
struct CaseRow
{
    int32_t mask; // corner 7 clear; 255 - mask shares the row
    int32_t n;
    Edge edges[6]; // P0 ... P(n-1); P0 is the fan's hub
};

// One row per mask below 128 that has an operation.
constexpr CaseRow kRows[] = {
    {1, 3, {{0, 4}, {0, 2}, {0, 1}}},
    {2, 3, {{1, 5}, {0, 1}, {1, 3}}},
    {3, 4, {{0, 4}, {0, 2}, {1, 3}, {1, 5}}},
    {4, 3, {{0, 2}, {2, 6}, {2, 3}}},
    {5, 4, {{0, 1}, {0, 4}, {2, 6}, {2, 3}}},
    {7, 5, {{1, 5}, {0, 4}, {2, 6}, {2, 3}, {1, 3}}},
    {8, 3, {{1, 3}, {2, 3}, {3, 7}}},
    {10, 4, {{1, 5}, {0, 1}, {2, 3}, {3, 7}}},
    {11, 5, {{1, 5}, {0, 4}, {0, 2}, {2, 3}, {3, 7}}},
    {12, 4, {{1, 3}, {0, 2}, {2, 6}, {3, 7}}},
    {13, 5, {{0, 1}, {0, 4}, {2, 6}, {3, 7}, {1, 3}}},
    {14, 5, {{1, 5}, {0, 1}, {0, 2}, {2, 6}, {3, 7}}},
    {15, 4, {{1, 5}, {0, 4}, {2, 6}, {3, 7}}},
    {16, 3, {{4, 6}, {0, 4}, {4, 5}}},
    {17, 4, {{4, 5}, {4, 6}, {0, 2}, {0, 1}}},
    {19, 5, {{4, 5}, {4, 6}, {0, 2}, {1, 3}, {1, 5}}},
    {21, 5, {{0, 1}, {4, 5}, {4, 6}, {2, 6}, {2, 3}}},
    {23, 6, {{1, 5}, {4, 5}, {4, 6}, {2, 6}, {2, 3}, {1, 3}}},
    {31, 5, {{1, 5}, {4, 5}, {4, 6}, {2, 6}, {3, 7}}},
    {32, 3, {{5, 7}, {4, 5}, {1, 5}}},
    {34, 4, {{5, 7}, {4, 5}, {0, 1}, {1, 3}}},
    {35, 5, {{5, 7}, {4, 5}, {0, 4}, {0, 2}, {1, 3}}},
    {42, 5, {{5, 7}, {4, 5}, {0, 1}, {2, 3}, {3, 7}}},
    {43, 6, {{4, 5}, {0, 4}, {0, 2}, {2, 3}, {3, 7}, {5, 7}}},
    {47, 5, {{5, 7}, {4, 5}, {0, 4}, {2, 6}, {3, 7}}},
    {48, 4, {{5, 7}, {4, 6}, {0, 4}, {1, 5}}},
    {49, 5, {{5, 7}, {4, 6}, {0, 2}, {0, 1}, {1, 5}}},
    {50, 5, {{5, 7}, {4, 6}, {0, 4}, {0, 1}, {1, 3}}},
    {51, 4, {{5, 7}, {4, 6}, {0, 2}, {1, 3}}},
    {55, 5, {{5, 7}, {4, 6}, {2, 6}, {2, 3}, {1, 3}}},
    {59, 5, {{5, 7}, {4, 6}, {0, 2}, {2, 3}, {3, 7}}},
    {63, 4, {{5, 7}, {4, 6}, {2, 6}, {3, 7}}},
    {64, 3, {{6, 7}, {2, 6}, {4, 6}}},
    {68, 4, {{2, 3}, {0, 2}, {4, 6}, {6, 7}}},
    {69, 5, {{2, 3}, {0, 1}, {0, 4}, {4, 6}, {6, 7}}},
    {76, 5, {{1, 3}, {0, 2}, {4, 6}, {6, 7}, {3, 7}}},
    {77, 6, {{1, 3}, {0, 1}, {0, 4}, {4, 6}, {6, 7}, {3, 7}}},
    {79, 5, {{1, 5}, {0, 4}, {4, 6}, {6, 7}, {3, 7}}},
    {80, 4, {{6, 7}, {2, 6}, {0, 4}, {4, 5}}},
    {81, 5, {{4, 5}, {6, 7}, {2, 6}, {0, 2}, {0, 1}}},
    {84, 5, {{6, 7}, {2, 3}, {0, 2}, {0, 4}, {4, 5}}},
    {85, 4, {{4, 5}, {6, 7}, {2, 3}, {0, 1}}},
    {87, 5, {{1, 5}, {4, 5}, {6, 7}, {2, 3}, {1, 3}}},
    {93, 5, {{1, 3}, {0, 1}, {4, 5}, {6, 7}, {3, 7}}},
    {95, 4, {{1, 5}, {4, 5}, {6, 7}, {3, 7}}},
    {112, 5, {{5, 7}, {6, 7}, {2, 6}, {0, 4}, {1, 5}}},
    {113, 6, {{5, 7}, {6, 7}, {2, 6}, {0, 2}, {0, 1}, {1, 5}}},
    {115, 5, {{5, 7}, {6, 7}, {2, 6}, {0, 2}, {1, 3}}},
    {117, 5, {{5, 7}, {6, 7}, {2, 3}, {0, 1}, {1, 5}}},
    {119, 4, {{5, 7}, {6, 7}, {2, 3}, {1, 3}}},
    {127, 3, {{5, 7}, {6, 7}, {3, 7}}},
};
constexpr int32_t kRowCount = static_cast<int32_t>(sizeof kRows / sizeof kRows[0]);
static_assert(kRowCount == 51);

// Indexed by the number of points; entries 0 to 2 only pad the array, since no row has fewer than
// three.
constexpr float kCentroidFactor[7] = {0, 0, 0, 0.333333f, 0.25f, 0.2f, 0.166667f};

// The differing bit of the two corner numbers is the axis: edge {4, 6} gives 4 ^ 6 = 2, hence axis
// 1. It is constexpr because the result serves as a template argument.
constexpr int AxisOf(const Edge& e)
{
    const int bit = e.low ^ e.high;
    return bit == 1 ? 0 : (bit == 2 ? 1 : 2);
}

// Point on edge e at t of the corner coordinates c: the lower corner's
// coordinates off the edge's axis, the blend along it.
template <int Axis>
void EdgePoint(const int32_t (&c)[8][3], int low, int high, float t, float out[3])
{
    for (int a = 0; a < 3; ++a)
        out[a] = static_cast<float>(c[low][a]);
    out[Axis] = static_cast<float>(c[high][Axis]) * t + static_cast<float>(c[low][Axis]) * (1.0f - t);
}

// The point lies nearer the corner with the smaller magnitude: values 1 and -3 give t = 0.25, a
// quarter of the way from low to high. Both coordinate sets use the same t, so they stay matched.
template <int Row, int Vertex>
void PlaceVertex(float primary[6][3], float secondary[6][3])
{
    constexpr Edge e = kRows[Row].edges[Vertex];
    const float vi = std::fabs(KvPhysGenCellCornerVal[e.low]);
    const float vj = std::fabs(KvPhysGenCellCornerVal[e.high]);
    // The tiny addend keeps the division defined when both values are zero; t is then 0 and the
    // point falls on the low corner.
    const float t = vi / ((vi + vj) + 1e-20f);
    EdgePoint<AxisOf(e)>(KvPhysGenCellCornerPos, e.low, e.high, t, primary[Vertex]);
    EdgePoint<AxisOf(e)>(KvPhysGenCellCornerAux, e.low, e.high, t, secondary[Vertex]);
}

void WriteRecord(KvPhysGenCellVertex& record, const float primary[3], const float secondary[3])
{
    for (int a = 0; a < 3; ++a)
    {
        record.primary[a] = primary[a];
        record.secondary[a] = secondary[a];
    }
}

// The case operation of one row; the loops run over constants and unroll
// into the row's straight-line code.
template <int Row>
int32_t CaseOperation(float expand)
{
    constexpr int n = kRows[Row].n;
    float primary[6][3], secondary[6][3];
    // Fills only the first n entries; the rest stay uninitialised, so every loop below must stop
    // at n.
    [&]<int... V>(std::integer_sequence<int, V...>) {
        (PlaceVertex<Row, V>(primary, secondary), ...);
    }(std::make_integer_sequence<int, n>());

    float centroid[3];
    for (int a = 0; a < 3; ++a)
    {
        float sum = primary[0][a];
        for (int v = 1; v < n; ++v)
            sum = sum + primary[v][a];
        centroid[a] = sum * kCentroidFactor[n];
        KvPhysGenCellCentroid[a] = centroid[a];
    }
    // The centroid must be complete before this step, as each point moves by its own offset from
    // it. With centroid 2, coordinate 4 and expand 0.5 the result is 5; expand 0 changes nothing.
    // Secondary points are not expanded.
    for (int v = 0; v < n; ++v)
        for (int a = 0; a < 3; ++a)
            primary[v][a] = ((primary[v][a] - centroid[a]) * expand) + primary[v][a];

    // Steps a local copy, so the shared pointer keeps its place. Three points give one triangle,
    // six give four.
    KvPhysGenCellVertex* out = KvPhysGenCellOut;
    for (int v = 1; v + 1 < n; ++v)
    {
        WriteRecord(*out++, primary[0], secondary[0]);
        WriteRecord(*out++, primary[v], secondary[v]);
        WriteRecord(*out++, primary[v + 1], secondary[v + 1]);
    }
    return n;
}

// The table starts out all null, so masks without a row stay null. Row masks are below 128 and
// their complements above 127, so no entry is written twice: mask 1 also fills 254.
template <int... Row>
constexpr std::array<KvPhysGenCellCase, 256> BuildTable(std::integer_sequence<int, Row...>)
{
    std::array<KvPhysGenCellCase, 256> table{};
    ((table[kRows[Row].mask] = &CaseOperation<Row>, table[255 - kRows[Row].mask] = &CaseOperation<Row>), ...);
    return table;
}
} // namespace

// The extern declaration in the header gives this constant external linkage; without it a
// namespace-scope constexpr would be private to this source.
constexpr std::array<KvPhysGenCellCase, 256> KvPhysGenCellCaseTable =
    BuildTable(std::make_integer_sequence<int, kRowCount>());
