#pragma once

// VertexBuffer: a named set of vertex streams (data streams in slots 0, 1,
// ... and at most one index stream) with what a draw needs besides them: the
// primitive topology, back-face culling, primitive restart and the vertex
// count, gathered in `view`, the block that the draw path and render objects
// pass around. The bindings in `view` point into the streams and live as
// long as they do; the vertex count is the smallest element count over the
// data streams.
//
// Stream debug names: "{buffer} {name}", or "{buffer} data stream {slot}"
// and "{buffer} index stream" without a name. Failures are logged ("Failed
// to add data stream '{}'", "Failed to add index stream") and leave the
// buffer unchanged. Not copied; rendering thread only.

#include "Renderer/Objects/VertexBuffers/VertexStream.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ke::renderer
{
class Renderer;

struct VertexBufferView
{
    graphics::PrimitiveTopology topology = graphics::PrimitiveTopology::Triangles;
    bool cullBackFaces = true;
    bool primitiveRestart = false;
    // Null: the geometry is not indexed.
    graphics::IndexStream* indexBinding = nullptr;
    // One per data stream, in slot order.
    std::vector<graphics::VertexStream*> dataBindings;
    uint32_t vertexCount = 0;
};

class VertexBuffer
{
public:
    VertexBuffer(Renderer* renderer, std::string name);
    VertexBuffer(const VertexBuffer&) = delete;
    VertexBuffer& operator=(const VertexBuffer&) = delete;

    // The new stream's slot, or -1.
    int64_t AddDataStream(uint64_t size, uint32_t stride, graphics::ResourceUsage usage, bool persistent,
                          bool perInstance, const std::vector<graphics::VertexComponentLayout>& components,
                          const char* streamName);
    // A per-instance stream of `instanceCount` records of 320 bytes: Data0
    // DoubleMat4x4 at 0, Data1 DoubleMat3x4 at 128, Data2 DoubleMat4x3 at
    // 224. The new stream's slot, or -1.
    int64_t AddDoubleMatrixInstanceStream(uint32_t instanceCount, graphics::ResourceUsage usage,
                                          const char* streamName);
    // A per-vertex stream of `count` FloatVec2 Position0 elements (8 bytes
    // each), the corners a billboard's strip turns into a quad. The new
    // stream's slot, or -1.
    int64_t AddQuadCornerStream(uint32_t count, graphics::ResourceUsage usage, const char* streamName);
    // True and unchanged when there is an index stream already.
    bool AddIndexStream(uint64_t size, uint32_t stride, graphics::GfxVertexComponentFormat format,
                        graphics::ResourceUsage usage, const char* streamName);
    // False for a slot that holds no data stream.
    bool UpdateStream(int64_t slot, uint64_t offset, const void* data, uint64_t size, bool allowGrow);
    bool IsReady() const;
    void Clear();
    uint64_t GetMemoryUsage() const;
    void UpdateVertexCount();

    Renderer* renderer = nullptr;
    VertexBufferView view;
    std::unique_ptr<VertexStream> indexStream;
    std::vector<std::unique_ptr<VertexStream>> dataStreams;
    std::string name;
};
} // namespace ke::renderer
