// The studio's render targets on the null adapter (its live-object records
// are the object log), the in-place resize on OpenGL, and the image-based
// lighting check.

#include "Studio/App/MainRenderTargets.h"

#include "Core/KEType/KEType.h"
#include "Core/Math/CommandLine.h"
#include "Core/System/KELog.h"
#include "Graphics/Adapter.h"
#include "Renderer/RendererTestSupport.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace
{
using ke::PixelFormat;
using ke::graphics::TextureInfo;
using ke::studio::MainRenderTargets;
using ke::studio::RenderTargetFrame;
using ::testing::HasSubstr;

// Gives each test a fresh MainRenderTargets and reads its effect from the adapter's list of live
// textures and from the registry's render target count.
class MainRenderTargetsTest : public ke::test::RendererFixture
{
protected:
    // Name, format and usage of every live texture, by name.
    std::vector<std::string> Textures() const
    {
        std::vector<TextureInfo> live;
        renderer->adapter->GetLiveTextures(live);
        std::vector<std::string> out;
        for (const TextureInfo& info : live)
        {
            const auto* desc = info.texture->GetDesc();
            // One line per texture, such as "Color 0 Attachment RGBA8888 23 320x200x1": name,
            // format, usage, then width x height x layers.
            out.push_back(info.name + " " + ke::pixelformat::GetName(desc->format) + " " +
                          std::to_string(desc->usage) + " " + std::to_string(info.width) + "x" +
                          std::to_string(info.height) + "x" + std::to_string(info.layerCount));
        }
        // ElementsAre compares in order, so the list must not depend on the order in which the
        // adapter reports its textures.
        std::sort(out.begin(), out.end());
        return out;
    }
    // The fallback of -1 cannot be mistaken for a count, so a missing entry fails the comparison
    // with 0.
    static float RenderTargets() { return KELog::Get().GetValue("Graphics Adapter/Render Targets Total", -1.0f); }

    // Builds a new frame for each call; what lasts between calls is kept in targets and
    // channelView.
    void Prepare(uint32_t width, uint32_t height, int32_t mode = 0, int32_t entities = 0)
    {
        RenderTargetFrame frame;
        frame.depthBufferMode = mode;
        frame.entityCount = entities;
        targets.Prepare(*renderer, width, height, frame, channelView);
    }

    MainRenderTargets targets;
    // Goes into Prepare as the wanted view and may be changed by it: zero leaves the channel
    // targets out.
    int32_t channelView = 0;
};

TEST_F(MainRenderTargetsTest, MainTargetIsMadeBoundRemadeAtANewSizeAndGoneAtRelease)
{
    ASSERT_TRUE(MakeRenderer());
    Prepare(320, 200);
    ASSERT_TRUE(targets.main);
    EXPECT_STREQ(targets.main->GetName(), "Main Render Target");
    EXPECT_EQ(targets.main->GetDesc()->attachments, 0x1cu);
    EXPECT_EQ(targets.main->GetDesc()->layerCount, 1u);
    EXPECT_EQ(renderer->currentRenderTarget.Get(), targets.main.Get());
    EXPECT_THAT(Textures(), ::testing::ElementsAre("Color 0 Attachment RGBA8888 23 320x200x1",
                                                   "Depth Attachment Depth24Stencil8 39 320x200x1",
                                                   "Normal 0 Attachment RGBA16f 23 320x200x1"));
    EXPECT_EQ(RenderTargets(), 1.0f);

    // Compared by address: an unchanged size must keep the very same object, not make an equal
    // one.
    auto* first = targets.main.Get();
    Prepare(320, 200);
    EXPECT_EQ(targets.main.Get(), first); // same size: nothing changes

    // The null back end cannot resize: the target is made anew, the old one
    // and its textures go.
    Prepare(640, 480);
    ASSERT_TRUE(targets.main);
    EXPECT_EQ(targets.main->GetDesc()->width, 640u);
    EXPECT_EQ(RenderTargets(), 1.0f);
    EXPECT_EQ(Textures().size(), 3u);
    EXPECT_EQ(renderer->currentRenderTarget.Get(), targets.main.Get());

    // Release has to give back the textures along with the target, so both the live list and the
    // count return to zero.
    targets.Release(*renderer);
    EXPECT_TRUE(Textures().empty());
    EXPECT_EQ(RenderTargets(), 0.0f);
}

TEST_F(MainRenderTargetsTest, WithoutDepth24Stencil8TheDepthIsDepth32Stencil8X24)
{
    ASSERT_TRUE(MakeRenderer());
    // The null back end marks every format supported; take one away.
    auto& caps = const_cast<ke::graphics::AdapterCaps&>(renderer->adapter->GetCaps());
    // Must come before Prepare, which picks the depth format from these capabilities when it makes
    // the target.
    caps.pixelFormatSupported[static_cast<size_t>(PixelFormat::Depth24Stencil8)] = false;
    Prepare(64, 32);
    const std::vector<std::string> textures = Textures();
    EXPECT_THAT(textures, ::testing::Contains("Depth Attachment Depth32Stencil8X24 39 64x32x1"));
    EXPECT_THAT(textures, ::testing::Not(::testing::Contains(HasSubstr("Depth24Stencil8"))));
    targets.Release(*renderer);
}

TEST_F(MainRenderTargetsTest, AWindowDepthBufferMeansNoMainTarget)
{
    ASSERT_TRUE(MakeRenderer());
    // Both window depth modes leave the main target unmade and nothing bound.
    for (const int32_t mode : {1, 2})
    {
        Prepare(64, 32, mode);
        EXPECT_FALSE(targets.main) << mode;
        EXPECT_TRUE(Textures().empty()) << mode;
        EXPECT_EQ(renderer->currentRenderTarget.Get(), nullptr);
    }
}

TEST_F(MainRenderTargetsTest, ChannelTargetsFollowTheEntityCountAndTheViewSize)
{
    ASSERT_TRUE(MakeRenderer());
    channelView = 1; // "channel-rendering"
    // Depth mode 1 rules out a main target, so the textures and counts below belong to the channel
    // targets alone.
    Prepare(64, 32, 1, 1);
    ASSERT_EQ(targets.channels.size(), 2u); // one entity and one more
    EXPECT_STREQ(targets.channels[0]->GetName(), "Channel rendertarget 0");
    EXPECT_STREQ(targets.channels[1]->GetName(), "Channel rendertarget 1");
    EXPECT_EQ(targets.channels[1]->GetDesc()->attachments, 0x0au);
    // The two targets share one colour and one depth array with a layer for each, hence 64x32x2
    // and not two textures of either kind.
    EXPECT_THAT(Textures(), ::testing::ElementsAre("Channel Color 0 Attachment RGBA8888 23 64x32x2",
                                                   "Channel Depth Attachment Depth24 39 64x32x2"));

    Prepare(64, 32, 1, 0); // no entities counts as one: unchanged
    EXPECT_EQ(targets.channels.size(), 2u);
    // Three entities need four targets, and the view moves from 1 to 3, the index of the last one.
    Prepare(64, 32, 1, 3);
    EXPECT_EQ(targets.channels.size(), 4u);
    EXPECT_EQ(channelView, 3);
    // A new size alone, with the same entity count, remakes the channel targets as well.
    Prepare(128, 32, 1, 3);
    EXPECT_EQ(targets.channels[3]->GetDesc()->width, 128u);
    EXPECT_EQ(RenderTargets(), 4.0f);

    // A server's entity count past the adapter's array layers: one target
    // per layer it offers, no more; an adapter naming no limit gets 256.
    auto& caps = const_cast<ke::graphics::AdapterCaps&>(renderer->adapter->GetCaps());
    caps.maxTextureArrayLayers = 8;
    // The count is cut to the 8 layers, and the view to 7 so that it still names an existing
    // target.
    Prepare(128, 32, 1, 1000000);
    EXPECT_EQ(targets.channels.size(), 8u);
    EXPECT_EQ(channelView, 7);
    caps.maxTextureArrayLayers = 0;
    // One more than INT32_MAX does not fit in an int32_t, so the extra target must not be added in
    // that type before the limit is applied.
    Prepare(128, 32, 1, INT32_MAX);
    EXPECT_EQ(targets.channels.size(), 256u);
    EXPECT_EQ(channelView, 255);
    targets.Release(*renderer);
    EXPECT_EQ(RenderTargets(), 0.0f);
    EXPECT_TRUE(Textures().empty());
}

TEST_F(MainRenderTargetsTest, OpenGLResizesTheMainTargetInPlace)
{
    if (!MakeRenderer(ke::graphics::AdapterType::GL))
        FAIL() << "no OpenGL adapter (Mesa's llvmpipe: packages libegl-dev, libgl-dev)";
    Prepare(64, 32);
    ASSERT_TRUE(targets.main);
    auto* first = targets.main.Get();
    Prepare(100, 50);
    // Same address with a new size: here the target is resized, where the null back end replaces
    // it.
    EXPECT_EQ(targets.main.Get(), first);
    EXPECT_EQ(targets.main->GetDesc()->width, 100u);
    EXPECT_EQ(targets.main->GetDesc()->height, 50u);
    targets.Release(*renderer);
    EXPECT_EQ(RenderTargets(), 0.0f);
}

TEST_F(MainRenderTargetsTest, ImageBasedLightingNeedsAKnownTypeAndAnImage)
{
    // The registry lasts as long as the process and may already hold this type, so it is
    // registered only when absent. Without it the names given to --env-image-type could not be
    // converted.
    if (const KETypeInfo* info = KETypeTryGetInfo(1045); info == nullptr || info->id == 0)
        KETypeRegisterEnum<ke::studio::LightprobeMapType>(1045, "None", 0, "Dome", 1, "Sphere", 2, "Cube", 3);
    const std::filesystem::path image = Root() / "Sdk/Assets/Textures/skybox/day_lightflow.jpg";
    std::filesystem::create_directories(image.parent_path());
    // The default image has to exist for the cases that name none. Its content is no real JPEG,
    // which shows that the check asks for the file and does not decode it.
    std::ofstream(image) << "jpeg";
    const std::string other = (Root() / "missing.jpg").string();
    struct Case
    {
        std::string options;
        bool enabled;
        std::string line; // empty: no error line
    };
    // "None" is a known name that switches lighting off with an error. "Bogus" only logs the
    // failed conversion: the preset type is kept, so lighting stays enabled. The PREDEF name
    // passes although no such file was made.
    const Case cases[] = {
        {"", true, ""},
        {"--no-ibl 1", false, ""},
        {"--env-image-type None", false, "Cannot enable IBL unknown env image type"},
        {"--env-image-type Cube", true, ""},
        {"--env-image-type Bogus", true, "KETypeStringToEnum: Enum value not found. Enum: LightprobeMapType, Value: Bogus"},
        {"--env-image-pathname " + other, false, "Cannot enable IBL valid env image path required"},
        {"--env-image-pathname PREDEF:GENERATE_DEFAULT", true, ""},
    };
    for (const Case& c : cases)
    {
        // Marks the log's end before the call, so that only this case's messages are gathered and
        // an earlier error cannot satisfy or spoil the check.
        const int64_t since = KELog::Get().GetLastMessageId();
        EXPECT_EQ(ke::studio::CanEnableIBL(ke::CommandLine(c.options, "/proc/self/exe"), Root()), c.enabled)
            << c.options;
        std::string errors;
        for (const auto& message : KELog::Get().GetMessagesSince(since))
            errors += message.text + "\n";
        if (c.line.empty())
        {
            EXPECT_EQ(errors, "") << c.options;
        }
        else
        {
            EXPECT_THAT(errors, HasSubstr(c.line)) << c.options;
        }
    }
}
} // namespace
