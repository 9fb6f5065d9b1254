// Start-up, debugging and teardown of the OpenGL adapter on llvmpipe.

#include "Graphics/Private/GL/AdapterGL.h"

#include "Core/System/KELog.h"
#include "Graphics/GLContext.h"
#include "Graphics/Private/GL/GLFunctions.h"
#include "Graphics/Private/GL/GLAdapterFixture.h"

#include <algorithm>
#include <iterator>

namespace ke::test
{
namespace
{
using namespace ke::graphics;

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class AdapterGLTest : public GLAdapterFixture
{
};

TEST_F(AdapterGLTest, StartUpReportsTheDriverAndPublishesEveryLimit)
{
    IAdapter& gl = MakeAdapter();
    EXPECT_EQ(gl.GetType(), AdapterType::GL);
    // The null adapter's fixture fetches render context 0, but this adapter reports none to fetch.
    EXPECT_EQ(gl.GetRenderContextCount(), 0u);
    EXPECT_TRUE(Logged("Renderer: llvmpipe"));
    EXPECT_TRUE(Logged("Version: 4.5 (Core Profile) Mesa"));
    EXPECT_EQ(KELog::Get().GetString("Renderer/TypeGL"), "Linux GL");
    // A name that was never published falls back to -1, so the comparison with 0 fails both for a
    // missing limit and for one published as zero.
    for (const char* name :
         {"Uniform Buffer Alignment", "Max Vertex U. Blocks", "Max Fragment U. Blocks", "Max Geometry U. Blocks",
          "Max Compute U. Blocks", "Max Uniform Block Size", "Max Texture Array Size", "Max Debug Label Length",
          "Max Debug Message Length", "Max Texture Unit Count", "Uniform Buffer Bindings", "Storage Buffer Bindings",
          "Max Vertex Attribs"})
        EXPECT_GT(KELog::Get().GetValue(std::string("Renderer/Limits/").append(name), -1.0f), 0.0f) << name;
    const AdapterCaps& caps = gl.GetCaps();
    EXPECT_TRUE(caps.immutableBuffers);
    EXPECT_NE(caps.drawingCommands & Bits(DrawingCommandsFlags::BaseVertexBaseInstance), 0u);
    // One format that must be there and one that must not, so a table filled with a single value
    // cannot pass.
    EXPECT_TRUE(caps.pixelFormatSupported[static_cast<size_t>(PixelFormat::DXT5)]);
    EXPECT_FALSE(caps.pixelFormatSupported[static_cast<size_t>(PixelFormat::LA88)]);
}

TEST_F(AdapterGLTest, DebugLevelsDecideCallbackAndSeverities)
{
    struct Case
    {
        // The level asked for, the level the adapter's settings then report, and whether a GL
        // error reaches the log at that level.
        uint8_t requested;
        uint8_t effective;
        bool errorLogged;
    };
    // Level 1 is kept as a setting but logs no line for this error; levels 2 and 3 do. The silent
    // levels go first, so no line from an earlier round can be taken for theirs.
    for (const Case& c : {Case{0, 0, false}, Case{1, 1, false}, Case{2, 2, true}, Case{3, 3, true}})
    {
        GraphicsOptions options;
        options.debugLevel = c.requested;
        MakeAdapter(options);
        EXPECT_EQ(adapter->GetSettings()->debugLevel, c.effective) << int(c.requested);
        // GL answers an unknown capability with an error and changes no state, so the call has no
        // effect besides the message.
        gl::glEnable(0x1234); // an invalid enable
        EXPECT_EQ(Logged("[OpenGL] (renderer="), c.errorLogged) << int(c.requested);
        if (c.errorLogged)
        {
            EXPECT_TRUE(Logged("source=GL_DEBUG_SOURCE_API, type=GL_DEBUG_TYPE_ERROR"));
        }
        // Each round needs a new adapter, because the level is passed in with the options at
        // creation.
        adapter.reset();
    }
}

TEST_F(AdapterGLTest, TeardownReportsAndDeletesWhatWasMadeBehindItsBack)
{
    MakeAdapter();
    GLuint texture = 0;
    gl::glGenTextures(1, &texture);
    // glGenTextures only reserves a name; the texture object comes into being when it is first
    // bound.
    gl::glBindTexture(GL_TEXTURE_2D, texture);
    adapter.reset();
    // The report carries the ID as its name, since a texture made by a direct GL call was never
    // given one through the adapter.
    EXPECT_TRUE(Logged(fmt::format("texture not removed, ID = {}", texture)));
}

TEST_F(AdapterGLTest, DeletesAProgramMadeBehindItsBack)
{
    IAdapter& gl = MakeAdapter();
    // Made by a direct GL call, so the adapter has not seen this program before it is asked to
    // delete it.
    const GLuint program = gl::glCreateProgram();
    ASSERT_TRUE(gl::glIsProgram(program));
    EXPECT_TRUE(gl.DeleteGLProgram(program));
    EXPECT_FALSE(gl::glIsProgram(program));
    // Zero is GL's name for no program, and the adapter answers that nothing was deleted.
    EXPECT_FALSE(gl.DeleteGLProgram(0));
    adapter.reset();
    // The program was deleted before the teardown, which therefore has nothing to report.
    EXPECT_FALSE(Logged("program not removed"));
}

TEST_F(AdapterGLTest, CleanRunLeavesNothingBehind)
{
    IAdapter& gl = MakeAdapter();
    {
        // The inner scope makes the three RefPtrs let go before adapter.reset() below; were they
        // still held, the teardown would find live objects.
        BufferDesc buffer{GfxIBufferType::Vertex, ResourceUsage::Static, Bits(GfxIBufferUsage::UsageVertexBufferBIT), 64};
        RefPtr<IBuffer> b(gl.CreateBuffer(&buffer, nullptr, "b", GfxResourceStateTransitionMode::None));
        TextureDesc texture;
        texture.type = TextureType::Texture2D;
        texture.format = PixelFormat::RGBA8888;
        texture.width = texture.height = 4;
        RefPtr<ITexture> t(gl.CreateTexture(&texture, PixelFormat::Unknown, nullptr, false, "t"));
        SamplerDesc sampler;
        RefPtr<ISampler> s(gl.CreateSampler(&sampler, "s"));
        ASSERT_TRUE(b && t && s);
    }
    adapter.reset();
    // The part that the reports for textures, programs, pipelines and render targets have in
    // common, so one check covers these kinds.
    EXPECT_FALSE(Logged("not removed"));
}

// A pipeline and a render target left alive at shutdown are reported, cut
// loose, and released later without reaching the adapter that is gone; the
// process-wide figures still balance.
TEST_F(AdapterGLTest, PipelinesAndTargetsAliveAtShutdownAreReleasedLater)
{
    const char* figures[] = {"Textures Total", "Textures Size Total", "Shaders Total", "Pipelines Total",
                             "Render Targets Total"};
    // A figure that nothing has published yet counts as 0.
    const auto figure = [](const char* name) {
        return KELog::Get().GetValue(std::string("Graphics Adapter/") + name, 0.0f);
    };
    // The figures belong to the process and other tests may have moved them, so the end is
    // compared with this start and not with zero.
    std::vector<float> before;
    for (const char* name : figures)
        before.push_back(figure(name));
    IAdapter& gl = MakeAdapter();
    const ShaderDesc vertex{ShaderType::Vertex};
    const ShaderDesc fragment{ShaderType::Fragment};
    RefPtr<IShader> vs(gl.CreateShader(&vertex, "void KEMain() { keSetPosition(vec4(0.0)); }", 0, "vs"));
    RefPtr<IShader> fs(gl.CreateShader(&fragment, "out vec4 c; void KEMain() { c = vec4(1.0); }", 0, "fs"));
    TextureDesc texture;
    texture.type = TextureType::Texture2D;
    texture.format = PixelFormat::RGBA8888;
    texture.width = texture.height = 4;
    RefPtr<ITexture> color(gl.CreateTexture(&texture, PixelFormat::Unknown, nullptr, false, "color"));
    const RenderTargetDesc targetDesc{4, 4, 1, 0, Bits(RTAttachmentFlags::Color0)};
    ITexture* attachments[] = {color.Get()};
    RefPtr<IRenderTarget> target(gl.CreateRenderTarget(&targetDesc, attachments, "late target", nullptr, false));
    GraphicsPipelineDesc graphics;
    graphics.vertexShader = vs.Get();
    graphics.fragmentShader = fs.Get();
    graphics.renderTarget = target.Get();
    graphics.attachmentMask = Bits(RTAttachmentFlags::Color0);
    const PipelineDesc desc{GfxIPipelineType::Graphics, &graphics};
    RefPtr<IPipeline> pipeline(gl.CreatePipeline(&desc, "late pipeline"));
    ASSERT_TRUE(vs && fs && color && target && pipeline);
    // From here the test itself holds just the pipeline and the target, and those two are what the
    // teardown has to report.
    vs.Reset();
    fs.Reset();
    color.Reset();
    adapter.reset();
    EXPECT_TRUE(Logged("pipeline not removed, name = 'late pipeline'"));
    EXPECT_TRUE(Logged("render target not removed, name = 'late target'"));
    // The adapter's destruction clears the pipeline's pointer to it, which is how a later release
    // can tell that no adapter is left. It has to be read before the Reset below.
    EXPECT_EQ(pipeline->GetAdapter(), nullptr);
    // The adapter is already gone, so these releases must do without it and still bring the totals
    // down.
    pipeline.Reset();
    target.Reset();
    for (size_t i = 0; i < std::size(figures); ++i)
        EXPECT_EQ(figure(figures[i]), before[i]) << figures[i];
}

TEST_F(AdapterGLTest, NoContextForTheWindowGivesNoAdapterAndACleanTeardown)
{
    // The lambda captures nothing and stands in for the window system until the factory is set
    // back to null.
    SetGLContextFactory([](const AdapterDesc&, const GLContextRequest&) -> std::unique_ptr<IGLContext> {
        return nullptr; // a window system without a display
    });
    AdapterDesc desc;
    desc.type = AdapterType::GL;
    // A handle that is not null asks for a window context. The factory above ignores its value, so
    // 1 will do.
    desc.nativeWindow = reinterpret_cast<void*>(uintptr_t{1});
    EXPECT_FALSE(CreateAdapter(desc));
    // Put back before the checks, so that no later test gets this factory.
    SetGLContextFactory(nullptr);
    EXPECT_TRUE(Logged("Failed to initialize OpenGL context"));
    EXPECT_TRUE(Logged("Failed to initialize OpenGL adapter"));
    EXPECT_FALSE(Logged("not removed"));
}

// A window context as the window system gives it: a surfaceless one behind a
// drawable of 64 x 32 pixels whose colour bits a test sets.
struct ScriptedWindow
{
    // Static because the factory creates the context inside CreateAdapter and the test has no
    // pointer to it. Changing these numbers is how a test reaches a context already in use.
    static inline int bits[4] = {8, 8, 8, 8};
};

// Function lookups go to the wrapped surfaceless context, so the GL calls are real, while the
// window's side is scripted: swaps succeed without showing anything, and the size and colour bits
// are given values.
class ScriptedWindowContext final : public IGLContext
{
public:
    explicit ScriptedWindowContext(std::unique_ptr<IGLContext> context) : m_context(std::move(context)) {}
    void* GetProcAddress(const char* name) override { return m_context->GetProcAddress(name); }
    bool SwapBuffers() override { return true; }
    bool SetSwapInterval(int) override { return true; }
    bool GetDrawableSize(int& width, int& height) const override
    {
        width = 64;
        height = 32;
        return true;
    }
    bool GetColorBits(int& red, int& green, int& blue, int& alpha) const override
    {
        red = ScriptedWindow::bits[0];
        green = ScriptedWindow::bits[1];
        blue = ScriptedWindow::bits[2];
        alpha = ScriptedWindow::bits[3];
        return true;
    }
    // The context underneath is surfaceless and has no framebuffer 0 to draw to, and this says so.
    bool HasDefaultFramebuffer() const override { return false; }

private:
    std::unique_ptr<IGLContext> m_context;
};

TEST_F(AdapterGLTest, SwapChainInfoGivesTheSurfaceFormatOfItsColourBits)
{
    SetGLContextFactory([](const AdapterDesc&, const GLContextRequest& request) -> std::unique_ptr<IGLContext> {
        // The request is passed on as it came, so the real context is made with what the adapter
        // asked for.
        return std::make_unique<ScriptedWindowContext>(CreateSurfacelessGLContext(request));
    });
    AdapterDesc desc;
    desc.type = AdapterType::GL;
    desc.nativeWindow = reinterpret_cast<void*>(uintptr_t{1});
    // Held in a local, not in the fixture's member, so it is destroyed when the test ends.
    AdapterPtr gl = CreateAdapter(desc);
    SetGLContextFactory(nullptr);
    ASSERT_TRUE(gl);
    // Each row gives red, green, blue and alpha bits with the format they stand for. Alpha
    // matters: 8, 8, 8 is RGBA8888 with 8 bits of alpha and RGB888 with none. The last row matches
    // no format and has to make the query fail.
    const struct
    {
        int bits[4];
        PixelFormat format;
    } cases[] = {{{8, 8, 8, 8}, PixelFormat::RGBA8888},  {{8, 8, 8, 0}, PixelFormat::RGB888},
                 {{10, 10, 10, 2}, PixelFormat::RGB10A2}, {{4, 4, 4, 4}, PixelFormat::RGBA4444},
                 {{5, 6, 5, 0}, PixelFormat::RGB565},     {{5, 5, 5, 1}, PixelFormat::RGBA5551},
                 {{16, 16, 16, 16}, PixelFormat::Unknown}};
    for (const auto& c : cases)
    {
        // One adapter serves every row, so the query has to ask the context for its bits each time
        // and not keep an earlier answer.
        std::copy(std::begin(c.bits), std::end(c.bits), ScriptedWindow::bits);
        SwapChainInfo info;
        EXPECT_EQ(gl->QuerySwapChainInfo(&info), c.format != PixelFormat::Unknown) << c.bits[0];
        // A failed query promises nothing about info, so its fields are left unread.
        if (c.format == PixelFormat::Unknown)
            continue;
        EXPECT_EQ(info.format, c.format) << c.bits[0] << c.bits[1] << c.bits[2] << c.bits[3];
        EXPECT_EQ(info.width, 64u);
        EXPECT_EQ(info.height, 32u);
    }
    EXPECT_TRUE(Logged("Failed to query surface format"));
}

TEST_F(AdapterGLTest, PresentFencesEveryFrameAndWaitsOnlyOnRequest)
{
    IAdapter& gl = MakeAdapter();
    // With a timeout of 0 there is no waiting: a frame without a fence counts as complete at once.
    EXPECT_TRUE(gl.WaitForFrameRenderingIsComplete(5, 0)) << "a frame never presented";
    // A value the first frame cannot have, so the check for 0 below proves that Present wrote to
    // it.
    uint64_t frame = 99;
    EXPECT_TRUE(gl.Present(&frame));
    EXPECT_EQ(frame, 0u);
    // The frame number is optional, and the frame counts all the same: frames 0 and 1 are
    // presented, and the next number is 2.
    EXPECT_TRUE(gl.Present(nullptr));
    EXPECT_EQ(gl.GetFrameNumber(), 2u);
    // Finish lets the GPU complete its work, so the fence of frame 1 has been reached and the wait
    // below should not need its timeout.
    gl.Finish();
    EXPECT_TRUE(gl.WaitForFrameRenderingIsComplete(1, 1000000000ull));
}

// GL refuses a negative read size with an error only: such a rectangle is
// refused before the swap chain is looked at.
TEST_F(AdapterGLTest, SwapChainReadsRefuseNegativeSizes)
{
    IAdapter& gl = MakeAdapter();
    // Room for the 4 x 4 RGBA image of the middle case: 4 * 4 * 4 = 64 bytes.
    std::vector<uint8_t> pixels(64);
    // The middle rectangle is valid and is refused for the missing swap chain instead. The adapter
    // has none in the other two cases either, so their message shows that the size is checked
    // first.
    const struct
    {
        Rect rect;
        const char* refusal;
    } cases[] = {
        {{0, 0, -1, 4}, "ReadSwapChainImage: the rectangle has a negative size"},
        {{0, 0, 4, 4}, "ReadSwapChainImage: a windowless adapter has no swap chain"},
        {{0, 0, 4, -4}, "ReadSwapChainImage: the rectangle has a negative size"},
    };
    for (const auto& c : cases)
    {
        // The first and the last case expect the same line. Counting before and after proves that
        // each call logged its own, where a plain search would find the earlier one.
        const size_t before = CountLogged(c.refusal);
        EXPECT_FALSE(gl.ReadSwapChainImage(&c.rect, PixelFormat::RGBA8888, pixels.data()));
        EXPECT_EQ(CountLogged(c.refusal), before + 1) << c.rect.width << " x " << c.rect.height;
    }
}
} // namespace
} // namespace ke::test
