#pragma once

// A Vulkan sampler made from a SamplerDesc; None and Linear filtering keep
// to mip 0 (max LOD 0.25). Failure: "[Vulkan] Failed to create texture
// sampler: {}". Counted while it lives; released through the deferred queue.

#include "Graphics/Objects.h"
#include "Graphics/Private/Vulkan/kevk/KevkVulkan.h"

namespace ke::graphics
{
class AdapterVk;

class SamplerVk final : public ISampler
{
public:
    static SamplerVk* Create(AdapterVk* adapter, const SamplerDesc& desc, const char* name);
    ~SamplerVk() override;
    const SamplerDesc* GetDesc() const override { return &m_desc; }
    VkSampler GetVkSampler() const { return m_sampler; }

private:
    SamplerVk(AdapterVk* adapter, const SamplerDesc& desc, const char* name);

    AdapterVk* m_vk;
    SamplerDesc m_desc;
    VkSampler m_sampler = VK_NULL_HANDLE;
};
} // namespace ke::graphics
