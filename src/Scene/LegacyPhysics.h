#pragma once

// The legacy physics objects as the scene sees them: the physics' own object
// table, looked up by index, each object carrying the Guid of the scene
// object it stands for. The physics installs its lookup
// (SetLegacyPhysicsLookup); until it does no object has a physics entity.
//
// Main thread only; the table is not the scene's.

#include "Core/KEAny/Guid.h"

#include <cstdint>

namespace ke::scene
{
// The identity kept by the physics object of that index, or null when the
// index finds no object.
using LegacyPhysicsLookup = Guid* (*)(int32_t index);

LegacyPhysicsLookup GetLegacyPhysicsLookup();
void SetLegacyPhysicsLookup(LegacyPhysicsLookup lookup);
// Null without an installed lookup.
Guid* FindLegacyPhysicsIdentity(int32_t index);
} // namespace ke::scene
