#pragma once

// What the voxel scene's loading hands to its geometry binding: the input
// geometry spec of each loaded piece (game_demo/DemoAtlas.h), the names of
// the collection types and the engine's unit of length.

#include "game_demo/DemoAtlas.h"

namespace ke::studio
{
// Collection types; the index of a collection is its type.
enum CollectionType : int
{
    kCollectionCommon = 0,
    kCollectionImpex = 1,
    kCollectionAsyncImpex = 2,
    kCollectionAtlas = 3,
    kCollectionCount = 4,
};

// "COMMON", "IMPEX", "ASYNC_IMPEX", "ATLAS", else "unknown".
const char* CollectionTypeName(int type);

// The voxel engine's world units (DC) per metre.
inline constexpr float kDcPerMetre = 8192.0f;
} // namespace ke::studio
