/*
 * Writes the start values of the plotter's region record and builds the render slot table, which
 * owns its slot array. The reset helpers also serve on their own, without a full Init.
 */
#include "kv_t/EngineRecords.h"

#include "kv_t/Transform.h"

#include <climits>
#include <cstring>
#include <new>

void KvPlotterRegion::Init()
{
    tag = 0;
    box.InitEmpty(true);
    ResetIdRange(idRange);
    value = -1;
    ResetLevelRange(levelRange);
}

void KvPlotterRegion::ResetIdRange(IdRange& range)
{
    range = {-1, -1, 1};
}

void KvPlotterRegion::ResetLevelRange(LevelRange& range)
{
    range = {1, 0xFF00, 0xFF};
}

namespace
{
void SetIdentity(float matrix[16])
{
    const KvMatrix4 identity = KvMatrix4::Identity();
    std::memcpy(matrix, identity.m, sizeof identity.m);
}
} // namespace

void KvRenderSlotTable::Construct()
{
    // Null on the constructor's call, since the member initializers ran first; on a later call
    // this frees the previous array.
    delete[] slots;
    header = {-1, 0, -1, 0};
    constexpr int32_t kSlots = 256;
    // On failure slotCount stays 0, which skips both the loop and the slot 1 set-up below.
    slots = new (std::nothrow) KvRenderSlot[kSlots]();
    slotCount = slots ? kSlots : 0;
    for (int32_t i = 0; i < slotCount; ++i)
    {
        slots[i].first = {};
        slots[i].second = {};
        SetIdentity(slots[i].matrix);
    }
    if (slotCount > 1)
    {
        KvRenderSlot& slot = slots[1];
        slot = {};
        SetIdentity(slot.matrix);
        // The flags were just zeroed, so this gives 0xB: bits 0, 1 and 3 set, bit 2 clear.
        slot.flags = (slot.flags & ~4u) | 0xBu;
    }
}

KvRenderSlotTable::~KvRenderSlotTable()
{
    delete[] slots;
}

void KvRenderSlotTable::ReleaseHandle(KvRenderSlotTable&, KvRenderSlotHandle& handle)
{
    handle = {};
}

KvRenderSlotTable kvRenderSlotTable;
