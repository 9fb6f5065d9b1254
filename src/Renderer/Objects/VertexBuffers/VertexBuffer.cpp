/*
 * Creates and owns the streams of one vertex buffer and keeps `view` in step with them. Adding a
 * stream publishes a pointer to its binding in the view; the two fixed-layout variants go through
 * AddDataStream. UpdateStream takes the slot number that adding a data stream returned, and both
 * adding and updating data end by recomputing the vertex count.
 */
#include "Renderer/Objects/VertexBuffers/VertexBuffer.h"

#include "Core/System/Log.h"

#include <fmt/format.h>

#include <algorithm>

namespace ke::renderer
{
VertexBuffer::VertexBuffer(Renderer* owner, std::string bufferName) : renderer(owner), name(std::move(bufferName)) {}

int64_t VertexBuffer::AddDataStream(uint64_t size, uint32_t stride, graphics::ResourceUsage usage, bool persistent,
                                    bool perInstance, const std::vector<graphics::VertexComponentLayout>& components,
                                    const char* streamName)
{
    const auto slot = static_cast<uint32_t>(dataStreams.size());
    std::string fullName = streamName != nullptr ? fmt::format("{} {}", name, streamName)
                                                 : fmt::format("{} data stream {}", name, slot);
    std::unique_ptr<VertexStream> stream = VertexStream::Create(renderer, slot, stride, usage, persistent,
                                                                perInstance, components, fullName, size, nullptr);
    if (!stream)
    {
        KE_LOG_ERROR("Failed to add data stream '{}'", fullName);
        return -1;
    }
    // Both lists grow together and only after creation succeeded, so a slot number indexes either
    // one. The binding belongs to the stream object, not to the unique_ptr, so its address
    // survives the move below and later growth of the vector.
    view.dataBindings.push_back(&stream->binding);
    dataStreams.push_back(std::move(stream));
    UpdateVertexCount();
    return slot;
}

int64_t VertexBuffer::AddDoubleMatrixInstanceStream(uint32_t instanceCount, graphics::ResourceUsage usage,
                                                    const char* streamName)
{
    using graphics::GfxVertexComponent;
    using graphics::GfxVertexComponentFormat;
    static const std::vector<graphics::VertexComponentLayout> kLayout{
        {GfxVertexComponent::Data0, GfxVertexComponentFormat::DoubleMat4x4, 0, false},
        {GfxVertexComponent::Data1, GfxVertexComponentFormat::DoubleMat3x4, 128, false},
        {GfxVertexComponent::Data2, GfxVertexComponentFormat::DoubleMat4x3, 224, false}};
    // The matrices take 128 + 96 + 96 = 320 bytes. The count is widened to 64 bits before
    // multiplying, since 13,421,773 instances would already overflow 32 bits.
    constexpr uint32_t kStride = 320;
    return AddDataStream(uint64_t{instanceCount} * kStride, kStride, usage, false, true, kLayout, streamName);
}

int64_t VertexBuffer::AddQuadCornerStream(uint32_t count, graphics::ResourceUsage usage, const char* streamName)
{
    static const std::vector<graphics::VertexComponentLayout> kLayout{
        {graphics::GfxVertexComponent::Position0, graphics::GfxVertexComponentFormat::FloatVec2, 0, false}};
    constexpr uint32_t kStride = 8;
    return AddDataStream(uint64_t{count} * kStride, kStride, usage, false, false, kLayout, streamName);
}

bool VertexBuffer::AddIndexStream(uint64_t size, uint32_t stride, graphics::GfxVertexComponentFormat format,
                                  graphics::ResourceUsage usage, const char* streamName)
{
    // An existing stream counts as success whatever size, stride or format is asked for; Clear
    // makes room for another.
    if (indexStream)
        return true;
    const std::vector<graphics::VertexComponentLayout> layout{{graphics::GfxVertexComponent::Index, format, 0, true}};
    std::unique_ptr<VertexStream> stream =
        VertexStream::Create(renderer, 0, stride, usage, false, false, layout,
                             fmt::format("{} {}", name, streamName != nullptr ? streamName : "index stream"), size,
                             nullptr);
    if (!stream)
        return kelogerr("Failed to add index stream");
    indexStream = std::move(stream);
    view.indexBinding = &indexStream->binding;
    return true;
}

bool VertexBuffer::UpdateStream(int64_t slot, uint64_t offset, const void* data, uint64_t size, bool allowGrow)
{
    // The sign is tested first, so the -1 of a failed add is rejected before the cast could turn
    // it into a huge index.
    if (slot < 0 || static_cast<uint64_t>(slot) >= dataStreams.size())
        return false;
    if (!dataStreams[static_cast<size_t>(slot)]->UpdateRaw(offset, data, size, allowGrow))
        return false;
    UpdateVertexCount();
    return true;
}

bool VertexBuffer::IsReady() const
{
    // Without a data stream the buffer is not ready, even if it has an index stream.
    if (view.dataBindings.empty())
        return false;
    for (const graphics::VertexStream* binding : view.dataBindings)
        if (binding->buffer == nullptr)
            return false;
    return view.indexBinding == nullptr || view.indexBinding->buffer != nullptr;
}

void VertexBuffer::Clear()
{
    // The view goes first because its pointers lead into the streams destroyed next. This also
    // returns topology, culling and restart to their defaults; slots handed out earlier no longer
    // hold, and numbering starts again at 0.
    view = VertexBufferView();
    indexStream.reset();
    dataStreams.clear();
}

uint64_t VertexBuffer::GetMemoryUsage() const
{
    uint64_t bytes = sizeof(VertexBuffer);
    for (const auto& stream : dataStreams)
        bytes += stream->capacity;
    if (indexStream)
        bytes += indexStream->capacity;
    return bytes;
}

void VertexBuffer::UpdateVertexCount()
{
    // Starts at the maximum so that the bindings can only lower it: streams of 100 and 60 elements
    // give 60. Without bindings the maximum would remain, hence the final 0.
    view.vertexCount = 0xFFFFFFFFu;
    for (const graphics::VertexStream* binding : view.dataBindings)
        view.vertexCount = std::min(view.vertexCount, binding->elementCount);
    if (view.dataBindings.empty())
        view.vertexCount = 0;
}
} // namespace ke::renderer
