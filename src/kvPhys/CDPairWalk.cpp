/*
 * Tests one collider primitive, with or without a hierarchy, against a chain of candidate objects
 * and gathers the contacts in a QvCDRec. The scene functions build the chain from the cells around
 * the volume, the single-object functions from one pooled link, and PairWalk consumes it. Each
 * candidate passes cheap filters first, then its type code is checked against its volume
 * structure, and overloads of PreTest and Isect pick the routine for the two shapes. The
 * collider's primitive and hierarchy are template parameters, so a combination without a fitting
 * overload fails to compile.
 */
#include "kvPhys/CDPairWalk.h"

#include "kvPhys/CDBox.h"
#include "kvPhys/CDHierarchyVoxel.h"
#include "kvPhys/CDHierarchyWalk.h"
#include "kvPhys/CDPairTests.h"
#include "kvPhys/CDTypeReport.h"
#include "kvPhys/CDVoxelSegment.h"
#include "kvPhys/KineticProps.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysPool.h"
#include "kvPhys/PhysWorld.h"
#include "kvPhys/VSegmAccessor.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cmath>
#include <mutex>

namespace
{
using EntryLink = SceneCell::EntryLink;

constexpr uint32_t kQvObjDynamic = 1u << 15;
// This is the top bit of the five-bit type code. Candidate turns away objects that have it, so the
// remaining four bits, 0 to 15, can index kCandidateLines.
constexpr uint32_t kQvObjUnsupportedComplex = 1u << 8;

Sphere<int32_t> BoundOf(const _QvObj2_& object)
{
    return {object.position[0], object.position[1], object.position[2], object.radius};
}

Sphere<float> AsFloat(const Sphere<int32_t>& s)
{
    return {float(s.x), float(s.y), float(s.z), float(s.r)};
}

KvVec3f CentreOf(const Sphere<int32_t>& s)
{
    return {float(s.x), float(s.y), float(s.z)};
}

// Pre-tests of the collider primitive against a candidate volume. A radius
// and a swell are summed in 64 bits: a radius read from a broken file may be
// the whole i32 range.
bool PreTest(const Sphere<int32_t>& a, const Sphere<int32_t>& b, int swell)
{
    // The PreTest overloads take the collider's primitive first and the candidate's volume second,
    // and swap them where the routine behind expects another order. A new primitive type needs an
    // overload for each of the three candidate shapes: integer sphere, capsule and box.
    return QvVolumeCDTestSphiSphi(a, b, swell);
}
bool PreTest(const Sphere<int32_t>& a, const Capsulef& b, int swell)
{
    // The sphere shrinks to its centre, and its radius joins the swell as the reach of the
    // capsule-point test.
    return QvVolumeCDTestCapsPointPre(CentreOf(a), float(int64_t(a.r) + swell), b);
}
bool PreTest(const Sphere<int32_t>& a, const QvCDOBBm4& b, int swell)
{
    return QvVolumeCDTestSphereBox(AsFloat(a), b, swell);
}
bool PreTest(const Capsulef& a, const Sphere<int32_t>& b, int swell)
{
    return QvVolumeCDTestCapsPointPre(CentreOf(b), float(int64_t(b.r) + swell), a);
}
bool PreTest(const Capsulef& a, const Capsulef& b, int swell)
{
    return QvVolumeCDTestCapsCapsPre(a, b, swell);
}
bool PreTest(const Capsulef& a, const QvCDOBBm4& b, int swell)
{
    return QvVolumeCDTestCapsBox(a, b, swell);
}
bool PreTest(const QvCDOBBm4& a, const Sphere<int32_t>& b, int swell)
{
    return QvVolumeCDTestSphereBox(AsFloat(b), a, swell);
}
bool PreTest(const QvCDOBBm4& a, const Capsulef& b, int swell)
{
    return QvVolumeCDTestCapsBox(b, a, swell);
}
bool PreTest(const QvCDOBBm4& a, const QvCDOBBm4& b, int swell)
{
    return QvVolumeCDTestBoxBox(a, b, swell);
}
bool PreTest(const Sphere<float>& a, const Sphere<int32_t>& b, int swell)
{
    return QvVolumeCDTestSphfSphi(a, b, swell);
}
bool PreTest(const Sphere<float>& a, const Capsulef& b, int swell)
{
    return QvVolumeCDTestCapsPointPre({a.x, a.y, a.z}, float(swell) + a.r, b);
}
bool PreTest(const Sphere<float>& a, const QvCDOBBm4& b, int swell)
{
    return QvVolumeCDTestSphereBox(a, b, swell);
}
bool PreTest(const KvCDSegment& a, const Sphere<int32_t>& b, int swell)
{
    return QvVolumeCDTestSegSphi(a, b, swell);
}
bool PreTest(const KvCDSegment& a, const Capsulef& b, int swell)
{
    return QvVolumeCDTestSegCaps(a, b, swell);
}
bool PreTest(const KvCDSegment& a, const QvCDOBBm4& b, int swell)
{
    return QvVolumeCDTestSegBox(a, b, swell);
}
bool PreTest(const KvVec3f& a, const Sphere<int32_t>& b, int swell)
{
    return QvVolumeCDTestPointSphi(a, b, swell);
}
bool PreTest(const KvVec3f& a, const Capsulef& b, int swell)
{
    // A point has no radius, so the swell alone is the reach.
    return QvVolumeCDTestCapsPointPre(a, float(swell), b);
}
bool PreTest(const KvVec3f& a, const QvCDOBBm4& b, int swell)
{
    return QvVolumeCDTestPointBox(a, b, swell);
}

// The bounding test of a walk without collider object: the pre-test against
// the candidate's bounding sphere, a capsule without its per-axis rejection.
template <class P>
bool BoundTest(const P& prim, const Sphere<int32_t>& bound, int swell)
{
    return PreTest(prim, bound, swell);
}
// Being no template, this overload wins over the one above for a capsule.
bool BoundTest(const Capsulef& prim, const Sphere<int32_t>& bound, int swell)
{
    return QvVolumeCDTestCapsPoint(CentreOf(bound), float(int64_t(bound.r) + swell), prim);
}

// Intersections of the collider primitive with a simple candidate volume.
void Isect(const Sphere<int32_t>& a, const Sphere<int32_t>& b, QvCDRec& rec)
{
    // The last argument of the contact routines is 0 where the collider's primitive is passed
    // first and 1 where the candidate is. Whoever swaps the arguments must swap this value too, or
    // the sides of the contact are exchanged.
    QvVolumeCDIsect(a, b, rec, 0);
}
void Isect(const Sphere<int32_t>& a, const Capsulef& b, QvCDRec& rec)
{
    QvVolumeCDIsectSphereCaps(CentreOf(a), float(a.r), b, rec, 0, true);
}
void Isect(const Sphere<int32_t>& a, const QvCDOBBm4& b, QvCDRec& rec)
{
    QvVolumeCDIsectSphereBox(AsFloat(a), b, rec, 0);
}
void Isect(const Capsulef& a, const Sphere<int32_t>& b, QvCDRec& rec)
{
    // The candidate's sphere goes first here, hence the 1.
    QvVolumeCDIsectSphereCaps(CentreOf(b), float(b.r), a, rec, 1, true);
}
void Isect(const Capsulef& a, const Capsulef& b, QvCDRec& rec)
{
    QvVolumeCDIsect(a, b, rec, 0);
}
void Isect(const Capsulef& a, const QvCDOBBm4& b, QvCDRec& rec)
{
    _QvVolumeCDCapsBoxIsect(a, b, rec, 0);
}
void Isect(const QvCDOBBm4& a, const Sphere<int32_t>& b, QvCDRec& rec)
{
    QvVolumeCDIsectSphereBox(AsFloat(b), a, rec, 1);
}
void Isect(const QvCDOBBm4& a, const Capsulef& b, QvCDRec& rec)
{
    _QvVolumeCDCapsBoxIsect(b, a, rec, 1);
}
void Isect(const QvCDOBBm4& a, const QvCDOBBm4& b, QvCDRec& rec)
{
    _QvVolumeCDBoxBoxIsect(a, b, rec, 0);
}
void Isect(const Sphere<float>& a, const Sphere<int32_t>& b, QvCDRec& rec)
{
    QvVolumeCDIsect(a, b, rec, 0);
}
void Isect(const Sphere<float>& a, const Capsulef& b, QvCDRec& rec)
{
    QvVolumeCDIsectSphereCaps({a.x, a.y, a.z}, a.r, b, rec, 0, true);
}
void Isect(const Sphere<float>& a, const QvCDOBBm4& b, QvCDRec& rec)
{
    QvVolumeCDIsectSphereBox(a, b, rec, 0);
}
void Isect(const KvCDSegment& a, const Sphere<int32_t>& b, QvCDRec& rec)
{
    QvVolumeCDIsect(a, b, rec);
}
void Isect(const KvCDSegment& a, const Capsulef& b, QvCDRec& rec)
{
    QvVolumeCDIsectSegCaps(a, b, rec);
}
void Isect(const KvCDSegment& a, const QvCDOBBm4& b, QvCDRec& rec)
{
    QvVolumeCDIsectSegBox(a, b, rec);
}
void Isect(const KvVec3f& a, const Sphere<int32_t>& b, QvCDRec& rec)
{
    QvVolumeCDIsectPointSphere(a, CentreOf(b), float(b.r), rec, 0);
}
void Isect(const KvVec3f& a, const Capsulef& b, QvCDRec& rec)
{
    // A point is measured against a capsule as a sphere of radius 0.
    QvVolumeCDIsectSphereCaps(a, 0.0f, b, rec, 0, true);
}
// A point inside a box is not measured.
void Isect(const KvVec3f&, const QvCDOBBm4&, QvCDRec&) {}

// A simple candidate volume against the collider's hierarchy: the
// candidate comes first.
template <class V>
void IsectHierarchy(const QvvHierarchyElm* hierarchy, const V& volume, QvCDRec& rec)
{
    // The 1 marks the first argument as the collidee, as in the Isect overloads.
    QvVolumeCDIsect(volume, hierarchy, rec, 1);
}

// The per-instance limiters of a walk: self-collisions and candidate types.
template <class P, bool kHierarchy>
struct WalkLimiters
{
    // Being static members of a template, these are shared by all walks with the same primitive
    // type and the same choice of hierarchy, not kept per PairWalk object.
    static inline kvphys::CDRateLimiter self;
    static inline kvphys::CDRateLimiter types;
};

// Lines of the candidate type reports by code (simple + 4 x complex).
constexpr int kCandidateLines[16] = {0, 370, 385, 401, 424, 442, 460, 480, 424, 442, 460, 480, 501, 519, 537, 555};
constexpr uint32_t kSimpleKindOfCode[4] = {CDV_SIMPLE_NONE, CDV_SIMPLE_SPHI32, CDV_SIMPLE_CAPSF32, CDV_SIMPLE_OBBM4};

// Whether the structure holds what the candidate's code promises.
bool VolumeMatches(uint32_t code, const _KvCDVolumeStruc* vs)
{
    // Code 0 stands for the bounding sphere alone, so a missing structure is fine. That also means
    // entry 0 of kCandidateLines is never used for a mismatch.
    if (code == 0)
        return true;
    if (!vs)
        return false;
    // Code 13, for example, splits into simple type 1 and complex type 3, an integer sphere around
    // a voxel segment; a mismatch is reported with 519.
    const uint32_t simple = code & 3u, complex = code >> 2;
    if (simple != 0 && (vs->SimpleKind() != kSimpleKindOfCode[simple] || !vs->simple))
        return false;
    if (complex == 0)
        return true;
    // Complex types 1 and 2 are both stored as a hierarchy, type 3 as a voxel segment.
    const uint32_t wanted = complex == 3 ? CDV_COMPLEX_VSEGM : CDV_COMPLEX_HIERARCHY;
    return vs->ComplexKind() == wanted && vs->complex;
}

// The layer a segment's source word names, when it has both LODs the
// accessor reads.
ke::database::ILayer* SegmentLayer(const QvObjWorld& world, const _KvVSegm& segment)
{
    // The low half of the source word is the collection slot, the high half the layer index:
    // 0x00030002 means layer 3 of collection 2. The slot is checked before it is used, and the
    // layer and both LODs are looked up through the checked getters.
    const uint32_t slot = segment.source & 0xffffu;
    const int32_t layerIndex = int32_t(segment.source >> 16);
    if (slot >= uint32_t(QvObjWorld::kCollectionCount))
        return nullptr;
    ke::database::LayerManager* manager = world.GetCollection(int(slot));
    if (!manager)
        return nullptr;
    ke::database::ILayer* layer = manager->GetLayerChecked(layerIndex);
    const uint32_t lod = KvVSegmLod(segment);
    if (!layer || !layer->GetLodChecked(lod) || !layer->GetLodChecked(lod + 1))
        return nullptr;
    return layer;
}

// One walk over one chain. The primitive is held by reference and must outlive the walk.
// kHierarchy decides at compile time whether complex candidates and simple volumes meet the
// hierarchy or the primitive itself; with a hierarchy the primitive serves only as the pre-test in
// front of it.
template <class P, bool kHierarchy>
class PairWalk
{
public:
    // The collider may be null, as in the segment, sphere and point tests; its bound then stays
    // empty and Candidate uses the primitive instead. m_row is looked up through m_physics, so
    // m_physics must stay declared before it.
    PairWalk(_QvObj2_* collider, int32_t classIndex, const P& prim, const QvvHierarchyElm* hierarchy, QvCDRec& rec)
        : m_collider(collider), m_prim(prim), m_hierarchy(hierarchy), m_rec(rec), m_swell(rec.swellLeft),
          m_physics(KvPhysWorld::Get()), m_objects(QvObjWorld::Get()), m_row(m_physics.InteractionRow(classIndex))
    {
        if (collider)
            m_colliderBound = BoundOf(*collider);
    }

    // Takes over the chain: every link goes back to the pool, so the caller must not touch the
    // chain afterwards. An empty chain does nothing.
    void Run(EntryLink* chain)
    {
        assert(KvCDOnCollisionThread());
        while (chain)
        {
            _QvObj2_* candidate = chain->value;
            // Value and next are read before the link is given back, since the pool may then reuse
            // it.
            EntryLink* next = chain->next;
            kvphys::PoolGive(chain);
            chain = next;
            // The mark is cleared before the candidate is tested, so that none of the early
            // returns in Candidate can leave it set.
            candidate->flags &= ~kQvObjCollectionMark;
            Candidate(*candidate);
        }
    }

private:
    using Limiters = WalkLimiters<P, kHierarchy>;

    // The filters run from cheap to costly: identity, sleep, bounding spheres, class interaction,
    // and only then the locked lookup of the volume structure. Each failed step drops just this
    // candidate and the walk goes on.
    void Candidate(_QvObj2_& candidate)
    {
        if (&candidate == m_collider)
        {
            kvphys::ReportSelfCollision(candidate, Limiters::self);
            return;
        }
        // Objects without kinetic properties skip the sleep check and are tested.
        const auto* kinetic = static_cast<const KvPhysKineticProps*>(candidate.kineticProps);
        if (kinetic && !kinetic->IsAwake(0.0f))
            return;
        const Sphere<int32_t> bound = BoundOf(candidate);
        // With a collider object the two objects' bounding spheres are compared; without one the
        // primitive is held against the candidate's sphere.
        if (!(m_collider ? QvVolumeCDTestSphiSphi(m_colliderBound, bound, m_swell)
                         : BoundTest(m_prim, bound, m_swell)))
            return;
        if (!m_physics.Interacts(m_row, candidate.classIndex))
            return;
        // Set anew for each candidate that gets this far, ahead of its contacts, so that a value
        // from the previous candidate doesn't carry over.
        m_rec.SetFlag(m_physics.collectNormals && !(candidate.flags & kQvObjDynamic));
        if (m_rec.debugShapes)
        {
            static constexpr float kGreen[4] = {0, 1, 0, 1};
            const int32_t sphere[4] = {bound.x, bound.y, bound.z, bound.r};
            m_rec.debugShapes->AddSphere(sphere, kGreen, 3, 1);
        }

        const _KvCDVolumeStruc* vs;
        {
            std::lock_guard lock(m_objects.cdVolumesMutex);
            vs = QvObjArray::GetValid(m_objects.cdVolumes, candidate.worldVolumeIndex);
        }
        if (candidate.flags & kQvObjUnsupportedComplex)
        {
            kvphys::ReportCollideeTypeError(candidate, vs, 565, Limiters::types);
            return;
        }
        const uint32_t code = candidate.flags >> kQvObjSimpleTypeShift & 15u;
        if (!VolumeMatches(code, vs))
        {
            kvphys::ReportCollideeTypeError(candidate, vs, kCandidateLines[code], Limiters::types);
            return;
        }
        // Must be set before the intersection: contact code such as QvVolumeCDIsectPointSphere
        // copies it to bestCollidee when it registers a hit.
        m_rec.collidee = &candidate;
        switch (code & 3u)
        {
        case 0:
            Simple(bound, code, vs, candidate);
            break;
        case 1:
            Simple(*static_cast<const Sphere<int32_t>*>(vs->simple), code, vs, candidate);
            break;
        case 2:
            Simple(*static_cast<const Capsulef*>(vs->simple), code, vs, candidate);
            break;
        default:
            Simple(*static_cast<const QvCDOBBm4*>(vs->simple), code, vs, candidate);
            break;
        }
    }

    // The candidate's simple volume (its bounding sphere for simple type
    // 0) pre-tests its complex volume or is the intersection's volume.
    template <class V>
    void Simple(const V& volume, uint32_t code, const _KvCDVolumeStruc* vs, const _QvObj2_& candidate)
    {
        // Three ways lead on from here. Code 2 is a bare capsule and is intersected directly; code
        // 6 uses the capsule as a gate to a hierarchy; code 14 uses it as a gate to a voxel
        // segment.
        const uint32_t complex = code >> 2;
        if (complex == 0)
        {
            if constexpr (kHierarchy)
            {
                // The primitive pre-tests the volume before the hierarchy is walked. The branch
                // without a hierarchy needs no such step, as the contact routine does its own
                // overlap test.
                if (PreTest(m_prim, volume, m_swell))
                    IsectHierarchy(m_hierarchy, volume, m_rec);
            }
            else
                Isect(m_prim, volume, m_rec);
            return;
        }
        // For a complex candidate the simple volume only decides whether to go on; no contact is
        // made with it.
        if (!PreTest(m_prim, volume, m_swell))
            return;
        if (complex < 3)
        {
            const auto* hierarchy = static_cast<const QvvHierarchyElm*>(vs->complex);
            if constexpr (kHierarchy)
                QvVolumeCDIsect(m_hierarchy, hierarchy, m_rec, 0);
            else
                QvVolumeCDIsect(m_prim, hierarchy, m_rec, 0);
            return;
        }
        Voxels(*static_cast<_KvVSegm*>(vs->complex), code, candidate);
    }

    // Resolves the segment's layer for each candidate. A source that can't be resolved is reported
    // and the candidate skipped, so the accessor is built only on a layer that has both LODs.
    void Voxels(_KvVSegm& segment, uint32_t code, const _QvObj2_& candidate)
    {
        ke::database::ILayer* layer = SegmentLayer(m_objects, segment);
        if (!layer)
        {
            kvphys::ReportVoxelSegmentSource(candidate, segment.source, kCandidateLines[code], Limiters::types);
            return;
        }
        // An empty brick cache is passed as null.
        KvCDTerrainBtCache* cache = m_physics.brickCache.Count() != 0 ? &m_physics.brickCache : nullptr;
        _KvVSegmAccessor accessor(segment, *layer, cache);
        if constexpr (kHierarchy)
            QvVolumeCDIsect(m_hierarchy, accessor, m_rec, 0);
        else
            QvVolumeCDIsect(m_prim, accessor, m_rec, 0);
    }

    _QvObj2_* m_collider;
    const P& m_prim;
    const QvvHierarchyElm* m_hierarchy;
    QvCDRec& m_rec;
    // Fixed when the walk starts: the pre-tests made by this class keep this value even if a
    // contact changes the record's swellLeft, while the contact routines read the record itself.
    const int m_swell;
    KvPhysWorld& m_physics;
    QvObjWorld& m_objects;
    const uint8_t* m_row;
    Sphere<int32_t> m_colliderBound{};
};

template <class P>
void RunWalk(_QvObj2_* collider, int32_t classIndex, const P& prim, const QvvHierarchyElm* hierarchy,
             EntryLink* chain, QvCDRec& rec)
{
    // Turns the runtime question of a hierarchy into the template argument, so that the walk
    // itself never has to ask for null.
    if (hierarchy)
        PairWalk<P, true>(collider, classIndex, prim, hierarchy, rec).Run(chain);
    else
        PairWalk<P, false>(collider, classIndex, prim, nullptr, rec).Run(chain);
}

// The objects of the cells around the search sphere, marks set for the walk
// to clear.
EntryLink* SceneObjects(const float sphere[4])
{
    return SceneCell::CollectObjChain(QvObjWorld::Get().CellsForSpheref(sphere), false);
}

// One link naming the object, or null.
EntryLink* OneLink(_QvObj2_* object)
{
    // If the pool has no link to give, the result is null and the callers skip the test. Otherwise
    // the walk gives the link back, so callers don't release it.
    auto* link = kvphys::PoolTake<EntryLink>();
    if (link)
    {
        link->value = object;
        link->next = nullptr;
    }
    return link;
}
} // namespace

// The _KvCD overloads differ only in the template arguments they pick. Each consumes its chain,
// whether or not a contact is found, and does no gathering of its own, so the caller decides which
// objects are tested.
void _KvCD(_QvObj2_* collider, int32_t classIndex, const Sphere<int32_t>& prim, EntryLink* chain, QvCDRec& cdRec)
{
    PairWalk<Sphere<int32_t>, false>(collider, classIndex, prim, nullptr, cdRec).Run(chain);
}

void _KvCD(_QvObj2_* collider, int32_t classIndex, const Sphere<int32_t>& prim, const QvvHierarchyElm* hierarchy,
           EntryLink* chain, QvCDRec& cdRec)
{
    PairWalk<Sphere<int32_t>, true>(collider, classIndex, prim, hierarchy, cdRec).Run(chain);
}

void _KvCD(_QvObj2_* collider, int32_t classIndex, const Capsulef& prim, EntryLink* chain, QvCDRec& cdRec)
{
    PairWalk<Capsulef, false>(collider, classIndex, prim, nullptr, cdRec).Run(chain);
}

void _KvCD(_QvObj2_* collider, int32_t classIndex, const Capsulef& prim, const QvvHierarchyElm* hierarchy,
           EntryLink* chain, QvCDRec& cdRec)
{
    PairWalk<Capsulef, true>(collider, classIndex, prim, hierarchy, cdRec).Run(chain);
}

void _KvCD(_QvObj2_* collider, int32_t classIndex, const QvCDOBBm4& prim, EntryLink* chain, QvCDRec& cdRec)
{
    PairWalk<QvCDOBBm4, false>(collider, classIndex, prim, nullptr, cdRec).Run(chain);
}

void _KvCD(_QvObj2_* collider, int32_t classIndex, const QvCDOBBm4& prim, const QvvHierarchyElm* hierarchy,
           EntryLink* chain, QvCDRec& cdRec)
{
    PairWalk<QvCDOBBm4, true>(collider, classIndex, prim, hierarchy, cdRec).Run(chain);
}

void _KvCD(_QvObj2_* collider, int32_t classIndex, const Sphere<float>& prim, EntryLink* chain, QvCDRec& cdRec)
{
    PairWalk<Sphere<float>, false>(collider, classIndex, prim, nullptr, cdRec).Run(chain);
}

void _KvCD(_QvObj2_* collider, int32_t classIndex, const KvCDSegment& prim, EntryLink* chain, QvCDRec& cdRec)
{
    PairWalk<KvCDSegment, false>(collider, classIndex, prim, nullptr, cdRec).Run(chain);
}

void _KvCD(_QvObj2_* collider, int32_t classIndex, const KvVec3f& prim, EntryLink* chain, QvCDRec& cdRec)
{
    PairWalk<KvVec3f, false>(collider, classIndex, prim, nullptr, cdRec).Run(chain);
}

void KvCDWalkSceneSphere(_QvObj2_& collider, const Sphere<int32_t>& prim, const QvvHierarchyElm* hierarchy,
                         QvCDRec& cdRec)
{
    // Summed in 64 bits and then capped: a radius of 2147483640 with a swell of 10 would overflow
    // 32 bits and is searched as 2147483647 instead.
    const int64_t reach = int64_t(prim.r) + cdRec.swellLeft;
    const int32_t sphere[4] = {prim.x, prim.y, prim.z, int32_t(std::min<int64_t>(reach, INT32_MAX))};
    EntryLink* chain = SceneCell::CollectObjChain(QvObjWorld::Get().CellsForSphere(sphere), false);
    if (chain)
        RunWalk(&collider, collider.classIndex, prim, hierarchy, chain, cdRec);
}

void KvCDWalkSceneCapsule(_QvObj2_& collider, const Capsulef& prim, const QvvHierarchyElm* hierarchy,
                          QvCDRec& cdRec)
{
    // The search sphere sits at the capsule's midpoint and reaches past both caps. Length 10,
    // radius 2 and swell 1 give 5 + 2 + 1 = 8.
    const float half = prim.length * 0.5f;
    const KvVec3f centre = prim.p0 + prim.dir * half;
    const float sphere[4] = {centre[0], centre[1], centre[2], half + prim.radius + float(cdRec.swellLeft)};
    if (EntryLink* chain = SceneObjects(sphere))
        RunWalk(&collider, collider.classIndex, prim, hierarchy, chain, cdRec);
}

void KvCDWalkSceneBox(_QvObj2_& collider, const QvCDOBBm4& prim, const QvvHierarchyElm* hierarchy, QvCDRec& cdRec)
{
    // Half the box's diagonal covers the corners in every rotation, so the rotation isn't needed
    // here. Half sizes of 1, 2 and 2 give 3 plus the swell.
    const float sphere[4] = {prim.centre[0], prim.centre[1], prim.centre[2],
                             std::sqrt(KvDot(prim.half, prim.half)) + float(cdRec.swellLeft)};
    if (EntryLink* chain = SceneObjects(sphere))
        RunWalk(&collider, collider.classIndex, prim, hierarchy, chain, cdRec);
}

void QvObj2CellTest(const KvCDSegment& segment, int32_t classIndex, QvCDRec& cdRec)
{
    const float origin[3] = {segment.origin[0], segment.origin[1], segment.origin[2]};
    const float dir[3] = {segment.dir[0], segment.dir[1], segment.dir[2]};
    // A null chain needs no check here, since Run simply finds nothing to walk. With no collider
    // object, the self-collision check never applies.
    EntryLink* chain =
        SceneCell::CollectObjChain(QvObjWorld::Get().EntryCellsForSegment(origin, dir, segment.length), false);
    _KvCD(nullptr, classIndex, segment, chain, cdRec);
}

// Tests a single object without a search of the cells, but through the same filters as a scene
// walk, so a sleeping object or a class that doesn't interact gives no contact. The object must
// not be null, as the walk clears its mark first.
void QvObj2SphereTest(const Sphere<float>& sphere, int32_t classIndex, _QvObj2_* object, QvCDRec& cdRec)
{
    if (EntryLink* link = OneLink(object))
        _KvCD(nullptr, classIndex, sphere, link, cdRec);
}

void QvObj2PointTest(const KvVec3f& point, int32_t classIndex, _QvObj2_* object, QvCDRec& cdRec)
{
    if (EntryLink* link = OneLink(object))
        _KvCD(nullptr, classIndex, point, link, cdRec);
}
