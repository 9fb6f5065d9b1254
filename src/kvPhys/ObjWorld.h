#pragma once

// QvObjWorld: the process's object world. It holds the physics objects
// (table of caller-stored _QvObj2_ pointers), their meshes and collision
// volume structures in slot tables, the chains of objects and mesh objects
// that DestroyAllObjects empties, and the four voxel collections' layer
// managers (a slot owns its manager; replacing or releasing a slot deletes
// the old one). The world is built on first use, with the scene-cell root
// over its world cube; teardown frees the octree with its entries.
//
// Main thread only; the mesh and volume tables carry a mutex because the
// volume renderer's loaders touch them too. The collection creators return
// false on failure and leave the slot as it was; the database logs its own
// failure.

#include "Database/Layer.h"
#include "kvPhys/ObjMaterial.h"
#include "kvPhys/Particles.h"
#include "kvPhys/QvObj2.h"
#include "kv_t/Bitmap.h"
#include "kv_t/SimpleChain.h"
#include "kv_t/SlotTable.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct SceneCell;

// A record of the world's texture table: its name and, when it holds pixel
// data, its 8-bit source bitmap (the pixel size in the bitmap's flags).
struct QvObjTexture
{
    std::string name;
    bool hasPixels = false;
    TBitmap8 bitmap;

    QvObjTexture() = default;
    ~QvObjTexture() { bitmap.Init(0, 0, true); }
    QvObjTexture(const QvObjTexture&) = delete;
    QvObjTexture& operator=(const QvObjTexture&) = delete;
};

// The world's mesh table: each used slot holds a pooled _QvMesh_ record
// (or none while a slot is being filled). Release frees the record's
// buffers and vertex data and gives it back to its pool through the calling
// thread's batch, then frees the slot; the rest is the slot table's. The
// world's mesh mutex guards the table.
class QvMeshSlotTable : public KvSlotTable<_QvMesh_, KvSlotElms::CallerStored>
{
public:
    using KvSlotTable::KvSlotTable;
    // A free slot is left alone.
    void Release(int32_t index);
};

class QvObjWorld
{
public:
    static constexpr int kCollectionCount = 4;

    static QvObjWorld& Get();
    // Destroys every object (DestroyAllObjects, full) and deletes the world;
    // nothing happens without one.
    static void TearDown();
    // The world when one was built, without building one.
    static QvObjWorld* Existing();

    // A new layer manager in the slot: in memory of a storage version, paged
    // through a temporary swap file, or loaded from a database file. On
    // success the slot's previous manager is deleted; on failure (false)
    // nothing changes.
    bool SetLayerManager(int collection, int32_t storageVersion);
    bool SetLayerManager(int collection, uint64_t loadLimit, const std::string& swapFileLocation);
    bool SetLayerManager(int collection, const std::string& kedbPath, uint64_t loadLimit);
    // The slot's layer manager; null for an empty slot or an invalid index.
    ke::database::LayerManager* GetCollection(int collection) const;
    // Deletes the slot's layer manager and empties it.
    void ReleaseCollection(int collection);
    void ReleaseAll();

    // Physics objects in the world; physics runs while above zero.
    int32_t GetObjectCount() const { return objects.GetUsedCount(); }

    // A mesh slot with a zeroed record, or -1 with nothing taken.
    int32_t AcquireMesh();
    // The mesh table's Release under the mesh mutex.
    void ReleaseMesh(int32_t meshIndex);
    // A volume slot holding a zero-filled structure, or -1.
    int32_t AllocLegacyCDVolume();
    // Clears the structure and frees its slot.
    void ReleaseCDVolume(int32_t volumeIndex);

    KvSlotTable<_QvObj2_, KvSlotElms::CallerStored> objects{1024, 32};
    QvMeshSlotTable meshes{512, 16};
    std::mutex meshesMutex;
    KvSlotTable<_KvCDVolumeStruc> cdVolumes{1024, 32};
    std::mutex cdVolumesMutex;
    // The material list: the first materialCount records are in use.
    static constexpr int32_t kMaterialCapacity = 16384;
    int32_t materialCount = 0;
    QvObjMaterialList<kMaterialCapacity> materials;
    // Empties the list: each record in use, in index order, counts one more
    // use of its program first. The records keep their contents.
    void ResetMaterials();

    // The texture table by id; a null entry is an absent record.
    std::vector<std::unique_ptr<QvObjTexture>> textures;
    // The record of the id, null when the table holds none there.
    const QvObjTexture* Texture(int32_t id) const
    {
        return id >= 0 && size_t(id) < textures.size() ? textures[size_t(id)].get() : nullptr;
    }

    // Emptied at teardown, when the particle pools are released too.
    KvParticleSystemTable particleSystems{true};

    using ObjectChain = _TSimpleChain_<_QvObj2_*>;
    using MeshObjectChain = _TSimpleChain_<QvMeshObjectf*>;
    std::array<ObjectChain*, 256> objectChainsSmall{};
    // These chains own their objects.
    std::array<ObjectChain*, 1024> objectChains{};
    std::array<MeshObjectChain*, 1024> meshObjectChains{};

    // The integer world cube objects must lie in, -2^25 to 2^25 DC on each
    // axis, and the smallest scene-cell level they may be placed at.
    static constexpr int32_t kWorldHalfExtent = 1 << 25;
    AABB3i worldBox{-kWorldHalfExtent, -kWorldHalfExtent, -kWorldHalfExtent,
                    kWorldHalfExtent,  kWorldHalfExtent,  kWorldHalfExtent};
    uint8_t minCellLevel = 0;
    // The scene-cell octree over worldBox, owned by the world; null only when
    // the pool had no cell to give.
    SceneCell* cellRoot = nullptr;

    // The cells a query touches: a path down to the deepest cell when its
    // extent lies in one minimum-level cell, else every touched cell. The
    // caller owns the chain; a failed query gives an empty one.
    _TSimpleChain_<SceneCell*>* CellsForSphere(const int32_t sphere[4]) const;
    _TSimpleChain_<SceneCell*>* CellsForSpheref(const float sphere[4]) const;
    _TSimpleChain_<SceneCell*>* CellsForSegment(const float origin[3], const float dir[3], float length) const;
    // Those of CellsForSegment's cells that hold entries, in its order.
    _TSimpleChain_<SceneCell*>* EntryCellsForSegment(const float origin[3], const float dir[3], float length) const;
    // The distinct objects whose bounding sphere the capsule touches, marks
    // cleared; cellCount, when given, receives the number of cells visited.
    _TSimpleChain_<_QvObj2_*>* ObjectsForCapsule(const float origin[3], const float dir[3], float length,
                                                 float radius, int* cellCount) const;

    // Clears the volume renderer's process-wide table of GL texture records;
    // the voxel scene sets it as it starts the renderer, DestroyAllObjects
    // calls it after the meshes go.
    static inline void (*clearTextureRecords)() = nullptr;

private:
    friend struct _QvObj2_;

    QvObjWorld();
    ~QvObjWorld();
    bool Store(int collection, std::unique_ptr<ke::database::LayerManager> manager);

    const std::thread::id m_thread = std::this_thread::get_id();

    std::array<std::unique_ptr<ke::database::LayerManager>, kCollectionCount> m_collections;
};
