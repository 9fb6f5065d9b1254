/*
 * Asks the shader constant provider for built-in uniforms by name and checks how many bytes it
 * writes, what they hold, and when it refuses or asks for the binding to be skipped. The fixture
 * gives it one known view, light and palette, saving what it replaces in the process-wide light
 * and palette so that TearDown can put it back. Ask queries a name twice into differently filled
 * buffers and works out the written length from the places that changed; As then reads a typed
 * value from those bytes. Texture uniforms need AddBuiltInAssets or the shipped asset source
 * first; without them the same names exercise the paths for missing assets.
 */
#include "Renderer/BuiltInUniforms.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetContent.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FileStream.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/Time/FrameBudget.h"

#include <fmt/format.h>
#include "Renderer/ForwardingAdapter.h"
#include "Renderer/LightData.h"
#include "Renderer/Material.h"
#include "Renderer/RenderTarget.h"
#include "Renderer/RendererTestSupport.h"
#include "Renderer/ShaderGlobals.h"
#include "Renderer/Textures/LightProbeTexture.h"
#include "Renderer/Textures/Sampler.h"
#include "kvGfxStructs/keVMatTable.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

namespace
{
using ke::graphics::AdapterType;
using ke::graphics::GfxShaderResourceType;
using ke::renderer::ShaderConstantProvider;
using T = GfxShaderResourceType;

// One 4x4 float matrix in bytes, so a matrix array that runs one element past its declaration
// still lands inside the buffer and is seen there.
constexpr size_t kGuard = 64;
// Two fills, because one cannot tell an untouched byte from a written byte of the same value: a
// written 0xCD hides in the first buffer but shows against 0x5A in the second.
constexpr uint8_t kFillA = 0xCD;
constexpr uint8_t kFillB = 0x5A;

// One query's outcome: the answer, the skip flag, the bytes written (the
// places that did not keep their fill) and whether the guard behind the
// declaration stayed intact.
struct Outcome
{
    // What the first query returned; Ask itself checks that the second returned the same.
    bool answered = false;
    // Taken from the first query alone, since the probe texture may be given on the first ask of a
    // frame and skipped on the second.
    bool skipped = false;
    // One past the last changed byte, so a hole in the middle counts as written. It exceeds the
    // declared size when the guard was touched.
    size_t written = 0;
    bool guardIntact = true;
    // The written bytes of the first buffer, cut at the declared size; guard bytes are left out
    // even when they were overwritten.
    std::vector<uint8_t> bytes;
};

// Gives each test a renderer with a known view and known globals. Light data, palette, cascade
// target and user configuration are shared by the process, so whatever a test changes there has to
// be undone in TearDown.
class BuiltInUniformsTest : public ke::test::RendererFixture
{
protected:
    void SetUp() override
    {
        RendererFixture::SetUp();
        ASSERT_TRUE(MakeRenderer());
        fake = &ke::test::ForwardingAdapter::Install(renderer->adapter);
        provider = renderer->shaderConstantProvider.get();
        ASSERT_NE(provider, nullptr);
        // A frame of its own: the light-probe skip rule remembers frames.
        ke::FrameBudget::Get().appFrame += 1;

        // Near 0.5 and far 100 are what h_nearFarPlanes must recover from the finished matrix;
        // 16:9 matches the viewport of 1920 by 1080.
        ke::CameraProjection projection(0.5f, 100.0f, 60.0f, 16.0f / 9.0f);
        // Vectors multiply from the left here, so the translation stands in the last row. The
        // position 1, 2, 3 comes back from h_cameraPos as it is and from cam_midpos_eyepos times
        // 8192.
        TMatrix4<float> eye;
        eye.rows[3] = {1, 2, 3, 1};
        renderer->SetViewContext(0, ke::renderer::Context({0, 0, 1920, 1080}, eye, projection.GetMatrix(), {}));
        provider->SetModelMatrix(TMatrix4<float>());

        // A reference to the global light: the copy has to be taken before the first assignment
        // below, or TearDown would restore the test's own values.
        ke::renderer::LightData& light = ke::renderer::GetLightData();
        savedLight = light;
        light.lightPos = {4, 5, 6};
        // Length 2 on purpose: h_lightDir is expected as 0, -1, 0, which shows that the provider
        // normalizes it.
        light.lightDir = {0, -2, 0};
        // Three matrices of 64 bytes make the 192 bytes expected of h_lightMatrix.
        light.lightMatrices = {TMatrix4<float>(1.0f), TMatrix4<float>(2.0f), TMatrix4<float>(3.0f)};

        // A palette of known bytes in place of the table's own.
        savedPalette = KE_VOLUME_MAT::g_PbrMatTable.entries;
        // 128 entries of 8 bytes, 1024 in all, which is the size of the 64 four-component integer
        // vectors that material_arr declares.
        palette.assign(128 * 8, 0);
        // Neighbouring bytes differ, so a shifted copy is noticed. The cast wraps at 256: index 37
        // gives 259, stored as 3.
        for (size_t i = 0; i < palette.size(); ++i)
            palette[i] = static_cast<uint8_t>(i * 7);
        // The resize must come before the raw copy, which writes 1024 bytes and relies on 128
        // entries being there to hold them.
        KE_VOLUME_MAT::g_PbrMatTable.entries.resize(128);
        std::memcpy(KE_VOLUME_MAT::g_PbrMatTable.entries.data(), palette.data(), palette.size());
    }
    // The globals outlive the fixture, so a later test would otherwise start with this one's
    // light, palette, target or user scale. The cascade target was created by this test's renderer
    // and is let go before the base class tears down.
    void TearDown() override
    {
        ke::renderer::GetLightData() = savedLight;
        KE_VOLUME_MAT::g_PbrMatTable.entries = savedPalette;
        ke::renderer::CascadeShadowMapTarget().reset();
        ke::GetUserConfig().Remove("Camera/VR/UserScale");
        RendererFixture::TearDown();
    }

    // The side file that gives the asset at the path a built-in asset's id.
    void GiveId(const std::string& relpath, const char* id, KEType type)
    {
        const std::filesystem::path path = Root() / relpath;
        // The relative path may name a folder that does not exist yet, such as samplers/, and the
        // side file is written before the asset itself.
        std::filesystem::create_directories(path.parent_path());
        ke::AssetMeta meta(path.filename().string(), ke::Guid::ParseHexString(id), type);
        EXPECT_TRUE(meta.SaveSidecar(path.generic_string() + ".zma", false, false));
    }

    std::shared_ptr<ke::Asset> AddWithId(const std::string& relpath, const std::string& text, const char* id,
                                         KEType type)
    {
        // The side file goes first, so that the id is already on disk when the asset file is
        // added.
        GiveId(relpath, id, type);
        return AddFile(relpath, text);
    }

    template <typename Object>
    void AddObjectWithId(const std::string& relpath, const std::shared_ptr<Object>& object, const char* id,
                         KEType type)
    {
        GiveId(relpath, id, type);
        EXPECT_TRUE(AddObjectFile(relpath, object));
    }

    // The three samplers, the normal data, the probe and normal textures and
    // a cascade target with its depth.
    void AddBuiltInAssets()
    {
        // Each id also serves as the file name, which keeps the three otherwise identical sampler
        // files apart.
        for (const char* id :
             {"c08029ec70ec16fd32fea1e427b6f7d0", "2426001a4a9f029f11c7e1a1190a676b", "bd59387871aef7b9ec0e0150d332ab16"})
            AddWithId(std::string("samplers/") + id + ".Sampler", "<kelvora type=\"Sampler\"/>", id, 903);
        // The normal array is read once a process: every test gives it the
        // shipped set.
        std::string normals;
        EXPECT_TRUE(ke::FileStream::ReadBinaryFile(ShippedSetPath(), normals));
        const auto data = AddWithId("hu_set64k.dat", normals, "0221e5e1c95e0515ba3f7de19a5b8d46", 141);

        auto probe = std::make_shared<ke::renderer::LightProbeTexture>();
        probe->pixelFormat = ke::PixelFormat::RGBA8888;
        probe->sizeX = probe->sizeY = probe->sizeZ = 4;
        // Links the first of the three samplers added above, as the normals texture below does
        // too. The binding holds a texture and a sampler, and a link to an id nobody added would
        // leave the sampler half empty.
        probe->samplerLink.id = ke::Guid::ParseHexString("c08029ec70ec16fd32fea1e427b6f7d0");
        AddObjectWithId("light_probe_texture.LightProbeTexture", probe, "0cbd9cc7b5c0f0830c915f54339fe871", 906);

        auto table = std::make_shared<ke::renderer::HUNormalsTexture>();
        table->dataLink = ke::AssetLink(data);
        table->samplerLink.id = ke::Guid::ParseHexString("c08029ec70ec16fd32fea1e427b6f7d0");
        table->sizeX = table->sizeY = 128;
        AddObjectWithId("hu_normals_texture.HUNormalsTexture", table, "6041a832b2d5e4d1295e33c79db2bfe9", 908);

        // Depth32 is the target's one format, so it has the depth texture that c_shadowMap hands
        // out; a target with colour alone makes that uniform skip. TearDown resets this global.
        ke::renderer::CascadeShadowMapTarget() = renderer->CreateRenderTarget(
            "cascade_shadowmap_1", static_cast<uint32_t>(ke::graphics::TextureType::Texture2DArray), 16, 16, 1,
            {ke::PixelFormat::Depth32});
    }

    // Joined by the compiler from two adjacent literals, so the macro has to expand to a string
    // literal.
    static std::string ShippedSetPath() { return std::string(KE_BUILD_DATA_FOLDER "/Sdk/Assets/Data/hu_set64k.dat"); }

    // Asks twice, into fills A and B, each followed by guard bytes; a
    // structure (Unknown) holds the declared size its back end gives.
    Outcome Ask(const std::string& name, GfxShaderResourceType type, uint32_t count, uint32_t declaredSize = 0)
    {
        // A structure has no size that follows from its type, so its room is the size passed in, 0
        // by default. For other types it follows from type and count: two FloatVec4 give 32 bytes,
        // and a count of 0 means a plain variable, one element and no array.
        const size_t room =
            type == T::Unknown ? declaredSize : ShaderConstantProvider::DeclaredSize(type, count);
        // With a room of 0 the buffer is all guard, so a write of even one byte is reported as an
        // overrun.
        std::vector<uint8_t> a(room + kGuard, kFillA);
        std::vector<uint8_t> b(room + kGuard, kFillB);
        Outcome outcome;
        bool skipA = false;
        bool skipB = false;
        outcome.answered = provider->QueryShaderConstant({name, declaredSize}, type, count, skipA, a.data());
        // The second query runs in the same frame and must give the same answer. Its skip flag is
        // left unchecked, because the probe texture may be skipped when it is asked for again
        // within a frame.
        const bool answeredB = provider->QueryShaderConstant({name, declaredSize}, type, count, skipB, b.data());
        EXPECT_EQ(outcome.answered, answeredB) << name;
        outcome.skipped = skipA;
        for (size_t i = 0; i < a.size(); ++i)
        {
            // Changed in either buffer counts as written. A zero byte shows in both, a 0xCD in the
            // second alone, a 0x5A in the first alone.
            const bool written = a[i] != kFillA || b[i] != kFillB;
            if (written && i >= room)
                outcome.guardIntact = false;
            // The loop runs upwards, so the last changed place wins: bytes 0 to 63 changed gives
            // 64.
            if (written)
                outcome.written = i + 1;
        }
        // Cut at the room, so that a caller comparing the bytes sees the declaration's content and
        // an overrun is reported through guardIntact instead.
        outcome.bytes.assign(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(std::min(room, outcome.written)));
        return outcome;
    }

    // Reads a value at a byte offset by copying, which needs no alignment of the buffer. If too
    // few bytes were written it fails the test and returns a zeroed value rather than reading past
    // the end.
    template <typename V>
    static V As(const Outcome& outcome, size_t offset = 0)
    {
        V value{};
        EXPECT_GE(outcome.bytes.size(), offset + sizeof value);
        if (outcome.bytes.size() >= offset + sizeof value)
            std::memcpy(&value, outcome.bytes.data() + offset, sizeof value);
        return value;
    }

    // Set through reportedType to make the provider behave as on another graphics back end. Like
    // provider it is a plain pointer to something the renderer's set-up supplies, filled in by
    // SetUp.
    ke::test::ForwardingAdapter* fake = nullptr;
    ShaderConstantProvider* provider = nullptr;
    ke::renderer::LightData savedLight;
    // The bytes put into the global table, kept here so that material_arr can be compared with
    // them.
    std::vector<uint8_t> palette;
    std::vector<KE_VOLUME_MAT::_PbrMatEntry> savedPalette;
};

// One expected result for a name declared at its full size. A row with 0 bytes and no skip, as
// lights.color has, means that the query is answered yet writes nothing.
struct Row
{
    const char* name;
    GfxShaderResourceType type;
    // 0 declares a plain variable, anything above it an array of that many elements.
    uint32_t count;
    size_t bytes;
    bool skipped;
};

// Every row of the table as the project's shaders declare it, on one view.
const Row kRows[] = {
    {"h_eye", T::FloatMat4x4, 0, 64, false},
    {"h_eye_", T::FloatMat4x4, 1, 64, false},
    {"h_eyeInv", T::FloatMat4x4, 0, 64, false},
    {"h_eyeInv_", T::FloatMat4x4, 1, 64, false},
    {"h_projPersp", T::FloatMat4x4, 0, 64, false},
    {"h_projPersp_", T::FloatMat4x4, 1, 64, false},
    {"h_projPerspInv", T::FloatMat4x4, 0, 64, false},
    {"h_projPerspInv_", T::FloatMat4x4, 1, 64, false},
    {"h_viewProjPersp", T::FloatMat4x4, 0, 64, false},
    {"h_viewProjPersp_", T::FloatMat4x4, 1, 64, false},
    {"h_viewProjPerspInv", T::FloatMat4x4, 0, 64, false},
    {"h_viewProjPerspInv_", T::FloatMat4x4, 1, 64, false},
    {"h_viewRotProjPersp", T::FloatMat4x4, 0, 64, false},
    {"h_viewRotProjPersp_", T::FloatMat4x4, 1, 64, false},
    {"h_hmd", T::FloatMat4x4, 0, 64, false},
    {"h_hmdInv", T::FloatMat4x4, 0, 64, false},
    {"h_modelView", T::FloatMat4x4, 0, 64, false},
    {"h_modelView_", T::FloatMat4x4, 1, 64, false},
    {"h_modelViewProjPersp", T::FloatMat4x4, 0, 64, false},
    {"h_modelViewProjPersp_", T::FloatMat4x4, 1, 64, false},
    {"h_projOrtho", T::FloatMat4x4, 0, 64, false},
    {"h_viewportSize", T::FloatVec2, 0, 8, false},
    {"h_nearFarPlanes", T::FloatVec2, 0, 8, false},
    {"h_distanceToUpp", T::Float, 0, 4, false},
    {"h_cameraPos", T::FloatVec3, 0, 12, false},
    {"h_eyeMiddle", T::FloatVec3, 0, 12, false},
    {"cam_midpos_eyepos", T::FloatVec4, 2, 32, false},
    {"h_frustumPoints", T::FloatVec4, 10, 160, false},
    {"h_frustumPoints_", T::FloatVec4, 10, 160, false},
    {"h_frustumVectors", T::FloatVec4, 12, 192, false},
    {"h_frustumVectors_", T::FloatVec4, 12, 192, false},
    {"h_ui", T::FloatMat4x4, 0, 64, false},
    {"h_model", T::FloatMat4x4, 0, 64, false},
    {"h_normal_t", T::FloatMat4x4, 0, 64, false},
    {"h_lightDirDc", T::FloatVec3, 0, 12, false},
    {"h_totalTime", T::Float, 0, 4, false},
    {"h_sinTotalTime", T::Float, 0, 4, false},
    {"h_deltaTime", T::Float, 0, 4, false},
    {"h_lightPos", T::FloatVec3, 0, 12, false},
    {"h_lightDir", T::FloatVec3, 0, 12, false},
    {"h_lightMatrix", T::FloatMat4x4, 3, 192, false},
    {"c_intervals", T::FloatVec4, 0, 16, false},
    {"c_shadowMap", T::Texture, 0, 16, false},
    {"h_farPlane", T::Float, 0, 4, false},
    {"h_brdfLUT", T::Texture, 0, 0, true},
    {"h_irradianceMap", T::Texture, 0, 0, true},
    {"h_prefilterMap", T::Texture, 0, 0, true},
    {"LProbeTexFrame", T::Texture, 0, 16, false},
    {"hu_normals_texture", T::Texture, 0, 16, false},
    {"hu_normal_arr", T::FloatVec4, 4096, 65536, false},
    {"lprobe_tex_res_inv", T::FloatVec4, 0, 16, false},
    {"lprobe_uvw0res_arr", T::FloatVec4, 16, 256, false},
    {"material_arr", T::UIntVec4, 64, 1024, false},
    {"brightness", T::Float, 0, 4, false},
    {"contrast", T::Float, 0, 4, false},
    {"input_brightness", T::Float, 0, 4, false},
    {"input_contrast", T::Float, 0, 4, false},
    {"input_gamma", T::Float, 0, 4, false},
    {"input_saturation", T::Float, 0, 4, false},
    {"h_fog_params", T::FloatVec3, 0, 12, false},
    {"h_fog_color", T::FloatVec4, 0, 16, false},
    {"intersectionTint", T::FloatVec4, 0, 16, false},
    {"intersectionSphere", T::FloatVec4, 0, 16, false},
    {"intersectionBoxMin", T::FloatVec3, 0, 12, false},
    {"intersectionBoxMax", T::FloatVec3, 0, 12, false},
    {"intersectionBoxTM", T::FloatMat4x4, 0, 64, false},
    {"h_userScale", T::Float, 0, 4, false},
    {"viewprojs", T::FloatMat4x4, 6, 384, false},
    {"viewprojs[0]", T::FloatMat4x4, 0, 64, false},
    {"viewprojs[1]", T::FloatMat4x4, 0, 64, false},
    {"viewprojs[2]", T::FloatMat4x4, 0, 64, false},
    {"viewprojs[3]", T::FloatMat4x4, 0, 64, false},
    {"viewprojs[4]", T::FloatMat4x4, 0, 64, false},
    {"viewprojs[5]", T::FloatMat4x4, 0, 64, false},
    {"lights", T::FloatVec4, 8, 128, false},
    {"lights[0].color", T::FloatVec4, 0, 16, false},
    {"lights[1].color", T::FloatVec4, 0, 16, false},
    {"lights[2].color", T::FloatVec4, 0, 16, false},
    {"lights[3].color", T::FloatVec4, 0, 16, false},
    {"lights[0].position", T::FloatVec4, 0, 16, false},
    {"lights[1].position", T::FloatVec4, 0, 16, false},
    {"lights[2].position", T::FloatVec4, 0, 16, false},
    {"lights[3].position", T::FloatVec4, 0, 16, false},
    {"lights.color", T::FloatVec4, 0, 0, false},
    {"lights.position", T::FloatVec4, 0, 0, false},
    {"mat", T::Buffer, 0, 0, true},
};

// Checks the table both ways: each row is served with its exact size, and the provider's list of
// names holds nothing that the table lacks. A new built-in needs a row here and a higher count.
TEST_F(BuiltInUniformsTest, EveryRowWritesItsBytesAndNothingPastTheDeclaration)
{
    // Without these assets and the cascade target the texture rows would be skipped and write 0
    // bytes instead of 16.
    AddBuiltInAssets();
    std::set<std::string> names;
    for (const Row& row : kRows)
    {
        names.insert(row.name);
        const Outcome outcome = Ask(row.name, row.type, row.count);
        EXPECT_TRUE(outcome.answered) << row.name;
        EXPECT_EQ(outcome.skipped, row.skipped) << row.name;
        EXPECT_EQ(outcome.written, row.bytes) << row.name;
        EXPECT_TRUE(outcome.guardIntact) << row.name;
    }
    // The set drops duplicates, so this fails if a name stands twice in the table. Equal sizes
    // here and the membership check below together show that both sets of names are the same.
    EXPECT_EQ(names.size(), 86u);
    EXPECT_EQ(ke::renderer::BuiltInUniforms().size(), names.size());
    for (const std::string& name : names)
        EXPECT_EQ(ke::renderer::BuiltInUniforms().count(name), 1u) << name;
    // The rows declare full sizes, so no value may be shortened, and with the samplers added no
    // lookup of a resource may complain.
    EXPECT_FALSE(Logged("is cut to its declaration"));
    EXPECT_FALSE(Logged("GetRendRes"));

    std::vector<uint8_t> set;
    ASSERT_TRUE(ke::FileStream::ReadBinaryFile(ShippedSetPath(), set));
    // 4096 vectors of 16 bytes are 65536 bytes, the leading part of the longer shipped file; the
    // comparison below therefore runs over the answer's length and not the file's.
    const Outcome normals = Ask("hu_normal_arr", T::FloatVec4, 4096);
    ASSERT_EQ(normals.bytes.size(), 65536u);
    EXPECT_TRUE(std::equal(normals.bytes.begin(), normals.bytes.end(), set.begin()));
}

TEST_F(BuiltInUniformsTest, ViewsGiveTheCurrentViewAndNeverMoreElementsThanViews)
{
    const ke::renderer::Context& view = renderer->contextStack.back()[0];
    // Two matrices are declared but the stack holds one view: 64 of the 128 bytes are written and
    // the rest keeps its fill, with a message naming the mismatch.
    const Outcome eyes = Ask("h_eye_", T::FloatMat4x4, 2);
    EXPECT_TRUE(Logged("arraySize > viewCount"));
    EXPECT_EQ(eyes.written, 64u);
    EXPECT_EQ(As<TMatrix4<float>>(eyes), view.eye);

    const Outcome ortho = Ask("h_projOrtho", T::FloatMat4x4, 0);
    const auto m = As<TMatrix4<float>>(ortho);
    // Takes a pixel position to clip space. Pixel y grows downwards and clip y upwards, so the
    // corner 0, 0 becomes -1, 1 and the corner 1920, 1080 becomes 1, -1.
    const auto map = [&](float x, float y) { return TVector4<float>{x, y, 0, 1} * m; };
    EXPECT_EQ(map(0, 0).x, -1.0f);
    EXPECT_EQ(map(0, 0).y, 1.0f);
    EXPECT_EQ(map(1920, 1080).x, 1.0f);
    EXPECT_EQ(map(1920, 1080).y, -1.0f);
    EXPECT_EQ((As<std::array<float, 2>>(Ask("h_viewportSize", T::FloatVec2, 0))), (std::array<float, 2>{1920, 1080}));
    const auto planes = As<std::array<float, 2>>(Ask("h_nearFarPlanes", T::FloatVec2, 0));
    EXPECT_NEAR(planes[0], 0.5f, 1e-4f);
    EXPECT_NEAR(planes[1], 100.0f, 1e-2f); // read back from the matrix
    EXPECT_EQ((As<std::array<float, 3>>(Ask("h_cameraPos", T::FloatVec3, 0))), (std::array<float, 3>{1, 2, 3}));
    // Two vectors, equal because there is a single view. Each is the position 1, 2, 3 with a
    // fourth component of 1, all times 8192.
    EXPECT_EQ((As<std::array<float, 8>>(Ask("cam_midpos_eyepos", T::FloatVec4, 2))),
              (std::array<float, 8>{8192, 16384, 24576, 8192, 8192, 16384, 24576, 8192}));
}

TEST_F(BuiltInUniformsTest, FrustumArraysGiveTheirPointsUpToTheDeclarationAndNameAnOtherSize)
{
    // Built with an identity in place of the view's eye matrix, so the expected points are
    // relative to the camera and do not contain its translation of 1, 2, 3.
    const ke::Frustum frustum(renderer->contextStack.back()[0].projection, TMatrix4<float>());
    const Outcome eight = Ask("h_frustumPoints", T::FloatVec4, 8);
    EXPECT_EQ(eight.written, 128u);
    EXPECT_TRUE(Logged("arraySize == points.size()"));
    // Remembered after the ask of the wrong size, so that the ask for the full ten points can be
    // shown to add no further line.
    const size_t lines = CountLogged("arraySize == points.size()");
    for (size_t i = 0; i < 8; ++i)
    {
        // A point takes 16 bytes, three coordinates and a fourth component of 0, so point 3 starts
        // at byte 48.
        const auto point = As<std::array<float, 4>>(eight, i * 16);
        EXPECT_EQ(point, (std::array<float, 4>{frustum.points[i].x, frustum.points[i].y, frustum.points[i].z, 0}));
    }
    EXPECT_EQ(Ask("h_frustumPoints", T::FloatVec4, 10).written, 160u);
    EXPECT_EQ(CountLogged("arraySize == points.size()"), lines);

    // One view: its points alone, however many two views would take.
    EXPECT_EQ(Ask("h_frustumPoints_", T::FloatVec4, 20).written, 160u);
    EXPECT_TRUE(Logged("arraySize != viewCount * 10"));
    EXPECT_EQ(Ask("h_frustumVectors_", T::FloatVec4, 24).written, 192u);
    // How many lines one Ask causes does not matter here; the number is kept to show that the
    // matching size under two views adds none.
    const size_t vectorLines = CountLogged("arraySize != viewCount * 12");
    EXPECT_GT(vectorLines, 0u);

    // Now 20 points and 24 vectors are the right sizes, 2 times 10 and 2 times 12, and fill 320
    // and 384 bytes.
    renderer->UseTwoViews();
    EXPECT_EQ(Ask("h_frustumPoints_", T::FloatVec4, 20).written, 320u);
    EXPECT_EQ(Ask("h_frustumVectors_", T::FloatVec4, 24).written, 384u);
    EXPECT_EQ(CountLogged("arraySize != viewCount * 12"), vectorLines);
}

TEST_F(BuiltInUniformsTest, TheNormalMatrixAndTheObjectLightFollowTheModel)
{
    const auto identity = As<TMatrix4<float>>(Ask("h_normal_t", T::FloatMat4x4, 0));
    EXPECT_EQ(identity, TMatrix4<float>());
    // With an identity model, world space and object space coincide, so both light directions must
    // agree.
    EXPECT_EQ((As<std::array<float, 3>>(Ask("h_lightDirDc", T::FloatVec3, 0))),
              (As<std::array<float, 3>>(Ask("h_lightDir", T::FloatVec3, 0))));
    EXPECT_EQ((As<std::array<float, 3>>(Ask("h_lightDir", T::FloatVec3, 0))), (std::array<float, 3>{0, -1, 0}));

    // The constructor puts 2 on the whole diagonal; the last element goes back to 1 so that the
    // matrix scales by 2 and leaves w alone. The normal matrix is the inverse transpose, hence 0.5
    // on the first three places.
    TMatrix4<float> scaled(2.0f);
    scaled(3, 3) = 1.0f;
    provider->SetModelMatrix(scaled);
    const auto half = As<TMatrix4<float>>(Ask("h_normal_t", T::FloatMat4x4, 0));
    TMatrix4<float> expected(0.5f);
    expected(3, 3) = 1.0f;
    EXPECT_EQ(half, expected);

    // A turn of 90 degrees about z takes the light into the object's space.
    TMatrix4<float> turn({0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1});
    // This model takes object x to world y and object y to world -x. The world light 0, -1, 0 is
    // thus -1 times the first row, which makes it -1, 0, 0 in object space.
    provider->SetModelMatrix(turn);
    const auto local = As<std::array<float, 3>>(Ask("h_lightDirDc", T::FloatVec3, 0));
    EXPECT_NEAR(local[0], -1.0f, 1e-6f);
    EXPECT_NEAR(local[1], 0.0f, 1e-6f);
}

TEST_F(BuiltInUniformsTest, CubeFacesLookDownTheirAxes)
{
    // The whole array and the six names with an index must give the same matrices, because a
    // shader may be reflected either way.
    const auto faces = As<std::array<TMatrix4<float>, 6>>(Ask("viewprojs", T::FloatMat4x4, 6));
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(As<TMatrix4<float>>(Ask("viewprojs[" + std::to_string(i) + "]", T::FloatMat4x4, 0)), faces[i]);
    // A point on the positive x axis has to land in the middle of face 0 and in front of it, so w
    // is positive. The light at 4, 5, 6 plays no part: seen from there, this point would be off
    // centre.
    const TVector4<float> clip = TVector4<float>{5, 0, 0, 1} * faces[0];
    EXPECT_NEAR(clip.x / clip.w, 0.0f, 1e-6f);
    EXPECT_NEAR(clip.y / clip.w, 0.0f, 1e-6f);
    EXPECT_GT(clip.w, 0.0f);
}

TEST_F(BuiltInUniformsTest, TheUserScaleIsAFloatOrADoubleElseOne)
{
    // Nothing is set yet, so the default of 1 applies; the string set next has an unusable type
    // and falls back to the same value.
    EXPECT_EQ(As<float>(Ask("h_userScale", T::Float, 0)), 1.0f);
    ke::GetUserConfig().Set<std::string>("Camera/VR/UserScale", "large");
    EXPECT_EQ(As<float>(Ask("h_userScale", T::Float, 0)), 1.0f);
    ke::GetUserConfig().Set("Camera/VR/UserScale", 1.5f);
    EXPECT_EQ(As<float>(Ask("h_userScale", T::Float, 0)), 1.5f);
    // The same number as a double, not a float. 1.5 is exact in both types, so the comparison may
    // be exact, and a type that was not recognized would show as 1.
    ke::GetUserConfig().Set("Camera/VR/UserScale", 1.5);
    EXPECT_EQ(As<float>(Ask("h_userScale", T::Float, 0)), 1.5f);
}

TEST_F(BuiltInUniformsTest, TheProbeTextureIsGivenOnceAFrameOnOpenGLAndAlwaysOnVulkan)
{
    AddBuiltInAssets();
    std::array<uint8_t, 16> place{};
    // Queries once per call. The fixture's Ask queries twice and would use up the frame's one
    // binding before the test could look at it.
    const auto ask = [&] {
        bool skip = false;
        EXPECT_TRUE(provider->QueryShaderConstant({"LProbeTexFrame"}, T::Texture, 0, skip, place.data()));
        return skip;
    };
    EXPECT_FALSE(ask());
    EXPECT_TRUE(ask());
    // A new frame number lifts the skip, so the texture is given again.
    ke::FrameBudget::Get().appFrame += 1;
    EXPECT_FALSE(ask());
    // The frame stays the one just used, in which a further ask would be skipped; under Vulkan
    // both asks must still give the texture.
    fake->reportedType = AdapterType::Vulkan;
    EXPECT_FALSE(ask());
    EXPECT_FALSE(ask());
}

TEST_F(BuiltInUniformsTest, ThePaletteIsCopiedWhateverItsSizeAndAnOtherSizeIsNamed)
{
    const Outcome full = Ask("material_arr", T::UIntVec4, 64);
    EXPECT_EQ(full.bytes, palette);
    EXPECT_FALSE(Logged("pbr materials size mismatch"));
    // One entry short: 127 times 8 is 1016 bytes, copied as they are, while the last 8 bytes of
    // the declaration stay untouched.
    KE_VOLUME_MAT::g_PbrMatTable.entries.resize(127);
    EXPECT_EQ(Ask("material_arr", T::UIntVec4, 64).written, 127u * 8);
    EXPECT_TRUE(Logged("pbr materials size mismatch"));
}

// Declarations shorter than their source get its leading bytes and an
// error naming them.
TEST_F(BuiltInUniformsTest, ShorterDeclarationsGetTheLeadingBytes)
{
    const struct
    {
        const char* name;
        GfxShaderResourceType type;
        uint32_t count;
        // Full size of the value in bytes, which the logged message quotes next to the declared
        // size.
        size_t source;
    } cases[] = {
        {"h_lightMatrix", T::FloatMat4x4, 1, 192},
        {"material_arr", T::UIntVec4, 8, 1024},
        {"hu_normal_arr", T::FloatVec4, 16, 65536},
        {"viewprojs", T::FloatMat4x4, 2, 384},
        {"h_eye", T::FloatVec4, 0, 64},
        {"lights", T::FloatVec4, 2, 128},
    };
    for (const auto& c : cases)
    {
        const Outcome outcome = Ask(c.name, c.type, c.count);
        // For h_eye declared as a single FloatVec4 the room is 16 bytes: 16 of the matrix's 64 are
        // written, and the message names both numbers.
        const size_t room = ShaderConstantProvider::DeclaredSize(c.type, c.count);
        EXPECT_TRUE(outcome.answered) << c.name;
        EXPECT_EQ(outcome.written, room) << c.name;
        EXPECT_TRUE(outcome.guardIntact) << c.name;
        EXPECT_TRUE(Logged(fmt::format("Built-in uniform '{}' of {} bytes is cut to its declaration of {} bytes",
                                       c.name, c.source, room)))
            << c.name;
    }
    // A struct array whose size the adapter does not give gets nothing.
    EXPECT_EQ(Ask("lights", T::Unknown, 4).written, 0u);
    // With its declared size (as Vulkan reflects it) the whole array, or
    // the leading bytes of a shorter one.
    const Outcome whole = Ask("lights", T::Unknown, 4, 128);
    EXPECT_EQ(whole.written, 128u);
    // A light takes 32 bytes, two vectors of 16, so light 2 starts at byte 64. The first vector of
    // each is checked.
    for (size_t light = 0; light < 4; ++light)
        EXPECT_EQ((As<std::array<float, 4>>(whole, light * 32)), (std::array<float, 4>{300, 300, 300, 0}));
    EXPECT_TRUE(whole.guardIntact);
    // 64 bytes hold two lights of the four; the cut falls between lights and is logged like any
    // other.
    const Outcome half = Ask("lights", T::Unknown, 2, 64);
    EXPECT_EQ(half.written, 64u);
    EXPECT_TRUE(half.guardIntact);
    EXPECT_TRUE(Logged("Built-in uniform 'lights' of 128 bytes is cut to its declaration of 64 bytes"));
}

// A shader that declares a built-in of another kind as a texture gets
// nothing: the adapter would follow the value's bytes as pointers.
TEST_F(BuiltInUniformsTest, ValuesThatAreNoTexturesAreRefusedToATextureDeclaration)
{
    // A mix of matrix, scalar, arrays and a name that writes nothing even when declared correctly:
    // the refusal depends on the declared kind and not on the size of the value.
    for (const char* name : {"h_model", "h_farPlane", "h_lightMatrix", "h_eye_", "hu_normal_arr", "lights.color"})
    {
        const Outcome outcome = Ask(name, T::Texture, 1);
        EXPECT_FALSE(outcome.answered) << name;
        EXPECT_EQ(outcome.written, 0u) << name;
        EXPECT_TRUE(outcome.guardIntact) << name;
        EXPECT_TRUE(Logged(fmt::format("Built-in uniform '{}' is no texture, but the shader declares it as one", name)))
            << name;
    }
}

TEST_F(BuiltInUniformsTest, TexturesWithNothingToGiveLeaveTheDestinationAlone)
{
    // No assets are added in this test, so each name has nothing to give. Under Vulkan the
    // provider then returns false; otherwise it answers and sets the skip flag.
    for (const AdapterType type : {AdapterType::Null, AdapterType::Vulkan})
    {
        fake->reportedType = type;
        for (const char* name :
             {"c_shadowMap", "h_brdfLUT", "h_irradianceMap", "h_prefilterMap", "LProbeTexFrame", "hu_normals_texture"})
        {
            // A frame of its own for each ask, so that a skip of the probe texture comes from the
            // missing asset and not from the rule of one binding a frame.
            ke::FrameBudget::Get().appFrame += 1;
            const Outcome outcome = Ask(name, T::Texture, 0);
            EXPECT_EQ(outcome.written, 0u) << name;
            EXPECT_EQ(outcome.answered, type != AdapterType::Vulkan) << name;
            EXPECT_EQ(outcome.skipped, type != AdapterType::Vulkan) << name;
        }
    }
    EXPECT_TRUE(Logged("Built-in uniform 'c_shadowMap': there is no cascade shadow-map target"));
    EXPECT_TRUE(Logged("Built-in uniform 'LProbeTexFrame': its asset 0cbd9cc7b5c0f0830c915f54339fe871 is missing"));
    EXPECT_TRUE(Logged("Built-in uniform 'hu_normals_texture': its asset 6041a832b2d5e4d1295e33c79db2bfe9 is missing"));

    // A target without depth, then one with depth but no sampler asset.
    fake->reportedType = AdapterType::Unknown;
    ke::renderer::CascadeShadowMapTarget() = renderer->CreateRenderTarget(
        "cascade_shadowmap_0", static_cast<uint32_t>(ke::graphics::TextureType::Texture2D), 8, 8, 1,
        {ke::PixelFormat::RGBA8888});
    // The target has a colour format alone, so it exists but offers no depth texture to bind.
    EXPECT_TRUE(Ask("c_shadowMap", T::Texture, 0).skipped);
    EXPECT_TRUE(Logged("Built-in uniform 'c_shadowMap': the cascade shadow-map target has no depth texture"));
    ke::renderer::CascadeShadowMapTarget() = renderer->CreateRenderTarget(
        "cascade_shadowmap_1", static_cast<uint32_t>(ke::graphics::TextureType::Texture2DArray), 8, 8, 1,
        {ke::PixelFormat::Depth32});
    // A missing sampler does not hold the texture back: the pair is written whole with a null
    // sampler. Its zero bytes differ from both fills, so all 16 count as written.
    const Outcome shadow = Ask("c_shadowMap", T::Texture, 0);
    EXPECT_EQ(shadow.written, 16u);
    const auto pair = As<ke::graphics::ShaderTextureBinding>(shadow);
    EXPECT_NE(pair.texture, nullptr);
    EXPECT_EQ(pair.sampler, nullptr);
    EXPECT_TRUE(Logged("GetRendRes null!"));

    // The other uniforms are still served.
    EXPECT_EQ(Ask("h_farPlane", T::Float, 0).written, 4u);
}

// An object that computes its own lighting maps binds them on its material;
// they serve while the renderer has none.
TEST_F(BuiltInUniformsTest, LightingMapsFallBackToTheMaterialsOwnBinding)
{
    // The renderer has no maps of its own here, which is why these three names are skipped in the
    // table above.
    const auto texture = renderer->CreateITexture(ke::graphics::TextureType::Texture2D, ke::PixelFormat::RGBA8888, 4,
                                                  4, 1, 1, 1, 0, "own map");
    ASSERT_TRUE(texture);
    ke::renderer::Material material;
    for (const char* name : {"h_brdfLUT", "h_irradianceMap", "h_prefilterMap"})
        material.SetProperty(name, ke::renderer::TexturePair{texture.Get(), nullptr});
    provider->material = &material;
    for (const char* name : {"h_brdfLUT", "h_irradianceMap", "h_prefilterMap"})
    {
        const Outcome outcome = Ask(name, T::Texture, 0);
        EXPECT_TRUE(outcome.answered) << name;
        EXPECT_EQ(As<ke::graphics::ShaderTextureBinding>(outcome).texture, texture.Get()) << name;
    }
    // Shows that the fallback looks at the material now set and does not remember the texture
    // found through the one before.
    ke::renderer::Material plain;
    provider->material = &plain;
    EXPECT_TRUE(Ask("h_prefilterMap", T::Texture, 0).skipped) << "a material without the binding gives nothing";
    // Both materials are locals and the provider holds a plain pointer, so it is cleared before
    // they go out of scope; TearDown runs after that.
    provider->material = nullptr;
}

// A frame loop asks the same built-ins at every draw: each missing asset or
// target and each cut declaration is logged once, a new fault of the same
// name once more.
TEST_F(BuiltInUniformsTest, MissingAssetsAndCutDeclarationsAreLoggedOnce)
{
    // Three frames with two queries in each Ask make six queries per name, of which one may leave
    // a line.
    for (int frame = 0; frame < 3; ++frame)
    {
        ke::FrameBudget::Get().appFrame += 1;
        for (const char* name : {"c_shadowMap", "LProbeTexFrame", "hu_normals_texture"})
            EXPECT_EQ(Ask(name, T::Texture, 0).written, 0u) << name;
        EXPECT_EQ(Ask("h_lightMatrix", T::FloatMat4x4, 1).written, 64u);
    }
    for (const char* line : {"Built-in uniform 'c_shadowMap': there is no cascade shadow-map target",
                             "Built-in uniform 'LProbeTexFrame': its asset 0cbd9cc7b5c0f0830c915f54339fe871 is missing",
                             "Built-in uniform 'hu_normals_texture': its asset 6041a832b2d5e4d1295e33c79db2bfe9 is "
                             "missing",
                             "Built-in uniform 'h_lightMatrix' of 192 bytes is cut to its declaration of 64 bytes"})
        EXPECT_EQ(CountLogged(line), 1u) << line;

    // The same uniform cut to another size, 128 bytes instead of 64, is a fault of its own and
    // gets one line more.
    EXPECT_EQ(Ask("h_lightMatrix", T::FloatMat4x4, 2).written, 128u);
    EXPECT_EQ(CountLogged("Built-in uniform 'h_lightMatrix' of 192 bytes is cut to its declaration of 128 bytes"), 1u);
    // c_shadowMap has already been logged for having no target; a target without depth is a
    // different fault and must still be reported.
    ke::renderer::CascadeShadowMapTarget() = renderer->CreateRenderTarget(
        "cascade_shadowmap_0", static_cast<uint32_t>(ke::graphics::TextureType::Texture2D), 8, 8, 1,
        {ke::PixelFormat::RGBA8888});
    Ask("c_shadowMap", T::Texture, 0);
    EXPECT_EQ(CountLogged("Built-in uniform 'c_shadowMap': the cascade shadow-map target has no depth texture"), 1u);
}

TEST_F(BuiltInUniformsTest, TheNormalArrayTakesTheLeadingBytesOverZeros)
{
    std::array<uint8_t, 65536> normals;
    // Neither the source values nor zero, so a zero found later must have been written by the
    // copy.
    normals.fill(0xEE);
    // 100 bytes of source leave 65536 - 100 = 65436 places, which have to be zeroed rather than
    // keep 0xEE.
    ShaderConstantProvider::CopyHUNormals(std::vector<uint8_t>(100, 7), normals);
    EXPECT_EQ(std::count(normals.begin(), normals.begin() + 100, 7), 100);
    EXPECT_EQ(std::count(normals.begin() + 100, normals.end(), 0), 65436);
    // An empty source clears the whole array, including the 100 sevens left by the call before.
    ShaderConstantProvider::CopyHUNormals({}, normals);
    EXPECT_EQ(std::count(normals.begin(), normals.end(), 0), 65536);
    // A source longer than the array is cut: 65536 of its 70000 bytes are taken.
    ShaderConstantProvider::CopyHUNormals(std::vector<uint8_t>(70000, 3), normals);
    EXPECT_EQ(std::count(normals.begin(), normals.end(), 3), 65536);
}

// The assets the program ships, with the normal set the build generates.
TEST_F(BuiltInUniformsTest, TheShippedBuiltInAssetsServeTheTextureUniforms)
{
    const std::string shipped = std::string(KE_BUILD_DATA_FOLDER "/Sdk/Assets");
    ASSERT_TRUE(ke::Assets::AddSource(shipped, "Shipped", false, false, true, true));
    // The cascade target is made by the renderer and is no asset, so the shipped folder cannot
    // supply it and the test has to create one with depth.
    ke::renderer::CascadeShadowMapTarget() = renderer->CreateRenderTarget(
        "cascade_shadowmap_1", static_cast<uint32_t>(ke::graphics::TextureType::Texture2DArray), 8, 8, 1,
        {ke::PixelFormat::Depth32});
    // hu_normals_texture stands last on purpose: the check of the uploaded bytes further down
    // looks at the adapter's latest texture data.
    for (const char* name : {"c_shadowMap", "LProbeTexFrame", "hu_normals_texture"})
    {
        const auto pair = As<ke::graphics::ShaderTextureBinding>(Ask(name, T::Texture, 0));
        EXPECT_NE(pair.texture, nullptr) << name;
        EXPECT_NE(pair.sampler, nullptr) << name;
    }
    EXPECT_FALSE(Logged("GetRendRes"));
    EXPECT_FALSE(Logged("is missing"));

    ke::AssetLink shadow;
    shadow.id = ke::Guid::ParseHexString("bd59387871aef7b9ec0e0150d332ab16");
    const ke::renderer::Sampler* sampler = ke::renderer::GetSamplerOfAsset(shadow.GetAsset());
    ASSERT_NE(sampler, nullptr);
    // A shadow lookup compares a reference depth with the stored one, so this sampler must have
    // comparison switched on and pass where the reference is less than or equal.
    EXPECT_TRUE(sampler->params.compareEnable);
    EXPECT_EQ(sampler->params.compareOp, ke::graphics::CompareFunc::Lequal);

    // The normal table's texels are the set's bytes, and the normal array
    // its first 65,536.
    std::vector<uint8_t> set;
    ASSERT_TRUE(ke::FileStream::ReadBinaryFile(ShippedSetPath(), set));
    // Four times the 65536 bytes that hu_normal_arr takes, so the array covers the first quarter
    // of the set and the texture all of it.
    ASSERT_EQ(set.size(), 262144u);
    ASSERT_FALSE(fake->textureData.empty());
    EXPECT_EQ(fake->textureData.back(), set);
    const Outcome normals = Ask("hu_normal_arr", T::FloatVec4, 4096);
    ASSERT_EQ(normals.bytes.size(), 65536u);
    EXPECT_TRUE(std::equal(normals.bytes.begin(), normals.bytes.end(), set.begin()));
}
} // namespace
