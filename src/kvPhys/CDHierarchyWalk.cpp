/*
 * Takes a primitive depth first through a chain of elements, or two chains against each other. The
 * template Walk holds the one traversal; a small struct per primitive kind supplies Bound, which
 * decides whether a subtree is entered, and Leaf, which registers contacts or hits. Two
 * hierarchies are opened in turn by PairWithChain until one side is a leaf, whose record then
 * walks the other side's chain as a primitive. orie travels along and is turned to 1 - orie when
 * the two sides change places. Some pair tests leave their results in the shared CDScratch, which
 * must be used before the next test runs.
 */
#include "kvPhys/CDHierarchyWalk.h"

#include "kvPhys/CDBox.h"
#include "kvPhys/CDFace.h"
#include "kvPhys/CDPairTests.h"
#include "kvPhys/CDSphereCapsule.h"

#include <cmath>
#include <type_traits>

namespace
{
// An element's record seen as a sphere (integer spheres converted).
struct Ball
{
    KvVec3f centre;
    float radius;
};

Ball BallOf(const Sphere<float>& s)
{
    return {{s.x, s.y, s.z}, s.r};
}

// Exact up to 16777216 (2 to the 24th); beyond that float rounds, so 16777217 becomes 16777216.
Ball BallOf(const Sphere<int32_t>& s)
{
    return {{float(s.x), float(s.y), float(s.z)}, float(s.r)};
}

// No check of the kind is made: calling it on anything but a HELM_FACEF32 element would read a
// different record as a face.
const QvvFacef32& Face(const QvvHierarchyElm& e)
{
    return *static_cast<const QvvFacef32*>(e.data);
}

// The element's sphere: float spheres directly, integer ones converted.
Ball ElemBall(const QvvHierarchyElm& e)
{
    // Whatever is not a float sphere is read as an integer one, so callers must have ruled out
    // capsules, faces and nodes.
    return e.Kind() == HELM_SPHF32 ? BallOf(SphF(e)) : BallOf(SphI(e));
}

float DistSq(const KvVec3f& a, const KvVec3f& b)
{
    const KvVec3f d = a - b;
    return KvDot(d, d);
}

// Strict unless both are integer spheres, which may touch.
bool BallsMeet(float reach, float dSq, bool inclusive)
{
    // Counts every sphere pair, from bounds and leaves alike. With a reach of 6 and centres 6
    // apart, both squares are 36: the inclusive form accepts, the strict one does not.
    CountCDStat(kCDStatSphereSphere);
    return inclusive ? reach * reach >= dSq : reach * reach > dSq;
}

float Swell(const QvCDRec& rec)
{
    return float(rec.swellInt);
}

// The leaf contact of a sphere primitive and a sphere element.
int SpherePairContact(const Ball& prim, const Ball& elem, QvCDRec& rec, int orie)
{
    // Radii 2 and 3 with a swell of 1 and centres 5 apart give a reach of 6, a distance of 5.0001
    // and a depth of 0.9999. Exact touch is accepted here for both sphere kinds.
    const float reach = prim.radius + elem.radius + Swell(rec);
    const float dSq = DistSq(prim.centre, elem.centre);
    if (!BallsMeet(reach, dSq, true))
        return 0;
    // The small addition keeps the distance above zero when the centres coincide. Distance and
    // depth are stored before AddSphereContact, whose arguments carry neither.
    CDScratch.distance = std::sqrt(dSq) + 1e-4f;
    CDScratch.depth = reach - CDScratch.distance;
    rec.AddSphereContact(prim.centre, prim.radius, elem.centre, elem.radius, orie);
    return 1;
}

// The primitive kinds: Bound is the interior test, Leaf the intersection.
struct CapsuleWalk
{
    // Held by reference, as in the other walk structs, so the primitive must outlive the walk.
    const Capsulef& p;

    bool Bound(const QvvHierarchyElm& e, QvCDRec& rec) const
    {
        switch (e.Kind())
        {
        case HELM_SPHF32:
        case HELM_SPHI32:
        {
            const Ball b = ElemBall(e);
            // The sphere is reduced to its centre and its radius moved into the reach, so a point
            // test against the capsule is enough.
            return QvVolumeCDTestCapsPoint(b.centre, Swell(rec) + b.radius, p);
        }
        case HELM_CAPSF32:
            return QvVolumeCDTestCapsCaps(p, Caps(e), rec.swellInt, false);
        // Walk lets through spheres, capsules and faces alone, so the default branches of these
        // switches stand for a face.
        default:
            return QvVolumeCDTest(p, Face(e), rec.swellInt) != 0;
        }
    }
    int Leaf(const QvvHierarchyElm& e, QvCDRec& rec, int orie) const
    {
        switch (e.Kind())
        {
        case HELM_SPHF32:
        case HELM_SPHI32:
        {
            const Ball b = ElemBall(e);
            // The routine takes the sphere first, and here that is the element and not the
            // primitive, hence the turned orie.
            return QvVolumeCDIsectSphereCaps(b.centre, b.radius, p, rec, 1 - orie, false);
        }
        case HELM_CAPSF32:
        {
            const Capsulef& c = Caps(e);
            // Passing true asks for the closest points. The lines below read distanceSq, closestA
            // and closestB from CDScratch at once, so no other test may come between.
            if (!QvVolumeCDTestCapsCaps(p, c, rec.swellLeft, true))
                return 0;
            // Matters only for tiny distances: 0 becomes 1e-8, while at a distance of 1 the
            // addition is lost in float rounding.
            CDScratch.distance = std::sqrt(CDScratch.distanceSq) + 1e-8f;
            CDScratch.depth = c.radius + p.radius + Swell(rec) - CDScratch.distance;
            rec.AddSphereContact(CDScratch.closestA, p.radius, CDScratch.closestB, c.radius, orie);
            return 1;
        }
        default:
            return QvVolumeCDIsect(p, Face(e), rec, 1 - orie);
        }
    }
};

// Keeps the sphere in its own type instead of a Ball, because the face routines have an overload
// for each type and Bound must know whether both sides are integer.
template <class S>
struct SphereWalk
{
    const S& s;

    bool Bound(const QvvHierarchyElm& e, QvCDRec& rec) const
    {
        const Ball p = BallOf(s);
        switch (e.Kind())
        {
        case HELM_SPHF32:
        case HELM_SPHI32:
        {
            const Ball b = ElemBall(e);
            // Two integer spheres exactly at reach still open the subtree; as soon as one side is
            // float, exact touch prunes it.
            const bool inclusive = std::is_same_v<S, Sphere<int32_t>> && e.Kind() == HELM_SPHI32;
            return BallsMeet(p.radius + Swell(rec) + b.radius, DistSq(p.centre, b.centre), inclusive);
        }
        case HELM_CAPSF32:
            return QvVolumeCDTestCapsPoint(p.centre, Swell(rec) + p.radius, Caps(e));
        default:
            return QvVolumeCDTest(s, Face(e), rec.swellInt) != 0;
        }
    }
    int Leaf(const QvvHierarchyElm& e, QvCDRec& rec, int orie) const
    {
        const Ball p = BallOf(s);
        switch (e.Kind())
        {
        case HELM_SPHF32:
        case HELM_SPHI32:
            return SpherePairContact(p, ElemBall(e), rec, orie);
        case HELM_CAPSF32:
            return QvVolumeCDIsectSphereCaps(p.centre, p.radius, Caps(e), rec, orie, false);
        default:
            return QvVolumeCDIsect(s, Face(e), rec, orie);
        }
    }
};

struct SegmentWalk
{
    const KvCDSegment& s;

    bool Bound(const QvvHierarchyElm& e, QvCDRec& rec) const
    {
        switch (e.Kind())
        {
        case HELM_SPHF32:
            return QvVolumeCDTestSegSphere(s, SphF(e), rec.swellInt);
        case HELM_SPHI32:
            return QvVolumeCDTestSegSphi(s, SphI(e), rec.swellInt);
        case HELM_CAPSF32:
            // The segment becomes a capsule of radius 0, so the capsule pair test serves as its
            // bound. The element is passed first here, the reverse of CapsuleWalk.
            return QvVolumeCDTestCapsCaps(Caps(e), Capsulef{s.origin, s.dir, s.length, 0.0f}, rec.swellInt, false);
        default:
            return QvVolumeCDTest(s, Face(e), rec.swellInt) != 0;
        }
    }
    int Leaf(const QvvHierarchyElm& e, QvCDRec& rec, int orie) const
    {
        switch (e.Kind())
        {
        case HELM_SPHF32:
            return QvVolumeCDIsect(s, SphF(e), rec);
        case HELM_SPHI32:
            return QvVolumeCDIsectSegSphi(s, SphI(e), rec);
        case HELM_CAPSF32:
            CountCDStat(kCDStatSegCaps);
            return QvVolumeCDIsect(s, Caps(e), rec);
        default:
            return QvVolumeCDIsect(s, Face(e), rec, orie);
        }
    }
};

// A point behaves as a sphere of radius 0, which is how it is handed to the capsule routine in
// Leaf.
struct PointWalk
{
    const KvVec3f& p;

    bool Bound(const QvvHierarchyElm& e, QvCDRec& rec) const
    {
        switch (e.Kind())
        {
        case HELM_SPHF32:
        case HELM_SPHI32:
        {
            CountCDStat(kCDStatPointSphere);
            const Ball b = ElemBall(e);
            const float reach = b.radius + Swell(rec);
            return reach * reach > DistSq(p, b.centre);
        }
        case HELM_CAPSF32:
            return QvVolumeCDTestCapsPoint(p, Swell(rec), Caps(e));
        default:
            return QvVolumeCDTest(p, Face(e), rec.swellInt) != 0;
        }
    }
    int Leaf(const QvvHierarchyElm& e, QvCDRec& rec, int orie) const
    {
        switch (e.Kind())
        {
        case HELM_SPHF32:
        case HELM_SPHI32:
        {
            const Ball b = ElemBall(e);
            return QvVolumeCDIsectPointSphere(p, b.centre, b.radius, rec, orie);
        }
        case HELM_CAPSF32:
            return QvVolumeCDIsectSphereCaps(p, 0.0f, Caps(e), rec, orie, false);
        default:
            // The face routine has no contact for points and returns 0, so a face leaf adds
            // nothing to the count.
            return QvVolumeCDIsect(p, Face(e), rec, orie);
        }
    }
};

struct BoxWalk
{
    const QvCDOBBm4& box;

    // The box routines take float spheres, so an integer sphere is converted for the length of the
    // call.
    static Sphere<float> FloatSphere(const QvvHierarchyElm& e)
    {
        const Ball b = ElemBall(e);
        return {b.centre.x, b.centre.y, b.centre.z, b.radius};
    }
    bool Bound(const QvvHierarchyElm& e, QvCDRec& rec) const
    {
        switch (e.Kind())
        {
        case HELM_SPHF32:
        case HELM_SPHI32:
            return QvVolumeCDTestSphereBox(FloatSphere(e), box, rec.swellInt);
        case HELM_CAPSF32:
            return QvVolumeCDTestCapsBox(Caps(e), box, rec.swellInt);
        default:
            // The box test against a face is not served and returns 0, so whatever hangs below a
            // face element is pruned for a box.
            return QvVolumeCDTest(box, Face(e), rec.swellInt) != 0;
        }
    }
    int Leaf(const QvvHierarchyElm& e, QvCDRec& rec, int orie) const
    {
        switch (e.Kind())
        {
        case HELM_SPHF32:
        case HELM_SPHI32:
            return QvVolumeCDIsectSphereBox(FloatSphere(e), box, rec, 1 - orie);
        case HELM_CAPSF32:
            return _QvVolumeCDCapsBoxIsect(Caps(e), box, rec, 1 - orie);
        default:
            return QvVolumeCDIsect(box, Face(e), rec, orie);
        }
    }
};

// The face routines expect the face as second argument, so the element takes the primitive's place
// and Leaf turns orie for spheres and capsules. Face against face is not served: Bound prunes and
// Leaf returns 0.
struct FaceWalk
{
    const QvvFacef32& face;

    bool Bound(const QvvHierarchyElm& e, QvCDRec& rec) const
    {
        switch (e.Kind())
        {
        case HELM_SPHF32:
            return QvVolumeCDTest(SphF(e), face, rec.swellInt) != 0;
        case HELM_SPHI32:
            return QvVolumeCDTest(SphI(e), face, rec.swellInt) != 0;
        case HELM_CAPSF32:
            return QvVolumeCDTest(Caps(e), face, rec.swellInt) != 0;
        default:
            return QvVolumeCDTest(Face(e), face, rec.swellInt) != 0;
        }
    }
    int Leaf(const QvvHierarchyElm& e, QvCDRec& rec, int orie) const
    {
        switch (e.Kind())
        {
        case HELM_SPHF32:
            return QvVolumeCDIsect(SphF(e), face, rec, 1 - orie);
        case HELM_SPHI32:
            return QvVolumeCDIsect(SphI(e), face, rec, 1 - orie);
        case HELM_CAPSF32:
            return QvVolumeCDIsect(Caps(e), face, rec, 1 - orie);
        default:
            return QvVolumeCDIsect(Face(e), face, rec, orie);
        }
    }
};

// Relies on the order of the kind values: the served kinds must lie between HELM_SPHF32 and
// HELM_FACEF32, with HELM_NODE outside. A new kind placed between them would reach the default
// branches and be read as a face.
bool Walkable(const QvvHierarchyElm& e)
{
    return e.Kind() >= HELM_SPHF32 && e.Kind() <= HELM_FACEF32;
}

// An element with children only decides whether they are visited and registers nothing itself;
// contacts come from leaves. The recursion is as deep as the tree, and a null chain gives 0. The
// record's limit is not looked at, so all siblings are visited even when it is full.
template <class W>
int Walk(const W& w, const QvvHierarchyElm* chain, QvCDRec& rec, int orie)
{
    int count = 0;
    for (; chain; chain = chain->nextSibling)
    {
        if (!Walkable(*chain))
            continue;
        if (chain->firstChild)
        {
            if (w.Bound(*chain, rec))
                count += Walk(w, chain->firstChild, rec, orie);
        }
        else
            count += w.Leaf(*chain, rec, orie);
    }
    return count;
}

// The element's record walks the chain as a primitive.
int WalkWithRecord(const QvvHierarchyElm& e, const QvvHierarchyElm* chain, QvCDRec& rec, int orie)
{
    // Uses the element's own record and ignores its children, so callers pass leaves. A node gives
    // 0.
    switch (e.Kind())
    {
    case HELM_SPHF32:
        return Walk(SphereWalk<Sphere<float>>{SphF(e)}, chain, rec, orie);
    case HELM_SPHI32:
        return Walk(SphereWalk<Sphere<int32_t>>{SphI(e)}, chain, rec, orie);
    case HELM_CAPSF32:
        return Walk(CapsuleWalk{Caps(e)}, chain, rec, orie);
    case HELM_FACEF32:
        return Walk(FaceWalk{Face(e)}, chain, rec, orie);
    default:
        return 0;
    }
}

bool IsSphere(const QvvHierarchyElm& e)
{
    return e.Kind() == HELM_SPHF32 || e.Kind() == HELM_SPHI32;
}

// For a capsule only the radius counts, not the length: a capsule of radius 10 and length 100
// ranks below a sphere of radius 12. Faces and nodes must not get here; PairWithChain asks
// InteriorsMeet first.
float Radius(const QvvHierarchyElm& e)
{
    return e.Kind() == HELM_CAPSF32 ? Caps(e).radius : ElemBall(e).radius;
}

// Whether two interior elements meet; faces and nodes never do.
bool InteriorsMeet(const QvvHierarchyElm& a, const QvvHierarchyElm& b, const QvCDRec& rec)
{
    // Sorts the pair into capsule with capsule, capsule with sphere in either order, and sphere
    // with sphere. In the mixed cases the sphere's radius joins the swell and its centre is tested
    // as a point.
    const bool aCaps = a.Kind() == HELM_CAPSF32, bCaps = b.Kind() == HELM_CAPSF32;
    if (!(IsSphere(a) || aCaps) || !(IsSphere(b) || bCaps))
        return false;
    if (aCaps && bCaps)
        return QvVolumeCDTestCapsCaps(Caps(a), Caps(b), rec.swellInt, false);
    if (bCaps)
        return QvVolumeCDTestCapsPoint(ElemBall(a).centre, Swell(rec) + ElemBall(a).radius, Caps(b));
    if (aCaps)
        return QvVolumeCDTestCapsPoint(ElemBall(b).centre, Swell(rec) + ElemBall(b).radius, Caps(a));
    const Ball ba = ElemBall(a), bb = ElemBall(b);
    const bool inclusive = a.Kind() == HELM_SPHI32 && b.Kind() == HELM_SPHI32;
    return BallsMeet(ba.radius + Swell(rec) + bb.radius, DistSq(ba.centre, bb.centre), inclusive);
}

// One element of the first hierarchy against a chain of the second.
int PairWithChain(const QvvHierarchyElm& a, const QvvHierarchyElm* chainB, QvCDRec& rec, int orie)
{
    // With a leaf on this side, the other chain can be walked in the ordinary way, bounds
    // included.
    if (!a.firstChild)
        return WalkWithRecord(a, chainB, rec, orie);
    int count = 0;
    for (const QvvHierarchyElm* b = chainB; b; b = b->nextSibling)
    {
        if (!InteriorsMeet(a, *b, rec))
            continue;
        // When b is a leaf or a is larger, b takes the first place against the children of a, and
        // orie turns because the sides swap. With a of radius 8 and b of radius 5, a is opened and
        // b meets its children; a child of radius 5 then ties with b and is itself opened, since
        // on equal radii the element from the chain gives way.
        if (!b->firstChild)
            count += WalkWithRecord(*b, a.firstChild, rec, 1 - orie);
        else if (Radius(a) > Radius(*b))
            count += PairWithChain(*b, a.firstChild, rec, 1 - orie);
        else
            count += PairWithChain(a, b->firstChild, rec, orie);
    }
    return count;
}
} // namespace

// This and the primitive overloads below only wrap the argument in its walk struct. The reference
// inside stays valid because the walk ends before the call returns.
int QvVolumeCDIsect(const Capsulef& prim, const QvvHierarchyElm* chain, QvCDRec& cdRec, int orie)
{
    return Walk(CapsuleWalk{prim}, chain, cdRec, orie);
}

int QvVolumeCDIsect(const Sphere<int32_t>& prim, const QvvHierarchyElm* chain, QvCDRec& cdRec, int orie)
{
    return Walk(SphereWalk<Sphere<int32_t>>{prim}, chain, cdRec, orie);
}

int QvVolumeCDIsect(const Sphere<float>& prim, const QvvHierarchyElm* chain, QvCDRec& cdRec, int orie)
{
    return Walk(SphereWalk<Sphere<float>>{prim}, chain, cdRec, orie);
}

int QvVolumeCDIsect(const KvCDSegment& prim, const QvvHierarchyElm* chain, QvCDRec& cdRec, int orie)
{
    return Walk(SegmentWalk{prim}, chain, cdRec, orie);
}

int QvVolumeCDIsect(const KvVec3f& prim, const QvvHierarchyElm* chain, QvCDRec& cdRec, int orie)
{
    return Walk(PointWalk{prim}, chain, cdRec, orie);
}

int QvVolumeCDIsect(const QvCDOBBm4& prim, const QvvHierarchyElm* chain, QvCDRec& cdRec, int orie)
{
    return Walk(BoxWalk{prim}, chain, cdRec, orie);
}

int QvVolumeCDIsect(const QvvFacef32& prim, const QvvHierarchyElm* chain, QvCDRec& cdRec, int orie)
{
    return Walk(FaceWalk{prim}, chain, cdRec, orie);
}

// Each top element of the first chain meets the whole second chain, and the counts are added up.
// Either chain may be null, which gives 0.
int QvVolumeCDIsect(const QvvHierarchyElm* chainA, const QvvHierarchyElm* chainB, QvCDRec& cdRec, int orie)
{
    int count = 0;
    for (; chainA; chainA = chainA->nextSibling)
        count += PairWithChain(*chainA, chainB, cdRec, orie);
    return count;
}
