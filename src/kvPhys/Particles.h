#pragma once

// The particle records of the object world: render classes, generators,
// emitters and emitter parameters come from constructed element pools whose
// element destructor releases the record's name, and the particle-system
// table with the 32 entries that follow it. The object world's teardown
// releases each pool with its FreeAll: -1, with nothing freed, while any
// element is still taken. The particle simulation fills the records; the
// physics module only builds, takes and frees them. Main thread only.
//
// A free element holds its pool's free-list link in its first 8 bytes, so
// every name handle lies after a leading word the destructor never reads.

#include "kv_t/ElmPool.h"
#include "kv_t/SlotTable.h"
#include "kv_t/StrHandle.h"

#include <cstdint>
#include <mutex>

template <class T>
using KvParticlePool = TContPool<T, TContBlocks::Constructed>;

struct _KvParticleRendClass
{
    uint64_t head = 0;
    TStrHandle name;

    static int FreeAll();
};

struct _KvParticleEmitter
{
    uint64_t head = 0;
    TStrHandle name;

    static int FreeAll();
};

struct _KvParticleEmitterParams
{
    uint64_t head = 0;
    TStrHandle name;

    static int FreeAll();
};

struct _KvParticleGen
{
    uint64_t head = 0;
    TStrHandle name;

    static int FreeAll();
};

struct _KvParticleSystem
{
    uint64_t words[4];
};

// The object world's particle systems: the slot table with its mutex and the
// 32 entries after it, whose leading four words construction zeroes when
// asked; the rest of an entry is the particle simulation's.
struct KvParticleSystemTable
{
    struct Entry
    {
        uint64_t words[4];
        uint64_t rest[4];
    };
    static constexpr int kEntries = 32;

    explicit KvParticleSystemTable(bool withEntries);

    KvSlotTable<_KvParticleSystem> table{256, 8};
    std::mutex mutex;
    Entry entries[kEntries];
};
