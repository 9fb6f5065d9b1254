#include "Renderer/Objects/VertexBuffers/VertexStream.h"

#include "Core/System/Log.h"
#include "Graphics/Adapter.h"
#include "Renderer/Renderer.h"

#include <algorithm>
#include <limits>

namespace ke::renderer
{
namespace
{
using graphics::GfxIBufferUsage;

constexpr uint32_t kPersistentStorage = 0x40000;
// The room below which an append's new buffer is four times the old one.
constexpr uint64_t kQuadrupleBelow = 64 * 1024;

constexpr uint32_t Bit(GfxIBufferUsage usage)
{
    return static_cast<uint32_t>(usage);
}

constexpr uint32_t kStreamUsage = Bit(GfxIBufferUsage::UsageTransferSrcBIT) |
                                  Bit(GfxIBufferUsage::UsageTransferDstBIT) |
                                  Bit(GfxIBufferUsage::UsageStorageBufferBIT);

uint32_t ElementCount(uint64_t bytes, uint64_t stride)
{
    // Every growth into the room divides: a 32-bit division where both fit
    // (as they nearly always do) takes a fraction of the time of a 64-bit one.
    if (((bytes | stride) >> 32) == 0)
        return static_cast<uint32_t>(bytes) / static_cast<uint32_t>(stride);
    return static_cast<uint32_t>(std::min<uint64_t>(bytes / stride, std::numeric_limits<uint32_t>::max()));
}
} // namespace

uint64_t GetVertexLayoutStride(const std::vector<graphics::VertexComponentLayout>& components)
{
    uint64_t stride = 0;
    for (const graphics::VertexComponentLayout& component : components)
        stride += graphics::GetDataTypeSize(component.format);
    return stride;
}

std::unique_ptr<VertexStream> VertexStream::Create(Renderer* renderer, uint32_t slot, uint32_t stride,
                                                   graphics::ResourceUsage usage, bool persistent, bool perInstance,
                                                   const std::vector<graphics::VertexComponentLayout>& components,
                                                   std::string name, uint64_t size, const void* initialData)
{
    if (stride == 0)
    {
        KE_LOG_ERROR("VertexStream::Create: stride 0 for the stream '{}'", name);
        return nullptr;
    }
    std::unique_ptr<VertexStream> stream(new VertexStream());
    stream->renderer = renderer;
    stream->capacity = size;
    stream->usage = usage;
    stream->persistent = persistent;
    stream->components = components;
    stream->name = std::move(name);
    graphics::VertexStream& binding = stream->binding;
    binding.elementCount = ElementCount(size, stride);
    binding.layout.components = stream->components.data();
    binding.layout.componentCount = stream->components.size();
    binding.layout.stride = stride;
    binding.layout.binding = slot;
    binding.layout.perInstance = perInstance;
    stream->LayoutChanged();
    if (size != 0 && !stream->ResizeBuffer(size, initialData))
    {
        KE_LOG_ERROR("Failed to create graphics resource for VertexStream");
        return nullptr;
    }
    return stream;
}

bool VertexStream::IsIndexStream() const
{
    return components.size() == 1 && components.front().component == graphics::GfxVertexComponent::Index;
}

graphics::RefPtr<graphics::IBuffer> VertexStream::CreateBuffer(uint64_t size, const void* initialData) const
{
    graphics::IAdapter* adapter = renderer != nullptr ? renderer->adapter.get() : nullptr;
    const bool index = IsIndexStream();
    graphics::BufferDesc desc;
    desc.type = index ? graphics::GfxIBufferType::Index : graphics::GfxIBufferType::Vertex;
    desc.resourceUsage = usage;
    desc.usage = kStreamUsage |
                 Bit(index ? GfxIBufferUsage::UsageIndexBufferBIT : GfxIBufferUsage::UsageVertexBufferBIT) |
                 (persistent ? kPersistentStorage : 0);
    desc.size = size;
    graphics::RefPtr<graphics::IBuffer> buffer(
        adapter != nullptr
            ? adapter->CreateBuffer(&desc, initialData, name.c_str(), graphics::GfxResourceStateTransitionMode::Transition)
            : nullptr);
    if (!buffer)
        KE_LOG_ERROR("Failed to create stream buffer named {}", name);
    return buffer;
}

void VertexStream::Install(graphics::RefPtr<graphics::IBuffer> buffer, uint64_t size)
{
    m_room = buffer->GetDesc()->size;
    bufferRef = std::move(buffer);
    binding.buffer = bufferRef.Get();
    capacity = size;
    binding.elementCount = ElementCount(size, binding.layout.stride);
}

bool VertexStream::ResizeBuffer(uint64_t size, const void* initialData)
{
    graphics::RefPtr<graphics::IBuffer> buffer = CreateBuffer(size, initialData);
    if (!buffer)
        return false;
    Install(std::move(buffer), size);
    return true;
}

bool VertexStream::UpdateRaw(uint64_t offset, const void* data, uint64_t size, bool allowGrow)
{
    // The common update, kept apart from the rest so that it is a check and a
    // call: valid arguments that end inside the buffer (inside the capacity,
    // or with growth allowed inside the room an earlier append kept aside).
    // Every refusal and every new buffer is left to UpdateOther, which checks
    // again from the start and so logs in the same order.
    uint64_t end = 0;
    graphics::IAdapter* adapter = renderer != nullptr ? renderer->adapter.get() : nullptr;
    if (size != 0 && data != nullptr && !__builtin_add_overflow(offset, size, &end) && end <= m_room &&
        (end <= capacity || allowGrow) && adapter != nullptr && bufferRef)
    {
        if (end > capacity)
        {
            capacity = end;
            binding.elementCount = ElementCount(end, binding.layout.stride);
        }
        return adapter->WriteBuffer(bufferRef.Get(), offset, data, size, 0);
    }
    return UpdateOther(offset, data, size, allowGrow);
}

bool VertexStream::UpdateOther(uint64_t offset, const void* data, uint64_t size, bool allowGrow)
{
    uint64_t end = 0;
    if (size == 0 || data == nullptr || __builtin_add_overflow(offset, size, &end))
        return kelogwarn("VertexStream::UpdateRaw: Invalid input parameters");
    if (end > capacity && !allowGrow)
    {
        KE_LOG_ERROR("Failed to update stream buffer named '{}'. The buffer has capacity of {}, but the update "
                     "operation requested to update data of size {} at offset {}.",
                     name, capacity, size, offset);
        return false;
    }
    graphics::IAdapter* adapter = renderer != nullptr ? renderer->adapter.get() : nullptr;
    if (adapter == nullptr)
        return kelogerr(fmt::format("Failed to update stream buffer named '{}': no graphics adapter", name));
    if (!bufferRef)
    {
        if (!ResizeBuffer(end, nullptr))
            return false;
        return adapter->WriteBuffer(bufferRef.Get(), offset, data, size, 0);
    }
    // Updates that end inside the buffer were written by UpdateRaw: from here
    // on the buffer is too small (the capacity never passes the room).
    if (offset == 0)
    {
        if (!ResizeBuffer(size, nullptr))
            return false;
        return adapter->WriteBuffer(bufferRef.Get(), 0, data, size, 0);
    }
    // An append (an update that starts at the end) is followed by more: its
    // buffer grows by a factor, so that n appends make log n buffers, not n.
    // While the buffer is small a replacement costs far more than its bytes
    // (a new adapter object, a copy, the old one's release), so the room
    // quadruples; from kQuadrupleBelow on it doubles, which wastes less.
    const uint64_t factor = m_room < kQuadrupleBelow ? 4 : 2;
    const uint64_t allocated = offset == capacity ? std::max(end, factor * m_room) : end;
    graphics::RefPtr<graphics::IBuffer> grown = CreateBuffer(allocated, nullptr);
    if (!grown)
    {
        KE_LOG_ERROR("Failed to update stream buffer named '{}'. Unable to create new buffer of size {} (offset={}, "
                     "dataSize={})",
                     name, end, offset, size);
        return false;
    }
    const uint64_t kept = std::min(capacity, offset);
    if (kept != 0 && !adapter->CopyBuffer(bufferRef.Get(), 0, grown.Get(), 0, kept))
    {
        KE_LOG_ERROR("Failed to update stream buffer named '{}'. Failed to copy old contents to new buffer", name);
        return false;
    }
    Install(std::move(grown), end);
    return adapter->WriteBuffer(bufferRef.Get(), offset, data, size, 0);
}
} // namespace ke::renderer
