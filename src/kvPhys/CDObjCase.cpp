/*
 * Turns one object's type code into a walk of the scene with the matching volume. The object's
 * volume structure is looked up under its mutex and checked against the code; only then is its
 * data cast to the promised type and handed to a KvCDWalkScene function. A failed check ends in a
 * rate-limited report and no walk.
 */
#include "kvPhys/CDObjCase.h"

#include "kvPhys/CDPairWalk.h"
#include "kvPhys/CDTypeReport.h"
#include "kvPhys/ObjWorld.h"

#include <mutex>

namespace
{
constexpr int kCodeCount = 32;
constexpr int kNoStructureLine = 697;
constexpr int kNotColliderLine = 837;
constexpr int kPeriod = 20;
constexpr double kInterval = 5.0;

// Line of the failed check of codes 0 to 11 (code 0 checks nothing).
constexpr int kCaseLines[12] = {0, 709, 720, 732, 755, 767, 779, 791, 755, 767, 779, 791};
constexpr uint32_t kSimpleKindOfType[4] = {CDV_SIMPLE_NONE, CDV_SIMPLE_SPHI32, CDV_SIMPLE_CAPSF32,
                                           CDV_SIMPLE_OBBM4};

// One report limiter per case, and the extra one in front of it of the
// codes that are no collider.
kvphys::CDRateLimiter g_caseLimiters[kCodeCount];
// A report for codes 12 and up must pass this limiter first and is then handed the one in
// g_caseLimiters for the same code.
kvphys::CDRateLimiter g_notColliderLimiters[kCodeCount];

void Report(const _QvObj2_& collider, const _KvCDVolumeStruc* vs, int line, uint32_t code)
{
    kvphys::ReportColliderTypeError(collider, vs, line, g_caseLimiters[code], kPeriod, kInterval);
}

// The casts in _KvCDObjCase rest on this check. Simple type 0 must show CDV_SIMPLE_NONE and may
// have a null pointer; the other types need both the kind and the pointer.
bool Holds(const _KvCDVolumeStruc& vs, uint32_t simpleType, bool hierarchy)
{
    if (vs.SimpleKind() != kSimpleKindOfType[simpleType] || (simpleType != 0 && !vs.simple))
        return false;
    if (!hierarchy)
        return true;
    return vs.ComplexKind() == CDV_COMPLEX_HIERARCHY && vs.complex;
}
} // namespace

void _KvCDObjCase(_QvObj2_& collider, QvCDRec& cdRec)
{
    const uint32_t code = collider.flags >> kQvObjSimpleTypeShift & 31u;
    if (code == 0)
    {
        const Sphere<int32_t> bound{collider.position[0], collider.position[1], collider.position[2],
                                    collider.radius};
        KvCDWalkSceneSphere(collider, bound, nullptr, cdRec);
        return;
    }
    QvObjWorld& world = QvObjWorld::Get();
    const _KvCDVolumeStruc* vs;
    {
        std::lock_guard lock(world.cdVolumesMutex);
        vs = QvObjArray::GetValid(world.cdVolumes, collider.worldVolumeIndex);
    }
    if (!vs)
    {
        Report(collider, nullptr, kNoStructureLine, code);
        return;
    }
    if (code >= 12)
    {
        if (g_notColliderLimiters[code].Pass(kPeriod, kInterval))
            Report(collider, vs, kNotColliderLine, code);
        return;
    }
    // Code 6, for example, gives simple type 2 and a hierarchy, so a capsule plus a tree. Code 10
    // gives the same, since complex types 1 and 2 are treated alike here.
    const uint32_t simpleType = code & 3u;
    const bool hierarchy = code >= 4;
    if (!Holds(*vs, simpleType, hierarchy))
    {
        Report(collider, vs, kCaseLines[code], code);
        return;
    }
    const auto* tree = hierarchy ? static_cast<const QvvHierarchyElm*>(vs->complex) : nullptr;
    switch (simpleType)
    {
    case 0:
        // Only codes 4 and 8 get here, as code 0 has already returned; the bounding sphere stands
        // in for the simple volume they lack.
        KvCDWalkSceneSphere(collider,
                            {collider.position[0], collider.position[1], collider.position[2], collider.radius},
                            tree, cdRec);
        break;
    case 1:
        KvCDWalkSceneSphere(collider, *static_cast<const Sphere<int32_t>*>(vs->simple), tree, cdRec);
        break;
    case 2:
        KvCDWalkSceneCapsule(collider, *static_cast<const Capsulef*>(vs->simple), tree, cdRec);
        break;
    default:
        KvCDWalkSceneBox(collider, *static_cast<const QvCDOBBm4*>(vs->simple), tree, cdRec);
        break;
    }
}
