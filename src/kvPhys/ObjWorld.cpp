/*
 * Builds the single object world on first use, hands out its mesh, volume and layer manager slots,
 * and takes it down again. Get ties the world to the thread that built it. Mesh and volume slots
 * are taken and returned under their table's own mutex, while the layer manager slots have no
 * lock. TearDown destroys the objects while the world can still be reached, and the destructor
 * then frees the cells and particle pools.
 */
#include "kvPhys/ObjWorld.h"

#include "kvPhys/PhysPool.h"
#include "kvPhys/SceneCell.h"
#include "kv_t/Assert.h"

#include <algorithm>
#include <utility>

namespace
{
// A plain pointer: no static destructor runs at exit.
QvObjWorld* g_world = nullptr;
} // namespace

QvObjWorld::QvObjWorld() : cellRoot(SceneCell::CreateRoot(worldBox)) {}

QvObjWorld::~QvObjWorld()
{
    SceneCell::Destroy(cellRoot, true, true);
    // The table is emptied before the pools are freed, because a pool with elements still taken is
    // not released.
    particleSystems.table.Clear();
    // Pools with elements still taken keep them (-1).
    _KvParticleRendClass::FreeAll();
    _KvParticleGen::FreeAll();
    _KvParticleEmitter::FreeAll();
    _KvParticleEmitterParams::FreeAll();
}

QvObjWorld& QvObjWorld::Get()
{
    if (!g_world)
        g_world = new QvObjWorld();
    KE_ASSERT(g_world->m_thread == std::this_thread::get_id());
    return *g_world;
}

QvObjWorld* QvObjWorld::Existing() { return g_world; }

void QvObjWorld::TearDown()
{
    if (!g_world)
        return;
    KE_ASSERT(g_world->m_thread == std::this_thread::get_id());
    _QvObj2_::DestroyAllObjects(*g_world, true);
    // The pointer is cleared before the destructor runs, so Existing gives null during it, and a
    // later Get builds a new world.
    delete std::exchange(g_world, nullptr);
}

bool QvObjWorld::Store(int collection, std::unique_ptr<ke::database::LayerManager> manager)
{
    if (collection < 0 || collection >= kCollectionCount || !manager)
        return false;
    m_collections[size_t(collection)] = std::move(manager);
    return true;
}

bool QvObjWorld::SetLayerManager(int collection, int32_t storageVersion)
{
    return Store(collection, ke::database::LayerManager::CreateInMemory(storageVersion));
}

bool QvObjWorld::SetLayerManager(int collection, uint64_t loadLimit, const std::string& swapFileLocation)
{
    return Store(collection, ke::database::LayerManager::CreateTemporary(loadLimit, swapFileLocation));
}

bool QvObjWorld::SetLayerManager(int collection, const std::string& kedbPath, uint64_t loadLimit)
{
    return Store(collection, ke::database::LayerManager::LoadFromFile(kedbPath, loadLimit));
}

ke::database::LayerManager* QvObjWorld::GetCollection(int collection) const
{
    return collection >= 0 && collection < kCollectionCount ? m_collections[size_t(collection)].get() : nullptr;
}

void QvObjWorld::ReleaseCollection(int collection)
{
    if (collection >= 0 && collection < kCollectionCount)
        m_collections[size_t(collection)].reset();
}

void QvObjWorld::ReleaseAll()
{
    for (auto& slot : m_collections)
        slot.reset();
}

void QvObjWorld::ResetMaterials()
{
    // Capped so that a count above the capacity can't index past the list.
    const int32_t count = std::min(materialCount, kMaterialCapacity);
    for (int32_t i = 0; i < count; ++i)
        materials[size_t(i)].BumpProgramCounter();
    materialCount = 0;
}

int32_t QvObjWorld::AcquireMesh()
{
    // Held until the record is stored, so no other holder of the mutex meets a used slot without
    // its mesh.
    std::lock_guard lock(meshesMutex);
    const int32_t index = meshes.Acquire(true);
    if (index < 0)
        return -1;
    auto* mesh = kvphys::PoolTakeZeroed<_QvMesh_>();
    if (!mesh)
    {
        // The slot goes back when no record can be had, so a failed call doesn't use one up.
        meshes.Release(index);
        return -1;
    }
    meshes.Set(index, mesh);
    return index;
}

void QvMeshSlotTable::Release(int32_t index)
{
    if (!IsUsed(index))
        return;
    if (_QvMesh_* mesh = Get(index))
    {
        // The content goes first, while the record still belongs to this slot; the slot is freed
        // last.
        mesh->DestroyContent();
        kvphys::PoolGive(mesh);
    }
    // The base class must be named, as a plain Release would call this method again.
    KvSlotTable::Release(index);
}

void QvObjWorld::ReleaseMesh(int32_t meshIndex)
{
    std::lock_guard lock(meshesMutex);
    meshes.Release(meshIndex);
}

int32_t QvObjWorld::AllocLegacyCDVolume()
{
    std::lock_guard lock(cdVolumesMutex);
    // The pool take is asked for first; when it is refused, no slot is touched.
    return kvphys::ConsumePoolTake() ? cdVolumes.Acquire(true) : -1;
}

void QvObjWorld::ReleaseCDVolume(int32_t volumeIndex)
{
    std::lock_guard lock(cdVolumesMutex);
    // The structure is cleared while its slot is still taken, before another caller can acquire
    // it.
    if (_KvCDVolumeStruc* volume = QvObjArray::GetValid(cdVolumes, volumeIndex))
        volume->Clear();
    cdVolumes.Release(volumeIndex);
}
