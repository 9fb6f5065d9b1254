#pragma once

// The legacy physics objects as the scene sees them: one process-wide table
// of objects by index, each carrying the Guid of the scene object it stands
// for. An index finds an object when it is not negative, lies below the
// table's capacity (32 entries per presence word) and its presence bit is
// set. The physics simulation installs its table (SetLegacyPhysicsTable);
// until it does there is none and no object has a physics entity.
//
// Main thread only; the table is not owned by the scene.

#include "Core/KEAny/Guid.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ke::scene
{
struct LegacyPhysicsObject
{
    Guid identity;
};

class LegacyPhysicsTable
{
public:
    // Takes the first free index (growing by one presence word when full).
    int32_t Add();
    // Frees the index; nothing for an index that finds no object.
    void Remove(int32_t index);
    LegacyPhysicsObject* Find(int32_t index);
    size_t GetCount() const;
    size_t GetCapacity() const { return m_present.size() * 32; }

private:
    std::vector<uint32_t> m_present;
    std::vector<LegacyPhysicsObject> m_objects;
};

// The installed table, or null.
LegacyPhysicsTable* GetLegacyPhysicsTable();
void SetLegacyPhysicsTable(LegacyPhysicsTable* table);
} // namespace ke::scene
