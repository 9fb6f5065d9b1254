#pragma once

// The window's swap chain: the surface (owned once created), the
// VkSwapchainKHR, one default render target per image (the image wrapped as
// a texture, plus a depth buffer of its own when a depth format is set), and
// the acquire / present cycle with one image-acquired semaphore,
// render-finished semaphore and acquire fence per sync slot. Images carry
// colour-attachment, transfer-destination and transfer-source usage (the
// swap-chain read-back copies from them).
//
// Present brings the back buffer to Present, flushes render context 0 with
// the semaphores, presents, and acquires the next image, recreating the swap
// chain when presenting or acquiring reports out of date or suboptimal (the
// window changed size). While the surface has no area (a minimised window)
// no swapchain is held: Present only flushes render context 0 and answers
// true, the extent reads 0 x 0 and there is no back buffer, until a Present
// finds an area again and makes the swapchain. A present that fails still
// acquires the next frame's image (but after running out of memory, when
// the image stays held), and a frame whose acquire failed has no back
// buffer: its Present flushes and acquires again. The acquire semaphore is
// waited for at the colour attachment and transfer stages
// (kAcquireWaitStages), so that a frame's first use of the back buffer, a
// clear included, comes after it. Failures log their reason and answer
// false. Main dispatcher thread only.

#include "Core/Image/PixelFormat.h"
#include "Graphics/Objects.h"
#include "Graphics/Private/Vulkan/kevk/KevkRefCounted.h"
#include "Graphics/Private/Vulkan/kevk/KevkVulkan.h"

#include <cstdint>
#include <vector>

namespace ke::graphics
{
class AdapterVk;
class RenderTargetVk;
class TextureVk;

inline constexpr VkPipelineStageFlags kAcquireWaitStages =
    VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT;
} // namespace ke::graphics

namespace ke::graphics::kevk
{
class PhysicalDevice;

// The choices over what the surface offers: B8G8R8A8_UNORM with sRGB
// non-linear when offered (or when any format goes), else the first pair;
// FIFO with vsync, else MAILBOX, IMMEDIATE or FIFO, the first offered; one
// image above the minimum, within a non-zero maximum.
VkSurfaceFormatKHR ChooseSurfaceFormat(const std::vector<VkSurfaceFormatKHR>& offered);
VkPresentModeKHR ChoosePresentMode(const std::vector<VkPresentModeKHR>& offered, bool vsync);
uint32_t ChooseImageCount(const VkSurfaceCapabilitiesKHR& capabilities);

bool SelectSurfaceFormat(const PhysicalDevice& device, VkSurfaceKHR surface, VkSurfaceFormatKHR& out);
bool SelectSurfacePresentMode(const PhysicalDevice& device, VkSurfaceKHR surface, bool vsync, VkPresentModeKHR& out);
VkCompositeAlphaFlagBitsKHR SelectCompositeAlphaMode(VkCompositeAlphaFlagsKHR supported);

class SwapChain final : public RefCounted
{
public:
    // Null after the failure's line; the surface then stays with the caller.
    static Ref<SwapChain> Create(AdapterVk* adapter, VkSurfaceKHR surface, void* moduleInstance, bool vsync,
                                 PixelFormat depthFormat, const VkExtent2D* requestedExtent);
    ~SwapChain() override;

    bool CreateSwapChain(VkSurfaceKHR surface, VkExtent2D& requestedExtent);
    bool CreateDefaultRTs(VkExtent2D extent);
    bool CreateSyncObjects();
    VkResult AcquireNextImage();
    bool Present();
    bool Recreate();

    VkExtent2D GetExtent() const { return m_currentExtent; }
    VkSurfaceFormatKHR GetSurfaceFormat() const { return m_surfaceFormat; }
    RenderTargetVk* GetCurrentRenderTarget() const;
    TextureVk* GetBackBuffer() const;
    uint32_t GetImageCount() const { return static_cast<uint32_t>(m_renderTargets.size()); }
    uint32_t GetCurrentSyncSlot() const { return m_currentSlot; }

private:
    explicit SwapChain(AdapterVk* adapter) : m_adapter(adapter) {}
    void DestroySyncObjects();
    bool SurfaceHasArea() const;
    // Present while no swapchain is held.
    bool Resume();
    // The image of the next frame, through one recreation when the
    // swapchain is out of date or suboptimal.
    bool AcquireForNextFrame();
    void WaitForAcquireFences();

    AdapterVk* m_adapter;
    VkSwapchainKHR m_swapchain = VK_NULL_HANDLE;
    VkSurfaceKHR m_surface = VK_NULL_HANDLE;
    std::vector<RefPtr<IRenderTarget>> m_renderTargets;
    std::vector<VkSemaphore> m_imageAcquired;
    std::vector<VkSemaphore> m_renderFinished;
    std::vector<VkFence> m_acquireFences;
    std::vector<bool> m_fenceInFlight;
    uint32_t m_currentImage = 0xFFFFFFFFu;
    uint32_t m_currentSlot = 0xFFFFFFFFu; // none before the first acquire
    VkSurfaceFormatKHR m_surfaceFormat{};
    VkPresentModeKHR m_presentMode = VK_PRESENT_MODE_FIFO_KHR;
    VkExtent2D m_currentExtent{};
    VkExtent2D m_requestedExtent{};
    bool m_vsync = false;
    PixelFormat m_depthFormat = PixelFormat::Unknown;
    void* m_moduleInstance = nullptr;
};
} // namespace ke::graphics::kevk
