/*
 * Creates and destroys the Vulkan objects behind buffers, textures, samplers and render targets.
 * The static creation functions first construct the engine object, then fill in its Vulkan handles
 * one by one; when a step fails they log, delete the object and return null, so the destructor
 * cleans up what was already made. Destructors copy their handles into a DeferRelease callback
 * instead of destroying them on the spot, because submitted GPU work may still use them. Render
 * targets build on textures: views come first, then the render pass, then the framebuffer that
 * joins the two.
 */
#include "Graphics/Private/Vulkan/resources_vk.h"

#include "Core/System/Log.h"
#include "Graphics/Private/Common/InternalUtils.h"
#include "Graphics/Private/Vulkan/adapter_vk.h"
#include "Graphics/Private/Vulkan/kevk/kevk_utils.h"

#include <cfloat>
#include <string>
#include <utility>

namespace ke::graphics
{
using detail::ObjectKind;
using detail::Tracking;

// The default case depends on the order of the PixelFormat enumerators: values up to UInt32 that
// are not listed above it count as colour, and values after UInt32 have no aspect. A new depth
// format therefore needs its own case, or it would be taken for colour or for nothing.
VkImageAspectFlags GetImageAspect(PixelFormat format)
{
    switch (format)
    {
    case PixelFormat::Unknown: return 0;
    case PixelFormat::Depth16:
    case PixelFormat::Depth24:
    case PixelFormat::Depth32: return VK_IMAGE_ASPECT_DEPTH_BIT;
    case PixelFormat::Depth24Stencil8:
    case PixelFormat::Depth32Stencil8X24: return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
    default: return static_cast<uint32_t>(format) <= static_cast<uint32_t>(PixelFormat::UInt32) ? VK_IMAGE_ASPECT_COLOR_BIT : 0;
    }
}

// ---- buffers

BufferVk::BufferVk(AdapterVk* adapter, const BufferDesc& desc, const char* name)
    : IBuffer(adapter, name), m_vk(adapter), m_desc(desc)
{
    // Made and the destructor's Gone must receive the same kind, type and size, or the tracked
    // totals would drift apart. This runs before any Vulkan call, so a buffer whose creation fails
    // is also counted in and out.
    Tracking::Made(*this, ObjectKind::Buffer, Bits(m_desc.type), m_desc.size);
}

BufferVk::~BufferVk()
{
    Tracking::Gone(*this, ObjectKind::Buffer, Bits(m_desc.type), m_desc.size);
    // Both are null when vkCreateBuffer itself failed, and then there is nothing to defer.
    if (!m_buffer && !m_allocation)
        return;
    // The handles are captured by value because this object no longer exists when the callback
    // runs. The buffer goes before the memory it is bound to.
    m_vk->DeferRelease([vk = m_vk, buffer = m_buffer, allocation = m_allocation] {
        if (buffer)
            vk->GetDevice().Destroy(buffer);
        vk->GetAllocator().Free(allocation);
    });
}

// Records the new state and returns the previous one, which a caller needs as the source side of a
// barrier. No barrier is issued here.
GfxResourceState BufferVk::SetState(GfxResourceState state)
{
    return std::exchange(m_state, state);
}

BufferVk* BufferVk::Create(AdapterVk* adapter, const BufferDesc& desc, const char* name, GfxResourceMemoryUsage usage)
{
    auto* buffer = new BufferVk(adapter, desc, name);
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = desc.size;
    // ImmutableStorage is masked out and the other bits reach Vulkan unconverted, so the engine's
    // buffer usage bits must keep the values of VkBufferUsageFlagBits.
    info.usage = desc.usage & ~Bits(GfxIBufferUsage::ImmutableStorage);
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    kevk::Device& device = adapter->GetDevice();
    buffer->m_buffer = device.CreateVulkanObject(info, buffer->GetName());
    if (!buffer->m_buffer)
    {
        KE_LOG_ERROR("[Vulkan] Failed to create VkBuffer");
        delete buffer;
        return nullptr;
    }
    kevk::MemoryAllocator& allocator = adapter->GetAllocator();
    // The cast converts by number, so GfxResourceMemoryUsage and kevk::MemoryUsage must list their
    // values in the same order.
    VkResult result = allocator.AllocateForBuffer(buffer->m_buffer, static_cast<kevk::MemoryUsage>(usage),
                                                  buffer->m_allocation);
    if (result != VK_SUCCESS)
    {
        KE_LOG_ERROR("[Vulkan] Failed to allocate memory for buffer : {}", kevk::VkResultToString(result));
        // The destructor finds m_buffer set and defers its destruction, so no explicit cleanup is
        // needed here.
        delete buffer;
        return nullptr;
    }
    result = allocator.BindBuffer(buffer->m_buffer, *buffer->m_allocation);
    if (result != VK_SUCCESS)
    {
        KE_LOG_ERROR("[Vulkan] Failed to bind buffer with allocated memory : {}", kevk::VkResultToString(result));
        delete buffer;
        return nullptr;
    }
    return buffer;
}

// ---- textures

TextureVk::TextureVk(AdapterVk* adapter, const TextureDesc& desc, const char* name, bool generateMipMaps)
    : TextureBase(adapter, desc, name, generateMipMaps), m_vk(adapter)
{
    Tracking::Made(*this, ObjectKind::Texture, Bits(m_desc.type), m_size);
}

TextureVk::~TextureVk()
{
    Tracking::Gone(*this, ObjectKind::Texture, Bits(m_desc.type), m_size);
    // The allocation doubles as the mark of ownership. An image passed to CreateFromVkImage has
    // none, so only the views made for it are destroyed and the image is left to its owner.
    const bool ownsImage = m_allocation != nullptr;
    if (!m_defaultView && !m_depthView && !ownsImage)
        return;
    // Views are destroyed before their image, and the image before its memory. For an image that
    // is not owned, a null handle is captured so that the callback skips it.
    m_vk->DeferRelease([vk = m_vk, depthView = m_depthView, defaultView = m_defaultView,
                        image = ownsImage ? m_image : VK_NULL_HANDLE, allocation = m_allocation] {
        kevk::Device& device = vk->GetDevice();
        if (depthView)
            device.Destroy(depthView);
        if (defaultView)
            device.Destroy(defaultView);
        if (image)
            device.Destroy(image);
        vk->GetAllocator().Free(allocation);
    });
}

VkFormat TextureVk::GetVkFormat() const
{
    return kevk::PixelFormatToVkFormat(m_desc.format);
}

namespace
{
// An unlisted type gives MAX_ENUM, which is no usable view type; callers must have a real texture
// type by then.
VkImageViewType ViewTypeOf(TextureType type)
{
    switch (type)
    {
    case TextureType::Texture1D: return VK_IMAGE_VIEW_TYPE_1D;
    case TextureType::Texture1DArray: return VK_IMAGE_VIEW_TYPE_1D_ARRAY;
    case TextureType::Texture2D: return VK_IMAGE_VIEW_TYPE_2D;
    case TextureType::Texture2DArray: return VK_IMAGE_VIEW_TYPE_2D_ARRAY;
    case TextureType::Texture3D: return VK_IMAGE_VIEW_TYPE_3D;
    case TextureType::TextureCube: return VK_IMAGE_VIEW_TYPE_CUBE;
    case TextureType::TextureCubeArray: return VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
    default: return VK_IMAGE_VIEW_TYPE_MAX_ENUM;
    }
}

// Joins the object name and the role of the view: "Rock" and "Default View" give "Rock - Default
// View". With a null or empty name the role stands alone, without the dash.
std::string ViewName(const char* name, const char* what)
{
    std::string text = name ? name : "";
    if (!text.empty())
        text.append(" - ");
    text.append(what);
    return text;
}
} // namespace

// Needs m_image to be set and, for an image created here, already bound to memory, as Vulkan
// demands for views. On failure, views made so far stay in their members for the destructor; the
// function name only serves the log line.
bool TextureVk::CreateViews(const char* function)
{
    kevk::Device& device = m_vk->GetDevice();
    VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    info.image = m_image;
    info.viewType = ViewTypeOf(m_desc.type);
    info.format = GetVkFormat();
    // The default view spans all mips and layers of the texture. The layer count is used as it
    // stands, and Vulkan expects 6 for a cube and a multiple of 6 for a cube array.
    info.subresourceRange = {GetImageAspect(m_desc.format), 0, m_desc.mipCount, 0, m_desc.layerCount};
    m_defaultView = device.CreateVulkanObject(info, ViewName(GetName(), "Default View").c_str());
    if (!m_defaultView)
    {
        KE_LOG_ERROR("[Vulkan] {}: Failed to initialize texture, because it was not possible to create its default "
                     "view",
                     function);
        return false;
    }
    // The default view of these formats covers depth and stencil together, which Vulkan does not
    // accept for sampling through a descriptor, where a view must select one aspect. Hence a
    // second view with depth alone. For other formats m_depthView stays null.
    if (m_desc.format == PixelFormat::Depth24Stencil8 || m_desc.format == PixelFormat::Depth32Stencil8X24)
    {
        info.subresourceRange.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
        m_depthView = device.CreateVulkanObject(info, ViewName(GetName(), "Depth View").c_str());
        if (!m_depthView)
        {
            KE_LOG_ERROR("[Vulkan] {}: Failed to initialize texture, because it was not possible to create its depth "
                         "view",
                         function);
            return false;
        }
    }
    return true;
}

TextureVk* TextureVk::Create(AdapterVk* adapter, const TextureDesc& desc, const char* name,
                             GfxResourceMemoryUsage usage, bool generateMipMaps)
{
    auto* texture = new TextureVk(adapter, desc, name, generateMipMaps);
    // The image is described from the object's own m_desc, the same copy CreateViews reads, so
    // that image and views agree on format, mips and layers.
    const TextureDesc& d = texture->m_desc;
    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    // Without this flag Vulkan refuses cube views of the image. The image itself is a plain 2D one
    // whose layers are the faces, as the switch below shows.
    if (d.type == TextureType::TextureCube || d.type == TextureType::TextureCubeArray)
        info.flags = VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
    switch (d.type)
    {
    case TextureType::Texture1D:
    case TextureType::Texture1DArray: info.imageType = VK_IMAGE_TYPE_1D; break;
    case TextureType::Texture3D: info.imageType = VK_IMAGE_TYPE_3D; break;
    case TextureType::Texture2D:
    case TextureType::Texture2DArray:
    case TextureType::TextureCube:
    case TextureType::TextureCubeArray: info.imageType = VK_IMAGE_TYPE_2D; break;
    default: info.imageType = VK_IMAGE_TYPE_MAX_ENUM; break;
    }
    info.format = texture->GetVkFormat();
    info.extent = {d.width, d.height, d.depth};
    info.mipLevels = d.mipCount;
    info.arrayLayers = d.layerCount;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = d.optimalTiling ? VK_IMAGE_TILING_OPTIMAL : VK_IMAGE_TILING_LINEAR;
    // Passed on unconverted, so the usage bits in the description must already be
    // VkImageUsageFlagBits values.
    info.usage = d.usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // The image starts without defined contents or layout, so a barrier has to move it to a real
    // layout before its first use.
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    kevk::Device& device = adapter->GetDevice();
    texture->m_image = device.CreateVulkanObject(info, texture->GetName());
    if (!texture->m_image)
    {
        KE_LOG_ERROR("[Vulkan] Failed to create VkImage");
        delete texture;
        return nullptr;
    }
    kevk::MemoryAllocator& allocator = adapter->GetAllocator();
    VkResult result = allocator.AllocateForImage(texture->m_image, static_cast<kevk::MemoryUsage>(usage),
                                                 texture->m_allocation);
    if (result != VK_SUCCESS)
    {
        KE_LOG_ERROR("[Vulkan] Failed to allocate memory for texture : {}", kevk::VkResultToString(result));
        // Without an allocation the destructor takes the image for a foreign one and would leave
        // it alive, so it is destroyed here. Doing so at once is fine because no command has used
        // it yet.
        device.Destroy(texture->m_image);
        texture->m_image = VK_NULL_HANDLE;
        delete texture;
        return nullptr;
    }
    result = allocator.BindImage(texture->m_image, *texture->m_allocation);
    if (result != VK_SUCCESS)
    {
        KE_LOG_ERROR("[Vulkan] Failed to bind texture with allocated memory : {}", kevk::VkResultToString(result));
        // From here on m_allocation is set, so deleting the texture releases image and memory as
        // well.
        delete texture;
        return nullptr;
    }
    if (!texture->CreateViews("TextureVk::Create"))
    {
        delete texture;
        return nullptr;
    }
    return texture;
}

// Wraps an image that someone else owns. The description must match the real image, since the
// views are built from it, and the owner must keep the image alive until the deferred destruction
// of those views has run. A failed debug name only warns; a failed view ends the creation but
// leaves the image untouched.
TextureVk* TextureVk::CreateFromVkImage(AdapterVk* adapter, VkImage image, const TextureDesc& desc, const char* name,
                                        bool generateMipMaps)
{
    auto* texture = new TextureVk(adapter, desc, name, generateMipMaps);
    texture->m_image = image;
    if (!adapter->GetDevice().SetObjectName(image, texture->GetName()))
        KE_LOG_WARN("[Vulkan] Failed to set debug name of image to '{}'", texture->GetName());
    if (!texture->CreateViews("TextureVk::CreateFromVkImage"))
    {
        delete texture;
        return nullptr;
    }
    return texture;
}

// ---- samplers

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
    // Filtering modes are compared by number further down, so the order of the TextureFiltering
    // enumerators matters: modes from Bilinear upwards may use the whole mip chain, and those from
    // Trilinear upwards also blend between mips. Bilinear itself picks the nearest mip.
    info.anisotropyEnable = desc.filtering == TextureFiltering::Anisotropic ? VK_TRUE : VK_FALSE;
    info.maxAnisotropy = desc.maxAnisotropy;
    info.compareEnable = desc.compareEnable ? VK_TRUE : VK_FALSE;
    info.compareOp = kevk::CompareFuncToVkCompareOp(desc.compareFunc);
    info.borderColor = kevk::SamplerBorderColorToVkBorderColor(desc.borderColor);
    const bool linear = desc.filtering != TextureFiltering::None;
    info.magFilter = info.minFilter = linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
    // With the nearest mode, a level of detail clamped to 0.25 rounds to mip 0, which is what the
    // lower maxLod below relies on.
    info.mipmapMode = static_cast<uint32_t>(desc.filtering) >= static_cast<uint32_t>(TextureFiltering::Trilinear)
                          ? VK_SAMPLER_MIPMAP_MODE_LINEAR
                          : VK_SAMPLER_MIPMAP_MODE_NEAREST;
    // 0.25 keeps None and Linear samplers on mip 0.
    info.maxLod = static_cast<uint32_t>(desc.filtering) >= static_cast<uint32_t>(TextureFiltering::Bilinear) ? FLT_MAX
                                                                                                              : 0.25f;
    kevk::Device& device = adapter->GetDevice();
    const VkResult result = device.vkCreateSampler(device.device, &info, nullptr, &sampler->m_sampler);
    if (result != VK_SUCCESS)
    {
        // Vulkan does not promise a usable value in the output after a failure, and the destructor
        // would try to destroy anything that is not null.
        sampler->m_sampler = VK_NULL_HANDLE;
        KE_LOG_ERROR("[Vulkan] Failed to create texture sampler: {}", kevk::VkResultToString(result));
        delete sampler;
        return nullptr;
    }
    return sampler;
}

// ---- render targets

RenderTargetVk::RenderTargetVk(AdapterVk* adapter, const RenderTargetDesc& desc, const char* name)
    : RenderTargetBase(adapter, desc, name), m_vk(adapter)
{
    Tracking::Made(*this, ObjectKind::RenderTarget, 0, 0);
}

RenderTargetVk::~RenderTargetVk()
{
    Tracking::Gone(*this, ObjectKind::RenderTarget, 0, 0);
    // The framebuffer goes first because it refers to the render pass and the views. The view list
    // is moved into the callback, which is mutable so that it can pass a writable pointer; entries
    // are null where an attachment uses its texture's default view.
    m_vk->DeferRelease([vk = m_vk, framebuffer = m_framebuffer, renderPass = m_renderPass,
                        views = std::move(m_views)]() mutable {
        kevk::Device& device = vk->GetDevice();
        if (framebuffer)
            device.Destroy(framebuffer);
        if (renderPass)
            device.Destroy(renderPass);
        device.DestroyImageViews(views.data(), static_cast<uint32_t>(views.size()));
    });
}

// Relies on the colour bits being numerically at or above Color0 and the depth bits below it.
// Returns null for a target with depth only.
TextureVk* RenderTargetVk::GetFirstColorTexture() const
{
    for (const Attachment& attachment : GetAttachments())
        if (attachment.bit >= Bits(RTAttachmentFlags::Color0))
            return static_cast<TextureVk*>(attachment.texture.Get());
    return nullptr;
}

RenderTargetVk* RenderTargetVk::Create(AdapterVk* adapter, const RenderTargetDesc& desc, const char* name,
                                       ITexture* const* attachments, const uint32_t* layerIndices)
{
    // At least one of bits 1 to 6 must be set: a mask of 0x01 is refused, 0x06 passes. This check
    // comes before the object exists, so nothing has to be undone.
    if ((desc.attachments & 0x7E) == 0 || !attachments)
    {
        KE_LOG_ERROR("[Vulkan] Render target '{}' has no attachments", name ? name : "");
        return nullptr;
    }
    auto* target = new RenderTargetVk(adapter, desc, name);
    target->SetAttachments(attachments, adapter->GetDebugLevel());
    // Each requested attachment must have a texture, because the steps below dereference them
    // without a further test.
    for (const Attachment& attachment : target->GetAttachments())
        if (!attachment.texture)
        {
            KE_LOG_ERROR("[Vulkan] Render target '{}' misses its {} attachment", target->GetName(),
                         AttachmentToString(attachment.bit));
            delete target;
            return nullptr;
        }
    // The order is fixed: the framebuffer takes both the views and the render pass. Whichever step
    // fails logs its own line and falls out of the chain to the shared delete at the end.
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

// Fills m_views in step with the attachment list; a null entry tells CreateFramebuffer to use the
// texture's default view. When layerIndices is given it must hold one entry per attachment, in the
// order of GetAttachments, depth included.
bool RenderTargetVk::CreateTextureViews(const uint32_t* layerIndices, const char* name)
{
    const auto& attachments = GetAttachments();
    m_views.assign(attachments.size(), VK_NULL_HANDLE);
    kevk::Device& device = m_vk->GetDevice();
    const std::string viewName = ViewName(name, "Texture View");
    for (size_t i = 0; i < attachments.size(); ++i)
    {
        auto* texture = static_cast<TextureVk*>(attachments[i].texture.Get());
        const TextureDesc& d = *texture->GetDesc();
        // A texture of one mip and one layer attaches through its default
        // view; every other attachment gets a view of mip 0 and one layer.
        if (!layerIndices && d.mipCount == 1 && (d.layerCount == 1 || d.type == TextureType::Texture3D))
            continue;
        VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
        info.image = texture->GetImage();
        info.format = texture->GetVkFormat();
        const bool oneD = d.type == TextureType::Texture1D || d.type == TextureType::Texture1DArray;
        const uint32_t layer = layerIndices ? layerIndices[i] : 0;
        // With layerIndices, an index of 3 selects layer 3 alone. Without it, the view starts at
        // layer 0 and spans the target's layerCount, where 0 counts as 1: a count of 6 on a cube
        // texture gives a 2D array view of layers 0 to 5.
        const uint32_t layers = layerIndices ? 1 : GetDesc()->layerCount ? GetDesc()->layerCount : 1;
        if (d.type == TextureType::Texture3D)
            info.viewType = VK_IMAGE_VIEW_TYPE_3D;
        else if (layers > 1)
            info.viewType = oneD ? VK_IMAGE_VIEW_TYPE_1D_ARRAY : VK_IMAGE_VIEW_TYPE_2D_ARRAY;
        else
            info.viewType = oneD ? VK_IMAGE_VIEW_TYPE_1D : VK_IMAGE_VIEW_TYPE_2D;
        // Limited to mip 0, since Vulkan allows a framebuffer attachment only a single mip level.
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

// Describes one subpass that keeps existing contents: attachments are loaded and stored, so
// clearing has to happen by other means than the load operation. Attachment i here must be view i
// in CreateFramebuffer.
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
        d.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        d.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        // For a Depth attachment the stencil part is given up, so if its format carries stencil
        // data, that data is undefined after the pass.
        d.stencilLoadOp = stencil ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        d.stencilStoreOp = stencil ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE;
        // Equal layouts mean the pass performs no transition; the images must already be in this
        // layout when it begins.
        d.initialLayout = d.finalLayout = layout;
        descriptions.push_back(d);
        references.push_back({i, layout});
    }
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    // Depth is looked for only in the first slot, so the attachment list must put it before the
    // colours. Pointers into references are taken only now, when the vector has stopped growing.
    const uint64_t first = attachments[0].bit;
    const bool hasDepth = first == Bits(RTAttachmentFlags::Depth) || first == Bits(RTAttachmentFlags::DepthAndStencil);
    if (hasDepth)
        subpass.pDepthStencilAttachment = &references[0];
    subpass.colorAttachmentCount = static_cast<uint32_t>(references.size()) - (hasDepth ? 1 : 0);
    // Depth plus two colours gives three references, a colour count of 2 and a pointer to the
    // second reference. With depth alone the count is 0 and the pointer null, which avoids
    // indexing past the end.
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

// Runs after CreateTextureViews and CreateRenderPass, whose results it reads from m_views and
// m_renderPass.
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
    // Zero counts as one layer, the same rule CreateTextureViews applies when it has no
    // layerIndices.
    info.layers = GetDesc()->layerCount ? GetDesc()->layerCount : 1;
    m_framebuffer = m_vk->GetDevice().CreateVulkanObject(info, name);
    return m_framebuffer != VK_NULL_HANDLE;
}
} // namespace ke::graphics
