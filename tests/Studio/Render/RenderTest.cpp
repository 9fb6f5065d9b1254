/*
 * Fills the scene's object lists from command lines and checks which objects arrive, in what order
 * and with which flags, then drives the list passes with objects that write down their calls. The
 * tests share global state: the two lists, the SSAO switch and the log. They therefore destroy the
 * objects between cases, and the table of warnings counts only messages logged after a remembered
 * id.
 */
#include "Studio/Render/Render.h"

#include "Core/Math/CommandLine.h"
#include "Studio/Render/PostprocessEffect.h"
#include "Studio/Render/ScriptDrawItems.h"
#include "Support/LoggerFixture.h"
#include "VR/Backends.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
using ke::studio::AddDummyObject;
using ke::studio::DestroyRenderObjects;
using ke::studio::DummyObjects;
using ke::studio::FindRenderObjectByName;
using ke::studio::InitScene;
using ke::studio::NoRuntimeVR;
using ke::studio::ObjectsOverUI;
using ke::studio::RenderDummyObjects;
using ke::studio::RenderObjectList;
using ke::studio::RenderObjectsOverUI;
using ke::studio::SphereObjectBase;
using ke::studio::VR;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Both texts have to match the logged ones. They share the words "postprocess effects disabled",
// which the first test searches for to show that neither was logged.
constexpr const char* kVRWarning = "postprocess effects disabled in VR as they don't handle multiview mode correctly";
constexpr const char* kCLIWarning = "postprocess effects disabled by CLI";

// Changes nothing but the initialised flag, which is enough for InitScene to treat VR as present
// and leave out the effects.
class HeadsetVR : public NoRuntimeVR
{
public:
    HeadsetVR() { initialised = true; }
};

// Records every call of the list passes in one shared journal.
class JournalObject : public ke::renderer::RenderObject
{
public:
    // The journal is held by reference and the destructor writes to it too, so it has to outlive
    // the object. Passing false for acceptsView makes UpdateViewport refuse, which lets a test see
    // that Render is then skipped.
    JournalObject(std::string objectName, std::vector<std::string>& journal, bool acceptsView = true)
        : RenderObject(std::move(objectName)), m_journal(journal), m_acceptsView(acceptsView)
    {
    }
    ~JournalObject() override { m_journal.push_back("delete " + name); }
    bool UpdateViewport(uint64_t eye) override
    {
        m_journal.push_back("update " + name + " " + std::to_string(eye));
        return m_acceptsView;
    }
    bool Render() override
    {
        m_journal.push_back("render " + name);
        return true;
    }
    ke::renderer::VertexBufferView* GetVertexBuffer() override { return nullptr; }

private:
    std::vector<std::string>& m_journal;
    bool m_acceptsView;
};

// Keeps the order of the list, so comparing the result checks positions as well as presence.
std::vector<std::string> Names(const RenderObjectList& list)
{
    std::vector<std::string> names;
    for (const auto& object : list)
        names.push_back(object->name);
    return names;
}

class RenderTest : public ke::test::LoggerFixture
{
protected:
    // Also covers a test that an ASSERT ended before its own DestroyRenderObjects; without this
    // its objects would stay in the global lists for the next test.
    void TearDown() override
    {
        DestroyRenderObjects();
        LoggerFixture::TearDown();
    }

    static void Init(const std::string& options, VR* vr = nullptr)
    {
        const ke::CommandLine commandLine(options, "kelvora");
        InitScene(commandLine, vr);
    }
};

TEST_F(RenderTest, InitSceneWithoutOptionsFillsTheListInChainOrder)
{
    Init("");
    // SSAOEffect stands between the spheres and the billboards, ahead of the other effects. It is
    // in the list although its switch is off: being listed and being on are separate things.
    EXPECT_THAT(Names(DummyObjects),
                ElementsAre("BillboardSphereObject", "PointSpriteSphereObject", "SSAOEffect", "BillboardObject",
                            "BillboardTextureObject", "ScreenSpaceReflectionEffect", "DepthOfFieldEffect",
                            "TonemappingEffect", "OutlineEffect", "FXAAEffect", "ScreenTransitionEffect",
                            "ScreenColorEffect"));
    EXPECT_FALSE(ke::studio::SSAOEffect::on) << "off unless asked for";
    // Both pointers are made even though no VR was passed. The indices below follow this order, 0
    // for left and 1 for right.
    EXPECT_THAT(Names(ObjectsOverUI), ElementsAre("VRLeftPointerObject", "VRRightPointerObject"));
    EXPECT_FALSE(ObjectsOverUI[0]->enabled) << "only the right hand points";
    EXPECT_TRUE(ObjectsOverUI[1]->enabled);
    EXPECT_FALSE(Logged("postprocess effects disabled"));
}

TEST_F(RenderTest, OptionsAndVRLeaveOutTheirObjectsWithTheirWarnings)
{
    // Here names is the whole expected list in order, and warnings holds the texts that must
    // appear once; a text not in it must not appear.
    struct Case
    {
        const char* options;
        bool withVR;
        std::vector<std::string> names;
        std::vector<const char*> warnings;
    };
    const std::vector<std::string> scriptObjects = {"BillboardSphereObject", "PointSpriteSphereObject",
                                                    "BillboardObject", "BillboardTextureObject"};
    // With no options the list has twelve names. VR, --disable-postprocess and --null-renderer
    // each take out the eight effects and leave the four script objects, the null renderer without
    // a warning. The other cases remove objects by name, and --disable-billboard-object takes two,
    // BillboardObject and BillboardTextureObject: three options in that case leave eight of the
    // twelve.
    const Case cases[] = {
        // The logger folds a line equal to the one before it: no case repeats
        // the last warning of the case before.
        {"--disable-postprocess", true, scriptObjects, {kVRWarning, kCLIWarning}},
        {"--null-renderer", false, scriptObjects, {}},
        {"", true, scriptObjects, {kVRWarning}},
        {"--disable-postprocess", false, scriptObjects, {kCLIWarning}},
        {"--disable-billboard-sphere-object --disable-outline-effect",
         false,
         {"PointSpriteSphereObject", "SSAOEffect", "BillboardObject", "BillboardTextureObject",
          "ScreenSpaceReflectionEffect", "DepthOfFieldEffect", "TonemappingEffect", "FXAAEffect",
          "ScreenTransitionEffect", "ScreenColorEffect"},
         {}},
        {"--disable-point-sprite-sphere-object --disable-billboard-object --disable-screen-transition-effect",
         false,
         {"BillboardSphereObject", "SSAOEffect", "ScreenSpaceReflectionEffect", "DepthOfFieldEffect",
          "TonemappingEffect", "OutlineEffect", "FXAAEffect", "ScreenColorEffect"},
         {}},
        {"--disable-fxaa --disable-screen-color-effect --disable-tonemapping --disable-dof --disable-ssao "
         "--disable-ssr",
         false,
         {"BillboardSphereObject", "PointSpriteSphereObject", "BillboardObject", "BillboardTextureObject",
          "OutlineEffect", "ScreenTransitionEffect"},
         {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.options) + (c.withVR ? " with VR" : ""));
        // Taken before Init, so that warnings from earlier cases are not counted again.
        const int64_t since = KELog::Get().GetLastMessageId();
        HeadsetVR vr;
        Init(c.options, c.withVR ? &vr : nullptr);
        EXPECT_THAT(Names(DummyObjects), ElementsAreArray(c.names));
        // Both texts are counted in every case, so an unexpected warning fails as well as a
        // missing one. For VR without options the counts are 1 and 0.
        for (const char* warning : {kVRWarning, kCLIWarning})
        {
            const bool expected = std::find(c.warnings.begin(), c.warnings.end(), warning) != c.warnings.end();
            EXPECT_EQ(ke::test::CountLoggedSince(since, warning), expected ? 1u : 0u) << warning;
        }
        // Runs while vr is still alive, so no object of this case outlasts the VR it was set up
        // with.
        DestroyRenderObjects();
    }
}

// The self-tests come first, left out of the default pass, and only their
// own option enables them.
TEST_F(RenderTest, SelfTestsPrecedeTheScriptObjectsAndWaitForTheirOwnOption)
{
    // The vectors tests and enabled run in parallel by index and need the same length.
    struct Case
    {
        const char* options;
        std::vector<std::string> tests;
        std::vector<bool> enabled;
    };
    // List order does not follow option order: the second case names the debug object first but
    // finds it second. In the last case the flags are true at index 10, DrawCallTest, and 17,
    // BillboardSphereObjectDebug, the two whose own options are given; --show-all-render-tests
    // adds the others but leaves them disabled.
    const Case cases[] = {
        {"--show-point-sprite-sphere-object", {"PointSpriteSphereObjectDebug"}, {true}},
        {"--show-debug-object --show-geometry-render", {"GeometryRender", "DebugObject"}, {true, true}},
        // Without a renderer the two objects on its meshes are not made; the
        // uber object's default model is "dragon".
        {"--show-all-render-tests --show-billboard-sphere-object --show-draw-call-test",
         {"DummyTriangle", "DummyBoxObject", "DummyObject", "BufferReadbackTest", "AsyncBufferReadbackTest",
          "BufferCopyTest", "TextureReadbackTest", "LightTest", "MatrixInstancingTest", "MatrixInstancingTestDouble",
          "DrawCallTest", "TestObject", "Dragon", "InstanceDemoObject", "GeometryRender", "DebugObject",
          "VertexBufferUpdateTest", "BillboardSphereObjectDebug", "PointSpriteSphereObjectDebug"},
         {false, false, false, false, false, false, false, false, false, false, true, false, false, false, false,
          false, false, true, false}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.options);
        Init(c.options);
        std::vector<std::string> names = Names(DummyObjects);
        // The four script objects follow the tests, hence the 4. This has to be an ASSERT: with a
        // shorter list, resize would pad the names with empty strings and the loop below would
        // index past the end of DummyObjects. In the first case, one test means at least 5 names,
        // cut to 3 for the comparison.
        ASSERT_GE(names.size(), c.tests.size() + 4);
        names.resize(c.tests.size() + 2);
        std::vector<std::string> expected = c.tests;
        expected.insert(expected.end(), {"BillboardSphereObject", "PointSpriteSphereObject"});
        EXPECT_EQ(names, expected);
        for (size_t i = 0; i < c.tests.size(); ++i)
        {
            EXPECT_TRUE(DummyObjects[i]->excludeFromDefaultPass);
            EXPECT_EQ(DummyObjects[i]->enabled, c.enabled[i]) << c.tests[i];
            // The cast gives null for tests not built on the sphere base, so the count is checked
            // on the sphere objects alone.
            if (const auto* spheres = dynamic_cast<SphereObjectBase*>(DummyObjects[i].get()))
            {
                EXPECT_EQ(spheres->liveCount, 10u);
            }
        }
        DestroyRenderObjects();
    }
}

TEST_F(RenderTest, EnableSSAOSetsTheSharedSwitchOfTheEffect)
{
    Init("--enable-ssao");
    EXPECT_TRUE(ke::studio::SSAOEffect::on);
    // The switch is static and outlives the effect object. The second Init shows that InitScene
    // also writes false, so an earlier --enable-ssao does not carry over.
    DestroyRenderObjects();
    Init("");
    EXPECT_FALSE(ke::studio::SSAOEffect::on);
}

TEST_F(RenderTest, PassesUpdateEnabledObjectsAndDrawOnlyThoseOfTheDefaultPass)
{
    std::vector<std::string> journal;
    // The four objects stand for the possible outcomes: drawn, disabled, kept out of the default
    // pass, and refusing the view.
    AddDummyObject(std::make_unique<JournalObject>("plain", journal));
    auto disabled = std::make_unique<JournalObject>("disabled", journal);
    disabled->enabled = false;
    AddDummyObject(std::move(disabled));
    auto debug = std::make_unique<JournalObject>("debug", journal);
    debug->excludeFromDefaultPass = true;
    AddDummyObject(std::move(debug));
    AddDummyObject(std::make_unique<JournalObject>("refuses", journal, false));
    ObjectsOverUI.push_back(std::make_unique<JournalObject>("pointer", journal));

    // The second argument is the eye and arrives in UpdateViewport. The disabled object leaves no
    // line at all, while "debug" and "refuses" are updated but not rendered.
    RenderDummyObjects(false, 1);
    EXPECT_THAT(journal, ElementsAre("update plain 1", "render plain", "update debug 1", "update refuses 1"));
    journal.clear();
    // With true the excluded object is drawn too, but a refused view still prevents Render.
    RenderDummyObjects(true, 0);
    EXPECT_THAT(journal, ElementsAre("update plain 0", "render plain", "update debug 0", "render debug",
                                     "update refuses 0"));
    journal.clear();
    // Walks the other list: "pointer" was absent from both passes above and is the one object
    // here.
    RenderObjectsOverUI(false, 0);
    EXPECT_THAT(journal, ElementsAre("update pointer 0", "render pointer"));

    journal.clear();
    // The expected lines show the order of destruction: the dummy list from front to back, then
    // the objects over the UI.
    DestroyRenderObjects();
    EXPECT_THAT(journal, ElementsAre("delete plain", "delete disabled", "delete debug", "delete refuses",
                                     "delete pointer"));
    EXPECT_TRUE(DummyObjects.empty());
    EXPECT_TRUE(ObjectsOverUI.empty());
    EXPECT_EQ(FindRenderObjectByName("plain"), nullptr);
}

TEST_F(RenderTest, LookupTakesTheFirstOfANameAndTheDummyListFirst)
{
    std::vector<std::string> journal;
    ObjectsOverUI.push_back(std::make_unique<JournalObject>("twin", journal));
    ObjectsOverUI.push_back(std::make_unique<JournalObject>("only over", journal));
    AddDummyObject(std::make_unique<JournalObject>("twin", journal));
    // Taken before the second twin is added, while back() is still the first. The list holds
    // owning pointers, so a later addition does not move the object itself.
    auto* first = DummyObjects.back().get();
    AddDummyObject(std::make_unique<JournalObject>("twin", journal));

    // A "twin" was put into ObjectsOverUI earlier, yet the dummy list wins: the order of the lists
    // decides, not the order of insertion.
    EXPECT_EQ(FindRenderObjectByName("twin"), first);
    EXPECT_EQ(FindRenderObjectByName("only over"), ObjectsOverUI[1].get());
    // Names are compared with their case, and neither a different case nor an empty name finds a
    // fallback.
    EXPECT_EQ(FindRenderObjectByName("Twin"), nullptr);
    EXPECT_EQ(FindRenderObjectByName(""), nullptr);
    // Needed inside the test: the destructors write to the local journal, which is already gone
    // when TearDown runs.
    DestroyRenderObjects();
}
} // namespace
