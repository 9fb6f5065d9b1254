/*
 * Keeps one process-wide lookup function pointer and answers identity queries through it, giving
 * null while none is installed.
 */
#include "Scene/LegacyPhysics.h"

namespace ke::scene
{
namespace
{
LegacyPhysicsLookup gLookup = nullptr;
} // namespace

LegacyPhysicsLookup GetLegacyPhysicsLookup()
{
    return gLookup;
}

void SetLegacyPhysicsLookup(LegacyPhysicsLookup lookup)
{
    gLookup = lookup;
}

Guid* FindLegacyPhysicsIdentity(int32_t index)
{
    return gLookup ? gLookup(index) : nullptr;
}
} // namespace ke::scene
