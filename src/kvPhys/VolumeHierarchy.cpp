/*
 * Builds, copies, frees, maps and tests trees of collision shapes. An element holds a kind and a
 * pooled record of that kind, and is linked by first child and next sibling; the tree functions
 * take the head of a sibling chain and walk it to its end. A moved shape is a CopyTree result that
 * TransformTree fills from the source without allocating, and FreeTree gives it back. The box
 * functions and sphere tests leave the tree unchanged.
 */
#include "kvPhys/VolumeHierarchy.h"

#include "kvPhys/CDFace.h"
#include "kvPhys/PhysMath.h"
#include "kvPhys/PhysPool.h"
#include "kvPhys/Transform.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace
{
// Null when the pool gives none. Without a source the record stays as the pool handed it over.
template <class T>
void* TakeRecordCopy(const void* source)
{
    T* record = kvphys::PoolTake<T>();
    if (record && source)
        std::memcpy(static_cast<void*>(record), source, sizeof(T));
    return record;
}

// Kinds 1 to 3 as named, every other kind but HELM_NODE a face.
void* TakeRecord(uint32_t kind, const void* source)
{
    switch (kind)
    {
    case HELM_NODE:
        // Nodes have no record, so callers must check the kind before they take null for a
        // failure.
        return nullptr;
    case HELM_SPHF32:
        return TakeRecordCopy<Sphere<float>>(source);
    case HELM_SPHI32:
        return TakeRecordCopy<Sphere<int32_t>>(source);
    case HELM_CAPSF32:
        return TakeRecordCopy<Capsule<float>>(source);
    default:
        return TakeRecordCopy<QvvFacef32>(source);
    }
}

void FreeElement(QvvHierarchyElm* elem)
{
    switch (elem->Kind())
    {
    case HELM_SPHF32:
        kvphys::PoolGive(static_cast<Sphere<float>*>(elem->data));
        break;
    case HELM_SPHI32:
        kvphys::PoolGive(static_cast<Sphere<int32_t>*>(elem->data));
        break;
    case HELM_CAPSF32:
        kvphys::PoolGive(static_cast<Capsule<float>*>(elem->data));
        break;
    case HELM_FACEF32:
        kvphys::PoolGive(static_cast<QvvFacef32*>(elem->data));
        break;
    default:
        break;
    }
    kvphys::PoolGive(elem);
}

KvVec3f MapDirection(const TMatrix4<float>& m, const KvVec3f& v)
{
    KvVec3f out;
    for (int c = 0; c < 3; ++c)
        out[c] = v.x * m(0, c) + v.y * m(1, c) + v.z * m(2, c);
    return out;
}

float Length(const KvVec3f& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

// The longest axis row. A radius is one number, so an uneven matrix applies its largest stretch:
// rows of length 1, 2 and 1 turn a radius of 3 into 6.
float ScaleOf(const TMatrix4<float>& m)
{
    float scale = 0.0f;
    for (int r = 0; r < 3; ++r)
        scale = std::max(scale, Length({m(r, 0), m(r, 1), m(r, 2)}));
    return scale;
}

void GrowBound(Sphere<float>* bound, const KvVec3f& centre, float radius)
{
    Sphere<float> other{centre.x, centre.y, centre.z, radius};
    bound->Include(other, false);
}

// Inside out, so that the first merge replaces every bound; maxX below minX marks a box with
// nothing in it.
constexpr AABB3f kEmptyBox{1e36f, 1e36f, 1e36f, -1e36f, -1e36f, -1e36f};

void Merge(AABB3f& box, const AABB3f& other)
{
    box.minX = std::min(box.minX, other.minX);
    box.minY = std::min(box.minY, other.minY);
    box.minZ = std::min(box.minZ, other.minZ);
    box.maxX = std::max(box.maxX, other.maxX);
    box.maxY = std::max(box.maxY, other.maxY);
    box.maxZ = std::max(box.maxZ, other.maxZ);
}

void ExtendBySphere(AABB3f& box, const KvVec3f& c, float r)
{
    Merge(box, {c.x - r, c.y - r, c.z - r, c.x + r, c.y + r, c.z + r});
}
} // namespace

// Only the low five bits of kind count, so 33 is taken as 1. On failure the result is null and
// firstChild and nextSibling, linked in only at the end, still belong to the caller.
QvvHierarchyElm* QvvHierarchyElm::Create(int kind, QvvHierarchyElm* nextSibling, QvvHierarchyElm* firstChild,
                                         const void* source)
{
    // Copies grow the pools too, but only creation names them.
    kvphys::PoolName<QvvHierarchyElm>("QvvHierarchyElm");
    switch (static_cast<uint32_t>(kind) & 31u)
    {
    case HELM_NODE:
        break;
    case HELM_SPHF32:
        kvphys::PoolName<Sphere<float>>("QvvSphf32");
        break;
    case HELM_SPHI32:
        kvphys::PoolName<Sphere<int32_t>>("QvvSphi32");
        break;
    case HELM_CAPSF32:
        kvphys::PoolName<Capsule<float>>("QvvCapsf32");
        break;
    default:
        kvphys::PoolName<QvvFacef32>("QvvFacef32");
        break;
    }
    auto* elem = kvphys::PoolTake<QvvHierarchyElm>();
    if (!elem)
        return nullptr;
    const uint32_t bits = static_cast<uint32_t>(kind) & 31u;
    void* data = TakeRecord(bits, source);
    if (bits != HELM_NODE && !data)
    {
        kvphys::PoolGive(elem);
        return nullptr;
    }
    *elem = {bits, data, firstChild, nextSibling};
    return elem;
}

// Frees the element, its later siblings and everything below them, so an element must be cut from
// its chain to go alone. For A with children B and C, B is lifted above A and freed, then C, then
// A. Links are rewritten on the way, so nothing else may walk the tree meanwhile.
void QvvHierarchyElm::FreeTree(QvvHierarchyElm* elem)
{
    // Seen as a binary tree (child left, sibling right): a rotation lifts
    // each left subtree above its parent until the node has none, then the
    // node goes and its right side follows. No stack, each node once.
    while (elem)
    {
        if (QvvHierarchyElm* child = elem->firstChild)
        {
            elem->firstChild = child->nextSibling;
            child->nextSibling = elem;
            elem = child;
        }
        else
        {
            QvvHierarchyElm* next = elem->nextSibling;
            FreeElement(elem);
            elem = next;
        }
    }
}

// Copies one element without its relations. The null links let FreeTree run on a half-built copy.
QvvHierarchyElm* QvvHierarchyElm::CopyElement(const QvvHierarchyElm* src)
{
    auto* elem = kvphys::PoolTake<QvvHierarchyElm>();
    if (!elem)
        return nullptr;
    void* data = TakeRecord(src->Kind(), src->data);
    if (src->Kind() != HELM_NODE && !data)
    {
        kvphys::PoolGive(elem);
        return nullptr;
    }
    *elem = {src->kind, data, nullptr, nullptr};
    return elem;
}

// Copies src, its later siblings and all their descendants in the same order. Null means a null
// src or a failed allocation.
QvvHierarchyElm* QvvHierarchyElm::CopyTree(const QvvHierarchyElm* src)
{
    QvvHierarchyElm* root = nullptr;
    // Chains still to copy, each with the link its copy goes into. Every
    // copy is linked at once, so freeing the root frees all of a failed copy.
    std::vector<std::pair<const QvvHierarchyElm*, QvvHierarchyElm**>> pending{{src, &root}};
    while (!pending.empty())
    {
        auto [from, link] = pending.back();
        pending.pop_back();
        for (; from; from = from->nextSibling)
        {
            QvvHierarchyElm* copy = CopyElement(from);
            if (!copy)
            {
                FreeTree(root);
                return nullptr;
            }
            *link = copy;
            link = &copy->nextSibling;
            if (from->firstChild)
                pending.emplace_back(from->firstChild, &copy->firstChild);
        }
    }
    return root;
}

// Writes the mapped records of src into dst. dst must be a separate tree of the same shape and
// kinds, as CopyTree makes it, because its records are cast by the kind of src. Only elements
// without children count for bound, which is not reset here: the caller sets its start value.
void QvvHierarchyElm::TransformTree(const QvvHierarchyElm* src, QvvHierarchyElm* dst, const TMatrix4<float>& matrix,
                                    Sphere<float>* bound)
{
    const float scale = ScaleOf(matrix);
    for (; src && dst; src = src->nextSibling, dst = dst->nextSibling)
    {
        const bool grow = bound && !dst->firstChild;
        switch (src->Kind())
        {
        case HELM_SPHF32:
        {
            const auto& from = *static_cast<const Sphere<float>*>(src->data);
            auto& to = *static_cast<Sphere<float>*>(dst->data);
            const KvVec3f c = KvMat4MapPoint(matrix, {from.x, from.y, from.z});
            to = {c.x, c.y, c.z, scale * from.r};
            if (grow)
                GrowBound(bound, c, to.r);
            break;
        }
        case HELM_SPHI32:
        {
            const auto& from = *static_cast<const Sphere<int32_t>*>(src->data);
            auto& to = *static_cast<Sphere<int32_t>*>(dst->data);
            const KvVec3f c = KvMat4MapPoint(matrix, {float(from.x), float(from.y), float(from.z)});
            // A radius of 2.9 becomes 2. The bound takes the truncated sphere, since that is the
            // one stored.
            to = {kvphys::TruncToInt(c.x), kvphys::TruncToInt(c.y), kvphys::TruncToInt(c.z), kvphys::TruncToInt(scale * float(from.r))};
            if (grow)
                GrowBound(bound, {float(to.x), float(to.y), float(to.z)}, float(to.r));
            break;
        }
        case HELM_CAPSF32:
        {
            const auto& from = *static_cast<const Capsule<float>*>(src->data);
            auto& to = *static_cast<Capsule<float>*>(dst->data);
            // Both ends are mapped and the axis measured anew, so the length follows the stretch
            // along the axis. from.p0 is read again after to.p0 is written, so the two must not be
            // one record.
            to.p0 = KvMat4MapPoint(matrix, from.p0);
            const KvVec3f axis = KvMat4MapPoint(matrix, from.p0 + from.dir * from.length) - to.p0;
            const float length = Length(axis);
            if (length >= 1e-6f)
            {
                to.dir = axis / length;
                to.length = length;
            }
            else
            {
                // A collapsed axis gets a stand-by direction, so that dir keeps the unit length
                // the capsule test relies on.
                to.dir = {1.0f, 0.0f, 0.0f};
                to.length = 1e-6f;
            }
            to.radius = scale * from.radius;
            if (grow)
            {
                GrowBound(bound, to.p0, to.radius);
                GrowBound(bound, to.p0 + to.dir * to.length, to.radius);
            }
            break;
        }
        default:
        {
            const auto& from = *static_cast<const QvvFacef32*>(src->data);
            auto& to = *static_cast<QvvFacef32*>(dst->data);
            // The corner count comes from dst, whose quad flag is not written here and must
            // already match src.
            for (int i = to.quad ? 3 : 2; i >= 0; --i)
            {
                to.vertex[i] = KvMat4MapPoint(matrix, from.vertex[i]);
                // The edge is brought to length 1 before the mapping, not after, so a scale of 2
                // leaves it with length 2. The tiny term avoids dividing by zero.
                to.edgeDir[i] = MapDirection(matrix, from.edgeDir[i] / (Length(from.edgeDir[i]) + 1e-18f));
                if (grow)
                {
                    const KvVec3f d = to.vertex[i] - KvVec3f{bound->x, bound->y, bound->z};
                    const float d2 = d.x * d.x + d.y * d.y + d.z * d.z;
                    // For faces only the radius grows and the centre stays. With radius 2 and a
                    // corner 3 away, 9 exceeds 4.00001 and the radius becomes 3.
                    if (d2 > bound->r * bound->r + 1e-5f)
                        bound->r = std::sqrt(d2);
                }
            }
            const KvVec3f n = MapDirection(matrix, from.normal);
            to.normal = n / (Length(n) + 1e-18f);
            break;
        }
        }
        if (src->firstChild)
            TransformTree(src->firstChild, dst->firstChild, matrix, bound);
    }
}

// The box of the element's own shape, children left out. A node gives the inside-out empty box.
AABB3f* QvvHierarchyElm::GetElementBox(AABB3f* out, const QvvHierarchyElm* elem)
{
    *out = kEmptyBox;
    switch (elem->Kind())
    {
    case HELM_SPHF32:
    {
        const auto& s = *static_cast<const Sphere<float>*>(elem->data);
        ExtendBySphere(*out, {s.x, s.y, s.z}, s.r);
        break;
    }
    case HELM_SPHI32:
    {
        const auto& s = *static_cast<const Sphere<int32_t>*>(elem->data);
        ExtendBySphere(*out, {float(s.x), float(s.y), float(s.z)}, float(s.r));
        break;
    }
    case HELM_CAPSF32:
    {
        const auto& c = *static_cast<const Capsule<float>*>(elem->data);
        // The boxes of both end spheres cover the capsule: from the origin along x with length 4
        // and radius 1, x runs from -1 to 5.
        ExtendBySphere(*out, c.p0, c.radius);
        ExtendBySphere(*out, c.p0 + c.dir * c.length, c.radius);
        break;
    }
    case HELM_FACEF32:
    {
        const auto& f = *static_cast<const QvvFacef32*>(elem->data);
        for (int i = 0; i < (f.quad ? 4 : 3); ++i)
            ExtendBySphere(*out, f.vertex[i], 0.0f);
        break;
    }
    default:
        break;
    }
    return out;
}

// With leavesOnly, the shapes of elements that have children are left out. The recursion goes as
// deep as the tree.
AABB3f* QvvHierarchyElm::GetTreeBox(AABB3f* out, const QvvHierarchyElm* chain, bool leavesOnly)
{
    *out = kEmptyBox;
    for (; chain; chain = chain->nextSibling)
    {
        AABB3f box;
        if (chain->firstChild)
        {
            if (!leavesOnly && GetElementBox(&box, chain)->maxX >= box.minX)
                Merge(*out, box);
            Merge(*out, *GetTreeBox(&box, chain->firstChild, leavesOnly));
        }
        else if (GetElementBox(&box, chain)->maxX >= box.minX)
            Merge(*out, box);
    }
    return out;
}

bool QvVolumeCDTest(const Sphere<float>& prim, const QvvHierarchyElm& elem, float swell)
{
    const KvVec3f c{prim.x, prim.y, prim.z};
    const auto spheresOverlap = [&](const KvVec3f& e, float re) {
        const KvVec3f d = c - e;
        const float reach = swell + prim.r + re;
        // Squares are compared, which saves the root, and touching is no hit: with radii 1 and 2
        // and swell 0.5 the reach is 3.5, so a distance of 3 hits (9 against 12.25) and 3.5 does
        // not.
        return reach * reach > KvDot(d, d);
    };
    switch (elem.Kind())
    {
    case HELM_NODE:
        return false;
    case HELM_SPHF32:
    {
        const auto& s = *static_cast<const Sphere<float>*>(elem.data);
        return spheresOverlap({s.x, s.y, s.z}, s.r);
    }
    case HELM_SPHI32:
    {
        const auto& s = *static_cast<const Sphere<int32_t>*>(elem.data);
        return spheresOverlap({float(s.x), float(s.y), float(s.z)}, float(s.r));
    }
    case HELM_CAPSF32:
    {
        const auto& cap = *static_cast<const Capsulef*>(elem.data);
        // Swell and capsule radius are truncated each before they add up (in
        // 64 bits: each may saturate).
        const float w = float(int64_t{kvphys::TruncToInt(swell)} + kvphys::TruncToInt(cap.radius)) + prim.r;
        // For example, swell 0.9, capsule radius 2.7 and sphere radius 1.5 give w = 0 + 2 + 1.5 =
        // 3.5.
        const KvVec3f d = c - cap.p0;
        // As dir has unit length, the cross product's length is the distance from the axis line.
        const KvVec3f off = KvCross(d, cap.dir);
        if (KvDot(off, off) > w * w)
            return false;
        const float t = KvDot(d, cap.dir);
        if (t < -w || t > w + cap.length)
            return false;
        // From the nearest point of the axis segment to the sphere's centre. Here touching is a
        // hit, unlike between two spheres.
        const KvVec3f q = cap.p0 + cap.dir * std::clamp(t, 0.0f, cap.length) - c;
        return KvDot(q, q) <= w * w;
    }
    case HELM_FACEF32:
        return QvVolumeCDTest(prim, *static_cast<const QvvFacef32*>(elem.data), kvphys::TruncToInt(swell)) != 0;
    default:
        return false;
    }
}

// Goes depth first in sibling order and stops at the first hit. Unless leavesOnly is set, an
// element's own shape is tried before its children; a miss there does not skip them, so a parent's
// shape need not enclose its children. The result points into the tree, and null means no hit.
const QvvHierarchyElm* QvVolumeCDTestFirst(const Sphere<float>& prim, const QvvHierarchyElm* chain, bool leavesOnly,
                                           float swell)
{
    for (; chain; chain = chain->nextSibling)
    {
        if (chain->firstChild)
        {
            if (!leavesOnly && QvVolumeCDTest(prim, *chain, swell))
                return chain;
            if (const QvvHierarchyElm* found = QvVolumeCDTestFirst(prim, chain->firstChild, leavesOnly, swell))
                return found;
        }
        else if (QvVolumeCDTest(prim, *chain, swell))
            return chain;
    }
    return nullptr;
}
