#pragma once

// What the asset tests register: the name maps, Asset (119, shared) and
// AssetLink (136) with the operations of its type record, and a test value
// type that holds a list of links and reports them as its referenced assets.
// Each id is registered once per process, and only while its record is free
// (or bare), like the other test registrations.
//
// The byte-content types (Image, BinData, FontFile, AudioFile, ShaderFile)
// are registered shared, and "Texture" (901) by a stand-in of the renderer's
// type: a sampler link, an image link and a usage text, in node form (the
// children "sampler", "image", "usage") and in binary form (the two links'
// records and the usage as a packed string); it reports both links.

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetContent.h"
#include "Core/File/XFile.h"
#include "Core/Image/Image.h"
#include "Core/XNode/XNode.h"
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

struct TestTexture
{
    AssetLink sampler;
    AssetLink image;
    std::string usage;
};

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
        RegisterSharedIfFree<Image>(130);
        RegisterSharedIfFree<BinData>(141);
        RegisterSharedIfFree<FontFile>(142);
        RegisterSharedIfFree<AudioFile>(502);
        RegisterSharedIfFree<ShaderFile>(1016);
        if (KETypeInfo* info = RegisterIfFree<TestTexture>(901, 0, fresh); fresh)
        {
            info->XSer = [](XNode& node, void* object) {
                auto& texture = *static_cast<TestTexture*>(object);
                if (node.loading)
                {
                    if (XNode* child = node.FindChild("sampler"))
                        texture.sampler.XSer(*child);
                    if (XNode* child = node.FindChild("image"))
                        texture.image.XSer(*child);
                }
                else
                {
                    texture.sampler.XSer(node.AddChild("sampler"));
                    texture.image.XSer(node.AddChild("image"));
                }
                node.XSerText(texture.usage, "usage");
            };
            info->XFileSave = [](const void* object, XFile& file) {
                const auto& texture = *static_cast<const TestTexture*>(object);
                texture.sampler.XSave(file);
                texture.image.XSave(file);
                file.WritePackedString(texture.usage);
            };
            info->XFileLoad = [](void*& out, XFile& file) {
                auto texture = std::make_unique<TestTexture>();
                texture->sampler.XLoad(file);
                texture->image.XLoad(file);
                file.ReadPackedString(texture->usage);
                out = texture.release();
            };
            info->ReferencedAssets = [](const KEAny& value, AssetLinkSet& links) {
                const auto& texture = *static_cast<const TestTexture*>(value.GetObject());
                links.insert(texture.sampler);
                links.insert(texture.image);
            };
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
