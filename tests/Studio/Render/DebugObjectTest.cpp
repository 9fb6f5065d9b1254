/*
 * Checks the debug shapes from their stored entries to the pixels. Most tests run on the null back
 * end, where a forwarding adapter records buffer bytes and draw commands. They add shapes, run
 * frames, and compare the recorded streams and commands with the expected packing. An update comes
 * before each draw, since it ages the entries and drops expired ones. The last test draws with the
 * built-in materials on GL and samples the picture.
 */
#include "Studio/Render/DebugObject.h"

#include "Core/Asset/Assets.h"
#include "Renderer/Effect.h"
#include "Renderer/ForwardingAdapter.h"
#include "Renderer/Material.h"
#include "Renderer/RendererTestSupport.h"
#include "Studio/Render/GLFrameFixture.h"
#include "Studio/Render/GeometryRender.h"
#include "Studio/Render/PlainShader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{
using ke::graphics::DrawCommand;
using ke::graphics::IBuffer;
using ke::graphics::PrimitiveTopology;
using ke::graphics::ShaderType;
using ke::renderer::Material;
using ke::studio::DebugObject;
using ke::studio::DebugShapeEntry;

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The object on the null back end with a plain material; the adapter keeps
// every buffer's bytes and counts the draws.
class DebugObjectTest : public ke::test::RendererFixture
{
protected:
    void SetUp() override
    {
        RendererFixture::SetUp();
        ASSERT_TRUE(MakeRenderer());
        // The adapter goes in, and starts keeping bytes, before the shapes exist, so that the
        // uploads they make are recorded.
        fake = &ke::test::ForwardingAdapter::Install(renderer->adapter);
        fake->keepBufferBytes = true;
        const auto shader = AddFile("fx/plain.glsl", ke::test::kPlainShader);
        auto effect = std::make_shared<ke::renderer::Effect>();
        effect->shaderFiles[ShaderType::Vertex] = ke::AssetLink(shader);
        effect->shaderFiles[ShaderType::Fragment] = ke::AssetLink(shader);
        material = std::make_shared<Material>(ke::AssetLink(AddObjectFile("fx/plain.keEffect", effect)), "plain");
        renderer->contextStack.back()[0].SetViewport({0, 0, 320, 200});
        shapes = std::make_unique<DebugObject>();
        shapes->material = material;
    }
    // The shapes and the material are dropped first, then the cached pipeline states, while the
    // renderer is still there. The base teardown runs last.
    void TearDown() override
    {
        shapes.reset();
        material.reset();
        renderer->graphicsPso.ReleaseAll();
        RendererFixture::TearDown();
    }

    // One viewport update and draw, as a pass over every object does; the
    // number of draws it issued (the last one's command: fake->lastCommands).
    int Frame()
    {
        EXPECT_TRUE(shapes->UpdateViewport(0));
        const int before = fake->draws;
        const size_t regions = fake->regions.size();
        EXPECT_TRUE(shapes->Render());
        regionOpened = fake->regions.size() > regions;
        return fake->draws - before;
    }

    // Slot 99 stands for the index stream; other numbers pick a data stream, and at() throws when
    // there is none. The result is a copy, so later frames do not change it.
    std::vector<uint8_t> StreamBytes(ke::renderer::VertexBuffer& buffer, size_t slot)
    {
        IBuffer* gpu = slot == 99 ? buffer.indexStream->GetBuffer() : buffer.dataStreams.at(slot)->GetBuffer();
        EXPECT_NE(gpu, nullptr);
        return gpu != nullptr ? fake->bufferBytes.at(gpu) : std::vector<uint8_t>();
    }

    // The size is fixed and only x varies, so a test can tell from the x in the offset stream
    // which box an instance came from.
    bool AddBox(float x, int32_t lifetime, bool filled)
    {
        const float center[3] = {x, 0, 0};
        const float size[3] = {1, 2, 3};
        return shapes->AddBox(center, size, kIdentity, lifetime, filled);
    }

    ke::test::ForwardingAdapter* fake = nullptr;
    std::shared_ptr<Material> material;
    std::unique_ptr<DebugObject> shapes;
    bool regionOpened = false;
};

TEST_F(DebugObjectTest, UnitMeshesHoldTheWireframeAndThenTheSurface)
{
    EXPECT_EQ(shapes->name, "DebugObject");
    ke::renderer::VertexBuffer& box = shapes->BoxBuffer();
    ke::renderer::VertexBuffer& sphere = shapes->SphereBuffer();
    ASSERT_EQ(box.dataStreams.size(), 3u);
    EXPECT_EQ(box.dataStreams[1]->name, " bbox_offset");
    EXPECT_EQ(box.indexStream->name, " bbox_ib");
    EXPECT_EQ(box.view.topology, PrimitiveTopology::Lines);
    EXPECT_TRUE(box.view.cullBackFaces);

    // Corner 5 (bits 2 and 0) is (+, -, +); the instance streams start with
    // a zero offset and the identity.
    std::vector<uint8_t> corners = StreamBytes(box, 0);
    // Eight corners of three floats, 12 bytes each. Corner 5 therefore starts at byte 60.
    ASSERT_EQ(corners.size(), 8u * 12);
    float corner[3];
    std::memcpy(corner, corners.data() + 5 * 12, 12);
    EXPECT_EQ(corner[0], 0.5f);
    EXPECT_EQ(corner[1], -0.5f);
    EXPECT_EQ(corner[2], 0.5f);
    float matrix[16];
    std::memcpy(matrix, StreamBytes(box, 2).data(), 64);
    EXPECT_EQ(std::memcmp(matrix, kIdentity, 64), 0);

    // 24 indices make the 12 edges as lines, and the 36 from index 24 on make the 12 surface
    // triangles. That is 60 indices of two bytes, 120 bytes in all.
    std::vector<uint16_t> boxIndices(60);
    std::memcpy(boxIndices.data(), StreamBytes(box, 99).data(), 120);
    EXPECT_EQ(std::vector<uint16_t>(boxIndices.begin(), boxIndices.begin() + 4), (std::vector<uint16_t>{0, 1, 1, 3}));
    EXPECT_EQ(std::vector<uint16_t>(boxIndices.begin() + 24, boxIndices.begin() + 27),
              (std::vector<uint16_t>{0, 4, 6}));

    // 144 points are 9 rings of 16. The wireframe takes the first 480 indices, and the 8 bands
    // between rings take 8 * 16 * 6 = 768 for the surface, which makes 1248.
    EXPECT_EQ(sphere.dataStreams[0]->capacity, 144u * 12);
    EXPECT_EQ(sphere.view.indexBinding->elementCount, 1248u);
    std::vector<uint16_t> sphereIndices(1248);
    std::memcpy(sphereIndices.data(), StreamBytes(sphere, 99).data(), 1248 * 2);
    for (const uint16_t index : sphereIndices)
        ASSERT_LT(index, 144u);
    // Ring 1 starts the wireframe; the first surface triangle joins rings 1
    // and 0.
    EXPECT_EQ(sphereIndices[0], 16);
    EXPECT_EQ(sphereIndices[1], 17);
    EXPECT_EQ(std::vector<uint16_t>(sphereIndices.begin() + 480, sphereIndices.begin() + 486),
              (std::vector<uint16_t>{16, 17, 1, 1, 0, 16}));
    std::vector<uint8_t> points = StreamBytes(sphere, 0);
    float pole[3];
    // Ring 8 begins at point 8 * 16 = 128, and each point is 12 bytes.
    std::memcpy(pole, points.data() + 8 * 16 * 12, 12);
    EXPECT_NEAR(pole[1], -0.5f, 1e-6f) << "ring 8 is the lower pole";
}

TEST_F(DebugObjectTest, DrawsOnlyWhatItHoldsWithWireInstancesFirst)
{
    EXPECT_EQ(Frame(), 0);
    EXPECT_FALSE(regionOpened) << "an empty object opens no region";

    ASSERT_TRUE(AddBox(1, DebugObject::kPermanent, true));
    ASSERT_EQ(Frame(), 1);
    const DrawCommand filled = fake->lastCommands.at(0);
    // A filled box skips the 24 line indices and draws the 36 after them. With no wire box held,
    // its instances start at 0.
    EXPECT_EQ(filled.first, 24);
    EXPECT_EQ(filled.count, 36);
    EXPECT_EQ(filled.firstInstance, 0);
    EXPECT_EQ(filled.instanceCount, 1);
    EXPECT_EQ(shapes->BoxBuffer().view.topology, PrimitiveTopology::Triangles);
    EXPECT_TRUE(regionOpened);

    ASSERT_TRUE(AddBox(2, DebugObject::kPermanent, false));
    ASSERT_TRUE(AddBox(3, DebugObject::kPermanent, false));
    ASSERT_TRUE(shapes->AddSimpleSphere(0, 0, 0, 1, false));
    // One draw for both wire boxes, one for the filled box and one for the sphere: instances of a
    // kind share a draw.
    EXPECT_EQ(Frame(), 3);
    EXPECT_EQ(fake->lastCommands.at(0).count, 480) << "the sphere wireframe last";

    // The packed instances: the two wire boxes, then the filled one.
    std::vector<uint8_t> offsets = StreamBytes(shapes->BoxBuffer(), 1);
    float xs[3];
    // One instance's offset record takes 24 bytes and begins with x, so four bytes from every 24th
    // are enough to identify the box.
    for (int i = 0; i < 3; ++i)
        std::memcpy(&xs[i], offsets.data() + 24 * i, 4);
    EXPECT_EQ(xs[0], 2.0f);
    EXPECT_EQ(xs[1], 3.0f);
    EXPECT_EQ(xs[2], 1.0f);
}

TEST_F(DebugObjectTest, LifetimesCountDownBySixteenPerUpdate)
{
    // The rows fit one rule: an update drops an entry whose lifetime is already negative, and
    // otherwise keeps it for this frame and takes 16 off. So 16 goes to 0, then to -16, and is
    // drawn twice; 15 goes to -1 and is drawn once; -1 is gone before its first draw.
    const struct
    {
        int32_t lifetime;
        int drawnUpdates;
    } cases[] = {{0, 1}, {15, 1}, {16, 2}, {-1, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.lifetime);
        ASSERT_TRUE(AddBox(0, c.lifetime, false));
        int drawn = 0;
        // Four updates are more than the longest case needs, so the list must be empty afterwards.
        for (int update = 0; update < 4; ++update)
            drawn += Frame() > 0 ? 1 : 0;
        EXPECT_EQ(drawn, c.drawnUpdates);
        EXPECT_TRUE(shapes->wireBoxes.empty());
    }
}

TEST_F(DebugObjectTest, RefusesThe2001stBoxUntilOneExpires)
{
    // Wire and filled boxes alternate because they share one limit. These 1999 and the short-lived
    // one below make 2000, and the next is refused.
    for (int i = 0; i < 1999; ++i)
        ASSERT_TRUE(AddBox(static_cast<float>(i), DebugObject::kPermanent, i % 2 == 0));
    ASSERT_TRUE(AddBox(-1, 0, false));
    EXPECT_FALSE(AddBox(-2, DebugObject::kPermanent, true));
    EXPECT_TRUE(shapes->AddSimpleSphere(0, 0, 0, 1, true)) << "spheres count apart";
    Frame();
    Frame(); // the box of lifetime 0 goes at the second update
    EXPECT_TRUE(AddBox(-3, DebugObject::kPermanent, true));
    EXPECT_EQ(shapes->wireBoxes.size() + shapes->filledBoxes.size(), 2000u);
}

TEST_F(DebugObjectTest, AnExpiredEntryKeepsTheOrderAndRewritesTheStreamsOnce)
{
    ASSERT_TRUE(AddBox(1, DebugObject::kPermanent, true));
    ASSERT_TRUE(AddBox(2, -1, false));
    ASSERT_TRUE(AddBox(3, DebugObject::kPermanent, true));
    ASSERT_TRUE(AddBox(4, DebugObject::kPermanent, false));
    // The box with lifetime -1 goes in this first update, before anything is drawn. One wire draw
    // and one filled draw remain.
    ASSERT_EQ(Frame(), 2);
    ASSERT_EQ(shapes->wireBoxes.size(), 1u);
    // Boxes 1 and 3 keep their order around the entry that went. Filling a gap with the last entry
    // could change it.
    EXPECT_EQ(shapes->filledBoxes[0].center[0], 1.0f);
    EXPECT_EQ(shapes->filledBoxes[1].center[0], 3.0f);
    std::vector<uint8_t> offsets = StreamBytes(shapes->BoxBuffer(), 1);
    float xs[3];
    for (int i = 0; i < 3; ++i)
        std::memcpy(&xs[i], offsets.data() + 24 * i, 4);
    EXPECT_EQ(xs[0], 4.0f);
    EXPECT_EQ(xs[1], 1.0f);
    EXPECT_EQ(xs[2], 3.0f);

    // Lifetimes that only count down write nothing.
    fake->bufferBytes.at(shapes->BoxBuffer().dataStreams[1]->GetBuffer())[0] = 0xAB;
    Frame();
    EXPECT_EQ(StreamBytes(shapes->BoxBuffer(), 1)[0], 0xAB);
}

TEST_F(DebugObjectTest, MemoryCountsEveryEntryAndBothBuffers)
{
    // Taking the empty object's figure as the base leaves just the two entries to account for, one
    // in a box list and one in a sphere list.
    const uint64_t empty = shapes->GetMemoryUsage();
    ASSERT_TRUE(AddBox(0, 5, false));
    ASSERT_TRUE(shapes->AddSimpleSphere(0, 0, 0, 1, true));
    EXPECT_EQ(shapes->GetMemoryUsage(), empty + 2 * sizeof(DebugShapeEntry));
}
} // namespace

namespace
{
using DebugShapesGLTest = ke::test::GLFrameFixture;

// The built-in materials on GL: a filled debug box in the line colour and
// the geometry self-test's box lit in its colour, each where it stands.
TEST_F(DebugShapesGLTest, BuiltInMaterialsDrawTheShapesWhereTheyStand)
{
    DebugObject shapes;
    shapes.SetLineColor(1, 1, 0, 1);
    const float center[3] = {-2, 0, -5};
    const float size[3] = {2, 2, 2};
    ASSERT_TRUE(shapes.AddBox(center, size, kIdentity, DebugObject::kPermanent, true));
    ASSERT_TRUE(shapes.AddSimpleSphere(2, 0, -5, 2, false));
    std::vector<uint8_t> back = DrawOnce(shapes);
    // A point x units aside and 5 ahead lands at column 32 + 32 * x / 5. The box centre at -2
    // gives about 19, and the sphere centre at 2 about 45. The box's front face is 4 units ahead
    // and reaches 1 down, 8 rows from the middle, so row 45 is clear of it.
    EXPECT_EQ(Texel(back, 19, 32), (std::array<uint8_t, 3>{255, 255, 0})) << "inside the box";
    EXPECT_EQ(Texel(back, 19, 45), (std::array<uint8_t, 3>{0, 0, 0})) << "below it";
    EXPECT_EQ(Texel(back, 45, 32), (std::array<uint8_t, 3>{0, 0, 0})) << "the wire sphere is hollow";
    EXPECT_GT(LitColumns(back, 32).second, 45) << "its outline lies right of its centre";

    ke::studio::GeometryBuilder builder;
    builder.AddBox({0, 0, -5}, {1, 1, 1});
    ke::studio::GeometryRender geometry;
    geometry.SetColor(1, 0, 0, 1);
    geometry.SetGeometry(builder);
    back = DrawOnce(geometry);
    const std::array<uint8_t, 3> lit = Texel(back, 32, 32);
    // Lighting scales the colour by an amount left open here, so red has just a lower bound. Green
    // and blue are 0 in the colour and must stay 0.
    EXPECT_GT(lit[0], 150) << "the front face, lit";
    EXPECT_EQ(lit[1], 0);
    EXPECT_EQ(lit[2], 0);
    EXPECT_EQ(ke::test::CountLoggedSince(since, "Failed"), 0u);
}
} // namespace
