#include "kv_t/CDQuery.h"

#include "kv_t/ElmPool.h"

#include <cmath>
#include <new>

QvCDInfo* KvCDQuery::InsertHitSorted(const KvVec3f& p, const KvVec3f& v, float key)
{
    // A NaN key has no place in the order, and at the last position it would
    // become a threshold that no later key passes. A negative maximum keeps
    // no chain, like 0.
    if (maxHits <= 0 || std::isnan(key) || (hitCount >= maxHits && !(key > thresholdKey)))
        return nullptr;

    // Position passed + 1 is the new hit's, counted from 1.
    QvCDInfoLink** at = &hitChain;
    int32_t passed = 0;
    while (*at && (*at)->value.key >= key)
    {
        if (++passed >= maxHits)
            return nullptr;
        at = &(*at)->next;
    }

    void* element = TContPool<QvCDInfoLink>::Alloc();
    if (!element)
        return nullptr;
    auto* link = new (element) QvCDInfoLink{*at, QvCDInfo{v, key, p, nullptr, {}}};
    *at = link;
    ++hitCount;
    if (passed + 1 == maxHits)
        thresholdKey = key;
    return &link->value;
}

void KvCDQuery::ReleaseHits()
{
    while (QvCDInfoLink* link = hitChain)
    {
        hitChain = link->next;
        TContPool<QvCDInfoLink>::Free(link);
    }
    hitCount = 0;
}

int32_t KvDirHistogram27::CellOf(const KvVec3f& direction)
{
    // trunc(f) clamped to 0..2 without converting out-of-range values.
    const auto axisCell = [](float c) {
        const float f = c * 1.7f + 1.5f;
        return f >= 2.0f ? 2 : (f >= 1.0f ? 1 : 0);
    };
    return axisCell(direction.x) + 3 * axisCell(direction.y) + 9 * axisCell(direction.z);
}

void KvDirHistogram27::Add(const KvVec3f& direction)
{
    uint8_t& counter = counters[CellOf(direction)];
    if (counter != 255)
        ++counter;
    ++total;
}
