#pragma once

// The cell polygoniser: for one cubic cell of a sampled field, the polygon
// along which the field's zero level cuts the cell, written as a fan of
// triangles. Corner k sits at the offsets (k & 1, (k >> 1) & 1, (k >> 2) & 1);
// an 8-bit mask says which corners lie on one side. Only cuts whose set (or
// clear) corners are one corner, an edge, an L on a face, a face, or a corner
// with its three neighbours have an operation: 102 masks served by 51
// operations, a mask and its complement sharing one with the same output.
// The other 154 entries of KvPhysGenCellCaseTable are null.
//
// Usage: fill the corner state, take the mask's entry (skip a null one),
// point KvPhysGenCellOut at room for 12 records and call it with the
// expansion factor. It writes 3 x (n - 2) records (triangles (P0, P1, P2),
// (P0, P2, P3), ...), stores the polygon's centroid before expansion and
// returns n, 3 to 6; the caller moves the output pointer on. The
// polygon's normal (right-hand rule) points towards the set corners of the
// mask below 128, the one that leaves corner 7 clear. The operations never
// look at the values' signs, only at their magnitudes.
//
// All arithmetic is single precision in a fixed order, with the literal
// constants 1e-20, 0.333333 and 0.166667, compiled without contraction, so
// every build gives the same bits. The state is one process-wide instance
// without a lock: calls must not overlap.

#include <array>
#include <cstdint>

struct KvPhysGenCellVertex
{
    float primary[3]; // expanded about the centroid
    float secondary[3];
};

extern int32_t KvPhysGenCellCornerPos[8][3];
extern float KvPhysGenCellCornerVal[8];
extern int32_t KvPhysGenCellCornerAux[8][3];
extern float KvPhysGenCellCentroid[3];
extern KvPhysGenCellVertex* KvPhysGenCellOut;

using KvPhysGenCellCase = int32_t (*)(float expand);

extern const std::array<KvPhysGenCellCase, 256> KvPhysGenCellCaseTable;
