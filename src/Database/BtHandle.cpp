/*
 * Walks the tree of BT cells from the coarsest LOD down to a target LOD, stopping on each accepted
 * target cell. The constructor opens one handle per level and calls Next once, so a new iterator
 * already stands on its first cell or is finished. Next keeps the path from the root in m_stack,
 * whose size picks both the level and the handle to seek; IsValid tests for a full path. GatherBts
 * runs this walk to append positions and bytes to a list.
 */
#include "Database/BtHandle.h"

#include "Core/System/Log.h"

#include <atomic>

namespace ke::database
{
namespace
{
bool IsValidVolume(const AABB3i& b) { return b.minX < b.maxX && b.minY < b.maxY && b.minZ < b.maxZ; }
} // namespace

void BtStorage::GatherBts(uint32_t lod, const AABB3i* cellBox, std::vector<BtRef>& found)
{
    for (BtIteratorImplementation it(*this, lod, false, cellBox); it.IsValid(); it.Next())
        if (const uint8_t* bt = it.Current().HasBt() ? it.Current().GetBt() : nullptr)
            found.push_back({it.GetBtPosition(), bt});
}

BtIteratorImplementation::BtIteratorImplementation(BtStorage& storage, uint32_t targetLod, bool includeContentBelow,
                                                   const AABB3i* cellBox)
    : m_storage(storage), m_includeContentBelow(includeContentBelow), m_targetLod(targetLod),
      m_topLevel(storage.GetMaxLodCount())
{
    AABB3i root;
    storage.GetBounds(root);
    if (IsValidVolume(root))
        m_rootCursor = {root.minX, root.minY, root.minZ};
    else
    {
        m_rootDone = true;
        static std::atomic<bool> warned{false};
        if (!warned.exchange(true))
            KE_LOG_WARN("BtIteratorImplementation::BtIteratorImplementation: rootAabb.IsValidVolume() not satisfied - "
                        "check the use of AABB iterator, provided AABB not a valid volume");
    }
    // Index 0 serves the coarsest level and back() the target. With m_topLevel 5 and targetLod 2,
    // levels 4, 3 and 2 land at 0, 1 and 2. targetLod must be below m_topLevel, as the difference
    // is unsigned.
    m_handles.resize(m_topLevel - targetLod);
    for (uint32_t i = targetLod; i < m_topLevel; ++i)
        m_handles[m_topLevel - 1 - i] = GetBtForWrite(storage, i, {0, 0, 0});
    if (cellBox)
    {
        m_hasBox = true;
        m_box = *cellBox;
    }
    m_stack.reserve(m_topLevel - targetLod);
    Next();
}

bool BtIteratorImplementation::Accept(uint32_t level, CellPos c) const
{
    if (!m_hasBox)
        return true;
    // The box is scaled to this level and rounded outward, so a parent that only partly overlaps
    // is still entered. For 5 to 9 exclusive and sh 2, the limits become 1 and (8 >> 2) + 1 = 3,
    // so cells 1 and 2 pass.
    const int sh = int(level - m_targetLod);
    // In 64 bits: a box's cells saturate to the int range, and a maximum
    // of INT32_MIN has no int below it.
    const auto inside = [sh](int32_t v, int32_t lo, int32_t hi) {
        return (lo >> sh) <= v && int64_t(v) < ((int64_t(hi) - 1) >> sh) + 1;
    };
    return inside(c.x, m_box.minX, m_box.maxX) && inside(c.y, m_box.minY, m_box.maxY) &&
           inside(c.z, m_box.minZ, m_box.maxZ);
}

void BtIteratorImplementation::Next()
{
    // Dropping the target cell just visited lets its parent go on with the next child.
    if (IsValid())
        m_stack.pop_back();
    for (;;)
    {
        while (!m_stack.empty() && m_stack.back().nextChild == 8)
            m_stack.pop_back();
        CellPos candidate;
        if (!m_stack.empty())
        {
            Entry& top = m_stack.back();
            const uint32_t k = top.nextChild++;
            candidate = {2 * top.x + int32_t(k & 1), 2 * top.y + int32_t((k >> 1) & 1), 2 * top.z + int32_t((k >> 2) & 1)};
        }
        else
        {
            if (m_rootDone)
                return;
            // The cursor moves on before the candidate is tested, so a rejected root cell is not
            // tried again.
            candidate = m_rootCursor;
            AABB3i root;
            m_storage.GetBounds(root);
            if (IsValidVolume(root))
            {
                if (m_rootCursor.x + 1 < root.maxX)
                    ++m_rootCursor.x;
                else
                {
                    m_rootCursor.x = root.minX;
                    if (m_rootCursor.y + 1 < root.maxY)
                        ++m_rootCursor.y;
                    else
                    {
                        m_rootCursor.y = root.minY;
                        if (m_rootCursor.z + 1 < root.maxZ)
                            ++m_rootCursor.z;
                        else
                            m_rootDone = true;
                    }
                }
            }
            else
                m_rootDone = true;
        }
        const uint32_t level = m_topLevel - uint32_t(m_stack.size()) - 1;
        if (!Accept(level, candidate))
            continue;
        BtHandle& handle = m_handles[m_stack.size()];
        handle.Seek(candidate);
        // Above the target only content further down matters; a cell without any is skipped with
        // its whole subtree.
        const bool accept = level == m_targetLod
                                ? handle.HasBt() || (m_includeContentBelow && handle.HasContent(true))
                                : handle.HasContent(true);
        if (!accept)
            continue;
        m_stack.push_back({candidate.x, candidate.y, candidate.z, 0});
        if (level == m_targetLod)
            return;
    }
}
} // namespace ke::database
