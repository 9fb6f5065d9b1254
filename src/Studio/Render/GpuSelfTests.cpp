/*
 * Checks at run time that the GPU moves data correctly: each test puts known values into a buffer
 * or texture, has the adapter compute, copy or convert them, reads them back and compares them on
 * the CPU. The two compute tests share a base class that owns the pipeline and storage buffer and
 * answers the shader's constant queries; one waits for its data, the other collects it in later
 * frames. A mismatch shows up in the log alone, since each Render returns true either way. Tests
 * whose adapter or resources are absent do nothing.
 */
#include "Studio/Render/GpuSelfTests.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/Image/PixelFormat.h"
#include "Core/System/Log.h"
#include "Core/Time/Clock.h"
#include "Core/Time/FrameBudget.h"
#include "Graphics/Adapter.h"
#include "Graphics/GraphicsTypes.h"
#include "Graphics/RenderContext.h"
#include "Renderer/Objects/VertexBuffers/VertexStream.h"
#include "Renderer/Renderer.h"
#include "Studio/Render/CurrentAdapter.h"
#include "Studio/Render/TwisterBlock.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace ke::studio
{
namespace
{
using graphics::GfxResourceStateTransitionMode;
using graphics::TextureType;

constexpr uint64_t kGridBytes = uint64_t{kReadbackGridSide} * kReadbackGridSide * 4;

bool OnVulkan()
{
    const graphics::IAdapter* adapter = CurrentAdapter();
    return adapter != nullptr && adapter->GetType() == graphics::AdapterType::Vulkan;
}

// A success line at once, then at most every 10 s; `last` is the test
// class's own time of its last one.
void LogSuccess(const char* text, double& last)
{
    const double now = SecondsSinceStartup();
    if (now - last < 10.0)
        return;
    last = now;
    KE_LOG_INFO("{}", text);
}

// Each test class gets its own static, so one test's success line does not hold back another's,
// while two objects of the same class share one. Starting 10 s in the past lets the first success
// through: first called at 3 s, it holds -7, and 3 - (-7) reaches the limit.
template <typename Test>
double& LastSuccess()
{
    static double last = SecondsSinceStartup() - 10.0;
    return last;
}

// The result is empty both without an adapter and when creation fails, so callers have one test to
// make. The buffer gets no initial data.
graphics::RefPtr<graphics::IBuffer> MakeBuffer(graphics::GfxIBufferType type, uint32_t usage, const char* name)
{
    graphics::IAdapter* adapter = CurrentAdapter();
    if (adapter == nullptr)
        return {};
    graphics::BufferDesc desc;
    desc.type = type;
    desc.usage = usage;
    desc.size = kGridBytes;
    return graphics::RefPtr<graphics::IBuffer>(
        adapter->CreateBuffer(&desc, nullptr, name, GfxResourceStateTransitionMode::Transition));
}

// Write, copy, read and compare over the fixed 10,000 values; MT19937
// engines seeded once from the random device.
std::mt19937& OffsetEngine()
{
    static std::mt19937 engine{std::random_device{}()};
    return engine;
}

TwisterBlock& ValueEngine()
{
    static TwisterBlock engine{std::random_device{}()};
    return engine;
}

struct TextureShape
{
    TextureType type;
    uint32_t width, height, depth, layers;
};
// The row order must match the TextureType values, counted from 1: InitTexture finds its slot from
// the enum value, while Render and the constructor count rows. For the cube types, `layers` counts
// faces, so 12 is two cubes.
constexpr TextureShape kTextureShapes[7] = {
    {TextureType::Texture1D, 10, 1, 1, 1},       {TextureType::Texture1DArray, 10, 1, 1, 4},
    {TextureType::Texture2D, 10, 10, 1, 1},      {TextureType::Texture2DArray, 10, 10, 1, 4},
    {TextureType::Texture3D, 10, 10, 10, 1},     {TextureType::TextureCube, 10, 10, 1, 6},
    {TextureType::TextureCubeArray, 10, 10, 1, 12},
};
constexpr PixelFormat kTextureFormats[3] = {PixelFormat::RGBA5551, PixelFormat::RGBA8888, PixelFormat::RGB565};
// Four levels take the side of 10 down to a single texel: 10, 5, 2, 1.
constexpr uint32_t kTextureMips = 4;

// Five bits each for red, green and blue from the top, then one alpha bit that is set for any
// non-zero alpha. Scaling truncates, so 128 becomes 15, while 0 and 255 map exactly to 0 and 31.
// 0xFF0000FF gives 0xF801.
uint16_t ToRGBA5551(uint32_t rrggbbaa)
{
    const uint32_t r = (rrggbbaa >> 24 & 0xFF) * 31 / 255;
    const uint32_t g = (rrggbbaa >> 16 & 0xFF) * 31 / 255;
    const uint32_t b = (rrggbbaa >> 8 & 0xFF) * 31 / 255;
    const uint32_t a = (rrggbbaa & 0xFF) != 0 ? 1 : 0;
    return static_cast<uint16_t>(r << 11 | g << 6 | b << 1 | a);
}

// Layers of an array go into the first axis the texture itself does not use: y for 1D, z for 2D
// and cubes. A 1D array of 4 layers therefore spans 10 x 4 x 1, and a cube array 10 x 10 x 12. The
// extents are those of level 0.
graphics::TextureRegion WholeRegion(const graphics::TextureDesc& d)
{
    graphics::TextureRegion region{0, d.width, 0, d.height, 0, d.depth};
    switch (d.type)
    {
    case TextureType::Texture1DArray: region.y1 = d.layerCount; break;
    case TextureType::Texture2DArray:
    case TextureType::TextureCube:
    case TextureType::TextureCubeArray: region.z1 = d.layerCount; break;
    default: break;
    }
    return region;
}

struct StreamUpdate
{
    uint32_t firstOffset, firstCount, secondOffset, secondCount;
};
constexpr uint32_t kStreamSizes[3] = {0, 10, 100};
// Row i goes with stream size i. The streams of 0 and 10 elements are too small for either half,
// so they have to grow, and the second update must keep what the first wrote. The stream of 100 is
// filled whole and then has elements 50 to 74 overwritten. In each case all 100 elements end up
// written.
constexpr StreamUpdate kStreamUpdates[3] = {{0, 50, 50, 50}, {0, 50, 50, 50}, {0, 100, 50, 25}};
constexpr uint32_t kElements = 100;
} // namespace

// Expects a checkerboard with squares `patternSize` wide, stored row by row. For size 4, the cell
// x = 5, y = 2 gives 1 + 0, which is odd. x and y name the first mismatch and have no use when the
// result is false. A size of 0 would divide by zero.
bool FindGridDifference(const uint32_t* values, uint32_t patternSize, uint32_t even, uint32_t odd, uint32_t& x,
                        uint32_t& y)
{
    for (y = 0; y < kReadbackGridSide; ++y)
        for (x = 0; x < kReadbackGridSide; ++x)
        {
            const bool isEven = (x / patternSize + y / patternSize) % 2 == 0;
            if (values[y * kReadbackGridSide + x] != (isEven ? even : odd))
                return true;
        }
    return false;
}

// Runs 1, 2, 4 and so on up to 64, then back to 1. Zero would stay zero, so the starting size must
// not be 0.
uint32_t NextPatternSize(uint32_t size)
{
    return size * 2 > 64 ? 1 : size * 2;
}

ComputeReadbackTest::ComputeReadbackTest(std::string objectName, uint32_t evenColor, uint32_t oddColor)
    : RenderObject(std::move(objectName)), even(evenColor), odd(oddColor)
{
    renderer::Renderer* renderer = renderer::GetRenderer();
    // Leaving here keeps the pipeline, shader and buffer empty, which makes Ready false and turns
    // Render into a no-op.
    if (!OnVulkan())
        return;
    m_pso = std::make_unique<renderer::ComputePipelineStateObject>(*renderer, "PSO - " + name);
    const Assets::AssetPtr source = Assets::GetAssetByRelPath("", "Studio/Shaders/readbacktest.comp");
    graphics::IShader* shader = LoadShader(source ? source->filepath : std::string("Studio/Shaders/readbacktest.comp"),
                                           graphics::ShaderType::Compute);
    // A shader that failed to load is null, equal to the still empty m_shader, so the pipeline is
    // left without one and Ready stays false.
    if (shader != m_shader.Get())
    {
        m_shader = shader;
        m_pso->SetShader(shader);
    }
    m_storage = MakeBuffer(graphics::GfxIBufferType::Storage, 0x21, (name + " storage buffer").c_str());
    if (!m_storage)
        KE_LOG_ERROR("Failed to create target buffer for {}", name);
}

bool ComputeReadbackTest::Ready() const
{
    return OnVulkan() && m_shader && m_storage && m_pso;
}

// Call this after Ready has returned true: the adapter and m_pso are used here without a test.
// Passing `this` lets the shader's constants be looked up through QueryShaderConstant.
bool ComputeReadbackTest::Dispatch()
{
    graphics::IRenderContext* context = CurrentAdapter()->GetRenderContext(0);
    graphics::IPipeline* pipeline = m_pso->GetResource();
    return context != nullptr && pipeline != nullptr &&
           context->DispatchCompute(pipeline, this, kReadbackGridSide, kReadbackGridSide, 1,
                                    GfxResourceStateTransitionMode::Transition);
}

// Fills `dst` by the constant's name and returns false for a name it does not know. Values are
// accepted both bare and with the "ubo." prefix.
bool ComputeReadbackTest::QueryShaderConstant(const graphics::ShaderConstantRecord& uniform,
                                              graphics::GfxShaderResourceType, uint32_t, bool& skip, void* dst)
{
    const std::string& n = uniform.name;
    if (n == "res" || n == "result")
    {
        graphics::IBuffer* buffer = m_storage.Get();
        // What is copied is the pointer itself, not the buffer's contents, so `dst` must have room
        // for a pointer. No reference is added; m_storage keeps the buffer alive.
        std::memcpy(dst, &buffer, sizeof buffer);
        return true;
    }
    if (n == "ubo")
    {
        // The block as a whole is skipped because its members are answered one by one below.
        skip = true;
        return true;
    }
    const uint32_t* value = n == "patternSize" || n == "ubo.patternSize" ? &patternSize
                            : n == "c1" || n == "ubo.c1"                 ? &even
                            : n == "c2" || n == "ubo.c2"                 ? &odd
                                                                         : nullptr;
    if (value == nullptr)
        return false;
    std::memcpy(dst, value, sizeof *value);
    return true;
}

BufferReadbackTest::BufferReadbackTest() : ComputeReadbackTest("BufferReadbackTest", 0xFFFF00FFu, 0xFF00FFFFu) {}

bool BufferReadbackTest::Render()
{
    if (!Ready())
        return true;
    graphics::IAdapter& adapter = *CurrentAdapter();
    adapter.BeginRegion(name.c_str());
    bool failed = false;
    std::vector<uint32_t> values(kReadbackGridSide * kReadbackGridSide);
    for (int cycle = 0; cycle < 2; ++cycle)
    {
        // The size changes before each dispatch, so values left over from the dispatch before it
        // show up as a mismatch instead of passing. The read below fills `values` before the
        // comparison, so no completion check is needed here, unlike in the asynchronous test.
        patternSize = NextPatternSize(patternSize);
        Dispatch();
        adapter.ReadBuffer(m_storage.Get(), 0, kGridBytes, values.data());
        uint32_t x = 0;
        uint32_t y = 0;
        if (FindGridDifference(values.data(), patternSize, even, odd, x, y))
        {
            KE_LOG_WARN("Failed to validate result. Difference at [{}, {}]", x, y);
            failed = true;
        }
    }
    if (!failed)
        LogSuccess("BufferReadbackTest: OK.", LastSuccess<BufferReadbackTest>());
    adapter.EndRegion();
    return true;
}

AsyncBufferReadbackTest::AsyncBufferReadbackTest()
    : ComputeReadbackTest("AsyncBufferReadbackTest", 0xFFFFFFFFu, 0x00000000u)
{
}

AsyncBufferReadbackTest::~AsyncBufferReadbackTest()
{
    // A read the adapter still knows may write into its array until it is
    // waited for; one it does not know (false) will write nothing, so its
    // array goes too. Each record is waited for once.
    graphics::IAdapter* adapter = CurrentAdapter();
    while (!pending.empty())
    {
        if (adapter != nullptr)
            adapter->WaitForAsyncOperation(pending.front().id, UINT64_MAX);
        pending.pop_front();
    }
}

bool AsyncBufferReadbackTest::UpdateViewport(uint64_t)
{
    // One size is kept for 20 application frames. Reads still under way when it changes are
    // unaffected, because each carries the size it was started with.
    if (FrameBudget::Get().appFrame % 20 == 0)
        patternSize = NextPatternSize(patternSize);
    return true;
}

bool AsyncBufferReadbackTest::Render()
{
    if (!Ready())
        return true;
    graphics::IAdapter& adapter = *CurrentAdapter();
    adapter.BeginRegion(name.c_str());
    Dispatch();
    PendingReadback read;
    // The array is on the heap, so its address stays the same when the record moves into
    // `pending`. That matters because the read may write to it long after this call returns.
    read.values = std::make_unique<uint32_t[]>(kReadbackGridSide * kReadbackGridSide);
    read.patternSize = patternSize;
    graphics::IRenderContext* context = adapter.GetRenderContext(0);
    read.id = context != nullptr ? context->ReadBufferAsync(m_storage.Get(), 0, kGridBytes, read.values.get(),
                                                            GfxResourceStateTransitionMode::Transition)
                                 : 0;
    // An id of 0 means that no read was started; the record is then dropped and its array freed at
    // the end of the call.
    if (read.id != 0)
        pending.push_back(std::move(read));
    else
        KE_LOG_ERROR("Failed to start an async read buffer operation");
    // The oldest read is looked at first, and at most one is finished per call, so a call starts
    // one read and retires one or none. `front` refers into the queue and must not be used after
    // pop_front.
    if (!pending.empty() && adapter.IsAsyncOperationComplete(pending.front().id))
    {
        const PendingReadback& front = pending.front();
        uint32_t x = 0;
        uint32_t y = 0;
        if (FindGridDifference(front.values.get(), front.patternSize, even, odd, x, y))
            KE_LOG_WARN("Failed to validate result with ID {}. Difference at [{}, {}]", front.id, x, y);
        else
            LogSuccess("AsyncBufferReadbackTest: OK.", LastSuccess<AsyncBufferReadbackTest>());
        pending.pop_front();
    }
    adapter.EndRegion();
    return true;
}

BufferCopyTest::BufferCopyTest()
    : RenderObject("BufferCopyTest"), m_hostSource(kValues, 0), m_hostDestination(kValues, 0)
{
    if (CurrentAdapter() == nullptr)
        return;
    m_source = MakeBuffer(graphics::GfxIBufferType::Constant, 3, "BufferCopyTest source buffer");
    if (!m_source)
    {
        KE_LOG_ERROR("Failed to create source buffer for BufferCopyTest");
        // Without a source there is no point in a destination; Render needs both and returns early
        // if either is empty.
        return;
    }
    m_destination = MakeBuffer(graphics::GfxIBufferType::Constant, 3, "BufferCopyTest destination buffer");
    if (!m_destination)
        KE_LOG_ERROR("Failed to create destination buffer for BufferCopyTest");
}

bool BufferCopyTest::Render()
{
    graphics::IAdapter* adapter = CurrentAdapter();
    if (adapter == nullptr || !m_source || !m_destination)
        return true;
    std::uniform_int_distribution<uint64_t> offsets(0, kValues - 1);
    const uint64_t sourceOffset = 4 * offsets(OffsetEngine());
    const uint64_t destinationOffset = 4 * offsets(OffsetEngine());
    // The larger offset limits the size, so neither buffer is overrun, and since offsets stop at
    // the last value at least 4 bytes are copied. With 40,000 bytes, offsets of 10,000 and 28,000
    // leave 12,000 to copy.
    const uint64_t size = kGridBytes - std::max(sourceOffset, destinationOffset);
    adapter->BeginRegion(name.c_str());
    // Fresh values on each call make it unlikely that data from an earlier copy passes for the new
    // one. The write below takes kGridBytes from this array, so kValues * 4 must not be less than
    // that.
    ValueEngine().FillUniform(m_hostSource.data(), m_hostSource.size(), 10, 1000);
    adapter->WriteBuffer(m_source.Get(), 0, m_hostSource.data(), kGridBytes, 0);
    adapter->CopyBuffer(m_source.Get(), sourceOffset, m_destination.Get(), destinationOffset, size);
    adapter->ReadBuffer(m_destination.Get(), destinationOffset, size, m_hostDestination.data());
    // The read put the copied range at the start of m_hostDestination, while in m_hostSource it
    // still begins at sourceOffset, so the two sides start at different places.
    if (std::memcmp(reinterpret_cast<const uint8_t*>(m_hostSource.data()) + sourceOffset, m_hostDestination.data(),
                    size) != 0)
        KE_LOG_ERROR("BufferCopyTest: Source and destination buffers differ");
    else
        LogSuccess("BufferCopyTest: OK.", LastSuccess<BufferCopyTest>());
    adapter->EndRegion();
    return true;
}

// The three work arrays must hold the largest case, the cube array: (100 + 25 + 4 + 1) texels * 12
// layers * 2 bytes = 3120 bytes.
TextureReadbackTest::TextureReadbackTest()
    : RenderObject("TextureReadbackTest"), source(kWorkBytes), readBack(kWorkBytes), reference(kWorkBytes)
{
    for (uint32_t f = 0; f < 3; ++f)
        for (uint32_t t = 1; t <= 7; ++t)
        {
            const TextureShape& shape = kTextureShapes[t - 1];
            graphics::TextureDesc& d = descriptions[f * 7 + t - 1];
            d.type = shape.type;
            d.format = kTextureFormats[f];
            d.usage = 7;
            d.width = shape.width;
            d.height = shape.height;
            d.depth = shape.depth;
            d.layerCount = shape.layers;
            d.mipCount = kTextureMips;
            d.optimalTiling = true;
        }
}

// Writes the texels tightly packed, level after level, and within a level by layer, slice, row and
// column, then returns the bytes used. A cell's colour depends on all four coordinates, so swapped
// rows, slices or neighbouring layers can be noticed. cellSize must not be 0.
size_t TextureReadbackTest::FillPattern(uint32_t d)
{
    // Each level has its own pair of colours, so a level that lands in the wrong place is noticed.
    // Every channel is either 0 or full, values that need no rounding when bit depths change,
    // which allows an exact comparison later.
    constexpr uint32_t kColors[4][2] = {
        {0xFFFFFFFF, 0x000000FF}, {0xFF0000FF, 0x00FFFFFF}, {0x00FF00FF, 0xFF00FFFF}, {0x0000FFFF, 0xFFFF00FF}};
    std::fill(source.begin(), source.end(), uint8_t{0});
    const graphics::TextureDesc& desc = descriptions[d];
    auto* texels = reinterpret_cast<uint16_t*>(source.data());
    size_t base = 0;
    const uint32_t s = cellSize;
    for (uint32_t i = 0; i < desc.mipCount; ++i)
    {
        const uint32_t w = std::max(desc.width >> i, 1u);
        const uint32_t h = std::max(desc.height >> i, 1u);
        const uint32_t dz = std::max(desc.depth >> i, 1u);
        const uint16_t evenTexel = ToRGBA5551(kColors[std::min(i, 3u)][0]);
        const uint16_t oddTexel = ToRGBA5551(kColors[std::min(i, 3u)][1]);
        for (uint32_t l = 0; l < desc.layerCount; ++l)
            for (uint32_t k = 0; k < dz; ++k)
                for (uint32_t r = 0; r < h; ++r)
                    for (uint32_t c = 0; c < w; ++c)
                    {
                        const bool isEven = (c / s + r / s + k / s + l / s) % 2 == 0;
                        texels[base + r * w + k * w * h + l * w * h * dz + c] = isEven ? evenTexel : oddTexel;
                    }
        base += size_t{w} * h * dz * desc.layerCount;
    }
    return base * 2;
}

// Creates the texture with `data` as its first contents. On failure the slot stays empty, so the
// next Render tries again.
bool TextureReadbackTest::InitTexture(TextureType type, uint32_t formatIndex, PixelFormat dataFormat,
                                      const void* data)
{
    const uint32_t slot = formatIndex * 7 + static_cast<uint32_t>(type) - 1;
    const std::string textureName = "TextureReadbackTest " + graphics::TextureTypeToString(type);
    textures[slot] = CurrentAdapter()->CreateTexture(&descriptions[slot], dataFormat, data, false, textureName.c_str());
    if (!textures[slot])
    {
        KE_LOG_ERROR("Failed to create {}", textureName);
        return false;
    }
    return true;
}

bool TextureReadbackTest::Render()
{
    graphics::IAdapter* adapter = CurrentAdapter();
    if (adapter == nullptr)
        return true;
    adapter->BeginRegion(name.c_str());
    bool failed = false;
    for (uint32_t f = 0; f < 3; ++f)
        for (uint32_t t = 1; t <= 7; ++t)
        {
            const uint32_t d = f * 7 + t - 1;
            const graphics::TextureDesc& desc = descriptions[d];
            const graphics::TextureRegion region = WholeRegion(desc);
            const size_t bytes = FillPattern(d);
            if (!textures[d])
            {
                // The first pass uploads through creation and later passes through WriteTexture,
                // so both ways of filling a texture are compared with the same reference.
                if (!InitTexture(desc.type, f, PixelFormat::RGBA5551, source.data()))
                {
                    KE_LOG_ERROR("Failed to create {} texture for TextureReadbackTest",
                                 graphics::TextureTypeToString(desc.type));
                    failed = true;
                    continue;
                }
            }
            else
                adapter->WriteTexture(textures[d].Get(), &region, 0, desc.mipCount, PixelFormat::RGBA5551,
                                      source.data(), 0);
            // Whatever the texture's own format, data goes in as RGBA5551 and is asked for as
            // RGB565, so the adapter's conversions are tested along with the transfer.
            adapter->ReadTexture(textures[d].Get(), &region, 0, desc.mipCount, PixelFormat::RGB565, readBack.data(),
                                 0);
            const uint8_t* from = source.data();
            uint8_t* to = reference.data();
            for (uint32_t j = 0; j < desc.mipCount; ++j)
            {
                const uint32_t w = std::max(desc.width >> j, 1u);
                const uint32_t h = std::max(desc.height >> j, 1u);
                const uint32_t dz = std::max(desc.depth >> j, 1u);
                // The CPU makes the same conversion to get the expected bytes. Both formats take 2
                // bytes a texel, so both pointers advance equally: level 1 of a 2D array is 2 * 5
                // * 5 * 4 = 200 bytes.
                pixelformat::ConvertPixels(to, PixelFormat::RGB565, 2 * w, 2 * w * h, from, PixelFormat::RGBA5551,
                                           2 * w, 2 * w * h, 2 * w, h, desc.layerCount * dz);
                const size_t levelBytes = size_t{2} * w * h * dz * desc.layerCount;
                from += levelBytes;
                to += levelBytes;
            }
            if (std::memcmp(reference.data(), readBack.data(), bytes) != 0)
            {
                KE_LOG_ERROR("TextureReadbackTest: Uploaded texture differs from downloaded texture ({}) with format {}",
                             graphics::TextureTypeToString(desc.type), pixelformat::GetName(desc.format));
                failed = true;
            }
        }
    if (!failed)
        LogSuccess("TextureReadbackTest: OK.", LastSuccess<TextureReadbackTest>());
    adapter->EndRegion();
    return true;
}

VertexBufferUpdateTest::VertexBufferUpdateTest()
    : RenderObject("VertexBufferUpdateTest"),
      vertexBuffer(renderer::GetRenderer(), "VertexBufferUpdateTest - VBO"),
      m_hostSource(kElements * 3, 0.0f),
      m_hostReadBack(kElements * 3, 0.0f)
{
    const std::vector<graphics::VertexComponentLayout> layout{
        {graphics::GfxVertexComponent::Position0, graphics::GfxVertexComponentFormat::FloatVec3, 0, false}};
    // One stream per starting size, each element being three floats, or 12 bytes.
    for (const uint32_t size : kStreamSizes)
        vertexBuffer.AddDataStream(uint64_t{size} * 12, 12, graphics::ResourceUsage::Static, false, false, layout,
                                   nullptr);
}

// Elements alternate between 1 and 2, which repeats every two elements. Render relies on this when
// it writes the start of the array to a later offset.
void VertexBufferUpdateTest::FillSource()
{
    for (uint32_t e = 0; e < kElements; ++e)
        std::fill_n(m_hostSource.begin() + 3 * e, 3, e % 2 == 0 ? 1.0f : 2.0f);
}

bool VertexBufferUpdateTest::Render()
{
    graphics::IAdapter* adapter = CurrentAdapter();
    if (adapter == nullptr)
        return true;
    bool failed = false;
    for (size_t i = 0; i < vertexBuffer.dataStreams.size(); ++i)
    {
        FillSource();
        // Clearing to 0, a value the source does not contain, keeps the previous stream's data
        // from passing for this one's.
        std::fill(m_hostReadBack.begin(), m_hostReadBack.end(), 0.0f);
        const StreamUpdate& update = kStreamUpdates[std::min<size_t>(i, 2)];
        const auto slot = static_cast<int64_t>(i);
        vertexBuffer.UpdateStream(slot, uint64_t{update.firstOffset} * 12, m_hostSource.data(),
                                  uint64_t{update.firstCount} * 12, true);
        // This sends the start of the source again, not its second half. As the offset of 50 is
        // even, element 50 receives the 1 that the source also has there, so the stream can still
        // be compared with the whole source.
        vertexBuffer.UpdateStream(slot, uint64_t{update.secondOffset} * 12, m_hostSource.data(),
                                  uint64_t{update.secondCount} * 12, true);
        // Fetched after both updates, so the comparison reads the buffer the stream holds once it
        // has grown.
        graphics::IBuffer* buffer = vertexBuffer.dataStreams[i]->GetBuffer();
        if (buffer == nullptr || !adapter->ReadBuffer(buffer, 0, kElements * 12, m_hostReadBack.data()) ||
            std::memcmp(m_hostSource.data(), m_hostReadBack.data(), kElements * 12) != 0)
        {
            KE_LOG_ERROR("VertexBufferUpdateTest: Source and destination buffers differ");
            failed = true;
        }
    }
    if (!failed)
        LogSuccess("VertexBufferUpdateTest: OK.", LastSuccess<VertexBufferUpdateTest>());
    return true;
}
} // namespace ke::studio
