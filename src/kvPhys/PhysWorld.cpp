#include "kvPhys/PhysWorld.h"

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

void KvPhysWorld::TearDown()
{
    delete std::exchange(g_physWorld, nullptr);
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
        primitive.box[i] = float(minCorner[i]);
        primitive.box[i + 3] = float(maxCorner[i]);
    }
    debugPrimitives.push_back(primitive);
    return int(debugPrimitives.size()) - 1;
}
