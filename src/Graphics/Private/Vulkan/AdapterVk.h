#pragma once

// The Vulkan adapter: IAdapter over the kevk layer, on lavapipe or any other
// Vulkan 1.0 device with an X11 window surface.
//
// Start-up (Init) runs its steps in a fixed order, each announced by an info
// line ("[Vulkan] Loading Vulkan library ...", ...) and the first failing one
// logging its error; CreateAdapterVk then logs "[Vulkan] Failed to initialize
// Vulkan adapter" and destroys the half-made adapter, whose destructor copes
// with any step. Teardown presents once more, waits for the device and every
// submission, then destroys its members in reverse order.
//
// Submission and completion: render contexts register a number for every
// command list they begin (CommandListRegistry); every submission carries a
// numbered fence (ExecutionQueue); objects the GPU may still use are
// destroyed through DeferredReleaseQueue actions stamped with the registry's
// next number, run once that command list has completed. A failed submission
// waits the device idle and drops its command list from the registry, so
// later releases go on. Submit returns once at most kMaxSubmissionsInFlight
// submissions are pending, so what they hold stays bounded however far the
// recorder would run ahead of the device. Completion is learned only in
// Submit, Finish and the two asynchronous-operation queries; nothing polls in
// the background.
//
// Threads: driven on the main dispatcher thread; the registry, the
// execution queue, the deferred-release queue and the submission each have
// their own mutex, so resources may be released on any thread.
//
// Shaders compile through ShaderVk (each module also written to the options'
// shaderModuleFolder when one is set), pipelines by their type (any other type
// gives null without a message); draws and ray traces forward to render
// context 0. Every buffer and texture is made a transfer source and
// destination, since uploads, clears, blits and read-backs are transfers.
// ReadSwapChainImage reads the rectangle at its x and y (origin bottom
// left, like the viewport), clipped to the image, rows top row first.

#include "Core/Thread/Mutex.h"
#include "Graphics/Adapter.h"
#include "Graphics/Objects.h"
#include "Graphics/Private/Vulkan/kevk/KevkDevice.h"
#include "Graphics/Private/Vulkan/kevk/KevkInstance.h"
#include "Graphics/Private/Vulkan/kevk/KevkMemoryAllocator.h"
#include "Graphics/Private/Vulkan/kevk/KevkRefCounted.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ke::graphics
{
namespace kevk
{
class SwapChain;
class FencePool;
class DescriptorPoolCache;
} // namespace kevk
class RenderContextVk;

class AdapterVk final : public IAdapter
{
public:
    // Numbers every command list a render context begins, from 1, and keeps
    // the fence number of the submission that carried it.
    class CommandListRegistry
    {
    public:
        uint64_t RegisterCommandList();
        bool SetCommandListExecuting(uint64_t commandList, uint64_t fenceNumber);
        // 0 for an unknown or unsubmitted command list (unknown ones logged).
        uint64_t GetFenceNumberForCommandList(uint64_t commandList);
        // Retires from the front every entry whose fence is at most
        // completedFence; returns the last retired number.
        uint64_t RetireCommandLists(uint64_t completedFence);
        // Forgets a command list whose submission failed, so that the ones
        // after it can retire.
        void DropCommandList(uint64_t commandList);
        uint64_t GetNextNumber() const { return m_nextNumber.load(); }
        uint64_t GetLastRetired() const { return m_lastRetired.load(); }

    private:
        struct Entry
        {
            uint64_t commandList;
            uint64_t fence;
        };
        std::deque<Entry>::iterator Find(uint64_t commandList) KE_REQUIRES(m_lock);

        std::atomic<uint64_t> m_nextNumber{1};
        std::atomic<uint64_t> m_lastRetired{0};
        // Guards the entries: render contexts register from any thread, the
        // submitter stamps and retires them.
        Mutex m_lock;
        std::deque<Entry> m_entries KE_GUARDED_BY(m_lock);
    };

    // Submissions to the graphics queue, each with a pooled fence and a
    // number from 1.
    class ExecutionQueue
    {
    public:
        explicit ExecutionQueue(kevk::Device& device);
        ~ExecutionQueue();
        // 0 on failure.
        uint64_t Submit(VkQueue queue, const VkSubmitInfo& info);
        uint64_t Poll();
        // 0 on failure.
        uint64_t WaitAll();
        uint64_t WaitFor(uint64_t fenceNumber, uint64_t timeoutNanoseconds);
        uint64_t GetLastCompleted() const { return m_lastCompleted.load(); }
        size_t GetPendingCount();
        size_t GetSpareFenceCount() const;

    private:
        void Complete(uint64_t number, VkFence fence) KE_REQUIRES(m_lock);

        kevk::Device& m_device;
        std::atomic<uint64_t> m_nextFence{1};
        std::atomic<uint64_t> m_lastCompleted{0};
        // Guards the pending submissions: submitted, polled and waited for
        // from any thread.
        Mutex m_lock;
        std::deque<std::pair<uint64_t, VkFence>> m_pending KE_GUARDED_BY(m_lock);
        kevk::Ref<kevk::FencePool> m_fencePool;
    };

    // A move-only destruction with its captured handles.
    struct DeferredAction;

    class DeferredReleaseQueue
    {
    public:
        using Action = std::unique_ptr<DeferredAction>;
        ~DeferredReleaseQueue() { RunAll(); }
        template <typename F>
        void Push(uint64_t commandList, F&& action);
        void RunCompleted(uint64_t retiredCommandList);
        // Runs what is left, the last pushed first (teardown).
        void RunAll();
        size_t GetSize();

    private:
        void PushAction(uint64_t commandList, Action action);

        // Guards the actions: pushed by any thread that frees a resource, run
        // by the one that retires command lists.
        Mutex m_lock;
        std::deque<std::pair<uint64_t, Action>> m_actions KE_GUARDED_BY(m_lock);
    };

    AdapterVk();
    ~AdapterVk() override;

    bool Init(const AdapterDesc& desc);
    bool InitDeviceAllocator();
    void InitCaps();

    // Submissions the device may be behind by: Submit waits for the older
    // ones.
    static constexpr uint64_t kMaxSubmissionsInFlight = 3;

    // Called by the render context's flush.
    bool Submit(VkCommandBuffer commandBuffer, uint64_t commandList, uint32_t waitSemaphoreCount,
                const VkSemaphore* waitSemaphores, const VkPipelineStageFlags* waitStages,
                uint32_t signalSemaphoreCount, const VkSemaphore* signalSemaphores, bool waitForCompletion);

    kevk::Device& GetDevice() { return m_device; }
    kevk::Instance& GetInstance() { return m_instance; }
    kevk::MemoryAllocator& GetAllocator() { return *m_allocator; }
    kevk::DescriptorPoolCache& GetDescriptorPoolCache() { return *m_descriptorPoolCache.Get(); }
    CommandListRegistry& GetCommandListRegistry() { return m_registry; }
    DeferredReleaseQueue& GetDeferredReleaseQueue() { return m_deferredRelease; }
    ExecutionQueue* GetExecutionQueue() { return m_executionQueue.get(); }
    kevk::SwapChain* GetSwapChain() { return m_swapChain.Get(); }
    RenderContextVk* GetContext0() const;
    VkPipelineCache GetPipelineCache() const { return m_pipelineCache; }
    bool IsRayTracingEnabled() const { return m_settings.rayTracing != 0; }
    VkQueue GetGraphicsQueue() const { return m_graphicsQueue; }
    uint32_t GetGraphicsFamily() const { return m_graphicsFamily; }
    VkQueue GetPresentationQueue() const { return m_presentationQueue; }
    uint8_t GetDebugLevel() const { return m_settings.debugLevel; }
    // Set when the destructor starts: pending asynchronous reads are
    // cancelled rather than completed.
    bool IsTearingDown() const { return m_tearingDown.load(); }
    // Pushes a destruction onto the deferred-release queue, stamped with the
    // registry's next number.
    template <typename F>
    void DeferRelease(F&& action)
    {
        m_deferredRelease.Push(m_registry.GetNextNumber(), std::forward<F>(action));
    }

    AdapterType GetType() const override { return AdapterType::Vulkan; }
    void BeginFrame() override {}
    uint64_t GetRenderContextCount() const override { return m_renderContexts.size(); }
    IRenderContext* GetRenderContext(uint32_t index) override;
    IRenderContext* GetRenderContext(uint32_t index) const override;

    IShader* CreateShader(const ShaderDesc* desc, const char* source, size_t length, const char* name) override;
    IPipeline* CreatePipeline(const PipelineDesc* desc, const char* name) override;
    ISampler* CreateSampler(const SamplerDesc* desc, const char* name) override;
    IBuffer* CreateBuffer(const BufferDesc* desc, const void* initialData, const char* name,
                          GfxResourceStateTransitionMode mode) override;
    bool WriteBuffer(IBuffer* buffer, uint64_t offset, const void* data, uint64_t size, uint32_t writeFlags) override;
    bool CopyBuffer(IBuffer* source, uint64_t sourceOffset, IBuffer* destination, uint64_t destinationOffset,
                    uint64_t size) override;
    bool ReadBuffer(IBuffer* buffer, uint64_t offset, uint64_t size, void* dst) override;
    ITexture* CreateTexture(const TextureDesc* desc, PixelFormat dataFormat, const void* initialData,
                            bool generateMipMaps, const char* name) override;
    using IAdapter::WriteTexture;
    bool WriteTexture(ITexture* texture, const TextureRegion* region, uint32_t firstLevel, uint32_t levelCount,
                      PixelFormat dataFormat, const void* data, uint32_t unused) override;
    bool ReadTexture(ITexture* texture, const TextureRegion* region, uint32_t firstLevel, uint32_t levelCount,
                     PixelFormat dataFormat, void* dst, uint32_t unused) override;
    bool GenerateMipMaps(ITexture* texture) override;
    IRenderTarget* CreateRenderTarget(const RenderTargetDesc* desc, ITexture* const* attachments, const char* name,
                                      const uint32_t* attachmentLayers, bool multiView) override;
    bool SetRenderTarget(IRenderTarget* target) override;
    bool ClearRenderTarget(IRenderTarget* target, uint64_t attachmentFlags, const ClearValue* values,
                           GfxResourceStateTransitionMode mode) override;
    bool BlitRenderTarget(IRenderTarget* source, const Rect* sourceRect, IRenderTarget* destination,
                          const Rect* destinationRect, uint64_t attachmentFlags,
                          GfxResourceStateTransitionMode mode) override;
    IAccelerationStructure* CreateBLAS(const AccelerationStructureDesc* desc, const VertexStream* const* vertexStreams,
                                       const VertexStream* const* indexOrBoxStreams, uint64_t geometryCount,
                                       IBuffer* transformBuffer, uint64_t transformOffset, bool buildNow,
                                       const char* name) override;
    IAccelerationStructure* CreateTLAS(const AccelerationStructureDesc* desc, const void* instances,
                                       uint64_t instanceCount, bool buildNow, const char* name) override;
    bool UpdateBLAS(IAccelerationStructure* const* structures, uint64_t count, IBuffer* scratch,
                    uint32_t unused) override;
    bool UpdateTLAS(IAccelerationStructure* const* structures, uint64_t count, const void* instances,
                    IBuffer* scratch, uint32_t unused) override;
    IBuffer* GenerateShaderBindingTable(IPipeline* rayTracingPipeline, const char* name) override;
    void SetViewport(const ViewportState* state) override;
    bool BeginRegion(const char* name) override;
    bool EndRegion() override;
    bool InsertMarker(const char* name) override;
    bool Draw(IPipeline* pipeline, IShaderConstantProvider* provider, const IndexStream* indexStream,
              VertexStream* const* streams, uint64_t streamCount, const DrawCommand* commands,
              uint64_t commandCount) override;
    bool TraceRays(IPipeline* pipeline, IShaderConstantProvider* provider, IBuffer* raygenBuffer,
                   uint64_t raygenOffset, IBuffer* missBuffer, uint64_t missOffset, uint64_t missStride,
                   IBuffer* hitBuffer, uint64_t hitOffset, uint64_t hitStride, IBuffer* callableBuffer,
                   uint64_t callableOffset, uint64_t callableStride, uint32_t width, uint32_t height,
                   uint32_t depth) override;
    bool TraceRays(IPipeline* pipeline, IShaderConstantProvider* provider, IBuffer* shaderBindingTable,
                   uint32_t width, uint32_t height, uint32_t depth) override;
    bool IsAsyncOperationComplete(uint64_t handle) override;
    bool WaitForAsyncOperation(uint64_t handle, uint64_t timeoutNanoseconds) override;
    bool Flush(bool allContexts) override;
    bool Finish() override;
    bool Present(uint64_t* frameNumber) override;
    bool WaitForFrameRenderingIsComplete(uint64_t, uint64_t) override { return true; }
    uint64_t GetFrameNumber() const override { return 0; }
    bool DestroySwapChain() override;
    bool RecreateSwapChain(void* nativeWindow, void* nativeInstance) override;
    bool QuerySwapChainInfo(SwapChainInfo* out) override;
    bool ReadSwapChainImage(const Rect* rect, PixelFormat format, void* dst) override;

    // VR hand-over, OpenXR only (AdapterVRVk.cpp, through the table of
    // AdapterVRVk.h). The swapchain textures wrap the runtime's images
    // (reference count 0, for the caller to adopt); a failed wrap destroys
    // the textures made so far and the swapchain. Oculus and OpenVR: null
    // or false, nothing logged.
    bool OpenXRGetVulkanBinding(VkInstance& instance, VkPhysicalDevice& physicalDevice, VkDevice& device,
                                uint32_t& queueFamilyIndex, uint32_t& queueIndex);
    bool OpenXRGetVulkanBinding(OpenXRVulkanBinding& binding) override;
    PixelFormat OpenXRGetSwapchainFormat(void* session, const std::vector<PixelFormat>& requested) override;
    void* OpenXRCreateSwapchain(std::vector<ITexture*>& textures, void* session, PixelFormat format, uint32_t width,
                                uint32_t height, uint32_t sampleCount, uint32_t arraySize);
    void* OpenXRCreateSwapchain(std::vector<RefPtr<ITexture>>& textures, void* session, PixelFormat format,
                                uint32_t width, uint32_t height, uint32_t sampleCount, uint32_t arraySize) override;
    bool OpenVRSubmit(uint32_t, ITexture*) override { return false; }
    // Writes a compiled module to the shader-module folder, if one is set.
    void WriteShaderModule(ShaderType type, const std::string& name, const std::vector<uint32_t>& code);

private:
    void RetireCompleted(uint64_t completedFence);

    kevk::Instance m_instance;
    kevk::Device m_device;
    std::unique_ptr<kevk::MemoryAllocator> m_allocator;
    VkPipelineCache m_pipelineCache = VK_NULL_HANDLE;
    kevk::Ref<kevk::DescriptorPoolCache> m_descriptorPoolCache;
    // Keeps one submission at a time on the graphics queue, which Vulkan
    // wants used by one thread at a time.
    std::mutex m_submitLock;
    DeferredReleaseQueue m_deferredRelease;
    CommandListRegistry m_registry;
    std::unique_ptr<ExecutionQueue> m_executionQueue;
    VkQueue m_graphicsQueue = nullptr;
    uint32_t m_graphicsFamily = 0xFFFFFFFFu;
    VkQueue m_presentationQueue = nullptr;
    uint32_t m_presentationFamily = 0xFFFFFFFFu;
    kevk::Ref<kevk::SwapChain> m_swapChain;
    std::vector<RefPtr<IRenderContext>> m_renderContexts;
    std::atomic<bool> m_tearingDown{false};
    std::string m_shaderModuleFolder;
    uint32_t m_shaderModulesWritten = 0;
};

struct AdapterVk::DeferredAction
{
    virtual ~DeferredAction() = default;
    virtual void Run() = 0;
};

template <typename F>
void AdapterVk::DeferredReleaseQueue::Push(uint64_t commandList, F&& action)
{
    struct Holder final : DeferredAction
    {
        explicit Holder(F&& f) : function(std::forward<F>(f)) {}
        void Run() override { function(); }
        std::decay_t<F> function;
    };
    PushAction(commandList, std::make_unique<Holder>(std::forward<F>(action)));
}

// Constructs and starts the adapter; null after "[Vulkan] Failed to
// initialize Vulkan adapter".
IAdapter* CreateAdapterVk(const AdapterDesc& desc);
} // namespace ke::graphics
