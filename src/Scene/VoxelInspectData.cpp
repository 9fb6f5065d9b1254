/*
 * Publishes the inspection result to Lua as a class with read-only properties and list getters.
 * The registration binds each member to a small lambda over a const object, and the getters pass
 * their vectors through one shared template that builds the table. A separate documentation record
 * is then pushed to the same state.
 */
#include "Scene/VoxelInspectData.h"

#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/LuaVectorChecks.h"

namespace ke::scene
{
namespace
{
// Lua lists start at 1, so element 0 of the vector lands at index 1. An empty vector gives an
// empty table, not nil, and a script that adds or removes entries changes only its own table.
template <typename T>
lua::Table ListTable(lua_State* L, const std::vector<T>& values)
{
    lua::Table table = lua::Table::Create(L, static_cast<int>(values.size()));
    lua_Integer next = 1;
    for (const T& value : values)
        table.RawSet(next++, value);
    return table;
}
} // namespace

void LuaRegVoxelInspectData(lua::StateView lua)
{
    LuaRegisterTypedClass<VoxelInspectData>(lua, "VoxelInspectData")
        .Property("voxelSize", [](const VoxelInspectData& d) { return d.voxelSize; })
        .Property("header", [](const VoxelInspectData& d) { return d.header; })
        .Property("headerPos", [](const VoxelInspectData& d) { return d.headerPos; })
        .Function("GetTexts", [](const VoxelInspectData& d, lua_State* L) { return ListTable(L, d.texts); })
        .Function("GetPositions", [](const VoxelInspectData& d, lua_State* L) { return ListTable(L, d.positions); })
        .Function("GetColors", [](const VoxelInspectData& d, lua_State* L) { return ListTable(L, d.colors); });
    // The record is plain text that nothing ties to the bindings above, so a member added or
    // renamed there has to be changed here too.
    LuaDocClass("VoxelInspectData")
        .AddProperties({
            {"voxelSize : int : readonly", "Gets the size of a voxel in millimeters."},
            {"header : string : readonly", "Gets the header information of the voxel inspection."},
            {"headerPos : Vec3 : readonly", "Gets the position of the header in voxel coordinates."},
        })
        .AddFunctions({
            {"GetTexts", {}, {"table"}, "Gets the list of text descriptions for each inspected voxel."},
            {"GetPositions", {}, {"table"}, "Gets the list of voxel positions for each inspected voxel."},
            {"GetColors", {}, {"table"}, "Gets the list of colors for each inspected voxel."},
        })
        .PushToLua(lua);
}
} // namespace ke::scene
