#pragma once

// Five self-test objects that check, each time they are rendered, that the
// graphics adapter moves data correctly; they draw nothing and report only in
// the log: a failure every time (warning for the compute tests, error for the
// others), a success ("BufferReadbackTest: OK.", ...) at once and then at most
// every 10 s per test.
//
//   BufferReadbackTest       a compute shader writes a 100 x 100 checkerboard
//                            into a storage buffer, read back at once; two
//                            pattern sizes per call (1, 2, 4 ... 64, 1, ...)
//   AsyncBufferReadbackTest  the same read back asynchronously: one read is
//                            started per call and the oldest finished one is
//                            checked with the pattern size it was started with
//   BufferCopyTest           random values written, copied between random
//                            offsets of two buffers, read back and compared
//   TextureReadbackTest      RGBA5551 data uploaded into 21 textures (three
//                            formats, seven types, four levels) and read back
//                            as RGB565, compared with the CPU's conversion
//   VertexBufferUpdateTest   three vertex streams written in two parts,
//                            growing on the way, read back and compared
//
// The compute tests run on Vulkan only ("Studio/Shaders/readbacktest.comp" of
// the built-in assets); elsewhere they make nothing and log nothing. A test whose
// buffer or shader is missing logs its set-up error once and skips its cycle:
// no adapter call is made with a resource that failed to exist. Main
// dispatcher thread only.

#include "Graphics/Objects.h"
#include "Graphics/ShaderConstants.h"
#include "Renderer/Objects/VertexBuffers/VertexBuffer.h"
#include "Renderer/PipelineStateObject.h"
#include "Renderer/RenderObject.h"

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace ke::studio
{
// The checkerboard both compute tests expect: 100 x 100 values, cell (x, y)
// even when floor(x / size) + floor(y / size) is even.
inline constexpr uint32_t kReadbackGridSide = 100;
// The first cell (x, y) that differs, or false when all agree.
bool FindGridDifference(const uint32_t* values, uint32_t patternSize, uint32_t even, uint32_t odd, uint32_t& x,
                        uint32_t& y);
// 1, 2, 4 ... 64, then 1 again.
uint32_t NextPatternSize(uint32_t size);

class ComputeReadbackTest : public renderer::RenderObject, public graphics::IShaderConstantProvider
{
public:
    ComputeReadbackTest(std::string objectName, uint32_t evenColor, uint32_t oddColor);

    renderer::VertexBufferView* GetVertexBuffer() override { return &m_empty; }
    bool QueryShaderConstant(const graphics::ShaderConstantRecord& uniform, graphics::GfxShaderResourceType type,
                             uint32_t count, bool& skip, void* dst) override;
    bool QueryConstantBuffer(uint32_t, uint32_t, graphics::GfxUpdateFrequency, bool&, graphics::IBuffer*&,
                             uint32_t&) override
    {
        return false;
    }

    uint32_t patternSize = 1;
    const uint32_t even;
    const uint32_t odd;

protected:
    // Vulkan with its shader and buffer: the test can run.
    bool Ready() const;
    bool Dispatch();

    graphics::RefPtr<graphics::IShader> m_shader;
    std::unique_ptr<renderer::ComputePipelineStateObject> m_pso;
    graphics::RefPtr<graphics::IBuffer> m_storage;

private:
    renderer::VertexBufferView m_empty;
};

class BufferReadbackTest : public ComputeReadbackTest
{
public:
    BufferReadbackTest();
    bool Render() override;
};

class AsyncBufferReadbackTest : public ComputeReadbackTest
{
public:
    AsyncBufferReadbackTest();
    ~AsyncBufferReadbackTest() override;
    bool UpdateViewport(uint64_t eye) override;
    bool Render() override;

    struct PendingReadback
    {
        uint64_t id = 0;
        std::unique_ptr<uint32_t[]> values;
        uint32_t patternSize = 1;
    };
    std::deque<PendingReadback> pending;
};

class BufferCopyTest : public renderer::RenderObject
{
public:
    static constexpr uint32_t kValues = 10000;

    BufferCopyTest();
    bool Render() override;
    renderer::VertexBufferView* GetVertexBuffer() override { return nullptr; }

private:
    graphics::RefPtr<graphics::IBuffer> m_source;
    graphics::RefPtr<graphics::IBuffer> m_destination;
    std::vector<uint32_t> m_hostSource;
    std::vector<uint32_t> m_hostDestination;
};

class TextureReadbackTest : public renderer::RenderObject
{
public:
    static constexpr size_t kWorkBytes = 4800;

    TextureReadbackTest();
    bool Render() override;
    renderer::VertexBufferView* GetVertexBuffer() override { return nullptr; }
    // Creates the texture of slot f * 7 + t - 1 from the data.
    bool InitTexture(graphics::TextureType type, uint32_t formatIndex, PixelFormat dataFormat, const void* data);
    // The RGBA5551 checkerboard of every level and layer of description d
    // into the source area; its byte size.
    size_t FillPattern(uint32_t d);

    std::array<graphics::TextureDesc, 21> descriptions{};
    std::array<graphics::RefPtr<graphics::ITexture>, 21> textures;
    std::vector<uint8_t> source;
    std::vector<uint8_t> readBack;
    std::vector<uint8_t> reference;
    uint32_t cellSize = 1;
};

class VertexBufferUpdateTest : public renderer::RenderObject
{
public:
    VertexBufferUpdateTest();
    bool Render() override;
    renderer::VertexBufferView* GetVertexBuffer() override { return nullptr; }

    renderer::VertexBuffer vertexBuffer;

private:
    // Element e of the host source becomes (1, 1, 1) when e is even, else
    // (2, 2, 2).
    void FillSource();

    std::vector<float> m_hostSource;
    std::vector<float> m_hostReadBack;
};
} // namespace ke::studio
