/*
 * Builds the swapchain of a surface and runs its frame cycle. Create, Recreate and Resume go
 * through CreateSwapChain, CreateDefaultRTs and CreateSyncObjects in that order: the second wraps
 * the images of the swapchain just made, and the third makes as many sync slots as there are
 * render targets. Two indices then steer the cycle: m_currentImage picks the render target,
 * m_currentSlot picks the semaphores and the fence. AcquireNextImage sets both and gives render
 * context 0 a semaphore to wait for; Present uses them and then acquires for the next frame.
 */
#include "Graphics/Private/Vulkan/kevk/KevkSwapchain.h"

#include "Core/System/Log.h"
#include "Graphics/Private/Vulkan/AdapterVk.h"
#include "Graphics/Private/Vulkan/kevk/KevkUtils.h"
#include "Graphics/Private/Vulkan/RenderContextVk.h"
#include "Graphics/Private/Vulkan/BufferVk.h"
#include "Graphics/Private/Vulkan/RenderTargetVk.h"
#include "Graphics/Private/Vulkan/SamplerVk.h"
#include "Graphics/Private/Vulkan/TextureVk.h"

#include <algorithm>
#include <string>

namespace ke::graphics::kevk
{
// Format and colour space have to match within one entry, since a surface supports only the listed
// pairs and not every combination. A single entry of VK_FORMAT_UNDEFINED is how a surface says
// that it has no preference.
VkSurfaceFormatKHR ChooseSurfaceFormat(const std::vector<VkSurfaceFormatKHR>& offered)
{
    const VkSurfaceFormatKHR preferred{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
    const bool anyAllowed = offered.size() == 1 && offered[0].format == VK_FORMAT_UNDEFINED;
    const bool listed = std::any_of(offered.begin(), offered.end(), [&](const VkSurfaceFormatKHR& f) {
        return f.format == preferred.format && f.colorSpace == preferred.colorSpace;
    });
    // The whole chain of conditions decides between the two results. The test for an empty list is
    // part of it, so offered[0] is read only when there is an entry.
    return anyAllowed || listed || offered.empty() ? preferred : offered[0];
}

// MAILBOX wins wherever it stands, because it returns at once, while IMMEDIATE is only remembered
// in case MAILBOX follows. Without vsync, [IMMEDIATE, FIFO, MAILBOX] gives MAILBOX and [FIFO,
// IMMEDIATE] gives IMMEDIATE. An empty list gives FIFO, the mode Vulkan requires of a surface.
VkPresentModeKHR ChoosePresentMode(const std::vector<VkPresentModeKHR>& offered, bool vsync)
{
    VkPresentModeKHR mode = VK_PRESENT_MODE_FIFO_KHR;
    if (vsync)
        return mode;
    for (VkPresentModeKHR candidate : offered)
    {
        if (candidate == VK_PRESENT_MODE_MAILBOX_KHR)
            return candidate;
        if (candidate == VK_PRESENT_MODE_IMMEDIATE_KHR)
            mode = candidate;
    }
    return mode;
}

uint32_t ChooseImageCount(const VkSurfaceCapabilitiesKHR& capabilities)
{
    const uint32_t count = capabilities.minImageCount + 1;
    // A maximum of 0 means no limit in Vulkan, so it must not reach std::min, which would answer
    // 0. A minimum of 2 gives 3 with a maximum of 0 or 8, and 2 with a maximum of 2.
    return capabilities.maxImageCount != 0 ? std::min(count, capabilities.maxImageCount) : count;
}

bool SelectSurfaceFormat(const PhysicalDevice& device, VkSurfaceKHR surface, VkSurfaceFormatKHR& out)
{
    std::vector<VkSurfaceFormatKHR> formats;
    // An empty list counts as a failure here, although ChooseSurfaceFormat has an answer for it.
    // On failure out keeps its value.
    if (!device.QuerySurfaceFormats(surface, formats) || formats.empty())
    {
        KE_LOG_ERROR("[Vulkan] Failed to query supported surface formats.");
        return false;
    }
    out = ChooseSurfaceFormat(formats);
    // This pair repeats the preferred one in ChooseSurfaceFormat. The two have to change together,
    // or the log reports a fallback that did not happen.
    if (out.format != VK_FORMAT_B8G8R8A8_UNORM || out.colorSpace != VK_COLOR_SPACE_SRGB_NONLINEAR_KHR)
        KE_LOG_DEBUG("[Vulkan] Preferred surface format is not supported. Defaulting to [{}, {}]",
                     VkFormatToString(out.format), VkColorSpaceToString(out.colorSpace));
    return true;
}

bool SelectSurfacePresentMode(const PhysicalDevice& device, VkSurfaceKHR surface, bool vsync, VkPresentModeKHR& out)
{
    std::vector<VkPresentModeKHR> modes;
    // Unlike with the formats, an empty list passes: ChoosePresentMode then answers FIFO without
    // reading an entry.
    if (!device.QuerySurfacePresentModes(surface, modes))
    {
        KE_LOG_ERROR("[Vulkan] Failed to query supported presentation modes.");
        return false;
    }
    out = ChoosePresentMode(modes, vsync);
    return true;
}

VkCompositeAlphaFlagBitsKHR SelectCompositeAlphaMode(VkCompositeAlphaFlagsKHR supported)
{
    KE_LOG_DEBUG("[Vulkan] capabilities.supportedCompositeAlpha={}", VkCompositeAlphaFlagsToString(supported));
    // The order of this list is the order of preference. A mask of 0xC, post-multiplied and
    // inherit, gives post-multiplied; a mask with the opaque bit gives opaque whatever else is
    // set. With none of the four bits set the loop ends and the MAX_ENUM value, which names no
    // real mode, is returned.
    for (VkCompositeAlphaFlagBitsKHR bit :
         {VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR, VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR,
          VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR, VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR})
        if (supported & bit)
        {
            KE_LOG_DEBUG("[Vulkan] Selected alpha composite mode: {}", VkCompositeAlphaFlagBitToString(bit));
            return bit;
        }
    return VK_COMPOSITE_ALPHA_FLAG_BITS_MAX_ENUM_KHR;
}

Ref<SwapChain> SwapChain::Create(AdapterVk* adapter, VkSurfaceKHR surface, void* moduleInstance, bool vsync,
                                 PixelFormat depthFormat, const VkExtent2D* requestedExtent)
{
    Ref<SwapChain> chain(new SwapChain(adapter));
    chain->m_vsync = vsync;
    chain->m_depthFormat = depthFormat;
    chain->m_moduleInstance = moduleInstance;
    // Without a requested extent the wish stays 0 x 0. A surface that leaves its size to the
    // swapchain then gets its minimum extent, since CreateSwapChain clamps the wish and writes the
    // size it used back into m_requestedExtent. The render targets are made from that updated
    // value.
    if (requestedExtent)
        chain->m_requestedExtent = *requestedExtent;
    if (!chain->CreateSwapChain(surface, chain->m_requestedExtent) ||
        !chain->CreateDefaultRTs(chain->m_requestedExtent) || !chain->CreateSyncObjects())
        return {};
    // The acquire records a wait into render context 0, which exists by now.
    if (chain->AcquireNextImage() != VK_SUCCESS)
    {
        KE_LOG_ERROR("[Vulkan] Swapchain creation failed : Failed to acquire the initial image.");
        return {};
    }
    // The surface is taken over only now that all steps have succeeded. A chain dropped by one of
    // the returns above holds a null m_surface, so the caller's surface does not go with it.
    chain->m_surface = surface;
    chain->m_currentExtent = chain->m_requestedExtent;
    return chain;
}

SwapChain::~SwapChain()
{
    Device& device = m_adapter->GetDevice();
    // Submitted work may still use the semaphores and images, so the wait comes before the first
    // destruction. A failed wait is logged and the destruction goes on.
    const VkResult result = device.vkDeviceWaitIdle(device.device);
    if (result != VK_SUCCESS)
        KE_LOG_WARN("[Vulkan] Failed to destroy swapchain, because failed to wait for the device to become idle. ({})",
                    VkResultToString(result));
    DestroySyncObjects();
    if (m_swapchain)
        device.Destroy(m_swapchain);
    m_adapter->GetInstance().DestroySurface(m_surface);
    m_renderTargets.clear();
}

// An acquire is not queue work, so waiting for the device to become idle does not cover its fence,
// and a fence may not be destroyed while an acquire is still to signal it. Slots that are not in
// flight are skipped: no acquire is going to signal their fences, and with the UINT64_MAX timeout
// the wait would not end.
void SwapChain::WaitForAcquireFences()
{
    Device& device = m_adapter->GetDevice();
    for (size_t i = 0; i < m_acquireFences.size(); ++i)
        if (m_fenceInFlight[i])
            device.vkWaitForFences(device.device, 1, &m_acquireFences[i], VK_TRUE, UINT64_MAX);
}

void SwapChain::DestroySyncObjects()
{
    WaitForAcquireFences();
    Device& device = m_adapter->GetDevice();
    for (VkSemaphore semaphore : m_imageAcquired)
        device.Destroy(semaphore);
    for (VkSemaphore semaphore : m_renderFinished)
        device.Destroy(semaphore);
    for (VkFence fence : m_acquireFences)
        device.Destroy(fence);
    // CreateSyncObjects appends to these lists, so handles left in them would push the new ones to
    // the wrong slots. Emptying them also leaves a second call with nothing to destroy.
    m_imageAcquired.clear();
    m_renderFinished.clear();
    m_acquireFences.clear();
    m_fenceInFlight.clear();
}

// Asks the surface again on each call, so a recreation picks up a changed size, format or present
// mode. requestedExtent is the wanted size on entry and the size used on return. A failure before
// the creation call leaves m_swapchain as it was; a failed creation leaves it null, and Present
// then goes to Resume.
bool SwapChain::CreateSwapChain(VkSurfaceKHR surface, VkExtent2D& requestedExtent)
{
    const PhysicalDevice& physical = *m_adapter->GetDevice().physicalDevice;
    if (!SelectSurfaceFormat(physical, surface, m_surfaceFormat))
        return kelogerr("[Vulkan] Failed to select surface format.");
    if (!SelectSurfacePresentMode(physical, surface, m_vsync, m_presentMode))
        return kelogerr("[Vulkan] Failed to select surface present mode.");
    VkSurfaceCapabilitiesKHR capabilities{};
    if (!physical.QuerySurfaceCapabilities(surface, capabilities))
        return kelogerr("[Vulkan] Failed to query surface capabilities.");
    // A width of 0xFFFFFFFF means that the surface takes its size from the swapchain, so the
    // wanted size counts, within the limits: 5000 x 600 with a maximum of 4096 x 4096 becomes 4096
    // x 600. Otherwise the surface dictates the size and the wish is overwritten.
    if (capabilities.currentExtent.width == 0xFFFFFFFFu)
    {
        requestedExtent.width = std::clamp(requestedExtent.width, capabilities.minImageExtent.width,
                                           capabilities.maxImageExtent.width);
        requestedExtent.height = std::clamp(requestedExtent.height, capabilities.minImageExtent.height,
                                            capabilities.maxImageExtent.height);
    }
    else
        requestedExtent = capabilities.currentExtent;
    // Recreate and Resume test SurfaceHasArea beforehand, so this catches a surface that lost its
    // area in between, or one passed to Create without any.
    if (requestedExtent.width == 0 || requestedExtent.height == 0)
        return kelogerr("[Vulkan] Failed to create swapchain: the surface has no area.");
    VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    info.surface = surface;
    info.minImageCount = ChooseImageCount(capabilities);
    info.imageFormat = m_surfaceFormat.format;
    info.imageColorSpace = m_surfaceFormat.colorSpace;
    info.imageExtent = requestedExtent;
    info.imageArrayLayers = 1;
    info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                      VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.preTransform = capabilities.currentTransform;
    info.compositeAlpha = SelectCompositeAlphaMode(capabilities.supportedCompositeAlpha);
    info.presentMode = m_presentMode;
    info.clipped = VK_TRUE;
    // Naming the old swapchain retires it and lets the driver reuse its resources. It still has to
    // be destroyed, which is done after the new one is made. Vulkan retires it even when the
    // creation fails, so the old handle is given up in that case too.
    info.oldSwapchain = m_swapchain;
    Device& device = m_adapter->GetDevice();
    VkSwapchainKHR created = device.CreateVulkanObject(info, "");
    if (m_swapchain)
        device.Destroy(m_swapchain);
    m_swapchain = created;
    return created != VK_NULL_HANDLE;
}

bool SwapChain::CreateDefaultRTs(VkExtent2D extent)
{
    Device& device = m_adapter->GetDevice();
    uint32_t count = 0;
    // The first call asks for the number and the second fills the array. The driver may make more
    // images than minImageCount asked for, so the number of targets follows this answer.
    device.vkGetSwapchainImagesKHR(device.device, m_swapchain, &count, nullptr);
    std::vector<VkImage> images(count);
    device.vkGetSwapchainImagesKHR(device.device, m_swapchain, &count, images.data());
    m_renderTargets.resize(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        TextureDesc desc;
        desc.type = TextureType::Texture2D;
        desc.width = extent.width;
        desc.height = extent.height;
        desc.depth = 1;
        desc.layerCount = 1;
        desc.mipCount = 1;
        desc.optimalTiling = true;
        RefPtr<ITexture> depth;
        if (m_depthFormat != PixelFormat::Unknown)
        {
            desc.format = m_depthFormat;
            desc.usage = Bits(GfxITextureUsage::UsageTransferDstBIT | GfxITextureUsage::UsageDepthStencilAttachmentBIT);
            depth = TextureVk::Create(m_adapter, desc, fmt::format("SwapChain Depth Buffer #{}", i).c_str(),
                                      GfxResourceMemoryUsage::GpuOnly, false);
            if (!depth)
                return kelogerr(fmt::format("[Vulkan] Failed to initialize swapchain backbuffers, because it was not "
                                            "possible to create SwapChain depth texture for buffer #{}",
                                            i));
        }
        // The description is shared with the depth buffer above: only format and usage are set
        // anew, so both textures keep the same size, layer and mip count.
        desc.format = VkFormatToPixelFormat(m_surfaceFormat.format);
        desc.usage = Bits(GfxITextureUsage::UsageTransferDstBIT | GfxITextureUsage::UsageColorAttachmentBIT |
                          GfxITextureUsage::UsageTransferSrcBIT);
        RefPtr<ITexture> color = TextureVk::CreateFromVkImage(m_adapter, images[i], desc,
                                                              fmt::format("Swapchain Image #{}", i).c_str(), false);
        if (!color)
            return kelogerr(fmt::format("[Vulkan] Failed to initialize swapchain backbuffers, because it was not "
                                        "possible to create SwapChain color texture for buffer #{}",
                                        i));
        RenderTargetDesc targetDesc;
        targetDesc.width = extent.width;
        targetDesc.height = extent.height;
        targetDesc.layerCount = 1;
        targetDesc.attachments = Bits(RTAttachmentFlags::Color0);
        // With a depth buffer the order is depth, then colour; without one, colour takes the first
        // place. Only a pointer is handed on, so the attachment flags have to tell how many
        // entries count and what they are.
        ITexture* attachments[2] = {color.Get(), nullptr};
        if (depth)
        {
            targetDesc.attachments |= Bits(RTAttachmentFlags::DepthAndStencil);
            attachments[0] = depth.Get();
            attachments[1] = color.Get();
        }
        m_renderTargets[i] = RenderTargetVk::Create(m_adapter, targetDesc,
                                                    fmt::format("Default Render Target #{}", i).c_str(), attachments,
                                                    nullptr);
        if (!m_renderTargets[i])
            return kelogerr(fmt::format("[Vulkan] Failed to create default render target #{}", i));
    }
    return true;
}

bool SwapChain::CreateSyncObjects()
{
    Device& device = m_adapter->GetDevice();
    // There is one slot per render target, so CreateDefaultRTs has to run first.
    const size_t n = m_renderTargets.size();
    const VkSemaphoreCreateInfo semaphoreInfo{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    for (size_t i = 0; i < n; ++i)
    {
        VkSemaphore semaphore = device.CreateVulkanObject(semaphoreInfo, "Swapchain image acquired semaphore");
        if (!semaphore)
        {
            DestroySyncObjects();
            return kelogerr("[Vulkan] Swapchain: failed to initialize image acquired semaphores");
        }
        m_imageAcquired.push_back(semaphore);
    }
    for (size_t i = 0; i < n; ++i)
    {
        VkSemaphore semaphore = device.CreateVulkanObject(semaphoreInfo, "Swapchain render finished semaphore");
        if (!semaphore)
        {
            DestroySyncObjects();
            return kelogerr("[Vulkan] Swapchain: failed to initialize render finished semaphores");
        }
        m_renderFinished.push_back(semaphore);
    }
    const VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    for (size_t i = 0; i < n; ++i)
    {
        VkFence fence = device.CreateVulkanObject(fenceInfo, "");
        if (!fence)
        {
            DestroySyncObjects();
            return kelogerr("[Vulkan] Swapchain: failed to initialize image acquired fences");
        }
        m_acquireFences.push_back(fence);
    }
    // The fences are created unsignalled and no acquire has used them yet. Marking them as not in
    // flight keeps the first round of acquires from waiting for a signal that would not come.
    m_fenceInFlight.assign(n, false);
    return true;
}

VkResult SwapChain::AcquireNextImage()
{
    Device& device = m_adapter->GetDevice();
    const auto n = static_cast<uint32_t>(m_acquireFences.size());
    // The image held so far has been presented; until an acquire succeeds
    // there is none to render into.
    m_currentImage = 0xFFFFFFFFu;
    // The slot is chosen before the acquire because the semaphore and fence must be passed to it,
    // while the image index is known only afterwards. Slots go round, with three of them 0, 1, 2,
    // 0, but images may come in another order, so slot and image need not be equal.
    const uint32_t slot = m_currentSlot == 0xFFFFFFFFu ? 0 : (m_currentSlot + 1) % n;
    if (m_fenceInFlight[slot])
    {
        VkResult result = device.vkGetFenceStatus(device.device, m_acquireFences[slot]);
        if (result == VK_NOT_READY)
        {
            result = device.vkWaitForFences(device.device, 1, &m_acquireFences[slot], VK_TRUE, UINT64_MAX);
            if (result != VK_SUCCESS)
            {
                KE_LOG_ERROR("[Vulkan] SwapChain::AcquireNextImage : vkWaitForFences failed : {}",
                             VkResultToString(result));
                return result;
            }
        }
        // vkAcquireNextImageKHR demands an unsignalled fence, so the one its former acquire
        // signalled is reset before it is used again.
        result = device.vkResetFences(device.device, 1, &m_acquireFences[slot]);
        if (result != VK_SUCCESS)
        {
            KE_LOG_ERROR("[Vulkan] SwapChain::AcquireNextImage : vkResetFences failed : {}", VkResultToString(result));
            return result;
        }
        // Cleared before the new acquire: should that fail, nothing will signal the reset fence,
        // and WaitForAcquireFences must not wait for it.
        m_fenceInFlight[slot] = false;
    }
    uint32_t image = 0;
    const VkResult result = device.vkAcquireNextImageKHR(device.device, m_swapchain, UINT64_MAX,
                                                         m_imageAcquired[slot], m_acquireFences[slot], &image);
    m_currentSlot = slot;
    if (result != VK_SUCCESS)
    {
        // A suboptimal acquire still acquires, and signals its semaphore and
        // fence.
        if (result == VK_SUBOPTIMAL_KHR)
        {
            m_currentImage = image;
            m_fenceInFlight[slot] = true;
            m_adapter->GetContext0()->AddWaitSemaphore(m_imageAcquired[slot], kAcquireWaitStages);
        }
        // After a suboptimal acquire the caller gets this code although an image is held;
        // AcquireForNextFrame answers it with a recreation.
        return result;
    }
    m_currentImage = image;
    m_fenceInFlight[slot] = true;
    m_adapter->GetContext0()->AddWaitSemaphore(m_imageAcquired[slot], kAcquireWaitStages);
    return VK_SUCCESS;
}

RenderTargetVk* SwapChain::GetCurrentRenderTarget() const
{
    // The value 0xFFFFFFFF for no image fails this range test too, so a failed acquire gives null,
    // and so does a chain that holds no swapchain.
    if (m_currentImage >= m_renderTargets.size())
        return nullptr;
    return static_cast<RenderTargetVk*>(m_renderTargets[m_currentImage].Get());
}

TextureVk* SwapChain::GetBackBuffer() const
{
    RenderTargetVk* target = GetCurrentRenderTarget();
    return target ? target->GetFirstColorTexture() : nullptr;
}

bool SwapChain::SurfaceHasArea() const
{
    VkSurfaceCapabilitiesKHR capabilities{};
    // A failed query is left to the creation, which reports it.
    if (!m_adapter->GetDevice().physicalDevice->QuerySurfaceCapabilities(m_surface, capabilities))
        return true;
    const VkExtent2D extent = capabilities.currentExtent;
    // 0xFFFFFFFF marks a surface that adapts to the swapchain and so counts as having an area; 0 x
    // 0 and 800 x 0 do not.
    return extent.width == 0xFFFFFFFFu || (extent.width != 0 && extent.height != 0);
}

bool SwapChain::Resume()
{
    if (!m_adapter->GetContext0()->Flush())
        return kelogerr("[Vulkan] Presentation failed, because it was not possible to flush the renderer");
    // The flush comes before this test, so the work recorded while there is no swapchain is
    // submitted on each Present and does not pile up.
    if (!SurfaceHasArea())
        return true;
    if (!CreateSwapChain(m_surface, m_requestedExtent) || !CreateDefaultRTs(m_requestedExtent) || !CreateSyncObjects())
        return kelogerr("[Vulkan] Presentation failed, because it was not possible to recreate swapchain");
    m_currentExtent = m_requestedExtent;
    if (AcquireNextImage() == VK_SUCCESS)
        return true;
    return kelogerr("[Vulkan] Presentation failed, because swapchain recreation failed : Failed to acquire initial "
                    "image.");
}

bool SwapChain::Present()
{
    if (!m_swapchain)
        return Resume();
    RenderContextVk* context = m_adapter->GetContext0();
    TextureVk* backBuffer = GetBackBuffer();
    // After a failed acquire the frame had no image: its work is flushed
    // and the next frame's image acquired.
    if (!backBuffer)
    {
        if (!context->Flush())
            return kelogerr("[Vulkan] Presentation failed, because it was not possible to flush the renderer");
        return AcquireForNextFrame();
    }
    if (!context->TransitionOrVerifyTextureState(*backBuffer, GfxResourceStateTransitionMode::Transition,
                                                 GfxResourceState::Present, "SwapChain::Present()"))
        return kelogerr("[Vulkan] Presentation failed, because it was not possible transfer current backbuffer to "
                        "presentation state");
    // The semaphore has to be added before the flush, whose submission signals it. The present
    // below waits for the same semaphore, and so for the frame's rendering.
    context->AddSignalSemaphore(m_renderFinished[m_currentSlot]);
    if (!context->Flush())
    {
        // The frame's barriers never ran: the image keeps the layout it had,
        // which the next frame's first barrier takes as undefined.
        backBuffer->SetState(GfxResourceState::Undefined);
        return kelogerr("[Vulkan] Presentation failed, because it was not possible to flush the renderer");
    }
    VkPresentInfoKHR info{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    info.waitSemaphoreCount = 1;
    info.pWaitSemaphores = &m_renderFinished[m_currentSlot];
    info.swapchainCount = 1;
    info.pSwapchains = &m_swapchain;
    info.pImageIndices = &m_currentImage;
    Device& device = m_adapter->GetDevice();
    VkResult result = device.vkQueuePresentKHR(m_adapter->GetPresentationQueue(), &info);
    // Suboptimal means that the image was presented but the swapchain no longer fits the surface;
    // out of date means that it can no longer be presented to. Either way a new swapchain is made.
    if (result == VK_SUBOPTIMAL_KHR || result == VK_ERROR_OUT_OF_DATE_KHR)
    {
        if (!Recreate())
            return kelogerr("[Vulkan] Presentation failed, because it was not possible to recreate swapchain");
        // A recreation that succeeds without a swapchain has found a surface with no area, so
        // there is no image to acquire.
        if (!m_swapchain)
            return true;
    }
    else if (result != VK_SUCCESS)
    {
        KE_LOG_ERROR("[Vulkan] Failed to present swap chain image : {}", VkResultToString(result));
        // A present the surface refused still hands its image back (only a
        // present that ran out of memory keeps it), so the next frame
        // renders into a new one.
        if (result != VK_ERROR_OUT_OF_HOST_MEMORY && result != VK_ERROR_OUT_OF_DEVICE_MEMORY)
            AcquireForNextFrame();
        return false;
    }
    return AcquireForNextFrame();
}

bool SwapChain::AcquireForNextFrame()
{
    const VkResult result = AcquireNextImage();
    if (result == VK_SUCCESS)
        return true;
    if (result == VK_SUBOPTIMAL_KHR || result == VK_ERROR_OUT_OF_DATE_KHR)
    {
        if (!Recreate())
            return kelogerr("[Vulkan] Presentation failed, because it was not possible to recreate swapchain");
        // One recreation is tried, and the acquire after it has to succeed outright. A surface
        // that keeps changing therefore cannot hold the caller in a loop.
        if (!m_swapchain || AcquireNextImage() == VK_SUCCESS)
            return true;
        return kelogerr("[Vulkan] Presentation failed, because swapchain recreation failed : Failed to acquire "
                        "initial image.");
    }
    return kelogerr(fmt::format("[Vulkan] Failed to present swap chain image : {}", VkResultToString(result)));
}

bool SwapChain::Recreate()
{
    Device& device = m_adapter->GetDevice();
    const VkResult result = device.vkDeviceWaitIdle(device.device);
    if (result != VK_SUCCESS)
        return kelogerr(fmt::format("[Vulkan] Failed to recreate swapchain, because failed to wait for the device to "
                                    "become idle. ({})",
                                    VkResultToString(result)));
    // A suboptimal acquire left its semaphore in the context's wait list; it
    // goes with the old sync objects, so the context forgets it first.
    m_adapter->GetContext0()->ForgetWaitSemaphores(m_imageAcquired);
    DestroySyncObjects();
    m_renderTargets.clear();
    // The old indices would point into lists that are about to be rebuilt, perhaps with another
    // length. With none set, GetCurrentRenderTarget gives null and the next acquire starts at slot
    // 0.
    m_currentImage = 0xFFFFFFFFu;
    m_currentSlot = 0xFFFFFFFFu;
    // The old images' views and framebuffers go before the old swapchain:
    // their releases are stamped with the recording command list, which is
    // submitted and waited for here.
    m_adapter->GetContext0()->Flush();
    m_adapter->Finish();
    // Vulkan makes no swapchain of no area (a minimised window): none is
    // held until Present finds the surface with an area again.
    if (!SurfaceHasArea())
    {
        device.Destroy(m_swapchain);
        m_swapchain = VK_NULL_HANDLE;
        // Only the current extent drops to zero. m_requestedExtent keeps the last size, which
        // Resume passes to CreateSwapChain as the wish.
        m_currentExtent = {0, 0};
        KE_LOG_INFO("[Vulkan] The surface has no area: presentation waits until it has one.");
        return true;
    }
    // m_swapchain still holds the old handle here; CreateSwapChain hands it over as the old
    // swapchain and then destroys it.
    if (!CreateSwapChain(m_surface, m_requestedExtent) || !CreateDefaultRTs(m_requestedExtent) || !CreateSyncObjects())
        return false;
    m_currentExtent = m_requestedExtent;
    return true;
}
} // namespace ke::graphics::kevk
