#pragma once

// What the asset tests register: the name maps, Asset (119, shared) and
// AssetLink (136) with the operations of its type record, and a test value
// type that holds a list of links and reports them as its referenced assets.
// Each id is registered once per process, and only while its record is free
// (or bare), like the other test registrations.

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Core/KEAny/TestAnyTypes.h"
#include "Core/KEType/KEType.h"
#include "Core/Script/LuaConversions.h"

#include <vector>

namespace ke::test
{
// A loaded value that refers to assets through the links it holds.
struct LinkHolder
{
    std::vector<AssetLink> links;
};
inline constexpr KEType kLinkHolderId = 1240;

inline void RegisterTestAssetTypes()
{
    static const bool done = [] {
        KETypeInitNameMaps();
        RegisterSharedIfFree<Asset>(119);
        bool fresh = false;
        if (KETypeInfo* info = RegisterIfFree<AssetLink>(136, 0, fresh); fresh)
        {
            info->XFileSave = &asset::detail::Save;
            info->XFileLoad = &asset::detail::Load;
            info->XSer = &asset::detail::XSer;
            info->ToLua = &KETypeToLuaObjImpl<AssetLink>;
            info->FromLua = &KETypeFromLuaObjImpl<AssetLink>;
            info->ReferencedAssets = &asset::detail::ReferencedAssets;
        }
        if (KETypeInfo* info = RegisterIfFree<LinkHolder>(kLinkHolderId, 0, fresh); fresh)
            info->ReferencedAssets = [](const KEAny& value, AssetLinkSet& links) {
                for (const AssetLink& link : static_cast<const LinkHolder*>(value.GetObject())->links)
                    links.insert(link);
            };
        return true;
    }();
    (void)done;
}

// The links of an asset whose value is a LinkHolder: replaces the asset's
// type and value.
inline void GiveLinks(Asset& asset, std::vector<AssetLink> links)
{
    asset.type = kLinkHolderId;
    asset.object.Create(kLinkHolderId);
    static_cast<LinkHolder*>(asset.object.GetObject())->links = std::move(links);
}
} // namespace ke::test
