#pragma once

// The Vulkan adapter's memory-backed objects: buffers (a VkBuffer with its
// allocation), textures (a VkImage with its allocation and views, or a
// wrapper of an image somebody else owns, such as a swap-chain image),
// samplers, render targets (render pass, framebuffer and single-mip views)
// and the acceleration-structure declaration.
//
// Creation is all or nothing: a complete object or null after one error line
// ("[Vulkan] Failed to create VkBuffer", "[Vulkan] Failed to allocate memory
// for buffer : {}", ...). Objects count themselves in the statistics from
// construction to destruction, so a failed creation leaves them unchanged.
// Destruction never destroys a Vulkan object at once: the handles go to the
// adapter's deferred-release queue, stamped with the registry's next number.
//
// Render targets: an empty attachment mask is refused ("[Vulkan] Render
// target '{}' has no attachments"); every attachment gets a view of a single
// mip level (mip 0), so mipmapped textures can be attached; the render pass
// loads and stores every attachment.

#include "Graphics/Objects.h"
#include "Graphics/Private/Common/RenderTargetBase.h"
#include "Graphics/Private/Common/TextureBase.h"
#include "Graphics/Private/Vulkan/kevk/kevk_memory_allocator.h"
#include "Graphics/Private/Vulkan/kevk/kevk_vulkan.h"

#include <utility>
#include <vector>

namespace ke::graphics
{
class AdapterVk;

VkImageAspectFlags GetImageAspect(PixelFormat format);

class BufferVk final : public IBuffer
{
public:
    static BufferVk* Create(AdapterVk* adapter, const BufferDesc& desc, const char* name,
                            GfxResourceMemoryUsage usage);
    ~BufferVk() override;
    uint64_t GetSize() const override { return m_desc.size; }
    GfxResourceState GetState() const override { return m_state; }
    GfxResourceState SetState(GfxResourceState state) override;
    const BufferDesc* GetDesc() const override { return &m_desc; }
    VkBuffer GetVkBuffer() const { return m_buffer; }

private:
    BufferVk(AdapterVk* adapter, const BufferDesc& desc, const char* name);

    AdapterVk* m_vk;
    BufferDesc m_desc;
    GfxResourceState m_state = GfxResourceState::Undefined;
    kevk::MemoryAllocation* m_allocation = nullptr;
    VkBuffer m_buffer = VK_NULL_HANDLE;
};

class TextureVk final : public TextureBase
{
public:
    static TextureVk* Create(AdapterVk* adapter, const TextureDesc& desc, const char* name,
                             GfxResourceMemoryUsage usage, bool generateMipMaps);
    static TextureVk* CreateFromVkImage(AdapterVk* adapter, VkImage image, const TextureDesc& desc, const char* name,
                                        bool generateMipMaps);
    ~TextureVk() override;

    VkImage GetImage() const { return m_image; }
    VkImageView GetDefaultView() const { return m_defaultView; }
    VkImageView GetDepthView() const { return m_depthView; }
    VkFormat GetVkFormat() const;
    // A wrapped image (a swap-chain image) has no allocation of its own.
    bool IsSwapChainImage() const { return m_allocation == nullptr; }

private:
    TextureVk(AdapterVk* adapter, const TextureDesc& desc, const char* name, bool generateMipMaps);
    bool CreateViews(const char* function);

    AdapterVk* m_vk;
    kevk::MemoryAllocation* m_allocation = nullptr;
    VkImage m_image = VK_NULL_HANDLE;
    VkImageView m_defaultView = VK_NULL_HANDLE;
    VkImageView m_depthView = VK_NULL_HANDLE;
};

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

class RenderTargetVk final : public RenderTargetBase
{
public:
    static RenderTargetVk* Create(AdapterVk* adapter, const RenderTargetDesc& desc, const char* name,
                                  ITexture* const* attachments, const uint32_t* layerIndices);
    ~RenderTargetVk() override;

    VkRenderPass GetRenderPass() const { return m_renderPass; }
    VkFramebuffer GetFramebuffer() const { return m_framebuffer; }
    uint32_t GetWidth() const { return GetDesc()->width; }
    uint32_t GetHeight() const { return GetDesc()->height; }
    // The first colour attachment (the entry after a depth attachment).
    TextureVk* GetFirstColorTexture() const;

private:
    RenderTargetVk(AdapterVk* adapter, const RenderTargetDesc& desc, const char* name);
    bool CreateTextureViews(const uint32_t* layerIndices, const char* name);
    bool CreateRenderPass(const char* name);
    bool CreateFramebuffer(const char* name);

    AdapterVk* m_vk;
    VkRenderPass m_renderPass = VK_NULL_HANDLE;
    VkFramebuffer m_framebuffer = VK_NULL_HANDLE;
    std::vector<VkImageView> m_views;
};

// The ray-tracing structure: only its state and level exist for now; it is
// never created (CreateBLAS and CreateTLAS refuse).
class AccelerationStructureVk final : public IAccelerationStructure
{
public:
    GfxResourceState GetState() const override { return m_state; }
    GfxResourceState SetState(GfxResourceState state) override { return std::exchange(m_state, state); }
    const AccelerationStructureDesc* GetDesc() const override { return &m_desc; }

private:
    AccelerationStructureDesc m_desc;
    GfxResourceState m_state = GfxResourceState::Undefined;
};
} // namespace ke::graphics
