// The Lua class "Mesh": its drawing switches, its material and the
// building of its vertices, indices and shapes (LuaScene.h).

#include "Scene/LuaComponentInternal.h"

#include "Core/Asset/Asset.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaVectorChecks.h"
#include "Scene/LuaScene.h"
#include "Scene/LuaShapes.h"
#include "Scene/Object.h"

#include <memory>
#include <optional>
#include <stdexcept>

namespace ke::scene
{
namespace
{
// A trailing argument that may be left out or nil; any other value must
// convert (the binding's error otherwise) instead of counting as left out.
template <typename T>
std::optional<T> OptionalArg(lua_State* L, int index)
{
    // True both for an index past the last argument and for an explicit nil, so ClearShape() and
    // ClearShape(nil) act alike.
    if (lua_isnoneornil(L, index))
        return std::nullopt;
    return lua::Reference(L, index).As<T>();
}
} // namespace

// Registers the properties and functions, then their documentation. Functions that take the
// lua_State read raw stack slots, in which the mesh itself is slot 1 and the first Lua argument
// slot 2. They convert and check their arguments before they call Edited, so a bad argument raises
// before the builder is touched.
void Mesh::LuaReg(lua::StateView lua)
{
    LuaBindComponent<Mesh>(lua, "Mesh")
        .Property(
            "resourceUsageMode", [](const Mesh& m) { return detail::Alive(m).GetResourceUsage(); },
            [](Mesh& m, graphics::ResourceUsage usage) {
                // The alive check runs even for a value that is then ignored. A usage of 3 or more
                // changes nothing and raises no error.
                detail::Alive(m);
                // Only Static, Dynamic and Stream reach the adapter.
                if (static_cast<uint32_t>(usage) < 3)
                    m.SetResourceUsage(usage);
            })
        .Property(
            "topology", [](const Mesh& m) { return detail::Alive(m).dataBuilder.topology; },
            [](Mesh& m, graphics::PrimitiveTopology topology) {
                // The unsigned cast lets one comparison bound both ends: -1 becomes 4294967295 and
                // is ignored just as 6 is.
                detail::Alive(m);
                // Only the six topologies reach the adapter.
                if (static_cast<uint32_t>(topology) < 6)
                    m.dataBuilder.topology = topology;
            })
        .Property("vertexCount", [](const Mesh& m) { return static_cast<uint32_t>(m.dataBuilder.vertices.size()); })
        .Property("indexCount", [](const Mesh& m) { return static_cast<uint32_t>(m.dataBuilder.indices.size()); })
        .Property(
            "material",
            [](const Mesh& m) {
                detail::Alive(m);
                // The cast is here because the getter receives a const Mesh while GetSharedAsset
                // is called on a non-const link.
                return const_cast<Mesh&>(m).material.GetSharedAsset();
            },
            // nil empties the link; a value that is no asset raises and
            // keeps it.
            [](Mesh& m, std::shared_ptr<Asset> asset) {
                detail::Alive(m);
                // The link is replaced in both cases. Null selects a fresh one built from the word
                // "Material", so no part of the old reference remains.
                m.material = asset ? AssetLink(asset) : AssetLink("Material");
            })
        .Property("assetMissing", [](const Mesh& m) { return const_cast<Mesh&>(m).material.IsMissing(); })
        .Function("ClearShape",
                  [](Mesh& m, lua_State* L) {
                      detail::Alive(m);
                      // Converted before Edited and Clear, so an argument that is no topology
                      // raises while the old vertices are still in place.
                      const auto topology = OptionalArg<graphics::PrimitiveTopology>(L, 2);
                      m.Edited();
                      // An out-of-range topology skips just the assignment; the builder is still
                      // cleared below.
                      if (topology && static_cast<uint32_t>(*topology) < 6)
                          m.dataBuilder.topology = *topology;
                      m.dataBuilder.Clear();
                  })
        // (pos), (pos, uv), (pos, uv, color) or (pos, color): the second
        // argument decides, and a colour that does not convert raises.
        .Function("AddVertex",
                  [](Mesh& m, const TVector3<float>& pos, lua_State* L) {
                      detail::Alive(m);
                      TVector2<float> uv{0.0f, 0.0f};
                      int colorArg = 3;
                      // A Vec2 in slot 3 is the uv and moves the colour to slot 4. For
                      // AddVertex(pos, color) the check fails, uv stays (0, 0) and the colour is
                      // read from slot 3.
                      if (lua::Stack<TVector2<float>>::Check(L, 3, nullptr))
                      {
                          uv = lua::Stack<TVector2<float>>::Get(L, 3);
                          colorArg = 4;
                      }
                      // White stands in when no colour is given.
                      Colorf color{1.0f, 1.0f, 1.0f, 1.0f};
                      if (!lua_isnoneornil(L, colorArg))
                      {
                          // An empty result means the value cannot be read as a colour. Raising
                          // here, ahead of Edited and AddVertex, leaves no vertex behind with a
                          // default colour.
                          const std::optional<Colorf> given = LuaTryGetColorLike(L, colorArg);
                          if (!given)
                              throw std::runtime_error("expected Color, Vec4 or Vec3");
                          color = *given;
                      }
                      m.Edited();
                      // The builder's result goes back to Lua as it is, with no shift to Lua's
                      // counting from 1.
                      return m.dataBuilder.AddVertex(pos, uv, color);
                  })
        .Function("AddIndex",
                  [](Mesh& m, uint32_t a, lua_State* L) {
                      detail::Alive(m);
                      // Both optional indices are converted before the first one is added, so a
                      // bad third argument raises without leaving one or two indices in the
                      // builder.
                      const std::optional<uint32_t> b = OptionalArg<uint32_t>(L, 3);
                      const std::optional<uint32_t> c = OptionalArg<uint32_t>(L, 4);
                      m.Edited();
                      m.dataBuilder.AddIndex(a);
                      // Each optional index is tested by itself: AddIndex(0, nil, 2) adds 0 and 2.
                      if (b)
                          m.dataBuilder.AddIndex(*b);
                      if (c)
                          m.dataBuilder.AddIndex(*c);
                  })
        .Function("AddShape",
                  [](Mesh& m, const lua::Reference& value, const Colorf& color) {
                      const KEType type = lua::GetTypeFromSolObj(value);
                      // The conversion is tried just for ids from Box to Polyhedron. This relies
                      // on the shape ids lying next to each other; a shape whose id falls outside
                      // that span would be refused below.
                      const ShapePtr shape = type >= ShapeTypeId::Box && type <= ShapeTypeId::Polyhedron
                                                 ? ShapeFromSolObject(value)
                                                 : nullptr;
                      // Reached with null both by a value of another type and by a shape that
                      // failed to convert, so the two give the same error.
                      if (!shape)
                          throw std::runtime_error("Shape is null");
                      detail::Alive(m);
                      m.Edited();
                      m.dataBuilder.AddShape(shape, color);
                  });
    // These entries are separate from the bindings above, so a new or renamed member has to be
    // changed in both places. AddVertex has two entries because its second argument may be a uv or
    // a colour.
    Component::DocumentLuaProperties("Mesh")
        .AddProperties({
            {"resourceUsageMode : ResourceUsage", "Gets or sets the resource usage mode of the mesh data."},
            {"topology : PrimitiveTopology", "Gets or sets the primitive topology of the mesh data."},
            {"vertexCount : int", "Read-only. Number of vertices in the mesh."},
            {"indexCount : int", "Read-only. Number of indices in the mesh (0 if unindexed)."},
            {"material : Material", "The material used to render this mesh (formerly on the MeshRenderer component)."},
            {"assetMissing : boolean : readonly",
             "True when a material is referenced but can't be resolved (broken reference)."},
        })
        .AddFunctions({
            {"ClearShape", {"topology : PrimitiveTopology?"}, {}, "Clears shape data and optionally sets primitive topology."},
            {"AddVertex", {"pos : Vec3", "uv : Vec2?", "color : Color?"}, {"int"},
             "Adds a vertex with optional UV and color. Returns its index."},
            {"AddVertex", {"pos : Vec3", "color : Color"}, {"int"}, "Adds a vertex with color but no UV. Returns its index."},
            {"AddIndex", {"a : int", "b : int?", "c : int?"}, {}, "Adds one, two, or three indices to the mesh."},
            {"AddShape", {"shape : Shape", "color : Color"}, {}, "Adds a shape to the mesh with the specified color."},
            {"__eq", {"a: Mesh", "b: Mesh"}, {"bool"}, "True if both reference the same instance."},
        })
        .PushToLua(lua);
}
} // namespace ke::scene
