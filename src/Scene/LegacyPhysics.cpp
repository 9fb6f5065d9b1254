#include "Scene/LegacyPhysics.h"

#include <bit>

namespace ke::scene
{
namespace
{
LegacyPhysicsTable* gTable = nullptr;
} // namespace

int32_t LegacyPhysicsTable::Add()
{
    for (size_t word = 0; word < m_present.size(); ++word)
        if (m_present[word] != ~uint32_t{0})
        {
            const int bit = std::countr_one(m_present[word]);
            m_present[word] |= uint32_t{1} << bit;
            const size_t index = word * 32 + static_cast<size_t>(bit);
            m_objects[index] = {};
            return static_cast<int32_t>(index);
        }
    m_present.push_back(1);
    m_objects.resize(m_present.size() * 32);
    return static_cast<int32_t>((m_present.size() - 1) * 32);
}

void LegacyPhysicsTable::Remove(int32_t index)
{
    if (Find(index))
        m_present[static_cast<size_t>(index) / 32] &= ~(uint32_t{1} << (index % 32));
}

LegacyPhysicsObject* LegacyPhysicsTable::Find(int32_t index)
{
    if (index < 0 || static_cast<size_t>(index) >= GetCapacity())
        return nullptr;
    const auto i = static_cast<size_t>(index);
    if (!(m_present[i / 32] & (uint32_t{1} << (i % 32))))
        return nullptr;
    return &m_objects[i];
}

size_t LegacyPhysicsTable::GetCount() const
{
    size_t count = 0;
    for (const uint32_t word : m_present)
        count += static_cast<size_t>(std::popcount(word));
    return count;
}

LegacyPhysicsTable* GetLegacyPhysicsTable()
{
    return gTable;
}

void SetLegacyPhysicsTable(LegacyPhysicsTable* table)
{
    gTable = table;
}
} // namespace ke::scene
