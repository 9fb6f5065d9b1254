#include "kvPhys/LegacyObjectSetup.h"

#include "Core/Math/Matrix.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/QvObj2.h"
#include "kvPhys/VolumeHierarchy.h"

#include <algorithm>
#include <mutex>
#include <bit>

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
