/*
 * Runs Lua chunks that call the script drawing functions and then reads the render objects those
 * calls fill. The fixture builds a scene from a list of options, and the tests look its objects up
 * by name, so an option that disables an object makes the lookup give null. Billboards, spheres,
 * fades, outline colours and screen colours are covered, along with calls that must add nothing. A
 * scene can be rebuilt in the middle of a test, after which references into the earlier one are no
 * longer valid.
 */
#include "Studio/App/ScriptDrawObjects.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FileStream.h"
#include "Core/Image/Image.h"
#include "Core/Math/CommandLine.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Renderer/RendererTestSupport.h"
#include "Studio/App/Context.h"
#include "Studio/Render/PostprocessEffect.h"
#include "Studio/Render/Render.h"
#include "Support/LuaClassFixture.h"
#include "Support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/Math/Vector.h"

namespace
{
using ke::studio::BillboardInstance;
using ke::studio::BillboardObject;
using ke::studio::BillboardTextureObject;
using ke::studio::ClearScriptDrawItems;
using ke::studio::DestroyRenderObjects;
using ke::studio::DestroyScriptDrawObjects;
using ke::studio::FindRenderObjectByName;
using ke::studio::GetContext;
using ke::studio::InitScene;
using ke::studio::IsRenderingOff;
using ke::studio::LuaRegisterScriptDraw;
using ke::studio::OutlineEffect;
using ke::studio::ScreenColorEffect;
using ke::studio::ScreenTransitionEffect;
using ke::studio::SetScreenColor;
using ke::studio::SphereObjectBase;

class ScriptDrawObjectsTest : public ke::test::LuaClassFixture
{
protected:
    // The order counts: the base fixture comes first, as the steps after it use its Lua state,
    // then the renderer's types, then the vector and asset classes that the chunks pass as
    // arguments, then the drawing functions. The scene comes last, with every object left enabled.
    void SetUp() override
    {
        LuaClassFixture::SetUp();
        ke::test::RegisterRendererTestTypes();
        BindClasses([this] {
            LuaReg_Vec3(state);
            LuaReg_Vec4(state);
            ke::Asset::LuaReg(state);
        });
        LuaRegisterScriptDraw(state);
        Create({});
    }
    void TearDown() override
    {
        // The draw objects go before the base fixture takes down what it set up.
        DestroyScriptDrawObjects();
        LuaClassFixture::TearDown();
    }

    // Builds a scene anew. Option names are given without their dashes: {"disable-postprocess"}
    // becomes " --disable-postprocess". The old objects are destroyed first, so each reference
    // taken from an earlier lookup dangles afterwards and has to be fetched again.
    static void Create(const std::vector<std::string>& options)
    {
        std::string text;
        for (const std::string& option : options)
            text.append(" --").append(option);
        const ke::CommandLine commandLine(text, "kelvora");
        DestroyRenderObjects();
        InitScene(commandLine, nullptr);
    }

    // The error text, or "" when the chunk ran.
    std::string Run(const std::string& chunk)
    {
        const ke::lua::ProtectedResult result = state.Run(chunk, "=test");
        return result.ok ? std::string() : result.error;
    }

    // Only for a scene that has the object: the lookup's result is dereferenced without a null
    // check. An object of another type makes the cast throw std::bad_cast.
    static BillboardObject& Billboards() { return dynamic_cast<BillboardObject&>(*FindRenderObjectByName("BillboardObject")); }
};

TEST_F(ScriptDrawObjectsTest, BillboardsFromLuaCarryTheirRecordAndStopAtABadEntry)
{
    ASSERT_EQ(Run("DrawBillboard(7, Vec3(1, 2, 3), 1, Vec4(0.1, 0.2, 0.3, 0.4), 90)"), "");
    ASSERT_EQ(Billboards().entries.size(), 1u);
    const BillboardInstance& first = Billboards().entries[0];
    EXPECT_EQ(first.atlasIndex, 7);
    EXPECT_EQ(first.position[2], 3.0f);
    // Half the diagonal of a square with side 1 is sqrt(2) / 2, about 0.7071; the size 2 further
    // down gives 1.4142.
    EXPECT_FLOAT_EQ(first.halfDiagonal, 0.70710677f);
    // The angle is given in degrees: 90 has sine 1 and cosine 0. The cosine gets a tolerance
    // because a quarter turn has no exact float value.
    EXPECT_FLOAT_EQ(first.sine, 1.0f);
    EXPECT_NEAR(first.cosine, 0.0f, 1e-6f);
    EXPECT_EQ(first.distanceSquared, 0.0f);
    EXPECT_FLOAT_EQ(first.color[3], 0.4f);

    // An empty list is no error, and it does not clear what earlier calls added.
    EXPECT_EQ(Run("DrawBillboards({})"), "");
    EXPECT_EQ(Billboards().entries.size(), 1u);

    // Entries are added one after another as they are read. The first is kept, 1.5 is no whole
    // number and raises the error, and the third is never reached, so the count goes from 1 to 2
    // and not to 4.
    const std::string error = Run(R"(DrawBillboards({
        {texture = 2, position = Vec3(0, 0, 0), size = 2, color = Vec4(1, 1, 1, 1), angle = 0},
        {texture = 1.5, position = Vec3(0, 0, 0), size = 2, color = Vec4(1, 1, 1, 1), angle = 0},
        {texture = 3, position = Vec3(0, 0, 0), size = 2, color = Vec4(1, 1, 1, 1), angle = 0}}))");
    EXPECT_THAT(error, ::testing::HasSubstr(
                           "not a numeric type that fits exactly an integer (number maybe has significant decimals)"));
    ASSERT_EQ(Billboards().entries.size(), 2u);
    EXPECT_EQ(Billboards().entries[1].atlasIndex, 2);
    EXPECT_FLOAT_EQ(Billboards().entries[1].halfDiagonal, 1.4142135f);
    EXPECT_THAT(Run("DrawBillboards({{texture = 'x', position = Vec3(0, 0, 0), size = 1, color = Vec4(1, 1, 1, 1), "
                    "angle = 0}})"),
                ::testing::HasSubstr("not a numeric type"));
    // A position that is no vector must raise some error; its wording comes from the binding and
    // is left open.
    EXPECT_THAT(Run("DrawBillboards({{texture = 1, position = 5, size = 1, color = Vec4(1, 1, 1, 1), angle = 0}})"),
                ::testing::Not(::testing::IsEmpty()));
    // Both calls failed in their first entry, so neither added anything.
    EXPECT_EQ(Billboards().entries.size(), 2u);

    // Billboards last for the frame; spheres take the lifetime 1.
    ASSERT_EQ(Run("DrawBillboardSphere(Vec3(1, 1, 1), 2, Vec4(1, 0, 0, 1), true) "
                  "DrawPointSpriteSphere(Vec3(0, 0, 0), 3, Vec4(0, 1, 0, 1), false)"),
              "");
    // The two sphere objects share a base, so the same fields can be read from either. The last
    // script argument arrives as shade, with true stored as 1.
    auto& spheres = dynamic_cast<SphereObjectBase&>(*FindRenderObjectByName("BillboardSphereObject"));
    ASSERT_EQ(spheres.liveCount, 1u);
    EXPECT_EQ(spheres.entries[0].radius, 2.0f);
    EXPECT_EQ(spheres.entries[0].shade, 1u);
    EXPECT_EQ(spheres.lifetimes[0], 1);
    EXPECT_EQ(dynamic_cast<SphereObjectBase&>(*FindRenderObjectByName("PointSpriteSphereObject")).liveCount, 1u);
    ClearScriptDrawItems();
    EXPECT_TRUE(Billboards().entries.empty());
}

TEST_F(ScriptDrawObjectsTest, FadesAndColoursPersistAndAbsentObjectsIgnoreCalls)
{
    GetContext().SetBackgroundColor({10, 20, 30, 255});
    auto& fade = dynamic_cast<ScreenTransitionEffect&>(*FindRenderObjectByName("ScreenTransitionEffect"));
    // Two requests in a row: the later one wins, so the duration is 0.25 and not 0.5. The fade
    // takes its colour from the background colour set above.
    ASSERT_EQ(Run("DisableRenderingWithFadeEffect(2, 0.5) DisableRenderingWithFadeEffect(3, 0.25)"), "");
    EXPECT_TRUE(IsRenderingOff());
    EXPECT_FALSE(fade.fadeIn);
    EXPECT_EQ(fade.duration, 0.25f);
    EXPECT_EQ(fade.color, (std::array<uint8_t, 4>{10, 20, 30, 255}));
    EXPECT_EQ(fade.progress, 0.0f) << "restarted";
    // Moved on by hand, so that the return to 0 below can only come from the next request.
    fade.progress = 2.0f;
    // Rendering is off at this point, so the toggle turns it on and the fade runs inwards.
    ASSERT_EQ(Run("ToggleRenderingWithFadeEffect(1, 0)"), "");
    EXPECT_FALSE(IsRenderingOff());
    EXPECT_TRUE(fade.fadeIn);
    EXPECT_EQ(fade.duration, 0.0f);
    EXPECT_EQ(fade.progress, 0.0f);
    // The toggle turns rendering off again and the second call turns it back on, so the check
    // fails if either call is ignored by the other's rule.
    ASSERT_EQ(Run("ToggleRenderingWithFadeEffect(1, 0) EnableRenderingWithFadeEffect(1, 0)"), "");
    EXPECT_FALSE(IsRenderingOff());

    ASSERT_EQ(Run("SetOutlineColor(Vec4(1, 0, 0, 1)) SetHighlightColor(Vec4(0, 0, 1, 0.5))"), "");
    auto& outline = dynamic_cast<OutlineEffect&>(*FindRenderObjectByName("OutlineEffect"));
    EXPECT_EQ(outline.outlineColor, (std::array<float, 4>{1, 0, 0, 1}));
    EXPECT_EQ(outline.highlightColor, (std::array<float, 4>{0, 0, 1, 0.5f}));
    ClearScriptDrawItems();
    // Clearing the draw items empties lists such as the billboards but leaves the colours set by a
    // script.
    EXPECT_EQ(outline.outlineColor[0], 1.0f);

    // A non-texture value draws nothing, with a warning.
    ASSERT_EQ(Run("DrawBillboardTexture(nil, Vec3(0, 0, 0), 1, Vec4(1, 1, 1, 1), 0)"), "");
    EXPECT_TRUE(Logged("DrawBillboardTexture: the texture argument is no asset"));
    EXPECT_TRUE(dynamic_cast<BillboardTextureObject&>(*FindRenderObjectByName("BillboardTextureObject")).entries.empty());

    // Disabled by their options: found nowhere, and every call does nothing.
    Create({"disable-billboard-object", "disable-billboard-sphere-object", "disable-point-sprite-sphere-object",
            "disable-postprocess"});
    for (const char* name : {"BillboardObject", "BillboardTextureObject", "BillboardSphereObject",
                             "PointSpriteSphereObject", "OutlineEffect", "ScreenTransitionEffect"})
        EXPECT_EQ(FindRenderObjectByName(name), nullptr) << name;
    // The value 1.5 raised an error while the billboard object existed. Here it does not, so the
    // entries are not even read when there is nothing to add them to.
    EXPECT_EQ(Run("DrawBillboard(1, Vec3(0, 0, 0), 1, Vec4(1, 1, 1, 1), 0) "
                  "DrawBillboards({{texture = 1.5}}) SetOutlineColor(Vec4(1, 1, 1, 1)) "
                  "DisableRenderingWithFadeEffect(1, 1)"),
              "");
    // The rendering switch does not depend on the effect: without one, rendering still goes off,
    // just with no fade.
    EXPECT_TRUE(IsRenderingOff());
    // A single effect can be left out while the other effects stay.
    Create({"disable-outline-effect"});
    EXPECT_EQ(FindRenderObjectByName("OutlineEffect"), nullptr);
    EXPECT_NE(FindRenderObjectByName("ScreenTransitionEffect"), nullptr);
}
// The screen-colour request stores the alpha turned over and asks for the
// next view, or every view while permanent; without the effect it does
// nothing.
TEST_F(ScriptDrawObjectsTest, AScreenColourRequestTurnsTheAlphaOverAndAsksForTheNextView)
{
    auto& screen = dynamic_cast<ScreenColorEffect&>(*FindRenderObjectByName("ScreenColorEffect"));
    for (const bool permanent : {false, true})
    {
        SCOPED_TRACE(permanent);
        // Both flags start as the opposite of permanent, so keepShowing must change in either
        // round. In the permanent round showNow starts false as well, which proves that the
        // request sets it.
        screen.showNow = screen.keepShowing = !permanent;
        SetScreenColor({1.0f, 0.5f, 0.0f, 0.25f}, permanent);
        EXPECT_EQ(screen.color.x, 1.0f);
        EXPECT_EQ(screen.color.y, 0.5f);
        EXPECT_EQ(screen.color.z, 0.0f);
        // The stored alpha is 1 - 0.25.
        EXPECT_EQ(screen.color.w, 0.75f);
        EXPECT_TRUE(screen.showNow);
        EXPECT_EQ(screen.keepShowing, permanent);
    }
    Create({"disable-postprocess"});
    ASSERT_EQ(FindRenderObjectByName("ScreenColorEffect"), nullptr);
    // With no effect in the scene the call has only to return; there is nothing left to read back.
    SetScreenColor({1.0f, 0.0f, 0.0f, 0.0f}, true);
}

// An image is no texture: the call logs its line and adds nothing.
TEST_F(ScriptDrawObjectsTest, ATextureDrawWithAnImageAssetDrawsNothing)
{
    const ke::test::TempDir root;
    std::vector<uint8_t> png;
    // A real PNG file is needed, so that the asset database makes a proper image asset of it.
    ASSERT_TRUE(ke::Image({2, 2}, ke::PixelFormat::RGBA8888).SaveAsPNG(2, 2, png));
    const std::filesystem::path path = root.Path() / "mark.png";
    ASSERT_TRUE(ke::FileStream::WriteFile(path, std::string(png.begin(), png.end())));
    // The asset database is shared by the process. It is emptied before the source is added and
    // again at the end, so that no asset of this folder reaches another test.
    ke::asset::detail::ResetDatabase();
    ke::Assets::AddSource(root.Path().generic_string(), "Draw Test", false, false, true, true);
    const std::shared_ptr<ke::Asset> image = ke::Assets::UpdateAssetByFile(path.generic_string(), ke::AssetFileAdded);
    ASSERT_TRUE(image);
    state.Set("image", image);
    EXPECT_EQ(Run("DrawBillboardTexture(image, Vec3(0, 0, 0), 1, Vec4(1, 1, 1, 1), 0)"), "");
    const auto& quads = dynamic_cast<BillboardTextureObject&>(*FindRenderObjectByName("BillboardTextureObject"));
    EXPECT_TRUE(quads.entries.empty());
    // The asset exists and has a name, taken from mark.png, so the message differs from the one
    // for nil above.
    EXPECT_TRUE(Logged("DrawBillboardTexture: asset 'mark' is not a loaded Texture"));
    ke::asset::detail::ResetDatabase();
}
} // namespace
