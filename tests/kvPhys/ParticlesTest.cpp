/*
 * Checks the teardown rules of the particle pools and what constructing the particle system table
 * writes to memory. A pool refuses to free its blocks while an element is out and frees them once
 * the last one is back. The object world owns a particle system table and gives its elements back
 * when it is torn down.
 */
#include "kvPhys/Particles.h"

#include "kvPhys/ObjWorld.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
template <class T>
void ExpectTeardownWaitsForItsLastElement()
{
    TContTypeRecord* record = KvParticlePool<T>::Record();
    auto* element = static_cast<T*>(KvParticlePool<T>::Alloc());
    ASSERT_NE(element, nullptr);
    element->name.Assign("smoke");
    // Counted after the allocation, so at least the block holding the element is there to be kept.
    const size_t blocks = record->GetBlockCount();
    ASSERT_GT(blocks, 0u);
    // The refusal must leave everything as it was: same blocks, and the element's name still
    // readable.
    EXPECT_EQ(T::FreeAll(), -1);
    EXPECT_EQ(record->GetBlockCount(), blocks);
    EXPECT_STREQ(element->name.CStr(), "smoke");
    // Given back still named: the element destructor releases the name.
    KvParticlePool<T>::Free(element);
    EXPECT_EQ(T::FreeAll(), 0);
    EXPECT_EQ(record->GetBlockCount(), 0u);
    EXPECT_EQ(record->GetCapacity(), 0u);
}

TEST(ParticlePools, TeardownFreesNothingWhileAnElementIsInUse)
{
    ExpectTeardownWaitsForItsLastElement<_KvParticleRendClass>();
    ExpectTeardownWaitsForItsLastElement<_KvParticleEmitter>();
    ExpectTeardownWaitsForItsLastElement<_KvParticleEmitterParams>();
    ExpectTeardownWaitsForItsLastElement<_KvParticleGen>();
}

TEST(ParticleSystemTable, ConstructionZeroesTheEntriesLeadingWordsOnlyWhenAsked)
{
    alignas(KvParticleSystemTable) unsigned char storage[sizeof(KvParticleSystemTable)];
    // The pattern shows which bytes the constructor writes: a zeroed word was written, a word
    // still reading 0xab was not.
    std::memset(storage, 0xab, sizeof storage);
    auto* with = new (storage) KvParticleSystemTable(true);
    EXPECT_EQ(with->table.GetCapacity(), 0u);
    for (const KvParticleSystemTable::Entry& entry : with->entries)
    {
        EXPECT_EQ(entry.words[3], 0u);
        EXPECT_EQ(entry.rest[0], 0xababababababababull);
    }
    with->~KvParticleSystemTable();
    // Filled again, since the first construction left zeroes that would hide the difference.
    std::memset(storage, 0xab, sizeof storage);
    auto* without = new (storage) KvParticleSystemTable(false);
    EXPECT_EQ(without->entries[31].words[0], 0xababababababababull);
    without->~KvParticleSystemTable();
}

TEST(ParticleSystemTable, TheObjectWorldEmptiesItsTableAtTeardown)
{
    const uint32_t before = TContPool<_KvParticleSystem>::Record()->CountUsedElms();
    QvObjWorld::Get().particleSystems.table.Acquire(true);
    EXPECT_EQ(TContPool<_KvParticleSystem>::Record()->CountUsedElms(), before + 1);
    QvObjWorld::TearDown();
    EXPECT_EQ(TContPool<_KvParticleSystem>::Record()->CountUsedElms(), before);
}
} // namespace
