#pragma once

// The start-up registration of the graphics types in the KEType registry:
// the enumerations of Enums.h (ids 1000 to 1044) with their value names, and
// StencilParams (1014) with its copy, binary and tree operations. Names come
// from the registry's id-to-name table ("ResourceUsage", "GfxResourceState",
// ...).
//
// Runs once per process on the main thread, before any adapter or Lua state
// exists; a second run throws the registry's "KETypeRegType: ..." error at
// its first id.

namespace ke::graphics
{
void RegisterGraphicsTypes();
} // namespace ke::graphics
