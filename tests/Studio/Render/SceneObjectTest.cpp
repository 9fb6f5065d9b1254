/*
 * Checks how a scene object turns a model file into meshes with their own materials and textures,
 * and how it culls and draws them. On the null back end a test registers base materials in the
 * legacy id table, writes a model into the fixture's folder, loads it and then reads the object's
 * meshes, the log or the adapter's draw count. The registration has to come before the load, which
 * fails without a base material. The last test takes the same path on OpenGL and reads pixels
 * back. The id table outlives a test, so both fixtures restore it in TearDown.
 */
#include "Studio/Render/SceneObject.h"

#include "Core/File/FileStream.h"
#include "Core/Asset/Assets.h"
#include "Renderer/Effect.h"
#include "Renderer/ForwardingAdapter.h"
#include "Renderer/Material.h"
#include "Renderer/RendererTestSupport.h"
#include "Core/Math/CommandLine.h"
#include "Studio/Render/GLFrameFixture.h"
#include "Studio/Render/HandScene.h"
#include "Studio/Render/Render.h"
#include "Support/ExternalTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace
{
// Points legacy asset ids at a test's own assets and puts the entries back
// as they were: the table is the process's, and the tests after this one
// look up the built-in entries it holds.
class LegacyIdOverrides
{
public:
    // The first call for a name takes the snapshot, later ones don't. With x in the table,
    // Set(name, y) and then Set(name, z) leave z in the table and x in m_saved, so Restore brings
    // back x and not y.
    void Set(const std::string& name, const ke::Guid& id)
    {
        std::map<std::string, ke::Guid>& table = ke::LegacyAssetIdTable();
        if (!m_saved.count(name))
        {
            const auto found = table.find(name);
            // An absent name is saved as nullopt, which Restore answers by erasing it; without
            // that mark a name the test introduced would stay for the tests that follow.
            m_saved[name] = found == table.end() ? std::nullopt : std::optional<ke::Guid>(found->second);
        }
        table[name] = id;
    }
    // True until the first Set and again after Restore, so a test can tell whether its base
    // materials are registered.
    bool Empty() const { return m_saved.empty(); }
    void Restore()
    {
        for (const auto& [name, id] : m_saved)
            if (id)
                ke::LegacyAssetIdTable()[name] = *id;
            else
                ke::LegacyAssetIdTable().erase(name);
        m_saved.clear();
    }

private:
    std::map<std::string, std::optional<ke::Guid>> m_saved;
};
TEST(SceneObjectTest, MeshNodeWorldMatrixRowsAreAxesAndPosition)
{
    // zAxis is left alone, so the expected third row also pins its default of (0, 0, 1). Read as a
    // row vector, the model point (1, 0, 0) lands on xAxis plus position: (0, 1, 0) + (1, 2, 3) =
    // (1, 3, 3).
    ke::studio::SceneObject::MeshNode node;
    node.position = {1, 2, 3};
    node.xAxis = {0, 1, 0};
    node.yAxis = {-1, 0, 0};
    node.UpdateWorldMatrix();
    const float expected[4][4] = {{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {1, 2, 3, 1}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(node.worldMatrix(r, c), expected[r][c]) << r << c;
}

TEST(SceneObjectTest, EulerRotationMultipliesOnTheRight)
{
    TMatrix4<float> m;
    // A translation in the last row tells the two sides apart: multiplied on the right, the
    // rotation turns (5, 0, 0) as well; on the left it would leave that row as it is.
    m(3, 0) = 5.0f;
    // The function takes its angles in the order Y, X, Z but applies them as Z, X, Y. The product
    // is grouped from the left because the comparison below is exact, and another grouping could
    // differ in a float's last bits.
    const TMatrix4<float> expected =
        m * TMatrix4<float>::RotationZ(1.1f) * TMatrix4<float>::RotationX(-0.2f) * TMatrix4<float>::RotationY(0.3f);
    EXPECT_EQ(&ke::studio::MultiplyByEulerRotation(m, 0.3f, -0.2f, 1.1f), &m);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(m(r, c), expected(r, c)) << r << c;

    // From the identity: the third row is (cos b sin a, -sin b, cos b cos a).
    TMatrix4<float> r;
    ke::studio::MultiplyByEulerRotation(r, 0.3f, -0.2f, 1.1f);
    // With a = 0.3 and b = -0.2 the third row is about (0.290, 0.199, 0.936); the entry (0, 1)
    // adds the Z angle of 1.1 and is about 0.873.
    EXPECT_NEAR(r(2, 0), std::cos(-0.2f) * std::sin(0.3f), 1e-6);
    EXPECT_NEAR(r(2, 1), -std::sin(-0.2f), 1e-6);
    EXPECT_NEAR(r(2, 2), std::cos(-0.2f) * std::cos(0.3f), 1e-6);
    EXPECT_NEAR(r(0, 1), std::sin(1.1f) * std::cos(-0.2f), 1e-6);
}
} // namespace

namespace
{
using ke::renderer::Material;
using ke::renderer::TexturePair;

// A 2x2 red RGBA PNG.
constexpr uint8_t kPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
    0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x06, 0x00, 0x00, 0x00, 0x72, 0xb6, 0x0d, 0x24, 0x00, 0x00, 0x00, 0x11, 0x49,
    0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x84, 0x19, 0x60, 0x0c, 0x00, 0x47, 0xca, 0x07,
    0xf9, 0x67, 0x59, 0x6e, 0xb7, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Two textured quads with their own materials (one also with a height map)
// and a triangle without texture coordinates.
constexpr const char* kObj = R"(mtllib model.mtl
v 0 0 0
v 1 0 0
v 1 1 0
v 0 1 0
v 5 0 0
v 6 0 0
v 6 1 0
vt 0 0
vt 1 0
vt 1 1
vt 0 1
o first
usemtl bumpy
f 1/1 2/2 3/3 4/4
o second
usemtl plain
f 1/1 3/3 4/4
o bare
usemtl bare
f 5 6 7
)";

// The models written under the data folder's "Studio/TestModels/" on the
// null back end, with stand-in PBR base materials.
class SceneObjectLoadTest : public ke::test::RendererFixture
{
protected:
    void SetUp() override
    {
        RendererFixture::SetUp();
        ASSERT_TRUE(MakeRenderer());
        models = Root() / "Studio" / "TestModels";
        std::filesystem::create_directories(models);
    }
    void TearDown() override
    {
        // Objects that InitScene registered go first, before the base teardown; those declared in
        // a test body are already gone by now.
        ke::studio::DestroyRenderObjects();
        legacyIds.Restore();
        RendererFixture::TearDown();
    }

    // Left to the tests instead of SetUp, because one case needs a load without base materials.
    // Both names get a Material over one shared Effect that has no shader files, which is enough
    // for loading and for reading values.
    void AddBaseMaterials()
    {
        auto effect = AddObjectFile("fx/pbr.keEffect", std::make_shared<ke::renderer::Effect>());
        for (const char* name : {"Materials/PBR/pbr_material", "Materials/PBR/pbr_textured_material"})
        {
            const std::string file = std::string(name).substr(std::string(name).rfind('/') + 1) + ".keMaterial";
            auto asset = AddObjectFile("mat/" + file, std::make_shared<Material>(ke::AssetLink(effect), name));
            legacyIds.Set(std::string(name) + ".Material", asset->id);
        }
    }

    // Returns the path with forward slashes, the same text the tests hand to the loader and then
    // look for in the log. A failed write is an EXPECT, since gtest's ASSERT macros can't be used
    // in a function that returns a value.
    std::string Write(const std::string& name, const std::string& text)
    {
        const std::filesystem::path path = models / name;
        EXPECT_TRUE(ke::FileStream::WriteFile(path, text));
        return path.generic_string();
    }

    // kObj names "model.mtl" in its first line, so the material text has to go under that name.
    // With withTexture false an albedo.png from an earlier call stays on disk; the caller must
    // remove it.
    std::string WriteModel(const std::string& mtl, bool withTexture = true)
    {
        Write("model.mtl", mtl);
        // The size is passed along because the PNG has zero bytes, at which a string built from
        // the pointer alone would end.
        if (withTexture)
            Write("albedo.png", std::string(reinterpret_cast<const char*>(kPng), sizeof(kPng)));
        return Write("model.obj", kObj);
    }

    // Gives nullptr both when the material has no texAlbedo value and when that value is something
    // other than a TexturePair. The pointer leads into the material and must not outlive it.
    static const TexturePair* Albedo(const Material& material)
    {
        const auto* value = material.FindValue("texAlbedo");
        return value != nullptr ? std::get_if<TexturePair>(value) : nullptr;
    }

    std::filesystem::path models;
    LegacyIdOverrides legacyIds;
};

// The three names match the usemtl lines of kObj. Assimp reports an OBJ bump map as a height
// texture, which is where the unsupported-type warning comes from; "bare" has a colour and no
// texture.
constexpr const char* kMtl = "newmtl bumpy\nmap_Kd albedo.png\nmap_bump albedo.png\n"
                             "newmtl plain\nmap_Kd albedo.png\nnewmtl bare\nKd 1 1 1\n";

TEST(SceneObjectNamesTest, TextureTypeNamesAndTexturePaths)
{
    // Of the values tried, 18 is the highest with a name; 19 to 21 and -1 must give an empty
    // string, so numbers on both sides of the named range are covered.
    const std::pair<int, std::string> names[] = {{0, "aiTextureType_NONE"},
                                                 {1, "aiTextureType_DIFFUSE"},
                                                 {5, "aiTextureType_HEIGHT"},
                                                 {17, "aiTextureType_AMBIENT_OCCLUSION"},
                                                 {18, "aiTextureType_UNKNOWN"},
                                                 {19, ""},
                                                 {20, ""},
                                                 {21, ""},
                                                 {-1, ""}};
    for (const auto& [type, name] : names)
        EXPECT_EQ(ke::studio::AiTextureTypeToString(type), name) << type;

    // A drive letter makes a path absolute only with a slash or backslash after the colon. The
    // backslash path comes back unchanged, while "a:b.png" counts as a plain file name and is
    // joined to the folder.
    const std::pair<std::string, std::string> paths[] = {{"tex/a.png", "dir/tex/a.png"},
                                                         {"C:/tex/a.png", "C:/tex/a.png"},
                                                         {"D:\\tex\\a.png", "D:\\tex\\a.png"},
                                                         {"a:b.png", "dir/a:b.png"}};
    for (const auto& [text, path] : paths)
        EXPECT_EQ(ke::studio::ResolveTexturePath(text, "dir"), path) << text;
}

TEST_F(SceneObjectLoadTest, UnreadableModelWarnsWithAssimpsTextAndStaysEmpty)
{
    AddBaseMaterials();
    // This file can be opened, so the failure comes from its content, while the second path fails
    // because no file is there. Both must end in the same warning with the importer's reason.
    const std::string path = Write("broken.obj", "this is not a model\n\x01\x02");
    const std::string missing = (models / "missing.obj").generic_string();
    for (const std::string& file : {path, missing})
    {
        ke::studio::SceneObject object("Scene Object");
        EXPECT_FALSE(object.LoadScene(file, *renderer));
        EXPECT_TRUE(object.meshes.empty());
        EXPECT_TRUE(Logged("Failed to load scene from file '" + file + "' due to ")) << file;
    }
    // A reason that got lost would leave the line ending right after "due to ".
    EXPECT_FALSE(Logged("due to \n"));
}

TEST_F(SceneObjectLoadTest, MeshesGetOwnMaterialsTexturesAndOneSharedSampler)
{
    AddBaseMaterials();
    const std::string path = WriteModel(kMtl);
    ke::studio::SceneObject object("Scene Object");
    ASSERT_TRUE(object.LoadScene(path, *renderer));
    ASSERT_EQ(object.meshes.size(), 3u);

    ASSERT_TRUE(object.sampler);
    size_t textured = 0;
    for (const auto& entry : object.meshes)
    {
        ASSERT_TRUE(entry.mesh);
        ASSERT_TRUE(entry.material);
        EXPECT_EQ(entry.material->name.size(), 32u);
        EXPECT_NE(entry.material.get(), object.material.get());
        EXPECT_NE(std::find(renderer->materials.begin(), renderer->materials.end(), entry.material),
                  renderer->materials.end())
            << "the renderer keeps every copy";
        // Albedo is null for the "bare" mesh, so the loop counts bumpy and plain, 2 of the 3.
        if (const TexturePair* albedo = Albedo(*entry.material))
        {
            ++textured;
            EXPECT_NE(albedo->texture, nullptr);
            EXPECT_EQ(albedo->sampler, object.sampler.Get());
        }
    }
    EXPECT_EQ(textured, 2u) << "the mesh without coordinates has no lookups";
    EXPECT_NE(object.meshes[0].material->name, object.meshes[1].material->name);
    // Only bumpy has a bump map. The load goes on after the warning, and a count of 1 shows that
    // it isn't repeated for each mesh.
    EXPECT_EQ(CountLogged("Assimp scene contains texture of type aiTextureType_HEIGHT, but this texture type is not "
                          "supported in renderer"),
              1u);

    // A second object shares the cached meshes, not the materials.
    ke::studio::SceneObject again("Again");
    ASSERT_TRUE(again.LoadScene(path, *renderer));
    EXPECT_EQ(again.meshes[0].mesh, object.meshes[0].mesh);
    EXPECT_NE(again.meshes[0].material, object.meshes[0].material);
}

TEST_F(SceneObjectLoadTest, MaterialFailuresStopTheLoadWithTheirLines)
{
    struct Case
    {
        const char* what;
        bool baseMaterials;
        const char* mtl;
        bool withTexture;
        std::vector<std::string> lines;
    };
    // The order counts: the first case needs a table without base materials, and once the second
    // registers them they stay for the third. There "*7" has the form of an embedded texture
    // reference, but the OBJ embeds none, so the text is taken as a file name, and the folder has
    // no such file.
    const Case cases[] = {
        {"no base materials", false, kMtl, true, {"Failed to create default PBR material"}},
        {"texture file missing", true, kMtl, false,
         {"Failed to load texture of type aiTextureType_DIFFUSE"}},
        {"embedded index out of range is a file", true, "newmtl bumpy\nmap_Kd *7\nnewmtl plain\nnewmtl bare\n", true,
         {"*7", "Failed to load texture of type aiTextureType_DIFFUSE"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.baseMaterials && legacyIds.Empty())
            AddBaseMaterials();
        const std::string path = WriteModel(c.mtl, c.withTexture);
        // The first case wrote albedo.png and WriteModel leaves it in place, so it must be deleted
        // for this load to fail; the third case writes it anew.
        if (!c.withTexture)
            std::filesystem::remove(models / "albedo.png");
        ke::studio::SceneObject object("Scene Object");
        EXPECT_FALSE(object.LoadScene(path, *renderer));
        EXPECT_TRUE(object.meshes.empty());
        for (const std::string& line : c.lines)
            EXPECT_TRUE(Logged(line)) << line;
        EXPECT_TRUE(Logged("Failed to process material from file " + path));
    }
}
// A GLB of one textured triangle whose base colour is embedded image 0 (a
// PNG held in the binary chunk).
std::string Glb()
{
    // The bufferViews below repeat this layout: 9 floats of positions at 0 (36 bytes), 6 floats of
    // texture coordinates at 36 (24 bytes), then the PNG at 60. A change to either array needs new
    // offsets and lengths in the JSON.
    std::string bin;
    const float positions[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const float uvs[] = {0, 0, 1, 0, 0, 1};
    bin.append(reinterpret_cast<const char*>(positions), sizeof(positions));
    bin.append(reinterpret_cast<const char*>(uvs), sizeof(uvs));
    bin.append(reinterpret_cast<const char*>(kPng), sizeof(kPng));
    // GLB chunks must be a multiple of 4 bytes long: 60 + 74 = 134 bytes get two zero bytes and
    // become 136. The PNG's view keeps its real length, the buffer states the padded one.
    while (bin.size() % 4 != 0)
        bin.push_back('\0');
    std::string json =
        R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[{"mesh":0}],)"
        R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"TEXCOORD_0":1},"material":0}]}],)"
        R"("materials":[{"pbrMetallicRoughness":{"baseColorTexture":{"index":0}}}],)"
        R"("textures":[{"source":0}],"images":[{"bufferView":2,"mimeType":"image/png"}],)"
        R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]},)"
        R"({"bufferView":1,"componentType":5126,"count":3,"type":"VEC2"}],)"
        R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":24},)"
        R"({"buffer":0,"byteOffset":60,"byteLength":)" +
        std::to_string(sizeof(kPng)) + R"(}],"buffers":[{"byteLength":)" + std::to_string(bin.size()) + "}]}";
    // Padded with spaces, which a JSON parser skips as whitespace; zero bytes would be a syntax
    // error.
    while (json.size() % 4 != 0)
        json.push_back(' ');
    // Copies the value's bytes in host order. GLB stores its numbers little-endian, so this fits a
    // little-endian machine.
    auto u32 = [](std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    std::string glb;
    // The 12-byte header is magic, version 2 and the length of the whole file. Each chunk follows
    // as length, type and data, which gives the two 8s in the sum. Both strings must be padded
    // before it is taken.
    u32(glb, 0x46546C67);
    u32(glb, 2);
    u32(glb, static_cast<uint32_t>(12 + 8 + json.size() + 8 + bin.size()));
    u32(glb, static_cast<uint32_t>(json.size()));
    u32(glb, 0x4E4F534A);
    glb += json;
    u32(glb, static_cast<uint32_t>(bin.size()));
    u32(glb, 0x004E4942);
    glb += bin;
    return glb;
}

TEST_F(SceneObjectLoadTest, EmbeddedPngIsDecodedFromTheModelFile)
{
    AddBaseMaterials();
    const std::string path = Write("embedded.glb", Glb());
    ke::studio::SceneObject object("Scene Object");
    ASSERT_TRUE(object.LoadScene(path, *renderer)) << ::testing::PrintToString(LoggedLines());
    ASSERT_EQ(object.meshes.size(), 1u);
    const TexturePair* albedo = Albedo(*object.meshes[0].material);
    ASSERT_NE(albedo, nullptr);
    EXPECT_NE(albedo->texture, nullptr);
    // One image gives one cache entry. A path resolved against the model's folder would have that
    // folder in its key, so its absence shows where the image came from.
    ASSERT_EQ(object.textures->cache.size(), 1u);
    EXPECT_EQ(object.textures->cache.begin()->first.find(models.generic_string()), std::string::npos)
        << "taken from the file, not the model's folder: " << object.textures->cache.begin()->first;
    EXPECT_FALSE(Logged("Failed"));
}
// A mesh is drawn while its bounding sphere meets the frustum: the camera
// turned away draws nothing, a sphere reaching over the near plane is drawn.
TEST_F(SceneObjectLoadTest, MeshesOutsideTheFrustumAreNotDrawn)
{
    // AddBaseMaterials would not do for this test: its effect has no shader files, and draws are
    // counted below.
    ASSERT_NE(ke::Assets::AddSource(std::string(KE_BUILD_DATA_FOLDER "/Sdk/Assets"), "App Data", false, false,
                                    true, true),
              nullptr);
    // A built-in material that draws on the null back end stands in for both.
    for (const char* name : {"Materials/PBR/pbr_material.Material", "Materials/PBR/pbr_textured_material.Material"})
    {
        // at throws for an unknown name, whereas operator[] would insert an empty id and pass it
        // on to the load.
        legacyIds.Set(name, ke::LegacyAssetIdTable().at("texture_load_test_material.Material"));
    }
    auto& fake = ke::test::ForwardingAdapter::Install(renderer->adapter);
    renderer->contextStack.back()[0].SetViewport({0, 0, 64, 64});
    ke::studio::SceneObject object("Scene Object");
    ASSERT_TRUE(object.LoadScene(WriteModel(kMtl), *renderer));
    ASSERT_EQ(object.meshes.size(), 3u);
    ASSERT_TRUE(object.UpdateViewport(0));

    // The studio's main camera is the one culled against, whatever the
    // renderer's camera was; it looks down -z.
    const ke::CameraView away({0, 0, 0}, {0.5f, 0.5f, -10}, ke::CameraProjection(0.1f, 1000.0f, 75.0f, 1.0f));
    const ke::CameraView facing({0, 0, 0}, {0.5f, 0.5f, 10}, ke::CameraProjection(0.1f, 1000.0f, 75.0f, 1.0f));
    // SetMainCamera takes an address, and the loop below changes the view by assigning to this
    // variable without another call. It therefore has to live until the pointer is set back to
    // nullptr.
    ke::CameraView mainCamera = away;
    ke::studio::SetMainCamera(&mainCamera);
    // Faces the other way than the main camera: culling by this one would add 3 mesh draws to the
    // 8 expected below.
    renderer->camera = facing;

    // The first render gives the renderer the image-based-lighting maps the
    // PBR materials sample, computed once: one environment, one irradiance,
    // five prefilter and one BRDF draw (the camera is turned away).
    ASSERT_FALSE(renderer->brdfLut || renderer->iblMaps);
    EXPECT_TRUE(object.Render());
    EXPECT_EQ(fake.draws, 8);
    ASSERT_TRUE(renderer->brdfLut);
    ASSERT_TRUE(renderer->iblMaps);
    for (const auto& entry : renderer->iblMaps->entries)
        EXPECT_TRUE(entry);
    EXPECT_TRUE(object.Render());
    EXPECT_EQ(fake.draws, 8) << "computed once";

    // The model lies in z = 0 and the far triangle's sphere (centre
    // (5.5, 0.5, 0), radius 0.707) is the only one near a camera placed
    // over it.
    struct Case
    {
        const char* what;
        TVector3<float> position;
        int draws;
    };
    // The near plane is 0.1 from the eye. Seen from z = -0.55 it lies at -0.65, and the sphere
    // reaches to -0.707, so it crosses. Seen from -0.65 it lies at -0.75, past the sphere's end,
    // and nothing is drawn. The other two meshes are 5 units to the side and out of view in both.
    const Case cases[] = {
        {"facing the model", {0.5f, 0.5f, 10}, 3},
        {"turned away", {0.5f, 0.5f, -10}, 0},
        {"the far triangle's sphere reaching over the near plane", {5.5f, 0.5f, -0.55f}, 1},
        {"the far triangle's sphere just short of it", {5.5f, 0.5f, -0.65f}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        mainCamera = ke::CameraView({0, 0, 0}, c.position, ke::CameraProjection(0.1f, 1000.0f, 75.0f, 1.0f));
        // Picks the camera that would give the wrong count, so a render that culls by the
        // renderer's own fails in each case: 3 draws where 0 are expected, 0 where 3 or 1 are.
        renderer->camera = c.draws == 0 ? facing : away;
        const int before = fake.draws;
        EXPECT_TRUE(object.Render());
        EXPECT_EQ(fake.draws - before, c.draws);
    }
    // Without a main camera the renderer's own is kept.
    ke::studio::SetMainCamera(nullptr);
    renderer->camera = facing;
    const int before = fake.draws;
    EXPECT_TRUE(object.Render());
    EXPECT_EQ(fake.draws - before, 3);
}

// Scenes the importer hands over: without materials the load stops before
// any mesh; an embedded albedo of raw texels fails its material.
TEST_F(SceneObjectLoadTest, ImportedScenesWithoutMaterialsOrWithRawTexelsStop)
{
    AddBaseMaterials();
    // Nothing is written to this path: the scene is handed over in memory, and the path turns up
    // in the messages.
    const std::string path = (models / "hand.obj").generic_string();
    struct Case
    {
        const char* what;
        unsigned materials;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"no materials", 0, {"Assimp scene loaded from '" + path + "' is missing materials. Not continuing"}},
        {"raw texels", 1,
         {"Failed to load texture of type aiTextureType_DIFFUSE", "Failed to process material from file " + path}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ke::test::HandScene hand(c.materials, true);
        if (c.materials > 0)
        {
            // Plain bytes without an image file's header; "*0" makes material 0 refer to this
            // embedded texture by its index. The first case has no material 0, hence the
            // condition.
            hand.AddTexture(std::string(16, '\x7f'), 2);
            hand.SetAlbedo(0, "*0");
        }
        ke::studio::SceneObject object("Scene Object");
        EXPECT_FALSE(object.LoadImportedScene(hand.scene, path, *renderer));
        EXPECT_TRUE(object.meshes.empty());
        for (const std::string& line : c.lines)
            EXPECT_TRUE(Logged(line)) << line;
    }
}

// "--show-sponza" loads the test model of the data folder: without it the
// object stays, empty, after the two warnings; with the OBJ fixture (two
// meshes, each with its own PNG) every mesh gets its own texture.
TEST_F(SceneObjectLoadTest, ShowSponzaLoadsTheTestModelOrWarnsAndKeepsTheObject)
{
    AddBaseMaterials();
    // No model has been written yet, so the first InitScene fails on this path; the OBJ written
    // further down takes the same one.
    const std::string path = (models / "sponza.obj").generic_string();
    const ke::CommandLine commandLine("--show-sponza --null-renderer", "kelvora");
    ke::studio::InitScene(commandLine, nullptr);
    auto* empty = dynamic_cast<ke::studio::SceneObject*>(ke::studio::FindRenderObjectByName("Scene Object"));
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->meshes.empty());
    EXPECT_TRUE(empty->enabled);
    EXPECT_TRUE(Logged("Failed to load scene from file '" + path + "' due to "));
    EXPECT_TRUE(Logged("Failed to load the sponza scene"));
    // The empty object has to go before the second InitScene, or the search by name could find it
    // again. The pointer to it must not be used after this.
    ke::studio::DestroyRenderObjects();

    const auto written = ke::test::RunCommand(ke::test::Python3() + " " + KE_MODEL_FIXTURES + " write " +
                                              ke::test::ShellQuote(models.string()) + " 2>&1");
    ASSERT_EQ(written.status, 0) << written.output;
    // The log still holds the first run's warning, so success shows as an unchanged count and not
    // as an absent line.
    const size_t warnings = CountLogged("Failed to load the sponza scene");
    ke::studio::InitScene(commandLine, nullptr);
    auto* sponza = dynamic_cast<ke::studio::SceneObject*>(ke::studio::FindRenderObjectByName("Scene Object"));
    ASSERT_NE(sponza, nullptr);
    EXPECT_EQ(CountLogged("Failed to load the sponza scene"), warnings);
    ASSERT_EQ(sponza->meshes.size(), 2u);
    const TexturePair* left = Albedo(*sponza->meshes[0].material);
    const TexturePair* right = Albedo(*sponza->meshes[1].material);
    ASSERT_NE(left, nullptr);
    ASSERT_NE(right, nullptr);
    EXPECT_NE(left->texture, right->texture);
    EXPECT_EQ(sponza->textures->cache.size(), 2u);
}
} // namespace

namespace
{
// The albedo texture over the mesh, in the shader language of the built-in
// shaders.
constexpr const char* kAlbedoShader = R"(KE_BINDING(0) uniform mat
{
    mat4 h_viewProjPersp;
    mat4 h_model;
};
#if defined(KE_SHADER_VERTEX)
KE_LOCATION(0) in vec3 v_position0;
KE_LOCATION(1) in vec3 v_normal0;
KE_LOCATION(2) in vec2 v_texCoord0;
KE_LOCATION(0) out vec2 f_texCoord;
void KEMain()
{
    f_texCoord = v_texCoord0;
    keSetPosition(h_viewProjPersp * h_model * vec4(v_position0, 1.0));
}
#else
KE_BINDING(1) uniform sampler2D texAlbedo;
KE_LOCATION(0) in vec2 f_texCoord;
KE_LOCATION(0) out vec4 o_color;
void KEMain()
{
    o_color = texture(texAlbedo, f_texCoord);
}
#endif
)";

// The OBJ fixture of model_fixtures.py drawn on OpenGL through a stand-in
// textured base material that shows the albedo alone: the left quad shows
// its red PNG, the right one its blue PNG, the gap and the border stay
// black; turned away, the camera draws nothing.
class SceneObjectGLTest : public ke::test::GLFrameFixture
{
protected:
    void TearDown() override
    {
        legacyIds.Restore();
        GLFrameFixture::TearDown();
    }

    LegacyIdOverrides legacyIds;
};

TEST_F(SceneObjectGLTest, BothMeshesOfTheObjFixtureDrawWithTheirTextures)
{
    auto effect = std::make_shared<ke::renderer::Effect>();
    // One file serves both stages; KE_SHADER_VERTEX selects the half that gets compiled.
    const auto shader = AddFile("fx/albedo.glsl", kAlbedoShader);
    effect->shaderFiles[ke::graphics::ShaderType::Vertex] = ke::AssetLink(shader);
    effect->shaderFiles[ke::graphics::ShaderType::Fragment] = ke::AssetLink(shader);
    effect->SetOverrideGeometryCullMode(true);
    effect->attachmentMask = {"Color0"};
    const auto asset = AddObjectFile(
        "fx/albedo.keMaterial",
        std::make_shared<Material>(ke::AssetLink(AddObjectFile("fx/albedo.keEffect", effect)), "albedo"));
    // Both names lead to the same material, so it doesn't matter which one the loader picks for a
    // mesh.
    for (const char* name : {"Materials/PBR/pbr_material.Material", "Materials/PBR/pbr_textured_material.Material"})
    {
        legacyIds.Set(name, asset->id);
    }
    const std::filesystem::path models = Root() / "Studio" / "TestModels";
    std::filesystem::create_directories(models);
    const auto written = ke::test::RunCommand(ke::test::Python3() + " " + KE_MODEL_FIXTURES + " write " +
                                              ke::test::ShellQuote(models.string()) + " 2>&1");
    ASSERT_EQ(written.status, 0) << written.output;

    ke::studio::SceneObject object("Scene Object");
    ASSERT_TRUE(object.LoadScene((models / "sponza.obj").generic_string(), *renderer));
    ASSERT_EQ(object.meshes.size(), 2u);
    renderer->camera = ke::CameraView({0, 0, 0}, {0, 0, 0}, ke::CameraProjection(0.5f, 100.0f, 90.0f, 1.0f));
    const std::vector<uint8_t> frame = DrawOnce(object);
    // 90 degrees at a distance of 10: x and y of the model times 3.2 from
    // the middle; the quads span x -4 to -0.5 and 0.5 to 4, y -2 to 2.
    using Rgb = std::array<uint8_t, 3>;
    // The left quad covers columns 32 - 12.8 = 19.2 to 30.4, the right one 33.6 to 44.8, both rows
    // 25.6 to 38.4. Columns 20 and 44 therefore test close to the outer edges, and column 32 falls
    // in the gap.
    EXPECT_EQ(Texel(frame, 24, 32), (Rgb{255, 0, 0}));
    EXPECT_EQ(Texel(frame, 20, 28), (Rgb{255, 0, 0}));
    EXPECT_EQ(Texel(frame, 39, 32), (Rgb{0, 0, 255}));
    EXPECT_EQ(Texel(frame, 44, 36), (Rgb{0, 0, 255}));
    EXPECT_EQ(Texel(frame, 32, 32), (Rgb{0, 0, 0})) << "the gap";
    EXPECT_EQ(Texel(frame, 32, 5), (Rgb{0, 0, 0})) << "above both";
    EXPECT_EQ(Texel(frame, 8, 32), (Rgb{0, 0, 0})) << "left of both";

    // Turned half round, both bounding spheres lie behind the camera.
    renderer->camera = ke::CameraView({0, 180, 0}, {0, 0, 0}, ke::CameraProjection(0.5f, 100.0f, 90.0f, 1.0f));
    // The render turned away must add 0 draws and the one facing the model again 2, one per mesh;
    // the second check shows that the zero doesn't come from a counter standing still.
    const uint32_t before = renderer->renderStats.drawCalls;
    renderer->SetRenderStatsEnabled(true);
    EXPECT_TRUE(object.Render());
    EXPECT_EQ(renderer->renderStats.drawCalls, before);
    renderer->camera = ke::CameraView({0, 0, 0}, {0, 0, 0}, ke::CameraProjection(0.5f, 100.0f, 90.0f, 1.0f));
    const uint32_t facing = renderer->renderStats.drawCalls;
    EXPECT_TRUE(object.Render());
    EXPECT_EQ(renderer->renderStats.drawCalls, facing + 2);
    renderer->SetRenderStatsEnabled(false);
    EXPECT_FALSE(Logged("] [error] [")) << "no material or texture failed";
}
} // namespace
