#pragma once

// The graphics adapter: the one device object through which everything that
// draws reaches the GPU, and its factory.
//
// The renderer makes one adapter per process with CreateAdapter and owns it
// through AdapterPtr. The adapter makes every GPU object (shaders, pipelines,
// samplers, buffers, textures, render targets, acceleration structures),
// owns its render contexts (RenderContext.h), offers shortcuts that record on
// render context 0 with transition mode Transition, presents frames and
// publishes its capabilities, settings and live-object statistics.
//
// Threads: the adapter is made and driven on the main dispatcher thread.
// Objects may be released on any thread: their counts are atomic, the
// live-object registry has its own mutex and the KELog figures guard
// themselves. The statistics arrays are kept without a lock.
//
// Failures: an operation that fails logs one line with the reason and
// answers false, null or 0; nothing here throws. An operation a back end does
// not support answers without effect.
//
// Statistics: every object raises its KELog count by 1 while it lives
// ("Graphics Adapter/Textures Total", "Graphics Adapter/Buffers Total",
// "Graphics Adapter/Acceleration Structures Total", "Graphics
// Adapter/Shaders Total", "Graphics Adapter/Pipelines Total", "Graphics
// Adapter/Render Targets Total", "Graphics Adapter/Samplers Total");
// textures, buffers and acceleration structures also add their byte size to
// "Graphics Adapter/Textures Size Total", "Graphics Adapter/Buffers Size
// Total" and "Graphics Adapter/Acceleration Structures Size Total". The
// figures are exact process-wide sums, so they return to 0 when the last
// object goes, whatever the order of sizes.
//
// Destruction: the adapter's render contexts are released first; every
// object still alive is then reported as an error ("texture not removed,
// name = '{}'", "buffer not removed, ...", and so on) and cut loose.

#include "Core/Image/PixelFormat.h"
#include "Core/Thread/Mutex.h"
#include "Graphics/Enums.h"
#include "Graphics/Fwd.h"
#include "Graphics/Resources.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace ke
{
class SystemWindow;
}

namespace ke::graphics
{
namespace oculus
{
struct TextureSwapChainDesc;
struct MirrorTextureDesc;
} // namespace oculus

namespace detail
{
class Tracking;
}

// The options the application gathers before it makes the adapter. The
// defaults are those of a run with a window.
struct GraphicsOptions
{
    // 0 nothing reaches the API's debugging; 1 object names, debug regions and
    // markers; 2 and more driver validation; above 3 also this layer's own
    // consistency warnings.
    uint8_t debugLevel = 1;
    bool enableRTX = false;
    bool stateCache = true;
    bool forceGLStateRefresh = false;
    bool preferAsyncBufferTransfers = false;
    DepthBufferMode depthBufferMode = DepthBufferMode::None;
    VSyncMode vsyncMode = VSyncMode::Enabled;
    // Hz; the null back end paces Present to it. 0 means no pacing.
    uint32_t refreshRate = 60;
    std::string preferredDevice; // empty: automatic
    // For inspecting what the shaders became: when set, the Vulkan back end
    // writes every module it compiles into this folder (made when missing)
    // as "<n>-<name>.<stage>.spv" (n counts the adapter's modules from 0, the
    // name keeps letters, digits, '-', '_' and '.', stage is glslc's "vert",
    // "frag", ...); a failed write logs FileStream's line and the shader is
    // made all the same. The other back ends ignore it.
    std::string shaderModuleFolder;
};

// The Vulkan handles an OpenXR session binds to, opaque here (VkInstance,
// VkPhysicalDevice, VkDevice and the graphics queue).
struct OpenXRVulkanBinding
{
    void* instance = nullptr;
    void* physicalDevice = nullptr;
    void* device = nullptr;
    uint32_t queueFamilyIndex = 0;
    uint32_t queueIndex = 0;
};

struct AdapterDesc
{
    AdapterType type = AdapterType::Unknown;
    GraphicsOptions options;
    std::vector<std::string> xrInstanceExtensions;
    std::vector<std::string> xrDeviceExtensions;
    SystemWindow* window = nullptr; // non-owning
    void* nativeWindow = nullptr;   // null without a window
    void* nativeInstance = nullptr;
};

inline constexpr size_t kPixelFormatCount = 47;

// Filled by the back end's start-up and constant afterwards.
struct AdapterCaps
{
    uint32_t drawingCommands = 0; // DrawingCommandsFlags
    std::array<bool, kPixelFormatCount> pixelFormatSupported{}; // by PixelFormat value
    bool shaderIncludes = false;
    bool shaderFloat64 = false;
    bool clampToBorder = false;
    bool multiView = false;
    bool multiViewMultisampled = false;
    uint32_t maxMultiViewViews = 0;
    bool immutableBuffers = false;
    int32_t uniformBufferAlignment = 1;
    // -1 means unlimited.
    int32_t maxUniformBlockSize = 0;
    int32_t maxVertexUniformBlocks = 0;
    int32_t maxFragmentUniformBlocks = 0;
    int32_t maxGeometryUniformBlocks = 0;
    int32_t maxComputeUniformBlocks = 0;
    int32_t maxTextureArrayLayers = 0;
};

struct AdapterSettings
{
    uint8_t reserved = 0;       // 1 on the Vulkan and null back ends
    uint8_t rayTracing = 0;     // ray-tracing resources may be made
    uint8_t debugLevel = 0;     // the effective debug level
    uint8_t asyncBufferTransfers = 0; // constant buffers in a ring of 8 frames
};

// Live objects by the type their description starts with.
struct AdapterStatistics
{
    std::array<uint32_t, kTextureTypeCount> textureCount{};
    std::array<uint64_t, kTextureTypeCount> textureBytes{};
    std::array<uint32_t, kBufferTypeCount> bufferCount{};
    std::array<uint64_t, kBufferTypeCount> bufferBytes{};
    std::array<uint32_t, kAccelerationStructureTypeCount> accelerationStructureCount{};
    std::array<uint64_t, kAccelerationStructureTypeCount> accelerationStructureBytes{};
};

struct TextureInfo
{
    std::string name;
    TextureType type = TextureType::Unknown;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t layerCount = 0;
    uint64_t size = 0;
    ITexture* texture = nullptr; // non-owning
};

// All zero when there is no window.
struct SwapChainInfo
{
    uint32_t width = 0;
    uint32_t height = 0;
    PixelFormat format = PixelFormat::Unknown;
};

class IAdapter
{
public:
    // Null while the renderer's statistics are off; the renderer sets it in
    // every render context first, then here.
    FrameStatistics* frameStatistics = nullptr;

    IAdapter(const IAdapter&) = delete;
    IAdapter& operator=(const IAdapter&) = delete;
    virtual ~IAdapter();

    virtual AdapterType GetType() const = 0;
    virtual const AdapterCaps& GetCaps() const;
    virtual const AdapterSettings* GetSettings() const;
    virtual const AdapterStatistics* GetStatistics() const;
    // Appends one entry per live texture, keeping what `out` holds.
    virtual void GetLiveTextures(std::vector<TextureInfo>& out) const;
    virtual void BeginFrame() = 0;

    virtual uint64_t GetRenderContextCount() const = 0;
    // Null for an index at or past the count.
    virtual IRenderContext* GetRenderContext(uint32_t index) = 0;
    virtual IRenderContext* GetRenderContext(uint32_t index) const = 0;

    // Creation: null after one logged line on failure. The caller adopts the
    // result into a RefPtr.
    virtual IShader* CreateShader(const ShaderDesc* desc, const char* source, size_t length, const char* name) = 0;
    // By the description's type (Graphics, Compute, RayTracing); null for
    // any other.
    virtual IPipeline* CreatePipeline(const PipelineDesc* desc, const char* name) = 0;
    virtual ISampler* CreateSampler(const SamplerDesc* desc, const char* name) = 0;
    // With initialData the whole buffer is written from it.
    virtual IBuffer* CreateBuffer(const BufferDesc* desc, const void* initialData, const char* name,
                                  GfxResourceStateTransitionMode mode) = 0;
    // writeFlags: 1 discard the whole buffer, 2 discard the written range, 4
    // no synchronisation.
    virtual bool WriteBuffer(IBuffer* buffer, uint64_t offset, const void* data, uint64_t size,
                             uint32_t writeFlags) = 0;
    virtual bool CopyBuffer(IBuffer* source, uint64_t sourceOffset, IBuffer* destination,
                            uint64_t destinationOffset, uint64_t size) = 0;
    // Returns once the bytes are in dst.
    virtual bool ReadBuffer(IBuffer* buffer, uint64_t offset, uint64_t size, void* dst) = 0;
    // dataFormat is the format of initialData (Unknown: the texture's own);
    // generateMipMaps asks for a full chain when the description has fewer
    // than 2 levels.
    virtual ITexture* CreateTexture(const TextureDesc* desc, PixelFormat dataFormat, const void* initialData,
                                    bool generateMipMaps, const char* name) = 0;
    // levelCount consecutive levels from data, one after another.
    virtual bool WriteTexture(ITexture* texture, const TextureRegion* region, uint32_t firstLevel,
                              uint32_t levelCount, PixelFormat dataFormat, const void* data, uint32_t unused) = 0;
    // Every level from level 0.
    virtual bool WriteTexture(ITexture* texture, const TextureRegion* region, PixelFormat dataFormat,
                              const void* data, uint32_t unused);
    virtual bool ReadTexture(ITexture* texture, const TextureRegion* region, uint32_t firstLevel,
                             uint32_t levelCount, PixelFormat dataFormat, void* dst, uint32_t unused) = 0;
    virtual bool GenerateMipMaps(ITexture* texture) = 0;
    // One attachment per set bit of the description, lowest bit first;
    // attachmentLayers, when given, names per attachment the single layer
    // (cube face) to render into; multiView attaches all layers as views.
    virtual IRenderTarget* CreateRenderTarget(const RenderTargetDesc* desc, ITexture* const* attachments,
                                              const char* name, const uint32_t* attachmentLayers,
                                              bool multiView) = 0;
    // Null means the back buffer.
    virtual bool SetRenderTarget(IRenderTarget* target) = 0;
    virtual bool ClearRenderTarget(IRenderTarget* target, uint64_t attachmentFlags, const ClearValue* values,
                                   GfxResourceStateTransitionMode mode) = 0;
    virtual bool BlitRenderTarget(IRenderTarget* source, const Rect* sourceRect, IRenderTarget* destination,
                                  const Rect* destinationRect, uint64_t attachmentFlags,
                                  GfxResourceStateTransitionMode mode) = 0;
    // Triangle geometries (vertex stream i with index stream i, which may be
    // null) or, without vertex streams, box geometries from the second list.
    virtual IAccelerationStructure* CreateBLAS(const AccelerationStructureDesc* desc,
                                               const VertexStream* const* vertexStreams,
                                               const VertexStream* const* indexOrBoxStreams, uint64_t geometryCount,
                                               IBuffer* transformBuffer, uint64_t transformOffset, bool buildNow,
                                               const char* name) = 0;
    virtual IAccelerationStructure* CreateTLAS(const AccelerationStructureDesc* desc, const void* instances,
                                               uint64_t instanceCount, bool buildNow, const char* name) = 0;
    virtual bool UpdateBLAS(IAccelerationStructure* const* structures, uint64_t count, IBuffer* scratch,
                            uint32_t unused) = 0;
    virtual bool UpdateTLAS(IAccelerationStructure* const* structures, uint64_t count, const void* instances,
                            IBuffer* scratch, uint32_t unused) = 0;
    virtual IBuffer* GenerateShaderBindingTable(IPipeline* rayTracingPipeline, const char* name) = 0;
    virtual void SetViewport(const ViewportState* state) = 0;
    virtual bool BeginRegion(const char* name) = 0;
    virtual bool EndRegion() = 0;
    virtual bool InsertMarker(const char* name) = 0;
    virtual bool Draw(IPipeline* pipeline, IShaderConstantProvider* provider, const IndexStream* indexStream,
                      VertexStream* const* streams, uint64_t streamCount, const DrawCommand* commands,
                      uint64_t commandCount) = 0;
    virtual bool TraceRays(IPipeline* pipeline, IShaderConstantProvider* provider, IBuffer* raygenBuffer,
                           uint64_t raygenOffset, IBuffer* missBuffer, uint64_t missOffset, uint64_t missStride,
                           IBuffer* hitBuffer, uint64_t hitOffset, uint64_t hitStride, IBuffer* callableBuffer,
                           uint64_t callableOffset, uint64_t callableStride, uint32_t width, uint32_t height,
                           uint32_t depth) = 0;
    virtual bool TraceRays(IPipeline* pipeline, IShaderConstantProvider* provider, IBuffer* shaderBindingTable,
                           uint32_t width, uint32_t height, uint32_t depth) = 0;
    // Handle 0 (a failed start) is never complete; never waits.
    virtual bool IsAsyncOperationComplete(uint64_t handle) = 0;
    // False for handle 0, an unknown handle or an expired time-out.
    virtual bool WaitForAsyncOperation(uint64_t handle, uint64_t timeoutNanoseconds) = 0;
    // Context 0, or every context; a failing one is logged ("Failed to flush
    // render context #{}"), the others are still flushed, the result false.
    virtual bool Flush(bool allContexts) = 0;
    virtual bool Finish() = 0;
    // Stores the number of the frame just presented when frameNumber is set.
    virtual bool Present(uint64_t* frameNumber) = 0;
    virtual bool SetSwapInterval(VSyncMode mode);
    // Deletes a GL program name made outside the adapter, with the adapter's
    // context current; false (nothing done) on a back end without GL.
    virtual bool DeleteGLProgram(uint32_t name);
    // The handles of the Vulkan adapter for an OpenXR session; false (the
    // record untouched) on the other back ends and without a device.
    virtual bool OpenXRGetVulkanBinding(OpenXRVulkanBinding& binding);
    // The first requested format that the runtime offers for the XrSession,
    // or Unknown; Unknown on the back ends without OpenXR swap chains.
    virtual PixelFormat OpenXRGetSwapchainFormat(void* session, const std::vector<PixelFormat>& requested);
    // An XrSwapchain of the session with its images as textures, or null
    // (no textures) on a failure and on the back ends without OpenXR.
    virtual void* OpenXRCreateSwapchain(std::vector<RefPtr<ITexture>>& textures, void* session, PixelFormat format,
                                        uint32_t width, uint32_t height, uint32_t samples, uint32_t arraySize);
    // An Oculus swap chain of the session with its images as textures, or
    // null (no textures) on a failure and on the back ends without Oculus.
    virtual void* OculusCreateTextureChain(std::vector<RefPtr<ITexture>>& textures, void* session, bool multiView,
                                           const oculus::TextureSwapChainDesc& desc);
    // An Oculus mirror of the session with its image in *texture (the
    // caller's reference), or null (*texture null).
    virtual void* OculusCreateMirrorTexture(ITexture** texture, void* session, const oculus::MirrorTextureDesc& desc);
    // Hands one eye's colour texture (eye 0 left, else right) to the OpenVR
    // compositor; false on the back ends without OpenVR.
    virtual bool OpenVRSubmit(uint32_t eye, ITexture* texture);
    virtual bool WaitForFrameRenderingIsComplete(uint64_t frameNumber, uint64_t timeoutNanoseconds) = 0;
    // The number of the frame being recorded.
    virtual uint64_t GetFrameNumber() const = 0;
    virtual bool DestroySwapChain() = 0;
    virtual bool RecreateSwapChain(void* nativeWindow, void* nativeInstance) = 0;
    virtual bool QuerySwapChainInfo(SwapChainInfo* out) = 0;
    // The back buffer's rectangle in the given format.
    virtual bool ReadSwapChainImage(const Rect* rect, PixelFormat format, void* dst) = 0;

protected:
    // Zeroed records, uniformBufferAlignment 1, Unknown pixels supported.
    IAdapter();

    AdapterCaps m_caps;
    AdapterSettings m_settings;
    AdapterStatistics m_statistics;

private:
    friend class detail::Tracking;

    // Live shaders by ShaderType (0 to 12), pipelines by type (13 to 16),
    // render targets (17), samplers (18).
    std::array<uint32_t, 19> m_objectCounts{};
    // Guards the live objects: resources register and leave from any thread.
    mutable Mutex m_liveLock;
    std::set<Resource*> m_liveObjects KE_GUARDED_BY(m_liveLock); // ordered by address
};

struct AdapterDeleter
{
    void operator()(IAdapter* adapter) const;
};
using AdapterPtr = std::unique_ptr<IAdapter, AdapterDeleter>;

// The adapter's named debug region around a scope, so a pass is findable in a
// graphics debugger; without an adapter, none.
class ScopedRegion
{
public:
    ScopedRegion(IAdapter* adapter, const char* name) : m_adapter(adapter)
    {
        if (m_adapter)
            m_adapter->BeginRegion(name);
    }
    ~ScopedRegion()
    {
        if (m_adapter)
            m_adapter->EndRegion();
    }
    ScopedRegion(const ScopedRegion&) = delete;
    ScopedRegion& operator=(const ScopedRegion&) = delete;

private:
    IAdapter* m_adapter;
};

// The adapter of the description's type, started, or null: Null builds the
// null back end; GL the OpenGL one (on the window through the registered
// GLContextFactory, or surfaceless without a window, GLContext.h); Vulkan the
// Vulkan one;
// Unknown and D3D give null without a message. A failed start-up is logged by
// the back end, and the half-made adapter is destroyed.
AdapterPtr CreateAdapter(const AdapterDesc& desc);
void DestroyAdapter(IAdapter* adapter);
} // namespace ke::graphics
