#pragma once

// KvPhysWorld: the process's physics world, next to the object world. It
// holds what the collision queries read of the physics side: the physics
// classes (each with its row in the interaction matrix), the interaction
// matrix itself (rows of 2^interactionShift bytes, a non-zero byte letting
// two classes touch), the switch for collecting contact normals, and the
// terrain brick cache. Nothing in the program registers a class; scenes and
// tests fill the table as data. Built on first use, main thread only.

#include "kvPhys/CDTerrainBtCache.h"
#include "kv_t/SlotTable.h"
#include "kv_t/StrHandle.h"

#include <cstdint>
#include <mutex>
#include <vector>

struct _KvPhysClass
{
    TStrHandle name;
    int32_t interactionRow;
};

class KvPhysWorld
{
public:
    static constexpr int kBrickCacheBytes = 131072;

    static KvPhysWorld& Get();
    // Frees the classes and deletes the world; nothing happens without one.
    static void TearDown();

    // The collider class's row of the matrix; null, so that it touches
    // nothing, for a class index of 0 or below, one the table does not hold,
    // or a row past the matrix.
    const uint8_t* InteractionRow(int32_t classIndex) const;
    // Whether a candidate of the class is tested against a collider of the
    // row: its class above 0 and present, its column inside the row, the
    // byte non-zero.
    bool Interacts(const uint8_t* row, int32_t candidateClass) const;

    KvSlotTable<_KvPhysClass> classes{256, 8};
    std::mutex classesMutex;
    std::vector<uint8_t> interactionMatrix;
    uint8_t interactionShift = 0;
    bool collectNormals = false;
    KvCDTerrainBtCache brickCache;

private:
    KvPhysWorld();
    ~KvPhysWorld();
};
