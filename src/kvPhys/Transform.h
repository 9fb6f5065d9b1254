#pragma once

// Rigid placements: the inverse of a rotation-plus-translation 4x4 matrix,
// and the re-orthonormalisation of a matrix's three axis rows after
// arithmetic has let them drift. Row-vector convention: axes in rows 0-2,
// the translation in row 3; the fourth column is carried along.

#include "Core/Math/Matrix.h"

// The transposed axis block and the translation taken back through it;
// exact for a rotation plus translation, unchecked otherwise. Returns out.
TMatrix4<float>& KvMat4RigidInverse(const TMatrix4<float>& in, TMatrix4<float>& out);

struct KvMat4Record
{
    TMatrix4<float> matrix;

    // Mode 0 leads with x, 1 with y, any other with z: the leading axis is
    // projected off the other two and normalised, the next in cyclic order
    // follows, the third is their cross product (right-handed). Zero-length
    // axes are not guarded.
    void Orthonormalize(int mode);
};
