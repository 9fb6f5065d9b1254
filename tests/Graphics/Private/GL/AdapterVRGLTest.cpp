// The OpenGL adapter's VR hooks without any VR runtime on the machine, and
// the external texture wrappers they hand out.

#include "Graphics/Private/GL/AdapterGL.h"

#include "Graphics/OculusRuntime.h"
#include "Graphics/Private/GL/GLAdapterFixture.h"

namespace ke::test
{
namespace
{
using namespace ke::graphics;

class AdapterVRGLTest : public GLAdapterFixture
{
protected:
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

    std::vector<RefPtr<ITexture>> textures(2);
    EXPECT_EQ(GL().OpenXRCreateSwapchain(textures, nullptr, PixelFormat::RGBA8888, 64, 64, 1, 1), nullptr);
    EXPECT_TRUE(textures.empty());

    ITexture* mirror = reinterpret_cast<ITexture*>(uintptr_t{1});
    EXPECT_EQ(GL().OculusCreateMirrorTexture(&mirror, nullptr, oculus::MirrorTextureDesc{}), nullptr);
    EXPECT_EQ(mirror, nullptr);
    EXPECT_FALSE(GL().OpenVRSubmit(0, nullptr));
    EXPECT_TRUE(Logged("ovr_CreateMirrorTextureWithOptionsGL failed"));
}

TEST_F(AdapterVRGLTest, AnExternalTextureNeverDeletesTheImageItWraps)
{
    MakeAdapter();
    GLuint image = 0;
    gl::glGenTextures(1, &image);
    gl::glBindTexture(GL_TEXTURE_2D, image);
    TextureDesc desc;
    desc.type = TextureType::Texture2D;
    desc.format = PixelFormat::RGBA8888;
    desc.width = desc.height = 16;
    const float before = KELog::Get().GetValue("Graphics Adapter/Textures Total", 0.0f);
    {
        RefPtr<ITexture> wrapper(new TextureGL(&GL(), desc, "runtime image", image, false, true));
        EXPECT_EQ(KELog::Get().GetValue("Graphics Adapter/Textures Total", 0.0f), before + 1);
    }
    EXPECT_EQ(KELog::Get().GetValue("Graphics Adapter/Textures Total", 0.0f), before);
    EXPECT_TRUE(gl::glIsTexture(image));
    gl::glDeleteTextures(1, &image);
}
} // namespace
} // namespace ke::test
