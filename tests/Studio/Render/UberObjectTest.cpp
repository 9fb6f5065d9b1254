/*
 * Checks how model files become draw data in UberObject and UberObjectData, and what the null back
 * end is then asked to draw. SetUp runs a Python script that writes the fixture models, and the
 * same script works out expected bounds independently of the code under test. Tests go through
 * InitScene and the log, load a file directly, or hand a scene built in memory to Build or
 * LoadEmbeddedTexture. Where uploaded bytes or draws matter, a forwarding adapter is installed
 * before the objects are made. Python 3 and assimp's command line tool must be present to run them
 * all.
 */
#include "Studio/Render/UberObject.h"

#include "Core/Asset/Assets.h"
#include "Core/File/FileStream.h"
#include "Core/Math/CommandLine.h"
#include "Renderer/ForwardingAdapter.h"
#include "Renderer/Material.h"
#include "Renderer/Renderer.h"
#include "Renderer/RendererTestSupport.h"
#include "Studio/Render/BuiltInShaderCheck.h"
#include "Studio/Render/HandScene.h"
#include "Studio/Render/Render.h"
#include "Studio/Render/UberObjectData.h"
#include "Support/ExternalTool.h"

#include <assimp/material.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
using ke::studio::DestroyRenderObjects;
using ke::studio::DummyObjects;
using ke::studio::FindRenderObjectByName;
using ke::studio::InitScene;
using ke::studio::LoadEmbeddedTexture;
using ke::studio::UberObject;
using ke::studio::UberObjectData;
using ke::graphics::GfxVertexComponent;
using ke::graphics::GfxVertexComponentFormat;
using ::testing::ElementsAre;

// The models of model_fixtures.py under the data folder's
// "Studio/TestModels/", drawn on the null back end with the built-in
// assets.
class UberObjectTest : public ke::test::RendererFixture
{
protected:
    void SetUp() override
    {
        RendererFixture::SetUp();
        ASSERT_TRUE(MakeRenderer());
        ASSERT_NE(ke::Assets::AddSource(std::string(KE_BUILD_DATA_FOLDER "/Sdk/Assets"), "App Data", false, false,
                                        true, true),
                  nullptr);
        models = Root() / "Studio" / "TestModels";
        std::filesystem::create_directories(models);
        // The script's error output is joined to its normal output, so that a failed run shows its
        // reason in the assertion below.
        const auto written = ke::test::RunCommand(ke::test::Python3() + " " + KE_MODEL_FIXTURES + " write " +
                                                  ke::test::ShellQuote(models.string()) + " 2>&1");
        ASSERT_EQ(written.status, 0) << written.output;
    }
    void TearDown() override
    {
        // DummyObjects is shared by the whole program, so objects made by InitScene would outlast
        // the test. They are destroyed here while the fixture's renderer is still there.
        DestroyRenderObjects();
        RendererFixture::TearDown();
    }

    std::string Model(const std::string& name) const { return (models / name).generic_string(); }

    // The Python reader's bounds of a GLB, as the objects log them.
    std::string PythonBounds(const std::string& name) const
    {
        // Error output is not joined in here, since the first line of the output is taken as the
        // bounds and a warning could displace it.
        const auto result = ke::test::RunCommand(ke::test::Python3() + " " + KE_MODEL_FIXTURES + " bounds " +
                                                 ke::test::ShellQuote(Model(name)));
        // A function that returns a value cannot use ASSERT_EQ, so a failed run is reported and
        // the text it gave is still returned; the comparison in the caller then fails too.
        EXPECT_EQ(result.status, 0) << result.output;
        return result.output.substr(0, result.output.find('\n'));
    }

    std::filesystem::path models;
};

TEST_F(UberObjectTest, ShowUberObjectMakesTheListedModelsInOrderWithTheirBounds)
{
    // "wasp" names no listed model. It must be passed over without an object and without stopping
    // "trex", which comes after it.
    InitScene(ke::CommandLine("--show-uber-object bee,wasp,trex --disable-postprocess", "kelvora"), nullptr);
    std::vector<std::string> names;
    // The list can hold render objects of other kinds, so the cast picks out the ones under test
    // while keeping their order.
    for (const auto& object : DummyObjects)
        if (dynamic_cast<UberObject*>(object.get()) != nullptr)
        {
            names.push_back(object->name);
            EXPECT_TRUE(object->enabled);
            EXPECT_TRUE(object->excludeFromDefaultPass);
        }
    EXPECT_THAT(names, ElementsAre("Bee", "T-Rex"));

    for (const char* file : {"bee.glb", "trex.glb"})
    {
        SCOPED_TRACE(file);
        EXPECT_TRUE(Logged("----- importing object " + std::filesystem::absolute(Model(file)).generic_string() +
                           " -----"));
        // The text from the script must equal the logged text character for character, so the
        // number format in the script and the formatter of AABB3f have to change together.
        EXPECT_TRUE(Logged("UberObject AABB=" + PythonBounds(file))) << PythonBounds(file);
    }
    // The two meshes are the opposite ends of the importer's report: "full" has normals, tangents,
    // colors and texture coordinates, "bare" has positions and faces only. The text is cut at
    // "aabb=", so the bounds of a single mesh are not compared.
    EXPECT_TRUE(Logged("mesh(0) \"full\": \n\tpositios=true, faces=true, normals=true, tex coords=1, vertex "
                       "colors=1, tangents & bitangents=true, bones=false, material=0, aabb="));
    EXPECT_TRUE(Logged("mesh(1) \"bare\": \n\tpositios=true, faces=true, normals=false, tex coords=0, vertex "
                       "colors=0, tangents & bitangents=false, bones=false, material=1, aabb="));
    EXPECT_FALSE(Logged("failed by"));
}

TEST_F(UberObjectTest, AllRenderTestsMakeTheDragonDisabledAndAMissingModelLeavesItEmpty)
{
    // The script writes no dragon.glb, so the import fails. The object must still be registered
    // and found by its name, with no draw views and no box material.
    InitScene(ke::CommandLine("--show-all-render-tests --null-renderer", "kelvora"), nullptr);
    auto* dragon = dynamic_cast<UberObject*>(FindRenderObjectByName("Dragon"));
    ASSERT_NE(dragon, nullptr);
    EXPECT_FALSE(dragon->enabled);
    EXPECT_TRUE(dragon->drawViews.empty());
    EXPECT_EQ(dragon->boundingBoxMaterial, nullptr);
    EXPECT_TRUE(Logged("loading " + std::filesystem::absolute(Model("dragon.glb")).generic_string() + " failed by "));
}

TEST(UberObjectBoundsTest, BoundsAreWrittenInTheirLogForm)
{
    ke::renderer::AABB3f box;
    // The two points are mixed on purpose: the least z comes from the second and the greatest from
    // the first, so the expected minimum and maximum match neither point. Numbers are cut to six
    // significant digits, which makes 1/3 read 0.333333 and 1e7 read 1e+07.
    box.Extend({-1.5f, 0.25f, 1e7f});
    box.Extend({2.0f, 1.0f / 3.0f, -4.0f});
    EXPECT_EQ(fmt::format("{}", box), "AABB3D[ [-1.5, 0.25, -4], [2, 0.333333, 1e+07] ]");
    EXPECT_EQ(fmt::format("{:s}", box), fmt::format("{}", box));
    // fmt::runtime puts the format string past the compile-time check; written plainly, "{:d}"
    // would stop the build instead of throwing.
    try
    {
        (void)fmt::format(fmt::runtime("{:d}"), box);
        ADD_FAILURE() << "no error for a number's specifier";
    }
    catch (const fmt::format_error& error)
    {
        EXPECT_STREQ(error.what(), "invalid type specifier");
    }
    // An empty box has its minimum at the largest float and its maximum at the lowest, so the
    // first point given to Extend replaces both.
    EXPECT_EQ(fmt::format("{}", ke::renderer::AABB3f{}),
              "AABB3D[ [3.40282e+38, 3.40282e+38, 3.40282e+38], [-3.40282e+38, -3.40282e+38, -3.40282e+38] ]")
        << "empty";
}

// The layouts, strides and index formats of the fixture meshes, as the
// data object's component lines and streams show them.
TEST_F(UberObjectTest, LayoutsStridesAndIndexFormatsFollowTheMesh)
{
    using C = GfxVertexComponent;
    using F = GfxVertexComponentFormat;
    struct Case
    {
        const char* file;
        size_t mesh;
        uint32_t stride;
        std::vector<std::pair<C, F>> components;
        F index;
        uint32_t indexCount;
    };
    // Strides are the sums of the component sizes: 12 + 8 + 4 + 12 + 12 + 12 = 60 for the full
    // mesh, and 12 + 4 = 16 where the texture coordinate has one component. The last two rows sit
    // on either side of the 16-bit limit: trex.glb has one triangle more than v65536.glb and
    // reaches index 65536, which needs 32 bits.
    const Case cases[] = {
        {"bee.glb", 0, 60,
         {{C::Position0, F::FloatVec3}, {C::TexCoord0, F::FloatVec2}, {C::Color0, F::UInt8Vec4},
          {C::Normal0, F::FloatVec3}, {C::Tangent, F::FloatVec3}, {C::Bitangent, F::FloatVec3}},
         F::UInt16, 6},
        {"bee.glb", 1, 12, {{C::Position0, F::FloatVec3}}, F::UInt16, 3},
        {"uv1.glb", 0, 16, {{C::Position0, F::FloatVec3}, {C::TexCoord0, F::Float}}, F::UInt16, 3},
        {"v65536.glb", 0, 12, {{C::Position0, F::FloatVec3}}, F::UInt16, 3 * 65534},
        {"trex.glb", 0, 12, {{C::Position0, F::FloatVec3}}, F::UInt32, 3 * 65535},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(fmt::format("{} mesh {}", c.file, c.mesh));
        UberObjectData data;
        ASSERT_TRUE(data.Load(Model(c.file)));
        ASSERT_GT(data.vertexStreams.size(), c.mesh);
        const ke::renderer::VertexStream& vertices = *data.vertexStreams[c.mesh];
        EXPECT_EQ(vertices.binding.layout.stride, c.stride);
        EXPECT_EQ(vertices.capacity, uint64_t{c.stride} * vertices.binding.elementCount);
        ASSERT_EQ(vertices.components.size(), c.components.size());
        // Components must be packed without gaps in the listed order, so each offset is the sum of
        // the sizes before it. For the full mesh that gives 0, 12, 20, 24, 36 and 48.
        uint32_t offset = 0;
        for (size_t i = 0; i < c.components.size(); ++i)
        {
            EXPECT_EQ(vertices.components[i].component, c.components[i].first) << i;
            EXPECT_EQ(vertices.components[i].format, c.components[i].second) << i;
            EXPECT_EQ(vertices.components[i].offset, offset) << i;
            EXPECT_TRUE(vertices.components[i].normalized);
            offset += static_cast<uint32_t>(ke::graphics::GetDataTypeSize(c.components[i].second));
        }
        const ke::renderer::VertexStream& indices = *data.indexStreams[c.mesh];
        ASSERT_EQ(indices.components.size(), 1u);
        EXPECT_EQ(indices.components[0].component, C::Index);
        EXPECT_EQ(indices.components[0].format, c.index);
        // Capacity is in bytes. The 6 indices of the first bee mesh take 12, the 196605 of
        // trex.glb take 786420.
        EXPECT_EQ(indices.capacity, uint64_t{c.indexCount} * (c.index == F::UInt32 ? 4 : 2));
        // The draw view points at the bindings inside the streams and holds no copy of them, so
        // the streams have to live as long as the view is used.
        EXPECT_EQ(data.drawViews[c.mesh].indexBinding, &indices.binding);
        EXPECT_THAT(data.drawViews[c.mesh].dataBindings, ElementsAre(&vertices.binding));
        EXPECT_EQ(data.drawViews[c.mesh].topology, ke::graphics::PrimitiveTopology::Triangles);
    }
    EXPECT_TRUE(Logged("Component #0: Position0, FloatVec3, 0, true"));
    EXPECT_TRUE(Logged("Component #2: Color0, UInt8Vec4, 20, true"));
    EXPECT_TRUE(Logged("Component #0: Index, UInt32, 0, true"));
    EXPECT_TRUE(Logged("UberObjectData AABB=" + PythonBounds("bee.glb")));
}

// The count assimp's own tool gives after "Label:" in its report.
long AssimpInfoCount(const std::string& report, const std::string& label)
{
    // The leading newline ties the label to the start of a line, so a longer label that ends in
    // the same word does not match. The number is read after skipping the newline, the label and
    // the colon: 7 characters for "Faces". A label that is not found gives -1, which no count can
    // equal.
    const size_t at = report.find("\n" + label + ":");
    return at == std::string::npos ? -1 : std::strtol(report.c_str() + at + label.size() + 2, nullptr, 10);
}

// The streams hold what `assimp info` counts in the files: meshes, vertices
// and faces (three indices each).
TEST_F(UberObjectTest, StreamsHoldTheCountsAssimpInfoGives)
{
    for (const char* file : {"bee.glb", "uv1.glb", "v65536.glb", "trex.glb"})
    {
        SCOPED_TRACE(file);
        const auto info = ke::test::RunCommand("assimp info " + ke::test::ShellQuote(Model(file)) + " 2>&1");
        ASSERT_EQ(info.status, 0) << info.output;
        UberObjectData data;
        ASSERT_TRUE(data.Load(Model(file)));
        EXPECT_EQ(static_cast<long>(data.drawViews.size()), AssimpInfoCount(info.output, "Meshes"));
        long vertices = 0;
        long faces = 0;
        for (size_t i = 0; i < data.drawViews.size(); ++i)
        {
            vertices += data.vertexStreams[i]->binding.elementCount;
            // The element count of an index stream is its number of indices, hence the division;
            // the first bee mesh has 6 and so adds 2 faces.
            faces += data.indexStreams[i]->binding.elementCount / 3;
        }
        EXPECT_EQ(vertices, AssimpInfoCount(info.output, "Vertices"));
        EXPECT_EQ(faces, AssimpInfoCount(info.output, "Faces"));
    }
}

// The bytes the streams upload: the first vertex of the full mesh in its
// interleaved layout, and the 32-bit indices of the largest mesh.
TEST_F(UberObjectTest, StreamsHoldTheInterleavedVerticesAndTheFaces)
{
    auto& fake = ke::test::ForwardingAdapter::Install(renderer->adapter);
    // Has to be set before the loads, because the bytes are handed over while the streams are
    // made.
    fake.keepBufferBytes = true;
    UberObjectData data;
    ASSERT_TRUE(data.Load(Model("bee.glb")));
    const std::vector<uint8_t>& vertex = fake.bufferBytes.at(data.vertexStreams[0]->GetBuffer());
    ASSERT_EQ(vertex.size(), 4u * 60);
    float floats[3];
    // The reads below follow the 60-byte layout: position at 0, texture coordinate at 12, color at
    // 20, normal at 24 and tangent at 36. Copying the bytes out avoids reading floats through a
    // pointer to bytes. The texture coordinate fills just two of the three floats, so its values
    // are checked singly and the third is left over from the position.
    std::memcpy(floats, vertex.data(), 12);
    EXPECT_THAT(floats, ElementsAre(-1.5f, 0.25f, 3.0f));
    // The import turns glTF's texture rows over.
    std::memcpy(floats, vertex.data() + 12, 8);
    EXPECT_EQ(floats[0], 0.0f);
    EXPECT_EQ(floats[1], 1.0f);
    EXPECT_THAT(std::vector<uint8_t>(vertex.begin() + 20, vertex.begin() + 24), ElementsAre(255, 128, 0, 255));
    std::memcpy(floats, vertex.data() + 24, 12);
    EXPECT_THAT(floats, ElementsAre(0.0f, 0.0f, 1.0f));
    std::memcpy(floats, vertex.data() + 36, 12);
    EXPECT_THAT(floats, ElementsAre(1.0f, 0.0f, 0.0f));

    UberObjectData trex;
    ASSERT_TRUE(trex.Load(Model("trex.glb")));
    const std::vector<uint8_t>& index = fake.bufferBytes.at(trex.indexStreams[0]->GetBuffer());
    ASSERT_EQ(index.size(), 4u * 3 * 65535);
    // The last triangle is the last 12 bytes. Its final index, 65536, would wrap to 0 in 16 bits,
    // so this also shows that the indices were not narrowed.
    uint32_t last[3];
    std::memcpy(last, index.data() + index.size() - 12, 12);
    EXPECT_THAT(last, ElementsAre(65534u, 65535u, 65536u));
}

TEST_F(UberObjectTest, MaterialsCarryTheEmbeddedTexturesAndTheDataKeepsTheLastMeshs)
{
    UberObject bee(Model("bee.glb"));
    EXPECT_EQ(bee.name, "UberObject - " + Model("bee.glb"));
    // The two of the file and the one the import adds for meshes without.
    ASSERT_EQ(bee.materials.size(), 3u);
    // One entry a mesh, each an index into materials. No mesh uses the third material, yet it is
    // made all the same.
    EXPECT_THAT(bee.materialIndices, ElementsAre(0, 1));
    EXPECT_EQ(bee.textures.size(), 4u) << "albedo, normal and ORM of the first, the albedo of the second";
    // Gives null both for a uniform the material does not have and for one whose texture is null.
    // A uniform of another type makes std::get throw, which fails the test.
    const auto texture = [](const ke::renderer::Material& material, const char* uniform) {
        const auto* value = material.FindValue(uniform);
        return value != nullptr ? std::get<ke::renderer::Texture*>(*value) : nullptr;
    };
    for (const auto& material : bee.materials)
    {
        EXPECT_EQ(material->name.size(), 32u);
        EXPECT_EQ(material->effect.id, bee.material->effect.id) << "the default material's effect";
    }
    // The renderer keeps the made materials, the box's too.
    for (const auto& material : {bee.materials[0], bee.materials[1], bee.materials[2], bee.boundingBoxMaterial})
        EXPECT_NE(std::find(renderer->materials.begin(), renderer->materials.end(), material),
                  renderer->materials.end());
    ASSERT_NE(texture(*bee.materials[0], "c_albedo"), nullptr);
    EXPECT_NE(texture(*bee.materials[0], "c_normal"), nullptr);
    EXPECT_NE(texture(*bee.materials[0], "c_orm"), nullptr);
    EXPECT_EQ(texture(*bee.materials[0], "c_albedo")->name, "0");
    ASSERT_NE(texture(*bee.materials[1], "c_albedo"), nullptr);
    // The 4 x 2 size marks the texture of the second material, and is used again below to tell
    // whose texture the data object kept.
    EXPECT_EQ(texture(*bee.materials[1], "c_albedo")->GetSize(), std::make_pair(4, 2));
    EXPECT_EQ(texture(*bee.materials[1], "c_normal"), nullptr);
    EXPECT_EQ(texture(*bee.materials[1], "c_orm"), nullptr);
    const ke::renderer::SamplerParams& sampler = texture(*bee.materials[0], "c_albedo")->ownSampler->params;
    EXPECT_EQ(sampler.filtering, ke::graphics::TextureFiltering::Trilinear);
    EXPECT_EQ(sampler.maxAnisotropy, 8.0f);

    // The data object has one set of textures for the whole file, and the last mesh decides it.
    // That mesh's material has an albedo only, so normal and orm end up null although the first
    // material has both.
    UberObjectData data;
    ASSERT_TRUE(data.Load(Model("bee.glb")));
    ASSERT_NE(data.albedo, nullptr);
    EXPECT_EQ(data.albedo->name, "UberObjectData");
    EXPECT_EQ(data.albedo->GetSize(), std::make_pair(4, 2)) << "the second mesh's material, not the first's";
    EXPECT_EQ(data.normal, nullptr);
    EXPECT_EQ(data.orm, nullptr);
    EXPECT_NE(data.GetAlbedoTexture(), nullptr);
    // The data object's textures are made without filtering, unlike the trilinear ones of
    // UberObject above.
    EXPECT_EQ(data.albedo->ownSampler->params.filtering, ke::graphics::TextureFiltering::None);
    EXPECT_EQ(data.vertexStreams[0]->name, "UberObjectData VTX data - bee.glb");
    EXPECT_EQ(data.indexStreams[0]->name, "UberObjectData IDX data - bee.glb");
}

// Every mesh draws with its material, then the box: 24 line vertices, one
// instance, no vertex buffer, from the bounds' centre and half extents.
TEST_F(UberObjectTest, RenderDrawsEveryMeshAndTheRedBox)
{
    auto& fake = ke::test::ForwardingAdapter::Install(renderer->adapter);
    UberObject bee(Model("bee.glb"));
    ASSERT_NE(bee.boundingBoxMaterial, nullptr);
    EXPECT_EQ(bee.boundingBoxMaterial->name, "BBox Material UberObject - " + Model("bee.glb"));
    EXPECT_EQ(bee.boundingBoxMaterial->effect.id.ToHexString(), "84b083309fe4afd52747bbdedd35e6c1");
    EXPECT_NE(bee.boundingBoxMaterial->GetEffect(), nullptr);
    const auto vec3 = [&](const char* uniform) {
        return std::get<TVector3<float>>(*bee.boundingBoxMaterial->FindValue(uniform));
    };
    // The box runs from (-1.5, -4.125, -1) to (7.75, 2.25, 3). On x the centre is (-1.5 + 7.75) /
    // 2 = 3.125 and the half extent is 7.75 - 3.125 = 4.625.
    EXPECT_EQ(vec3("bboxOrigin"), (TVector3<float>{3.125f, -0.9375f, 1.0f}));
    EXPECT_EQ(vec3("bboxDimensions"), (TVector3<float>{4.625f, 3.1875f, 2.0f}));
    EXPECT_EQ(std::get<TVector4<float>>(*bee.boundingBoxMaterial->FindValue("bboxColor")),
              (TVector4<float>{1, 0, 0, 0.25f}));

    ASSERT_TRUE(bee.Render());
    // Two meshes and the box. The box is drawn last, so the fake's "last" fields describe it; its
    // 24 vertices are the 12 edges with two ends each.
    EXPECT_EQ(fake.draws, 3);
    ASSERT_EQ(fake.lastCommands.size(), 1u);
    EXPECT_EQ(fake.lastCommands[0].count, 24);
    EXPECT_EQ(fake.lastCommands[0].first, 0);
    EXPECT_EQ(fake.lastCommands[0].instanceCount, 0);
    EXPECT_EQ(fake.lastStreamCount, 0u);
    EXPECT_FALSE(fake.lastIndexed);
    EXPECT_THAT(fake.regions, ::testing::Contains(bee.name));
}

TEST_F(UberObjectTest, TheBuiltInShadersCompileWithTheirUniforms)
{
    ke::test::TempDir dir;
    // The vertex shader of the box must have all three uniforms, the fragment shader the color
    // alone.
    const std::vector<std::string> box = {"bboxColor", "bboxDimensions", "bboxOrigin"};
    ke::test::ExpectBuiltInShaderCompiles(dir, "uber.vs", ke::graphics::ShaderType::Vertex, {});
    ke::test::ExpectBuiltInShaderCompiles(dir, "uber.fs", ke::graphics::ShaderType::Fragment, {});
    ke::test::ExpectBuiltInShaderCompiles(dir, "uber_bbox.vs", ke::graphics::ShaderType::Vertex, box);
    ke::test::ExpectBuiltInShaderCompiles(dir, "uber_bbox.fs", ke::graphics::ShaderType::Fragment, {"bboxColor"});
}

// Reads the whole file as bytes; the empty braces are the end-of-stream iterator. A file that
// cannot be opened gives an empty string and no error, so the caller has to check for that.
std::string Fixture(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(UberObjectTest, OnlyEncodedEmbeddedTexturesAreLoaded)
{
    const std::string png = Fixture(models / "red.png");
    ASSERT_FALSE(png.empty());
    struct Case
    {
        const char* text;
        bool loads;
    };
    // The text is a star and an index into the scene's embedded textures. Three are added below,
    // so "*7" is past the end. "*0x" must be refused as a whole, not read as "*0" with the rest
    // dropped, and "*" and "*-1" give no usable index.
    const Case cases[] = {{"*0", true},        {"*1", false} /* raw texels */,
                          {"*2", false} /* not an image */, {"*7", false},
                          {"red.png", false} /* never a file */, {"*", false},
                          {"*0x", false},      {"*-1", false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        ke::test::HandScene hand(1);
        // The order of these calls sets the indices the cases name: "*0" is the PNG, "*1" the raw
        // texels and "*2" the plain text.
        hand.AddTexture(png, 0);
        hand.AddTexture(std::string(16, '\x7f'), 2);
        hand.AddTexture("not an image at all", 0);
        hand.SetAlbedo(0, c.text);
        const auto texture = LoadEmbeddedTexture(hand.scene, *hand.scene.mMaterials[0], aiTextureType_DIFFUSE,
                                                 nullptr, ke::renderer::SamplerParams{});
        EXPECT_EQ(texture != nullptr, c.loads);
        if (texture)
        {
            EXPECT_EQ(texture->GetSize(), std::make_pair(4, 4));
        }
    }
}

TEST_F(UberObjectTest, ASceneWithoutMaterialsDrawsWithTheDefaultMaterial)
{
    auto& fake = ke::test::ForwardingAdapter::Install(renderer->adapter);
    ke::test::HandScene hand(0);
    // The missing file leaves the object empty but with its default material, so Build can then
    // fill it from the scene in memory without an import.
    UberObject object(Model("missing.glb"));
    ASSERT_NE(object.material, nullptr);
    EXPECT_EQ(object.material, ke::renderer::Material::Find("uber_object_default_material"));
    object.Build(hand.scene, "/models/hand.glb");
    EXPECT_TRUE(object.materials.empty());
    // The index -1 stands for a mesh without a material, and Render must then fall back to the
    // object's own material instead of indexing the empty list.
    EXPECT_THAT(object.materialIndices, ElementsAre(-1));
    ASSERT_TRUE(object.Render());
    EXPECT_EQ(fake.draws, 2) << "the mesh with the object's own material, and the box";
}

TEST_F(UberObjectTest, AnImportThatFailsLeavesTheObjectsAsTheyWere)
{
    auto& fake = ke::test::ForwardingAdapter::Install(renderer->adapter);
    const std::string broken = Model("broken.glb");
    // The length is given because the text holds zero bytes: 4 + 1 + 3 + 7 = 15. Without it the
    // string would end after 5 bytes, at the first zero.
    ASSERT_TRUE(ke::FileStream::WriteFile(broken, std::string("glTF\x02\0\0\0garbage", 15)));
    for (const std::string& file : {broken, Model("missing.glb")})
    {
        SCOPED_TRACE(file);
        UberObject object(file);
        EXPECT_TRUE(object.drawViews.empty());
        EXPECT_EQ(object.boundingBoxMaterial, nullptr);
        EXPECT_TRUE(Logged("loading " + std::filesystem::absolute(file).generic_string() + " failed by "));
        // Drawing an empty object succeeds and draws nothing, not even the box. The count is never
        // reset, so it covers both files.
        EXPECT_TRUE(object.Render());
        EXPECT_EQ(fake.draws, 0);

        UberObjectData data;
        // A good load comes first, so the failed one has something to spoil. Load must leave the
        // earlier meshes and textures in place when it returns false.
        ASSERT_TRUE(data.Load(Model("bee.glb")));
        EXPECT_FALSE(data.Load(file));
        EXPECT_EQ(data.drawViews.size(), 2u) << "the earlier load stays";
        EXPECT_NE(data.albedo, nullptr);
    }
    // A path that cannot be made absolute is refused like any other.
    UberObject unnamed("");
    EXPECT_TRUE(unnamed.drawViews.empty());
    UberObjectData none;
    EXPECT_FALSE(none.Load(""));
    // The path is empty, hence the two spaces in the text. One line comes from the object and one
    // from the data, and the check after it makes sure that a reason follows "failed by".
    EXPECT_EQ(CountLogged("loading  failed by "), 2u);
    EXPECT_FALSE(Logged("failed by \n"));
    EXPECT_EQ(CountLogged("loading " + broken + " failed by "), 2u) << "the object's absolute path, the data's as passed";
}
} // namespace
