#pragma once

// LegacyObjectWorld: the process's legacy object world. It owns the table of
// the four voxel collections' layer managers (a slot owns its manager;
// replacing or releasing a slot deletes the old one) and will hold the
// legacy physics objects; until the physics simulation exists it holds none,
// so every step that runs only while objects exist is skipped.
//
// Main thread only. The creators return false on failure and leave the slot
// as it was; the database logs its own failure.

#include "Database/Layer.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

class LegacyObjectWorld
{
public:
    static constexpr int kCollectionCount = 4;

    static LegacyObjectWorld& Get();

    bool CreateInMemoryCollection(int collection, int32_t storageVersion);
    bool CreatePagedCollection(int collection, uint64_t loadLimit, const std::string& swapFileLocation);
    bool LoadCollectionFromFile(int collection, const std::string& kedbPath, uint64_t loadLimit);
    // The slot's layer manager; null for an empty slot or an invalid index.
    ke::database::LayerManager* GetCollection(int collection) const;
    // Deletes the slot's layer manager and empties it.
    void ReleaseCollection(int collection);
    void ReleaseAll();

    // Legacy physics objects in the world; physics runs while above zero.
    int32_t GetObjectCount() const { return m_objectCount; }

private:
    bool Store(int collection, std::unique_ptr<ke::database::LayerManager> manager);

    std::array<std::unique_ptr<ke::database::LayerManager>, kCollectionCount> m_collections;
    int32_t m_objectCount = 0;
};
