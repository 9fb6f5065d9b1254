/*
 * Checks the objects that draw what scripts add: atlas and textured billboards, and spheres as
 * quads or as point sprites. On the null back end a test adds entries, DrawView updates and
 * renders them for one of two views, and EndFrame closes the frame, dropping the billboards and
 * letting sphere lifetimes run on. A forwarding adapter keeps the draw commands and buffer bytes
 * that the checks read, so it goes in before an object is made. The OpenGL tests look at pixels
 * instead, and the last two compile the built-in shaders with outside tools.
 */
#include "Studio/Render/ScriptDrawItems.h"

#include "Core/Asset/Assets.h"
#include "Core/System/KELog.h"
#include "Graphics/Adapter.h"
#include "Renderer/Effect.h"
#include "Renderer/ForwardingAdapter.h"
#include "Renderer/Material.h"
#include "Renderer/RendererTestSupport.h"
#include "Renderer/Textures/Texture.h"
#include "Studio/Render/BuiltInShaderCheck.h"
#include "Studio/Render/GLFrameFixture.h"
#include "Studio/Render/PlainShader.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace
{
using ke::graphics::IBuffer;
using ke::graphics::PrimitiveTopology;
using ke::graphics::ShaderType;
using ke::PixelFormat;
using ke::renderer::Material;
using ke::studio::AddDebugSpheres;
using ke::studio::BillboardInstance;
using ke::studio::BillboardObject;
using ke::studio::BillboardSphereObject;
using ke::studio::BillboardTextureObject;
using ke::studio::PointSpriteSphereObject;
using ke::studio::ScriptDrawObject;
using ke::studio::SphereEntry;
using ke::studio::SphereObjectBase;

// The objects on the null back end with a plain material, two views.
class ScriptDrawItemsTest : public ke::test::RendererFixture
{
protected:
    void SetUp() override
    {
        RendererFixture::SetUp();
        ASSERT_TRUE(MakeRenderer());
        fake = &ke::test::ForwardingAdapter::Install(renderer->adapter);
        // Switched on before a buffer is filled: StreamBytes looks up the bytes kept from uploads,
        // and its lookup throws for a buffer without an entry.
        fake->keepBufferBytes = true;
        const auto shader = AddFile("fx/plain.glsl", ke::test::kPlainShader);
        auto effect = std::make_shared<ke::renderer::Effect>();
        effect->shaderFiles[ShaderType::Vertex] = ke::AssetLink(shader);
        effect->shaderFiles[ShaderType::Fragment] = ke::AssetLink(shader);
        material = std::make_shared<Material>(ke::AssetLink(AddObjectFile("fx/plain.keEffect", effect)), "plain");
        // Comes before the loop, which indexes the contexts of views 0 and 1.
        renderer->UseTwoViews();
        for (size_t view = 0; view < 2; ++view)
            renderer->contextStack.back()[view].SetViewport({0, 0, 320, 200});
    }
    void TearDown() override
    {
        // The material and the cached pipeline states are let go before the base teardown, while
        // the renderer still exists.
        material.reset();
        renderer->graphicsPso.ReleaseAll();
        RendererFixture::TearDown();
    }

    // Places the eye of the view at the point.
    void SetEye(size_t view, float x, float y, float z)
    {
        // Row 3 is the translation; the rotation rows keep their values, so the eye moves without
        // turning.
        renderer->contextStack.back()[view].eye.rows[3] = {x, y, z, 1.0f};
    }

    // Updates and draws the object for the view, as a list pass does; the
    // draws it issued.
    int DrawView(ke::renderer::RenderObject& object, uint64_t view)
    {
        // Render takes no view argument, so the current eye has to be set first. UpdateViewport
        // then sorts or ages the entries for this view, and Render issues the draws from that
        // state. The result is a difference because the adapter's counter runs on through the
        // whole test.
        renderer->currentEye = view;
        const int before = fake->draws;
        EXPECT_TRUE(object.UpdateViewport(view));
        EXPECT_TRUE(object.Render());
        return fake->draws - before;
    }

    // The bytes the data stream's buffer holds.
    std::vector<uint8_t> StreamBytes(ke::renderer::VertexBuffer& buffer, size_t slot)
    {
        // Returns a copy of the whole buffer, which may be longer than the live entries. A slot
        // out of range throws, while a stream without a buffer is reported and gives an empty
        // vector.
        IBuffer* gpu = buffer.dataStreams.at(slot)->GetBuffer();
        EXPECT_NE(gpu, nullptr);
        return gpu != nullptr ? fake->bufferBytes.at(gpu) : std::vector<uint8_t>();
    }

    ke::test::ForwardingAdapter* fake = nullptr;
    std::shared_ptr<Material> material;
};

TEST_F(ScriptDrawItemsTest, QuadObjectsMakeTheirCornerStripWithoutCulling)
{
    BillboardObject billboards;
    BillboardTextureObject textured;
    BillboardSphereObject spheres("Marks");
    PointSpriteSphereObject points;
    struct Expected
    {
        ScriptDrawObject* object;
        const char* name;
        const char* buffer;
        PrimitiveTopology topology;
        bool culled;
        size_t streams;
    };
    for (const Expected& e :
         {Expected{&billboards, "BillboardObject", "BillboardObject_VBO", PrimitiveTopology::TriangleStrip, false, 2},
          Expected{&textured, "BillboardTextureObject", "BillboardTextureObject_VBO", PrimitiveTopology::TriangleStrip,
                   false, 1},
          Expected{&spheres, "Marks", "Marks_VBO", PrimitiveTopology::TriangleStrip, false, 2},
          Expected{&points, "PointSpriteSphereObject", "PointSpriteSphereObject_VBO", PrimitiveTopology::Points, true,
                   1}})
    {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.object->name, e.name);
        EXPECT_EQ(e.object->vertexBuffer.name, e.buffer);
        EXPECT_EQ(e.object->vertexBuffer.view.topology, e.topology);
        EXPECT_EQ(e.object->vertexBuffer.view.cullBackFaces, e.culled);
        ASSERT_EQ(e.object->vertexBuffer.dataStreams.size(), e.streams);
        EXPECT_FALSE(e.object->material) << "no built-in set in this fixture";
        // Point sprites have no corner strip: their stream 0 holds the sphere entries. The quad
        // kinds keep the corners in stream 0, and the instanced ones have their entries in stream
        // 1.
        if (e.topology == PrimitiveTopology::Points)
            continue;
        const std::vector<uint8_t> bytes = StreamBytes(e.object->vertexBuffer, 0);
        // Four corners of two floats make 4 * 2 * 4 = 32 bytes. In strip order the first triangle
        // is lower right, upper right, lower left, and the second adds the upper left, so the quad
        // spans -1 to 1 both ways.
        ASSERT_EQ(bytes.size(), 32u);
        std::array<float, 8> corners{};
        std::memcpy(corners.data(), bytes.data(), 32);
        EXPECT_EQ(corners, (std::array<float, 8>{1, -1, 1, 1, -1, -1, -1, 1}));
    }
    const auto& instance = *billboards.vertexBuffer.dataStreams[1];
    // The colour at offset 32 takes four floats, 16 bytes, and fills the stride of 48. For the
    // point sprites one entry is one vertex, so their stream steps per vertex and not per
    // instance.
    EXPECT_EQ(instance.binding.layout.stride, 48u);
    EXPECT_TRUE(instance.binding.layout.perInstance);
    EXPECT_EQ(instance.components.back().offset, 32u) << "the colour";
    EXPECT_EQ(points.vertexBuffer.dataStreams[0]->components.back().offset, 32u) << "the shade flag";
    EXPECT_FALSE(points.vertexBuffer.dataStreams[0]->binding.layout.perInstance);
}

TEST_F(ScriptDrawItemsTest, BillboardsSortFarToNearAndDrawInOneInstancedDraw)
{
    BillboardObject object;
    object.material = material;
    struct Case
    {
        float size;
        float angle;
        float halfDiagonal;
        float sine;
        float cosine;
    };
    // The stored half diagonal is size * sqrt(2) / 2, so size 2 gives 1.4142135 and size 0 gives
    // 0. An angle of half pi gives sine 1 and cosine 0, the latter within a tolerance because a
    // float can't hold half pi exactly.
    for (const Case& c : {Case{2.0f, 0.0f, 1.4142135f, 0.0f, 1.0f}, Case{0.0f, 1.5707964f, 0.0f, 1.0f, 0.0f}})
    {
        object.AddBillboard(-3, 1, 2, 3, c.size, 0.1f, 0.2f, 0.3f, 0.4f, c.angle);
        const BillboardInstance& entry = object.entries.back();
        EXPECT_FLOAT_EQ(entry.halfDiagonal, c.halfDiagonal);
        EXPECT_NEAR(entry.sine, c.sine, 1e-6f);
        EXPECT_NEAR(entry.cosine, c.cosine, 1e-6f);
        EXPECT_EQ(entry.atlasIndex, -3) << "unchanged from the script";
        // The distance depends on a view's eye, so it stays 0 until an update fills it in.
        EXPECT_EQ(entry.distanceSquared, 0.0f);
    }
    // Drops the two entries above, so the array holds exactly the 10000 added next.
    object.EndFrame();

    // Lays the billboards on a 100 by 100 grid: i = 250 gives x = 50 and z = 2, as i / 100 is an
    // integer division. The first stands at the eye and the last farthest away, so an array left
    // in the order of adding would fail.
    for (int i = 0; i < 10000; ++i)
        object.AddBillboard(i % 16, static_cast<float>(i % 100), 0, static_cast<float>(i / 100), 1, 1, 1, 1, 1, 0);
    SetEye(0, 0, 0, 0);
    EXPECT_EQ(DrawView(object, 0), 1);
    ASSERT_EQ(fake->lastCommands.size(), 1u);
    EXPECT_EQ(fake->lastCommands[0].first, 0);
    EXPECT_EQ(fake->lastCommands[0].count, 4);
    EXPECT_EQ(fake->lastCommands[0].instanceCount, 10000);
    EXPECT_EQ(fake->regions.back(), "BillboardObject");
    // The upload is the sorted array, farthest first.
    const std::vector<uint8_t> bytes = StreamBytes(object.vertexBuffer, 1);
    ASSERT_EQ(bytes.size(), 10000u * 48u);
    EXPECT_EQ(std::memcmp(bytes.data(), object.entries.data(), bytes.size()), 0);
    for (size_t i = 1; i < object.entries.size(); ++i)
        ASSERT_GE(object.entries[i - 1].distanceSquared, object.entries[i].distanceSquared) << i;
    // The farthest is entry 9999 at (99, 0, 99), with 9801 + 9801 = 19602.
    EXPECT_FLOAT_EQ(object.entries.front().distanceSquared, 99.0f * 99.0f + 99.0f * 99.0f);
}

// Both views of a frame draw its billboards, each sorted from its own eye;
// the frame's end drops them, and an empty object draws nothing at all.
TEST_F(ScriptDrawItemsTest, BillboardsServeEveryViewOfTheFrameAndGoAtItsEnd)
{
    BillboardObject object;
    object.material = material;
    object.AddBillboard(0, -1, 0, 0, 1, 1, 1, 1, 1, 0);
    object.AddBillboard(1, 1, 0, 0, 1, 1, 1, 1, 1, 0);
    // From x = -10 the squared distances are 81 and 121, so atlas image 1 comes first; from x = 10
    // they swap. The entries are sorted in place, which is why the front changes between the two
    // draws.
    SetEye(0, -10, 0, 0);
    SetEye(1, 10, 0, 0);
    EXPECT_EQ(DrawView(object, 0), 1);
    EXPECT_EQ(object.entries.front().atlasIndex, 1) << "farthest from the left eye";
    EXPECT_EQ(DrawView(object, 1), 1);
    EXPECT_EQ(object.entries.front().atlasIndex, 0) << "farthest from the right eye";
    EXPECT_EQ(fake->lastCommands.at(0).instanceCount, 2);
    object.EndFrame();
    EXPECT_TRUE(object.entries.empty());
    // The adapter also lists the named regions that draws are wrapped in; an unchanged size shows
    // that an empty object returns before it opens one.
    const size_t regions = fake->regions.size();
    EXPECT_EQ(DrawView(object, 0), 0);
    EXPECT_EQ(fake->regions.size(), regions) << "no region for an empty frame";

    // Without a material the entries stay for the frame and nothing is drawn.
    object.material.reset();
    object.AddBillboard(0, 0, 0, 0, 1, 1, 1, 1, 1, 0);
    EXPECT_EQ(DrawView(object, 0), 0);
    EXPECT_EQ(object.entries.size(), 1u);
}

// Script positions that are NaN, infinite or huge: a billboard without a
// distance counts as the farthest, and the others still come far to near.
TEST_F(ScriptDrawItemsTest, BillboardsWithoutADistanceLeaveTheOthersSorted)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Every seventh value from index 3 on is NaN, 43 of the 300. The others repeat with a period
    // of 101, so equal distances are covered too.
    std::vector<float> many;
    for (int i = 0; i < 300; ++i)
        many.push_back(i % 7 == 3 ? nan : static_cast<float>((i * 37) % 101));
    // The third list also reaches infinity by overflow: 1e20 squared is 1e40, past the float
    // maximum of about 3.4e38. Those entries tie with the true infinities and the NaN, and the
    // distances 25 and 4 come last.
    const std::vector<std::vector<float>> cases = {
        {1, 5, nan, 3},
        {nan, 2, nan, 1, 4},
        {-1e30f, 2, inf, nan, -1e20f, -inf, 5},
        many,
    };
    // Maps a NaN to the place the objects must give it. NaN compares false with everything, so
    // without this ASSERT_GE would fail next to one; a comparison of the raw values would also
    // break the strict weak ordering that std::sort demands.
    const auto key = [](float d) { return std::isnan(d) ? std::numeric_limits<float>::infinity() : d; };
    SetEye(0, 0, 0, 0);
    for (const std::vector<float>& zs : cases)
    {
        SCOPED_TRACE(zs.size());
        BillboardObject object;
        object.material = material;
        BillboardTextureObject textured;
        textured.material = material;
        // A texture without an image is enough: an entry needs a pointer that isn't null, and
        // nothing is sampled on the null back end.
        const auto texture = std::make_shared<ke::renderer::Texture>();
        for (const float z : zs)
        {
            object.AddBillboard(0, 0, 0, z, 1, 1, 1, 1, 1, 0);
            textured.AddBillboard(texture, 0, 0, z, 1, 1, 1, 1, 1, 0);
        }
        EXPECT_EQ(DrawView(object, 0), 1);
        // Atlas billboards share one instanced draw, while textured ones cost a draw each, those
        // with a NaN position included.
        EXPECT_EQ(DrawView(textured, 0), static_cast<int>(zs.size()));
        ASSERT_EQ(object.entries.size(), zs.size());
        ASSERT_EQ(textured.entries.size(), zs.size());
        for (size_t i = 1; i < zs.size(); ++i)
        {
            ASSERT_GE(key(object.entries[i - 1].distanceSquared), key(object.entries[i].distanceSquared)) << i;
            ASSERT_GE(key(textured.entries[i - 1].distanceSquared), key(textured.entries[i].distanceSquared)) << i;
        }
    }
}

TEST_F(ScriptDrawItemsTest, TexturedBillboardsDrawOncePerEntryWithTheirOwnUniforms)
{
    BillboardTextureObject object;
    object.material = material;
    auto near = std::make_shared<ke::renderer::Texture>();
    auto far = std::make_shared<ke::renderer::Texture>();
    object.AddBillboard(nullptr, 0, 0, 0, 1, 1, 1, 1, 1, 0);
    EXPECT_TRUE(object.entries.empty()) << "a null texture adds nothing";
    // The nearer one is added first, so drawing in the order of adding would leave the far one's
    // values in the material.
    object.AddBillboard(near, 0, 0, -1, 2, 1, 0, 0, 1, 0);
    object.AddBillboard(far, 0, 0, -9, 4, 0, 0, 1, 0.5f, 0);
    for (uint64_t view = 0; view < 2; ++view)
    {
        SCOPED_TRACE(view);
        EXPECT_EQ(DrawView(object, view), 2);
        EXPECT_EQ(fake->lastCommands.at(0).count, 4);
        // The nearer one is drawn last, so its values remain.
        const auto& texture = *material->FindValue("tex");
        ASSERT_EQ(texture.index(), ke::renderer::kShaderConstantTextureIndex);
        EXPECT_EQ(std::get<ke::renderer::Texture*>(texture), near.get());
        EXPECT_EQ(std::get<TVector4<float>>(*material->FindValue("bbt_pos")).z, -1.0f);
        // This is the half diagonal for size 2. The far billboard of size 4 would have left 2.83,
        // and its red of 0 would fail the next check.
        EXPECT_FLOAT_EQ(std::get<TVector4<float>>(*material->FindValue("bbt_params")).x, 1.4142135f);
        EXPECT_EQ(std::get<TVector4<float>>(*material->FindValue("bbt_color")).x, 1.0f);
    }
    EXPECT_EQ(fake->regions.back(), "BillboardTextureObject");
    object.EndFrame();
    EXPECT_EQ(DrawView(object, 0), 0);

    object.material.reset();
    object.AddBillboard(far, 0, 0, 0, 1, 1, 1, 1, 1, 0);
    EXPECT_EQ(DrawView(object, 0), 0) << "no material";
}

// A sphere of lifetime L is drawn in the next L frames, in both views of
// each; the frame's end makes the next frame's first view age it.
TEST_F(ScriptDrawItemsTest, SphereLifetimesCountFramesNotViews)
{
    BillboardSphereObject quads;
    PointSpriteSphereObject points;
    for (SphereObjectBase* object : std::initializer_list<SphereObjectBase*>{&quads, &points})
    {
        object->material = material;
        for (const int32_t lifetime : {1, 3, 0})
        {
            SCOPED_TRACE(object->name + " lifetime " + std::to_string(lifetime));
            object->AddSphere(1, 2, 3, 4, 1, 0, 0, 1, true, lifetime);
            int framesDrawn = 0;
            // Five frames outlast the longest lifetime. With 3 the first views draw 1, 1, 1, 0, 0,
            // which sums to 3; with 0 even the first frame draws nothing. If each view aged the
            // spheres, a lifetime of 1 would be drawn in view 0 and gone in view 1.
            for (int frame = 0; frame < 5; ++frame)
            {
                const int first = DrawView(*object, 0);
                EXPECT_EQ(DrawView(*object, 1), first) << "both views alike";
                framesDrawn += first;
                object->EndFrame();
            }
            EXPECT_EQ(framesDrawn, lifetime);
            EXPECT_EQ(object->liveCount, 0u);
        }
        // Frames that draw nothing (the window in the background) count
        // too, or a script drawing every frame would fill the arrays.
        object->AddSphere(1, 2, 3, 4, 1, 0, 0, 1, true, 2);
        // No view was updated since the sphere was added, so the frame's end has to do the ageing
        // itself: one of the two frames is used up, and the draw below is the second.
        object->EndFrame();
        EXPECT_EQ(DrawView(*object, 0), 1) << "the second of its two frames";
        object->EndFrame();
        object->AddSphere(1, 2, 3, 4, 1, 0, 0, 1, true, 2);
        for (int frame = 0; frame < 3; ++frame)
            object->EndFrame();
        EXPECT_EQ(object->liveCount, 0u);
    }
}

TEST_F(ScriptDrawItemsTest, SpheresReuseFreedSlotsAndDrawTheLiveOnesInOneDraw)
{
    BillboardSphereObject quads;
    PointSpriteSphereObject points;
    for (SphereObjectBase* object : std::initializer_list<SphereObjectBase*>{&quads, &points})
    {
        SCOPED_TRACE(object->name);
        object->material = material;
        // Lifetimes 0, 2, 0, 1: the first update keeps the second and the
        // fourth, the last moved into the first slot.
        for (const int32_t lifetime : {0, 2, 0, 1})
            object->AddSphere(static_cast<float>(lifetime), 0, 0, 1, 1, 1, 1, 1, lifetime == 2, lifetime);
        EXPECT_EQ(DrawView(*object, 0), 1);
        ASSERT_EQ(object->liveCount, 2u);
        // center[0] carries the lifetime as a label: 1 in slot 0 is the fourth sphere, moved into
        // the first one's place. The shade flag marks the second, still in slot 1. Freeing a slot
        // therefore doesn't keep the order of adding.
        EXPECT_EQ(object->entries[0].center[0], 1.0f);
        EXPECT_EQ(object->entries[1].shade, 1u);
        const ke::graphics::DrawCommand& command = fake->lastCommands.at(0);
        const bool instanced = object == &quads;
        // The same two spheres in two forms: a strip of 4 corners repeated for 2 instances, or 2
        // point vertices in a single instance.
        EXPECT_EQ(command.count, instanced ? 4 : 2);
        EXPECT_EQ(command.instanceCount, instanced ? 2 : 1);
        const std::vector<uint8_t> bytes = StreamBytes(object->vertexBuffer, instanced ? 1 : 0);
        // The buffer may be longer than the live part, so at least two entries of 36 bytes are
        // asked for and exactly those 72 bytes are compared.
        ASSERT_GE(bytes.size(), 2u * 36u);
        EXPECT_EQ(std::memcmp(bytes.data(), object->entries.data(), 2 * 36), 0);

        for (int frame = 0; frame < 3; ++frame)
        {
            object->EndFrame();
            DrawView(*object, 0);
        }
        EXPECT_EQ(object->liveCount, 0u);
        EXPECT_EQ(object->entries.size(), 4u) << "the arrays never shrink";
        EXPECT_EQ(DrawView(*object, 0), 0) << "nothing live";
        // A new sphere goes into the slot right after the live ones, slot 0 when none are live,
        // and overwrites the old values. entries and lifetimes share their index, so both are
        // checked at 0.
        object->AddSphere(7, 0, 0, 1, 1, 1, 1, 1, false, 1);
        EXPECT_EQ(object->entries.size(), 4u);
        EXPECT_EQ(object->entries[0].center[0], 7.0f) << "slot 0 reused";
        EXPECT_EQ(object->lifetimes[0], 1);
    }
}

TEST_F(ScriptDrawItemsTest, DebugSpheresAreTenPermanentRedOnesOfRisingAlpha)
{
    PointSpriteSphereObject object("PointSpriteSphereObjectDebug");
    AddDebugSpheres(object, 30.0f);
    ASSERT_EQ(object.liveCount, 10u);
    for (uint32_t i = 0; i < 10; ++i)
    {
        const SphereEntry& entry = object.entries[i];
        // The ten stand at x = 0, 10, up to 90, at the height passed in, with alpha from 0.1 to 1.
        EXPECT_EQ(entry.center[0], 10.0f * static_cast<float>(i));
        EXPECT_EQ(entry.center[1], 30.0f);
        EXPECT_EQ(entry.radius, 5.0f);
        EXPECT_FLOAT_EQ(entry.color[3], static_cast<float>(i + 1) / 10.0f);
        EXPECT_EQ(entry.shade, 1u);
        // The largest int32. Lifetimes count frames, so at 60 a second it lasts about 414 days.
        EXPECT_EQ(object.lifetimes[i], 2147483647);
    }
}

// The objects on llvmpipe with the built-in set: an eye at the origin
// looking down -z with a 90 degree field over a 64 x 64 black frame.
using ScriptDrawItemsGLTest = ke::test::GLFrameFixture;

// A quad of side 2 at distance 5 spans a fifth of the half view, 12.8
// pixels, centred 12.8 pixels right of the middle for a centre 2 to the
// right; atlas image 2, a square over 0.8 of the quad, lights 10 of them.
TEST_F(ScriptDrawItemsGLTest, AtlasBillboardsAppearWhereTheyStand)
{
    BillboardObject object;
    object.AddBillboard(2, 2, 0, -5, 2, 1, 0, 0, 1, 0);
    const std::vector<uint8_t> back = DrawOnce(object);
    EXPECT_EQ(Texel(back, 44, 32), (std::array<uint8_t, 3>{255, 0, 0}));
    // One unit at distance 5 is 32 / 5 = 6.4 pixels. The centre falls at 32 + 12.8 = 44.8 and the
    // lit square reaches 5.12 to either side, from 39.68 to 49.92, hence columns 40 to 49.
    const auto [first, last] = LitColumns(back, 32);
    EXPECT_NEAR(first, 40, 1);
    EXPECT_NEAR(last, 49, 1);
    EXPECT_EQ(Texel(back, 32, 32), (std::array<uint8_t, 3>{0, 0, 0})) << "the middle stays clear";
    // Row 50 is 18 pixels off the middle row, well past the quad's half side of 6.4.
    EXPECT_EQ(Texel(back, 44, 50), (std::array<uint8_t, 3>{0, 0, 0}));
    EXPECT_EQ(ke::test::CountLoggedSince(since, "Failed"), 0u);
    EXPECT_EQ(ke::test::CountLoggedSince(since, "TextureArray"), 0u);
}
// Spheres of radius 1 at distance 5 are discs 12.8 pixels wide: the quad
// one 12.8 pixels left of the middle, the point sprite as far right; the
// corners of their squares stay clear.
TEST_F(ScriptDrawItemsGLTest, BothSphereKindsShowDiscsWhereTheyStand)
{
    BillboardSphereObject quads;
    PointSpriteSphereObject points;
    quads.AddSphere(-2, 0, -5, 1, 0, 1, 0, 1, false, 1);
    points.AddSphere(2, 0, -5, 1, 0, 0, 1, 1, false, 1);
    // The returned pixels are dropped: the read after the second DrawOnce has to show both discs,
    // so the first one must still be in the frame by then.
    DrawOnce(quads);
    const std::vector<uint8_t> back = DrawOnce(points);
    struct Disc
    {
        uint32_t center;
        std::array<uint8_t, 3> color;
    };
    // The centres fall at 32 - 12.8 = 19.2 and 32 + 12.8 = 44.8, with a radius of 6.4. Row 27 is
    // about 4.5 pixels off and inside. The texel 5 columns and 5 rows away is within the square
    // but more than 7 pixels from the centre, so it must be black; row 40 is beyond both shapes.
    for (const Disc& disc : {Disc{19, {0, 255, 0}}, Disc{45, {0, 0, 255}}})
    {
        SCOPED_TRACE(disc.center);
        EXPECT_EQ(Texel(back, disc.center, 32), disc.color);
        EXPECT_EQ(Texel(back, disc.center, 27), disc.color);
        EXPECT_EQ(Texel(back, disc.center + 5, 37), (std::array<uint8_t, 3>{0, 0, 0})) << "outside the disc";
        EXPECT_EQ(Texel(back, disc.center, 40), (std::array<uint8_t, 3>{0, 0, 0}));
    }
    EXPECT_EQ(Texel(back, 32, 32), (std::array<uint8_t, 3>{0, 0, 0}));
    EXPECT_EQ(ke::test::CountLoggedSince(since, "Failed"), 0u);
}

// A Texture asset's image, tinted, on a quad in the middle of the view.
TEST_F(ScriptDrawItemsGLTest, TexturedBillboardsShowTheirTexture)
{
    const std::shared_ptr<ke::Asset> asset = ke::Assets::GetAssetByOldId("billboard_object_textures_1.Texture");
    ASSERT_TRUE(asset && asset->EnsureLoaded());
    BillboardTextureObject object;
    // The cast holds only for an asset whose object is a Texture, and the object has to be loaded
    // before it is read, hence the assertion ahead of it.
    object.AddBillboard(*static_cast<const std::shared_ptr<ke::renderer::Texture>*>(asset->object.GetObject()), 0, 0,
                        -5, 2, 1, 1, 0, 1, 0);
    const std::vector<uint8_t> back = DrawOnce(object);
    // The tint (1, 1, 0) multiplies the image, so a white texel comes out yellow.
    EXPECT_EQ(Texel(back, 32, 32), (std::array<uint8_t, 3>{255, 255, 0})) << "the disc image, yellow";
    EXPECT_EQ(Texel(back, 38, 38), (std::array<uint8_t, 3>{0, 0, 0})) << "the image's clear corner";
    EXPECT_EQ(Texel(back, 32, 45), (std::array<uint8_t, 3>{0, 0, 0})) << "beyond the quad";
    // DrawOnce does not end the frame, so the entry must still be there.
    EXPECT_FALSE(object.entries.empty()) << "kept for the frame's other views";
    EXPECT_EQ(ke::test::CountLoggedSince(since, "Failed"), 0u);
}
// The billboard and sphere shaders as both back ends compile them, and the
// uniforms the objects set in the Vulkan modules.
TEST(ScriptDrawShaderTest, EveryShaderCompilesForBothBackEndsWithItsUniforms)
{
    // FAIL ends the test at the first tool not found, so a machine without them shows a failure
    // and not a pass that compiled nothing.
    for (const char* tool : {"glslangValidator", "spirv-cross"})
        if (!ke::test::HaveTool(tool))
            FAIL() << tool << " is missing (packages glslang-tools, spirv-cross)";
    ke::test::TempDir dir;
    using ke::graphics::ShaderType;
    struct Case
    {
        const char* file;
        ShaderType stage;
        // Names that must turn up in the compiled Vulkan module. An empty list still requires the
        // shader to compile. A name changed in the shader alone would leave the value an object
        // sets, such as bbt_pos, without a reader.
        std::vector<std::string> uniforms;
    };
    const Case cases[] = {
        {"billboard.vs", ShaderType::Vertex, {"h_eyeInv", "h_projPersp"}},
        {"billboard.fs", ShaderType::Fragment, {"billboardAtlas"}},
        {"billboard_texture.vs", ShaderType::Vertex, {"h_eyeInv", "h_projPersp", "bbt_pos", "bbt_params"}},
        {"billboard_texture.fs", ShaderType::Fragment, {"tex", "bbt_color"}},
        {"billboard_sphere.vs", ShaderType::Vertex, {"h_eyeInv", "h_projPersp"}},
        {"billboard_sphere.fs", ShaderType::Fragment, {}},
        {"point_sprite_sphere.vs", ShaderType::Vertex, {"h_projPersp"}},
        {"point_sprite_sphere.fs", ShaderType::Fragment, {}},
    };
    for (const Case& c : cases)
        ke::test::ExpectBuiltInShaderCompiles(dir, c.file, c.stage, c.uniforms);
}

// With the renderer's MultiView flag (both eyes in one pass) the vertex
// shaders take each view's matrices from the per-view arrays by the view
// index: both back ends compile them, and the arrays are what they read.
TEST(ScriptDrawShaderTest, VertexShadersHaveAMultiViewPath)
{
    for (const char* tool : {"glslangValidator", "spirv-cross"})
        if (!ke::test::HaveTool(tool))
            FAIL() << tool << " is missing (packages glslang-tools, spirv-cross)";
    ke::test::TempDir dir;
    // The define selects the multi-view code, and the names with a trailing underscore are the
    // per-view arrays. point_sprite_sphere.vs must read h_eyeInv_ as well, although h_projPersp
    // alone is asked of its single-view form above.
    for (const char* file : {"billboard.vs", "billboard_texture.vs", "billboard_sphere.vs", "point_sprite_sphere.vs"})
        ke::test::ExpectBuiltInShaderCompiles(dir, file, ke::graphics::ShaderType::Vertex,
                                              {"h_eyeInv_", "h_projPersp_"}, "#define KE_USE_MULTI_VIEW\n");
}
} // namespace
