#pragma once

// The rows of the built-in old-id table: each old id of an SDK asset with
// the 32 hexadecimal digits of its Guid (empty for none). LegacyAssetIdTable
// is built from them; nothing else reads them.

#include <span>

namespace ke::asset::detail
{
struct BuiltInAssetId
{
    const char* oldId;
    const char* guidHex;
};

std::span<const BuiltInAssetId> BuiltInAssetIds();
} // namespace ke::asset::detail
