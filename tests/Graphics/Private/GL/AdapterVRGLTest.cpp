// The OpenGL adapter's VR hooks without any VR runtime on the machine and
// over scripted runtime tables, and the external texture wrappers they hand
// out.

#include "Graphics/Private/GL/AdapterGL.h"

#include "Graphics/OculusRuntime.h"
#include "Graphics/OpenVRRuntime.h"
#include "Graphics/Private/GL/GLAdapterFixture.h"

#include <algorithm>

namespace ke::test
{
namespace
{
using namespace ke::graphics;

// Each test builds its adapter with MakeAdapter, scripts the tables behind oculus::Active() and
// openvr::Active() if it needs a runtime, and calls the hooks through GL(). Those tables are
// shared by all tests, so TearDown puts the empty ones back.
class AdapterVRGLTest : public GLAdapterFixture
{
protected:
    // A test may script the runtimes' tables; the next one starts without.
    void TearDown() override
    {
        // The scripted callbacks capture locals of the test body by reference. Those locals are
        // gone once the body returns, so a table left in place would hand the next test dangling
        // references.
        oculus::Active() = oculus::NoRuntime();
        openvr::Active() = openvr::NoRuntime();
        GLAdapterFixture::TearDown();
    }
    // The cast is unchecked and dereferences adapter, so MakeAdapter has to run first in every
    // test.
    AdapterGL& GL() { return static_cast<AdapterGL&>(*adapter); }
};

TEST_F(AdapterVRGLTest, WithoutRuntimesTheHooksGiveNothingAfterOneLine)
{
    MakeAdapter();
    EXPECT_EQ(GL().OpenXRGetSwapchainFormat(nullptr, {PixelFormat::SRGB888A8, PixelFormat::RGBA8888}),
              PixelFormat::Unknown);
    EXPECT_TRUE(Logged("Requested swapchain formats (#2):"));
    EXPECT_TRUE(Logged("XR error: "));
    EXPECT_TRUE(Logged("Selected swapchain format="));

    // The list starts with two null entries, so finding it empty afterwards shows that the failing
    // hook cleared it.
    std::vector<RefPtr<ITexture>> textures(2);
    EXPECT_EQ(GL().OpenXRCreateSwapchain(textures, nullptr, PixelFormat::RGBA8888, 64, 64, 1, 1), nullptr);
    EXPECT_TRUE(textures.empty());

    // A non-null marker that is never dereferenced. It lets the check below tell a hook that
    // writes null on failure from one that leaves the output untouched.
    ITexture* mirror = reinterpret_cast<ITexture*>(uintptr_t{1});
    EXPECT_EQ(GL().OculusCreateMirrorTexture(&mirror, nullptr, oculus::MirrorTextureDesc{}), nullptr);
    EXPECT_EQ(mirror, nullptr);
    EXPECT_FALSE(GL().OpenVRSubmit(0, nullptr));
    EXPECT_TRUE(Logged("ovr_CreateMirrorTextureWithOptionsGL failed"));
}

// The runtimes' tables scripted just enough for the hooks: one chain of two
// images of texture names 41 and 42, and a compositor that keeps what it got.
TEST_F(AdapterVRGLTest, TheOculusAndOpenVRHooksGoThroughTheRuntimeTables)
{
    MakeAdapter();
    oculus::Runtime& ovr = oculus::Active();
    // Only the address of this int matters: it serves as the opaque chain handle that the hook
    // must return unchanged.
    int chain = 0;
    ovr.createTextureSwapChainGL = [&](void*, const oculus::TextureSwapChainDesc&, void*& made) {
        made = &chain;
        return 0;
    };
    ovr.getTextureSwapChainLength = [](void*, void*, int32_t& length) {
        length = 2;
        return 0;
    };
    ovr.getTextureSwapChainBufferGL = [](void*, void*, int32_t index, uint32_t& name) {
        // Index 0 gives 41 and index 1 gives 42, so the glName check on textures[1] proves that
        // each image is asked for by its own index.
        name = 41 + static_cast<uint32_t>(index);
        return 0;
    };
    // Pairs of runtime format and expected engine format. The value 7 stands for a format the
    // adapter cannot map, and for a chain that means no handle and no textures.
    const struct
    {
        int32_t runtimeFormat;
        PixelFormat format;
    } formats[] = {{oculus::kFormatR8G8B8A8Srgb, PixelFormat::RGBA8888},
                   {oculus::kFormatD24S8, PixelFormat::Depth24Stencil8},
                   {oculus::kFormatD32F, PixelFormat::Depth32},
                   {7, PixelFormat::Unknown}};
    for (const auto& f : formats)
    {
        oculus::TextureSwapChainDesc desc;
        desc.format = f.runtimeFormat;
        desc.width = 32;
        desc.height = 16;
        std::vector<RefPtr<ITexture>> textures;
        void* made = GL().OculusCreateTextureChain(textures, nullptr, false, desc);
        if (f.format == PixelFormat::Unknown)
        {
            EXPECT_EQ(made, nullptr);
            EXPECT_TRUE(textures.empty());
            continue;
        }
        EXPECT_EQ(made, &chain);
        ASSERT_EQ(textures.size(), 2u);
        EXPECT_EQ(textures[1]->GetDesc()->format, f.format);
        EXPECT_EQ(textures[1]->GetDesc()->width, 32u);
        EXPECT_EQ(static_cast<TextureGL*>(textures[1].Get())->glName, 42u);
        // The live list is read while textures still holds the wrappers. The index in the name
        // tells the images of one chain apart.
        std::vector<TextureInfo> live;
        GL().GetLiveTextures(live);
        EXPECT_TRUE(std::any_of(live.begin(), live.end(),
                                [](const TextureInfo& info) { return info.name == "Oculus swapchain texture #1"; }));
    }

    std::vector<std::pair<int32_t, uint32_t>> submitted;
    uint32_t error = 0;
    // The callback reads error by reference, so assigning it between the calls changes the
    // compositor's next answer.
    openvr::Active().submit = [&](int32_t eye, uint32_t name) {
        submitted.emplace_back(eye, name);
        return error;
    };
    TextureDesc desc;
    desc.type = TextureType::Texture2D;
    desc.format = PixelFormat::RGBA8888;
    desc.width = desc.height = 8;
    RefPtr<ITexture> eye(new TextureGL(&GL(), desc, "eye", 77, false, true));
    EXPECT_TRUE(GL().OpenVRSubmit(0, eye.Get()));
    // Lack of focus is the one non-zero answer here that the hook still reports as success; the 2
    // set further down makes it return false.
    error = openvr::kCompositorErrorDoNotHaveFocus;
    EXPECT_TRUE(GL().OpenVRSubmit(1, eye.Get()));
    error = 2;
    EXPECT_FALSE(GL().OpenVRSubmit(5, eye.Get()));
    // The last entry comes from the call with eye 5: an index above 1 reaches the runtime as 1.
    EXPECT_EQ(submitted, (std::vector<std::pair<int32_t, uint32_t>>{{0, 77}, {1, 77}, {1, 77}}));
}

// The wrappers' descriptions follow the runtime's formats and the array
// flag; a chain whose length cannot be read is given back to the runtime.
TEST_F(AdapterVRGLTest, OculusWrappersTakeTheRuntimeFormatAndTheArrayFlag)
{
    MakeAdapter();
    oculus::Runtime& ovr = oculus::Active();
    int chain = 0;
    int mirror = 0;
    bool lengthFails = false;
    std::vector<void*> destroyed;
    ovr.createTextureSwapChainGL = [&](void*, const oculus::TextureSwapChainDesc&, void*& made) {
        made = &chain;
        return 0;
    };
    ovr.getTextureSwapChainLength = [&](void*, void*, int32_t& length) {
        // The length is written even when the call fails, so the hook can only notice the failure
        // from the negative return code.
        length = 1;
        return lengthFails ? -1 : 0;
    };
    ovr.getTextureSwapChainBufferGL = [](void*, void*, int32_t, uint32_t& name) {
        name = 41;
        return 0;
    };
    ovr.destroyTextureSwapChain = [&](void*, void* made) { destroyed.push_back(made); };
    ovr.createMirrorTextureWithOptionsGL = [&](void*, const oculus::MirrorTextureDesc&, void*& made) {
        made = &mirror;
        return 0;
    };
    ovr.getMirrorTextureBufferGL = [](void*, void*, uint32_t& name) {
        name = 43;
        return 0;
    };

    oculus::TextureSwapChainDesc chainDesc;
    chainDesc.format = oculus::kFormatR8G8B8A8Srgb;
    chainDesc.arraySize = 4; // the array flag, not the runtime's count, sets the layers
    chainDesc.width = chainDesc.height = 8;
    // arraySize stays 4 in both passes, yet the wrapper gets 1 layer without the flag and 2 with
    // it.
    for (const bool array : {false, true})
    {
        std::vector<RefPtr<ITexture>> textures;
        ASSERT_EQ(GL().OculusCreateTextureChain(textures, nullptr, array, chainDesc), &chain);
        ASSERT_EQ(textures.size(), 1u);
        EXPECT_EQ(textures[0]->GetDesc()->type, array ? TextureType::Texture2DArray : TextureType::Texture2D);
        EXPECT_EQ(textures[0]->GetDesc()->layerCount, array ? 2u : 1u);
    }
    lengthFails = true;
    std::vector<RefPtr<ITexture>> none;
    EXPECT_EQ(GL().OculusCreateTextureChain(none, nullptr, false, chainDesc), nullptr);
    EXPECT_TRUE(none.empty());
    // Exactly one entry: the chain with the unreadable length. The two chains made in the loop
    // were not destroyed when their texture lists went out of scope.
    EXPECT_EQ(destroyed, std::vector<void*>{&chain});

    const auto colour = Bits(GfxITextureUsage::UsageColorAttachmentBIT);
    const auto depth = Bits(GfxITextureUsage::UsageDepthStencilAttachmentBIT);
    // Unlike a swapchain, a mirror with the unmapped format 7 is still created; its description
    // then carries Unknown and no usage bits. Depth formats must get the depth-stencil usage
    // instead of the colour one.
    const struct
    {
        int32_t runtimeFormat;
        PixelFormat format;
        uint32_t usage;
    } mirrors[] = {{oculus::kFormatR8G8B8A8Srgb, PixelFormat::RGBA8888, colour},
                   {oculus::kFormatD24S8, PixelFormat::Depth24Stencil8, depth},
                   {oculus::kFormatD32F, PixelFormat::Depth32, depth},
                   {7, PixelFormat::Unknown, 0}};
    for (const auto& m : mirrors)
    {
        oculus::MirrorTextureDesc desc;
        desc.format = m.runtimeFormat;
        desc.width = 16;
        desc.height = 8;
        ITexture* texture = nullptr;
        ASSERT_EQ(GL().OculusCreateMirrorTexture(&texture, nullptr, desc), &mirror);
        ASSERT_NE(texture, nullptr);
        // The hook hands out a raw pointer, so a RefPtr holds it and drops its reference at the
        // end of each pass, even if a later check fails.
        RefPtr<ITexture> owned(texture);
        EXPECT_EQ(owned->GetDesc()->format, m.format) << m.runtimeFormat;
        EXPECT_EQ(owned->GetDesc()->usage, m.usage) << m.runtimeFormat;
        EXPECT_EQ(owned->GetDesc()->width, 16u);
        EXPECT_STREQ(owned->GetName(), "Oculus mirror texture");
    }
}

// Checks both sides of wrapping an external image: the wrapper counts in the texture total while
// it lives, and its destruction leaves the GL object alone.
TEST_F(AdapterVRGLTest, AnExternalTextureNeverDeletesTheImageItWraps)
{
    MakeAdapter();
    GLuint image = 0;
    gl::glGenTextures(1, &image);
    // glGenTextures only reserves a name; the first bind creates the texture object. Without it
    // glIsTexture would return false below whatever the wrapper did.
    gl::glBindTexture(GL_TEXTURE_2D, image);
    TextureDesc desc;
    desc.type = TextureType::Texture2D;
    desc.format = PixelFormat::RGBA8888;
    desc.width = desc.height = 16;
    // The total is compared with this starting value, so textures counted earlier do not disturb
    // the check.
    const float before = KELog::Get().GetValue("Graphics Adapter/Textures Total", 0.0f);
    {
        RefPtr<ITexture> wrapper(new TextureGL(&GL(), desc, "runtime image", image, false, true));
        EXPECT_EQ(KELog::Get().GetValue("Graphics Adapter/Textures Total", 0.0f), before + 1);
    }
    EXPECT_EQ(KELog::Get().GetValue("Graphics Adapter/Textures Total", 0.0f), before);
    // The inner scope has released the wrapper by now, so a texture that still exists was not
    // deleted by it.
    EXPECT_TRUE(gl::glIsTexture(image));
    // The image still belongs to the test, which has to delete it itself.
    gl::glDeleteTextures(1, &image);
}
} // namespace
} // namespace ke::test
