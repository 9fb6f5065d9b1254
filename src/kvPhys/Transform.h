#pragma once

// Rigid placements: a point mapped by a 4x4 matrix, the inverse of a
// rotation-plus-translation 4x4 matrix, and the re-orthonormalisation of a matrix's three axis rows after
// arithmetic has let them drift. Row-vector convention: axes in rows 0-2,
// the translation in row 3; the fourth column is carried along.

#include "Core/Math/Matrix.h"
#include "kv_t/Vec3.h"

// The point p (w = 1) mapped by m, translation included.
inline KvVec3f KvMat4MapPoint(const TMatrix4<float>& m, const KvVec3f& p)
{
    KvVec3f out;
    for (int c = 0; c < 3; ++c)
        out[c] = p.x * m(0, c) + p.y * m(1, c) + p.z * m(2, c) + m(3, c);
    return out;
}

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
