/*
 * Applies placements to points and directions and edits them in place, choosing the arithmetic by
 * kind. The queries branch on kind and read the shared 16-word storage either as floats or, for
 * its first three words, as int32 through GetIntTranslation. Storage and kind therefore have to
 * change together: a kind that does not fit the stored words would make later reads take integer
 * bits for floats or the reverse. Integer work goes through the wrapping helpers, and matrix work
 * through row-vector products with the translation row added separately. The two TranslateLocal
 * methods compose into the existing placement and can turn an identity into an integer
 * translation.
 */
#include "kv_t/Transform.h"

#include "kv_t/Geometry.h"
#include "kv_t/TruncToInt.h"

#include <cstring>

namespace
{
// Kind 1 alone stores floats. The queries test for it and for kind 0, so an unknown kind falls
// through to the integer-translation path.
bool IsFloatKind(int32_t kind)
{
    return kind == kvTransformMatrix;
}

// General 4x4 inverse by cofactors; the reciprocal of the determinant is
// taken once, so a singular matrix yields infinities and NaNs.
KvMatrix4 Inverted(const float* m)
{
    KvMatrix4 r;
    float* inv = r.m;
    // inv receives the transposed cofactors, so inv[4] belongs to row 0, column 1 of m. For an
    // identity with m[12] = 5, inv[12] becomes -5 and the determinant is 1, which is the opposite
    // translation.
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];

    // The determinant is expanded along row 0 of m, reusing the cofactors already stored in column
    // 0 of inv. It must be taken before the loop scales them.
    const float invDet = 1.0f / (m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12]);
    for (float& v : r.m)
        v *= invDet;
    return r;
}

// d·R for the upper-left 3x3 block of a row-major matrix.
KvVec3f MulRows(const KvVec3f& d, const float* m)
{
    // Indices 0, 4, 8 run down a column because d multiplies from the left. Row 3 is left out, so
    // directions use this result as it is and points add Translation.
    return {d.x * m[0] + d.y * m[4] + d.z * m[8], d.x * m[1] + d.y * m[5] + d.z * m[9],
            d.x * m[2] + d.y * m[6] + d.z * m[10]};
}

KvVec3f Translation(const float* m)
{
    return {m[12], m[13], m[14]};
}

KvVec3f ToFloat(const KvVec3i& v)
{
    return KvVecCast<float>(v);
}

KvVec3i Truncated(const KvVec3f& v)
{
    // Each component saturates on its own: -2.7 gives -2, 3e9 gives INT32_MAX and NaN gives 0.
    return {TruncToInt(v.x), TruncToInt(v.y), TruncToInt(v.z)};
}

// Integer coordinates wrap around the 32-bit range they address, as the
// hardware does, instead of overflowing: origins, points and translations
// come from peers' records.
KvVec3i WrappingSum(const KvVec3i& a, const KvVec3i& b)
{
    // Unsigned addition is defined modulo 2^32, where signed overflow is undefined. INT32_MAX + 1
    // thus yields INT32_MIN.
    const auto add = [](int32_t x, int32_t y) { return static_cast<int32_t>(uint32_t(x) + uint32_t(y)); };
    return {add(a.x, b.x), add(a.y, b.y), add(a.z, b.z)};
}

KvVec3i WrappingNegated(const KvVec3i& a)
{
    // Subtracting from 0u also covers INT32_MIN, which has no positive counterpart and maps to
    // itself.
    const auto negate = [](int32_t x) { return static_cast<int32_t>(0u - uint32_t(x)); };
    return {negate(a.x), negate(a.y), negate(a.z)};
}

KvVec3i WrappingDifference(const KvVec3i& a, const KvVec3i& b)
{
    // Adding the negation is exact modulo 2^32, even when a component of b is INT32_MIN.
    return WrappingSum(a, WrappingNegated(b));
}
} // namespace

void KvTransform::SetIdentity()
{
    const KvMatrix4 identity = KvMatrix4::Identity();
    // Queries skip the matrix at kind 0, but all 16 words still get defined values, which Copy
    // later duplicates.
    std::memcpy(matrix, identity.m, sizeof matrix);
    id = -1;
    kind = kvTransformIdentity;
}

void KvTransform::SetMatrix(const float m[16])
{
    // The id keeps its previous value; SetMatrixWithId is the variant that replaces it.
    std::memcpy(matrix, m, sizeof matrix);
    kind = kvTransformMatrix;
}

void KvTransform::SetMatrixWithId(int32_t entityId, const float m[16])
{
    SetMatrix(m);
    id = entityId;
}

void KvTransform::SetIntTranslation(int32_t entityId, const KvVec3i& v)
{
    id = entityId;
    // Only three of the 16 words are rewritten. The other 13 keep older contents and have no
    // meaning in this kind.
    StoreIntTranslation(v);
    // The OR is zero only when all three components are zero, so (0, 0, -4) still selects the
    // translation kind.
    kind = (v.x | v.y | v.z) != 0 ? kvTransformIntTranslation : kvTransformIdentity;
}

void KvTransform::Copy(const KvTransform& source)
{
    // All words are copied as bytes whatever the kind. A stored integer such as -1 is a NaN
    // pattern when seen as a float, and the byte copy keeps it intact.
    std::memcpy(matrix, source.matrix, sizeof matrix);
    kind = source.kind;
}

void KvTransform::StoreIntTranslation(const KvVec3i& t)
{
    const int32_t words[3] = {t.x, t.y, t.z};
    // memcpy moves the integer bits into float storage without breaking the aliasing rules, as a
    // pointer cast would.
    std::memcpy(matrix, words, sizeof words);
}

KvVec3i KvTransform::GetIntTranslation() const
{
    int32_t words[3];
    std::memcpy(words, matrix, sizeof words);
    return {words[0], words[1], words[2]};
}

KvMatrix4 KvTransform::GetMatrix() const
{
    KvMatrix4 result = KvMatrix4::Identity();
    if (IsFloatKind(kind))
        std::memcpy(result.m, matrix, sizeof matrix);
    else if (kind != kvTransformIdentity)
    {
        // A float holds integers exactly up to 2^24 in magnitude, so a component of 16777217 comes
        // back as 16777216 here, while the stored translation stays exact.
        const KvVec3f t = ToFloat(GetIntTranslation());
        result.m[12] = t.x;
        result.m[13] = t.y;
        result.m[14] = t.z;
    }
    return result;
}

KvVec3f KvTransform::RotateDir(const KvVec3f& d) const
{
    // A translation does not change a direction, so every kind but the matrix returns d as given.
    return IsFloatKind(kind) ? MulRows(d, matrix) : d;
}

KvVec3f KvTransform::InvRotateDir(const KvVec3f& d) const
{
    if (!IsFloatKind(kind))
        return d;
    // The rotation rows of the 4x3 matrix, inverted as a 3x3 matrix.
    const float* m = matrix;
    // Elements 3, 7 and 11 are the fourth column and are skipped when the 3x3 block is packed.
    const float rotation[9] = {m[0], m[1], m[2], m[4], m[5], m[6], m[8], m[9], m[10]};
    float inverse[9];
    KvMat3Inverse(rotation, inverse);
    // The inverse is applied with the same row-vector convention as MulRows, so this undoes
    // RotateDir even if the block is not a pure rotation.
    return {d.x * inverse[0] + d.y * inverse[3] + d.z * inverse[6],
            d.x * inverse[1] + d.y * inverse[4] + d.z * inverse[7],
            d.x * inverse[2] + d.y * inverse[5] + d.z * inverse[8]};
}

KvVec3i KvTransform::TransformIntPoint(const KvVec3i& p, const KvVec3i& o) const
{
    // Subtracting before the conversion to float keeps nearby points exact far from zero:
    // 100000001 - 100000000 is 1, but both round to the same float.
    const KvVec3i relative = WrappingDifference(p, o);
    if (kind == kvTransformIdentity)
        return relative;
    if (IsFloatKind(kind))
        return Truncated(MulRows(ToFloat(relative), matrix) + Translation(matrix));
    return WrappingSum(relative, GetIntTranslation());
}

KvVec3f KvTransform::TransformPointRel(const KvVec3f& p, const KvVec3i& o) const
{
    if (kind == kvTransformIdentity)
        return p - ToFloat(o);
    if (IsFloatKind(kind))
        return MulRows(p - ToFloat(o), matrix) + Translation(matrix);
    // The two integer values are subtracted first, so large ones cancel without rounding. With a
    // translation of o + 3 on each axis the result is exactly 3 + p.
    return ToFloat(WrappingDifference(GetIntTranslation(), o)) + p;
}

KvVec3f KvTransform::InvTransformPointRel(const KvVec3f& q, const KvVec3i& o) const
{
    if (kind == kvTransformIdentity)
        return ToFloat(o) + q;
    if (IsFloatKind(kind))
    {
        // Solves q = (p - o)·R + T for p: q passes through the inverse, whose own row 3 undoes T,
        // and o is added back afterwards.
        const KvMatrix4 inv = Inverted(matrix);
        return ToFloat(o) + MulRows(q, inv.m) + Translation(inv.m);
    }
    // Mirrors the integer path of TransformPointRel, with o minus the translation formed before
    // any rounding.
    return ToFloat(WrappingDifference(o, GetIntTranslation())) + q;
}

bool KvTransform::Equals(const KvTransform& other) const
{
    const bool thisFloat = IsFloatKind(kind), otherFloat = IsFloatKind(other.kind);
    const bool thisIdentity = kind == kvTransformIdentity, otherIdentity = other.kind == kvTransformIdentity;
    // Classes are compared, not raw kinds, so kind 2 and an unknown kind can match. A zero
    // translation held as kind 2 still differs from an identity.
    if (thisFloat != otherFloat || thisIdentity != otherIdentity)
        return false;
    if (thisIdentity)
        return true;
    if (thisFloat)
    {
        // Comparing values and not bytes makes 0.0 and -0.0 equal.
        for (int i = 0; i < 16; ++i)
            if (!(matrix[i] == other.matrix[i]))
                return false;
        return true;
    }
    // Only the three integer words count; the rest of the storage may hold leftovers.
    return GetIntTranslation() == other.GetIntTranslation();
}

void KvTransform::TranslateLocalNeg(const KvVec3i& v)
{
    switch (kind)
    {
    case kvTransformIdentity:
        // The storage holds no integer translation at kind 0, so the new one is written outright
        // and not added to what is there. Kind becomes 2 even for v = 0.
        StoreIntTranslation(WrappingNegated(v));
        kind = kvTransformIntTranslation;
        break;
    case kvTransformMatrix: {
        // (p - v)·R + T equals p·R + (T - v·R), so only row 3 changes and the 3x3 block stays.
        const KvVec3f t = Translation(matrix) - MulRows(ToFloat(v), matrix);
        matrix[12] = t.x;
        matrix[13] = t.y;
        matrix[14] = t.z;
        break;
    }
    case kvTransformIntTranslation:
        StoreIntTranslation(WrappingDifference(GetIntTranslation(), v));
        break;
    default:
        break;
    }
}

void KvTransform::TranslateLocalNegF(const KvVec3f& v)
{
    switch (kind)
    {
    case kvTransformIdentity:
        // Truncation comes before the negation, so 1.7 moves the placement by -1.
        StoreIntTranslation(WrappingNegated(Truncated(v)));
        kind = kvTransformIntTranslation;
        break;
    case kvTransformMatrix: {
        // Here the fraction of v survives, since row 3 is held in floats.
        const KvVec3f t = Translation(matrix) - MulRows(v, matrix);
        matrix[12] = t.x;
        matrix[13] = t.y;
        matrix[14] = t.z;
        break;
    }
    case kvTransformIntTranslation:
        StoreIntTranslation(WrappingDifference(GetIntTranslation(), Truncated(v)));
        break;
    default:
        break;
    }
}

void KvPlacedTransform::Init()
{
    ResetHeader();
    transform.SetIdentity();
}

void KvPlacedTransform::ResetHeader()
{
    x = y = z = 0;
    tag = 0xFFFFFF;
}
