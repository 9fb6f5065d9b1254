#pragma once

// The start-up registration of the graphics types in the KEType registry:
// the enumerations of Enums.h (ids 1000 to 1044) with their value names, and
// StencilParams (1014) with its copy, binary and tree operations. Names come
// from the registry's id-to-name table ("ResourceUsage", "GfxResourceState",
// ...).
//
// Programs of the studio register the same through its own registration,
// never both. It runs on the main thread, before any adapter or Lua state
// exists.

#include "Core/KEType/KEType.h"

#include "Graphics/Enums.h"

#include <array>
#include <string>

namespace ke::graphics
{
// The ids of the graphics enumerations, in the order RegisterGraphicsTypes
// registers them.
inline constexpr std::array<KEType, 36> kGraphicsEnumIds = {
    1000, 1001, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011, 1015, 1019, 1022, 1023, 1024, 1025, 1026,
    1027, 1028, 1029, 1030, 1031, 1032, 1033, 1034, 1035, 1036, 1037, 1038, 1039, 1040, 1041, 1042, 1043, 1044};

// Registers the one graphics enumeration of the id with its value names;
// false (and nothing registered) for an id that is none of them. The
// program's own enum registration calls it id by id in its order.
bool RegisterGraphicsEnum(KEType id);
// The registered name of the texture type ("Texture2D", "TextureCube", ...);
// the empty string for a value, or while the enumeration (1025) is not
// registered.
const std::string& TextureTypeToString(TextureType type);
// StencilParams (1014) alone.
void RegisterStencilParamsType();
// Every id of kGraphicsEnumIds, then StencilParams: the registration of
// programs that run the graphics layer without the studio.
// Runs once per process; later calls do nothing.
void RegisterGraphicsTypes();
} // namespace ke::graphics
