#pragma once

// Hierarchies of collision volumes: trees of QvvHierarchyElm whose elements
// carry a sphere, capsule or face record (HELM_NODE elements only group).
// A hierarchy is the first element of its root chain; an element with
// children is interior (its record bounds everything below it), one without
// is a leaf. Creating, copying, freeing, transforming into world space and
// bounding boxes. Copies and frees walk sibling chains and child trees
// without recursion, so long chains need no deep stack; a failed Create,
// CopyElement or CopyTree leaves nothing allocated.
//
// Physics thread only.

#include "kvPhys/CDVolume.h"
#include "kv_t/Geometry.h"

#include <cstdint>

enum : uint32_t
{
    HELM_NODE = 0,
    HELM_SPHF32 = 1,
    HELM_SPHI32 = 2,
    HELM_CAPSF32 = 3,
    HELM_FACEF32 = 4,
};

struct QvvHierarchyElm
{
    uint32_t kind; // bits 0-4
    void* data;
    QvvHierarchyElm* firstChild;
    QvvHierarchyElm* nextSibling;

    uint32_t Kind() const { return kind & 31u; }

    // A new element with the given links and a record copied from source
    // (as the pool hands it out without one); HELM_NODE gets none. Null when
    // the pools run dry.
    static QvvHierarchyElm* Create(int kind, QvvHierarchyElm* nextSibling, QvvHierarchyElm* firstChild,
                                   const void* source);
    // Frees the element, its sibling chain and everything below them.
    static void FreeTree(QvvHierarchyElm* elem);
    // A copy of the element's sibling chain and everything below, or null.
    static QvvHierarchyElm* CopyTree(const QvvHierarchyElm* src);
    // The element with its kind word and record, without links, or null.
    static QvvHierarchyElm* CopyElement(const QvvHierarchyElm* src);
    // Writes into dst (a copy of src) src's records mapped by the row-vector
    // matrix, radii scaled by the longest of its axes; grows bound's radius,
    // centre kept, to hold every leaf.
    static void TransformTree(const QvvHierarchyElm* src, QvvHierarchyElm* dst, const TMatrix4<float>& matrix,
                              Sphere<float>* bound);
    // The box of the chain and everything below (empty: min 1e36, max -1e36);
    // with leavesOnly the interior records are left out.
    static AABB3f* GetTreeBox(AABB3f* out, const QvvHierarchyElm* chain, bool leavesOnly);
    static AABB3f* GetElementBox(AABB3f* out, const QvvHierarchyElm* elem);
};

// The element's record read as the kind it holds (HELM_SPHF32, HELM_SPHI32,
// HELM_CAPSF32); the caller has checked the kind.
inline const Sphere<float>& SphF(const QvvHierarchyElm& e)
{
    return *static_cast<const Sphere<float>*>(e.data);
}
inline const Sphere<int32_t>& SphI(const QvvHierarchyElm& e)
{
    return *static_cast<const Sphere<int32_t>*>(e.data);
}
inline const Capsulef& Caps(const QvvHierarchyElm& e)
{
    return *static_cast<const Capsulef*>(e.data);
}

// Whether the sphere grown by swell overlaps the element's record; a
// HELM_NODE never does.
bool QvVolumeCDTest(const Sphere<float>& prim, const QvvHierarchyElm& elem, float swell);
// The first element in depth-first order that the sphere overlaps, or null.
// With leavesOnly false an interior element is a find of its own; a failed
// interior test does not prune the search below it.
const QvvHierarchyElm* QvVolumeCDTestFirst(const Sphere<float>& prim, const QvvHierarchyElm* chain, bool leavesOnly,
                                           float swell);
