/*
 * Fills, looks up and empties a fixed table of layer managers. The three creators differ only in
 * the LayerManager factory they call; each hands the result to Store, which puts it in the slot or
 * refuses it.
 */
#include "kvPhys/LegacyObjectWorld.h"

LegacyObjectWorld& LegacyObjectWorld::Get()
{
    static LegacyObjectWorld world;
    return world;
}

bool LegacyObjectWorld::Store(int collection, std::unique_ptr<ke::database::LayerManager> manager)
{
    // The factory has already run by now. On a bad index the new manager dies with the parameter
    // and the table stays untouched.
    if (collection < 0 || collection >= kCollectionCount || !manager)
        return false;
    m_collections[size_t(collection)] = std::move(manager);
    return true;
}

bool LegacyObjectWorld::CreateInMemoryCollection(int collection, int32_t storageVersion)
{
    return Store(collection, ke::database::LayerManager::CreateInMemory(storageVersion));
}

bool LegacyObjectWorld::CreatePagedCollection(int collection, uint64_t loadLimit, const std::string& swapFileLocation)
{
    return Store(collection, ke::database::LayerManager::CreateTemporary(loadLimit, swapFileLocation));
}

bool LegacyObjectWorld::LoadCollectionFromFile(int collection, const std::string& kedbPath, uint64_t loadLimit)
{
    return Store(collection, ke::database::LayerManager::LoadFromFile(kedbPath, loadLimit));
}

ke::database::LayerManager* LegacyObjectWorld::GetCollection(int collection) const
{
    return collection >= 0 && collection < kCollectionCount ? m_collections[size_t(collection)].get() : nullptr;
}

void LegacyObjectWorld::ReleaseCollection(int collection)
{
    if (collection >= 0 && collection < kCollectionCount)
        m_collections[size_t(collection)].reset();
}

void LegacyObjectWorld::ReleaseAll()
{
    // Pointers handed out earlier by GetCollection dangle after this.
    for (auto& slot : m_collections)
        slot.reset();
}
