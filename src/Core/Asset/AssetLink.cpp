/*
 * Resolves stored asset references and moves them through their binary and tree forms. Lookups of
 * the asset go through one of the two Resolve overloads, which ask the database only while no
 * asset is cached: by Guid, or by legacy id if the Guid is zero. Loading replaces the identity and
 * drops the cache, so the next lookup asks again. The free functions at the end give values held
 * by untyped pointer the same save, load and tree operations.
 */
#include "Core/Asset/AssetLink.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/File/XFile.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/KEAny/KEAny.h"
#include "Core/System/Log.h"
#include "Core/XNode/XNode.h"

#include <stdexcept>
#include <utility>

namespace ke
{
AssetLink::AssetLink(std::string_view typeName) : type(KETypeFromName(typeName)) {}

AssetLink::AssetLink(std::shared_ptr<Asset> target) : asset(std::move(target))
{
    if (asset)
    {
        id = asset->id;
        type = asset->type;
    }
}

Asset* AssetLink::GetAsset()
{
    return Resolve().asset.get();
}

AssetLink& AssetLink::Resolve()
{
    if (!asset)
    {
        if (id != Guid{})
            asset = Assets::GetAssetById(id);
        else if (!oldId.empty())
            asset = Assets::GetAssetByOldId(oldId);
    }
    return *this;
}

Asset* AssetLink::GetAsset(bool serverSide)
{
    return Resolve(serverSide).asset.get();
}

AssetLink& AssetLink::Resolve(bool serverSide)
{
    // An earlier Resolve() without a side may have cached an asset of the other side; if it
    // stayed, the lookup below would be skipped and the wrong side's asset returned.
    if (asset && !(asset->source && (serverSide ? asset->source->servesServer : asset->source->servesClient)))
        asset.reset();
    if (!asset)
    {
        if (id != Guid{})
            asset = Assets::GetSideAssetById(id, serverSide);
        else if (!oldId.empty())
            asset = Assets::GetAssetByOldId(oldId);
    }
    return *this;
}

std::shared_ptr<Asset> AssetLink::GetSharedAsset()
{
    return Resolve().asset;
}

bool AssetLink::IsMissing()
{
    // The id is tested first, so a link without one answers without a lookup.
    return id != Guid{} && !GetAsset();
}

std::string AssetLink::GetAssetName()
{
    const Asset* found = GetAsset();
    return found ? found->name : std::string();
}

std::string AssetLink::GetTypeName() const
{
    return KETypeToName(type);
}

std::string AssetLink::ToString() const
{
    return "AssetLink(" + GetTypeName() + ")";
}

void AssetLink::Clear()
{
    *this = AssetLink();
}

void AssetLink::SetOldId(const std::string& legacyId)
{
    if (legacyId.empty())
    {
        AssetsReworkError("AssetLink::SetOldId empty old id!");
        return;
    }
    std::string stored = legacyId;
    // With type 0, "a/b.png" takes its type from "png" and is stored unchanged; an id without a
    // dot is tried whole as the extension. With a type registered as "T", "abc" is stored as
    // "abc.T".
    if (type == 0)
    {
        const size_t dot = stored.rfind('.');
        type = KETypeFromExtension(dot == std::string::npos ? stored : stored.substr(dot + 1));
    }
    // VoxelFile legacy ids carry no type suffix.
    else if (type != CoreTypeId::VoxelFile)
    {
        stored += '.';
        stored += KETypeToName(type);
    }
    // The stored forms are compared, with any type suffix. A different id is reported, yet it
    // still replaces the old one.
    if (!oldId.empty() && oldId != stored)
        AssetsReworkError("AssetLink::SetOldId different id!");
    oldId = std::move(stored);
}

void AssetLink::XSave(XFile& file) const
{
    // XLoad reads the fields in this same order, so a change here needs the same change there and
    // a new version.
    file.SaveTypeVer(kTag, kVersion);
    id.SaveXFile(file.data);
    file.WriteUInt16(type);
    file.WritePackedString(oldId);
}

void AssetLink::XLoad(XFile& file)
{
    file.LoadTypeVer(kTag, kVersion);
    // Dropped before the fields change, so a load cut short never leaves
    // the cache of the old id beside a new one.
    asset.reset();
    id.LoadXFile(file);
    type = file.ReadUInt16();
    file.ReadPackedString(oldId);
}

void AssetLink::XSer(XNode& node)
{
    if (node.loading)
    {
        if (XNode* child = node.FindChild("id"))
            id.XSer(*child);
        if (XNode* child = node.FindChild("type"))
            type = KETypeFromName(child->value.GetText());
        asset.reset();
        return;
    }
    // The legacy id is not written to the tree, so this is the last chance to carry the reference
    // over as a Guid.
    if (id == Guid{} && !oldId.empty())
    {
        if (const std::shared_ptr<Asset> found = Assets::GetAssetByOldId(oldId))
            id = found->id;
        if (id == Guid{})
            KE_LOG_INFO("Unref asset: {}", oldId);
    }
    id.XSer(node.AddChild("id"));
    node.AddChild("type").value.SetText(KETypeToName(type));
}

// The AssetLink view of a KEAny lives with the links, so that KEAny needs no
// asset type.
AssetLink KEAny::AsAssetLink() const
{
    if (!obj)
        throw std::runtime_error("Type mismatch - no value");
    if (info->id == 0)
        throw std::runtime_error("Type mismatch - invalid value");
    // Only a link with no flags set is copied out; a link with any flag falls through to one of
    // the errors below.
    if (info->id == CoreTypeId::AssetLink && info->flags == 0)
        return *static_cast<const AssetLink*>(obj);
    if (info->flags & 1)
        throw std::runtime_error("Type mismatch - no copy op, use AsRef() instead.");
    throw std::runtime_error("Type mismatch");
}

namespace asset::detail
{
void Save(const void* object, XFile& file)
{
    static_cast<const AssetLink*>(object)->XSave(file);
}

void Load(void*& out, XFile& file)
{
    // Owned by the unique_ptr while XLoad may throw, so a bad record frees the link and leaves the
    // output pointer unchanged.
    auto link = std::make_unique<AssetLink>();
    link->XLoad(file);
    out = link.release();
}

void XSer(XNode& node, void* object)
{
    static_cast<AssetLink*>(object)->XSer(node);
}

void ReferencedAssets(const KEAny& value, AssetLinkSet& links)
{
    // The cast is unchecked, so the value must hold an AssetLink or nothing. As sets compare by id
    // alone, links that have only a legacy id share the zero id and count as one element.
    if (const auto* link = static_cast<const AssetLink*>(value.GetObject()))
        links.insert(*link);
}
} // namespace asset::detail
} // namespace ke
