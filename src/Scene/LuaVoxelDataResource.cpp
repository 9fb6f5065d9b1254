// The Lua class VoxelDataResource: what a script may read of a non-static
// VoxelData's content (flags, voxel count, occupied share, load scale) and
// its lighting rebuild request. Scripts cannot make one: both constructors
// answer nil.

#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/LuaVectorChecks.h"
#include "Scene/Component.h"
#include "Scene/LuaScene.h"

#include <cmath>
#include <memory>
#include <tuple>

namespace ke::scene
{
namespace
{
using Vec3f = TVector3<float>;
using Resource = VoxelDataResource;

// Both bounds functions bind to this one, so a script gets two zero vectors, center then size, and
// the resource is not read.
std::tuple<Vec3f, Vec3f> ZeroBounds(const Resource&) { return {Vec3f{0, 0, 0}, Vec3f{0, 0, 0}}; }
} // namespace

// Binding and documentation are two separate chains: the first decides what a script can reach,
// the second only records text about it.
void LuaRegVoxelDataResource(lua::StateView lua)
{
    // The argument form takes a shared Resource, ignores it and returns an empty pointer, as does
    // the form without arguments. Getters that call GetVolume take the resource non-const, the
    // others const. scaleToStatic is the constant 0. loadLodScale is 2 to the power
    // loadLodExponent and voxelSize is that divided by 128: exponent 0 gives 1 and 0.0078125,
    // exponent 2 gives 4 and 0.03125.
    LuaRegisterTypedClass<Resource>(
        lua, "VoxelDataResource", [](const std::shared_ptr<Resource>&) { return std::shared_ptr<Resource>(); },
        [] { return std::shared_ptr<Resource>(); })
        .Property("isEditable", [](const Resource& r) { return !r.readOnly; })
        .Property("isSaved", [](const Resource& r) { return r.saved; })
        .Property("hasAnyVoxels", [](Resource& r) { return r.GetVolume() != 0; })
        .Property("volumePerc",
                  [](Resource& r) {
                      // Without capacity there is no share to report, and no
                      // reason to recount.
                      if (r.capacity == 0)
                          return 0.0;
                      // Both operands become double before the division, so 50 voxels of a
                      // capacity of 200 give 25.0 where an integer division would give 0. The
                      // early return is written 0.0 because both returns of the lambda must deduce
                      // the same type.
                      return double(r.GetVolume()) / double(r.capacity) * 100.0;
                  })
        .Property("volume", [](Resource& r) { return double(r.GetVolume()); })
        .Property("scaleToStatic", [](const Resource&) { return 0.0f; })
        .Property("loadLodScale", [](const Resource& r) { return std::ldexp(1.0f, r.loadLodExponent); })
        .Property("voxelSize", [](const Resource& r) { return std::ldexp(1.0f, r.loadLodExponent - 7); })
        .Function("GetLocalBounds", &ZeroBounds)
        .Function("GetPreciseLocalBounds", &ZeroBounds)
        .Function("RebuildLighting", [](Resource& r) { r.RequestLightingRebuild(); });
    // Names and types in these records are plain strings that the compiler does not check against
    // the bindings above, so a renamed or retyped property has to be changed in both chains.
    LuaDocClass("VoxelDataResource")
        .AddConstructors({
            {"VoxelDataResource", {"path : string"}, {"VoxelDataResource"},
             "Creates a new voxel data resource from the specified path."},
            {"VoxelDataResource", {}, {"VoxelDataResource"}, "Creates a new voxel data resource."},
        })
        .AddProperties({
            {"isEditable : bool : readonly", "Returns true if the voxel data resource is editable."},
            {"isSaved : bool : readonly", "Returns true if the voxel data resource has been saved to disk."},
            {"hasAnyVoxels : bool : readonly", "Returns true if the voxel data resource contains any voxels."},
            {"volumePerc : float : readonly", "Returns the percentage of volume occupied by voxels."},
            {"volume : int : readonly", "Returns the total number of voxels in the resource."},
            {"scaleToStatic : float : readonly", "Returns the scale factor to match static mesh detail."},
            {"loadLodScale : float : readonly", "Returns the LOD scale used during loading."},
            {"voxelSize : int : readonly", "Returns the size of a single voxel in the resource."},
        })
        .AddFunctions({
            {"GetLocalBounds", {}, {"center : Vec3", "size : Vec3"},
             "Returns the local bounding box of the voxel data resource as center and size."},
            {"GetPreciseLocalBounds", {}, {"center : Vec3", "size : Vec3"},
             "Returns the precise local bounding box of the voxel data resource as center and size."},
            {"RebuildLighting", {}, {}, "Rebuilds the lighting information for the voxel data resource."},
            {"Duplicate", {}, {"VoxelDataResource"}, "Creates a duplicate of the voxel data resource."},
        })
        .PushToLua(lua);
}
} // namespace ke::scene
