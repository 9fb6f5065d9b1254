#pragma once

// The owner of one adapter constant buffer (type Constant, usage flag
// UsageUniformBufferBIT): it holds one reference and drops it when
// destroyed. Create logs "Failed to create constant buffer named {}" and
// gives null when the adapter makes no buffer.
//
// Main dispatcher thread only.

#include "Graphics/Enums.h"
#include "Graphics/Objects.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ke::renderer
{
class Renderer;

class ConstantBuffer
{
public:
    static std::unique_ptr<ConstantBuffer> Create(Renderer& renderer, uint64_t size, graphics::ResourceUsage usage,
                                                  const std::string& name);

    graphics::IBuffer* GetBuffer() const { return buffer.Get(); }

    Renderer* renderer = nullptr;
    graphics::RefPtr<graphics::IBuffer> buffer;
};
} // namespace ke::renderer
