// The `KE` members of the asset database as scripts see it: asset and
// source lists, an asset's path in the side's Corvane folder, the texture of
// an image (found or made), built-in materials and brush images, what an
// image can be used for, thumbnails, copies of cloud assets and the change
// counter. Nothing here keeps state of its own but the built-in material
// table and the brush image folders.

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Core/Asset/Assets.h"
#include "Core/File/Paths.h"
#include "Core/Image/Image.h"
#include "Core/Image/PixelFormat.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/KEType/KEType.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Studio/App/KE.h"
#include "Studio/Client/Client.h"
#include "Studio/Programs/Registration/KELuaGroups.h"
#include "Studio/Server/Server.h"

#include <algorithm>
#include <cctype>
#include <array>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace ke::studio
{
namespace
{
using AssetRef = std::shared_ptr<Asset>;

// Orders two assets by name without regard to ASCII case. Names that differ only in case, such as
// "Brick" and "brick", compare equal in both directions, so their order is left to the caller's
// sort. Both pointers are dereferenced unchecked, so a list sorted with this must hold no null
// entry.
bool NameLessNoCase(const AssetRef& a, const AssetRef& b)
{
    return std::lexicographical_compare(
        a->name.begin(), a->name.end(), b->name.begin(), b->name.end(), [](char x, char y) {
            // The cast matters because std::tolower takes only values of unsigned char or EOF.
            // Where char is signed, a UTF-8 byte such as 0xC3 would otherwise arrive as a negative
            // number, which is undefined behavior.
            return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
        });
}

// Turns a list of assets into a Lua array ordered by name. The vector is taken by value, so the
// sort and the moves below work on this function's own copy and callers can hand over a temporary.
lua::Table AssetArray(lua_State* L, std::vector<AssetRef> assets)
{
    // A stable sort keeps assets whose names tie in the order they came in, so equal names don't
    // swap places between two calls on the same input.
    std::stable_sort(assets.begin(), assets.end(), NameLessNoCase);
    lua::Table list = lua::Table::Create(L, static_cast<int>(assets.size()));
    // Lua sequences start at 1; an entry at 0 would be skipped by ipairs and by the length
    // operator.
    lua_Integer next = 1;
    for (AssetRef& asset : assets)
        list.RawSet(next++, std::move(asset));
    return list;
}

constexpr KEType kImageType = CoreTypeId::Image;
// Kept without a trailing slash because AssetsFiltered uses it in two ways: for equality with a
// listed folder name, and as the start of an asset path.
constexpr std::string_view kThumbnailFolder = ".ke-thumbnails";

// A text shorter than the prefix is handled by substr, which clamps its length, so the comparison
// simply fails. An empty prefix matches every text, which AssetsFiltered relies on for the root
// folder and for "*".
bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// The assets and the immediate subfolders of one folder of a named source;
// "*" lists every depth and no folders.
std::tuple<lua::Table, lua::Table> AssetsFiltered(lua_State* L, const std::string& sourceName,
                                                  const std::string& subfolder, const std::string& typeName)
{
    AssetSource* source = Assets::GetSource(sourceName);
    // The name "Corvane-Server" falls back to the "App Data" source, but only where no source is
    // registered under that name itself.
    if (!source && sourceName == "Corvane-Server")
        source = Assets::GetSource("App Data");
    // An unknown source yields two empty tables rather than nil, so a script can loop over both
    // results without a check.
    if (!source)
        return {lua::Table::Create(L), lua::Table::Create(L)};
    // Type 0 means no type filter: the loop below then asks the source for all its assets.
    const KEType type = typeName.empty() ? KEType{0} : KETypeFromName(typeName);
    const bool recursive = subfolder == "*";
    // Stays empty for "*" and for each spelling of the root ("", ".", "./", "/"). Otherwise it
    // ends in exactly the slash it needs: "Props" and "Props/" both give "Props/". Without that
    // slash, "Props2/crate.png" would count as part of "Props".
    std::string prefix;
    if (!recursive && subfolder != "." && subfolder != "./" && subfolder != "/" && !subfolder.empty())
        prefix = subfolder.back() == '/' ? subfolder : subfolder + "/";

    std::vector<std::string> folders;
    // The source receives the subfolder as the script wrote it, not the prefix built above. The
    // thumbnail folder is left out so that scripts don't show it as a folder of content.
    if (!recursive)
        for (const std::string& folder : source->ListSubfolders(subfolder))
            if (folder != kThumbnailFolder)
                folders.push_back(folder);
    std::vector<AssetRef> selected;
    for (AssetRef& asset : type != 0 ? source->GetAssetsByType(type) : source->GetAllAssets())
    {
        // This refers to the string inside the Asset, not inside the shared pointer, so moving the
        // pointer at the end of the loop body doesn't invalidate it.
        const std::string& path = asset->relpath;
        // Thumbnails are dropped here as well as from the folder list, because a "*" listing would
        // otherwise reach them at any depth.
        if (asset->IsDeleted() || StartsWith(path, kThumbnailFolder) || !StartsWith(path, prefix))
            continue;
        // What follows the prefix decides the depth. With prefix "Props/", "Props/crate.png"
        // leaves "crate.png" and is kept, while "Props/old/crate.png" leaves "old/crate.png",
        // whose slash marks a deeper folder. A recursive listing skips this test.
        const std::string_view rest = std::string_view(path).substr(prefix.size());
        if (!recursive && (rest.empty() || rest.find('/') != std::string_view::npos))
            continue;
        selected.push_back(std::move(asset));
    }
    // Folder names sort by byte value, unlike the assets: "Zoo" comes before "apple" here, whereas
    // an asset named "Zoo" comes after one named "apple".
    std::sort(folders.begin(), folders.end());
    return {AssetArray(L, std::move(selected)), lua::Table::CreateArray(L, folders)};
}

// The built-in paint images: every Image under one of the brush folders,
// each id once, by name in byte order.
lua::Table DefaultBrushImages(lua_State* L)
{
    // Each entry ends in a slash, so a sibling folder whose name merely begins the same way
    // doesn't match. Since only the start of the path is tested, images in deeper subfolders count
    // too.
    static const std::array<std::string_view, 3> folders{"Brush Textures/", "Sdk/Assets/Textures/texpaint/",
                                                         "Textures/texpaint/"};
    std::vector<AssetRef> selected;
    // Ids already taken, as (hi, lo) pairs, which gives std::set an ordering without needing one
    // on the id type.
    std::set<std::pair<uint64_t, uint64_t>> seen;
    for (AssetRef& asset : Assets::GetAssetsByType(kImageType))
    {
        const bool inFolder = std::any_of(folders.begin(), folders.end(),
                                          [&](std::string_view folder) { return StartsWith(asset->relpath, folder); });
        // The insert must stay last in this chain. Were it evaluated first, a deleted image or one
        // outside the folders would claim its id, and a usable image with the same id later in the
        // list would be dropped as a duplicate.
        if (!asset->IsDeleted() && inFolder && seen.insert({asset->id.hi, asset->id.lo}).second)
            selected.push_back(std::move(asset));
    }
    // Plain byte order, in which "color_10" precedes "color_2". A stable sort leaves different
    // images of the same name in the order the asset database gave them.
    std::stable_sort(selected.begin(), selected.end(),
                     [](const AssetRef& a, const AssetRef& b) { return a->name < b->name; });
    // The table is filled here and not through AssetArray, which would sort the list again without
    // regard to case and undo the byte order.
    lua::Table list = lua::Table::Create(L, static_cast<int>(selected.size()));
    lua_Integer next = 1;
    for (AssetRef& asset : selected)
        list.RawSet(next++, std::move(asset));
    return list;
}

// Tests the numeric value of a PixelFormat, so renumbering that enum would change the answers
// here. For example, 17 passes, 18 and 19 don't, 20 passes again, and 0 and anything above 40
// fail.
bool IsRenderableFormat(uint32_t format)
{
    return (format >= 1 && format <= 10) || format == 16 || format == 17 || (format >= 20 && format <= 40);
}

// What an image can be used for, from its file header.
lua::Table ImageSupport(lua_State* L, const AssetRef& asset)
{
    lua::Table support = lua::Table::Create(L, 0, 6);
    // The five fixed fields get their refusing values first, so each early return below hands back
    // a complete table and only has to add the reason.
    support.RawSet("paintable", false);
    support.RawSet("normalUsable", false);
    support.RawSet("renderable", false);
    support.RawSet("width", lua_Integer{0});
    support.RawSet("height", lua_Integer{0});
    // Must come first, since every later test reads through the pointer.
    if (!asset || asset->IsDeleted())
    {
        support.RawSet("reason", std::string("the image asset is missing"));
        return support;
    }
    if (asset->type != kImageType)
    {
        support.RawSet("reason", "'." + asset->extension + "' is not a supported image format");
        return support;
    }
    // Refused by extension before the header is read, so width and height stay 0 for these images.
    if (asset->extension == "dds" || asset->extension == "pvr")
    {
        support.RawSet("reason", "compressed textures ('." + asset->extension + "') cannot be used here");
        return support;
    }
    // Has to run before pixelFormat, width and height are read, because it is what brings them up
    // to date with the file.
    asset->UpdateImageInfo();
    const uint32_t format = asset->pixelFormat;
    // Format 0 is taken to mean that no usable header was found. The size fields then keep their
    // 0.
    if (format == 0)
    {
        support.RawSet("reason", std::string("the image could not be read"));
        return support;
    }
    // From here on the real size is reported even if the image turns out not to be paintable.
    support.RawSet("width", static_cast<lua_Integer>(asset->width));
    support.RawSet("height", static_cast<lua_Integer>(asset->height));
    const auto pixelFormat = static_cast<PixelFormat>(format);
    // Painting accepts just these two formats; every other one gets a reason below, whatever
    // IsRenderableFormat says.
    const bool paintable = pixelFormat == PixelFormat::RGB888 || pixelFormat == PixelFormat::RGBA8888;
    support.RawSet("paintable", paintable);
    support.RawSet("normalUsable", paintable);
    support.RawSet("renderable", IsRenderableFormat(format));
    // The reason explains why painting is refused, so it can stand next to a true "renderable". A
    // script that wants to know whether a preview will show should read that field and not the
    // absence of a reason.
    if (!paintable)
        support.RawSet("reason", GetImageFormatUnsupportedReason(pixelFormat));
    return support;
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
    // Separators are unified before trimming, so the loop needs to look for only one kind:
    // "C:\cv\" becomes "C:/cv/" and then "C:/cv". A folder made of nothing but separators ends up
    // empty, which callers treat like a side without a session.
    std::replace(base.begin(), base.end(), '\\', '/');
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

// Cuts the side's Corvane folder off the asset's file path. With the folder "C:/cv", the file
// "C:/cv/Props/a.png" gives "Props/a.png". A null asset, a side without a session and a file
// outside the folder all give an empty string.
std::string PathInCorvane(const AssetRef& asset, bool onServer)
{
    const std::string base = SideCorvaneFolder(onServer);
    if (!asset || base.empty())
        return {};
    const std::string& path = asset->filepath;
    // The length test comes first because it keeps path[base.size()] in range and demands at least
    // one character after the slash. The slash test rejects neighbours that share the beginning,
    // such as "C:/cv2/a.png" for the folder "C:/cv". The comparison is case-sensitive.
    if (path.size() <= base.size() + 1 || path.compare(0, base.size(), base) != 0 || path[base.size()] != '/')
        return {};
    return path.substr(base.size() + 1);
}

// The table is built on the first call and shared from then on. Its keys are the names scripts
// pass to GetBuiltinMaterial, and the text in KEAssetDocs repeats them, so a change here needs one
// there.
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
    // Where an app data source exists, its answer is final, even a null one. The search through
    // all sources is used only when there is no such source.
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
    // Tested before the conversion to an Asset, because a link carries its id even when the asset
    // behind it can't be found locally. Going through the asset would lose that id, and with it
    // the chance to ask the server for the thumbnail.
    if (value.Is<AssetLink>())
        return value.As<AssetLink>().id;
    if (const AssetRef asset = Asset::FromLuaObj(value))
        return asset->id;
    return {};
}

// Returns the thumbnail texture if it is here now, else null. It doesn't wait: on a client a miss
// sends a request, and a later call finds the texture once it has arrived.
AssetRef Thumbnail(const lua::Object& value)
{
    const Guid id = IdOf(value);
    // The zero id names no asset, so neither a lookup nor a request is made for it.
    if (id == Guid{})
        return {};
    AssetRef texture = Assets::GetThumbnailTexture(id);
    // A texture that belongs to no source counts as a miss, just like a null one.
    if (texture && texture->GetSource())
        return texture;
    if (Client* client = GetClient())
        client->RequestAssetFromServer(id);
    return {};
}
} // namespace

// Binds the functions above to the script type. The lambdas mostly convert arguments and pass them
// on, and the lua_State parameter is not among the arguments listed in KEAssetDocs. Each function
// name is repeated there by hand, so additions and renames must be made in both places.
void LuaRegKEAssets(lua::Usertype<KE>& type, bool onServer)
{
    type.Function("GetAssetsFiltered", [](const KE&, const std::string& source, const std::string& subfolder,
                                          const std::string& typeName, lua_State* L) {
        return AssetsFiltered(L, source, subfolder, typeName);
    });
    // Adds no filter of its own, whereas GetAssetsFiltered skips deleted assets and thumbnails.
    type.Function("GetAssets", [](const KE&, lua_State* L) { return AssetArray(L, Assets::GetAllAssets()); });
    type.Function("GetDefaultBrushImages", [](const KE&, lua_State* L) { return DefaultBrushImages(L); });
    type.Function("GetAssetSources",
                  [](const KE&, lua_State* L) { return lua::Table::CreateArray(L, Assets::GetSourceNames()); });
    // The side is captured by value, because the function is called long after this registration
    // has returned and its parameter is gone.
    type.Function("AssetPathInCorvane", [onServer](const KE&, const lua::Object& asset) {
        return PathInCorvane(Asset::FromLuaObj(asset), onServer);
    });
    type.Function("GetBuiltinMaterial", [](const KE&, const std::string& name) { return BuiltinMaterial(name); });
    // Only looks a texture up. A value that yields no asset returns null without reaching the
    // asset database.
    type.Function("GetTextureForImage", [](const KE&, const lua::Object& image) {
        const AssetRef asset = Asset::FromLuaObj(image);
        return asset ? Assets::GetTextureForImage(asset) : AssetRef();
    });
    // Unlike GetTextureForImage, this may create a texture when the image has none, so a script
    // that merely wants to look should use the other.
    type.Function("MakeTextureForImage", [](const KE&, const lua::Object& image) {
        const AssetRef asset = Asset::FromLuaObj(image);
        return asset ? Assets::MakeTextureForImage(asset) : AssetRef();
    });
    type.Function("GetImageSupport", [](const KE&, const lua::Object& image, lua_State* L) {
        return ImageSupport(L, Asset::FromLuaObj(image));
    });
    type.Function("CopyAssetToCorvane", [](const KE&, const lua::Object& asset) {
        return Assets::ImportAssetToCorvane(Asset::FromLuaObj(asset));
    });
    // Passes the Lua value on unconverted, since IdOf also accepts id strings and links that don't
    // resolve.
    type.Function("GetThumbnailForAsset", [](const KE&, const lua::Object& asset) { return Thumbnail(asset); });
    type.Function("GetAssetsChangeCounter",
                  [](const KE&) { return static_cast<lua_Integer>(Assets::GetChangeCounter()); });
    type.Function("GetAssetsMemUsage", [](const KE&, const std::string& typeName, lua_State* L) {
        const auto rows = Assets::GetLoadedAssetsMemory(typeName);
        lua::Table list = lua::Table::Create(L, static_cast<int>(rows.size()));
        lua_Integer next = 1;
        for (const auto& [name, bytes] : rows)
        {
            // Each row is positional, not keyed: row[1] is the name and row[2] the number of
            // bytes.
            lua::Table row = lua::Table::Create(L, 2);
            row.RawSet(1, name);
            row.RawSet(2, static_cast<lua_Integer>(bytes));
            list.RawSet(next++, row);
        }
        return list;
    });
}

// Each entry holds the function name, its parameters, its results and the description, in that
// order. A function without parameters still needs the empty braces, or its results would be read
// as parameters.
std::vector<LuaDocFunction> KEAssetDocs()
{
    return {
        {"GetAssetsFiltered",
         {"assetFolder : string", "subfolder : string", "assetType : string"},
         {"assets : Asset[]", "folders : string[]"},
         "Returns two tables: assets, sorted A-Z, directly in the given subfolder of the named asset folder, and "
         "immediate subdirectory names. assetType can be empty string for all types."},
        {"GetAssets", {}, {"Asset[]"}, "Returns a table of all assets, sorted A-Z."},
        {"GetDefaultBrushImages",
         {},
         {"Asset[]"},
         "The built-in paint Image assets sorted by name. The engine owns where they live, so scripts never name a "
         "file: take the set, pick from it by asset name ('color_3', its normal map 'normal_3', 'graybox_dark', "
         "...). See util:getBrushImages / util:findImage, which wrap this with the color/normal pairing."},
        {"GetAssetSources", {}, {"string[]"}, "Returns a table of all asset source names."},
        {"AssetPathInCorvane",
         {"asset : Asset|AssetLink"},
         {"string"},
         "Returns the asset's path relative to the corvane folder of the side (server/client) this Lua state belongs "
         "to. Accepts an Asset or an AssetLink (resolved internally). Returns an empty string when the asset is "
         "nil/unresolvable or not inside the corvane folder."},
        {"GetBuiltinMaterial",
         {"name : string"},
         {"Asset"},
         "Returns a built-in material asset by name. Valid names: 'vertex-color', 'vertex-color-solid', "
         "'vertex-color-xray', 'blue'. Returns nil for an unknown name."},
        {"GetTextureForImage",
         {"image : Asset|AssetLink"},
         {"Asset"},
         "Returns the Texture asset that wraps the given Image asset, using a cached lookup. Accepts an Asset or an "
         "AssetLink (resolved internally). Returns nil if no Texture references the image (or the link can't be "
         "resolved)."},
        {"MakeTextureForImage",
         {"image : Asset|AssetLink"},
         {"Asset"},
         "Get-or-create: returns the Texture asset referencing the given Image (same cached lookup as "
         "GetTextureForImage); when none exists, creates one (default sampler, Static usage) NEXT TO the image file - "
         "'<image file>.keTexture' in the image's own folder and asset source - registers it and returns it. Returns "
         "nil on failure (image outside every asset source, or its folder not writable)."},
        {"GetImageSupport",
         {"image : Asset|AssetLink"},
         {"table"},
         "What an Image asset can actually be used for, so the UI can be honest BEFORE a pick rather than after an "
         "edit silently does nothing. Returns { paintable : bool, normalUsable : bool, renderable : bool, width : "
         "int, height : int, reason : string? } - paintable = the voxel paint sampler can read it, normalUsable = it "
         "can be used as a normal map (the same answer as paintable today; a separate field because the checks that "
         "will make them differ are normal-only), renderable = a preview or picker tile will show something, "
         "width/height = its pixel size (0 when the header could not be read, so a texel-density check needs no nil "
         "handling), reason = human text when it cannot be used (nil when fully usable). Ask this instead of testing "
         "file extensions in script - it is the engine's own answer, so it cannot drift, and a paint with an image it "
         "rejects throws rather than coming out untextured. Answered from the file header rather than by decoding "
         "the image: the first call per image is a few KB of I/O, every call after it is free, and editing the file "
         "re-reads it (so fixing a rejected image takes effect without a restart)."},
        {"CopyAssetToCorvane",
         {"asset : Asset|AssetLink"},
         {"Asset"},
         "Server: copies a cloud (S3) asset's file + zma sidecar into the corvane folder (VoxelFiles into Voxels/), "
         "renaming instead of overwriting; the copy keeps the asset id, so id references resolve to it. Reuses an "
         "existing same-id corvane asset. The source file must be downloaded (Asset:IsDownloaded). Returns the corvane "
         "asset or nil."},
        {"GetThumbnailForAsset",
         {"asset : Asset|AssetLink|string"},
         {"Asset"},
         "Returns the thumbnail Texture asset for the given asset (or asset id string) ('.ke-thumbnails/<asset "
         "id>.png.keTexture', searched in all sources by priority). Accepts an Asset or an AssetLink; only the asset "
         "id is used, so an AssetLink that can't resolve locally works too (asset exists on the server only). Returns "
         "nil if no thumbnail exists locally - on the client a miss automatically requests the thumbnail from the "
         "server (it arrives via asset sync; poll KE:GetAssetsChangeCounter to notice), on the server generate one "
         "with Server:MakeThumbnailForAsset."},
        {"GetAssetsChangeCounter",
         {},
         {"int"},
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
