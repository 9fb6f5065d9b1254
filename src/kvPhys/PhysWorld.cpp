/*
 * Owns the one physics world from first use to teardown and answers lookups in its tables. Get
 * builds the world and TearDown deletes it, whereupon the destructor releases names, radius maps
 * and joints before it empties the tables that hold them. ReleaseObjectRecords is the part of this
 * that can also run while the world lives on. InteractionRow and Interacts work as a pair: the
 * first finds a collider class's row, the second tests candidates against it.
 */
#include "kvPhys/PhysWorld.h"

#include "kvPhys/ObjWorld.h"

#include <utility>

namespace
{
// A plain pointer: no static destructor runs at exit.
KvPhysWorld* g_physWorld = nullptr;
} // namespace

KvPhysWorld& KvPhysWorld::Get()
{
    if (!g_physWorld)
        g_physWorld = new KvPhysWorld();
    return *g_physWorld;
}

KvPhysWorld* KvPhysWorld::Existing() { return g_physWorld; }

void KvPhysWorld::TearDown()
{
    // The pointer is null before the destructor runs, so Existing gives null during teardown. A
    // second call deletes null, which does nothing, and a later Get builds a new world.
    delete std::exchange(g_physWorld, nullptr);
}

KvPhysWorld::~KvPhysWorld()
{
    // The members from the last to the first, every record back in its pool
    // while the thread's pool caches still exist; the brick cache and the
    // filter hold only vectors, which their destructors free.
    std::vector<KvPhysDebugPrimitive>().swap(debugPrimitives);
    collideeUpdater.Free();
    scheduler.ClearBuckets();
    springs.Clear();
    ReleaseObjectRecords();
    cdClassBitmap.Init(0, 0, true);
    // The mark can also cover slots no longer in use, which GetValid sorts out. Names go before
    // Clear, after which the records cannot be reached this way.
    for (int32_t i = 0; i < cdClasses.GetHighWaterMark(); ++i)
        if (_KvPhysCDClass* cdClass = QvObjArray::GetValid(cdClasses, i))
            cdClass->name.Assign(nullptr);
    cdClasses.Clear();
    for (int32_t i = 0; i < classes.GetHighWaterMark(); ++i)
        if (_KvPhysClass* physClass = QvObjArray::GetValid(classes, i))
            physClass->name.Assign(nullptr);
    classes.Clear();
    for (int32_t i = 0; i < physMaterials.GetHighWaterMark(); ++i)
        if (_KvPhysPhysMaterial* material = QvObjArray::GetValid(physMaterials, i))
            material->name.Assign(nullptr);
    physMaterials.Clear();
    for (int32_t i = 0; i < materials.GetHighWaterMark(); ++i)
        if (_KvPhysMaterial* material = QvObjArray::GetValid(materials, i))
            material->name.Assign(nullptr);
    materials.Clear();
}

int32_t KvPhysWorld::AcquireCarProps()
{
    TContTypeRecord* pool = TContPool<KvPhysCarProps>::Record();
    // Capacity is compared before and after Acquire, so the name is set by the call that brings
    // the first block. If none comes, the next call tries again.
    const bool firstBlock = pool && pool->GetCapacity() == 0;
    const int32_t index = carProps.Acquire(true);
    if (firstBlock && pool->GetCapacity() > 0)
        pool->SetDisplayName("KvPhysCarProps");
    return index;
}

void KvPhysWorld::ReleaseObjectRecords()
{
    {
        // The three locks are taken one after another, never together. std::mutex is not
        // recursive, so the caller must hold none of them.
        std::lock_guard lock(carPropsLock);
        for (int32_t i = 0; i < carProps.GetHighWaterMark(); ++i)
            if (KvPhysCarProps* car = QvObjArray::GetValid(carProps, i))
                car->ReleaseRadiusMaps();
        carProps.Clear();
    }
    {
        std::lock_guard lock(jointGroupsLock);
        for (int32_t i = 0; i < jointGroups.GetHighWaterMark(); ++i)
            if (_KvPhysJointGroup* group = QvObjArray::GetValid(jointGroups, i))
                group->Destroy(false);
        jointGroups.Clear();
    }
    std::lock_guard lock(dynamicPropsLock);
    dynamicProps.Clear();
}

void KvPhysWorld::ReleaseJointGroup(int32_t index)
{
    if (_KvPhysJointGroup* group = QvObjArray::GetValid(jointGroups, index))
    {
        group->Destroy(false);
        jointGroups.Release(index);
    }
}

KvPhysObjRef::JointsResult KvPhysObjRef::FindJointsOfType(int32_t ownerFilter, const int32_t* groups, int32_t count,
                                                          _KvPhysJoint** joints, _QvObj2_** objects, int32_t max,
                                                          uint8_t type) const
{
    JointsResult result{-1, nullptr, 0};
    if (count <= 0 || max <= 0)
        return result;
    for (int32_t i = 0; i < count; ++i)
    {
        const int32_t g = groups[i];
        _KvPhysJointGroup* group = QvObjArray::GetValid(physicsWorld->jointGroups, g);
        // With ownerFilter 7, groups owned by 7, 0 or -1 are searched and one owned by 9 is
        // skipped.
        if (!group || (ownerFilter >= 0 && group->ownerIdx != ownerFilter && group->ownerIdx > 0))
            continue;
        int32_t n = 0;
        // Matches whose second object is gone are dropped, so look further.
        for (const _TSimpleChain_<_KvPhysJoint*>* link = group->joints; link && n < max; link = link->next)
        {
            _KvPhysJoint* joint = link->value;
            if (!joint || joint->type != type)
                continue;
            _QvObj2_* object = QvObjArray::GetValid(objectWorld->objects, joint->objIdxB);
            if (!object)
                continue;
            // Both arrays fill in step and need room for max entries; a group without matches
            // leaves them untouched.
            joints[n] = joint;
            objects[n] = object;
            ++n;
        }
        if (n > 0)
            return {g, group, n};
    }
    return result;
}

int KvPhysWorld::AddDebugBox(const int32_t minCorner[3], const int32_t maxCorner[3], const float color[4], uint16_t id,
                             bool flag)
{
    KvPhysDebugPrimitive primitive{};
    primitive.kind = KvPhysDebugPrimitive::kBox;
    primitive.flags = flag ? 1 : 0;
    primitive.id = id;
    for (int i = 0; i < 4; ++i)
        primitive.color[i] = color[i];
    for (int i = 0; i < 3; ++i)
    {
        // The first corner goes to 0 to 2, the second to 3 to 5. Floats hold every integer only up
        // to 2^24, so 16777217 is stored as 16777216.
        primitive.box[i] = float(minCorner[i]);
        primitive.box[i + 3] = float(maxCorner[i]);
    }
    return AddDebugPrimitive(primitive);
}

int KvPhysWorld::AddDebugPrimitive(const KvPhysDebugPrimitive& primitive)
{
    debugPrimitives.push_back(primitive);
    // The index holds until the next KvPhysRunStep empties the list.
    return int(debugPrimitives.size()) - 1;
}

const uint8_t* KvPhysWorld::InteractionRow(int32_t classIndex) const
{
    const _KvPhysClass* physClass = QvObjArray::GetValid(classes, classIndex);
    if (!physClass || physClass->interactionRow < 0)
        return nullptr;
    // With interactionShift 3, row 2 starts at byte 16 and needs a matrix of at least 24 bytes.
    // Widening before the shift keeps large rows from overflowing 32 bits.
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
    // The candidate's row number serves as its column: with shift 3, 0 to 7 fit and 8 is refused,
    // which keeps the read below inside the row.
    if (!physClass || physClass->interactionRow < 0 || physClass->interactionRow >> interactionShift != 0)
        return false;
    return row[physClass->interactionRow] != 0;
}
