#pragma once

// The local frame of a physics object: a _QvJoint_<float> of one of eight
// kinds (flags bits 2-4), each a fixed composition of a rotation R from three
// angles, the frame's 4 x 4 matrix M and an offset t, with points as row
// vectors and R = Rz(a2) Rx(a0) Ry(a1):
//   0 p   1 p M   2 p R   3 (p R) M   4 p + t   5 p M + t   6 p R + t
//   7 (p R) M + t
// Frames may hang under a parent; with flags bit 5 set the cached world
// matrix stands for the kind's composition and the parents.
//
// Physics thread only.

#include "Core/Math/Matrix.h"
#include "kv_t/SimpleChain.h"
#include "kv_t/Vec3.h"

#include <cstdint>

template <class T>
struct _QvMeshObject_;

template <class T>
struct _QvJoint_
{
    uint32_t flags;
    TMatrix4<T> matrix;
    TMatrix4<T> worldMatrix;
    KvVec3f offset;
    KvVec3f angles;
    _QvJoint_* parent;
    _TSimpleChain_<_QvJoint_*>* children;
    _TSimpleChain_<_QvMeshObject_<T>*>* meshObjects;

    uint32_t Kind() const { return flags >> 2 & 7u; }
};
using QvJointf = _QvJoint_<float>;

enum : uint32_t
{
    kQvJointKindShift = 2,
    kQvJointWorldMatrixValid = 1u << 5,
};

namespace QvJoint
{
// A fresh frame with the given flags: identity matrices, no offset, angles,
// parent, children or mesh objects.
void Reset(QvJointf& frame, uint32_t flags);
KvVec3f ToParent(const QvJointf& frame, const KvVec3f& p);
KvVec3f ToWorld(const QvJointf& frame, const KvVec3f& p);
// The kind's world matrix, without the parents; its last element is 1.
TMatrix4<float> WorldMatrix(const QvJointf& frame);
// Rz(a2) Rx(a0) Ry(a1).
TMatrix3<float> Rotation(const KvVec3f& angles);
} // namespace QvJoint
