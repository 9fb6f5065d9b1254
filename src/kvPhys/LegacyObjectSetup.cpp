#include "kvPhys/LegacyObjectSetup.h"

#include "Core/Math/Matrix.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/PhysReport.h"
#include "kvPhys/PhysWorld.h"
#include "kvPhys/QvObj2.h"
#include "kvPhys/VolumeHierarchy.h"
#include "kv_t/EngineLog.h"
#include "kv_t/PrintStream.h"

#include <algorithm>
#include <bit>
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
    const int32_t slot = world.AcquireCDVolume();
    return slot == 0 ? world.AcquireCDVolume() : slot;
}
} // namespace

uint32_t LegacyCellLevelWord(float size)
{
    const auto v = static_cast<uint32_t>(static_cast<int32_t>(size * 1.6f * 2.0f));
    const int highest = v == 0 ? 21 : 31 - std::countl_zero(v);
    const uint32_t level = uint32_t(std::clamp(highest, 17, 21));
    return 1u | (level - 1) << 3 | (level + 2) << 8 | 1u << 26;
}

Sphere<float> LegacyObjectSetup::ComputeBoundingSphere(const QvvHierarchyElm* chain)
{
    Sphere<float> bound{0.0f, 0.0f, 0.0f, 0.0f};
    for (const QvvHierarchyElm* elem = chain; elem; elem = elem->nextSibling)
    {
        if (elem->firstChild)
        {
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
    const int32_t index = world.objects.Acquire(false);
    if (index < 0)
        return -1;
    _QvObj2_* object = _QvObj2_::Create(true);
    const TMatrix4<float> identity;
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
        object->Release();
        world.objects.Release(index);
        return -1;
    }
    object->SetCDVolumes(-1, -1);
    // A combined sphere's position record belongs to that sphere.
    if (object->SimpleType() != V_BSPHERE_COMBI)
    {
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
    object.ReleaseCDVolumes(true);
    Sphere<float> bound{float(object.position[0]), float(object.position[1]), float(object.position[2]), 0.0f};
    const int32_t local = AcquireObjectVolume(world);
    const int32_t global = local < 0 ? -1 : AcquireObjectVolume(world);
    QvvHierarchyElm* localCopy = hierarchy ? QvvHierarchyElm::CopyTree(hierarchy) : nullptr;
    QvvHierarchyElm* worldCopy = hierarchy ? QvvHierarchyElm::CopyTree(hierarchy) : nullptr;
    if (global < 0 || (hierarchy && (!localCopy || !worldCopy)))
    {
        QvvHierarchyElm::FreeTree(localCopy);
        QvvHierarchyElm::FreeTree(worldCopy);
        world.ReleaseCDVolume(local);
        world.ReleaseCDVolume(global);
        return bound;
    }
    const TMatrix4<float> identity;
    QvvHierarchyElm::TransformTree(localCopy, worldCopy, object.frame ? object.frame->matrix : identity, &bound);
    {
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
        if ((!leavesOnly || !elem->firstChild) && CopyElementData(*elem, record.kind, record.data))
        {
            const float* p = kDepthPalette[std::max(depth, 0) % 6];
            const float a = volumeColour[3];
            record.flags = elem->firstChild ? 0 : 1;
            record.depth = uint16_t(depth);
            for (int i = 0; i < 3; ++i)
                record.colour[i] = p[i] * (1.0f - a) + volumeColour[i] * a;
            record.colour[3] = p[3] * (1.0f - a) + a * a;
            out.push_back(record);
        }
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
    std::lock_guard lock(world.cdVolumesMutex);
    const _KvCDVolumeStruc* volume =
        QvObjArray::GetValid(world.cdVolumes, worldSpace ? object->worldVolumeIndex : object->volumeIndex);
    const bool hasSimple = volume && volume->SimpleKind() != CDV_SIMPLE_NONE;
    // An empty hierarchy (no root) is no complex part.
    const bool hasComplex = volume && volume->ComplexKind() != CDV_COMPLEX_NONE && volume->complex;

    LegacyPrimitiveRecord sphere = MakeRecord(LegacyPrimitiveRecord::kSphere, !hasSimple && !hasComplex, 0,
                                              sphereColour);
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

int LegacyObjectSetup::SetLegacyObjectDomain(int32_t objectIndex, int32_t domain)
{
    _QvObj2_* object = QvObjArray::GetValid(QvObjWorld::Get().objects, objectIndex);
    if (!object)
        return -1;
    KvPhysWorld& physics = KvPhysWorld::Get();
    // Out of its bucket and its cells, so that adding it again holds it once.
    physics.scheduler.RemoveObject(objectIndex, true, true, false);
    if (domain >= kNoDomainBelow)
    {
        KvPhysKineticProps* kinetic = KvPhysKineticProps::Create();
        if (!kinetic)
            return -1;
        kinetic->dom = physics.scheduler.params.ClampDomain(domain);
        object->kineticProps = kinetic;
    }
    if (!GetLegacyDynProps(*object))
    {
        std::lock_guard lock(physics.dynamicPropsLock);
        object->dynamicPropsIndex = physics.dynamicProps.Acquire(true);
        if (object->dynamicPropsIndex < 0)
        {
            // Left in no domain, as without kinetic properties.
            KvPhysKineticProps::Release(static_cast<KvPhysKineticProps*>(object->kineticProps), true);
            object->kineticProps = nullptr;
            return -1;
        }
    }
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
    object.materialIndex = FindLegacyMaterial("dynamic/articulated/vehicle/tire/normal");
    KvPhysDynamicProps* props = GetLegacyDynProps(object);
    if (!props)
    {
        KvPhysWorld& physics = KvPhysWorld::Get();
        std::lock_guard lock(physics.dynamicPropsLock);
        object.dynamicPropsIndex = physics.dynamicProps.Acquire(true);
        if (object.dynamicPropsIndex < 0)
            return -1;
        props = physics.dynamicProps.Get(object.dynamicPropsIndex);
    }
    props->mass = mass;
    props->flags = (props->flags & ~3u) | KvPhysDynamicProps::kInertiaScalar;
    props->invInertia[0] = 1.0f / (0.5f * diameter * diameter * mass);
    return 0;
}
} // namespace LegacyPhysics
