#include "Graphics/Private/Vulkan/SamplerVk.h"

#include "Core/System/Log.h"
#include "Graphics/Private/Common/InternalUtils.h"
#include "Graphics/Private/Vulkan/AdapterVk.h"
#include "Graphics/Private/Vulkan/kevk/KevkUtils.h"

#include <algorithm>
#include <cfloat>

namespace ke::graphics
{
using detail::ObjectKind;
using detail::Tracking;


SamplerVk::SamplerVk(AdapterVk* adapter, const SamplerDesc& desc, const char* name)
    : ISampler(adapter, name), m_vk(adapter), m_desc(desc)
{
    Tracking::Made(*this, ObjectKind::Sampler, 0, 0);
}

SamplerVk::~SamplerVk()
{
    Tracking::Gone(*this, ObjectKind::Sampler, 0, 0);
    if (m_sampler)
        m_vk->DeferRelease([vk = m_vk, sampler = m_sampler] { vk->GetDevice().Destroy(sampler); });
}

SamplerVk* SamplerVk::Create(AdapterVk* adapter, const SamplerDesc& desc, const char* name)
{
    auto* sampler = new SamplerVk(adapter, desc, name);
    VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    info.addressModeU = kevk::TextureWrapToVkSamplerAddressMode(desc.wrapS);
    info.addressModeV = kevk::TextureWrapToVkSamplerAddressMode(desc.wrapT);
    info.addressModeW = kevk::TextureWrapToVkSamplerAddressMode(desc.wrapR);
    // Vulkan filters anisotropically only on a device that has the feature,
    // and from 1 up to the device's limit: an asset's value outside that
    // range gets the nearest the device can do.
    const kevk::PhysicalDevice& physical = *adapter->GetDevice().physicalDevice;
    info.anisotropyEnable =
        desc.filtering == TextureFiltering::Anisotropic && physical.features.samplerAnisotropy ? VK_TRUE : VK_FALSE;
    info.maxAnisotropy = desc.maxAnisotropy;
    if (info.anisotropyEnable)
        info.maxAnisotropy = desc.maxAnisotropy >= 1.0f // false for NaN as well
                                 ? std::min(desc.maxAnisotropy,
                                            std::max(1.0f, physical.properties.limits.maxSamplerAnisotropy))
                                 : 1.0f;
    info.compareEnable = desc.compareEnable ? VK_TRUE : VK_FALSE;
    info.compareOp = kevk::CompareFuncToVkCompareOp(desc.compareFunc);
    info.borderColor = kevk::SamplerBorderColorToVkBorderColor(desc.borderColor);
    const bool linear = desc.filtering != TextureFiltering::None;
    info.magFilter = info.minFilter = linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
    info.mipmapMode = static_cast<uint32_t>(desc.filtering) >= static_cast<uint32_t>(TextureFiltering::Trilinear)
                          ? VK_SAMPLER_MIPMAP_MODE_LINEAR
                          : VK_SAMPLER_MIPMAP_MODE_NEAREST;
    // 0.25 keeps None and Linear samplers on mip 0.
    info.maxLod = static_cast<uint32_t>(desc.filtering) >= static_cast<uint32_t>(TextureFiltering::Bilinear) ? FLT_MAX
                                                                                                              : 0.25f;
    // A wrap, compare or border value past the known ones (as an asset may
    // hold) converts to no Vulkan value; no sampler is made of it.
    const auto known = [](auto value) { return static_cast<uint32_t>(value) != 0x7FFFFFFFu; };
    if (!known(info.addressModeU) || !known(info.addressModeV) || !known(info.addressModeW) ||
        !known(info.compareOp) || !known(info.borderColor))
    {
        KE_LOG_ERROR("[Vulkan] Failed to create texture sampler: a wrap, compare or border value is unknown");
        delete sampler;
        return nullptr;
    }
    kevk::Device& device = adapter->GetDevice();
    const VkResult result = device.vkCreateSampler(device.device, &info, nullptr, &sampler->m_sampler);
    if (result != VK_SUCCESS)
    {
        sampler->m_sampler = VK_NULL_HANDLE;
        KE_LOG_ERROR("[Vulkan] Failed to create texture sampler: {}", kevk::VkResultToString(result));
        delete sampler;
        return nullptr;
    }
    return sampler;
}
} // namespace ke::graphics
