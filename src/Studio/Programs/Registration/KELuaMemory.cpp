// The `KE` members of memory and GPU diagnostics: the application's memory
// report with the calling state's own heap, and every live GPU texture,
// with asset-backed texture arrays shown one row per layer image; and the
// two requests that make the voxel volume renderer load its data again.

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/Misc/MemoryUsageReport.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/System/Log.h"
#include "Graphics/Adapter.h"
#include "Renderer/Renderer.h"
#include "Renderer/Textures/TextureArray.h"
#include "Scene/ConfigMap.h"
#include "Studio/App/Context.h"
#include "Studio/App/KE.h"
#include "Studio/Programs/Registration/KELuaGroups.h"
#include "kvRendKEVV/KEVVRenderer.h"

#include <lua.hpp>

#include <array>
#include <memory>
#include <tuple>
#include <unordered_map>

namespace ke::studio
{
namespace
{
// Builds Lua tables on the calling state from the application's memory report and the adapter's
// list of live textures, and passes reload requests to the voxel volume renderer. LuaRegKEMemory
// binds four closures that lead to these helpers or straight to the renderer. GpuTextures joins
// two sources, the adapter's textures and the loaded texture arrays, by comparing GPU texture
// pointers. No result is cached here, so each call gathers its figures afresh. KEMemoryDocs
// describes the same four members by hand and has to change together with the bindings.
constexpr std::array<const char*, 8> kTextureTypeNames{"Unknown",  "1D", "1D Array", "2D",
                                                       "2D Array", "3D", "Cube",     "Cube Array"};

const char* TextureTypeName(graphics::TextureType type)
{
    // The unsigned cast lets one comparison reject values on both sides of the table: a negative
    // value becomes a huge index. With eight names, 6 gives "Cube" and 8 gives "Unknown".
    const auto index = static_cast<uint32_t>(type);
    return index < kTextureTypeNames.size() ? kTextureTypeNames[index] : "Unknown";
}

// The tuple reaches Lua as three separate return values: bytes by name, counts by name, and one {
// bytes, count } row per resource type.
std::tuple<lua::Table, lua::Table, lua::Table> MemoryUsage(lua_State* L)
{
    MemoryUsageReport report;
    GetContext().CollectMemoryUsage(report);
    scene::ConfigMap::AddMemoryUsage(report);
    MemoryUsageReport::NameMap bytes = report.GetBytes();
    // Lua reports its heap in two parts, whole kilobytes and the remaining bytes, so 300 and 512
    // make 300 * 1024 + 512 = 307712. The reading comes before the result tables are created, so
    // their own memory is not in it.
    bytes["Lua VM"] =
        static_cast<uint64_t>(lua_gc(L, LUA_GCCOUNT, 0)) * 1024 + static_cast<uint64_t>(lua_gc(L, LUA_GCCOUNTB, 0));
    lua::Table mem = lua::Table::Create(L, 0, static_cast<int>(bytes.size()));
    for (const auto& [name, value] : bytes)
        mem.RawSet(name, static_cast<lua_Integer>(value));
    const MemoryUsageReport::NameMap counts = report.GetCounts();
    lua::Table cnt = lua::Table::Create(L, 0, static_cast<int>(counts.size()));
    for (const auto& [name, value] : counts)
        cnt.RawSet(name, static_cast<lua_Integer>(value));
    lua::Table types = lua::Table::Create(L, 0, static_cast<int>(report.resourcesByType.size()));
    for (const auto& [name, resources] : report.resourcesByType)
    {
        lua::Table row = lua::Table::Create(L, 0, 2);
        row.RawSet("bytes", static_cast<lua_Integer>(resources.bytes));
        row.RawSet("count", static_cast<lua_Integer>(resources.count));
        types.RawSet(name, row);
    }
    return {mem, cnt, types};
}

// The loaded texture arrays of the asset database by their GPU texture.
std::unordered_map<const graphics::ITexture*, renderer::TextureArray*> TextureArraysByTexture()
{
    std::unordered_map<const graphics::ITexture*, renderer::TextureArray*> arrays;
    for (const auto& asset : Assets::GetAssetsByType(renderer::kTextureArrayTypeId))
    {
        if (!asset || asset->object.GetType() != renderer::kTextureArrayTypeId || !asset->object.GetObject())
            continue;
        // The registry keeps the object as a shared_ptr behind a void pointer, so this cast is
        // valid only after the type id and null checks above.
        const auto& holder = *static_cast<const std::shared_ptr<renderer::TextureArray>*>(asset->object.GetObject());
        // An array without layer images stays out of the map, so GpuTextures still lists its
        // texture as one ordinary row instead of expanding it to none. The map holds raw pointers
        // that own nothing and is meant for use within a single call.
        if (holder && holder->texture.Get() && !holder->layerImages.empty())
            arrays[holder->texture.Get()] = holder.get();
    }
    return arrays;
}

// Layers and bytes are parameters, not read from info, because a row may stand for a whole texture
// or for one layer of it. Width and height are the same either way.
lua::Table TextureRow(lua_State* L, const std::string& name, const char* type, const graphics::TextureInfo& info,
                      uint32_t layers, uint64_t bytes)
{
    lua::Table row = lua::Table::Create(L, 0, 6);
    row.RawSet("name", name);
    row.RawSet("type", type);
    row.RawSet("w", static_cast<lua_Integer>(info.width));
    row.RawSet("h", static_cast<lua_Integer>(info.height));
    row.RawSet("layers", static_cast<lua_Integer>(layers));
    row.RawSet("bytes", static_cast<lua_Integer>(bytes));
    return row;
}

std::string LayerImageName(renderer::TextureArrayLayerImage& layer)
{
    const Asset* image = layer.imageRes.GetAsset();
    // A layer whose image has no asset still gets a row, named "?", so its share of the memory
    // stays visible.
    if (!image)
        return "?";
    return image->relpath.empty() ? image->name : image->relpath;
}

lua::Table GpuTextures(lua_State* L)
{
    lua::Table rows = lua::Table::Create(L);
    const renderer::Renderer* renderer = renderer::GetRenderer();
    // A state without a renderer or adapter gets an empty table, not nil, so scripts can loop over
    // the result unchecked.
    if (!renderer || !renderer->adapter)
        return rows;
    const auto arrays = TextureArraysByTexture();
    std::vector<graphics::TextureInfo> textures;
    renderer->adapter->GetLiveTextures(textures);
    // Lua arrays start at 1, and the index moves only when a row is written, so skipped textures
    // leave no gaps.
    lua_Integer next = 1;
    for (const graphics::TextureInfo& info : textures)
    {
        const char* type = TextureTypeName(info.type);
        const auto found = arrays.find(info.texture);
        if (found == arrays.end())
        {
            rows.RawSet(next++, TextureRow(L, info.name, type, info, info.layerCount, info.size));
            continue;
        }
        // This check keeps the division below from dividing by zero.
        if (info.layerCount == 0)
            continue;
        // Integer division drops the remainder: 1000 bytes over 3 layers gives 333 per row, so the
        // rows can add up to slightly less than the texture's size.
        const uint64_t perLayer = info.size / info.layerCount;
        for (renderer::TextureArrayLayerImage& layer : found->second->layerImages)
            rows.RawSet(next++, TextureRow(L, LayerImageName(layer), type, info, 1, perLayer));
    }
    return rows;
}
} // namespace

void KE::LuaKEVV_InvalidateData() const
{
    KERendVolume::_KEVVRenderer::Get().InvalidateAllNodes();
    KE_LOG_INFO("Invalidating renderer data");
}

void LuaRegKEMemory(lua::Usertype<KE>& type)
{
    type.Function("GetMemoryUsage", [](const KE&, lua_State* L) { return MemoryUsage(L); });
    type.Function("GetGpuTextures", [](const KE&, lua_State* L) { return GpuTextures(L); });
    type.Function("ReloadGeometry", [](const KE&) {
        using KERendVolume::_KEVVRenderer;
        _KEVVRenderer& volume = _KEVVRenderer::Get();
        volume.Params().reloadGeometryRequest = true;
        // The box runs from -8388608 to 8388608 on each axis, and both 64-bit mask words have
        // every bit set.
        constexpr int32_t kHalf = 1 << 23;
        volume.InvalidateBox({-kHalf, -kHalf, -kHalf, kHalf, kHalf, kHalf}, 0, {~uint64_t{0}, ~uint64_t{0}}, 3, 0);
    });
    type.Function("KEVV_InvalidateData", [](const KE& self) { self.LuaKEVV_InvalidateData(); });
}

std::vector<LuaDocFunction> KEMemoryDocs()
{
    return {
        {"GetMemoryUsage",
         {},
         {"mem : table", "cnt : table", "type : table"},
         "Returns three tables: memory usage (name -> bytes), counters (name -> count), and loaded asset resources by "
         "type (type name -> { bytes, count })."},
        {"GetGpuTextures",
         {},
         {"table"},
         "Array of { name, type, w, h, layers, bytes } for every live GPU texture (type is '2D', 'Cube', '2D Array', "
         "...); unsorted. Asset-backed texture arrays are expanded to one row per layer, named by the source image's "
         "file path. Empty when this side has no renderer."},
        {"ReloadGeometry",
         {},
         {},
         "Reloads all geometry assets from disk and updates the renderer. Use after editing a .obj/.dae/.fbx to see "
         "changes without restarting."},
        {"KEVV_InvalidateData",
         {},
         {},
         "Invalidates all KEVV data, forcing a reload from disk on next access. Use after editing an KEVV file to "
         "see changes without restarting."},
    };
}
} // namespace ke::studio
