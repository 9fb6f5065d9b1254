/*
 * Builds a render target from caller-given textures and later gives its Vulkan handles back.
 * Create checks the mask and size before it allocates anything, then checks each attachment
 * against its slot and the target's size, and only then makes the Vulkan objects. Those are made
 * in a fixed order, views, render pass, framebuffer, because the framebuffer is created from the
 * other two. Views, pass and framebuffer all index attachments in the order of GetAttachments, so
 * entry i means the same texture throughout. A null entry in m_views is meaningful: that
 * attachment goes through its texture's default view.
 */
#include "Graphics/Private/Vulkan/RenderTargetVk.h"

#include "Core/System/Log.h"
#include "Graphics/Private/Common/InternalUtils.h"
#include "Graphics/Private/Vulkan/AdapterVk.h"
#include "Graphics/Private/Vulkan/kevk/KevkUtils.h"
#include "Graphics/Private/Vulkan/TextureVk.h"

#include <algorithm>
#include <string>
#include <utility>

namespace ke::graphics
{
using detail::ObjectKind;
using detail::Tracking;


RenderTargetVk::RenderTargetVk(AdapterVk* adapter, const RenderTargetDesc& desc, const char* name)
    : RenderTargetBase(adapter, desc, name), m_vk(adapter)
{
    Tracking::Made(*this, ObjectKind::RenderTarget, 0, 0);
}

RenderTargetVk::~RenderTargetVk()
{
    Tracking::Gone(*this, ObjectKind::RenderTarget, 0, 0);
    // The lambda owns copies of the handles and the moved view array, since the target itself is
    // gone by the time a deferred release runs. It keeps a plain pointer to the adapter, which
    // must still exist then.
    m_vk->DeferRelease([vk = m_vk, framebuffer = m_framebuffer, renderPass = m_renderPass,
                        views = std::move(m_views)]() mutable {
        kevk::Device& device = vk->GetDevice();
        // Either handle is null when Create gave up before making it.
        if (framebuffer)
            device.Destroy(framebuffer);
        if (renderPass)
            device.Destroy(renderPass);
        // Only views made by CreateTextureViews are in this array. A texture's default view is
        // never stored there, so it is not destroyed along with the target.
        device.DestroyImageViews(views.data(), static_cast<uint32_t>(views.size()));
    });
}

// Relies on the depth flags having lower values than Color0, so the comparison skips them. A
// target with depth alone yields null, which callers must expect.
TextureVk* RenderTargetVk::GetFirstColorTexture() const
{
    for (const Attachment& attachment : GetAttachments())
        if (attachment.bit >= Bits(RTAttachmentFlags::Color0))
            return static_cast<TextureVk*>(attachment.texture.Get());
    return nullptr;
}

// Without layerIndices the target starts at layer 0 of each texture. With it, the array must hold
// one entry per attachment in the order of GetAttachments, because it is read with the same index.
RenderTargetVk* RenderTargetVk::Create(AdapterVk* adapter, const RenderTargetDesc& desc, const char* name,
                                       ITexture* const* attachments, const uint32_t* layerIndices)
{
    // The depth and the colour slots of the mask.
    constexpr uint64_t kDepthSlots = Bits(RTAttachmentFlags::Depth) | Bits(RTAttachmentFlags::DepthAndStencil);
    constexpr uint64_t kKnownSlots = kDepthSlots | Bits(RTAttachmentFlags::Color0) | Bits(RTAttachmentFlags::Color1) |
                                     Bits(RTAttachmentFlags::Color2) | Bits(RTAttachmentFlags::Color3);
    // A mask made up solely of unknown flags also ends here and is reported as having no
    // attachments; the next check sees masks that mix known and unknown flags.
    if ((desc.attachments & kKnownSlots) == 0 || !attachments)
    {
        KE_LOG_ERROR("[Vulkan] Render target '{}' has no attachments", name ? name : "");
        return nullptr;
    }
    // The caller's array holds one texture per slot of the mask: a flag past
    // the known slots would read past it, and a render pass has one depth
    // attachment at most.
    if (const uint64_t unknown = desc.attachments & ~kKnownSlots)
    {
        KE_LOG_ERROR("[Vulkan] Render target '{}' has attachment flags 0x{:X} past the known ones", name ? name : "",
                     unknown);
        return nullptr;
    }
    // Comparing with the whole of kDepthSlots is true just when both bits are set; either one
    // alone passes.
    if ((desc.attachments & kDepthSlots) == kDepthSlots)
    {
        KE_LOG_ERROR("[Vulkan] Render target '{}' has both a Depth and a DepthAndStencil attachment",
                     name ? name : "");
        return nullptr;
    }
    const VkPhysicalDeviceLimits& limits = adapter->GetDevice().physicalDevice->properties.limits;
    // A layer count of 0 means 1, here and wherever the views, the attachment range and the
    // framebuffer are set up.
    const uint32_t layerCount = std::max(1u, desc.layerCount);
    if (desc.width == 0 || desc.height == 0 || desc.width > limits.maxFramebufferWidth ||
        desc.height > limits.maxFramebufferHeight || layerCount > limits.maxFramebufferLayers)
    {
        KE_LOG_ERROR("[Vulkan] Render target '{}' of {}x{} with {} layers is outside the device's framebuffer limits "
                     "({}x{} with {} layers)",
                     name ? name : "", desc.width, desc.height, layerCount, limits.maxFramebufferWidth,
                     limits.maxFramebufferHeight, limits.maxFramebufferLayers);
        return nullptr;
    }
    // From here on a failure has to delete the target. Messages are logged before the delete
    // because they read the target's name.
    auto* target = new RenderTargetVk(adapter, desc, name);
    target->SetAttachments(attachments, adapter->GetDebugLevel());
    const auto& all = target->GetAttachments();
    for (size_t i = 0; i < all.size(); ++i)
    {
        const Attachment& attachment = all[i];
        // This has to come first in the loop: the checks below dereference the texture.
        if (!attachment.texture)
        {
            KE_LOG_ERROR("[Vulkan] Render target '{}' misses its {} attachment", target->GetName(),
                         AttachmentToString(attachment.bit));
            delete target;
            return nullptr;
        }
        // A colour slot takes a colour image made to be rendered into, a
        // depth slot a depth image made for depth.
        const TextureDesc& d = *attachment.texture->GetDesc();
        const bool depthSlot = (attachment.bit & kDepthSlots) != 0;
        const VkImageAspectFlags aspect = GetImageAspect(d.format);
        const uint32_t usage = Bits(depthSlot ? GfxITextureUsage::UsageDepthStencilAttachmentBIT
                                              : GfxITextureUsage::UsageColorAttachmentBIT);
        // A colour slot needs exactly the colour aspect, while a depth slot needs just the depth
        // bit among the aspects, so a format with both depth and stencil fits a Depth slot too.
        if ((d.usage & usage) == 0 ||
            (depthSlot ? (aspect & VK_IMAGE_ASPECT_DEPTH_BIT) == 0 : aspect != VK_IMAGE_ASPECT_COLOR_BIT))
        {
            KE_LOG_ERROR("[Vulkan] Render target '{}': its {} attachment ({}, usage 0x{:X}) cannot serve as one",
                         target->GetName(), AttachmentToString(attachment.bit),
                         pixelformat::GetPixelFormatDescriptor(d.format).name, d.usage);
            delete target;
            return nullptr;
        }
        // No framebuffer takes a view of a 3-D image, and a 2-D view of one
        // slice needs an image made for it.
        if (d.type == TextureType::Texture3D)
        {
            KE_LOG_ERROR("[Vulkan] Render target '{}': its {} attachment is a 3-D texture, which no framebuffer takes",
                         target->GetName(), AttachmentToString(attachment.bit));
            delete target;
            return nullptr;
        }
        // Vulkan makes no framebuffer that reaches past an attachment.
        const uint32_t layers = std::max(1u, desc.layerCount);
        // Indices count from 0: a texture of 6 layers accepts 5 and refuses 6.
        if (layerIndices && layerIndices[i] >= d.layerCount)
        {
            KE_LOG_ERROR("[Vulkan] Render target '{}': layer {} of its {} attachment is past the texture's last",
                         target->GetName(), layerIndices[i], AttachmentToString(attachment.bit));
            delete target;
            return nullptr;
        }
        // A texture larger than the target is fine, such as 1024x1024 for a 512x512 target. Given
        // layer indices, each attachment supplies a single layer, so a target of 2 or more layers
        // is refused whatever the texture holds.
        if (d.width < desc.width || d.height < desc.height || (!layerIndices && d.layerCount < layers) ||
            (layerIndices && layers > 1))
        {
            KE_LOG_ERROR("[Vulkan] Render target '{}': its {} attachment ({}x{}, {} layers) is smaller than the "
                         "target ({}x{}, {} layers)",
                         target->GetName(), AttachmentToString(attachment.bit), d.width, d.height,
                         layerIndices ? 1 : d.layerCount, desc.width, desc.height, layers);
            delete target;
            return nullptr;
        }
    }
    // The chain stops at the first step that fails, so one message is logged here and later steps
    // never run on missing handles.
    if (!target->CreateTextureViews(layerIndices, target->GetName()))
        KE_LOG_ERROR("[Vulkan] TextureView creation failed!");
    else if (!target->CreateRenderPass(target->GetName()))
        KE_LOG_ERROR("[Vulkan] RenderPass creation failed!");
    else if (!target->CreateFramebuffer(target->GetName()))
        KE_LOG_ERROR("[Vulkan] Framebuffer creation failed!");
    else
        return target;
    delete target;
    return nullptr;
}

// The index is not checked. With layer index 3 the range is mip 0, base layer 3, one layer; with
// no indices and a target of 4 layers it is base 0, four layers. An attachment on its default view
// starts at layer 0.
VkImageSubresourceRange RenderTargetVk::GetAttachmentRange(size_t i) const
{
    const auto& attachment = GetAttachments()[i];
    const bool layered = m_views.size() > i && m_views[i] && m_baseLayers.size() > i;
    VkImageAspectFlags aspect = GetImageAspect(attachment.texture->GetDesc()->format);
    return {aspect, 0, 1, layered ? m_baseLayers[i] : 0, std::max(1u, GetDesc()->layerCount)};
}

bool RenderTargetVk::CreateTextureViews(const uint32_t* layerIndices, const char* name)
{
    const auto& attachments = GetAttachments();
    m_baseLayers.assign(attachments.size(), 0);
    if (layerIndices)
        m_baseLayers.assign(layerIndices, layerIndices + attachments.size());
    // Entries left null tell CreateFramebuffer to take the texture's default view.
    m_views.assign(attachments.size(), VK_NULL_HANDLE);
    kevk::Device& device = m_vk->GetDevice();
    const std::string viewName = detail::ViewName(name, "Texture View");
    for (size_t i = 0; i < attachments.size(); ++i)
    {
        auto* texture = static_cast<TextureVk*>(attachments[i].texture.Get());
        const TextureDesc& d = *texture->GetDesc();
        // A texture of one mip and one layer attaches through its default
        // view; every other attachment gets a view of mip 0 and one layer.
        if (!layerIndices && d.mipCount == 1 && d.layerCount == 1)
            continue;
        VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
        info.image = texture->GetImage();
        info.format = texture->GetVkFormat();
        const bool oneD = d.type == TextureType::Texture1D || d.type == TextureType::Texture1DArray;
        const uint32_t layer = layerIndices ? layerIndices[i] : 0;
        const uint32_t layers = layerIndices ? 1 : GetDesc()->layerCount ? GetDesc()->layerCount : 1;
        // Whatever is not 1-D is viewed as 2-D, which holds because Create has already refused 3-D
        // textures. The array view types are used just for targets of several layers.
        if (layers > 1)
            info.viewType = oneD ? VK_IMAGE_VIEW_TYPE_1D_ARRAY : VK_IMAGE_VIEW_TYPE_2D_ARRAY;
        else
            info.viewType = oneD ? VK_IMAGE_VIEW_TYPE_1D : VK_IMAGE_VIEW_TYPE_2D;
        info.subresourceRange = {GetImageAspect(d.format), 0, 1, layer, layers};
        m_views[i] = device.CreateVulkanObject(info, viewName.c_str());
        if (!m_views[i])
        {
            device.DestroyImageViews(m_views.data(), static_cast<uint32_t>(m_views.size()));
            KE_LOG_ERROR("[Vulkan] RenderTargetVk: failed to create texture views");
            return false;
        }
    }
    return true;
}

bool RenderTargetVk::CreateRenderPass(const char* name)
{
    const auto& attachments = GetAttachments();
    std::vector<VkAttachmentDescription> descriptions;
    std::vector<VkAttachmentReference> references;
    for (uint32_t i = 0; i < attachments.size(); ++i)
    {
        const uint64_t bit = attachments[i].bit;
        const bool depth = bit == Bits(RTAttachmentFlags::Depth) || bit == Bits(RTAttachmentFlags::DepthAndStencil);
        const bool stencil = bit == Bits(RTAttachmentFlags::DepthAndStencil);
        const VkImageLayout layout =
            depth ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        VkAttachmentDescription d{};
        d.format = static_cast<TextureVk*>(attachments[i].texture.Get())->GetVkFormat();
        d.samples = VK_SAMPLE_COUNT_1_BIT;
        // Loading keeps what the attachment held before, so beginning this pass clears nothing by
        // itself.
        d.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        d.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        // With a plain Depth slot the stencil contents are neither loaded nor kept, even if the
        // format has them.
        d.stencilLoadOp = stencil ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        d.stencilStoreOp = stencil ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE;
        // Equal initial and final layouts mean the pass changes no layout: each image must already
        // be in this one when the pass begins, and is still in it afterwards.
        d.initialLayout = d.finalLayout = layout;
        descriptions.push_back(d);
        references.push_back({i, layout});
    }
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    // Expects a depth attachment, if there is one, to be the first entry. Create has refused an
    // empty mask, so entry 0 exists.
    const uint64_t first = attachments[0].bit;
    const bool hasDepth = first == Bits(RTAttachmentFlags::Depth) || first == Bits(RTAttachmentFlags::DepthAndStencil);
    // Pointers into references are taken only now that the vector has stopped growing; a later
    // push_back could move its storage.
    if (hasDepth)
        subpass.pDepthStencilAttachment = &references[0];
    // Depth, Color0 and Color1 give 3 references, so 2 colour attachments starting at
    // references[1]. Depth alone gives 0 and a null pointer, and Color0 alone gives 1 starting at
    // references[0].
    subpass.colorAttachmentCount = static_cast<uint32_t>(references.size()) - (hasDepth ? 1 : 0);
    subpass.pColorAttachments = subpass.colorAttachmentCount ? &references[hasDepth ? 1 : 0] : nullptr;
    VkRenderPassCreateInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    info.attachmentCount = static_cast<uint32_t>(descriptions.size());
    info.pAttachments = descriptions.data();
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    std::string passName = name ? name : "";
    passName.append(" - Render Pass");
    m_renderPass = m_vk->GetDevice().CreateVulkanObject(info, passName.c_str());
    return m_renderPass != VK_NULL_HANDLE;
}

// Needs m_views and m_renderPass filled in already. The views must follow the order of the pass's
// attachment descriptions, since Vulkan matches the two by index.
bool RenderTargetVk::CreateFramebuffer(const char* name)
{
    const auto& attachments = GetAttachments();
    std::vector<VkImageView> views(attachments.size());
    for (size_t i = 0; i < attachments.size(); ++i)
        views[i] = m_views[i] ? m_views[i] : static_cast<TextureVk*>(attachments[i].texture.Get())->GetDefaultView();
    VkFramebufferCreateInfo info{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    info.renderPass = m_renderPass;
    info.attachmentCount = static_cast<uint32_t>(views.size());
    info.pAttachments = views.data();
    info.width = GetDesc()->width;
    info.height = GetDesc()->height;
    info.layers = GetDesc()->layerCount ? GetDesc()->layerCount : 1;
    m_framebuffer = m_vk->GetDevice().CreateVulkanObject(info, name);
    return m_framebuffer != VK_NULL_HANDLE;
}
} // namespace ke::graphics
