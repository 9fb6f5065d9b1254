// OpenGL render targets on llvmpipe: clears by attachment, blits between
// targets, resizing.

#include "Graphics/Private/GL/AdapterGL.h"

#include "Graphics/Private/GL/GLAdapterFixture.h"

#include <array>
#include <limits>

namespace ke::test
{
namespace
{
using namespace ke::graphics;

// Drives the adapter's render target calls on a live GL context and checks the outcome from
// outside: by texels read back, counted glClear calls, glGetError and the log. A test calls
// MakeAdapter first, makes attachment textures, and wraps them in a target whose description
// carries one flag bit per attachment. It then clears, blits or resizes through the target and
// reads the same textures, which it still holds in its own RefPtrs. Source and destination get
// different clear colours, so that a copy that should not have happened would show.
class AdapterRenderTargetGLTest : public GLAdapterFixture
{
protected:
    // Gives the texture no contents, so a test has to clear it before its texels mean anything.
    // The caller passes the usage because depth and colour attachments need different bits.
    RefPtr<ITexture> Texture(PixelFormat format, uint32_t size, uint32_t usage)
    {
        TextureDesc desc;
        desc.type = TextureType::Texture2D;
        desc.format = format;
        desc.width = desc.height = size;
        desc.usage = usage;
        return adapter->CreateTexture(&desc, PixelFormat::Unknown, nullptr, false, "attachment");
    }

    // Reads a box one texel wide and high from mip 0. The upper bounds are exclusive, so column 3
    // is asked for as 3 to 4. The array holds four bytes, which fits RGBA8888; a format with
    // larger texels must not be read through this helper. A failed read is recorded by EXPECT and
    // the test goes on.
    std::array<uint8_t, 4> Texel(ITexture* texture, uint32_t x, uint32_t y)
    {
        std::array<uint8_t, 4> texel{};
        const TextureRegion one{x, x + 1, y, y + 1, 0, 1};
        EXPECT_TRUE(adapter->ReadTexture(texture, &one, 0, 1, PixelFormat::Unknown, texel.data(), 0));
        return texel;
    }
};

// One glClear has a single clear colour here, so two attachments of different colours need two
// calls. A total of two for three attachments therefore means that depth shared a call with one of
// the colours.
TEST_F(AdapterRenderTargetGLTest, ClearTakesDepthFirstThenOneValuePerColourWithTwoClears)
{
    MakeAdapter();
    const uint32_t color = Bits(GfxITextureUsage::UsageColorAttachmentBIT);
    RefPtr<ITexture> depth = Texture(PixelFormat::Depth32, 8, Bits(GfxITextureUsage::UsageDepthStencilAttachmentBIT));
    RefPtr<ITexture> first = Texture(PixelFormat::RGBA8888, 8, color);
    RefPtr<ITexture> second = Texture(PixelFormat::RGBA8888, 8, color);
    const uint64_t flags = Bits(RTAttachmentFlags::Depth) | Bits(RTAttachmentFlags::Color0) |
                           Bits(RTAttachmentFlags::Color1);
    RenderTargetDesc desc{8, 8, 1, 0, flags};
    // The list is packed: one texture per flag set, depth ahead of the colours. The clear values
    // below follow the same order, so entry 0 is the depth value and entries 1 and 2 are red and
    // blue.
    ITexture* attachments[] = {depth.Get(), first.Get(), second.Get()};
    RefPtr<IRenderTarget> target(adapter->CreateRenderTarget(&desc, attachments, "three", nullptr, false));
    ClearValue values[3];
    // A quarter is exact in binary floating point, so the value read back can be compared with
    // plain equality.
    values[0].depthStencil = {0.25f, 0};
    values[1] = ClearValue{{1, 0, 0, 1}};
    values[2] = ClearValue{{0, 0, 1, 1}};
    {
        // The block ends this counter before another one is put on the same GL function further
        // down.
        CallCounter<gl::glClear> clears;
        ASSERT_TRUE(adapter->ClearRenderTarget(target.Get(), flags, values, GfxResourceStateTransitionMode::None));
        EXPECT_EQ(clears.Calls(), 2);
    }
    EXPECT_EQ(Texel(first.Get(), 3, 3), (std::array<uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(Texel(second.Get(), 3, 3), (std::array<uint8_t, 4>{0, 0, 255, 255}));
    float depthValue = 0;
    const TextureRegion one{0, 1, 0, 1, 0, 1};
    ASSERT_TRUE(adapter->ReadTexture(depth.Get(), &one, 0, 1, PixelFormat::Unknown, &depthValue, 0));
    EXPECT_EQ(depthValue, 0.25f);

    // A flag the target lacks clears nothing.
    CallCounter<gl::glClear> clears;
    // Depth and DepthAndStencil are separate flags. The target was made with the first, so the
    // second matches none of its attachments, and the call still reports success.
    EXPECT_TRUE(adapter->ClearRenderTarget(target.Get(), Bits(RTAttachmentFlags::DepthAndStencil), values,
                                           GfxResourceStateTransitionMode::None));
    EXPECT_EQ(clears.Calls(), 0);
}

// Fills a small target red and a larger one black, blits the first into part of the second, and
// probes texels on both sides of the destination's edges.
TEST_F(AdapterRenderTargetGLTest, BlitCopiesTheSourceRectangleIntoTheDestinationRectangle)
{
    GraphicsOptions options;
    options.debugLevel = 4;
    MakeAdapter(options);
    const uint32_t color = Bits(GfxITextureUsage::UsageColorAttachmentBIT);
    RefPtr<ITexture> red = Texture(PixelFormat::RGBA8888, 4, color);
    RefPtr<ITexture> canvas = Texture(PixelFormat::RGBA8888, 16, color);
    RenderTargetDesc small{4, 4, 1, 0, Bits(RTAttachmentFlags::Color0)};
    RenderTargetDesc large{16, 16, 1, 0, Bits(RTAttachmentFlags::Color0)};
    ITexture* a[] = {red.Get()};
    ITexture* b[] = {canvas.Get()};
    RefPtr<IRenderTarget> source(adapter->CreateRenderTarget(&small, a, "source", nullptr, false));
    RefPtr<IRenderTarget> destination(adapter->CreateRenderTarget(&large, b, "destination", nullptr, false));
    const ClearValue redValue{{1, 0, 0, 1}};
    const ClearValue black{{0, 0, 0, 1}};
    adapter->ClearRenderTarget(source.Get(), Bits(RTAttachmentFlags::Color0), &redValue,
                               GfxResourceStateTransitionMode::None);
    adapter->ClearRenderTarget(destination.Get(), Bits(RTAttachmentFlags::Color0), &black,
                               GfxResourceStateTransitionMode::None);
    const Rect from{0, 0, 4, 4};
    // A Rect is x, y, width and height, not two corners: this one covers columns 8 to 11 and rows
    // 4 to 7 of the canvas.
    const Rect to{8, 4, 4, 4};
    // Color1 is asked for although both targets have Color0 alone. The blit copies the attachment
    // they share, succeeds, and logs the missing one.
    ASSERT_TRUE(adapter->BlitRenderTarget(source.Get(), &from, destination.Get(), &to,
                                          Bits(RTAttachmentFlags::Color0) | Bits(RTAttachmentFlags::Color1),
                                          GfxResourceStateTransitionMode::None));
    EXPECT_TRUE(Logged("does not have all the attachments specified in the blit operation"));
    // Texel 9, 5 lies inside the destination rectangle. Column 7 is one left of its first column
    // and row 8 one past its last row, so those two must keep the black of the clear.
    EXPECT_EQ(Texel(canvas.Get(), 9, 5), (std::array<uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(Texel(canvas.Get(), 7, 5), (std::array<uint8_t, 4>{0, 0, 0, 255}));
    EXPECT_EQ(Texel(canvas.Get(), 9, 8), (std::array<uint8_t, 4>{0, 0, 0, 255}));
}

TEST_F(AdapterRenderTargetGLTest, ResizeRemakesTwoDimensionalAttachmentsOnly)
{
    MakeAdapter();
    RefPtr<ITexture> color = Texture(PixelFormat::RGBA8888, 8, Bits(GfxITextureUsage::UsageColorAttachmentBIT));
    RenderTargetDesc desc{8, 8, 1, 0, Bits(RTAttachmentFlags::Color0)};
    ITexture* attachments[] = {color.Get()};
    RefPtr<IRenderTarget> target(adapter->CreateRenderTarget(&desc, attachments, "resized", nullptr, false));
    // Asking for the size the target already has succeeds and keeps the same texture, which the
    // pointer comparison proves.
    EXPECT_TRUE(target->Resize(8, 8));
    EXPECT_EQ(target->GetAttachment(Bits(RTAttachmentFlags::Color0)), color.Get());
    ASSERT_TRUE(target->Resize(32, 16));
    EXPECT_EQ(target->GetDesc()->width, 32u);
    // The attachment is fetched from the target again, because a resize to a new size may put
    // another texture in the place of the one passed at creation.
    const ITexture* remade = target->GetAttachment(Bits(RTAttachmentFlags::Color0));
    ASSERT_NE(remade, nullptr);
    EXPECT_EQ(remade->GetDesc()->width, 32u);
    EXPECT_EQ(remade->GetDesc()->height, 16u);

    TextureDesc cube;
    cube.type = TextureType::TextureCube;
    cube.format = PixelFormat::RGBA8888;
    cube.width = cube.height = 8;
    cube.layerCount = 6;
    RefPtr<ITexture> cubeTexture(adapter->CreateTexture(&cube, PixelFormat::Unknown, nullptr, false, "cube"));
    ITexture* cubeAttachments[] = {cubeTexture.Get()};
    // The layer list runs parallel to the attachments, so this attaches face 2 of the cube. The
    // cube is 8 x 8 to match the description, which is used again from above.
    const uint32_t face[] = {2};
    RefPtr<IRenderTarget> cubeTarget(adapter->CreateRenderTarget(&desc, cubeAttachments, "cube", face, false));
    // A target on a cube face refuses a new size by returning false.
    EXPECT_FALSE(cubeTarget->Resize(16, 16));
}

// A script may size a blit: corners past the int32 range are refused before
// they reach GL, and nothing is copied.
TEST_F(AdapterRenderTargetGLTest, BlitRectanglesPastTheInt32RangeAreRefused)
{
    MakeAdapter();
    const uint32_t color = Bits(GfxITextureUsage::UsageColorAttachmentBIT);
    RefPtr<ITexture> red = Texture(PixelFormat::RGBA8888, 4, color);
    RefPtr<ITexture> canvas = Texture(PixelFormat::RGBA8888, 4, color);
    RenderTargetDesc desc{4, 4, 1, 0, Bits(RTAttachmentFlags::Color0)};
    ITexture* a[] = {red.Get()};
    ITexture* b[] = {canvas.Get()};
    RefPtr<IRenderTarget> source(adapter->CreateRenderTarget(&desc, a, "source", nullptr, false));
    RefPtr<IRenderTarget> destination(adapter->CreateRenderTarget(&desc, b, "destination", nullptr, false));
    const ClearValue redValue{{1, 0, 0, 1}};
    const ClearValue black{{0, 0, 0, 1}};
    // The description's own attachment bits serve as the clear mask. Red in the source and black
    // in the destination make a copied texel visible at the end.
    adapter->ClearRenderTarget(source.Get(), desc.attachments, &redValue, GfxResourceStateTransitionMode::None);
    adapter->ClearRenderTarget(destination.Get(), desc.attachments, &black, GfxResourceStateTransitionMode::None);
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    const Rect fits{0, 0, 4, 4};
    // Each case pairs one bad rectangle with one that fits, so both sides are checked. With a
    // largest value of 2147483647, the first ends at 2147483646 + 4 and the second at 2147483647 +
    // 1. The last two use negative extents to go below the smallest value, by 1 and by 2.
    const struct
    {
        Rect from, to;
    } cases[] = {
        {{kMax - 1, 0, 4, 4}, fits},
        {fits, {0, kMax, 4, 1}},
        {{kMin, 0, -1, 4}, fits},
        {fits, {0, kMin + 2, 4, -4}},
    };
    for (const auto& c : cases)
    {
        EXPECT_FALSE(adapter->BlitRenderTarget(source.Get(), &c.from, destination.Get(), &c.to, desc.attachments,
                                               GfxResourceStateTransitionMode::None));
        // A clean error state after each case shows that the refusal came from the adapter and not
        // from GL.
        EXPECT_EQ(gl::glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    EXPECT_TRUE(Logged("BlitRenderTarget: a rectangle reaches past the int32 range"));
    EXPECT_EQ(Texel(canvas.Get(), 1, 1), (std::array<uint8_t, 4>{0, 0, 0, 255}));
}

// GL refuses a negative extent and keeps the previous rectangle; the adapter
// sends an empty one instead.
TEST_F(AdapterRenderTargetGLTest, NegativeViewportAndScissorExtentsBecomeEmpty)
{
    MakeAdapter();
    ViewportState state;
    // Sets a valid state first. If GL refused the second call, this rectangle would still be in
    // force and the comparison would fail.
    state.viewport = {0, 0, 8, 8};
    state.scissorEnabled = true;
    state.scissor = {0, 0, 8, 8};
    adapter->SetViewport(&state);
    // Just the negative extent changes on its way to GL: the width of -5 becomes 0 while the
    // origin 1, 2 and the height 3 arrive as given. The scissor does the same with its height.
    state.viewport = {1, 2, -5, 3};
    state.scissor = {3, 4, 6, -1};
    adapter->SetViewport(&state);
    EXPECT_EQ(gl::glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    GLint viewport[4] = {};
    GLint scissor[4] = {};
    gl::glGetIntegerv(GL_VIEWPORT, viewport);
    gl::glGetIntegerv(GL_SCISSOR_BOX, scissor);
    EXPECT_EQ((std::array<GLint, 4>{viewport[0], viewport[1], viewport[2], viewport[3]}),
              (std::array<GLint, 4>{1, 2, 0, 3}));
    EXPECT_EQ((std::array<GLint, 4>{scissor[0], scissor[1], scissor[2], scissor[3]}),
              (std::array<GLint, 4>{3, 4, 6, 0}));
}

// Each attachment bit takes the next texture; a bit without a GL attachment
// point, or a layer past the texture's last, makes no render target.
TEST_F(AdapterRenderTargetGLTest, AttachmentsGLCannotNameAreRefused)
{
    MakeAdapter();
    // Makes a 4 x 4 colour texture of the given type; the layer count is what sets the last layer
    // a target may attach.
    const auto make = [&](TextureType type, uint32_t layers) {
        TextureDesc desc;
        desc.type = type;
        desc.format = PixelFormat::RGBA8888;
        desc.width = desc.height = 4;
        desc.layerCount = layers;
        desc.usage = Bits(GfxITextureUsage::UsageColorAttachmentBIT);
        return RefPtr<ITexture>(adapter->CreateTexture(&desc, PixelFormat::Unknown, nullptr, false, "layered"));
    };
    RefPtr<ITexture> cube = make(TextureType::TextureCube, 6);
    RefPtr<ITexture> array = make(TextureType::Texture2DArray, 2);
    const uint64_t color0 = Bits(RTAttachmentFlags::Color0);
    // Layers count from 0, so a cube of 6 ends at layer 5 and an array of 2 at layer 1; one more
    // is refused in both. The last case has a valid layer 0, which leaves the unknown bit 40 as
    // the reason for its refusal.
    const struct
    {
        uint64_t bits;
        ITexture* texture;
        uint32_t layer;
        bool made;
    } cases[] = {
        {color0, cube.Get(), 5, true},
        {color0, cube.Get(), 6, false},
        {color0, array.Get(), 1, true},
        {color0, array.Get(), 2, false},
        {color0 | (uint64_t{1} << 40), array.Get(), 0, false},
    };
    for (const auto& c : cases)
    {
        RenderTargetDesc desc{4, 4, 1, 0, c.bits};
        // Two entries, because the last case sets two bits and each bit takes the next texture and
        // layer. The cases with one bit use the first entry.
        ITexture* textures[] = {c.texture, c.texture};
        const uint32_t layers[] = {c.layer, c.layer};
        RefPtr<IRenderTarget> target(adapter->CreateRenderTarget(&desc, textures, "target", layers, false));
        EXPECT_EQ(static_cast<bool>(target), c.made) << c.layer;
        EXPECT_EQ(gl::glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.layer;
    }
    EXPECT_TRUE(Logged("CreateRenderTarget: 'target' attaches layer 6 of a texture of 6"));
    // The message prints the unknown bits as a decimal number: 1 shifted left by 40 is
    // 1099511627776.
    EXPECT_TRUE(Logged("CreateRenderTarget: 'target' names unknown attachments 1099511627776"));
}
} // namespace
} // namespace ke::test
