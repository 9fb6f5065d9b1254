#pragma once

// The springs of the physics world. A spring joins end A (always an object)
// to end B (an object, or with index -1 a fixed world point) and pulls their
// attachment points towards a rest length; its id is its slot in the
// manager's table. For every object index the manager keeps the chain of
// the ids of its springs, so that an object that leaves takes its springs
// with it. Records and links come from their element pools. A spring is
// added whole or not at all: when a chain link cannot be had the slot goes
// back and nothing is left behind. Physics thread only; nothing locks.

#include "kv_t/SimpleChain.h"
#include "kv_t/SlotTable.h"

#include <cstdint>
#include <string>
#include <vector>

namespace KvPhysics
{
struct _Spring
{
    int32_t id = -1;
    int32_t oIdxA = -1;
    // Metres in A's local frame.
    float attachA[3] = {};
    // -1: end B is the world point attachB.
    int32_t oIdxB = -1;
    // Metres in B's local frame, or in the world for a world point.
    float attachB[3] = {};
    float activity = 1.0f;
    int64_t lastMeasureUs = -1000000;
    int64_t lastStepUs = -1;
    float lastForce = 0.0f;
    float lastLength = 0.0f;
    float lastDir[3] = {};
    float restLen = 1.0f;
    // 0: no limit.
    float maxExt = 0.0f;
    float maxCompr = 0.0f;
    float slack = 0.0f;
    float stiffness = 200.0f;
    float damping = 5.0f;
    // 0: unbreakable.
    float breakForce = 0.0f;
    int64_t measureIntervalUs = 100000;
    uint8_t enabled = 1;
    uint8_t broken = 0;

    // "oIdxA=1 @ [0, 0, 0]<sep>oIdxB=-1 @ …<sep>restLen=1<sep>…broken=0".
    std::string Describe(const std::string& separator) const;
};

class SpringManager
{
public:
    SpringManager() = default;
    ~SpringManager() { Clear(); }
    SpringManager(const SpringManager&) = delete;
    SpringManager& operator=(const SpringManager&) = delete;

    // A new spring with the defaults, or null: a bad pair of indices
    // (reported), or no slot, record or chain link to be had (silent). An
    // index of -1 is always moved to end B.
    _Spring* AddSpring(int obj1Idx, int obj2Idx);
    // Removes every spring of the object, from the other end's chain too;
    // the links removed, -1 for an index outside the chains.
    int RemoveAllSprings(int objIdx);
    // Frees one slot without touching the chains.
    void RemoveSpring(int id) { m_springs.Release(id); }
    void Clear();
    _Spring* GetSpring(int id) const { return QvObjArray::GetValid(m_springs, id); }

    const KvSlotTable<_Spring>& Springs() const { return m_springs; }
    // The object's chain, null when it has none.
    const _TSimpleChain_<int>* ChainOf(int objIdx) const;

private:
    using Link = _TSimpleChain_<int>;

    bool Append(int objIdx, Link* link);
    // Unlinks and frees the first link holding id; false when there is none.
    bool Unlink(int objIdx, int id);

    KvSlotTable<_Spring> m_springs{512, 16};
    std::vector<Link*> m_chains;
};
} // namespace KvPhysics
