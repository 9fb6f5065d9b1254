#pragma once

// Rigid placement of a voxel entity. The kind says how much of the matrix is
// meaningful, so the identity and translations by whole DC units (integer
// world coordinates, 2^-13 m each) stay exact integer arithmetic and only
// rotated entities pay for float matrix products.
//
// Points are row vectors: p maps to p·R + T, where R is the upper-left 3x3
// block of the row-major matrix and T is row 3, columns 0..2.

#include "kv_t/Vec3.h"

#include <cstdint>

struct KvMatrix4
{
    float m[16]; // row-major, rows 0..3

    static constexpr KvMatrix4 Identity() { return {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}; }
};

enum : int32_t
{
    kvTransformIdentity = 0,
    kvTransformMatrix = 1,
    kvTransformIntTranslation = 2, // any other value is treated as this one
};

struct KvTransform
{
    // In the integer-translation kind the first three words hold the
    // translation as int32 instead of floats.
    float matrix[16];
    int32_t id; // entity the transform belongs to, -1 for none
    int32_t kind;

    void SetIdentity();
    void SetMatrix(const float m[16]);
    void SetMatrixWithId(int32_t entityId, const float m[16]);
    // Kind 0 when v is zero, else kind 2.
    void SetIntTranslation(int32_t entityId, const KvVec3i& v);
    // Kind and matrix words; the id stays.
    void Copy(const KvTransform& source);

    KvVec3i GetIntTranslation() const;
    KvMatrix4 GetMatrix() const;

    KvVec3f RotateDir(const KvVec3f& d) const;
    // Inverts only the 3x3 block; a singular block gives non-finite values.
    KvVec3f InvRotateDir(const KvVec3f& d) const;
    // The difference p - o is formed in integers first; the float result of
    // kind 1 is truncated toward zero.
    KvVec3i TransformIntPoint(const KvVec3i& p, const KvVec3i& o) const;
    KvVec3f TransformPointRel(const KvVec3f& p, const KvVec3i& o) const;
    // Inverse of TransformPointRel; kind 1 uses the inverse of the full 4x4
    // matrix, so a singular matrix gives non-finite values.
    KvVec3f InvTransformPointRel(const KvVec3f& q, const KvVec3i& o) const;
    // Same kind and same meaningful content; the id is not compared and a NaN
    // makes kind-1 transforms unequal.
    bool Equals(const KvTransform& other) const;

    // Compose a translation by -v in local space: afterwards p maps to what
    // p - v mapped to before. Kind 0 becomes kind 2; unknown kinds are left
    // untouched. The float form truncates v toward zero outside kind 1.
    void TranslateLocalNeg(const KvVec3i& v);
    void TranslateLocalNegF(const KvVec3f& v);

private:
    void StoreIntTranslation(const KvVec3i& t);
};

struct KvPlacedTransform
{
    int32_t x, y, z;
    uint32_t tag; // 0xFFFFFF after a reset; callers may keep a 16-bit handle in the low half
    KvTransform transform;

    // Position 0, tag 0xFFFFFF and an identity transform.
    void Init();
    // Position 0 and tag 0xFFFFFF; the transform is kept.
    void ResetHeader();
};
