/*
 * Releases the memory blocks of the four particle pools through one shared helper, and zeroes a
 * new particle system table on request.
 */
#include "kvPhys/Particles.h"

#include <cstring>

namespace
{
template <class T>
int FreePool()
{
    TContTypeRecord* record = KvParticlePool<T>::Record();
    // Without a record there is nothing to free and the result is 0.
    return record ? record->FreeAllBlocks() : 0;
}
} // namespace

int _KvParticleRendClass::FreeAll()
{
    return FreePool<_KvParticleRendClass>();
}

int _KvParticleEmitter::FreeAll()
{
    return FreePool<_KvParticleEmitter>();
}

int _KvParticleEmitterParams::FreeAll()
{
    return FreePool<_KvParticleEmitterParams>();
}

int _KvParticleGen::FreeAll()
{
    return FreePool<_KvParticleGen>();
}

KvParticleSystemTable::KvParticleSystemTable(bool withEntries)
{
    // Without withEntries, this constructor body leaves the words unwritten.
    if (withEntries)
        for (Entry& entry : entries)
            std::memset(entry.words, 0, sizeof entry.words);
}
