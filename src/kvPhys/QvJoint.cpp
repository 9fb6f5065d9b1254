/*
 * Carries points out of a physics frame and builds the 4 x 4 matrix of the same step. Rotation
 * turns the angles into a 3 x 3 matrix, and ToParent combines it with the frame's matrix and
 * offset as the kind asks. ToWorld repeats ToParent up the parent chain until a cached world
 * matrix or the last parent ends it, while WorldMatrix covers one frame alone.
 */
#include "kvPhys/QvJoint.h"

#include "kvPhys/Transform.h"

#include <cmath>

namespace
{
TMatrix4<float> FromRotation(const TMatrix3<float>& r)
{
    TMatrix4<float> m;
    for (int row = 0; row < 3; ++row)
        for (int c = 0; c < 3; ++c)
            m(row, c) = r(row, c);
    return m;
}

KvVec3f Rotate(const TMatrix3<float>& m, const KvVec3f& p)
{
    KvVec3f out;
    for (int c = 0; c < 3; ++c)
        out[c] = p.x * m(0, c) + p.y * m(1, c) + p.z * m(2, c);
    return out;
}
} // namespace

namespace QvJoint
{
void Reset(QvJointf& frame, uint32_t flags)
{
    frame.flags = flags;
    frame.matrix.SetIdentity();
    frame.worldMatrix.SetIdentity();
    frame.offset = {0, 0, 0};
    frame.angles = {0, 0, 0};
    frame.parent = nullptr;
    frame.children = nullptr;
    frame.meshObjects = nullptr;
}

TMatrix3<float> Rotation(const KvVec3f& a)
{
    const float c0 = std::cos(a.x), s0 = std::sin(a.x);
    const float c1 = std::cos(a.y), s1 = std::sin(a.y);
    const float c2 = std::cos(a.z), s2 = std::sin(a.z);
    const TMatrix3<float> rx({1, 0, 0}, {0, c0, -s0}, {0, s0, c0});
    const TMatrix3<float> ry({c1, 0, s1}, {0, 1, 0}, {-s1, 0, c1});
    const TMatrix3<float> rz({c2, -s2, 0}, {s2, c2, 0}, {0, 0, 1});
    // Points are row vectors, so the leftmost factor acts first: z, then x, then y. With a.z a
    // quarter turn and the others 0, (1, 0, 0) becomes (0, -1, 0).
    return rz * rx * ry;
}

KvVec3f ToParent(const QvJointf& frame, const KvVec3f& p)
{
    switch (frame.Kind())
    {
    case 1:
        return KvMat4MapPoint(frame.matrix, p);
    case 2:
        return Rotate(Rotation(frame.angles), p);
    case 3:
        return KvMat4MapPoint(frame.matrix, Rotate(Rotation(frame.angles), p));
    case 4:
        return p + frame.offset;
    case 5:
        return KvMat4MapPoint(frame.matrix, p) + frame.offset;
    case 6:
        return Rotate(Rotation(frame.angles), p) + frame.offset;
    case 7:
        return KvMat4MapPoint(frame.matrix, Rotate(Rotation(frame.angles), p)) + frame.offset;
    default:
        return p;
    }
}

KvVec3f ToWorld(const QvJointf& frame, const KvVec3f& p)
{
    KvVec3f out = p;
    for (const QvJointf* f = &frame; f; f = f->parent)
    {
        // A valid cached matrix already holds this frame's step and its parents', so climbing
        // further would apply them twice.
        if (f->flags & kQvJointWorldMatrixValid)
            return KvMat4MapPoint(f->worldMatrix, out);
        out = ToParent(*f, out);
    }
    return out;
}

TMatrix4<float> WorldMatrix(const QvJointf& frame)
{
    const uint32_t kind = frame.Kind();
    TMatrix4<float> m;
    switch (kind & 3u)
    {
    case 1:
        m = frame.matrix;
        break;
    case 2:
        m = FromRotation(Rotation(frame.angles));
        break;
    case 3:
        m = FromRotation(Rotation(frame.angles)) * frame.matrix;
        break;
    default:
        break;
    }
    // Added, not set, so that kinds 5 and 7 keep the translation already in M: (1, 2, 3) there and
    // an offset of (10, 0, 0) give (11, 2, 3).
    if (kind & 4u)
        for (int c = 0; c < 3; ++c)
            m(3, c) += frame.offset[c];
    m(3, 3) = 1.0f;
    return m;
}
} // namespace QvJoint
