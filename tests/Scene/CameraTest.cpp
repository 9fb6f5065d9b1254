/*
 * Checks a scene camera against GLM and against tables of expected values: projection matrix,
 * screen and ray conversions, setters, saved forms and Lua bindings. Each test gets a new camera
 * on an object named Eye, whose projection starts at 60 degrees, aspect ratio 1, near 0.5 and far
 * 2000. Tests that need a moved and turned camera call Pose first, and GlmView then derives GLM's
 * view matrix from the object's current world matrix. One test also makes the camera active, to
 * follow its changes into the scene view.
 */
#include "Scene/Component.h"

#include "Core/File/XFile.h"
#include "Core/Lua/LuaRegCore.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/XNode/XNode.h"
#include "Scene/LuaScene.h"
#include "Scene/SceneFixture.h"
#include "Scene/Transform.h"
#include "Support/Thrown.h"

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_projection.hpp>
#include <glm/glm.hpp>

#include <cmath>
#include <string>

namespace
{
using Vec3 = TVector3<float>;

class CameraTest : public ke::test::SceneFixture
{
protected:
    void SetUp() override
    {
        // The base must run first, since Make and scene come from it.
        SceneFixture::SetUp();
        object = Make("Eye");
        camera = scene->AddCameraComponent(object.get());
    }

    // A pose away from the axes, so no sign or order error hides.
    void Pose()
    {
        object->GetTransform()->SetLocalPosition({3.0f, -2.0f, 5.0f});
        object->GetTransform()->SetLocalEulerAngles({20.0f, -35.0f, 10.0f});
    }

    // The view matrix is the inverse of the object's world matrix, so the result follows the
    // current pose; call it after Pose, not before.
    glm::mat4 GlmView() const
    {
        // Our rows are GLM's columns.
        const auto& m = object->GetTransform()->GetWorldMatrix();
        // GLM may leave a default-constructed matrix uninitialised, which is harmless here because
        // the loops write all 16 elements before the inverse reads them.
        glm::mat4 world;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                world[r][c] = m(r, c);
        return glm::inverse(world);
    }

    std::shared_ptr<ke::scene::Object> object;
    std::shared_ptr<ke::scene::Camera> camera;
};

TEST_F(CameraTest, ProjectionEqualsGlmPerspective)
{
    // GetProjection's result is edited as a local value and handed back through SetProjection, so
    // this path does not use the camera's own range-checked setters.
    auto projection = camera->GetProjection();
    projection.SetFovY(47.0f);
    projection.SetAspectRatio(1.6f);
    projection.SetNear(0.25f);
    projection.SetFar(900.0f);
    camera->SetProjection(projection);
    // With these numbers the vertical scale is 1 / tan(23.5 degrees), about 2.30, and the
    // horizontal one is that divided by 1.6, about 1.44. The tolerance below is relative for
    // entries above 1 and absolute for smaller ones.
    const glm::mat4 expected = glm::perspectiveRH_NO(glm::radians(47.0f), 1.6f, 0.25f, 900.0f);
    ke::CameraProjection copy = camera->GetProjection();
    const auto& m = copy.GetMatrix();
    // Row vectors here, column vectors in GLM: row r of ours is GLM's column r.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(m(r, c), expected[r][c], 1e-5f * std::max(1.0f, std::abs(expected[r][c]))) << r << c;
}

TEST_F(CameraTest, ConversionsMatchGlmProjectAndUnproject)
{
    Pose();
    // These are the camera's default values, written out by hand; a change of the defaults must be
    // repeated here or the comparison fails.
    const glm::mat4 proj = glm::perspectiveRH_NO(glm::radians(60.0f), 1.0f, 0.5f, 2000.0f);
    // A viewport of one by one makes GLM's window coordinates run from 0 to 1, the same range as
    // the camera's screen coordinates.
    const glm::vec4 viewport(0.0f, 0.0f, 1.0f, 1.0f);
    const Vec3 points[] = {{1.0f, 0.0f, -4.0f}, {-3.0f, 2.0f, -9.0f}, {6.0f, -1.0f, 0.0f}, {2.5f, -2.0f, -20.0f}};
    for (const Vec3& p : points)
    {
        const Vec3 s = camera->WorldToScreen3f(p);
        const glm::vec3 g = glm::projectNO(glm::vec3(p.x, p.y, p.z), GlmView(), proj, viewport);
        // The three -1 values together mark a point that has no screen position. A depth of -1
        // alone is a valid result on the near plane, so all three are tested.
        if (s.x == -1.0f && s.y == -1.0f && s.z == -1.0f)
            continue; // behind the camera: GLM has no such answer
        EXPECT_NEAR(s.x, g.x, 1e-4f);
        // GLM counts y upwards from the bottom and the camera counts it downwards from the top.
        // Depth differs too: GLM gives 0 to 1, so 0.75 there is 0.5 in the camera's range of -1 to
        // 1.
        EXPECT_NEAR(s.y, 1.0f - g.y, 1e-4f);
        EXPECT_NEAR(s.z, g.z * 2.0f - 1.0f, 1e-4f);

        const Vec3 ray = camera->ScreenToWorldRay({s.x, s.y});
        // Every depth on one screen point lies on the same line through the eye, so 0.5 is an
        // arbitrary choice. Subtracting the eye position and normalising leaves the direction to
        // compare with the ray.
        const glm::vec3 at = glm::unProjectNO(glm::vec3(g.x, g.y, 0.5f), GlmView(), proj, viewport);
        const Vec3 eye = object->GetTransform()->GetWorldPosition();
        const glm::vec3 dir = glm::normalize(at - glm::vec3(eye.x, eye.y, eye.z));
        EXPECT_NEAR(ray.x, dir.x, 1e-4f);
        EXPECT_NEAR(ray.y, dir.y, 1e-4f);
        EXPECT_NEAR(ray.z, dir.z, 1e-4f);
    }
}

TEST_F(CameraTest, EdgeCases)
{
    struct Case
    {
        Vec3 point;
        Vec3 expected; // NaN: only checked to lie within -1 .. 1
        int visible; // -1: on a clip plane, where rounding decides
    };
    // One NaN serves two purposes: as an expected depth it means "not compared exactly", and as a
    // point's coordinate it is the bad input under test.
    const float any = std::nanf("");
    // The camera is still unposed here and looks along -Z. At distance 10 the depth is 2000.5 /
    // 1999.5 - 2000 / (1999.5 * 10), about 0.9005, so inside the range; at 0.5 and 2000 the same
    // formula gives -1 and 1. A point at the eye itself has no projection and gets the same answer
    // as one behind.
    const Case cases[] = {
        {{0.0f, 0.0f, -10.0f}, {0.5f, 0.5f, any}, 1},
        {{0.0f, 0.0f, 10.0f}, {-1.0f, -1.0f, -1.0f}, 0},
        {{0.0f, 0.0f, -0.5f}, {0.5f, 0.5f, -1.0f}, -1},
        {{0.0f, 0.0f, -2000.0f}, {0.5f, 0.5f, 1.0f}, -1},
        {{0.0f, 0.0f, 0.0f}, {-1.0f, -1.0f, -1.0f}, 0},
        {{any, 0.0f, -1.0f}, {-1.0f, -1.0f, -1.0f}, 0},
    };
    for (const Case& c : cases)
    {
        const Vec3 s = camera->WorldToScreen3f(c.point);
        EXPECT_NEAR(s.x, c.expected.x, 1e-5f) << c.point.z;
        EXPECT_NEAR(s.y, c.expected.y, 1e-5f) << c.point.z;
        if (std::isnan(c.expected.z))
        {
            // A NaN depth would fail both comparisons, so this also proves that the result is a
            // number.
            EXPECT_TRUE(s.z > -1.0f && s.z < 1.0f);
        }
        else
        {
            EXPECT_NEAR(s.z, c.expected.z, 1e-4f) << c.point.z;
        }
        if (c.visible >= 0)
        {
            EXPECT_EQ(camera->IsPointVisible(c.point), c.visible == 1) << c.point.z;
        }
    }

    // The table above relies on the unposed camera, so the pose has to come after the loop.
    Pose();
    const Vec3 ray = camera->ScreenToWorldRay({0.5f, 0.5f});
    // The middle of the screen must look straight along the object's own -Z axis, whatever its
    // rotation.
    const Vec3 forward = object->GetTransform()->LocalToWorldVec({0.0f, 0.0f, -1.0f});
    EXPECT_NEAR(ray.x, forward.x, 1e-5f);
    EXPECT_NEAR(ray.y, forward.y, 1e-5f);
    EXPECT_NEAR(ray.z, forward.z, 1e-5f);

    // Without a transform (the root has none) every conversion gives zeros.
    auto loose = scene->AddCameraComponent(&Root());
    EXPECT_EQ(loose->WorldToScreen3f({0.0f, 0.0f, -1.0f}), (Vec3{0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(loose->ScreenToWorldRay({0.5f, 0.5f}), (Vec3{0.0f, 0.0f, 0.0f}));
}

TEST_F(CameraTest, SettersIgnoreOutOfRangeValuesAndReachTheView)
{
    // Needed for the checks on view and for SetViewportSize below, which are expected to follow
    // the active camera.
    scene->SetActiveCamera(camera);
    struct Case
    {
        float fovY;
        float expected;
    };
    // The accepted 90 has to stay last: the refused values before it expect the default 60 to be
    // still in place.
    for (const Case& c : {Case{180.0f, 60.0f}, Case{0.0f, 60.0f}, Case{-10.0f, 60.0f}, Case{std::nanf(""), 60.0f},
                          Case{90.0f, 90.0f}})
    {
        camera->SetFovY(c.fovY);
        EXPECT_EQ(camera->GetProjection().GetFovY(), c.expected) << c.fovY;
    }
    // Zero and negative distances are refused, so the defaults 0.5 and 2000 remain.
    camera->SetNear(0.0f);
    camera->SetFar(-5.0f);
    EXPECT_EQ(camera->GetProjection().GetNear(), 0.5f);
    EXPECT_EQ(camera->GetProjection().GetFar(), 2000.0f);
    camera->SetNear(3000.0f); // near beyond far is not checked
    EXPECT_EQ(camera->GetProjection().GetNear(), 3000.0f);
    // The active camera's changes reach the scene view at once.
    EXPECT_EQ(view.GetProjection().GetFovY(), 90.0f);
    EXPECT_EQ(view.GetProjection().GetNear(), 3000.0f);

    // 1920 / 1080 is 1.7777778; the camera takes its aspect ratio from the viewport without a call
    // of its own.
    scene->SetViewportSize(1920.0f, 1080.0f);
    EXPECT_FLOAT_EQ(camera->GetProjection().GetAspectRatio(), 1.7777778f);
}

TEST_F(CameraTest, SavedFormsKeepTheProjection)
{
    camera->SetFovY(75.0f);
    camera->SetFar(500.0f);
    ke::XFile bytes;
    camera->XSave(bytes);
    // The first 4 bytes are the type tag and version, two bytes each. The last 20 start at offset
    // 25 with a tag and version of their own, followed by 16 bytes of data.
    ASSERT_EQ(bytes.data.size(), 4u + 21u + 20u);
    ke::scene::Camera copy;
    ke::XFile reader;
    reader.data = bytes.data;
    copy.XLoad(reader);
    EXPECT_EQ(copy.GetProjection().GetFovY(), 75.0f);
    EXPECT_EQ(copy.GetProjection().GetFar(), 500.0f);

    // Each proper prefix, from 0 to 44 bytes, must fail with the same message, so no cut may pass
    // as a shorter valid record.
    for (size_t cut = 0; cut < bytes.data.size(); ++cut)
    {
        ke::XFile part;
        part.data = bytes.data.substr(0, cut);
        EXPECT_EQ(ke::test::ThrownMessage([&] { copy.XLoad(part); }), "XFile: File data load failed.") << cut;
    }
    struct Case
    {
        size_t offset;
        uint16_t value;
        const char* text;
    };
    // Offsets 0 and 2 hit the outer tag and version, 25 and 27 the inner ones. Only one field is
    // changed per case, so the message shows which check refused it.
    const Case cases[] = {
        {0, 704, "XFile: LoadTypeVer: Serializable type mismatch."},
        {2, 2, "XFile: LoadTypeVer: Serializable version mismatch."},
        {25, 130, "XFile: LoadTypeVer: Serializable type mismatch."},
        {27, 2, "XFile: LoadTypeVer: Serializable version mismatch."},
    };
    for (const Case& c : cases)
    {
        ke::XFile bad;
        bad.data = bytes.data;
        bad.PatchUInt16(c.offset, c.value);
        EXPECT_EQ(ke::test::ThrownMessage([&] { copy.XLoad(bad); }), c.text) << c.offset;
    }

    XNode saved;
    saved.loading = false;
    camera->XSer(saved);
    // An ASSERT, because the child is dereferenced below.
    ASSERT_NE(saved.FindChild("Frustum"), nullptr);
    // A loaded tree has the flag on every node.
    saved.loading = true;
    saved.FindChild("Frustum")->loading = true;
    ke::scene::Camera fromTree;
    fromTree.XSer(saved);
    EXPECT_EQ(fromTree.GetProjection().GetFovY(), 75.0f);
    // A loading node without children leaves the defaults untouched.
    XNode bare;
    bare.loading = true;
    ke::scene::Camera defaults;
    defaults.XSer(bare);
    EXPECT_EQ(defaults.GetProjection().GetFovY(), 60.0f);
    EXPECT_EQ(defaults.GetProjection().GetFar(), 2000.0f);
}

TEST_F(CameraTest, LuaMembers)
{
    ke::lua::State lua;
    luaL_openlibs(lua.Lua());
    ke::LuaReg_Core(lua, false);
    ke::scene::LuaRegSceneClasses(lua);
    lua.Set("cam", camera);
    lua.Set("same", camera);
    // Gives the first returned value as text, or the error message if the chunk failed, so the
    // same helper serves checks for results and for errors.
    const auto run = [&](const std::string& chunk) {
        ke::lua::ProtectedResult result = lua.Run(chunk, "=test");
        return result.ok ? (result.values.empty() ? std::string() : result.values.front().As<std::string>())
                         : result.error;
    };
    EXPECT_EQ(run("return string.format('%g %g %g %g', cam.fovY, cam.zNear, cam.zFar, cam.aspectRatio)"),
              "60 0.5 2000 1");
    // 200 is ignored as in the C++ setter, without a Lua error that would stop the chunk before 90
    // is set.
    EXPECT_EQ(run("cam.fovY = 200; cam.fovY = 90; return tostring(cam.fovY)"), "90.0");
    EXPECT_EQ(run("local s = cam:WorldToScreen(Vec3(0, 0, -10)); return string.format('%g %g', s.x, s.y)"),
              "0.5 0.5");
    EXPECT_EQ(run("return tostring(cam:IsPointVisible(Color(0, 0, -10, 1)))"), "true");
    EXPECT_EQ(run("return tostring(cam == same)"), "true");
    // Any other userdata is simply unequal.
    auto other = Make("Other");
    lua.Set("other", other->AddComponentRaw(701));
    for (const char* compare : {"cam == other", "cam == cam.object", "cam == Vec3(0, 0, 0)"})
        EXPECT_EQ(run(std::string("return tostring(") + compare + ")"), "false") << compare;
    lua.Set("other", ke::lua::Nil{});
    EXPECT_NE(run("return cam:WorldToScreen({})").find("expected Vec3, Vec4 or Color"), std::string::npos);
    // The fixture's shared pointer still keeps the camera in memory, so the errors below come from
    // its removal from the object, not from a dead pointer.
    object->RemoveComponent(camera.get());
    for (const char* member : {"return cam.fovY", "cam.zFar = 3", "return cam:WorldToScreen3f(Vec3(0, 0, 0))",
                               "return cam:ScreenToWorldRay(Vec2(0, 0))", "return cam.aspectRatio"})
        EXPECT_NE(run(member).find("Component is destroyed"), std::string::npos) << member;
    lua.Set("cam", ke::lua::Nil{});
    lua.Set("same", ke::lua::Nil{});
}
// The generated API lists the camera's own properties, after the base
// ones, with the types and flags its documentation gives them.
TEST_F(CameraTest, DocumentsItsOwnProperties)
{
    ke::lua::State lua;
    luaL_openlibs(lua.Lua());
    ke::LuaDocClass::LuaDocBegin();
    ke::LuaReg_Core(lua, false);
    ke::scene::LuaRegSceneClasses(lua);
    lua.Set("bindings", ke::LuaDocClass::GetBindingsTable(lua));
    // The listing starts at index 8 because the first seven entries belong to the base; a property
    // added to the base shifts this start.
    const ke::lua::ProtectedResult listed = lua.Run("local p, out = bindings.Classes.Camera.properties, {}\n"
                                                    "for i = 8, #p do\n"
                                                    "  out[#out + 1] = p[i].name .. ':' .. p[i].type .. ':' .. "
                                                    "tostring(p[i].readonly)\n"
                                                    "end\n"
                                                    "return table.concat(out, ' ')",
                                                    "=test");
    // Called before the ASSERT, which would leave the test on failure and skip it.
    ke::LuaDocClass::LuaDocBegin();
    ASSERT_TRUE(listed.ok) << listed.error;
    EXPECT_EQ(listed.values.front().As<std::string>(),
              "fovY:number:false zNear:number:false zFar:number:false aspectRatio:number:false");
}
} // namespace
