/*
 * Runs the PBR scene on a null graphics back end and checks what it draws by recording values at
 * the moment of each draw, since no pixels are compared. The fixture installs a forwarding adapter
 * whose draw callback appends a record to a shared list; a test constructs a scene, registers its
 * material names, then renders frames and inspects the list by index. Draw order is therefore part
 * of what is tested. A process-wide flag decides whether a frame begins with the lighting passes,
 * so the fixture sets it again before each test.
 */
#include "Studio/Render/PBRScene.h"

#include "Core/Asset/Assets.h"
#include "Renderer/ForwardingAdapter.h"
#include "Renderer/Material.h"
#include "Renderer/MeshManager.h"
#include "Renderer/RendererTestSupport.h"
#include "Renderer/ShaderConstantProvider.h"
#include "Renderer/ShaderConstantValue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace
{
using ke::studio::PBRScene;

// What one draw read: its material, its model's translation, and the float
// uniforms the scene sets.
struct DrawRecord
{
    // Holds "?" when the drawn material is not in the fixture's name map, so an unregistered
    // material shows up as a mismatch instead of passing unnoticed.
    std::string material;
    TVector4<float> translation{};
    // The three floats use -1 for "this material has no such float"; the values the tests expect
    // lie between 0 and 1, so the two cannot be confused.
    float metalness = -1.0f;
    float roughness = -1.0f;
    float prefilterRoughness = -1.0f;
    // Kept only to compare addresses with the scene's targets and the main one; the record does
    // not keep the target alive.
    ke::graphics::IRenderTarget* target = nullptr;
};

// Falls back to -1 both when the name is unknown and when the value holds another type, so the
// draw callback can ask every material for the same names without checking its kind first.
float FloatValue(const ke::renderer::Material& material, const char* name)
{
    const ke::renderer::ShaderConstantValue* value = material.FindValue(name);
    return value != nullptr && std::holds_alternative<float>(*value) ? std::get<float>(*value) : -1.0f;
}

// The scene on the null back end with the built-in assets, in a main target
// of its own; every draw is recorded as it reads its values.
class PBRSceneTest : public ke::test::RendererFixture
{
protected:
    void SetUp() override
    {
        RendererFixture::SetUp();
        ASSERT_TRUE(MakeRenderer());
        fake = &ke::test::ForwardingAdapter::Install(renderer->adapter);
        // The source has to be registered before a test constructs its scene, because the scene's
        // materials are looked up among these assets.
        ASSERT_NE(ke::Assets::AddSource(std::string(KE_BUILD_DATA_FOLDER "/Sdk/Assets"), "App Data", false, false,
                                        true, true),
                  nullptr);
        renderer->contextStack.back()[0].SetViewport({0, 0, 64, 48});
        // The flag outlives a scene, and a frame that computes the lighting clears it. Without
        // this reset, a test expecting 60 draws could get 52, depending on which tests ran earlier
        // in the process.
        PBRScene::LightingInputsPending() = true;
        // Values are copied out during the draw because materials and the current target change
        // between draws; reading them after the frame would show only the last state.
        fake->onDraw = [this](ke::graphics::IShaderConstantProvider* provider) {
            const auto& constants = static_cast<const ke::renderer::ShaderConstantProvider&>(*provider);
            DrawRecord record;
            record.material = names.count(constants.material) ? names[constants.material] : "?";
            // Vectors are rows multiplied from the left (p * m), so the translation sits in the
            // fourth row of the model matrix.
            record.translation = constants.modelMatrix.rows[3];
            record.metalness = FloatValue(*constants.material, "mat.metalicity");
            record.roughness = FloatValue(*constants.material, "mat.roughness");
            record.prefilterRoughness = FloatValue(*constants.material, "roughness");
            record.target = renderer->currentRenderTarget.Get();
            draws.push_back(record);
        };
        const ke::graphics::RenderTargetDesc desc{64, 48, 1, 0, 0};
        main = ke::graphics::RefPtr<ke::graphics::IRenderTarget>(
            renderer->adapter->CreateRenderTarget(&desc, nullptr, "main", nullptr, false));
    }
    // The references to the main target and the cached pipeline states are given up while the
    // renderer still exists; the base teardown comes last for that reason.
    void TearDown() override
    {
        renderer->SetRenderTarget(nullptr);
        main.Reset();
        renderer->graphicsPso.ReleaseAll();
        RendererFixture::TearDown();
    }

    // Maps material addresses to short names and replaces the whole map, so it must be called
    // again for each new scene before its first frame. Draws with another scene's materials then
    // read "?".
    void Name(const PBRScene& scene)
    {
        names = {{scene.material.get(), "pbr"},
                 {scene.texturedMaterial.get(), "textured"},
                 {scene.displayMaterial.get(), "display"},
                 {scene.equirectMaterial.get(), "equirect"},
                 {scene.irradianceMaterial.get(), "irradiance"},
                 {scene.prefilterMaterial.get(), "prefilter"},
                 {scene.brdfMaterial.get(), "brdf"}};
    }

    // One frame: the list pass binds the main target and updates the object.
    std::vector<DrawRecord> Frame(PBRScene& scene)
    {
        // Records from an earlier frame, or from drawing done outside a frame, would shift every
        // index the tests rely on.
        draws.clear();
        renderer->SetRenderTarget(main.Get());
        EXPECT_TRUE(scene.UpdateViewport(0));
        EXPECT_TRUE(scene.Render());
        return draws;
    }

    // Used to change the back end's behaviour within a test, as when textures are refused.
    ke::test::ForwardingAdapter* fake = nullptr;
    ke::graphics::RefPtr<ke::graphics::IRenderTarget> main;
    std::map<const ke::renderer::Material*, std::string> names;
    std::vector<DrawRecord> draws;
};

// The 60 draws of the first frame are 8 lighting passes followed by the usual 52: one display
// cube, 7 x 7 = 49 spheres and two textured objects. Index 8 is thus the cube, 9 to 57 the
// spheres, 58 and 59 the textured pair.
TEST_F(PBRSceneTest, TheFirstFrameComputesTheLightingInputsThenEveryFrameDraws52)
{
    PBRScene scene(*renderer->meshManager);
    Name(scene);
    ASSERT_EQ(scene.name, "PBRScene");
    const std::vector<DrawRecord> first = Frame(scene);
    ASSERT_EQ(first.size(), 60u);
    const std::vector<std::string> inputs = {"equirect",  "irradiance", "prefilter", "prefilter",
                                             "prefilter", "prefilter",  "prefilter", "brdf"};
    const std::vector<ke::graphics::IRenderTarget*> targets = {
        scene.environmentTarget.Get(), scene.irradianceTarget.Get(), scene.prefilterTarget.Get(),
        scene.prefilterTarget.Get(),   scene.prefilterTarget.Get(),  scene.prefilterTarget.Get(),
        scene.prefilterTarget.Get(),   scene.brdfTarget.Get()};
    for (size_t i = 0; i < inputs.size(); ++i)
    {
        EXPECT_EQ(first[i].material, inputs[i]) << i;
        EXPECT_EQ(first[i].target, targets[i]) << i;
    }
    // The five prefilter draws start at index 2 and step the roughness through 0, 0.25, 0.5, 0.75
    // and 1. These are exact in binary, so plain equality is enough.
    for (size_t level = 0; level < 5; ++level)
        EXPECT_EQ(first[2 + level].prefilterRoughness, static_cast<float>(level) * 0.25f) << level;
    EXPECT_EQ(first[8].material, "display");
    EXPECT_EQ(first[8].target, main.Get()) << "the main target is current again";
    EXPECT_EQ(first[58].material, "textured");
    EXPECT_EQ(first[59].material, "textured");

    const std::vector<DrawRecord> second = Frame(scene);
    ASSERT_EQ(second.size(), 52u);
    EXPECT_EQ(second[0].material, "display");
    EXPECT_EQ(std::count_if(second.begin(), second.end(), [](const DrawRecord& d) { return d.material == "pbr"; }),
              49);

    // The lighting inputs are bound on both PBR materials.
    for (ke::renderer::Material* material : {scene.material.get(), scene.texturedMaterial.get()})
    {
        // The bindings are checked after two frames, so they must also survive a frame that
        // computes nothing.
        ke::graphics::ShaderTextureBinding prefilter;
        ke::graphics::ShaderTextureBinding irradiance;
        ke::graphics::ShaderTextureBinding brdf;
        ASSERT_TRUE(ke::renderer::GetShaderConstantTexture(*material->FindValue("h_prefilterMap"), prefilter));
        ASSERT_TRUE(ke::renderer::GetShaderConstantTexture(*material->FindValue("h_irradianceMap"), irradiance));
        ASSERT_TRUE(ke::renderer::GetShaderConstantTexture(*material->FindValue("h_brdfLUT"), brdf));
        EXPECT_EQ(prefilter.texture, scene.prefilterMap.Get());
        EXPECT_EQ(prefilter.sampler, scene.trilinearSampler.Get());
        EXPECT_EQ(irradiance.texture, scene.irradianceTarget->GetAttachment(1ull << 3));
        EXPECT_EQ(brdf.texture, scene.brdfTarget->GetAttachment(1ull << 3));
        EXPECT_EQ(brdf.sampler, scene.linearSampler.Get());
    }

    // The flag is the process's: a second scene draws at once.
    PBRScene another(*renderer->meshManager);
    Name(another);
    EXPECT_EQ(Frame(another).size(), 52u);
}

TEST_F(PBRSceneTest, SpheresTakeTheirPlaceMetalnessAndRoughnessFromRowAndColumn)
{
    PBRScene scene(*renderer->meshManager);
    Name(scene);
    const std::vector<DrawRecord> frame = Frame(scene);
    ASSERT_EQ(frame.size(), 60u);
    struct Case
    {
        int row, column;
        float x, y, metalness, roughness;
    };
    // Position is (index - 3) * 2.5, with column giving x and row giving y; metalness is row / 7
    // and roughness column / 7. Column 0 gives roughness 0.05 instead of 0. Row 6, column 0
    // therefore sits at x -7.5, y 7.5 with metalness 6/7.
    const Case cases[] = {
        {0, 0, -7.5f, -7.5f, 0.0f, 0.05f},
        {0, 1, -5.0f, -7.5f, 0.0f, 1.0f / 7.0f},
        {3, 3, 0.0f, 0.0f, 3.0f / 7.0f, 3.0f / 7.0f},
        {6, 0, -7.5f, 7.5f, 6.0f / 7.0f, 0.05f},
        {6, 6, 7.5f, 7.5f, 6.0f / 7.0f, 6.0f / 7.0f},
    };
    for (const Case& c : cases)
    {
        // Nine draws come before the spheres, the eight lighting passes and the display cube, and
        // the spheres follow row by row: row 3, column 3 is index 9 + 24 = 33.
        const DrawRecord& sphere = frame[9 + static_cast<size_t>(c.row * 7 + c.column)];
        SCOPED_TRACE(testing::Message() << "sphere " << c.row << ", " << c.column);
        EXPECT_EQ(sphere.material, "pbr");
        EXPECT_FLOAT_EQ(sphere.translation.x, c.x);
        EXPECT_FLOAT_EQ(sphere.translation.y, c.y);
        EXPECT_FLOAT_EQ(sphere.translation.z, 0.0f);
        EXPECT_FLOAT_EQ(sphere.metalness, c.metalness);
        EXPECT_FLOAT_EQ(sphere.roughness, c.roughness);
    }
    EXPECT_FLOAT_EQ(frame[58].translation.z, 30.0f) << "the torus";
    EXPECT_FLOAT_EQ(frame[59].translation.z, 40.0f) << "the box";
}

TEST_F(PBRSceneTest, PlacementsAreTranslationsAndTheDisplayCubeIsScaledAfterItsShift)
{
    using Placement = PBRScene::Placement;
    const auto apply = [](const TMatrix4<float>& m, TVector4<float> p) { return p * m; };
    const TMatrix4<float> cube = PBRScene::GetObjectTransform(Placement::DisplayCube, 0, 0);
    // With w = 1 the origin picks up the translation alone. As the scale of four also multiplies
    // the earlier shift, a centre at -80 corresponds to a shift of -20.
    const TVector4<float> centre = apply(cube, {0, 0, 0, 1});
    const TVector4<float> corner = apply(cube, {0.5f, 0.5f, 0.5f, 1});
    EXPECT_FLOAT_EQ(centre.z, -80.0f);
    // The corner lies half a unit from the centre, so a distance of 2 means a scale of four.
    EXPECT_FLOAT_EQ(corner.x - centre.x, 2.0f) << "four wide";
    EXPECT_FLOAT_EQ(corner.z - centre.z, 2.0f);
    EXPECT_FLOAT_EQ(apply(PBRScene::GetObjectTransform(Placement::Sphere, 2, 5), {0, 0, 0, 1}).x, 5.0f);
    EXPECT_FLOAT_EQ(apply(PBRScene::GetObjectTransform(Placement::Sphere, 2, 5), {0, 0, 0, 1}).y, -2.5f);
    const TMatrix4<float> other = PBRScene::GetObjectTransform(static_cast<Placement>(7), 1, 1);
    EXPECT_EQ(apply(other, {1, 2, 3, 1}).z, 3.0f) << "identity for an unknown kind";
}

TEST_F(PBRSceneTest, WithoutFloatCubeTexturesNothingIsComputedOrDrawnAndOneLineSaysSo)
{
    // Must be set before the scene is constructed, since the textures are created there. Only cube
    // textures in this one format are refused, which is why the BRDF target still exists below.
    fake->refuseTexture = [](const ke::graphics::TextureDesc& desc) {
        return desc.type == ke::graphics::TextureType::TextureCube && desc.format == ke::PixelFormat::RGBA32f;
    };
    PBRScene scene(*renderer->meshManager);
    // The logger folds the three lines in a row into one.
    EXPECT_EQ(CountLogged("Failed to create color attachment"), 1u);
    EXPECT_FALSE(scene.environmentTarget || scene.irradianceTarget || scene.prefilterTarget);
    EXPECT_TRUE(scene.brdfTarget);
    EXPECT_EQ(CountLogged("Failed to create texture named 'prefilter map' for the PBR test scene"), 1u);
    EXPECT_FALSE(scene.prefilterMap);
    EXPECT_TRUE(Frame(scene).empty());
    // The second frame is there for the log check: both frames draw nothing, yet the message is
    // expected once. Frame also expects UpdateViewport and Render to return true, so a missing
    // resource is not reported as a failed frame.
    EXPECT_TRUE(Frame(scene).empty());
    EXPECT_EQ(CountLogged("PBRScene: 'prefilter map' is missing; the scene is not drawn"), 1u);
    EXPECT_TRUE(PBRScene::LightingInputsPending()) << "nothing was computed";
}

// Lighting handed to the renderer for other PBR materials first: the scene
// still computes its own maps on its first frame, so its display cube
// shows an irradiance map that was drawn, and the renderer keeps the maps
// it was given.
TEST_F(PBRSceneTest, LightingGivenToTheRendererFirstLeavesTheSceneItsOwnMaps)
{
    ASSERT_TRUE(PBRScene::ProvideRendererLighting(*renderer));
    // Remembered by address, to show later that the scene's own lighting passes did not replace
    // the renderer's maps.
    const ke::renderer::IblMaps* given = renderer->iblMaps.get();
    PBRScene scene(*renderer->meshManager);
    Name(scene);
    const std::vector<DrawRecord> first = Frame(scene);
    // A count of 60 shows that handing lighting to the renderer left the pending flag set; had it
    // been cleared, the scene would draw 52 and show maps never rendered.
    ASSERT_EQ(first.size(), 60u);
    EXPECT_EQ(first[0].material, "equirect");
    EXPECT_EQ(first[1].target, scene.irradianceTarget.Get());
    ke::graphics::ShaderTextureBinding skybox;
    ASSERT_TRUE(ke::renderer::GetShaderConstantTexture(*scene.displayMaterial->FindValue("skybox"), skybox));
    EXPECT_EQ(skybox.texture, scene.irradianceTarget->GetAttachment(1ull << 3));
    EXPECT_EQ(renderer->iblMaps.get(), given);
    EXPECT_EQ(Frame(scene).size(), 52u);
}

TEST_F(PBRSceneTest, AMissingMaterialStopsTheSceneWithOneLine)
{
    // Dropping the asset database undoes the source registered in SetUp, so the scene constructed
    // next finds no material. Name is not needed here because no draw is expected.
    ke::asset::detail::ResetDatabase();
    PBRScene scene(*renderer->meshManager);
    EXPECT_FALSE(scene.material);
    EXPECT_TRUE(Frame(scene).empty());
    EXPECT_EQ(CountLogged("PBRScene: 'Materials/PBR/pbr_material' is missing; the scene is not drawn"), 1u);
}

} // namespace
