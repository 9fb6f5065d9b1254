/*
 * Drives a sky component through a scene and a renderer, checking which sky draws, what its saved
 * forms keep, what scripts can reach and when the procedural cube texture is painted. The fixtures
 * build on one another: SkyTest sets up a renderer on the null adapter, ProceduralSkyTest adds the
 * program's data as an asset source, and ProceduralSkyGLTest switches the adapter to OpenGL.
 * Drawing is observed from outside, through the viewport that RenderScene leaves on a sky's cube,
 * and painting through the number of log lines it writes. The global renderer, the asset database
 * and the display material are shared state, so the teardown order matters.
 */
#include "Scene/Component.h"

#include "Core/Asset/AssetSourceNames.h"
#include "Core/Asset/Assets.h"
#include "Core/File/XFile.h"
#include "Core/Lua/LuaRegCore.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/XNode/XNode.h"
#include "Graphics/Adapter.h"
#include "Graphics/GraphicsTypes.h"
#include "Graphics/Objects.h"
#include "Renderer/Context.h"
#include "Renderer/Material.h"
#include "Renderer/RenderTarget.h"
#include "Renderer/Renderer.h"
#include "Renderer/RendererEnums.h"
#include "Scene/LuaScene.h"
#include "Scene/SceneFixture.h"
#include "Scene/SkyboxObject.h"
#include "Support/TempDir.h"
#include "Support/Thrown.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <variant>
#include <vector>

namespace
{
// Publishes its renderer as the global one by raw pointer while keeping ownership itself, so that
// pointer has to be cleared before the renderer is destroyed.
class SkyTest : public ke::test::SceneFixture
{
protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        ke::graphics::RegisterGraphicsTypes();
        ke::renderer::RegisterRendererTypes();
        ke::graphics::AdapterDesc desc;
        desc.type = Device();
        desc.options.debugLevel = 0;
        renderer = ke::renderer::Renderer::Create(desc, dir.Path().generic_string(), nullptr, nullptr);
        // A fatal failure here keeps the test body from running, but TearDown still runs and has
        // to cope with a null renderer.
        ASSERT_NE(renderer, nullptr) << "no renderer on this device (Mesa's llvmpipe: packages libegl-dev, libgl-dev)";
        ke::renderer::SetRenderer(renderer.get());
        // The viewport's width of 64 is the value Drew looks for, so the two have to change
        // together.
        renderer->SetViewContext(0, ke::renderer::Context({0, 0, 64, 64}, TMatrix4<float>(),
                                                          TMatrix4<float>::Perspective(60.0f, 1.0f, 0.5f, 2000.0f),
                                                          TMatrix4<float>()));
    }
    // The base fixture comes down while the renderer still exists, and the global pointer is
    // cleared before the renderer goes, so it is not left dangling.
    void TearDown() override
    {
        SceneFixture::TearDown();
        ke::renderer::SetRenderer(nullptr);
        renderer.reset();
    }

    // Called from SetUp rather than from a constructor, so a derived fixture's override already
    // takes effect when the adapter is chosen.
    virtual ke::graphics::AdapterType Device() const { return ke::graphics::AdapterType::Null; }

    std::shared_ptr<ke::scene::Sky> AddSky(ke::scene::Object& object)
    {
        auto sky = scene->AddSkyComponent(&object);
        EXPECT_TRUE(sky->Attach());
        return sky;
    }

    // A sky drew when its cube took the view's 64 x 64 viewport; cleared
    // for the next call.
    static bool Drew(ke::scene::Sky& sky)
    {
        // Taken by reference so that the reset below reaches the cube's own viewport; on a copy, a
        // sky that drew once would go on reporting true. Several frames rendered before one call
        // count as one. The sky must be attached, because the cube is used without a null check.
        ke::graphics::Rect& rect = sky.GetSkyboxObject()->viewport.viewport;
        const bool drew = rect.width == 64;
        rect = ke::graphics::Rect();
        return drew;
    }

    // Declared before the renderer, and so destroyed after it: the directory was handed to
    // Renderer::Create.
    ke::test::TempDir dir;
    std::unique_ptr<ke::renderer::Renderer> renderer;
};

TEST_F(SkyTest, OnlyTheFirstQualifyingSkyDraws)
{
    // The first sky sits one level down, under A, while the second sits directly on B. A
    // breadth-first walk would reach B's sky first, so this shape tells the two orders apart.
    auto a = Make("A");
    auto b = Make("B");
    auto child = Make("Child", a.get());
    auto first = AddSky(*child);
    auto second = AddSky(*b);
    scene->RenderScene(0);
    // Depth first: A's child comes before B.
    EXPECT_TRUE(Drew(*first));
    EXPECT_FALSE(Drew(*second));

    // Its own active flag does not count; the render flag and the object's
    // activity do.
    first->SetActive(false);
    scene->RenderScene(0);
    EXPECT_TRUE(Drew(*first));
    first->render = false;
    scene->RenderScene(0);
    EXPECT_FALSE(Drew(*first));
    EXPECT_TRUE(Drew(*second));
    // The flag is restored first, so that the inactive parent is the one thing left to disqualify
    // this sky. The sky sits on the child, which shows that a parent's inactivity counts too.
    first->render = true;
    a->SetActive(false);
    scene->RenderScene(0);
    EXPECT_FALSE(Drew(*first));
    EXPECT_TRUE(Drew(*second));
}

TEST_F(SkyTest, AttachMakesTheCubeAndDetachResets)
{
    // This sky belongs to no object. Parameters set before Attach survive it, a second Attach is
    // refused, and Detach drops the cube and puts the parameters and the rotation back to their
    // defaults.
    ke::scene::Sky sky;
    ke::scene::SkyParams params;
    params.sunAltitude = 10.0f;
    sky.SetParams(params);
    sky.SetYRotationDegrees(90.0f);
    EXPECT_NEAR(sky.GetYRotationDegrees(), 90.0f, 1e-4f);
    ASSERT_TRUE(sky.Attach());
    EXPECT_FALSE(sky.Attach());
    ke::scene::SkyboxObject* cube = sky.GetSkyboxObject();
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(cube->name, "SkyboxObject");
    EXPECT_EQ(cube->vertexBuffer.name, "VB-SkyBox");
    ASSERT_NE(cube->GetVertexBuffer(), nullptr);
    // Six faces of two triangles with three vertices make 36. The 432 bytes checked next come to
    // 12 per vertex, the size of three floats.
    EXPECT_EQ(cube->vertexBuffer.view.vertexCount, 36u);
    EXPECT_EQ(cube->vertexBuffer.dataStreams[0]->capacity, 432u);
    EXPECT_EQ(sky.GetParams().sunAltitude, 10.0f);
    EXPECT_GT(sky.GetMemorySize(), sizeof(ke::scene::Sky) + 432u);
    sky.Detach();
    EXPECT_EQ(sky.GetSkyboxObject(), nullptr);
    EXPECT_EQ(sky.GetParams().sunAltitude, 45.0f);
    EXPECT_EQ(sky.GetYRotationDegrees(), 0.0f);
}

TEST_F(SkyTest, SavedFormsKeepTheTwoFlags)
{
    ke::scene::Sky sky;
    sky.render = false;
    sky.proceduralSky = true;
    ke::XFile bytes;
    sky.XSave(bytes);
    // The first four bytes are the type tag at offset 0 and the version at offset 2, the two
    // places patched further down. The last two are the flags, with proceduralSky at the very end.
    ASSERT_EQ(bytes.data.size(), 4u + 21u + 2u);
    ke::scene::Sky copy;
    ke::XFile reader;
    reader.data = bytes.data;
    copy.XLoad(reader);
    EXPECT_FALSE(copy.render);
    EXPECT_TRUE(copy.proceduralSky);

    // A version 1 record is one byte shorter and has no proceduralSky, which then stays at its
    // default of false. The version has to be patched as well: the same 26 bytes under their
    // original version are the last cut of the loop below, which throws.
    ke::XFile old;
    old.data = bytes.data.substr(0, bytes.data.size() - 1);
    old.PatchUInt16(2, 1);
    ke::scene::Sky fresh;
    fresh.XLoad(old);
    EXPECT_FALSE(fresh.proceduralSky);
    // Runs from an empty file to one byte short of the full 27, so a record that ends at any point
    // is reported as a failed load.
    for (size_t cut = 0; cut < bytes.data.size(); ++cut)
    {
        ke::XFile part;
        part.data = bytes.data.substr(0, cut);
        EXPECT_EQ(ke::test::ThrownMessage([&] { copy.XLoad(part); }), "XFile: File data load failed.") << cut;
    }
    ke::XFile wrongTag;
    wrongTag.data = bytes.data;
    wrongTag.PatchUInt16(0, 701);
    EXPECT_EQ(ke::test::ThrownMessage([&] { copy.XLoad(wrongTag); }),
              "XFile: LoadTypeVer: Serializable type mismatch.");
    ke::XFile wrongVersion;
    wrongVersion.data = bytes.data;
    wrongVersion.PatchUInt16(2, 3);
    EXPECT_EQ(ke::test::ThrownMessage([&] { copy.XLoad(wrongVersion); }),
              "XFile: LoadTypeVer: Serializable version mismatch.");

    XNode node;
    sky.XSer(node);
    // XSer works in both directions and the node's loading flag picks one, so the tree just
    // written can be read back from the same node.
    node.loading = true;
    ke::scene::Sky fromTree;
    fromTree.XSer(node);
    EXPECT_FALSE(fromTree.render);
    EXPECT_TRUE(fromTree.proceduralSky);
    // A node without the sky's entries leaves the fields as they were, here at the defaults of a
    // new sky.
    XNode bare;
    bare.loading = true;
    ke::scene::Sky untouched;
    untouched.XSer(bare);
    EXPECT_TRUE(untouched.render);
    EXPECT_FALSE(untouched.proceduralSky);
}

// The scene's classes alone pass the binding check as far as the sky goes:
// the texture type it names is bound before it.
TEST_F(SkyTest, TheSkysTextureTypeIsBoundBeforeTheSky)
{
    ke::renderer::RegisterRendererTypes();
    ke::lua::State lua;
    ke::LuaDocClass::LuaDocBegin();
    ke::LuaReg_Core(lua, false);
    ke::scene::LuaRegSceneClasses(lua);
    try
    {
        ke::LuaDocClass::LuaDocEnd();
    }
    catch (const std::exception&)
    {
        // Other classes the scene documents belong to later subsystems.
    }
    // The check may also throw over other types, so the exception says nothing about the sky; the
    // logged type name does. Reading an enum value from a script then shows that the type is
    // really bound.
    EXPECT_FALSE(Logged("Lua reg. invalid type: SkyTextureType")) << "the check names the type";
    const ke::lua::ProtectedResult dome = lua.Run("return SkyTextureType.Dome", "=test");
    ASSERT_TRUE(dome.ok) << dome.error;
    EXPECT_EQ(dome.values.front().As<int64_t>(), 2);
}

TEST_F(SkyTest, LuaMembers)
{
    auto object = Make("Sky");
    auto sky = AddSky(*object);
    ke::lua::State lua;
    // The chunks below call string.format and tostring, which come from Lua's standard libraries.
    luaL_openlibs(lua.Lua());
    ke::LuaReg_Core(lua, false);
    ke::scene::LuaRegSceneClasses(lua);
    lua.Set("s", sky);
    // Gives back the first result as a string, an empty string when the chunk returns nothing, or
    // the error text when it fails, so success and failure can both be checked by comparing
    // strings.
    const auto run = [&](const std::string& chunk) {
        ke::lua::ProtectedResult result = lua.Run(chunk, "=test");
        return result.ok ? (result.values.empty() ? std::string() : result.values.front().As<std::string>())
                         : result.error;
    };
    EXPECT_EQ(run("return string.format('%g %g %g %g %g %g', s.cloudScale, s.cloudOffset, s.cloudSlope,"
                  " s.sunAzimuth, s.sunAltitude, s.mieCoeff)"),
              "0.15 -0.5 5 45 45 4e-05");
    EXPECT_EQ(run("s.sunAltitude = 5; s.rayleighCoeff = Vec3(1, 2, 3); s.yRotationAngle = 90\n"
                  "return string.format('%g %g %.3f', s.sunAltitude, s.rayleighCoeff.y, s.yRotationAngle)"),
              "5 2 90.000");
    EXPECT_EQ(run("s.render = false; s.proceduralSky = true; return tostring(s.render) .. tostring(s.proceduralSky)"),
              "falsetrue");
    EXPECT_EQ(run("s:LoadSkyTexture('sky.png', SkyTextureType.Dome, Color(1, 1, 1, 1), 2); return 'ok'"), "ok");
    // An empty table is no colour. The message is searched for rather than compared whole, so text
    // around it does not matter.
    EXPECT_NE(run("s:LoadSkyTexture('sky.png', 1, {}, 2)").find("expected Color, Vec4 or Vec3"), std::string::npos);
    EXPECT_EQ(sky->GetParams().sunAltitude, 5.0f);
    // Both the local pointer and the script's global still refer to the component after its
    // removal. Reads, writes and method calls from Lua must then raise an error instead of working
    // on a removed component.
    object->RemoveComponent(sky.get());
    for (const char* member : {"return s.cloudScale", "s.render = true", "return s.yRotationAngle",
                               "s:LoadSkyTexture('a', 1, Color(1, 1, 1, 1), 1)"})
        EXPECT_NE(run(member).find("Component is destroyed"), std::string::npos) << member;
    lua.Set("s", ke::lua::Nil{});
}

// With the built-in sky materials the program ships.
class ProceduralSkyTest : public SkyTest
{
protected:
    void SetUp() override
    {
        SkyTest::SetUp();
        // Has to come before a sky is attached: the tests expect both materials on the cube as
        // soon as AddSky returns.
        ke::Assets::AddSource(KE_DATA_FOLDER, ke::kAppDataSource, false, false, true, true);
    }
    // Repeats the steps of SkyTest::TearDown instead of calling it, because the render target and
    // the asset database have to be released after the scene but before the renderer.
    void TearDown() override
    {
        SceneFixture::TearDown();
        if (target)
        {
            // The target is unbound before the pipeline states made for it and the target itself
            // are released, so the renderer is not left with a target that is gone.
            renderer->SetRenderTarget(nullptr);
            renderer->ReleasePipelineStates(target->layerTargets[0].Get());
            renderer->RemoveRenderTarget(target);
            target.reset();
        }
        // The materials hold adapter objects: they go before the renderer.
        ke::asset::detail::ResetDatabase();
        ke::renderer::SetRenderer(nullptr);
        renderer.reset();
    }

    // Null when the material has no value of that name and also when the value is of another kind,
    // since get_if then yields null. The pointer is not owning and serves for comparing identity.
    static ke::graphics::ITexture* Bound(const ke::renderer::Material& material)
    {
        const auto found = material.values.find("skyboxTex");
        const auto* pair = found == material.values.end()
                               ? nullptr
                               : std::get_if<ke::renderer::CountedTexturePair>(&found->second);
        return pair ? pair->texture.Get() : nullptr;
    }
    // Counts over the whole log, so tests compare it with a running total rather than with a count
    // per frame.
    size_t Paintings() const { return CountLogged("generating skybox cube texture"); }

    std::shared_ptr<ke::renderer::RenderTarget> target;
};

TEST_F(ProceduralSkyTest, PaintsOnceAfterTheSwitchAndAfterEachChange)
{
    auto object = Make("Sky");
    auto sky = AddSky(*object);
    ke::scene::SkyboxObject* cube = sky->GetSkyboxObject();
    ASSERT_NE(cube->material, nullptr);
    ASSERT_NE(cube->proceduralMaterial, nullptr);
    // Static: the display material's own texture, no cube texture made.
    EXPECT_NE(cube->material->FindUniform("skyboxTex"), nullptr);
    scene->RenderScene(0);
    EXPECT_TRUE(Drew(*sky));
    EXPECT_EQ(cube->cubeTexture.Get(), nullptr);
    EXPECT_EQ(Paintings(), 0u);

    // The switch creates the cube texture and binds it at once, but the painting waits for the
    // next RenderScene.
    sky->SetProcedural(true);
    ASSERT_NE(cube->cubeTexture.Get(), nullptr);
    const ke::graphics::TextureDesc& desc = *cube->cubeTexture->GetDesc();
    EXPECT_EQ(desc.type, ke::graphics::TextureType::TextureCube);
    EXPECT_EQ(desc.width, 2048u);
    EXPECT_EQ(desc.layerCount, 6u);
    for (const auto& face : cube->faceTargets)
        EXPECT_NE(face.Get(), nullptr);
    EXPECT_EQ(Bound(*cube->material), cube->cubeTexture.Get());
    scene->RenderScene(0);
    scene->RenderScene(0);
    EXPECT_TRUE(Drew(*sky));
    EXPECT_EQ(Paintings(), 1u);
    EXPECT_TRUE(Logged("generating skybox cube texture mCloudScale = 0.15, mCloudOffset = -0.5, mCloudSlope = 5, "
                       "mSunAzimuth = 45, mSunAltitude = 45, mRayleighCoeff = [5.5e-06, 1.3e-05, 2.24e-05], "
                       "mMieCoeff = 4e-05"));

    // The rotation applies when drawing and repaints nothing.
    sky->SetYRotationDegrees(90.0f);
    scene->RenderScene(0);
    EXPECT_EQ(Paintings(), 1u);

    // Each change paints once more with the new values: the daylight term
    // runs from -0.1 at the horizon to 1.0 ten degrees above it.
    const struct
    {
        float altitude;
        float daylight;
    } days[] = {{0.0f, -0.1f}, {5.0f, 0.45f}, {10.0f, 1.0f}, {-30.0f, -0.1f}, {60.0f, 1.0f}};
    size_t expected = 1;
    for (const auto& day : days)
    {
        ke::scene::SkyParams params = sky->GetParams();
        params.sunAltitude = day.altitude;
        // Azimuth and Mie coefficient differ from their defaults of 45 and 4e-05, so values left
        // over from the first painting would show. At 90 degrees the sun's z is zero and x is the
        // cosine of the altitude: 60 degrees gives about (0.5, 0.866, 0).
        params.sunAzimuth = 90.0f;
        params.mieCoeff = 1e-4f;
        sky->SetParams(params);
        scene->RenderScene(0);
        scene->RenderScene(0);
        // The second frame repeats the same parameters, so the total may rise by just one per
        // pass, from 1 to 6.
        EXPECT_EQ(Paintings(), ++expected) << day.altitude;
        const auto& values = cube->proceduralMaterial->values;
        const auto& shade = std::get<TVector4<float>>(values.at("params"));
        EXPECT_NEAR(shade.w, day.daylight, 1e-6f) << day.altitude;
        EXPECT_EQ(shade.x, 0.15f);
        const float a = day.altitude * 0.017453292f;
        const auto& sun = std::get<TVector3<float>>(values.at("uSunPos"));
        EXPECT_NEAR(sun.x, std::cos(a), 1e-5f);
        EXPECT_NEAR(sun.y, std::sin(a), 1e-5f);
        EXPECT_NEAR(sun.z, 0.0f, 1e-5f);
        EXPECT_EQ(std::get<TVector4<float>>(values.at("RayleighMieCoeff")).w, 1e-4f);
        EXPECT_TRUE(values.contains("cubeFaceView"));
    }

    // Back to static: the binding goes and nothing is painted any more.
    sky->SetProcedural(false);
    EXPECT_EQ(Bound(*cube->material), nullptr);
    ke::scene::SkyParams params = sky->GetParams();
    params.cloudScale = 0.3f;
    // A parameter change would cause a painting in procedural mode; here the total has to stay
    // where the loop left it.
    sky->SetParams(params);
    scene->RenderScene(0);
    EXPECT_EQ(Paintings(), expected);
    EXPECT_TRUE(Drew(*sky));
}

// A sky that goes takes its own texture off the shared display material, and
// only its own.
TEST_F(ProceduralSkyTest, AGoingSkyUnbindsOnlyItsOwnTexture)
{
    auto first = AddSky(*Make("First"));
    first->SetProcedural(true);
    auto second = AddSky(*Make("Second"));
    second->SetProcedural(true);
    // The reference is used after both cubes are gone, so the test relies on the material
    // outliving them.
    ke::renderer::Material& display = *second->GetSkyboxObject()->material;
    ke::graphics::ITexture* secondTexture = second->GetSkyboxObject()->cubeTexture.Get();
    ASSERT_EQ(Bound(display), secondTexture);
    // The material shows the second sky's texture by now, because the later binding replaced the
    // first. Clearing it without comparing textures would blank a sky that is still there.
    first->Detach();
    EXPECT_EQ(Bound(display), secondTexture);
    second->Detach();
    EXPECT_EQ(Bound(display), nullptr);
    // Attaching again starts from the defaults and applies the flag.
    ASSERT_TRUE(second->Attach());
    EXPECT_EQ(second->GetParams().sunAltitude, 45.0f);
    EXPECT_NE(Bound(display), nullptr);
}

TEST_F(ProceduralSkyTest, ARemovedSkyThatScriptsHoldLetsGoOfItsTexture)
{
    auto object = Make("Removed");
    auto sky = AddSky(*object);
    sky->SetProcedural(true);
    ke::renderer::Material& display = *sky->GetSkyboxObject()->material;
    ASSERT_NE(Bound(display), nullptr);
    // The local pointer keeps the component alive, so its destructor cannot have done the
    // unbinding; the removal itself has to.
    ASSERT_TRUE(object->RemoveComponent(sky.get()));
    EXPECT_EQ(sky->GetSkyboxObject(), nullptr);
    EXPECT_EQ(Bound(display), nullptr) << "the next sky would show the removed one's cube";
}

// On OpenGL (Mesa's llvmpipe) the painting runs on the device: once over
// two frames, leaving a side face with sky above and ground below.
class ProceduralSkyGLTest : public ProceduralSkyTest
{
protected:
    // Without an OpenGL device the setup's assertion fails the test rather than skipping it.
    ke::graphics::AdapterType Device() const override { return ke::graphics::AdapterType::GL; }
};

TEST_F(ProceduralSkyGLTest, PaintsTheFacesOnTheDeviceOnce)
{
    target = renderer->CreateRenderTarget("sky test", 3, 64, 64, 1, {ke::PixelFormat::RGBA8888});
    ASSERT_NE(target, nullptr);
    renderer->SetRenderTarget(target->layerTargets[0].Get());
    auto sky = AddSky(*Make("Sky"));
    sky->SetProcedural(true);
    scene->RenderScene(0);
    scene->RenderScene(0);
    EXPECT_TRUE(Drew(*sky));
    EXPECT_EQ(Paintings(), 1u);
    EXPECT_TRUE(Logged("generating skybox cube texture mCloudScale = 0.15, mCloudOffset = -0.5, mCloudSlope = 5, "
                       "mSunAzimuth = 45, mSunAltitude = 45, mRayleighCoeff = [5.5e-06, 1.3e-05, 2.24e-05], "
                       "mMieCoeff = 4e-05"));

    // The +x face looks at the horizon: sky at one edge, ground at the
    // other. Read back from the device, each texel's red, green and blue.
    const uint32_t size = ke::scene::SkyboxObject::kCubeSize;
    std::vector<uint8_t> face(size_t(size) * size * 4);
    const auto texel = [&](uint32_t x, uint32_t y) {
        // Rows follow one another without padding, four bytes to a texel: with a size of 2048,
        // texel (1024, 1) starts at (2048 + 1024) * 4 = 12288.
        const size_t at = (size_t(y) * size + x) * 4;
        return std::array<int, 3>{face[at], face[at + 1], face[at + 2]};
    };
    // Overwrites the buffer on each call, so texel sees the latest image. It has to follow
    // RenderScene, where a changed sky is painted.
    const auto readFace = [&] {
        const ke::graphics::TextureRegion region{0, size, 0, size, 0, 1};
        EXPECT_TRUE(renderer->adapter->ReadTexture(sky->GetSkyboxObject()->cubeTexture.Get(), &region, 0, 1,
                                                   ke::PixelFormat::Unknown, face.data(), 0));
    };
    readFace();
    const auto edge = texel(size / 2, 0);
    const auto otherEdge = texel(size / 2, size - 1);
    EXPECT_NE(edge, otherEdge);

    // The parameters reach the device's painting: the sky at the horizon is
    // brighter with the sun ten degrees up than with the sun on it.
    const auto brightness = [](const std::array<int, 3>& rgb) { return rgb[0] + rgb[1] + rgb[2]; };
    int brightnessAt[2] = {};
    for (int i = 0; i < 2; ++i)
    {
        ke::scene::SkyParams params = sky->GetParams();
        // Both altitudes differ from the one before, 45 and then 0, so each pass repaints; with
        // the first painting that makes the three counted below.
        params.sunAltitude = i == 0 ? 0.0f : 10.0f;
        sky->SetParams(params);
        scene->RenderScene(0);
        readFace();
        // The two samples lie 64 rows either side of the middle, one in the sky and one in the
        // ground. Taking the brighter spares the test from knowing which way up the face is
        // stored.
        brightnessAt[i] =
            std::max(brightness(texel(size / 2, size / 2 - 64)), brightness(texel(size / 2, size / 2 + 64)));
    }
    EXPECT_EQ(Paintings(), 3u);
    EXPECT_LT(brightnessAt[0], brightnessAt[1]);
}
} // namespace
