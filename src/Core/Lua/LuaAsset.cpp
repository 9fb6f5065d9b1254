// The Lua classes "Asset" (a read-only view of one asset, held shared) and
// "AssetLink" (a script's own copy of a link), and the call of the class
// table "Asset", which makes links.

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Core/Asset/AssetSource.h"
#include "Core/Asset/Assets.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaUsertype.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace ke
{
namespace
{
// The functions below get an asset's links through here. The asset fills a set that starts empty,
// and the set is returned by value, so a caller can walk it while looking up other assets.
AssetLinkSet ReferencesOf(Asset& asset)
{
    AssetLinkSet links;
    asset.GetReferencedAssets(links);
    return links;
}

// The assets the links name, in set order; links whose asset is not found
// leave no gap.
lua::Table ReferencedAssetsTable(Asset& asset, lua_State* L)
{
    lua::Table found = lua::Table::Create(L);
    // Advances just when a target is found, so the result is a proper Lua sequence: of three links
    // whose second is not found, the first and third land at 1 and 2.
    lua_Integer next = 1;
    for (const AssetLink& link : ReferencesOf(asset))
        if (std::shared_ptr<Asset> target = Assets::GetAssetById(link.id))
            found.RawSet(next++, std::move(target));
    return found;
}

// One pair {asset or nil, expected type name} per link, in set order.
lua::Table ReferencedAssetsAndTypesTable(Asset& asset, lua_State* L)
{
    lua::Table pairs = lua::Table::Create(L);
    // Unlike the table above, this one grows for a link without an asset too: three links give
    // three pairs, and the second slot still tells which type was expected.
    lua_Integer next = 1;
    for (const AssetLink& link : ReferencesOf(asset))
    {
        lua::Table pair = lua::Table::Create(L, 2);
        // A lookup that finds nothing leaves nil in slot 1, so scripts should index slots 1 and 2
        // directly and not rely on the length of the pair.
        pair.RawSet(1, Assets::GetAssetById(link.id));
        pair.RawSet(2, std::string(KETypeToName(link.type)));
        pairs.RawSet(next++, pair);
    }
    return pairs;
}

// Every asset that can refer to assets and holds a link to the target's id.
// The zero id names no asset, so nothing refers to a target without one.
lua::Table AssetsReferencingTable(const std::shared_ptr<Asset>& target, lua_State* L)
{
    lua::Table referring = lua::Table::Create(L);
    // Tested before the scan, which reads the target's id for the comparisons. The caller gets an
    // empty table here, not nil, and can loop over it without a check.
    if (!target || target->id == Guid{})
        return referring;
    lua_Integer next = 1;
    // A full scan: each eligible asset has its links collected anew on each call, so the cost
    // grows with the number of assets and their links.
    for (const std::shared_ptr<Asset>& candidate : Assets::GetAllAssets())
    {
        // The null test must come first, as the other two read the candidate. Assets that are
        // deleted or cannot refer to others drop out before their links are collected.
        if (!candidate || candidate->deleted || !candidate->CanReferenceAssets())
            continue;
        const AssetLinkSet links = ReferencesOf(*candidate);
        // Compares ids and ignores the link's type. There is one answer per candidate, so an asset
        // with two links to the target is listed once; a target that links to itself is listed
        // too.
        if (std::any_of(links.begin(), links.end(), [&](const AssetLink& link) { return link.id == target->id; }))
            referring.RawSet(next++, candidate);
    }
    return referring;
}

// The link becomes the link to the asset the value names; a value that
// names none keeps only the link's expected type.
void AssignLinkedAsset(AssetLink& link, const lua::Object& value)
{
    // Accepts an Asset or an AssetLink, as FromLuaObj does. Other values, such as nil, a number or
    // a string, count as naming no asset and clear the link without an error.
    if (std::shared_ptr<Asset> target = Asset::FromLuaObj(value))
    {
        // Replaces the whole link, so the expected type is then the one the new link takes on, not
        // the old one.
        link = AssetLink(std::move(target));
        return;
    }
    // Saved before Clear and put back after it, so the type survives whatever Clear resets. A link
    // made to expect 'Texture' and then set to nil still expects 'Texture'.
    const KEType expected = link.type;
    link.Clear();
    link.type = expected;
}

// Calling the class table "Asset" makes a link: empty, expecting a type, or
// to an asset. The class table is the first argument of the call.
void InstallAssetCall(lua::StateView lua)
{
    // Finds the class table by its global name, so Asset::LuaReg must have run on this state
    // first. If the name holds no table, the function returns quietly and installs no call.
    const lua::Reference assetClass = lua.Get("Asset");
    if (assetClass.Type() != LUA_TTABLE)
        return;
    // Lua passes the called table itself as the first argument of __call, hence the unused leading
    // parameter. Asset() picks the first form, Asset('Texture') the second and Asset(someAsset)
    // the third.
    assetClass.As<lua::Table>().SetCall(
        "Asset.__call", [](const lua::Object&) { return AssetLink(); },
        [](const lua::Object&, std::string_view typeName) { return AssetLink(typeName); },
        [](const lua::Object&, std::shared_ptr<Asset> target) { return AssetLink(std::move(target)); });
}
} // namespace

std::shared_ptr<Asset> Asset::FromLuaObj(const lua::Object& value)
{
    // Settles nil, numbers, strings and tables early, so the type lookup below sees userdata
    // alone.
    if (value.Type() != LUA_TUSERDATA)
        return nullptr;
    switch (ke::Lua::GetTypeFromSolObj(value))
    {
    case CoreTypeId::Asset:
        // The Is test guards the As conversion: userdata that reports this type but does not hold
        // a shared asset gives null.
        return value.Is<std::shared_ptr<Asset>>() ? value.As<std::shared_ptr<Asset>>() : nullptr;
    case CoreTypeId::AssetLink:
        // Resolved in place, so the script's link keeps what it found.
        return value.Is<AssetLink*>() ? value.As<AssetLink*>()->GetSharedAsset() : nullptr;
    default:
        return nullptr;
    }
}

// Registers no constructor and no setters, so scripts get assets from elsewhere and cannot assign
// these properties. Download is the call here that acts on the asset.
void Asset::LuaReg(lua::StateView lua)
{
    LuaRegisterTypedClass<Asset>(lua, "Asset")
        .Property("name", [](const Asset& asset) { return asset.name; })
        .Property("id", [](const Asset& asset) { return asset.id.ToHexString(); })
        .Property("type", [](const Asset& asset) { return static_cast<lua_Integer>(asset.type); })
        .Property("typeStr", [](const Asset& asset) { return std::string(KETypeToName(asset.type)); })
        .Property("deleted", [](const Asset& asset) { return asset.deleted; })
        .Property("filepath", [](const Asset& asset) { return asset.filepath; })
        .Property("relpath", [](const Asset& asset) { return asset.relpath; })
        .Property("canReferenceAssets", [](const Asset& asset) { return asset.CanReferenceAssets(); })
        .Property("cloud", [](const Asset& asset) { return asset.source && asset.source->cloudListing != nullptr; })
        .Property("fileSize", [](const Asset& asset) { return asset.GetFileSize(); })
        .Property("lastModified", [](const Asset& asset) { return asset.GetLastModified(); })
        .Function("GetReferencedAssets", &ReferencedAssetsTable)
        .Function("GetReferencedAssetsAndTypes", &ReferencedAssetsAndTypesTable)
        .Function("GetAssetsReferencingAsset",
                  [](const Asset&, const std::shared_ptr<Asset>& target, lua_State* L) {
                      // The asset the method is called on plays no part; the answer is about the
                      // argument. Calling it on a with the argument b lists the assets that refer
                      // to b.
                      return AssetsReferencingTable(target, L);
                  })
        .Function("IsDownloaded", [](const Asset& asset) { return asset.IsDownloaded(); })
        .Function("Download", [](Asset& asset) { asset.Download(); })
        .Function("IsDownloading", [](const Asset&) { return false; })
        .Function("DownloadFailed", [](const Asset&) { return false; })
        .Function("DownloadProgress", [](const Asset& asset) { return asset.DownloadProgress(); });

    LuaDocClass doc("Asset");
    doc.AddProperties({
        {"name : string", "Filename without extension."},
        {"id : string",
         "Asset GUID as a hex string. Stable across renames and moves; use it to reference an asset durably."},
        {"type : int", "Asset type as KEType integer."},
        {"typeStr : string", "Asset type as a string."},
        {"deleted : bool", "True if the asset has been deleted."},
        {"filepath : string", "Absolute file path of the asset."},
        {"relpath : string", "File path relative to the asset source root (no user-specific base path)."},
        {"canReferenceAssets : bool", "True if this asset type can reference other assets."},
        {"cloud : bool", "True if the asset comes from a cloud (S3) source - its file may still need downloading "
                         "(IsDownloaded/Download)."},
        {"fileSize : integer", "Payload file size in bytes - from disk when downloaded, from the cloud (S3) listing "
                               "otherwise (0 if unknown)."},
        {"lastModified : integer", "Payload modification date in Unix milliseconds; cloud listing date for cloud "
                                   "assets, local file date otherwise (0 if unknown)."},
    });
    doc.AddFunctions({
        {"GetReferencedAssets", {}, {"Asset[]"}, "Returns table of Assets referenced by this asset."},
        {"GetReferencedAssetsAndTypes", {}, {"table"},
         "Returns table of {Asset, type} pairs for all referenced assets."},
        {"GetAssetsReferencingAsset", {"asset : Asset"}, {"Asset[]"},
         "Returns all assets that reference the given asset. Assets must be loaded to detect references."},
        {"IsDownloaded", {}, {"boolean"},
         "True if the asset's payload file is available locally. Assets from cloud (S3) sources may be listed "
         "before their file is downloaded."},
        {"Download", {}, {},
         "Starts the background download of the asset's payload file (no-op if downloaded or downloading). Poll "
         "IsDownloaded/DownloadProgress."},
        {"IsDownloading", {}, {"boolean"}, "True while the asset's payload file is queued or downloading."},
        {"DownloadFailed", {}, {"boolean"}, "True if the last download attempt failed. Retry by calling Download() "
                                            "again."},
        {"DownloadProgress", {}, {"number"}, "Download progress 0..1, 1 when downloaded."},
    });
    doc.PushToLua(lua);
}

void AssetLink::LuaReg(lua::StateView lua)
{
    // The getter of "asset" takes the link by non-const reference, as resolving leaves the found
    // asset in the script's own link. "assetType" has no setter; a script replaces the link by
    // assigning "asset".
    LuaRegisterTypedClass<AssetLink>(
        lua, "AssetLink", [] { return AssetLink(); },
        [](std::string_view typeName) { return AssetLink(typeName); },
        [](std::shared_ptr<Asset> target) { return AssetLink(std::move(target)); })
        .Property("asset", [](AssetLink& link) { return link.GetSharedAsset(); }, &AssignLinkedAsset)
        .Property("assetType", [](const AssetLink& link) { return link.GetTypeName(); })
        .Property("assetName", [](AssetLink& link) { return link.GetAssetName(); })
        .Property("isMissing", [](AssetLink& link) { return link.IsMissing(); })
        .Function("__tostring", [](const AssetLink& link) { return link.ToString(); });

    LuaDocClass doc("AssetLink");
    doc.AddConstructors({
        {"AssetLink", {}, {"AssetLink"}, ""},
        {"AssetLink", {"assetType : string"}, {"AssetLink"}, "Creates an empty link expecting the given asset type."},
        {"AssetLink", {"asset : Asset"}, {"AssetLink"}, "Creates a link pointing to the given asset."},
    });
    doc.AddProperties({
        {"asset : Asset", "Linked asset, or nil if none assigned."},
        {"assetType : string : readonly", "Required asset type string (e.g. 'AudioFile', 'Texture')."},
        {"assetName : string : readonly", "Name of the linked asset, or empty if it can't be resolved locally."},
        {"isMissing : bool : readonly",
         "Returns true if the linked asset is missing - Id is not null but asset cannot be found."},
    });
    doc.AddOperators({{"__tostring", {"a : AssetLink"}, {"string"}, "Returns a string representation of the link."}});
    doc.PushToLua(lua);

    // Has to follow the registration of Asset, whose class table it changes; AssetLink's own table
    // is not touched by it.
    InstallAssetCall(lua);
}
} // namespace ke
