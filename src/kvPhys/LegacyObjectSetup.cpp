/*
 * Builds physics objects step by step and exports their collision shapes for drawing. Creation
 * fills an object table slot and leaves volumes, material and dynamic properties unset; later
 * calls attach a local and a world copy of a collision hierarchy, a material with mass and
 * inertia, and finally a scheduler domain. Mass sampling works on the object's collision volume,
 * so the volume has to be set before the hull or part material. Objects refer to volumes,
 * materials and dynamic records by table index, with -1 for none, and each table is searched under
 * its own lock.
 */
#include "kvPhys/LegacyObjectSetup.h"

#include "Core/Math/Matrix.h"
#include "kvPhys/MassProps.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysReport.h"
#include "kvPhys/PhysMath.h"
#include "kvPhys/PhysWorld.h"
#include "kvPhys/QvObj2.h"
#include "kvPhys/VolumeHierarchy.h"
#include "kv_t/EngineLog.h"
#include "kv_t/PrintStream.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string_view>

namespace LegacyPhysics
{
namespace
{
// Bits 1, 2, 3 and 9, which a new object starts without.
constexpr uint32_t kCreationClears = 0xEu | (1u << 9);
// A volume slot other than 0, which objects never use, or -1.
int32_t AcquireObjectVolume(QvObjWorld& world)
{
    // When slot 0 comes up it stays allocated, which is what makes the second call yield a
    // different slot. A failed first call returns its negative value without another try.
    const int32_t slot = world.AllocLegacyCDVolume();
    return slot == 0 ? world.AllocLegacyCDVolume() : slot;
}
} // namespace

uint32_t LegacyCellLevelWord(float size)
{
    // The casts truncate, so a size whose product is below 1 gives 0. That has no highest bit and
    // is sent to the coarsest level, 21, instead of the finest.
    const auto v = static_cast<uint32_t>(static_cast<int32_t>(size * 1.6f * 2.0f));
    const int highest = v == 0 ? 21 : 31 - std::countl_zero(v);
    const uint32_t level = uint32_t(std::clamp(highest, 17, 21));
    // For size 100000 the product is 320000, whose highest set bit is 18, so the level is 18 and
    // the word is 1 + (17 << 3) + (20 << 8) + (1 << 26) = 0x04001489. The clamp to 21 also keeps
    // both level fields within their five bits.
    return 1u | (level - 1) << 3 | (level + 2) << 8 | 1u << 26;
}

Sphere<float> LegacyObjectSetup::ComputeBoundingSphere(const QvvHierarchyElm* chain)
{
    Sphere<float> bound{0.0f, 0.0f, 0.0f, 0.0f};
    for (const QvvHierarchyElm* elem = chain; elem; elem = elem->nextSibling)
    {
        if (elem->firstChild)
        {
            // The recursive result is itself centred on the origin, so including it can only raise
            // the radius. The element's own data is skipped, because a parent stands for its
            // children.
            bound.Include(ComputeBoundingSphere(elem->firstChild), false);
            continue;
        }
        switch (elem->Kind())
        {
        case HELM_SPHF32:
            bound.Include(*static_cast<const Sphere<float>*>(elem->data), false);
            break;
        case HELM_SPHI32:
        {
            const auto& s = *static_cast<const Sphere<int32_t>*>(elem->data);
            bound.Include({float(s.x), float(s.y), float(s.z), float(s.r)}, false);
            break;
        }
        case HELM_CAPSF32:
        {
            const auto& c = *static_cast<const Capsule<float>*>(elem->data);
            // A sphere that holds both end spheres holds the whole capsule, since a sphere is
            // convex; the two Include calls therefore suffice.
            const KvVec3f end = c.p0 + c.dir * c.length;
            bound.Include({c.p0.x, c.p0.y, c.p0.z, c.radius}, false);
            bound.Include({end.x, end.y, end.z, c.radius}, false);
            break;
        }
        default:
            break;
        }
    }
    return bound;
}

int32_t LegacyObjectSetup::CreateLegacyObject(const char* name, const TMatrix4<float>* transform, float size)
{
    QvObjWorld& world = QvObjWorld::Get();
    // Reserves the index without an object, which Set supplies further down. Until then a failure
    // has to hand back the index and whatever object was made.
    const int32_t index = world.objects.Acquire(false);
    if (index < 0)
        return -1;
    _QvObj2_* object = _QvObj2_::Create(true);
    const TMatrix4<float> identity;
    // The frame is first attached with the identity, so that SetFrameMatrix later has a frame to
    // write the real transform into.
    if (!object || object->SetFrame(&identity, false) != 0)
    {
        if (object)
            object->Release();
        world.objects.Release(index);
        return -1;
    }
    world.objects.Set(index, object);
    object->materialIndex = -1;
    object->cellPlacement = LegacyCellLevelWord(size);
    object->SetIndex(index);
    object->flags = (object->flags | 1u) & ~kCreationClears;
    const TMatrix4<float>& matrix = transform ? *transform : identity;
    if ((name && object->name.Assign(name) != 0) || object->SetFrameMatrix(&matrix, false) != 0)
    {
        // From here on the object is known to exist, so both the object and its index are given
        // back without a null check.
        object->Release();
        world.objects.Release(index);
        return -1;
    }
    object->SetCDVolumes(-1, -1);
    // A combined sphere's position record belongs to that sphere.
    if (object->SimpleType() != V_BSPHERE_COMBI)
    {
        // Row 3 of the matrix holds the translation. The cast drops the fraction towards zero, so
        // -12.7 becomes -12.
        for (int i = 0; i < 3; ++i)
            object->position[i] = static_cast<int32_t>(matrix(3, i));
        object->radius = static_cast<int32_t>(size);
    }
    return index;
}
} // namespace LegacyPhysics

namespace LegacyPhysics
{
Sphere<float> LegacyObjectSetup::SetLegacyObjectCDVolume(_QvObj2_& object, const QvvHierarchyElm* hierarchy)
{
    QvObjWorld& world = QvObjWorld::Get();
    // The old volumes go first, so their slots are available to the two requests below. It also
    // means that a failure further down leaves the object with no volumes, not with its previous
    // ones.
    object.ReleaseCDVolumes(true);
    Sphere<float> bound{float(object.position[0]), float(object.position[1]), float(object.position[2]), 0.0f};
    const int32_t local = AcquireObjectVolume(world);
    // The second slot is requested only if the first was obtained, so a negative global index
    // alone tells that either request failed.
    const int32_t global = local < 0 ? -1 : AcquireObjectVolume(world);
    QvvHierarchyElm* localCopy = hierarchy ? QvvHierarchyElm::CopyTree(hierarchy) : nullptr;
    QvvHierarchyElm* worldCopy = hierarchy ? QvvHierarchyElm::CopyTree(hierarchy) : nullptr;
    // A null hierarchy makes null copies legitimate; they count as a failure only when there was
    // something to copy.
    if (global < 0 || (hierarchy && (!localCopy || !worldCopy)))
    {
        QvvHierarchyElm::FreeTree(localCopy);
        QvvHierarchyElm::FreeTree(worldCopy);
        world.ReleaseCDVolume(local);
        world.ReleaseCDVolume(global);
        return bound;
    }
    const TMatrix4<float> identity;
    // The local copy stays in object space while the world copy receives the transformed shapes.
    // The same pass grows bound, which starts at the object's position with radius 0.
    QvvHierarchyElm::TransformTree(localCopy, worldCopy, object.frame ? object.frame->matrix : identity, &bound);
    {
        // Copying and transforming are finished before the lock is taken, so it is held only while
        // the two trees are handed to their volumes.
        std::lock_guard lock(world.cdVolumesMutex);
        world.cdVolumes.Get(local)->SetComplexVolume(CDV_COMPLEX_HIERARCHY, localCopy);
        world.cdVolumes.Get(global)->SetComplexVolume(CDV_COMPLEX_HIERARCHY, worldCopy);
    }
    object.SetCDVolumes(local, global);
    return bound;
}
} // namespace LegacyPhysics

namespace LegacyPhysics
{
namespace
{
constexpr float kDepthPalette[6][4] = {{1, 0, 1, 1}, {0, 0, 1, 1}, {0, 1, 1, 1},
                                       {0, 1, 0, 1}, {1, 1, 0, 1}, {1, 0, 0, 1}};

// One flag for each kind of warning, shared by all instances. Both are changed only from
// ExportPrimitives while it holds the volume mutex.
bool s_simpleIgnoredWarned = false;
bool s_complexIgnoredWarned = false;

void WarnIgnoredOnce(bool& warned, const char* what)
{
    if (warned)
        return;
    warned = true;
    kvLogWrite(kvLogLevel::Warning, __FILE__, __LINE__, "LegacyPhysics::LegacyObjectSetup::ExportPrimitives",
               "LegacyObjectSetup::ExportPrimitives ignores this %s CD primitive", what);
    kvphys::PrintReport(kvMsgYellow, {"Warn: LegacyObjectSetup::ExportPrimitives ignores this ", what,
                                      " CD primitive\n"});
}

LegacyPrimitiveRecord MakeRecord(uint8_t kind, bool leaf, int depth, const float colour[4])
{
    LegacyPrimitiveRecord record{};
    record.kind = kind;
    record.flags = leaf ? 1 : 0;
    record.depth = uint16_t(depth);
    std::memcpy(record.colour, colour, sizeof(record.colour));
    return record;
}

// The element's record data; false for a data-less node.
bool CopyElementData(const QvvHierarchyElm& elem, uint8_t& kind, float data[32])
{
    switch (elem.Kind())
    {
    case HELM_SPHF32:
        kind = LegacyPrimitiveRecord::kSphere;
        // The shape structs are copied as raw floats, so their member order is the record's data
        // layout. A shape must fit in the 32 floats; shorter ones leave the rest at the zeros set
        // by the caller.
        std::memcpy(data, elem.data, sizeof(Sphere<float>));
        return true;
    case HELM_SPHI32:
    {
        const auto& s = *static_cast<const Sphere<int32_t>*>(elem.data);
        kind = LegacyPrimitiveRecord::kSphere;
        data[0] = float(s.x), data[1] = float(s.y), data[2] = float(s.z), data[3] = float(s.r);
        return true;
    }
    case HELM_CAPSF32:
        kind = LegacyPrimitiveRecord::kCapsule;
        std::memcpy(data, elem.data, sizeof(Capsule<float>));
        return true;
    case HELM_FACEF32:
        kind = LegacyPrimitiveRecord::kFace;
        std::memcpy(data, elem.data, sizeof(QvvFacef32));
        return true;
    default:
        return false;
    }
}

void ExportHierarchyPrimitives(const QvvHierarchyElm* chain, const float volumeColour[4],
                               std::vector<LegacyPrimitiveRecord>& out, bool leavesOnly, int depth)
{
    for (const QvvHierarchyElm* elem = chain; elem; elem = elem->nextSibling)
    {
        LegacyPrimitiveRecord record{};
        // A node that yields no record, because it has no drawable data or is a parent under
        // leavesOnly, is still descended into, so its children are not lost.
        if ((!leavesOnly || !elem->firstChild) && CopyElementData(*elem, record.kind, record.data))
        {
            // The palette repeats every six levels, so depth 7 takes the same entry as depth 1;
            // the max keeps the index from going negative.
            const float* p = kDepthPalette[std::max(depth, 0) % 6];
            const float a = volumeColour[3];
            record.flags = elem->firstChild ? 0 : 1;
            record.depth = uint16_t(depth);
            // The volume colour is blended over the palette by its own alpha. At depth 1 the
            // palette gives (0, 0, 1, 1); a volume colour of (1, 0, 0, 0.5) then yields (0.5, 0,
            // 0.5), and the alpha below becomes 0.5 + 0.25 = 0.75.
            for (int i = 0; i < 3; ++i)
                record.colour[i] = p[i] * (1.0f - a) + volumeColour[i] * a;
            record.colour[3] = p[3] * (1.0f - a) + a * a;
            out.push_back(record);
        }
        // Children follow their parent directly in the output, before its next sibling, one depth
        // further down.
        ExportHierarchyPrimitives(elem->firstChild, volumeColour, out, leavesOnly, depth + 1);
    }
}
} // namespace

void LegacyObjectSetup::ExportPrimitives(int32_t objectIndex, std::vector<LegacyPrimitiveRecord>& out,
                                         bool worldSpace, bool leavesOnly, const float sphereColour[4],
                                         const float volumeColour[4]) const
{
    if (objectIndex == -1)
        return;
    QvObjWorld& world = QvObjWorld::Get();
    const _QvObj2_* object = QvObjArray::GetValid(world.objects, objectIndex);
    if (!object)
        return;
    // Held to the end of the function, because the export reads shapes through pointers owned by
    // the volumes.
    std::lock_guard lock(world.cdVolumesMutex);
    const _KvCDVolumeStruc* volume =
        QvObjArray::GetValid(world.cdVolumes, worldSpace ? object->worldVolumeIndex : object->volumeIndex);
    const bool hasSimple = volume && volume->SimpleKind() != CDV_SIMPLE_NONE;
    // An empty hierarchy (no root) is no complex part.
    const bool hasComplex = volume && volume->ComplexKind() != CDV_COMPLEX_NONE && volume->complex;

    // The bounding sphere counts as a leaf only when neither a simple nor a complex part follows
    // it.
    LegacyPrimitiveRecord sphere = MakeRecord(LegacyPrimitiveRecord::kSphere, !hasSimple && !hasComplex, 0,
                                              sphereColour);
    // A combined sphere keeps its record at zero centre and radius, since the object's own
    // position fields do not describe it. For the others the centre is filled in only in world
    // space; in local space it stays at the origin.
    if (object->SimpleType() != V_BSPHERE_COMBI)
    {
        for (int i = 0; i < 3 && worldSpace; ++i)
            sphere.data[i] = float(object->position[i]);
        sphere.data[3] = float(object->radius);
    }
    out.push_back(sphere);
    if (!volume)
        return;

    if (hasSimple)
    {
        // Starts as a sphere because two of the three drawable kinds are spheres; the capsule case
        // changes the kind before the record is stored.
        LegacyPrimitiveRecord simple = MakeRecord(LegacyPrimitiveRecord::kSphere, !hasComplex, 1, volumeColour);
        switch (volume->SimpleKind())
        {
        case CDV_SIMPLE_SPHI32:
        {
            const auto& s = *static_cast<const Sphere<int32_t>*>(volume->simple);
            simple.data[0] = float(s.x), simple.data[1] = float(s.y), simple.data[2] = float(s.z);
            simple.data[3] = float(s.r);
            out.push_back(simple);
            break;
        }
        case CDV_SIMPLE_SPHF32:
            std::memcpy(simple.data, volume->simple, sizeof(Sphere<float>));
            out.push_back(simple);
            break;
        case CDV_SIMPLE_CAPSF32:
            simple.kind = LegacyPrimitiveRecord::kCapsule;
            std::memcpy(simple.data, volume->simple, sizeof(Capsule<float>));
            out.push_back(simple);
            break;
        default:
            WarnIgnoredOnce(s_simpleIgnoredWarned, "simple");
            break;
        }
    }
    if (!hasComplex)
        return;
    // The hierarchy begins one level below the simple volume when there is one, otherwise directly
    // below the bounding sphere, so depths stay consecutive.
    if (volume->ComplexKind() == CDV_COMPLEX_HIERARCHY)
        ExportHierarchyPrimitives(static_cast<const QvvHierarchyElm*>(volume->complex), volumeColour, out,
                                  leavesOnly, hasSimple ? 2 : 1);
    else
        WarnIgnoredOnce(s_complexIgnoredWarned, "complex");
}
} // namespace LegacyPhysics

namespace LegacyPhysics
{
namespace
{
// Below this a domain id means no domain.
constexpr int32_t kNoDomainBelow = -1023;
constexpr uint32_t kInDomainFlag = 1u << 15;
} // namespace

KvPhysDynamicProps* GetLegacyDynProps(const _QvObj2_& object)
{
    KvPhysWorld& physics = KvPhysWorld::Get();
    std::lock_guard lock(physics.dynamicPropsLock);
    return QvObjArray::GetValid(physics.dynamicProps, object.dynamicPropsIndex);
}

KvPhysDynamicProps* AcquireLegacyDynProps(_QvObj2_& object)
{
    KvPhysWorld& physics = KvPhysWorld::Get();
    std::lock_guard lock(physics.dynamicPropsLock);
    if (KvPhysDynamicProps* props = QvObjArray::GetValid(physics.dynamicProps, object.dynamicPropsIndex))
        return props;
    // Here the table supplies the record along with the slot, unlike the object table, where the
    // object is made separately. The object's index is written only after success, so a failed
    // call can simply be repeated.
    const int32_t index = physics.dynamicProps.Acquire(true);
    if (index < 0)
        return nullptr;
    object.dynamicPropsIndex = index;
    return physics.dynamicProps.Get(index);
}

int LegacyObjectSetup::SetLegacyObjectDomain(int32_t objectIndex, int32_t domain)
{
    _QvObj2_* object = QvObjArray::GetValid(QvObjWorld::Get().objects, objectIndex);
    if (!object)
        return -1;
    KvPhysWorld& physics = KvPhysWorld::Get();
    // Out of its bucket and its cells, so that adding it again holds it once.
    physics.scheduler.RemoveObject(objectIndex, true, true, false);
    // The lowest value that still means a domain is -1023; it and other out-of-range ids are
    // clamped, whereas -1024 skips the kinetic record altogether.
    if (domain >= kNoDomainBelow)
    {
        KvPhysKineticProps* kinetic = KvPhysKineticProps::Create();
        if (!kinetic)
            return -1;
        kinetic->dom = physics.scheduler.params.ClampDomain(domain);
        object->kineticProps = kinetic;
    }
    if (!AcquireLegacyDynProps(*object))
    {
        // Left in no domain, as without kinetic properties.
        KvPhysKineticProps::Release(static_cast<KvPhysKineticProps*>(object->kineticProps), true);
        object->kineticProps = nullptr;
        return -1;
    }
    // The kinetic and dynamic records are both in place before the scheduler sees the object
    // again.
    object->flags |= kInDomainFlag;
    return physics.scheduler.AddObject(objectIndex, true, true);
}
} // namespace LegacyPhysics

namespace LegacyPhysics
{
int32_t FindLegacyMaterial(const char* prefix)
{
    KvPhysWorld& physics = KvPhysWorld::Get();
    std::lock_guard lock(physics.materialsMutex);
    // Vacant slots below the high-water mark come back as null and are skipped. The match is by
    // prefix, so when several names share it, the lowest index wins.
    for (int32_t i = 0; i < physics.materials.GetHighWaterMark(); ++i)
    {
        const _KvPhysMaterial* material = QvObjArray::GetValid(physics.materials, i);
        const char* name = material ? material->name.CStr() : nullptr;
        if (name && std::string_view(name).starts_with(prefix))
            return i;
    }
    return -1;
}

int LegacyObjectSetup::SetLegacyTireMaterial(_QvObj2_& object, float diameter, float mass)
{
    // A missing material is no failure: the index becomes -1 and the mass properties are still
    // set. The material is also assigned before the dynamic record is requested, so it stays
    // changed when that request returns -1.
    object.materialIndex = FindLegacyMaterial("dynamic/articulated/vehicle/tire/normal");
    KvPhysDynamicProps* props = AcquireLegacyDynProps(object);
    if (!props)
        return -1;
    props->mass = mass;
    props->invMass = 1.0f / mass;
    // The low two bits select the inertia form. With the scalar form only the first inverse
    // element is read, so the others need no update.
    props->flags = (props->flags & ~3u) | KvPhysDynamicProps::kInertiaScalar;
    props->invInertia[0] = 1.0f / (0.5f * diameter * diameter * mass);
    props->hasCentreOfMass = 0;
    std::fill_n(props->centreOfMass, 3, 0.0f);
    props->gravityScale = 1.0f;
    return 0;
}
} // namespace LegacyPhysics

namespace LegacyPhysics
{
namespace
{
constexpr const char* kHullMaterial = "dynamic/articulated/vehicle/hull/normal";
constexpr float kDefaultDensity = 100.0f;
constexpr float kMinFallbackRadius = 0.25f;

// The physical material of a material entry: its density and name.
struct PhysicalMaterial
{
    bool found;
    float density;
    const char* name;
};

PhysicalMaterial FindPhysicalMaterial(int32_t material)
{
    KvPhysWorld& physics = KvPhysWorld::Get();
    std::lock_guard lock(physics.materialsMutex);
    const _KvPhysMaterial* entry = QvObjArray::GetValid(physics.materials, material);
    const _KvPhysPhysMaterial* phys =
        entry ? QvObjArray::GetValid(physics.physMaterials, entry->physMaterialIndex) : nullptr;
    // An entry without a physical material still counts as found and gets the default density;
    // only an index that names no entry reports false, which makes the caller store -1 as the
    // object's material.
    if (!phys)
        return {entry != nullptr, kDefaultDensity, nullptr};
    return {true, phys->density, phys->name.CStr()};
}
} // namespace

int LegacyObjectSetup::RecomputeLegacyObjectDynProps(_QvObj2_& object, int32_t material, uint64_t samples,
                                                     float densityFactor, float inertiaFactor)
{
    const PhysicalMaterial phys = FindPhysicalMaterial(material);
    object.materialIndex = phys.found ? material : -1;
    // The scaled density feeds both the sampler and the fallback sphere, so densityFactor affects
    // the mass either way.
    const float density = phys.density * densityFactor;
    const _KvPhysMassProps sampled(&object, density, samples, KvPhysWorld::Get().massAboutCentreOfMass, 0.0f,
                                   phys.name);
    KvPhysDynamicProps* props = AcquireLegacyDynProps(object);
    if (!props)
        return -1;
    // The old inertia form is cleared before either branch chooses a new one; leftover bits would
    // otherwise combine with the new value.
    props->flags &= ~3u;
    if (sampled.hitCount < 4)
    {
        kvphys::PrintReport(kvMsgYellow,
                            {"Warning: LegacyObjectSetup::RecomputeLegacyObjectDynProps: Failed to recalculate dyn "
                             "props - no samples found; approximating to a lightweight (small) sphere\n"});
        // At the minimum radius of 0.25 m the volume is about 0.0654 m^3; with density 100 the
        // mass is about 6.54 kg. The solid-sphere inertia 0.4 m r^2 is then about 0.164, and its
        // inverse about 6.11 for an inertiaFactor of 1.
        const float r = std::max(kMinFallbackRadius, float(object.radius) / kvphys::kDcPerMetre);
        props->volume = r * r * r * 4.1887903f;
        props->mass = props->volume * density;
        props->invMass = 1.0f / props->mass;
        props->invInertia[0] = 1.0f / (props->mass * 0.4f * r * r * inertiaFactor);
        props->flags |= KvPhysDynamicProps::kInertiaScalar;
        props->shapeCode = 3;
        props->shapeWord = 0;
        props->hasCentreOfMass = 0;
        std::fill_n(props->centreOfMass, 3, 0.0f);
    }
    else
    {
        props->mass = sampled.mass;
        props->invMass = 1.0f / sampled.mass;
        props->volume = sampled.volume;
        float inertia[9];
        for (int i = 0; i < 9; ++i)
            inertia[i] = sampled.inertia[i] * inertiaFactor;
        // Off-diagonal terms up to 5% of the smallest diagonal element are dropped, and diagonals
        // within 10% of their midpoint collapse to one scalar. Scaling by inertiaFactor comes
        // first because the record keeps only inverses.
        props->SetInertia(inertia, 0.05f, 0.1f);
        props->hasCentreOfMass = 0;
        for (int i = 0; i < 3; ++i)
        {
            // The sampler's centre is only measured about the centre of mass.
            props->centreOfMass[i] = sampled.aboutCentreOfMass ? sampled.centreOfMass[i] : 0.0f;
            // One nonzero component is enough to set the flag; a centre exactly at the origin
            // leaves it 0.
            if (std::fabs(props->centreOfMass[i]) > 0.0f)
                props->hasCentreOfMass = 1;
        }
        props->shapeCode = int32_t(sampled.shapeCode);
        // An exponent of 0.333 approximates the cube root, giving the edge of a cube with about
        // the same volume as one sample cell.
        props->meanSampleEdge =
            std::pow(sampled.sampleSize[0] * sampled.sampleSize[1] * sampled.sampleSize[2], 0.333f);
    }
    props->gravityScale = 1.0f;
    return 0;
}

int LegacyObjectSetup::SetLegacyHullMaterial(_QvObj2_& object, uint64_t samples, float densityFactor,
                                             float inertiaFactor)
{
    // If the hull material is not in the table, the lookup passes on -1, and the properties are
    // computed with the default density and no material.
    return RecomputeLegacyObjectDynProps(object, FindLegacyMaterial(kHullMaterial), samples, densityFactor,
                                         inertiaFactor);
}

int LegacyObjectSetup::SetLegacyPartMaterial(_QvObj2_& object, uint64_t samples, float densityFactor,
                                             float inertiaFactor)
{
    // Uses the same material as the hull but remains a separate virtual method, so a derived class
    // can change parts alone. The recomputation is virtual too, so an override of it serves both.
    return RecomputeLegacyObjectDynProps(object, FindLegacyMaterial(kHullMaterial), samples, densityFactor,
                                         inertiaFactor);
}

Sphere<float> LegacyObjectSetup::ClearLegacyWheelCDVolume(_QvObj2_& object)
{
    // A null hierarchy replaces the old volumes with two empty ones, so the wheel still owns two
    // slots afterwards. The call is virtual and follows an override of the general method.
    return SetLegacyObjectCDVolume(object, nullptr);
}

Sphere<float> LegacyObjectSetup::ClearLegacyPartCDVolume(_QvObj2_& object)
{
    return SetLegacyObjectCDVolume(object, nullptr);
}
} // namespace LegacyPhysics
