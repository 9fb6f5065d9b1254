// The `KE` members of the asset database as scripts see it: asset and
// source lists, an asset's path in the side's Corvane folder, the texture of
// an image (found or made), built-in materials, thumbnails, copies of cloud
// assets and the change counter. Nothing here keeps state of its own but
// the built-in material table.

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Core/Asset/Assets.h"
#include "Core/File/Paths.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Studio/App/KE.h"
#include "Studio/Client/Client.h"
#include "Studio/Programs/Registration/KELuaGroups.h"
#include "Studio/Server/Server.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ke::studio
{
namespace
{
using AssetRef = std::shared_ptr<Asset>;

bool NameLessNoCase(const AssetRef& a, const AssetRef& b)
{
    return std::lexicographical_compare(
        a->name.begin(), a->name.end(), b->name.begin(), b->name.end(), [](char x, char y) {
            return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
        });
}

lua::Table AssetArray(lua_State* L, std::vector<AssetRef> assets)
{
    std::stable_sort(assets.begin(), assets.end(), NameLessNoCase);
    lua::Table list = lua::Table::Create(L, static_cast<int>(assets.size()));
    lua_Integer next = 1;
    for (AssetRef& asset : assets)
        list.RawSet(next++, std::move(asset));
    return list;
}

// The Corvane folder of the state's side, '/'-separated, without trailing
// separators; empty when that side has no session.
std::string SideCorvaneFolder(bool onServer)
{
    std::string base;
    if (onServer)
    {
        if (const Server* server = GetServer())
            base = PathToUtf8(server->GetCorvaneFolder());
    }
    else if (const Client* client = GetClient())
        base = PathToUtf8(client->GetCorvaneFolder());
    std::replace(base.begin(), base.end(), '\\', '/');
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

std::string PathInCorvane(const AssetRef& asset, bool onServer)
{
    const std::string base = SideCorvaneFolder(onServer);
    if (!asset || base.empty())
        return {};
    const std::string& path = asset->filepath;
    if (path.size() <= base.size() + 1 || path.compare(0, base.size(), base) != 0 || path[base.size()] != '/')
        return {};
    return path.substr(base.size() + 1);
}

const std::map<std::string, Guid>& BuiltinMaterials()
{
    static const std::map<std::string, Guid> materials{
        {"vertex-color", Guid::FromHexString("45a3b7b9db93ebafcfbfe5c0c2b5c462")},
        {"vertex-color-solid", Guid::FromHexString("74f891b00f0e3d18967ac4473d250665")},
        {"vertex-color-xray", Guid::FromHexString("a5af289c134269ee6559f57e55f17964")},
        {"blue", Guid::FromHexString("bcc125ec3434edf4597e86a369956eb9")},
    };
    return materials;
}

AssetRef BuiltinMaterial(const std::string& name)
{
    const auto found = BuiltinMaterials().find(name);
    if (found == BuiltinMaterials().end())
        return {};
    if (AssetSource* appData = Assets::GetAppDataSource())
        return appData->GetAssetById(found->second);
    return Assets::GetAssetById(found->second);
}

// The id an argument names: a Guid text, an Asset's id or an AssetLink's
// stored id; the zero id for anything else.
Guid IdOf(const lua::Object& value)
{
    if (value.Type() == LUA_TSTRING)
        return Guid::FromHexString(value.As<std::string>());
    if (value.Is<AssetLink>())
        return value.As<AssetLink>().id;
    if (const AssetRef asset = Asset::FromLuaObj(value))
        return asset->id;
    return {};
}

AssetRef Thumbnail(const lua::Object& value)
{
    const Guid id = IdOf(value);
    if (id == Guid{})
        return {};
    AssetRef texture = Assets::GetThumbnailTexture(id);
    if (texture && texture->GetSource())
        return texture;
    if (Client* client = GetClient())
        client->RequestAssetFromServer(id);
    return {};
}
} // namespace

void LuaRegKEAssets(lua::Usertype<KE>& type, bool onServer)
{
    type.Function("GetAssets", [](const KE&, lua_State* L) { return AssetArray(L, Assets::GetAllAssets()); });
    type.Function("GetAssetSources",
                  [](const KE&, lua_State* L) { return lua::Table::CreateArray(L, Assets::GetSourceNames()); });
    type.Function("AssetPathInCorvane", [onServer](const KE&, const lua::Object& asset) {
        return PathInCorvane(Asset::FromLuaObj(asset), onServer);
    });
    type.Function("GetBuiltinMaterial", [](const KE&, const std::string& name) { return BuiltinMaterial(name); });
    type.Function("GetTextureForImage", [](const KE&, const lua::Object& image) {
        const AssetRef asset = Asset::FromLuaObj(image);
        return asset ? Assets::GetTextureForImage(asset) : AssetRef();
    });
    type.Function("MakeTextureForImage", [](const KE&, const lua::Object& image) {
        const AssetRef asset = Asset::FromLuaObj(image);
        return asset ? Assets::MakeTextureForImage(asset) : AssetRef();
    });
    type.Function("CopyAssetToCorvane", [](const KE&, const lua::Object& asset) {
        return Assets::ImportAssetToCorvane(Asset::FromLuaObj(asset));
    });
    type.Function("GetThumbnailForAsset", [](const KE&, const lua::Object& asset) { return Thumbnail(asset); });
    type.Function("GetAssetsChangeCounter",
                  [](const KE&) { return static_cast<lua_Integer>(Assets::GetChangeCounter()); });
    type.Function("GetAssetsMemUsage", [](const KE&, const std::string& typeName, lua_State* L) {
        const auto rows = Assets::GetLoadedAssetsMemory(typeName);
        lua::Table list = lua::Table::Create(L, static_cast<int>(rows.size()));
        lua_Integer next = 1;
        for (const auto& [name, bytes] : rows)
        {
            lua::Table row = lua::Table::Create(L, 2);
            row.RawSet(1, name);
            row.RawSet(2, static_cast<lua_Integer>(bytes));
            list.RawSet(next++, row);
        }
        return list;
    });
}

std::vector<LuaDocFunction> KEAssetDocs()
{
    return {
        {"GetAssets", {}, {"table"}, "Returns a table of all assets, sorted A-Z."},
        {"GetAssetSources", {}, {"table"}, "Returns a table of all asset source names."},
        {"AssetPathInCorvane",
         {"asset : Asset|AssetLink"},
         {"string"},
         "Returns the asset's path relative to the corvane folder of the side (server/client) this Lua state belongs "
         "to. Accepts an Asset or an AssetLink (resolved internally). Returns an empty string when the asset is "
         "nil/unresolvable or not inside the corvane folder."},
        {"GetBuiltinMaterial",
         {"name : string"},
         {"Asset?"},
         "Returns a built-in material asset by name. Valid names: 'vertex-color', 'vertex-color-solid', "
         "'vertex-color-xray', 'blue'. Returns nil for an unknown name."},
        {"GetTextureForImage",
         {"image : Asset|AssetLink"},
         {"Asset?"},
         "Returns the Texture asset that wraps the given Image asset, using a cached lookup. Accepts an Asset or an "
         "AssetLink (resolved internally). Returns nil if no Texture references the image (or the link can't be "
         "resolved)."},
        {"MakeTextureForImage",
         {"image : Asset|AssetLink"},
         {"Asset?"},
         "Get-or-create: returns the Texture asset referencing the given Image (same cached lookup as "
         "GetTextureForImage); when none exists, creates one (default sampler, Static usage) NEXT TO the image file - "
         "'<image file>.keTexture' in the image's own folder and asset source - registers it and returns it. Returns "
         "nil on failure (image outside every asset source, or its folder not writable)."},
        {"CopyAssetToCorvane",
         {"asset : Asset|AssetLink"},
         {"Asset?"},
         "Server: copies a cloud (S3) asset's file + zma sidecar into the corvane folder (VoxelFiles into Voxels/), "
         "renaming instead of overwriting; the copy keeps the asset id, so id references resolve to it. Reuses an "
         "existing same-id corvane asset. The source file must be downloaded (Asset:IsDownloaded). Returns the corvane "
         "asset or nil."},
        {"GetThumbnailForAsset",
         {"asset : Asset|AssetLink|string"},
         {"Asset?"},
         "Returns the thumbnail Texture asset for the given asset (or asset id string) ('.ke-thumbnails/<asset "
         "id>.png.keTexture', searched in all sources by priority). Accepts an Asset or an AssetLink; only the asset "
         "id is used, so an AssetLink that can't resolve locally works too (asset exists on the server only). Returns "
         "nil if no thumbnail exists locally - on the client a miss automatically requests the thumbnail from the "
         "server (it arrives via asset sync; poll KE:GetAssetsChangeCounter to notice), on the server generate one "
         "with Server:MakeThumbnailForAsset."},
        {"GetAssetsChangeCounter",
         {},
         {"integer"},
         "Sum of all asset sources' change counters. Cheap to poll every frame to detect that any asset was "
         "added/changed/removed (e.g. thumbnails or synced assets arriving)."},
        {"GetAssetsMemUsage",
         {"type : string"},
         {"table"},
         "Array of { name, bytes } for every loaded asset resource of the given type (type names as in "
         "GetMemoryUsage's third table, e.g. 'Image'); unsorted."},
    };
}
} // namespace ke::studio
