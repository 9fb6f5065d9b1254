/*
 * Checks a scene mesh from edit to GPU buffer, world box, saved record, spatial index and Lua
 * binding. The fixture gives the tests one object with one mesh that starts without vertices, and
 * a renderer on the null adapter, so uploads run without a graphics device. Edits follow one path:
 * Edited() announces the change, dataBuilder is filled, then Upload() writes the buffers or
 * FlushInvalidatedMeshes() brings the index up to date. The save tests patch bytes at fixed
 * offsets, so they depend on the exact binary layout.
 */
#include "Scene/Component.h"

#include "Core/File/XFile.h"
#include "Core/Lua/LuaRegCore.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/XNode/XNode.h"
#include "Graphics/GraphicsTypes.h"
#include "Renderer/Objects/VertexBuffers/VertexBuffer.h"
#include "Renderer/Renderer.h"
#include "Renderer/RendererEnums.h"
#include "Scene/LuaScene.h"
#include "Scene/LuaShapes.h"
#include "Scene/SceneFixture.h"
#include "Scene/Transform.h"
#include "Support/TempDir.h"
#include "Support/Thrown.h"

#include <string>
#include <vector>

namespace
{
using Vec3 = TVector3<float>;

// A scene with a mesh on an object and a renderer on the null adapter.
class MeshTest : public ke::test::SceneFixture
{
protected:
    // The base fixture goes first because Make() and AddMeshComponent() need its scene. The
    // renderer is installed globally as a raw pointer, while the fixture keeps ownership, so
    // TearDown has to clear that pointer itself.
    void SetUp() override
    {
        SceneFixture::SetUp();
        ke::graphics::RegisterGraphicsTypes();
        ke::renderer::RegisterRendererTypes();
        ke::graphics::AdapterDesc desc;
        desc.type = ke::graphics::AdapterType::Null;
        desc.options.debugLevel = 0;
        renderer = ke::renderer::Renderer::Create(desc, dir.Path().generic_string(), nullptr, nullptr);
        ke::renderer::SetRenderer(renderer.get());
        object = Make("Tri");
        mesh = scene->AddMeshComponent(object.get());
    }
    // Order matters: the test's own references to the mesh and object go before the scene is torn
    // down, and the renderer outlives both, so GPU buffers held by meshes can still be released.
    // The global pointer is cleared before the renderer it refers to is destroyed.
    void TearDown() override
    {
        mesh.reset();
        object.reset();
        SceneFixture::TearDown();
        ke::renderer::SetRenderer(nullptr);
        renderer.reset();
    }

    // Leaves the mesh dirty and queued in the scene, with three vertices in the plane z = 0 and no
    // indices. Tests that need indices add them afterwards, still under the same Edited() call.
    void Triangle()
    {
        mesh->Edited();
        mesh->dataBuilder.AddVertex({0.0f, 0.0f, 0.0f});
        mesh->dataBuilder.AddVertex({1.0f, 0.0f, 0.0f});
        mesh->dataBuilder.AddVertex({0.0f, 1.0f, 0.0f});
    }

    // Declared before the renderer, which was created with this path, so the directory is
    // destroyed after it even if TearDown did not run.
    ke::test::TempDir dir;
    std::unique_ptr<ke::renderer::Renderer> renderer;
    std::shared_ptr<ke::scene::Object> object;
    std::shared_ptr<ke::scene::Mesh> mesh;
};

TEST_F(MeshTest, UploadWritesOnlyAfterAnEdit)
{
    // With no edit pending there is nothing to write: the call succeeds and no vertex buffer is
    // created.
    EXPECT_TRUE(mesh->Upload());
    EXPECT_EQ(mesh->GetVertexBuffer(), nullptr);
    Triangle();
    mesh->dataBuilder.AddIndex(0, 1, 2);
    EXPECT_TRUE(mesh->IsDirty());
    ASSERT_TRUE(mesh->Upload());
    EXPECT_FALSE(mesh->IsDirty());
    ke::renderer::VertexBuffer* buffer = mesh->GetVertexBuffer();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->name, "VB Tri");
    EXPECT_TRUE(buffer->IsReady());
    // Capacities are in bytes: 3 vertices of 36 bytes make 108, and 3 indices of 4 bytes make 12.
    EXPECT_EQ(buffer->dataStreams[0]->capacity, 3u * 36u);
    EXPECT_EQ(buffer->indexStream->capacity, 3u * 4u);
    EXPECT_EQ(buffer->view.vertexCount, 3u);
    // Subtracting 1 turns "greater than" into "at least": the mesh must report its own size plus
    // the whole buffer.
    EXPECT_GT(mesh->GetMemorySize(), sizeof(ke::scene::Mesh) + buffer->GetMemoryUsage() - 1);

    // The topology reaches the buffer with the next edit only.
    mesh->dataBuilder.topology = ke::graphics::PrimitiveTopology::Lines;
    // No Edited() came before this assignment, so Upload() finds the mesh clean, returns true and
    // leaves the view on Triangles.
    EXPECT_TRUE(mesh->Upload());
    EXPECT_EQ(buffer->view.topology, ke::graphics::PrimitiveTopology::Triangles);
    mesh->Edited();
    EXPECT_TRUE(mesh->Upload());
    EXPECT_EQ(buffer->view.topology, ke::graphics::PrimitiveTopology::Lines);

    // Emptied: the old GPU data stays and the upload succeeds.
    mesh->Edited();
    mesh->dataBuilder.Clear();
    EXPECT_TRUE(mesh->Upload());
    EXPECT_EQ(buffer->dataStreams[0]->capacity, 3u * 36u);
}

TEST_F(MeshTest, AnEmptyIndexListUploadsTheVerticesAlone)
{
    Triangle();
    ASSERT_TRUE(mesh->Upload());
    ke::renderer::VertexBuffer* buffer = mesh->GetVertexBuffer();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->dataStreams[0]->capacity, 3u * 36u);
    // Vertices without indices are a valid mesh. The index stream exists but stays at 0 bytes, and
    // no failed update may be logged for it.
    EXPECT_EQ(buffer->indexStream->capacity, 0u);
    EXPECT_FALSE(Logged("Failed to update"));
}

TEST_F(MeshTest, AnIndexOutOfRangeFailsTheUploadOncePerEdit)
{
    Triangle();
    // With 3 vertices the valid indices are 0 to 2. One bad entry rejects the whole upload, the
    // two good ones included.
    mesh->dataBuilder.AddIndex(0, 1, 1000000);
    const std::string text = "Mesh 'Tri': index 1000000 out of range for 3 vertices";
    EXPECT_FALSE(mesh->Upload());
    EXPECT_FALSE(mesh->Upload());
    EXPECT_EQ(mesh->GetVertexBuffer(), nullptr); // nothing reached the GPU
    // A failed upload keeps the mesh dirty, so the second call fails as well instead of passing
    // for an upload with nothing to do.
    EXPECT_TRUE(mesh->IsDirty());
    EXPECT_EQ(CountLogged(text), 1u);
    // The warning is taken, not just read: the first call returns true and uses it up, and the
    // next returns false until a new edit fails.
    EXPECT_TRUE(mesh->TakeSkipWarning());
    EXPECT_FALSE(mesh->TakeSkipWarning());

    // A new edit reports again (the logger folds identical lines, so the
    // edit adds a vertex); a repaired list uploads.
    mesh->Edited();
    mesh->dataBuilder.AddVertex({0.0f, 0.0f, 1.0f});
    EXPECT_FALSE(mesh->Upload());
    EXPECT_EQ(CountLogged("Mesh 'Tri': index 1000000 out of range for 4 vertices"), 1u);
    EXPECT_TRUE(mesh->TakeSkipWarning());
    mesh->Edited();
    // Replaces the list, bad index included. All three entries are below the 4 vertices now
    // present, so the same mesh recovers without being recreated.
    mesh->dataBuilder.indices = {0, 1, 2};
    EXPECT_TRUE(mesh->Upload());
    EXPECT_NE(mesh->GetVertexBuffer(), nullptr);
}

TEST_F(MeshTest, WorldBoundsAlwaysHaveAnExtent)
{
    // A mesh without vertices gets a unit cube around its object, here at the origin.
    // UpdateWorldBounds() is called directly in this test, so no Edited() or flush is needed.
    mesh->UpdateWorldBounds();
    EXPECT_EQ(mesh->worldBoundsMin, (Vec3{-0.5f, -0.5f, -0.5f}));
    EXPECT_EQ(mesh->worldBoundsMax, (Vec3{0.5f, 0.5f, 0.5f}));

    // A single point has no extent of its own, so the half-unit cube still counts: the minimum
    // stays at -0.5 and the maximum grows to the point.
    mesh->dataBuilder.AddVertex({1.0f, 2.0f, 3.0f});
    mesh->UpdateWorldBounds();
    EXPECT_EQ(mesh->worldBoundsMin, (Vec3{-0.5f, -0.5f, -0.5f}));
    EXPECT_EQ(mesh->worldBoundsMax, (Vec3{1.0f, 2.0f, 3.0f}));

    mesh->dataBuilder.AddVertex({-1.0f, 0.0f, 0.0f});
    object->GetTransform()->SetLocalPosition({10.0f, 0.0f, 0.0f});
    object->GetTransform()->SetLocalScale(2.0f);
    mesh->UpdateWorldBounds();
    // Two vertices span a real box and the default cube no longer takes part: y starts at 0, not
    // below it. Scale applies before the move, so x runs from -1 * 2 + 10 = 8 to 1 * 2 + 10 = 12.
    EXPECT_EQ(mesh->worldBoundsMin, (Vec3{8.0f, 0.0f, 0.0f}));
    EXPECT_EQ(mesh->worldBoundsMax, (Vec3{12.0f, 4.0f, 6.0f}));

    // A mesh that belongs to no object has no transform to use and falls back to a smaller cube of
    // 0.1 each way.
    ke::scene::Mesh loose;
    loose.UpdateWorldBounds();
    EXPECT_EQ(loose.worldBoundsMin, (Vec3{-0.1f, -0.1f, -0.1f}));
    EXPECT_EQ(loose.worldBoundsMax, (Vec3{0.1f, 0.1f, 0.1f}));
}

TEST_F(MeshTest, SavedFormsKeepTopologyAndFlagsOnly)
{
    Triangle();
    mesh->dataBuilder.topology = ke::graphics::PrimitiveTopology::TriangleFan;
    mesh->flags = ke::scene::kMeshEnabled | 8;
    ke::XFile bytes;
    mesh->XSave(bytes);
    // The record is 33 bytes: type tag and version (2 + 2), the component header (21), then
    // topology at offset 25 and flags at offset 29, 4 bytes each. The patches and cuts below rely
    // on these offsets.
    ASSERT_EQ(bytes.data.size(), 4u + 21u + 8u);
    ke::scene::Mesh copy;
    ke::XFile reader;
    reader.data = bytes.data;
    copy.XLoad(reader);
    EXPECT_EQ(copy.dataBuilder.topology, ke::graphics::PrimitiveTopology::TriangleFan);
    EXPECT_EQ(copy.flags, ke::scene::kMeshEnabled | 8);
    EXPECT_TRUE(copy.dataBuilder.vertices.empty());

    // Version 1 holds no flags: a new mesh keeps its 7.
    ke::XFile old;
    // Dropping the last 4 bytes removes the flags, and writing 1 at offset 2 makes the loader
    // expect that shorter form.
    old.data = bytes.data.substr(0, bytes.data.size() - 4);
    old.PatchUInt16(2, 1);
    ke::scene::Mesh fresh;
    fresh.XLoad(old);
    EXPECT_EQ(fresh.flags, 7);
    EXPECT_EQ(fresh.dataBuilder.topology, ke::graphics::PrimitiveTopology::TriangleFan);

    // A value that is no topology keeps the one the mesh has.
    ke::XFile hostile;
    hostile.data = bytes.data;
    hostile.PatchUInt16(25, 7);
    ke::scene::Mesh kept;
    kept.XLoad(hostile);
    EXPECT_EQ(kept.dataBuilder.topology, ke::graphics::PrimitiveTopology::Triangles);

    // Each proper prefix, from 0 to 32 bytes, must raise the same load error, so a truncated
    // record cannot be taken for a shorter valid one.
    for (size_t cut = 0; cut < bytes.data.size(); ++cut)
    {
        ke::XFile part;
        part.data = bytes.data.substr(0, cut);
        EXPECT_EQ(ke::test::ThrownMessage([&] { copy.XLoad(part); }), "XFile: File data load failed.") << cut;
    }
    ke::XFile wrongTag;
    wrongTag.data = bytes.data;
    wrongTag.PatchUInt16(0, 705);
    EXPECT_EQ(ke::test::ThrownMessage([&] { copy.XLoad(wrongTag); }),
              "XFile: LoadTypeVer: Serializable type mismatch.");
    ke::XFile wrongVersion;
    wrongVersion.data = bytes.data;
    wrongVersion.PatchUInt16(2, 3);
    EXPECT_EQ(ke::test::ThrownMessage([&] { copy.XLoad(wrongVersion); }),
              "XFile: LoadTypeVer: Serializable version mismatch.");

    XNode node;
    mesh->XSer(node);
    ASSERT_NE(node.FindChild("topology"), nullptr);
    EXPECT_EQ(node.FindChild("topology")->value.GetText(), "TriangleFan");
    // The same tree now serves as input: XSer() handles both directions and this switch selects
    // which.
    node.loading = true;
    ke::scene::Mesh fromTree;
    fromTree.XSer(node);
    EXPECT_EQ(fromTree.dataBuilder.topology, ke::graphics::PrimitiveTopology::TriangleFan);
    // The tree brings back kMeshEnabled without the additional bit 8, whereas the binary form
    // above kept both.
    EXPECT_EQ(fromTree.flags, ke::scene::kMeshEnabled);
    // An unknown name is ignored, not raised. Points is set first so that a fallback to the
    // default Triangles would show up as a failure.
    node.FindChild("topology")->value.SetText("Hexagons");
    fromTree.dataBuilder.topology = ke::graphics::PrimitiveTopology::Points;
    fromTree.XSer(node);
    EXPECT_EQ(fromTree.dataBuilder.topology, ke::graphics::PrimitiveTopology::Points);
}

// The retired MeshRenderer record of older files: its own tag and version
// are not looked at, its component header is, and the flags that follow go
// to the object's first mesh.
TEST_F(MeshTest, TheRetiredMeshRendererRecordGivesTheMeshItsFlags)
{
    ke::XFile saved;
    mesh->XSave(saved);
    ke::XFile record;
    // Borrows the first 25 bytes of a real mesh record, which are tag, version and component
    // header, and appends 4 bytes of flags. The version 9 written below is arbitrary, since the
    // reader must skip it.
    record.data = saved.data.substr(0, 4 + 21);
    record.PatchUInt16(0, ke::scene::TypeId::MeshRenderer);
    record.PatchUInt16(2, 9);
    record.WriteUInt32(ke::scene::kMeshCastShadow | 16);
    ke::XFile reader;
    reader.data = record.data;
    EXPECT_EQ(ke::scene::ReadLegacyMeshRendererFlags(reader), ke::scene::kMeshCastShadow | 16);

    for (size_t cut = 0; cut < record.data.size(); ++cut)
    {
        ke::XFile part;
        part.data = record.data.substr(0, cut);
        EXPECT_EQ(ke::test::ThrownMessage([&] { ke::scene::ReadLegacyMeshRendererFlags(part); }),
                  "XFile: File data load failed.")
            << cut;
    }
    const struct
    {
        size_t offset;
        uint16_t value;
        const char* text;
    } damaged[] = {{4, 701, "XFile: LoadTypeVer: Serializable type mismatch."},
                   {6, 2, "XFile: LoadTypeVer: Serializable version mismatch."}};
    for (const auto& c : damaged)
    {
        ke::XFile bad;
        bad.data = record.data;
        bad.PatchUInt16(c.offset, c.value);
        EXPECT_EQ(ke::test::ThrownMessage([&] { ke::scene::ReadLegacyMeshRendererFlags(bad); }), c.text) << c.offset;
    }

    // In an object record, after the mesh's own record and before the end
    // of the components, no children.
    ke::XFile own;
    object->XSaveOwn(own);
    // The last 2 bytes of the object's own record end the component list, so the old record goes
    // in just before them. The 0 written next is the child count.
    own.data.insert(own.data.size() - 2, record.data);
    own.WriteUInt16(0);
    ke::scene::Object loaded;
    loaded.XLoad(own);
    // The old record must not become a component of its own: one mesh is loaded, and its saved
    // flags are replaced by those of the record.
    ASSERT_EQ(loaded.GetComponents().size(), 1u);
    EXPECT_EQ(static_cast<const ke::scene::Mesh&>(*loaded.GetComponents()[0]).flags, ke::scene::kMeshCastShadow | 16);
}

TEST_F(MeshTest, DestroyedMeshLeavesTheQueue)
{
    Triangle();
    ASSERT_EQ(scene->GetInvalidatedMeshes().size(), 1u);
    object->RemoveComponent(mesh.get());
    // The fixture's shared pointer keeps the removed mesh in memory, so its destroyed state can
    // still be asked for.
    EXPECT_TRUE(mesh->IsDestroyed());
    EXPECT_TRUE(scene->GetInvalidatedMeshes().empty());
}

// Moves queue a mesh once until the queue is flushed, and again after it.
TEST_F(MeshTest, MovesQueueTheMeshOnceUntilTheFlush)
{
    Triangle();
    ke::scene::Transform& transform = *object->GetTransform();
    transform.SetLocalPosition({1, 0, 0});
    transform.SetLocalPosition({2, 0, 0});
    // The edit in Triangle() had already queued the mesh, so the two moves add no further entry.
    ASSERT_EQ(scene->GetInvalidatedMeshes().size(), 1u);
    scene->FlushInvalidatedMeshes();
    EXPECT_TRUE(scene->GetInvalidatedMeshes().empty());
    transform.SetLocalPosition({3, 0, 0});
    transform.SetLocalPosition({4, 0, 0});
    ASSERT_EQ(scene->GetInvalidatedMeshes().size(), 1u);
    EXPECT_EQ(scene->GetInvalidatedMeshes()[0], mesh);
}

// An object may carry several meshes: each one's box in the spatial index
// follows its own edits and its object's moves, not only the first one's.
TEST_F(MeshTest, EveryMeshOfAnObjectFollowsItsEditsAndMoves)
{
    auto second = scene->AddMeshComponent(object.get());
    // SetUp adds the mesh component but does not attach it. Both meshes are attached here so that
    // the index holds them.
    ASSERT_TRUE(scene->AttachMesh(mesh));
    ASSERT_TRUE(scene->AttachMesh(second));
    Triangle();
    second->Edited();
    second->dataBuilder.AddVertex({100.0f, 0.0f, 0.0f});
    second->dataBuilder.AddVertex({101.0f, 1.0f, 1.0f});
    // Asks the index with a half-unit box whose z runs from 0.25 to 0.75. The triangle lies flat
    // at z = 0, so finding it also depends on its world box having been given some depth.
    const auto found = [&](float x, float y) {
        std::vector<ke::scene::Mesh*> meshes;
        scene->GetMeshIndex()->QueryBox({{x, y, 0.25f}, {x + 0.5f, y + 0.5f, 0.75f}}, meshes);
        return meshes;
    };
    scene->FlushInvalidatedMeshes();
    EXPECT_EQ(found(100.25f, 0.25f), std::vector<ke::scene::Mesh*>{second.get()});
    object->GetTransform()->SetLocalPosition({0.0f, 500.0f, 0.0f});
    scene->FlushInvalidatedMeshes();
    EXPECT_EQ(found(100.25f, 500.25f), std::vector<ke::scene::Mesh*>{second.get()});
    // One move of the object shifts both meshes by 500 in y. The check after it makes sure the
    // second mesh's former place was vacated.
    EXPECT_EQ(found(0.1f, 500.1f), std::vector<ke::scene::Mesh*>{mesh.get()});
    EXPECT_TRUE(found(100.25f, 0.25f).empty());
}

TEST_F(MeshTest, LuaMembers)
{
    ke::lua::State lua;
    luaL_openlibs(lua.Lua());
    ke::LuaReg_Core(lua, false);
    ke::scene::LuaRegSceneClasses(lua);
    ke::scene::RegisterShapeTypes();
    ke::scene::LuaReg_Shapes(lua);
    lua.Set("m", mesh);
    // Returns the first result as a string, an empty string if the chunk returns nothing, or the
    // error text if it fails, so successes and errors are compared the same way.
    const auto run = [&](const std::string& chunk) {
        ke::lua::ProtectedResult result = lua.Run(chunk, "=test");
        return result.ok ? (result.values.empty() ? std::string() : result.values.front().As<std::string>())
                         : result.error;
    };
    // AddVertex returns the zero-based index of the new vertex, ready for AddIndex, which takes
    // one or several indices: 3 + 1 gives 4. The optional arguments are told apart by type, a Vec2
    // being the texture coordinate.
    EXPECT_EQ(run("local a = m:AddVertex(Vec3(0, 0, 0))\n"
                  "local b = m:AddVertex(Vec3(1, 0, 0), Color(1, 0, 0, 1))\n"
                  "local c = m:AddVertex(Vec3(0, 1, 0), Vec2(0.5, 0.5), Vec3(0, 1, 0))\n"
                  "m:AddIndex(a, b, c); m:AddIndex(c)\n"
                  "return string.format('%d %d %d %d %d', a, b, c, m.vertexCount, m.indexCount)"),
              "0 1 2 3 4");
    EXPECT_EQ(mesh->dataBuilder.vertices[1].color[0], 255);
    EXPECT_EQ(mesh->dataBuilder.vertices[1].color[1], 0);
    EXPECT_EQ(mesh->dataBuilder.vertices[2].uv, (TVector2<float>{0.5f, 0.5f}));
    EXPECT_EQ(run("return tostring(m.resourceUsageMode)"), "0");
    // Neither 7 nor 99 is accepted as a topology, and neither raises: the mesh still reads 5, its
    // value for Triangles.
    EXPECT_EQ(run("m.topology = 7; m:ClearShape(99); return tostring(m.topology)"), "5");
    EXPECT_EQ(run("m:ClearShape(2); return string.format('%d %d %d', m.vertexCount, m.indexCount, m.topology)"),
              "0 0 2");
    EXPECT_EQ(run("return m:AddShape(5, Color(1, 1, 1, 1))").find("Shape is null") != std::string::npos, true);
    // Shapes accumulate in one mesh, so the counts are sums over both. The green last vertex
    // confirms that the box was appended after the sphere.
    EXPECT_EQ(run("m:ClearShape(5); m:AddShape(Sphere(), Color(1, 0, 0, 1)); m:AddShape(Box(), Color(0, 1, 0, 1))"
                  " return string.format('%d %d', m.vertexCount, m.indexCount)"),
              "360 900");
    EXPECT_EQ(mesh->dataBuilder.vertices.back().color[1], 255);
    EXPECT_EQ(run("local p = Polygon(); p:AddPoint(Vec3(0, 0, 0)); p:AddPoint(Vec3(1, 0, 0)); m:AddShape(p, Color())")
                  .rfind("AddPolygon : not enough vertices", 0),
              0u);
    run("m:ClearShape(2)");
    // The mesh was just emptied, so the vertex count of 0 checked below shows that a rejected call
    // adds nothing, even though its position argument was valid.
    for (const char* call : {"m:AddVertex(Vec3(0, 0, 0), {})", "m:AddVertex(Vec3(0, 0, 0), Vec2(0, 0), 'red')"})
        EXPECT_NE(run(call).find("expected Color, Vec4 or Vec3"), std::string::npos) << run(call);
    EXPECT_NE(run("m:AddVertex('x')").find("expected Vec3, Vec4 or Color"), std::string::npos) << run("m:AddVertex('x')");
    EXPECT_EQ(mesh->dataBuilder.vertices.size(), 0u);
    // An out-of-range usage mode is ignored and the old value stays, while the valid 1 below is
    // taken over.
    EXPECT_EQ(run("m.resourceUsageMode = 9; return tostring(m.resourceUsageMode)"), "0");
    EXPECT_EQ(mesh->GetVertexBuffer(), nullptr);
    EXPECT_EQ(run("m.resourceUsageMode = 1; return tostring(m.resourceUsageMode)"), "1");
    EXPECT_TRUE(mesh->IsDirty());
    EXPECT_EQ(run("return tostring(m.material)"), "nil");
    EXPECT_NE(run("m.material = 5").find("material"), std::string::npos)
        << "a number is no material: it must raise, not empty the link";
    // A trailing argument of the wrong kind raises and edits nothing; it
    // does not count as left out.
    run("m:ClearShape(2); m:AddVertex(Vec3(0, 0, 0))");
    for (const char* call : {"m:AddIndex(0, 1.5)", "m:AddIndex(0, 1, 'x')", "m:ClearShape('Points')"})
        EXPECT_NE(run(call).find("stack index"), std::string::npos) << call << ": " << run(call);
    // Still one vertex and no index: AddIndex(0, 1.5) did not add its valid first argument before
    // raising on the second.
    EXPECT_EQ(run("return string.format('%d %d %d', m.vertexCount, m.indexCount, m.topology)"), "1 0 2");
    run("m:ClearShape()");
    // The draw step ignores the render flags, so scripts get no switch that
    // would claim to hide the mesh.
    EXPECT_EQ(run("return tostring(m.enabled)"), "nil");

    // The script global still refers to the mesh after its removal, so member calls have to raise
    // an error instead of working on a destroyed component.
    object->RemoveComponent(mesh.get());
    for (const char* member : {"m:AddVertex(Vec3(0, 0, 0))", "m:AddIndex(0)", "m:ClearShape()", "return m.topology",
                               "m.resourceUsageMode = 0", "return m.material"})
        EXPECT_NE(run(member).find("Component is destroyed"), std::string::npos) << member;
    // The two counts are exempt and stay readable on a destroyed mesh.
    EXPECT_EQ(run("return string.format('%d %d', m.vertexCount, m.indexCount)"), "0 0");
    // AddShape checks its shape argument before the state of the mesh, so a bad shape is what gets
    // reported here.
    EXPECT_NE(run("m:AddShape(5, Color(1, 1, 1, 1))").find("Shape is null"), std::string::npos);
    lua.Set("m", ke::lua::Nil{});
}
} // namespace
