#pragma once

// The renderer's enumerations and the conversions between enum values and
// their registered names that every renderer asset and log line uses.
//
// All names come from the KEType registry's enum records: nothing here keeps
// its own name table. RegisterRendererTypes registers the renderer's enum
// types (RendererStateFlags 1018, SkyTextureType 905,
// TextureArrayAlignmentType 1017) and its value types (Effect.h); it runs at
// start-up, after the core and graphics registrations and before any asset
// loads.
//
// None of the conversions throws: failures log through the default logger and
// give 0, an empty text, or leave the target as it was. The registry is
// read-only once filled, so no lock is taken.

#include "Core/KEType/KEType.h"
#include "Core/System/Log.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ke::renderer
{
// 1018, bits of a u64: the renderer state that effects turn into defines.
enum class RendererStateFlags : uint64_t
{
    Shadows = 1,
    Fog = 2,
    MultiView = 4,
    Lighting = 8,
    PBR = 16,
    IBL = 32,
    VR = 64,
    RASibGrouping = 128,
    DepthPass = 0x20000,
};

// 905
enum class SkyTextureType : uint32_t
{
    Unknown = 0,
    Cube = 1,
    Dome = 2,
    Sphere = 3,
};

// 1017
enum class TextureArrayAlignmentType : uint32_t
{
    AlignToTopLeft = 0,
    AlignToTopRight = 1,
    AlignToBottomLeft = 2,
    AlignToBottomRight = 3,
    AlignToTopCenter = 4,
    AlignToBottomCenter = 5,
    AlignToLeftCenter = 6,
    AlignToRightCenter = 7,
    AlignToCenter = 8,
    ScaleToFit = 9,
};

// Registers the one renderer enumeration of the id (905, 1017 or 1018) with
// its value names; false for any other id. The program's own enum
// registration calls it id by id in its order.
bool RegisterRendererEnum(KEType id);
// The three enumerations, then the effect types: the registration of
// programs that run the renderer without the studio.
// Runs once per process; later calls do nothing.
void RegisterRendererTypes();
} // namespace ke::renderer

namespace ke
{
namespace detail
{
uint64_t FlagsFromEnumList(KEType id, const std::vector<std::string>& names, const char* where);
std::string StringFromFlags(KEType id, uint64_t flags, char separator);
} // namespace detail

// The flags the names stand for (exact bytes). An unknown name logs three
// warning lines ("Not a valid enum const:", the name, the type name) and adds
// nothing; an unregistered T logs one error and gives 0.
template <typename T>
uint64_t KETypeGetFlagsFromEnumList(const std::vector<std::string>& names)
{
    return detail::FlagsFromEnumList(KETypeOf<T>(), names, "KETypeGetFlagsFromEnumList");
}

// The names of the set flags in registration order, joined by the separator;
// a value of several bits is named only when all of them are set, bits no name
// covers are left out, 0 gives "".
template <typename T>
std::string KETypeCreateStringFromFlags(uint64_t flags, char separator)
{
    return detail::StringFromFlags(KETypeOf<T>(), flags, separator);
}

// The registered name of the value, or a process-long empty text. Never logs.
template <typename T>
const std::string& KETypeEnumName(int32_t value)
{
    return KETypeEnumValueName(KETypeOf<T>(), static_cast<int64_t>(value));
}
} // namespace ke
