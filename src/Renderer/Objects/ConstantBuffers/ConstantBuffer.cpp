/*
 * Builds ConstantBuffer objects around adapter buffers: Create fills a descriptor, asks the
 * renderer's adapter for the buffer and wraps the result, handing ownership to the caller.
 */
#include "Renderer/Objects/ConstantBuffers/ConstantBuffer.h"

#include "Core/System/Log.h"
#include "Graphics/Adapter.h"
#include "Renderer/Renderer.h"

namespace ke::renderer
{
std::unique_ptr<ConstantBuffer> ConstantBuffer::Create(Renderer& renderer, uint64_t size,
                                                       graphics::ResourceUsage usage, const std::string& name)
{
    graphics::BufferDesc desc;
    desc.type = graphics::GfxIBufferType::Constant;
    desc.resourceUsage = usage;
    desc.usage = graphics::Bits(graphics::GfxIBufferUsage::UsageUniformBufferBIT);
    desc.size = size;
    graphics::RefPtr<graphics::IBuffer> made(
        renderer.adapter->CreateBuffer(&desc, nullptr, name.c_str(), graphics::GfxResourceStateTransitionMode::Transition));
    if (!made)
    {
        KE_LOG_ERROR("Failed to create constant buffer named {}", name);
        return nullptr;
    }
    // The wrapper is made only once the adapter buffer exists, so an object returned by Create
    // holds a non-null buffer.
    auto result = std::make_unique<ConstantBuffer>();
    result->renderer = &renderer;
    result->buffer = std::move(made);
    return result;
}
} // namespace ke::renderer
