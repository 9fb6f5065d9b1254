// The renderable voxel object's render phase: the voxel effect draws gelms
// as their quads in their texels on OpenGL (llvmpipe) and Vulkan
// (lavapipe), placed by the sibling grouping and the entity's matrix, the
// debug lines and the distance query over a drawn plane, the draw target
// refuses runs outside the stream, the voxel vertex stage's branches (none
// on its block), and the pure rules of the object (pixel-scale codes, the
// dummy-camera choice, the material form, the intersection box, the view
// records and the passes built from them, the player LOD bubble).

#include "Core/Asset/Assets.h"
#include "Core/Image/Image.h"
#include "Core/Math/CommandLine.h"
#include "Core/Misc/MemoryUsageReport.h"
#include "Core/System/KELog.h"
#include "Core/Time/FrameBudget.h"
#include "Graphics/Adapter.h"
#include "Graphics/Private/Vulkan/ShaderVk.h"
#include "Renderer/Material.h"
#include "Renderer/RenderTarget.h"
#include "Renderer/RendererEnums.h"
#include "Renderer/RendererTestSupport.h"
#include "Renderer/ShaderGlobals.h"
#include "Renderer/Textures/Texture.h"
#include "Studio/App/Context.h"
#include "Studio/App/DevRenderSettings.h"
#include "Studio/Kelvora/FirstScene.h"
#include "Studio/Kelvora/LinesObject.h"
#include "Studio/Kelvora/VPuzzleObject.h"
#include "Support/ExternalTool.h"
#include "Support/FileText.h"
#include "Support/LoggerFixture.h"
#include "Support/TempDir.h"
#include "kvPhys/ObjWorld.h"
#include "kvRendKEVV/KEVVPasses.h"
#include "kvRendKEVV/KEVVQueries.h"
#include "kvRendKEVV/KEVVRendContext.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kvRendScene/kvRendVolumeVideo/PrecompiledRAtomManag.h"

#include "Support/ChildProcesses.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <limits>
#include <optional>
#include <memory>
#include <string>
#include <vector>

// The few Xlib calls the window needs, declared here so that Xlib's macros
// stay out of the test.
extern "C"
{
struct _XDisplay;
_XDisplay* XOpenDisplay(const char* name);
unsigned long XDefaultRootWindow(_XDisplay* display);
unsigned long XCreateSimpleWindow(_XDisplay* display, unsigned long parent, int x, int y, unsigned int width,
                                  unsigned int height, unsigned int border, unsigned long borderColour,
                                  unsigned long background);
int XMapWindow(_XDisplay* display, unsigned long window);
int XSync(_XDisplay* display, int discard);
int XDestroyWindow(_XDisplay* display, unsigned long window);
int XCloseDisplay(_XDisplay* display);
}

namespace
{
using ke::studio::VPuzzleObject;
using KERendVolume::_KEVVRenderer;

constexpr uint32_t kSize = 64;
constexpr uint32_t kRed = 0xFF0000FFu;   // RGBA8, red in the low byte
constexpr uint32_t kGreen = 0xFF00FF00u;
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// One gelm: voxel (c0, c1, c2), extents, orientation, facing, texel (u, v).
uint64_t Gelm(uint32_t c0, uint32_t c1, uint32_t c2, uint32_t extent1, uint32_t extent2, uint32_t orientation,
              uint32_t facing, uint32_t u, uint32_t v)
{
    const uint64_t lo = c0 | c1 << 6 | c2 << 12 | (extent1 - 1) << 19 | orientation << 24 | facing << 26;
    const uint64_t hi = u | v << 13 | uint64_t(extent2 - 1) << 26;
    return lo | hi << 32;
}

// Vulkan presents to a window: one on a virtual X server of the suite's own.
class VirtualDisplay
{
public:
    bool Open()
    {
        if (m_display)
            return true;
        m_xvfb = std::make_unique<ke::test::ChildProcess>(
            std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"},
            ke::test::ChildOptions{.pipeOutput = true});
        const std::optional<std::string> number = m_xvfb->ReadLine();
        m_xvfb->CloseOutput();
        if (!number || number->empty())
            return false;
        m_name = ":" + *number;
        m_display = XOpenDisplay(m_name.c_str());
        if (!m_display)
            return false;
        m_window = XCreateSimpleWindow(m_display, XDefaultRootWindow(m_display), 0, 0, 64, 64, 0, 0, 0);
        XMapWindow(m_display, m_window);
        XSync(m_display, 0);
        setenv("DISPLAY", m_name.c_str(), 1);
        return true;
    }
    void Close()
    {
        if (m_display)
        {
            XDestroyWindow(m_display, m_window);
            XCloseDisplay(m_display);
        }
        m_display = nullptr;
        if (m_xvfb)
        {
            m_xvfb->Signal(SIGTERM);
            m_xvfb->Wait();
        }
        m_xvfb.reset();
    }
    _XDisplay* m_display = nullptr;
    unsigned long m_window = 0;

private:
    std::unique_ptr<ke::test::ChildProcess> m_xvfb;
    std::string m_name;
};
VirtualDisplay g_display;

// A renderer on the device with the SDK's assets, a 64 x 64 colour target
// seen through a 90-degree view from the origin down -z, and a voxel object
// whose one framework texture is red in its left half and green in its
// right half.
class VoxelDrawTest : public ke::test::RendererFixture,
                      public ::testing::WithParamInterface<ke::graphics::AdapterType>
{
protected:
    void SetUp() override
    {
        RendererFixture::SetUp();
        ke::graphics::AdapterDesc desc;
        desc.type = GetParam();
        if (desc.type == ke::graphics::AdapterType::Vulkan)
        {
            ASSERT_TRUE(g_display.Open()) << "no virtual X server (package xvfb)";
            setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
            desc.nativeWindow = reinterpret_cast<void*>(g_display.m_window);
            desc.nativeInstance = g_display.m_display;
        }
        renderer = ke::renderer::Renderer::Create(desc, Root().generic_string(), nullptr, nullptr);
        ke::renderer::SetRenderer(renderer.get());
        ASSERT_TRUE(renderer) << "no adapter (Mesa's llvmpipe, lavapipe)";
        ASSERT_NE(ke::Assets::AddSource(std::string(KE_BUILD_DATA_FOLDER "/Sdk/Assets"), "App Data", false, false,
                                        true, true),
                  nullptr);
        renderer->SetViewContext(0, ke::renderer::Context({0, 0, kSize, kSize}, TMatrix4<float>(),
                                                          TMatrix4<float>::Perspective(90.0f, 1.0f, 0.5f, 100.0f),
                                                          TMatrix4<float>()));
        ke::graphics::TextureDesc frame;
        frame.type = ke::graphics::TextureType::Texture2D;
        frame.format = ke::PixelFormat::RGBA8888;
        frame.usage = 23;
        frame.width = frame.height = kSize;
        frame.depth = frame.layerCount = frame.mipCount = 1;
        const std::vector<uint8_t> black(kSize * kSize * 4, 0);
        m_colour = ke::graphics::RefPtr<ke::graphics::ITexture>(
            renderer->adapter->CreateTexture(&frame, ke::PixelFormat::Unknown, black.data(), false, "frame"));
        ASSERT_TRUE(m_colour);
        ke::graphics::RenderTargetDesc target;
        target.width = target.height = kSize;
        target.layerCount = 1;
        target.attachments = ke::graphics::Bits(ke::graphics::RTAttachmentFlags::Color0);
        ke::graphics::ITexture* const attachments[] = {m_colour.Get()};
        m_target = ke::graphics::RefPtr<ke::graphics::IRenderTarget>(
            renderer->adapter->CreateRenderTarget(&target, attachments, "main", nullptr, false));
        ASSERT_TRUE(m_target);
        renderer->SetRenderTarget(m_target.Get());

        m_object = std::make_unique<VPuzzleObject>(renderer.get(), nullptr);
        std::vector<uint32_t> texels(kSize * kSize);
        for (uint32_t y = 0; y < kSize; ++y)
            for (uint32_t x = 0; x < kSize; ++x)
                texels[y * kSize + x] = x < 32 ? kRed : kGreen;
        ke::renderer::SamplerParams sampler;
        sampler.filtering = ke::graphics::TextureFiltering::None;
        sampler.wrappingModeS = sampler.wrappingModeT = ke::graphics::TextureWrap::ClampToEdge;
        m_object->GetTextures().push_back(std::make_unique<ke::renderer::Texture>(
            "ke_puzzle", sampler, ke::graphics::ResourceUsage::Dynamic,
            ke::Image(TVector2<int>{int(kSize), int(kSize)}, reinterpret_cast<const uint8_t*>(texels.data()),
                      texels.size() * 4, ke::PixelFormat::RGBA8888),
            true, false));
        ASSERT_GE(m_object->AddGChunkStream(4 << 20), 0);
        ASSERT_TRUE(m_object->material) << "vpuzzle_material";
        m_object->UpdateViewport(0);
        // Gelms of single nodes: no sibling grouping, whatever an earlier
        // scene of the process used.
        _KEVVRenderer::Get().Params().raGroupingMode = 0;
    }
    void TearDown() override
    {
        _KEVVRenderer::Get().Params().raGroupingMode = -1;
        m_object.reset();
        if (renderer)
        {
            renderer->SetRenderTarget(nullptr);
            renderer->graphicsPso.ReleaseAll();
        }
        m_target.Reset();
        m_colour.Reset();
        RendererFixture::TearDown();
    }
    // The loader unloads the driver with the instance; kept loaded, the
    // leak checker can still name (and pass over) its own allocations.
    static void SetUpTestSuite() { dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE); }
    static void TearDownTestSuite() { g_display.Close(); }

    // The gelms at element 0 of the stream, drawn as one RA at the node's
    // position (DC) and level with the colours; the frame read back.
    std::vector<uint8_t> Draw(const std::vector<uint64_t>& gelms, const int32_t position[3], int32_t level,
                              uint32_t multiplicative = 0xFFFFFFFFu, uint32_t additive = 0, uint32_t drawCount = 0)
    {
        {
            VPuzzleObject::VRAMDataLoader loader(*m_object);
            EXPECT_EQ(loader.WriteGChunks(0, int32_t(gelms.size()), gelms.data()), 0);
        }
        std::vector<uint32_t> mul(27, multiplicative), add(27, additive);
        renderer->adapter->SetViewport(&m_object->viewport);
        {
            VPuzzleObject::DrawTarget target(*m_object, m_object->CurrentMaterial());
            target.BindMaterial(0, 0);
            target.SetRAConstants(position, level, nullptr, kIdentity, mul.data(), add.data(), false);
            target.DrawRange(0, drawCount ? drawCount : uint32_t(gelms.size()));
        }
        return ReadBack();
    }
    std::vector<uint8_t> ReadBack()
    {
        std::vector<uint8_t> back(kSize * kSize * 4);
        const ke::graphics::TextureRegion all{0, kSize, 0, kSize, 0, 1};
        renderer->adapter->Flush(true);
        EXPECT_TRUE(
            renderer->adapter->ReadTexture(m_colour.Get(), &all, 0, 1, ke::PixelFormat::Unknown, back.data(), 0));
        return back;
    }

    static uint32_t At(const std::vector<uint8_t>& back, uint32_t x, uint32_t y)
    {
        const size_t i = (size_t(y) * kSize + x) * 4;
        return uint32_t(back[i]) | uint32_t(back[i + 1]) << 8 | uint32_t(back[i + 2]) << 16;
    }

    ke::graphics::RefPtr<ke::graphics::ITexture> m_colour;
    ke::graphics::RefPtr<ke::graphics::IRenderTarget> m_target;
    std::unique_ptr<VPuzzleObject> m_object;
};

// A node of 4 m at (-1, -1, -2) m: a gelm of 32 x 32 voxels facing the
// view covers x and y from -1 to 1 m at 2 m, the middle half of the frame;
// its texels from u 16 are red left of the middle and green right of it.
TEST_P(VoxelDrawTest, AGelmIsItsQuadInItsTexels)
{
    const int32_t position[3] = {-8192, -8192, -16384};
    const std::vector<uint8_t> back = Draw({Gelm(0, 0, 0, 32, 32, 0, 0, 16, 0)}, position, 15);
    EXPECT_EQ(At(back, 24, 32), 0x0000FFu);
    EXPECT_EQ(At(back, 40, 32), 0x00FF00u);
    EXPECT_EQ(At(back, 24, 20), 0x0000FFu);
    EXPECT_EQ(At(back, 40, 44), 0x00FF00u);
    for (const auto& [x, y] : {std::pair{4u, 4u}, {60u, 32u}, {32u, 60u}, {8u, 32u}})
        EXPECT_EQ(At(back, x, y), 0u) << x << ", " << y;
    // The quad's edges fall on the middle half, within a pixel.
    int first = -1, last = -1;
    for (uint32_t x = 0; x < kSize; ++x)
        if (At(back, x, 32) != 0)
        {
            first = first < 0 ? int(x) : first;
            last = int(x);
        }
    EXPECT_NEAR(first, 16, 1);
    EXPECT_NEAR(last, 47, 1);
}

// The node's colours: multiplied, then added (red times half plus blue).
TEST_P(VoxelDrawTest, TheNodesColoursTintItsTexels)
{
    const int32_t position[3] = {-8192, -8192, -16384};
    const std::vector<uint8_t> back =
        Draw({Gelm(0, 0, 0, 32, 32, 0, 0, 0, 0)}, position, 15, 0xFF808080u, 0x00FF0000u);
    const uint32_t centre = At(back, 32, 32);
    EXPECT_NEAR(int(centre & 0xFF), 128, 2);
    EXPECT_EQ(centre >> 8 & 0xFF, 0u);
    EXPECT_EQ(centre >> 16 & 0xFF, 255u);
}

// With PBR the framework texture holds material words (colour >> 3 at bits
// 16, 21 and 26): a red word left of u 32, the hole word 0 right of it.
TEST_P(VoxelDrawTest, PbrMaterialWordsAreDecoded)
{
    std::vector<uint32_t> words(kSize * kSize);
    for (uint32_t y = 0; y < kSize; ++y)
        for (uint32_t x = 0; x < kSize; ++x)
            words[y * kSize + x] = x < 32 ? 31u << 16 | 16u << 21 | 5u << 13 : 0u;
    ke::renderer::SamplerParams sampler;
    sampler.filtering = ke::graphics::TextureFiltering::None;
    sampler.wrappingModeS = sampler.wrappingModeT = ke::graphics::TextureWrap::ClampToEdge;
    m_object->GetTextures().front() = std::make_unique<ke::renderer::Texture>(
        "ke_puzzle", sampler, ke::graphics::ResourceUsage::Dynamic,
        ke::Image(TVector2<int>{int(kSize), int(kSize)}, reinterpret_cast<const uint8_t*>(words.data()),
                  words.size() * 4, ke::PixelFormat::UInt32),
        true, false);
    const uint64_t pbr = uint64_t(ke::renderer::RendererStateFlags::PBR);
    renderer->SetFlags(pbr);
    const int32_t position[3] = {-8192, -8192, -16384};
    const std::vector<uint8_t> back = Draw({Gelm(0, 0, 0, 32, 32, 0, 0, 16, 0)}, position, 15);
    renderer->ClearFlags(pbr);
    EXPECT_EQ(At(back, 24, 32), 248u | 128u << 8);
    EXPECT_EQ(At(back, 40, 32), 0u);
}

// A run that ends past the stream draws nothing.
TEST_P(VoxelDrawTest, ARunPastTheStreamDrawsNothing)
{
    const int32_t position[3] = {-8192, -8192, -16384};
    const uint32_t capacity = uint32_t(m_object->GetGChunkStreamBytes() / VPuzzleObject::kGChunkElementBytes);
    const std::vector<uint8_t> back = Draw({Gelm(0, 0, 0, 32, 32, 0, 0, 0, 0)}, position, 15, 0xFFFFFFFFu, 0,
                                           capacity + 1);
    EXPECT_EQ(At(back, 32, 32), 0u);
}

// Runs of one RA share a draw call; the values of the next RA do not reach
// the runs queued before them, and a full batch is drawn to make room.
TEST_P(VoxelDrawTest, RunsAreBatchedUntilTheRAsValuesChange)
{
    const int32_t position[3] = {-8192, -8192, -16384};
    // Left half red texels, right half green; the third gelm repeats the
    // second.
    const std::vector<uint64_t> gelms = {Gelm(0, 0, 0, 16, 32, 0, 0, 0, 0), Gelm(16, 0, 0, 16, 32, 0, 0, 32, 0),
                                         Gelm(16, 0, 0, 16, 32, 0, 0, 32, 0)};
    {
        VPuzzleObject::VRAMDataLoader loader(*m_object);
        ASSERT_EQ(loader.WriteGChunks(0, int32_t(gelms.size()), gelms.data()), 0);
    }
    const std::vector<uint32_t> white(27, 0xFFFFFFFFu), black(27, 0u), blue(27, 0x00FF0000u);
    renderer->adapter->SetViewport(&m_object->viewport);
    uint64_t batches = 0;
    {
        VPuzzleObject::DrawTarget target(*m_object, m_object->CurrentMaterial());
        target.BindMaterial(0, 0);
        target.SetRAConstants(position, 15, nullptr, kIdentity, white.data(), black.data(), false);
        target.DrawRange(0, 1);
        target.DrawRange(1, 1);
        target.FlushDrawBatch();
        EXPECT_EQ(target.GetBatchCount(), 1u);
        target.DrawRange(0, 1);
        // Blue from here on: the left run queued before stays red.
        target.SetRAConstants(position, 15, nullptr, kIdentity, black.data(), blue.data(), false);
        target.DrawRange(2, 1);
        EXPECT_EQ(target.GetBatchCount(), 2u);
        for (uint32_t i = 0; i < VPuzzleObject::DrawTarget::kCommandCapacity + 1; ++i)
            target.DrawRange(2, 1);
        batches = target.GetBatchCount();
    }
    EXPECT_EQ(batches, 3u);
    const std::vector<uint8_t> back = ReadBack();
    EXPECT_EQ(At(back, 24, 32), 0x0000FFu);
    EXPECT_EQ(At(back, 40, 32), 0xFF0000u);
}

// The grouping mode gives a gelm's spare bits to its sibling index (its node
// within the group, whose origin the RA holds) or to its extents, and the
// entity's matrix moves what that places. Each case puts a quad of 16 x 16
// voxels of a 2 m node (0.5 m square) with its left edge on x 0 m and its
// middle on y 0 m at 2 m: from pixel 32, 16 pixels to the metre.
TEST_P(VoxelDrawTest, SiblingBitsExtentsAndTheEntityMatrixPlaceTheQuad)
{
    constexpr uint64_t kLo18 = 1ull << 18, kLo23 = 1ull << 23, kHi30 = 1ull << 62, kHi31 = 1ull << 63;
    constexpr int32_t kMetre = 8192, kLow = -kMetre / 4, kFar = -2 * kMetre;
    constexpr float kStretchX[16] = {2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    struct Case
    {
        int32_t mode;
        uint64_t bits;
        int32_t position[3];
        bool stretched;
        int width, height;
    };
    const Case cases[] = {
        {0, kLo18, {0, kLow, kFar}, false, 8, 8},                   // no sibling without grouping
        {0, 0, {0, kLow, kFar}, true, 16, 8},                       // the matrix doubles x
        {1, kLo18, {-2 * kMetre, kLow, kFar}, false, 8, 8},         // sibling x 1
        {1, kLo23, {0, kLow, kFar}, false, 16, 8},                  // the first extent keeps five bits
        {1, kHi30, {0, kLow - 2 * kMetre, kFar}, false, 8, 8},      // sibling y 1, the second extent four bits
        {1, kHi31, {0, kLow, kFar - 2 * kMetre}, false, 8, 8},      // sibling z 1
        {2, kLo23, {-4 * kMetre, kLow, kFar}, false, 8, 8},         // sibling x 2, the first extent four bits
        {2, kLo18 | kLo23, {-6 * kMetre, kLow, kFar}, false, 8, 8}, // sibling x 3
        {2, kHi30 | kHi31, {0, kLow - 2 * kMetre, kFar - 2 * kMetre}, false, 8, 8}, // sibling y 1 and z 1
        {2, kLo23, {-4 * kMetre, kLow, kFar}, true, 16, 8},                         // the matrix after the sibling
    };
    const std::vector<uint32_t> white(27, 0xFFFFFFFFu), black(27, 0u);
    const std::vector<uint8_t> clear(kSize * kSize * 4, 0);
    const ke::graphics::TextureRegion all{0, kSize, 0, kSize, 0, 1};
    for (const Case& c : cases)
    {
        const std::string label = fmt::format("mode {} bits {:#x} stretched {}", c.mode, c.bits, c.stretched);
        ASSERT_TRUE(
            renderer->adapter->WriteTexture(m_colour.Get(), &all, 0, 1, ke::PixelFormat::Unknown, clear.data(), 0));
        const uint64_t gelm = Gelm(0, 0, 0, 16, 16, 0, 0, 0, 0) | c.bits;
        {
            VPuzzleObject::VRAMDataLoader loader(*m_object);
            ASSERT_EQ(loader.WriteGChunks(0, 1, &gelm), 0);
        }
        _KEVVRenderer::Get().Params().raGroupingMode = c.mode;
        renderer->adapter->SetViewport(&m_object->viewport);
        {
            VPuzzleObject::DrawTarget target(*m_object, m_object->CurrentMaterial());
            target.BindMaterial(0, 0);
            target.SetRAConstants(c.position, 14, c.stretched ? kStretchX : nullptr, kIdentity, white.data(),
                                  black.data(), false);
            target.DrawRange(0, 1);
        }
        const std::vector<uint8_t> back = ReadBack();
        int first = -1, last = -1, rows = 0;
        for (uint32_t x = 0; x < kSize; ++x)
            if (At(back, x, 32) != 0)
            {
                first = first < 0 ? int(x) : first;
                last = int(x);
            }
        for (uint32_t y = 0; y < kSize; ++y)
            rows += At(back, 34, y) != 0 ? 1 : 0;
        EXPECT_NEAR(first, 32, 1) << label;
        EXPECT_NEAR(last - first + 1, c.width, 1) << label;
        EXPECT_NEAR(rows, c.height, 1) << label;
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, VoxelDrawTest,
                         ::testing::Values(ke::graphics::AdapterType::GL, ke::graphics::AdapterType::Vulkan),
                         [](const auto& info) {
                             return std::string(info.param == ke::graphics::AdapterType::GL ? "GL" : "Vulkan");
                         });
} // namespace

namespace
{
// Whether a branch or switch of the SPIR-V module depends on a value read
// from a uniform block or push constants: values loaded through such a
// variable, and everything computed from them or stored and loaded again,
// are followed until nothing changes.
bool SteersBranchByUniform(const std::vector<uint32_t>& code)
{
    constexpr uint32_t kExtInst = 12, kFunction = 54, kVariable = 59, kStore = 62, kCopyMemory = 63,
                       kVectorShuffle = 79, kCompositeExtract = 81, kCompositeInsert = 82, kBranchConditional = 250,
                       kSwitch = 251;
    constexpr uint32_t kUniform = 2, kPushConstant = 9;
    // Opcodes of a function body without a result (lines, the function's
    // end, merges, labels and the other block ends), and variables, whose
    // storage class is a literal.
    const auto noResult = [](uint32_t op) {
        return op == 8 || op == 56 || op == kVariable || op == kStore || op == kCopyMemory ||
               (op >= 246 && op <= 256) || op == 317;
    };
    std::vector<bool> tainted(code.size() > 3 ? code[3] : 0, false);
    const auto isTainted = [&](uint32_t id) { return id < tainted.size() && tainted[id]; };
    for (bool changed = true; changed;)
    {
        changed = false;
        const auto taint = [&](uint32_t id) {
            if (id < tainted.size() && !tainted[id])
                tainted[id] = changed = true;
        };
        bool inFunction = false;
        for (size_t at = 5; at < code.size();)
        {
            const uint32_t length = code[at] >> 16;
            const uint32_t op = code[at] & 0xFFFFu;
            if (length == 0 || at + length > code.size())
                return true;
            const uint32_t* operands = code.data() + at + 1;
            const uint32_t count = length - 1;
            inFunction = inFunction || op == kFunction;
            if (op == kVariable && count >= 3 && (operands[2] == kUniform || operands[2] == kPushConstant))
                taint(operands[1]);
            else if (op == kBranchConditional && count >= 1 && isTainted(operands[0]))
                return true;
            else if (op == kSwitch && count >= 1 && isTainted(operands[0]))
                return true;
            else if ((op == kStore || op == kCopyMemory) && count >= 2 && isTainted(operands[1]))
                taint(operands[0]);
            else if (inFunction && op != kFunction && !noResult(op) && count >= 3)
            {
                // [result type, result id, operands...]; the listed opcodes
                // have literals past their id operands.
                uint32_t first = 2, end = count;
                if (op == kExtInst)
                    first = 4;
                else if (op == kCompositeExtract)
                    end = 3;
                else if (op == kCompositeInsert || op == kVectorShuffle)
                    end = std::min<uint32_t>(count, 4);
                for (uint32_t i = first; i < end; ++i)
                    if (isTainted(operands[i]))
                    {
                        taint(operands[1]);
                        break;
                    }
            }
            at += length;
        }
    }
    return false;
}

// The voxel volume's vertex stage runs under a block written for every run
// of nodes. lavapipe folds a uniform that steers a branch into the shader
// and, where that shrinks it much, builds and keeps a shader for each draw's
// descriptor bind: the windowed client grew by about 4 MB a frame.
class VPuzzleShaderTest : public ke::test::LoggerFixture
{
};

TEST_F(VPuzzleShaderTest, TheVertexStageSteersNoBranchByItsBlock)
{
    std::vector<uint32_t> code;
    const std::string branching = "KE_BINDING(0) uniform mat { vec4 p; };\n"
                                  "KE_LOCATION(0) in vec4 v;\n"
                                  "void KEMain() { vec4 q = v; if (int(p.y) == 1) q = v * v.x + sin(v); "
                                  "keSetPosition(q); }\n";
    ASSERT_TRUE(ke::graphics::CompileShaderVk(ke::graphics::ShaderType::Vertex, branching.data(), branching.size(),
                                              "branching", code));
    EXPECT_TRUE(SteersBranchByUniform(code)) << "the check sees a branch on a block's member";

    const std::string source = ke::test::ReadFile(std::string(KE_BUILD_DATA_FOLDER) + "/Sdk/Assets/Shaders/vpuzzle.vs");
    ASSERT_FALSE(source.empty());
    ASSERT_TRUE(ke::graphics::CompileShaderVk(ke::graphics::ShaderType::Vertex, source.data(), source.size(),
                                              "vpuzzle.vs", code));
    EXPECT_FALSE(SteersBranchByUniform(code));
}
} // namespace

namespace
{
TEST(VPuzzleObjectRulesTest, PixelScaleCodes)
{
    struct Case
    {
        float scale;
        uint32_t code;
    };
    for (const Case c : {Case{1.0f, 0}, Case{1.2499f, 0}, Case{1.25f, 3223093}, Case{1.75f, 3307570},
                         Case{2.49f, 3307570}, Case{2.5f, 3373107}, Case{3.5f, 3438644}, Case{8.0f, 3438644}})
        EXPECT_EQ(ke::studio::PixelScaleCode(c.scale), c.code) << c.scale;
    // The characters: "1.5" with the first in the highest of the three bytes.
    EXPECT_EQ(ke::studio::PixelScaleCode(1.5f), uint32_t('1') << 16 | uint32_t('.') << 8 | uint32_t('5'));
}

TEST(VPuzzleObjectRulesTest, TheDummyCameraChoice)
{
    struct Case
    {
        bool enforceContext, nullAdapter, dummyOption;
        int32_t preset;
        bool dummy;
    };
    for (const Case c : {Case{false, true, false, 0, true}, Case{true, true, false, 0, false},
                         Case{false, false, false, 0, false}, Case{false, false, true, 0, true},
                         Case{false, false, false, 2, true}, Case{true, false, true, 2, false}})
        EXPECT_EQ(ke::studio::UsesDummyCamera(c.enforceContext, c.nullAdapter, c.dummyOption, c.preset), c.dummy)
            << c.enforceContext << c.nullAdapter << c.dummyOption << c.preset;
}

TEST(VPuzzleObjectRulesTest, TheMaterialForm)
{
    using Form = ke::studio::VPuzzleMaterialForm;
    const TVector4<float> opaque{0.8f, 1.0f, 8.0f, 1.0f}, half{0.8f, 1.0f, 8.0f, 0.5f};
    const TVector4<float> noSphere{}, sphere{1, 2, 3, 0.5f};
    struct Case
    {
        bool shadow;
        TVector4<float> tint, sphere;
        float boxMinX, boxMaxX;
        Form form;
    };
    for (const Case& c : {Case{true, half, sphere, 0, 1, Form::Shadow}, Case{false, opaque, sphere, 0, 1, Form::Base},
                          Case{false, half, noSphere, 1e36f, -1e36f, Form::Base},
                          Case{false, half, sphere, 1e36f, -1e36f, Form::Tint},
                          Case{false, half, noSphere, -1, 1, Form::Tint}})
        EXPECT_EQ(ke::studio::SelectMaterial(c.shadow, c.tint, c.sphere, c.boxMinX, c.boxMaxX), c.form)
            << c.shadow << " " << c.tint.w << " " << c.sphere.w << " " << c.boxMinX;
}

// A world point x maps to (x - p) turned by q's inverse.
// A client prints its passes ever more rarely; a server every two minutes.
TEST(VPuzzleObjectRulesTest, PassPrintPeriods)
{
    EXPECT_EQ(ke::studio::PassPrintPeriodSeconds(false, 10), 20.0);
    EXPECT_EQ(ke::studio::PassPrintPeriodSeconds(false, 11), 22.0);
    EXPECT_EQ(ke::studio::PassPrintPeriodSeconds(true, 10), 120.0);
    EXPECT_EQ(ke::studio::PassPrintPeriodSeconds(true, 11), 120.0);
}

TEST(VPuzzleObjectRulesTest, TheIntersectionBoxTransform)
{
    const float half = std::sqrt(0.5f);
    // 90 degrees about z: its inverse takes +y to +x.
    const ke::Quatf quarterZ{0.0f, 0.0f, half, half};
    const TMatrix4<float> m = ke::studio::IntersectionBoxTransform({10, 20, 30}, quarterZ);
    const TVector4<float> p = TVector4<float>{10, 21, 30, 1} * m;
    EXPECT_NEAR(p.x, 1.0f, 1e-5f);
    EXPECT_NEAR(p.y, 0.0f, 1e-5f);
    EXPECT_NEAR(p.z, 0.0f, 1e-5f);
}

// Writing cascade 3 into an empty list makes records 0 to 2 with their
// defaults; a cascade record stays one until the list shrinks below it.
TEST(VPuzzleObjectRulesTest, ShadowCascadeRecords)
{
    std::vector<ke::studio::VPuzzleViewRecord> records;
    ke::studio::ResizeViewRecords(records, 4);
    records[3].shadowCascade = 1;
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(records[i].frame, ke::studio::VPuzzleViewRecord::kNeverWritten) << i;
        EXPECT_EQ(records[i].scale, 1.0f);
        EXPECT_EQ(records[i].width, 0);
        EXPECT_EQ(records[i].shadowCascade, 0);
        EXPECT_TRUE(records[i].first.IsIdentity());
    }
    ke::studio::ResizeViewRecords(records, 6);
    EXPECT_EQ(records[3].shadowCascade, 1);
    ke::studio::ResizeViewRecords(records, 3);
    ke::studio::ResizeViewRecords(records, 4);
    EXPECT_EQ(records[3].shadowCascade, 0);
}

// The pass of a camera record holds what lies ahead within near and far
// and not what lies behind or beside it; a cascade's pass its box.
TEST(VPuzzleObjectRulesTest, PassesFromViewRecords)
{
    const auto inside = [](const KERendVolume::RenderPass& pass, float x, float y, float z) {
        const float p[3] = {x * 8192, y * 8192, z * 8192};
        for (const auto& plane : pass.GetView().planes)
            if (plane[0] * p[0] + plane[1] * p[1] + plane[2] * p[2] + plane[3] < 0)
                return false;
        return true;
    };
    ke::studio::VPuzzleViewRecord camera;
    camera.width = camera.height = 64;
    camera.first = TMatrix4<float>::Perspective(90.0f, 1.0f, 0.5f, 100.0f);
    // The camera at (5, 0, 0) looking down -z.
    camera.second = TMatrix4<float>::Translation({5, 0, 0});
    KERendVolume::RenderPass pass;
    ke::studio::MakeRenderPass(camera, pass, 1, 0);
    EXPECT_EQ(pass.purpose, KERendVolume::COLOR);
    EXPECT_EQ(pass.GetView().mapRes[0], 64u);
    struct Case
    {
        float x, y, z;
        bool in;
    };
    for (const Case c : {Case{5, 0, -10, true}, Case{5, 0, 10, false}, Case{5, 0, -0.2f, false},
                         Case{5, 0, -150, false}, Case{30, 0, -10, false}, Case{5, -9, -10, true}})
        EXPECT_EQ(inside(pass, c.x, c.y, c.z), c.in) << c.x << ", " << c.y << ", " << c.z;

    ke::studio::VPuzzleViewRecord cascade;
    cascade.shadowCascade = 1;
    cascade.width = cascade.height = 1024;
    // An orthographic box of x, y in -10..10 and depth 1..50 down -z.
    cascade.cascade = TMatrix4<float>::Ortho(-10, 10, -10, 10, 1, 50);
    ke::studio::MakeRenderPass(cascade, pass, 1, 1);
    EXPECT_EQ(pass.purpose, KERendVolume::SHADOW);
    EXPECT_TRUE(inside(pass, 9, -9, -40));
    EXPECT_FALSE(inside(pass, 11, 0, -40));
    EXPECT_FALSE(inside(pass, 0, 0, -60));
}
} // namespace

namespace
{
// The player LOD bubble on a test clock, with R = 1 m and H = 2 m.
class PlayerBubbleTest : public ke::test::RendererFixture
{
protected:
    void SetUp() override
    {
        RendererFixture::SetUp();
        ASSERT_TRUE(MakeRenderer());
        Make("--player-lod-bubble-capsule-radius 1 --player-lod-bubble-capsule-height 2");
        Volume().Streaming().isClientRenderer = 1;
        Volume().Bubbles().Reset();
    }
    void TearDown() override
    {
        m_object.reset();
        Volume().Streaming().isClientRenderer = 0;
        Volume().Bubbles().Reset();
        RendererFixture::TearDown();
    }
    void Make(const char* options)
    {
        m_object.reset();
        m_options.emplace(options, "kelvora");
        m_object = std::make_unique<VPuzzleObject>(renderer.get(), &*m_options);
    }
    static _KEVVRenderer& Volume() { return _KEVVRenderer::Get(); }
    static void MoveCamera(float x, float y, float z)
    {
        float* pose = KERendVolume::_KEVVRendContext::Get().GetViewCamera().pose;
        pose[12] = x;
        pose[13] = y;
        pose[14] = z;
    }
    static const KERendVolume::PlayerBubble& Bubble() { return Volume().Bubbles().bubbles[0]; }

    std::optional<ke::CommandLine> m_options;
    std::unique_ptr<VPuzzleObject> m_object;
};

TEST_F(PlayerBubbleTest, TwoCapsulesThroughTheCamera)
{
    MoveCamera(8192, 16384, 0);
    m_object->UpdatePlayerLODPriorityBubbleAt(1000000);
    ASSERT_EQ(Bubble().count, 2);
    const KERendVolume::BubbleShape& inner = Bubble().shapes[0];
    const KERendVolume::BubbleShape& outer = Bubble().shapes[1];
    struct Case
    {
        const KERendVolume::BubbleShape& shape;
        float startY, length, radius, detail;
    };
    for (const Case& c : {Case{inner, 16384 + 8192, 16384, 8192, 0.15f * 8192},
                          Case{outer, 16384 + 16384, 32768, 16384, 0.3f * 8192}})
    {
        EXPECT_FLOAT_EQ(c.shape.start[0], 8192);
        EXPECT_FLOAT_EQ(c.shape.start[1], c.startY);
        EXPECT_FLOAT_EQ(c.shape.dir[1], -1.0f);
        EXPECT_FLOAT_EQ(c.shape.length, c.length);
        EXPECT_FLOAT_EQ(c.shape.radius, c.radius);
        EXPECT_NEAR(c.shape.detailSize, c.detail, 1e-2f);
        // The first call has no velocity.
        EXPECT_EQ(c.shape.velocity[0], 0.0f);
    }
}

// A jump of 1000 m in 0.1 s moves at 40 m/s along the jump; a call 5 ms
// later keeps the bubble but still remembers the position.
TEST_F(PlayerBubbleTest, VelocityIsLimitedAndRebuildsComeEvery10Ms)
{
    MoveCamera(0, 0, 0);
    m_object->UpdatePlayerLODPriorityBubbleAt(1000000);
    MoveCamera(1000 * 8192, 0, 0);
    m_object->UpdatePlayerLODPriorityBubbleAt(1100000);
    ASSERT_EQ(Bubble().count, 2);
    EXPECT_NEAR(Bubble().shapes[0].velocity[0], 40.0f, 1e-3f);
    EXPECT_NEAR(Bubble().shapes[0].velocity[1], 0.0f, 1e-6f);
    Volume().Bubbles().Reset();
    MoveCamera(1000 * 8192 + 8192, 0, 0);
    m_object->UpdatePlayerLODPriorityBubbleAt(1105000);
    EXPECT_EQ(Bubble().count, 0);
    // 1 m in the 10 ms since the last remembered position: 100 m/s, limited.
    MoveCamera(1000 * 8192 + 2 * 8192, 0, 0);
    m_object->UpdatePlayerLODPriorityBubbleAt(1115000);
    ASSERT_EQ(Bubble().count, 2);
    EXPECT_NEAR(Bubble().shapes[0].velocity[0], 40.0f, 1e-3f);
}

TEST_F(PlayerBubbleTest, NoBubbleWithoutRadiusAndOnAServerAWarningOnce)
{
    Make("--player-lod-bubble-capsule-height 2");
    m_object->UpdatePlayerLODPriorityBubbleAt(1000000);
    EXPECT_EQ(Bubble().count, 0);
    Make("--player-lod-bubble-capsule-radius 1 --player-lod-bubble-capsule-height 2");
    Volume().Streaming().isClientRenderer = 0;
    for (int64_t t = 0; t < 5; ++t)
        m_object->UpdatePlayerLODPriorityBubbleAt(1000000 + t * 20000);
    EXPECT_EQ(Bubble().count, 0);
    EXPECT_LE(CountLogged("Cannot define player LOD priority bubble(s) from server"), 1u);
}
} // namespace

namespace
{
// A rendering client's scene on OpenGL with a KEVV plane bound as its
// geometry: its frames load the plane's nodes into video memory, collect
// them for the view and draw them, so the view from above shows the
// plane's colour where the plane lies and the clear colour around it.
class ClientDrawTest : public ke::test::RendererFixture,
                       public ::testing::WithParamInterface<ke::graphics::AdapterType>
{
protected:
    static void SetUpTestSuite() { dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE); }
    static void TearDownTestSuite() { g_display.Close(); }
    void SetUp() override
    {
        RendererFixture::SetUp();
        ke::graphics::AdapterDesc desc;
        desc.type = GetParam();
        if (desc.type == ke::graphics::AdapterType::Vulkan)
        {
            ASSERT_TRUE(g_display.Open()) << "no virtual X server (package xvfb)";
            setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
            desc.nativeWindow = reinterpret_cast<void*>(g_display.m_window);
            desc.nativeInstance = g_display.m_display;
        }
        renderer = ke::renderer::Renderer::Create(desc, Root().generic_string(), nullptr, nullptr);
        ke::renderer::SetRenderer(renderer.get());
        ASSERT_TRUE(renderer) << "no adapter (Mesa's llvmpipe, lavapipe)";
        ASSERT_NE(ke::Assets::AddSource(std::string(KE_BUILD_DATA_FOLDER "/Sdk/Assets"), "App Data", false, false,
                                        true, true),
                  nullptr);
        ke::studio::GetContext().SetAppDataPath(KE_BUILD_DATA_FOLDER);
        // One 8192 x 8192 framework texture even of RGBA texels (no DXT1 on lavapipe).
        m_options.emplace("--client-vram-mb 256", "kelvora");
        ke::studio::GetContext().SetCommandLine(&*m_options);
        ke::graphics::TextureDesc frame;
        frame.type = ke::graphics::TextureType::Texture2D;
        frame.format = ke::PixelFormat::RGBA8888;
        frame.usage = 23;
        frame.width = frame.height = kSize;
        frame.depth = frame.layerCount = frame.mipCount = 1;
        const std::vector<uint8_t> black(kSize * kSize * 4, 0);
        m_colour = ke::graphics::RefPtr<ke::graphics::ITexture>(
            renderer->adapter->CreateTexture(&frame, ke::PixelFormat::Unknown, black.data(), false, "frame"));
        ke::graphics::RenderTargetDesc target;
        target.width = target.height = kSize;
        target.layerCount = 1;
        target.attachments = ke::graphics::Bits(ke::graphics::RTAttachmentFlags::Color0);
        ke::graphics::ITexture* const attachments[] = {m_colour.Get()};
        m_target = ke::graphics::RefPtr<ke::graphics::IRenderTarget>(
            renderer->adapter->CreateRenderTarget(&target, attachments, "main", nullptr, false));
        ASSERT_TRUE(m_target);
        renderer->SetRenderTarget(m_target.Get());
    }
    void TearDown() override
    {
        m_scene.reset();
        KERendVolume::CoderMan::Get().DestroyAllStreams();
        if (renderer)
        {
            renderer->SetRenderTarget(nullptr);
            renderer->graphicsPso.ReleaseAll();
        }
        m_target.Reset();
        m_colour.Reset();
        ke::FrameBudget::Get().appTime = 0.0;
        ke::studio::GetContext().SetAppDataPath({});
        ke::studio::GetContext().SetCommandLine(nullptr);
        QvObjWorld::TearDown();
        RendererFixture::TearDown();
    }

    // A new scene on the plane's stream file, seen from 36 m above the
    // plane's middle looking straight down; its entity, or -1.
    int StartScene(const std::string& path)
    {
        m_scene.reset();
        m_scene.emplace(true, false);
        m_scene->AllocVRAMResources(false);
        if (!m_scene->GetVPuzzleObject())
            return -1;
        ke::studio::FirstScene::Spec spec;
        spec.pathname = path;
        ke::studio::FirstScene::SpecList specs;
        if (m_scene->LoadKEVVFromDisk(spec, specs) != 0 || specs.size() != 1)
            return -1;
        int entity = -1;
        if (m_scene->BindKEVVGeometrySource(specs.front(), &entity) != 0)
            return -1;
        // The server's render modes, as its handshake gives them.
        _KEVVRenderer::Get().Params().pbrMode = 0;
        _KEVVRenderer::Get().Params().raGroupingMode = 0;
        renderer->SetViewContext(0, ke::renderer::Context({0, 0, kSize, kSize}, kEye, kProjection, TMatrix4<float>()));
        return entity;
    }
    void RunFrames(int count)
    {
        VPuzzleObject* object = m_scene->GetVPuzzleObject();
        for (int frame = 0; frame < count; ++frame)
        {
            ke::FrameBudget::Get().appTime += 1.0 / 60;
            object->EarlyUpdate(true);
            object->Update(0, true);
            m_scene->RenderObjs();
        }
    }
    std::vector<uint8_t> ReadBack(ke::graphics::ITexture* texture, size_t texelBytes)
    {
        std::vector<uint8_t> back(kSize * kSize * texelBytes);
        const ke::graphics::TextureRegion all{0, kSize, 0, kSize, 0, 1};
        renderer->adapter->Flush(true);
        EXPECT_TRUE(renderer->adapter->ReadTexture(texture, &all, 0, 1, ke::PixelFormat::Unknown, back.data(), 0));
        return back;
    }
    std::string MakePlane()
    {
        const std::string path = (m_dir.Path() / "plane.kevv").string();
        EXPECT_EQ(ke::test::RunCommand(
                      fmt::format("{} make-terrain {} --size 64 --flat 4 >/dev/null 2>&1", KE_KEVVTOOL_PATH, path))
                      .status,
                  0);
        return path;
    }

    const TMatrix4<float> kEye{{1, 0, 0, 0}, {0, 0, -1, 0}, {0, 1, 0, 0}, {32, 40, 32, 1}};
    const TMatrix4<float> kProjection = TMatrix4<float>::Perspective(90.0f, 1.0f, 0.5f, 200.0f);
    ke::graphics::RefPtr<ke::graphics::ITexture> m_colour;
    ke::graphics::RefPtr<ke::graphics::IRenderTarget> m_target;
    std::optional<ke::CommandLine> m_options;
    std::optional<ke::studio::FirstScene> m_scene;
    ke::test::TempDir m_dir;
};

TEST_P(ClientDrawTest, APlaneSeenFromAboveShowsItsColour)
{
    const std::string path = MakePlane();
    // A second scene in the process (the next Corvane) draws as the first.
    const std::vector<uint8_t> black(kSize * kSize * 4, 0);
    const ke::graphics::TextureRegion whole{0, kSize, 0, kSize, 0, 1};
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        ASSERT_TRUE(renderer->adapter->WriteTexture(m_colour.Get(), &whole, 0, 1, ke::PixelFormat::RGBA8888,
                                                    black.data(), 0));
        ASSERT_GE(StartScene(path), 0);
        RunFrames(40);
        EXPECT_GT(_KEVVRenderer::Get().DrawStats().raCnt, 0u);
        const std::vector<uint8_t> back = ReadBack(m_colour.Get(), 4);
        const auto at = [&](uint32_t x, uint32_t y) {
            const size_t i = (size_t(y) * kSize + x) * 4;
            return std::array<int, 3>{back[i], back[i + 1], back[i + 2]};
        };
        // The plane's colour at a quarter of its height range (within DXT1's error).
        const std::array<int, 3> centre = at(32, 32);
        EXPECT_NEAR(centre[0], 93, 12);
        EXPECT_NEAR(centre[1], 183, 12);
        EXPECT_NEAR(centre[2], 108, 12);
        EXPECT_EQ(at(20, 44), centre);
        EXPECT_EQ(at(0, 0), (std::array<int, 3>{0, 0, 0}));
        EXPECT_EQ(at(63, 63), (std::array<int, 3>{0, 0, 0}));
    }
}

// With shadows on, the plane is drawn into the cascade's shadow map (here
// a cascade that sees what the view sees) before the colour pass, which
// still shows the plane.
TEST_P(ClientDrawTest, WithShadowsThePlaneReachesTheCascadeMapFirst)
{
    const std::string path = MakePlane();
    const auto maps = renderer->CreateRenderTarget("cascade_shadowmap_test",
                                                   uint32_t(ke::graphics::TextureType::Texture2DArray), kSize, kSize,
                                                   1, {ke::PixelFormat::Depth32});
    ASSERT_TRUE(maps && maps->layerTargets.size() == 1);
    ke::renderer::CascadeShadowMapTarget() = maps;
    ke::graphics::ClearValue far{};
    far.depthStencil.depth = 1.0f;
    maps->ClearAllLayers(ke::graphics::Bits(ke::graphics::RTAttachmentFlags::Depth), &far);
    const uint64_t shadows = uint64_t(ke::renderer::RendererStateFlags::Shadows);
    renderer->SetFlags(shadows);
    renderer->shadowContexts = {ke::renderer::Context({0, 0, kSize, kSize}, kEye, kProjection, TMatrix4<float>())};
    ASSERT_GE(StartScene(path), 0);
    // Each frame's cascade frustum as debug lines: a box has 12 edges.
    KELog::Get().SetValue("Dev/RAPrep/ShowShadowMapsFrustums", 1.0f);
    RunFrames(40);
    KELog::Get().SetValue("Dev/RAPrep/ShowShadowMapsFrustums", 0.0f);
    _KEVVRenderer::Get().showShadowMapsFrustums = 0;
    EXPECT_GE(m_scene->GetLinesObject()->GetSegmentCount(), 12);
    EXPECT_EQ(m_scene->GetVPuzzleObject()->GetPassCount(), 2);
    EXPECT_FALSE(renderer->HasFlags(uint64_t(ke::renderer::RendererStateFlags::DepthPass)));
    EXPECT_EQ(renderer->currentRenderTarget.Get(), m_target.Get());
    const std::vector<uint8_t> depth = ReadBack(
        maps->layerTargets.front()->GetAttachment(ke::graphics::Bits(ke::graphics::RTAttachmentFlags::Depth)), 4);
    const std::vector<uint8_t> colour = ReadBack(m_colour.Get(), 4);
    renderer->ClearFlags(shadows);
    renderer->shadowContexts.clear();
    m_scene.reset();
    ke::renderer::CascadeShadowMapTarget().reset();
    renderer->ReleasePipelineStates(maps->layerTargets.front().Get());
    renderer->RemoveRenderTarget(maps);
    const auto depthAt = [&](uint32_t x, uint32_t y) {
        float value = 0.0f;
        std::memcpy(&value, &depth[(size_t(y) * kSize + x) * 4], 4);
        return value;
    };
    EXPECT_LT(depthAt(32, 32), 1.0f);
    EXPECT_GT(depthAt(32, 32), 0.0f);
    EXPECT_EQ(depthAt(0, 0), 1.0f);
    EXPECT_NEAR(int(colour[(32 * kSize + 32) * 4 + 1]), 183, 12);
}
// The scene hands each of the shell's cascades to the voxel object with its
// size and the shadow quality's voxels per texel (level 0: 2).
TEST_P(ClientDrawTest, ShadowCascadesTakeTheQualitysVoxelsPerTexel)
{
    int32_t applied = -1, cascades = 0, mapSize = 0;
    float voxelsPerTexel = 0.0f;
    std::shared_ptr<ke::renderer::RenderTarget> target;
    KELog::Get().SetValue("Dev/ShadowQuality", 0.0f);
    ke::studio::detail::ApplyShadowQuality(*renderer, {applied, cascades, mapSize, voxelsPerTexel, target});
    ASSERT_EQ(ke::studio::GetShadowSummary().voxelsPerTexel, 2.0f);
    renderer->shadowContexts = {ke::renderer::Context({0, 0, 32, 32}, kEye, kProjection, TMatrix4<float>())};
    ASSERT_GE(StartScene(MakePlane()), 0);
    m_scene->RenderObjs();
    renderer->shadowContexts.clear();
    const std::vector<ke::studio::VPuzzleViewRecord>& records = m_scene->GetVPuzzleObject()->GetViewRecords();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].scale, 2.0f);
    EXPECT_EQ(records[0].width, 32);
    EXPECT_EQ(records[0].shadowCascade, 1);
    m_scene.reset();
    ke::renderer::CascadeShadowMapTarget().reset();
    for (const auto& layer : target->layerTargets)
        renderer->ReleasePipelineStates(layer.Get());
    renderer->RemoveRenderTarget(target);
}

// The renderer's debug lines reach the scene's lines object, which draws
// them in their colour where they lie (over the plane, nearer the eye);
// once their lifetime is over the next frame shows none.
TEST_P(ClientDrawTest, DebugLinesAreDrawnWhereTheyLieAndGoWithTheirLifetime)
{
    const std::string path = MakePlane();
    ASSERT_GE(StartScene(path), 0);
    RunFrames(40);
    const ke::graphics::TextureRegion whole{0, kSize, 0, kSize, 0, 1};
    const std::vector<uint8_t> black(kSize * kSize * 4, 0);
    const auto redPixelsInRows = [&](uint32_t from, uint32_t to) {
        const std::vector<uint8_t> back = ReadBack(m_colour.Get(), 4);
        int count = 0;
        for (uint32_t y = 0; y < kSize; ++y)
            for (uint32_t x = 0; x < kSize; ++x)
            {
                const size_t i = (size_t(y) * kSize + x) * 4;
                const bool red = back[i] > 200 && back[i + 1] < 60 && back[i + 2] < 60;
                if (red && (y < from || y > to))
                    return -1;
                count += red ? 1 : 0;
            }
        return count;
    };
    const auto frame = [&] {
        ASSERT_TRUE(renderer->adapter->WriteTexture(m_colour.Get(), &whole, 0, 1, ke::PixelFormat::RGBA8888,
                                                    black.data(), 0));
        ke::FrameBudget::Get().appTime += 1.0 / 60;
        m_scene->Update();
        m_scene->RenderObjs();
    };
    // Across the view at 20 m, through the middle of the image (z = 32 m).
    const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    const float from[3] = {-100.0f * 8192, 20.0f * 8192, 32.0f * 8192};
    const float to[3] = {200.0f * 8192, 20.0f * 8192, 32.0f * 8192};
    _KEVVRenderer::Get().DebugDrawLine(from, to, red, red, 1.0f, 100);
    frame();
    EXPECT_GE(redPixelsInRows(30, 33), int(kSize) - 2);
    ke::FrameBudget::Get().appTime += 0.2;
    frame();
    EXPECT_EQ(redPixelsInRows(0, kSize), 0);
    EXPECT_EQ(m_scene->GetLinesObject()->GetSegmentCount(), 0);
}

// The distance query of each update publishes the nearest geometry from the
// view: over the flat plane that is the straight drop a ray finds; beyond
// its radius nothing is found and the radius stands; shown, it draws.
TEST_P(ClientDrawTest, TheDistanceQueryPublishesTheNearestGeometry)
{
    const std::string path = MakePlane();
    ASSERT_GE(StartScene(path), 0);
    RunFrames(40);
    KERendVolume::CDRay down{{32.0f * 8192, 40.0f * 8192, 32.0f * 8192}, {0.0f, -1.0f, 0.0f}, 100.0f * 8192};
    KERendVolume::CDResult hit;
    ASSERT_EQ(_KEVVRenderer::Get().RayCast(down, hit, KERendVolume::CDParams{}, nullptr, 0), 3);
    KELog& log = KELog::Get();
    log.SetValue("DistQuery_SphereR", 100.0f);
    log.SetValue("DistQuery_ShowNode", 1.0f);
    RunFrames(1);
    EXPECT_EQ(log.GetValue("DistQueryRes_Valid", -1.0f), 1.0f);
    EXPECT_NEAR(log.GetValue("DistQueryRes_Dist", -1.0f), hit.distance / 8192.0, 0.01);
    // The centre's box (12 edges), its drop line, the node's box and the eight lines to its corners.
    EXPECT_EQ(m_scene->GetLinesObject()->GetSegmentCount(), 12 + 1 + 12 + 8);
    // A script's values that are not numbers read as the defaults.
    log.SetValue("DistQuery_FwdPos", std::numeric_limits<float>::quiet_NaN());
    log.SetValue("DistQuery_SmallestNode", std::numeric_limits<float>::quiet_NaN());
    log.SetValue("DistQuery_ShowNode", 0.0f);
    RunFrames(1);
    EXPECT_EQ(log.GetValue("DistQueryRes_Valid", -1.0f), 1.0f);
    EXPECT_NEAR(log.GetValue("DistQueryRes_Dist", -1.0f), hit.distance / 8192.0, 0.01);
    log.SetValue("DistQuery_FwdPos", 0.0f);
    log.SetValue("DistQuery_SmallestNode", 0.0f);
    log.SetValue("DistQuery_SphereR", 2.0f);
    log.SetValue("DistQuery_ShowNode", 0.0f);
    RunFrames(1);
    EXPECT_EQ(log.GetValue("DistQueryRes_Valid", -1.0f), 0.0f);
    EXPECT_EQ(log.GetValue("DistQueryRes_Dist", -1.0f), 2.0f);
    log.SetValue("DistQuery_SphereR", 30.0f);
}
// After a frame of the scene's phases the figures' registry holds the voxel
// object's timers and the memory report its debug drawing.
TEST_P(ClientDrawTest, AFrameLeavesItsTimersAndMemoryGroups)
{
    ASSERT_GE(StartScene(MakePlane()), 0);
    ke::FrameBudget::Get().appTime += 1.0 / 60;
    m_scene->EarlyUpdate();
    m_scene->FixedUpdate();
    m_scene->Update();
    m_scene->LateUpdate();
    m_scene->RenderObjs();
    m_scene->EndFrame();
    // Without a voxel stream the scene's phases hold the object back: its
    // own frame runs as on a connected client.
    RunFrames(1);
    std::vector<std::string> names;
    for (const KELog::TimerEntry& timer : KELog::Get().GetTimesWithPrefix("NEW/"))
        names.push_back(timer.name);
    std::vector<std::string> expected = {"NEW/FixedUpdate VPuzzleObject", "NEW/Update VPuzzleObject",
                                         "NEW/FirstScene::RenderObjs"};
    for (int part = 1; part <= 9; ++part)
        expected.push_back(fmt::format("NEW/VPO Update Part {}", part));
    for (const std::string& name : expected)
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    ke::MemoryUsageReport report;
    m_scene->CollectMemoryUsage(report);
    ASSERT_TRUE(report.bytes.count("Debug Draw"));
    EXPECT_GE(report.bytes.at("Debug Draw"), 432u);
}

} // namespace

namespace
{
INSTANTIATE_TEST_SUITE_P(Devices, ClientDrawTest,
                         ::testing::Values(ke::graphics::AdapterType::GL, ke::graphics::AdapterType::Vulkan),
                         [](const auto& info) {
                             return std::string(info.param == ke::graphics::AdapterType::GL ? "GL" : "Vulkan");
                         });
} // namespace
