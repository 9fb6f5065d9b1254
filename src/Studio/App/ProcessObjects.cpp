/*
 * Holds the one instance of the process-wide state and finds or claims a voxel demo slot in it by
 * a linear search over two key words.
 */
#include "Studio/App/ProcessObjects.h"

namespace ke::studio
{
namespace
{
// Built before the entry, destroyed after it: the one definition.
ProcessObjects g_processObjects;
} // namespace

ProcessObjects& GetProcessObjects()
{
    return g_processObjects;
}

KvProjInstanceSlot* KvProjFindInstanceSlot(int32_t key0, int32_t key1)
{
    KvProjInstanceSlot* firstFree = nullptr;
    for (KvProjInstanceSlot& slot : g_processObjects.instanceSlots)
    {
        if (slot.key[0] == key0 && slot.key[1] == key1)
            return &slot;
        // Noted but not yet taken: the key may still sit in a later slot.
        if (!firstFree && slot.key[0] == -1)
            firstFree = &slot;
    }
    if (firstFree)
    {
        firstFree->key[0] = key0;
        firstFree->key[1] = key1;
    }
    return firstFree;
}
} // namespace ke::studio
