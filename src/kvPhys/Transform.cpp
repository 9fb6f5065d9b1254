/*
 * Inverts rigid matrices and straightens drifted axes, each worked out in a local copy and then
 * written back.
 */
#include "kvPhys/Transform.h"

#include "kv_t/Geometry.h"

TMatrix4<float>& KvMat4RigidInverse(const TMatrix4<float>& in, TMatrix4<float>& out)
{
    // Built apart from in, so that in and out may be the same matrix.
    TMatrix4<float> result;
    for (int i = 0; i < 3; ++i)
    {
        for (int j = 0; j < 3; ++j)
            result(i, j) = in(j, i);
        result(i, 3) = in(i, 3);
    }
    // The new translation is minus the old one measured along each old axis.
    for (int i = 0; i < 3; ++i)
        result(3, i) = -(in(3, 0) * in(i, 0) + in(3, 1) * in(i, 1) + in(3, 2) * in(i, 2));
    result(3, 3) = in(3, 3);
    out = result;
    return out;
}

void KvMat4Record::Orthonormalize(int mode)
{
    KvBasis3 basis;
    for (int r = 0; r < 3; ++r)
        basis.axis[r] = {matrix(r, 0), matrix(r, 1), matrix(r, 2)};
    basis.Orthonormalize(mode == 0 || mode == 1 ? mode : 2);
    for (int r = 0; r < 3; ++r)
    {
        matrix(r, 0) = basis.axis[r].x;
        matrix(r, 1) = basis.axis[r].y;
        matrix(r, 2) = basis.axis[r].z;
    }
}
