/*
 * Checks the meshes that the manager generates or imports: vertex and index counts, bounds, stream
 * layout, sharing and refusal of bad input. Generated shapes are cached under a key made of the
 * shape and its parameters, and the cache does not keep them alive. Imported meshes are built in
 * memory by LineMesh, and a failed import gives a null mesh and a log line. The manager works on
 * the fixture's renderer, so it is created after it and released before it.
 */
#include "Renderer/MeshManager.h"

#include "Renderer/RendererTestSupport.h"

#include <assimp/mesh.h>
#include <gtest/gtest.h>

namespace
{
using ke::graphics::GfxVertexComponent;
using ke::graphics::GfxVertexComponentFormat;
using ke::renderer::Mesh;
using ke::renderer::MeshManager;

// An aiMesh of `vertices` positions on a line and the given faces.
std::unique_ptr<aiMesh> LineMesh(unsigned int vertices, const std::vector<std::vector<unsigned int>>& faces)
{
    auto mesh = std::make_unique<aiMesh>();
    mesh->mNumVertices = vertices;
    // The arrays come from new[] because aiMesh and aiFace release them with delete[] in their
    // destructors.
    mesh->mVertices = new aiVector3D[vertices];
    // x equals the vertex number, so the largest x of the bounds is the vertex count minus one.
    for (unsigned int v = 0; v < vertices; ++v)
        mesh->mVertices[v] = aiVector3D(static_cast<float>(v), 0.0f, -1.0f);
    mesh->mNumFaces = static_cast<unsigned int>(faces.size());
    mesh->mFaces = new aiFace[faces.size()];
    for (size_t f = 0; f < faces.size(); ++f)
    {
        mesh->mFaces[f].mNumIndices = static_cast<unsigned int>(faces[f].size());
        mesh->mFaces[f].mIndices = new unsigned int[faces[f].size()];
        std::copy(faces[f].begin(), faces[f].end(), mesh->mFaces[f].mIndices);
    }
    return mesh;
}

class MeshManagerTest : public ke::test::RendererFixture
{
protected:
    void SetUp() override
    {
        RendererFixture::SetUp();
        ASSERT_TRUE(MakeRenderer());
        manager = std::make_unique<MeshManager>(renderer.get());
    }
    void TearDown() override
    {
        // The manager was built on a raw pointer to the renderer, so it goes before the base class
        // takes the renderer down.
        manager.reset();
        RendererFixture::TearDown();
    }

    static uint32_t Indices(const Mesh& mesh)
    {
        // A mesh drawn without indices has no index stream and counts as 0.
        return mesh.vertexBuffer.indexStream ? mesh.vertexBuffer.indexStream->binding.elementCount : 0;
    }

    std::unique_ptr<MeshManager> manager;
};

TEST_F(MeshManagerTest, GeneratedShapesHaveTheirCountsAndBounds)
{
    struct Case
    {
        std::shared_ptr<Mesh> mesh;
        uint32_t vertices;
        uint32_t indices;
        TVector3<float> max;
    };
    // The box has 6 faces of 2 triangles with 3 vertices each, 36, and its sizes are half extents:
    // width 1 spans -1 to 1. The sphere has 65 * 65 = 4225 vertices, as each direction needs one
    // more than its 64 steps, and 64 * 65 * 2 = 8320 indices. The torus has 49 * 49 = 2401
    // vertices and 48 * 48 * 6 = 13824 indices, and reaches 4 + 1.5 = 5.5 from its axis.
    const Case cases[] = {
        {manager->GetBox(1, 2, 3), 36, 0, {1, 2, 3}},
        {manager->GetPlane(2, 1), 4, 0, {2, 1, 0}},
        {manager->GetSphere(1, 64, 64), 4225, 8320, {1, 1, 1}},
        {manager->GetTorus(48, 4, 1.5f), 2401, 13824, {5.5f, 1.5f, 5.5f}},
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(c.mesh);
        EXPECT_EQ(c.mesh->vertexBuffer.view.vertexCount, c.vertices);
        EXPECT_EQ(Indices(*c.mesh), c.indices);
        EXPECT_NEAR(c.mesh->bounds.max.x, c.max.x, 1e-4);
        EXPECT_NEAR(c.mesh->bounds.max.y, c.max.y, 1e-4);
        EXPECT_NEAR(c.mesh->bounds.max.z, c.max.z, 1e-4);
        EXPECT_NEAR(c.mesh->bounds.min.x, -c.max.x, 1e-4);
    }
    EXPECT_EQ(cases[1].mesh->vertexBuffer.view.topology, ke::graphics::PrimitiveTopology::TriangleStrip);
    EXPECT_FALSE(cases[1].mesh->vertexBuffer.view.cullBackFaces) << "a plane is seen from both sides";
    EXPECT_EQ(cases[3].mesh->vertexBuffer.dataStreams[0]->name, " Torus P3N3T2 vertices");

    EXPECT_FALSE(manager->GenSphere(1, 8, 0)) << "no rows: no indices";
    EXPECT_TRUE(Logged("Failed to update index stream for the generated sphere"));
}

TEST_F(MeshManagerTest, CachedMeshesLiveAsLongAsTheyAreHeld)
{
    std::shared_ptr<Mesh> first = manager->GetBox(1, 1, 1);
    EXPECT_EQ(manager->GetBox(1, 1, 1), first);
    EXPECT_TRUE(manager->cache.contains("#Box#w1#h1#d1"));
    // The returned mesh is dropped at once, yet its key stays in the cache.
    manager->GetTorus(48, 4, 1.5f);
    EXPECT_TRUE(manager->cache.contains("#Torus#p48#i4#o1.5"));
    first.reset();
    // The entry remains after the last owner is gone but no longer leads to a mesh, so the next
    // GetBox has to build one and fill the same key again.
    EXPECT_TRUE(manager->cache.at("#Box#w1#h1#d1").expired());
    const std::shared_ptr<Mesh> again = manager->GetBox(1, 1, 1);
    ASSERT_TRUE(again);
    EXPECT_FALSE(manager->cache.at("#Box#w1#h1#d1").expired());
}

TEST_F(MeshManagerTest, ImportedMeshesTakeTheLayoutAndIndexWidthTheyNeed)
{
    // The highest index, 65534, fits in 16 bits, so the index stride is 2. One more vertex, in the
    // wide mesh below, moves it to 4.
    auto small = LineMesh(65535, {{0, 1, 65534}});
    small->mTextureCoords[0] = new aiVector3D[65535];
    // One texture component makes the second stream element a single float, so a vertex takes 12
    // bytes of position and 4 of u, 16 in all.
    small->mNumUVComponents[0] = 1;
    const auto narrow = manager->GetMesh("rock", *small);
    ASSERT_TRUE(narrow);
    const auto& stream = *narrow->vertexBuffer.dataStreams[0];
    EXPECT_EQ(stream.name, " rock# - vertices");
    ASSERT_EQ(stream.components.size(), 2u);
    EXPECT_EQ(stream.components[1].component, GfxVertexComponent::TexCoord0);
    EXPECT_EQ(stream.components[1].format, GfxVertexComponentFormat::Float) << "u only";
    EXPECT_EQ(stream.binding.layout.stride, 16u);
    EXPECT_EQ(narrow->vertexBuffer.indexStream->binding.layout.stride, 2u);
    EXPECT_EQ(narrow->bounds.max.x, 65534.0f);

    const auto wide = manager->LoadFromAiMesh(*LineMesh(65536, {{0, 1, 65535}}), "wide");
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->vertexBuffer.indexStream->binding.layout.stride, 4u);

    // A mesh without faces has no indices to upload, so the import fails instead of giving an
    // empty mesh.
    EXPECT_FALSE(manager->LoadFromAiMesh(*LineMesh(3, {}), "faceless"));
    EXPECT_TRUE(Logged("Failed to update index stream for the loaded mesh"));
}

TEST_F(MeshManagerTest, FacesThatAreNoTrianglesOrNameMissingVerticesAreRefused)
{
    struct Case
    {
        std::vector<std::vector<unsigned int>> faces;
        const char* line;
    };
    // Four vertices allow the indices 0 to 3, so 4 is the first one refused. The second case has a
    // valid face first, to show that every face is checked, and the last shows that the largest
    // index is compared and printed as unsigned.
    const Case cases[] = {
        {{{0, 1, 2, 3}}, "Mesh 'bad': face 0 has 4 indices, not 3"},
        {{{0, 1, 2}, {0, 1}}, "Mesh 'bad': face 1 has 2 indices, not 3"},
        {{{0, 1, 4}}, "Mesh 'bad': face 0 names vertex 4 of 4"},
        {{{0xFFFFFFFFu, 1, 2}}, "names vertex 4294967295 of 4"},
    };
    for (const Case& c : cases)
    {
        EXPECT_FALSE(manager->LoadFromAiMesh(*LineMesh(4, c.faces), "bad")) << c.line;
        EXPECT_TRUE(Logged(c.line)) << c.line;
    }
    auto unplaced = LineMesh(4, {{0, 1, 2}});
    delete[] unplaced->mVertices;
    // Set to null so that the destructor does not delete the array a second time; the vertex count
    // stays at 4, which is the contradiction under test.
    unplaced->mVertices = nullptr;
    EXPECT_FALSE(manager->LoadFromAiMesh(*unplaced, "bad"));
    EXPECT_TRUE(Logged("Mesh 'bad': it has vertices without positions"));
}
} // namespace
