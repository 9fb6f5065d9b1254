/*
 * Checks the demo and self-test render objects, first on the null back end and then on GL. The
 * null tests load the built-in assets, let the objects build their vertex streams, and compare
 * recorded bytes, draw commands and material values with the expected layouts. One test builds the
 * whole scene from a command line; the others make single objects. The GL tests draw a few of them
 * and look for lit pixels where the geometry should land.
 */
#include "Studio/Render/DemoDrawObjects.h"

#include "Core/Math/CommandLine.h"
#include "Core/Time/FrameBudget.h"
#include "Renderer/ForwardingAdapter.h"
#include "Renderer/Material.h"
#include "Renderer/RendererTestSupport.h"
#include "Studio/Render/GLFrameFixture.h"
#include "Studio/Render/Render.h"
#include "Studio/Render/SceneObject.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
using ke::studio::DestroyRenderObjects;
using ke::studio::DrawCallTest;
using ke::studio::DummyBoxObject;
using ke::studio::DummyObject;
using ke::studio::DummyObjects;
using ke::studio::DummyTriangle;
using ke::studio::FindRenderObjectByName;
using ke::studio::InitScene;
using ke::studio::InstanceDemoObject;
using ke::studio::LightTest;
using ke::studio::MatrixInstancingTest;
using ke::studio::MatrixInstancingTestDouble;
using ke::studio::OutlineShaderTest;
using ke::studio::SceneObject;
using ke::studio::TestObject;
using ke::graphics::DrawCommand;

// The objects on the null back end with the built-in assets; the adapter
// keeps buffer bytes and the last draw's commands.
class DemoDrawObjectsTest : public ke::test::RendererFixture
{
protected:
    void SetUp() override
    {
        RendererFixture::SetUp();
        ASSERT_TRUE(MakeRenderer());
        fake = &ke::test::ForwardingAdapter::Install(renderer->adapter);
        fake->keepBufferBytes = true;
        // The asset folder is added before a test makes its objects, because they take their
        // materials from it as they are built.
        ASSERT_NE(ke::Assets::AddSource(std::string(KE_BUILD_DATA_FOLDER "/Sdk/Assets"), "App Data", false, false,
                                        true, true),
                  nullptr);
        renderer->contextStack.back()[0].SetViewport({0, 0, 64, 64});
    }
    void TearDown() override
    {
        // InitScene fills the global DummyObjects list, which would outlive the test. It is
        // emptied while the renderer still exists, and the pipeline states follow.
        DestroyRenderObjects();
        renderer->graphicsPso.ReleaseAll();
        RendererFixture::TearDown();
    }

    // Reads a recorded stream as values of T. The length tells a test how many values the object
    // uploaded, and a slot without a stream makes at() throw.
    template <typename T>
    std::vector<T> StreamValues(ke::renderer::VertexBuffer& buffer, size_t slot)
    {
        const std::vector<uint8_t>& bytes = fake->bufferBytes.at(buffer.dataStreams.at(slot)->GetBuffer());
        std::vector<T> values(bytes.size() / sizeof(T));
        std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
        return values;
    }

    ke::test::ForwardingAdapter* fake = nullptr;
};

TEST_F(DemoDrawObjectsTest, AllRenderTestsCreateEveryDemoObjectAndEnableNone)
{
    // The first switch creates the objects and the second enables one of them. LightTest is thus
    // the one object outside the default pass that is expected to be enabled.
    InitScene(ke::CommandLine("--show-all-render-tests --show-light-test", "kelvora"), nullptr);
    std::vector<std::string> names;
    for (const auto& object : DummyObjects)
    {
        names.push_back(object->name);
        if (object->excludeFromDefaultPass)
        {
            EXPECT_EQ(object->enabled, object->name == "LightTest") << object->name;
        }
    }
    const std::vector<std::string> selfTests = {
        "DummyTriangle", "DummyBoxObject", "DummyObject", "BufferReadbackTest", "AsyncBufferReadbackTest",
        "BufferCopyTest", "TextureReadbackTest", "LightTest", "MatrixInstancingTest", "MatrixInstancingTestDouble",
        "DrawCallTest", "TestObject", "Dragon", "InstanceDemoObject", "OutlineShaderTest", "PBRScene", "Scene Object",
        "GeometryRender", "DebugObject", "VertexBufferUpdateTest", "TextureLoadTest"};
    // The self-tests must come first and in exactly this order. More objects may follow them, so
    // only the front of the list is compared.
    ASSERT_GE(names.size(), selfTests.size());
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + static_cast<long>(selfTests.size())), selfTests);
    for (size_t i = 0; i < selfTests.size(); ++i)
    {
        // Its materials are copies per mesh; it is checked below.
        if (names[i] == "Scene Object")
            continue;
        // The readback, copy and buffer update tests work on resources without drawing, so they
        // must have no material. The others named above must have one.
        const bool drawsNothing = names[i].find("Readback") != std::string::npos ||
                                  names[i] == "BufferCopyTest" || names[i] == "VertexBufferUpdateTest";
        EXPECT_EQ(static_cast<bool>(DummyObjects[i]->material), !drawsNothing) << names[i];
    }
    auto* outline = dynamic_cast<OutlineShaderTest*>(FindRenderObjectByName("OutlineShaderTest"));
    ASSERT_NE(outline, nullptr);
    EXPECT_NE(outline->GetVertexBuffer(), nullptr) << "the torus of the renderer's meshes";
    ASSERT_TRUE(outline->outlineMaterial);
    // No test model in this data folder: the object stays, empty.
    auto* scene = dynamic_cast<SceneObject*>(FindRenderObjectByName("Scene Object"));
    ASSERT_NE(scene, nullptr);
    EXPECT_TRUE(scene->meshes.empty());
    EXPECT_EQ(CountLogged("Failed to load the sponza scene"), 1u);
    EXPECT_TRUE(Logged("/Studio/TestModels/sponza.obj' due to "));
}

TEST_F(DemoDrawObjectsTest, DrawCallTestDrawsItsSixRowsWithTheirParameters)
{
    DrawCallTest object;
    ASSERT_TRUE(object.material);
    // Two meshes share the index buffer: 6 indices, then 36. The last row draws the second, so its
    // first index is 6, and its base vertex of 4 skips the vertices before it.
    EXPECT_EQ(object.vertexBuffer.view.indexBinding->elementCount, 42u);
    const int before = fake->draws;
    ASSERT_TRUE(object.Render());
    EXPECT_EQ(fake->draws - before, 6);
    const DrawCommand last = fake->lastCommands.at(0);
    EXPECT_EQ(last.first, 6);
    EXPECT_EQ(last.count, 36);
    EXPECT_EQ(last.firstInstance, 2);
    EXPECT_EQ(last.instanceCount, 2);
    EXPECT_EQ(last.baseVertex, 4);
    EXPECT_EQ(fake->regions.back(), "DrawCallTest");
    // The fifth instance: moved to x = 20, magenta.
    const std::vector<float> instances = StreamValues<float>(object.vertexBuffer, 1);
    // An instance is 20 floats: a 4 x 4 matrix and a colour. Float 12 is x in the matrix's last
    // row, so the fifth instance has it at 4 * 20 + 12 = 92 and its colour at 96 to 99.
    ASSERT_EQ(instances.size(), 5u * 20);
    EXPECT_EQ(instances[4 * 20 + 12], 20.0f);
    EXPECT_EQ(std::vector<float>(instances.begin() + 4 * 20 + 16, instances.begin() + 5 * 20),
              (std::vector<float>{1, 0, 1, 1}));
}

TEST_F(DemoDrawObjectsTest, InstanceMatricesFollowTheirLayouts)
{
    MatrixInstancingTestDouble doubles;
    const std::vector<double> d = StreamValues<double>(doubles.vertexBuffer, 1);
    // A record is 40 doubles: a 4 x 4 matrix at 0, a 3 x 4 at 16 and a 4 x 3 at 28. The 3 x 4
    // begins with the row 1, 2, 3, 4, so its transpose begins with three ones and ends with three
    // fours.
    ASSERT_EQ(d.size(), 5u * 40);
    for (int k = 0; k < 5; ++k)
    {
        SCOPED_TRACE(k);
        const double* record = d.data() + 40 * k;
        EXPECT_EQ(record[0], std::vector<double>({0.5, 1, 2, 4, 8})[k]) << "the scale";
        EXPECT_EQ(record[13], 20.0) << "y of the translation row";
        EXPECT_EQ(std::vector<double>(record + 16, record + 20), (std::vector<double>{1, 2, 3, 4}));
        EXPECT_EQ(std::vector<double>(record + 28, record + 31), (std::vector<double>{1, 1, 1}));
        EXPECT_EQ(std::vector<double>(record + 37, record + 40), (std::vector<double>{4, 4, 4}));
    }
    // The parameters are asked for directly, without a draw: 36 indices for each of the five
    // records.
    ke::graphics::DrawCommand params;
    doubles.GetDrawParams(doubles.vertexBuffer.view, params);
    EXPECT_EQ(params.count, 36);
    EXPECT_EQ(params.instanceCount, 5);

    MatrixInstancingTest floats;
    const std::vector<float> f = StreamValues<float>(floats.vertexBuffer, 1);
    ASSERT_EQ(f.size(), 5u * 40);
    for (int k = 0; k < 5; ++k)
    {
        const float* record = f.data() + 40 * k;
        // Row r, column c of the 3 x 4 must equal row c, column r of the 4 x 3. For r = 2 and c =
        // 1 that compares value 25 with value 33. The numbers themselves are only known to lie
        // from 0 up to 1.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c)
            {
                EXPECT_EQ(record[28 + 3 * c + r], record[16 + 4 * r + c]) << "the 4 x 3 is the transpose";
                EXPECT_GE(record[16 + 4 * r + c], 0.0f);
                EXPECT_LT(record[16 + 4 * r + c], 1.0f);
            }
    }
}

TEST_F(DemoDrawObjectsTest, ClockDrivenObjectsMoveAndSetTheirUniforms)
{
    // The clock is shared by the whole process, so the test sets the time by hand and resets it at
    // the end. Otherwise later tests would start with a step of two seconds.
    ke::FrameBudget& clock = ke::FrameBudget::Get();
    clock.appTime = 0.0;
    clock.deltaTime = 2.0;
    TestObject ground;
    ASSERT_TRUE(ground.UpdateViewport(0));
    EXPECT_EQ(ground.transform.rows[3].x, 2.5f);
    EXPECT_EQ(ground.transform.rows[3].y, 5.0f);
    EXPECT_EQ(ground.transform.rows[3].z, 10.0f);
    EXPECT_EQ(std::get<float>(*ground.material->FindValue("alpha")), 0.5f);

    DummyObject strip;
    ASSERT_TRUE(strip.UpdateViewport(0));
    ASSERT_TRUE(strip.UpdateViewport(1));
    // The angle grows at every viewport update, not once a frame. Two updates of 2 seconds at
    // 0.03926991 per second give about 0.157.
    EXPECT_FLOAT_EQ(strip.angle, 2 * 2.0f * 0.03926991f) << "once per view";

    LightTest cubes;
    const int before = fake->draws;
    ASSERT_TRUE(cubes.Render());
    EXPECT_EQ(fake->draws - before, 2);
    // Both draws use the same material, so after Render it holds just the value set for the second
    // one.
    EXPECT_EQ(std::get<int32_t>(*cubes.material->FindValue("light")), 100) << "the second draw's";
    clock.Reset();
}

using DemoDrawObjectsGLTest = ke::test::GLFrameFixture;

// The triangle the vertex shader makes from its index, 5 units ahead, and
// the turned box 20 units ahead, each in the middle of the view.
TEST_F(DemoDrawObjectsGLTest, ShaderMadeTriangleAndTheBoxShowInTheMiddle)
{
    DummyTriangle triangle;
    std::vector<uint8_t> back = DrawOnce(triangle);
    std::array<uint8_t, 3> middle = Texel(back, 32, 34);
    EXPECT_GT(middle[0] + middle[1] + middle[2], 200);
    // The corner must stay black, which shows that the triangle does not simply fill the frame.
    EXPECT_EQ(Texel(back, 2, 2), (std::array<uint8_t, 3>{0, 0, 0}));

    DummyBoxObject box;
    back = DrawOnce(box);
    middle = Texel(back, 32, 32);
    EXPECT_GT(middle[0] + middle[1] + middle[2], 0) << "a face of the box";
    EXPECT_EQ(ke::test::CountLoggedSince(since, "Failed"), 0u);
    EXPECT_EQ(ke::test::CountLoggedSince(since, "error"), 0u);
}
} // namespace

namespace
{
using InstanceDemoGLTest = ke::test::GLFrameFixture;

// Records 2, 3 and 0 show as quads 60 units ahead, records 1 (the middle)
// and 4 never; with a first instance in one draw, without it in two, the
// binding's offset back at 0 after.
TEST_F(InstanceDemoGLTest, StripsOfRecordsTwoThreeAndZeroWithOrWithoutAFirstInstance)
{
    // The adapter wraps the real GL one, so the quads are drawn while the calls are counted and
    // the reported capabilities can be changed.
    ke::test::ForwardingAdapter& fake = ke::test::ForwardingAdapter::Install(renderer->adapter);
    InstanceDemoObject object;
    for (const bool baseInstance : {true, false})
    {
        SCOPED_TRACE(baseInstance);
        // Changing the capability between passes makes the same object take both of its paths, and
        // the picture must come out alike.
        fake.caps.drawingCommands = baseInstance ? ke::graphics::Bits(ke::graphics::DrawingCommandsFlags::BaseInstance)
                                                 : 0u;
        const int before = fake.draws;
        const std::vector<uint8_t> back = DrawOnce(object);
        EXPECT_EQ(fake.draws - before, baseInstance ? 1 : 2);
        // With a first instance, one call carries both strips as two commands. Without it, each
        // strip is a call of its own with a single command.
        EXPECT_EQ(fake.lastCommands.size(), baseInstance ? 2u : 1u);
        // An offset left over from one draw would shift which records the next draw reads.
        EXPECT_EQ(object.vertexBuffer.view.dataBindings[0]->offset, 0u);
        // Record (X, Y) at column and row 32 + 32 X / 60, 32 + 32 Y / 60
        // (GL reads the bottom row first).
        const auto lit = [&](uint32_t x, uint32_t y) {
            const std::array<uint8_t, 3> t = Texel(back, x, y);
            return t[0] + t[1] + t[2] > 0;
        };
        // By the formula above, 10 units aside lands at 32 + 5.3, column 37, and 30 units at
        // column 48. The records lie along the diagonal, so each is sampled with equal column and
        // row.
        EXPECT_TRUE(lit(37, 37)) << "record 2";
        EXPECT_TRUE(lit(43, 43)) << "record 3";
        EXPECT_TRUE(lit(27, 27)) << "record 0";
        EXPECT_FALSE(lit(32, 32)) << "record 1";
        EXPECT_FALSE(lit(48, 48)) << "record 4";
        // The frame is blackened after each pass. Quads left from the first would otherwise
        // satisfy the checks of the second even if it drew nothing.
        const ke::graphics::ClearValue black{};
        renderer->adapter->ClearRenderTarget(main.Get(), ke::graphics::Bits(ke::graphics::RTAttachmentFlags::Color0),
                                             &black, ke::graphics::GfxResourceStateTransitionMode::Transition);
    }
    EXPECT_EQ(ke::test::CountLoggedSince(since, "Failed"), 0u);
}
} // namespace
