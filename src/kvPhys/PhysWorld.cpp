#include "kvPhys/PhysWorld.h"

#include <utility>

namespace
{
// A plain pointer: no static destructor runs at exit.
KvPhysWorld* g_physWorld = nullptr;
} // namespace

KvPhysWorld::KvPhysWorld()
{
    brickCache.Reset(kBrickCacheBytes);
}

KvPhysWorld::~KvPhysWorld()
{
    for (int32_t i = 0; i < classes.GetHighWaterMark(); ++i)
        if (_KvPhysClass* physClass = QvObjArray::GetValid(classes, i))
            physClass->name.Assign(nullptr);
    classes.Clear();
}

KvPhysWorld& KvPhysWorld::Get()
{
    if (!g_physWorld)
        g_physWorld = new KvPhysWorld();
    return *g_physWorld;
}

void KvPhysWorld::TearDown()
{
    delete std::exchange(g_physWorld, nullptr);
}

const uint8_t* KvPhysWorld::InteractionRow(int32_t classIndex) const
{
    if (classIndex <= 0)
        return nullptr;
    const _KvPhysClass* physClass = QvObjArray::GetValid(classes, classIndex);
    if (!physClass || physClass->interactionRow < 0)
        return nullptr;
    const size_t start = size_t(physClass->interactionRow) << interactionShift;
    if (start + (size_t(1) << interactionShift) > interactionMatrix.size())
        return nullptr;
    return interactionMatrix.data() + start;
}

bool KvPhysWorld::Interacts(const uint8_t* row, int32_t candidateClass) const
{
    if (!row || candidateClass <= 0)
        return false;
    const _KvPhysClass* physClass = QvObjArray::GetValid(classes, candidateClass);
    if (!physClass || physClass->interactionRow < 0 || physClass->interactionRow >> interactionShift != 0)
        return false;
    return row[physClass->interactionRow] != 0;
}
