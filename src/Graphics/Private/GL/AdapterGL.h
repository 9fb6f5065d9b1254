#pragma once

// AdapterGL: the OpenGL back end. It owns one desktop GL context (on the
// application window through the registered GLContextFactory, or a
// surfaceless EGL one without a window), a state cache, a shader program
// cache and registries of the GL objects it made. It records directly: it
// has no render contexts. Everything runs on the thread that made it.
//
// Start-up logs "Renderer: {}", "Vendor: {}", "Version: {}", publishes the
// "Renderer/Limits/..." values and "Renderer/TypeGL" ("Linux GL"); a failed
// context gives "Failed to initialize OpenGL context" and, from
// CreateAdapterGL, "Failed to initialize OpenGL adapter". At debug level 2
// and more the driver's messages arrive as "[OpenGL] (renderer=...)" lines.
// A graphics pipeline without a vertex shader is refused with "Graphics
// pipeline '{name}' has no vertex shader".
// Destruction deletes what is still registered and reports every GL name
// 0..999 still alive ("texture not removed, ID = {}" and its siblings).

#include "Graphics/Adapter.h"
#include "Graphics/GLContext.h"
#include "Graphics/Private/GL/ConvertGL.h"
#include "Graphics/Private/GL/ObjectsGL.h"
#include "Graphics/Private/GL/ShaderProgramCacheGL.h"
#include "Graphics/Private/GL/StateCacheGL.h"
#include "Graphics/ShaderConstants.h"

#include <array>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ke::graphics
{
struct PrecisionGL
{
    gl::ShaderPrecisionType type;
    int32_t rangeLow;
    int32_t rangeHigh;
    int32_t precision;
};

class AdapterGL final : public IAdapter
{
public:
    AdapterGL();
    ~AdapterGL() override;

    bool Init(const AdapterDesc& desc);
    void InitExtensions();
    void InitCaps();
    uint8_t InitDebugging(uint8_t requested);
    bool CheckResources();

    bool HasExtension(const char* name) const { return m_extensions.count(name) != 0; }
    bool HasAnyExtension(const char* a, const char* b) const { return HasExtension(a) || HasExtension(b); }
    bool IsVersionAtLeast(bool condition, int major, int minor) const;
    bool IsVersionAtMost(bool condition, int major, int minor) const;
    bool IsGLES() const { return false; }
    bool IsDesktopGL() const { return true; }
    void SetObjectLabel(gl::LabelKind kind, uint32_t name, const char* text);

    AdapterType GetType() const override { return AdapterType::GL; }
    void BeginFrame() override;
    uint64_t GetRenderContextCount() const override { return 0; }
    IRenderContext* GetRenderContext(uint32_t) override { return nullptr; }
    IRenderContext* GetRenderContext(uint32_t) const override { return nullptr; }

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
    bool ResizeRenderTarget(RenderTargetGL& target, uint32_t width, uint32_t height);
    bool SetRenderTarget(IRenderTarget* target) override;
    bool ClearRenderTarget(IRenderTarget* target, uint64_t attachmentFlags, const ClearValue* values,
                           GfxResourceStateTransitionMode mode) override;
    bool BlitRenderTarget(IRenderTarget* source, const Rect* sourceRect, IRenderTarget* destination,
                          const Rect* destinationRect, uint64_t attachmentFlags,
                          GfxResourceStateTransitionMode mode) override;
    void SetDrawBuffers(IRenderTarget* target, uint64_t flags);
    IAccelerationStructure* CreateBLAS(const AccelerationStructureDesc*, const VertexStream* const*,
                                       const VertexStream* const*, uint64_t, IBuffer*, uint64_t, bool,
                                       const char*) override
    {
        return nullptr;
    }
    IAccelerationStructure* CreateTLAS(const AccelerationStructureDesc*, const void*, uint64_t, bool,
                                       const char*) override
    {
        return nullptr;
    }
    bool UpdateBLAS(IAccelerationStructure* const*, uint64_t, IBuffer*, uint32_t) override { return false; }
    bool UpdateTLAS(IAccelerationStructure* const*, uint64_t, const void*, IBuffer*, uint32_t) override
    {
        return false;
    }
    IBuffer* GenerateShaderBindingTable(IPipeline*, const char*) override { return nullptr; }
    void SetViewport(const ViewportState* state) override;
    bool BeginRegion(const char* name) override;
    bool EndRegion() override;
    bool InsertMarker(const char* name) override;
    bool Draw(IPipeline* pipeline, IShaderConstantProvider* provider, const IndexStream* indexStream,
              VertexStream* const* streams, uint64_t streamCount, const DrawCommand* commands,
              uint64_t commandCount) override;
    bool TraceRays(IPipeline*, IShaderConstantProvider*, IBuffer*, uint64_t, IBuffer*, uint64_t, uint64_t, IBuffer*,
                   uint64_t, uint64_t, IBuffer*, uint64_t, uint64_t, uint32_t, uint32_t, uint32_t) override
    {
        return false;
    }
    bool TraceRays(IPipeline*, IShaderConstantProvider*, IBuffer*, uint32_t, uint32_t, uint32_t) override
    {
        return false;
    }
    bool IsAsyncOperationComplete(uint64_t) override { return true; }
    bool WaitForAsyncOperation(uint64_t, uint64_t) override { return true; }
    bool Flush(bool allContexts) override;
    bool Finish() override;
    bool Present(uint64_t* frameNumber) override;
    bool SetSwapInterval(VSyncMode mode) override;
    bool DeleteGLProgram(uint32_t name) override;
    bool WaitForFrameRenderingIsComplete(uint64_t frameNumber, uint64_t timeoutNanoseconds) override;
    uint64_t GetFrameNumber() const override { return m_frameNumber; }
    bool DestroySwapChain() override { return true; }
    bool RecreateSwapChain(void*, void*) override { return true; }
    bool QuerySwapChainInfo(SwapChainInfo* out) override;
    bool ReadSwapChainImage(const Rect* rect, PixelFormat format, void* dst) override;

    // VR hand-over. The Oculus and OpenVR hooks call the runtime tables of
    // OculusRuntime.h and OpenVRRuntime.h. The OpenXR hooks take an XrSession; the loader's failures are logged
    // as "XR error: {}" and give Unknown or null. The swap-chain textures
    // wrap the runtime's images and never delete them.
    void* OculusCreateMirrorTexture(ITexture** texture, void* session,
                                    const oculus::MirrorTextureDesc& desc) override;
    void* OculusCreateTextureChain(std::vector<RefPtr<ITexture>>& textures, void* session, bool multiView,
                                   const oculus::TextureSwapChainDesc& desc) override;
    bool OpenVRSubmit(uint32_t eye, ITexture* texture) override;
    PixelFormat OpenXRGetSwapchainFormat(void* session, const std::vector<PixelFormat>& requested) override;
    void* OpenXRCreateSwapchain(std::vector<RefPtr<ITexture>>& textures, void* session, PixelFormat format,
                                uint32_t width, uint32_t height, uint32_t samples, uint32_t arraySize) override;

    // The draw path's helpers.
    bool BindConstant(UniformGL& uniform, IShaderConstantProvider& provider);
    bool BindConstantGroup(const UniformBlockGL& block, ShaderProgramGL& program, IShaderConstantProvider& provider);
    bool BindVertexData(const ShaderProgramGL& program, VertexStream* const* streams, uint64_t count,
                        uint32_t vertexOffset, uint32_t instanceOffset);

    // Destroy hooks of the objects.
    void ShaderDestroyed(ShaderGL& shader);
    void SamplerDestroyed(SamplerGL& sampler);
    void BufferDestroyed(BufferGL& buffer);
    void TextureDestroyed(TextureGL& texture);
    void RenderTargetDestroyed(RenderTargetGL& target);
    void PipelineReleased(GraphicsPipelineGL& pipeline);

    StateCacheGL& GetStateCache() { return *m_stateCache; }
    ShaderProgramCacheGL& GetProgramCache() { return *m_programCache; }
    FrameStatistics* Statistics() const { return frameStatistics; }
    uint8_t GetDebugLevel() const { return m_settings.debugLevel; }
    void GrowScratch(size_t bytes);
    // Uploads the combined plain writes still held (for at most two
    // buffers); every operation that may read a buffer, and every sync
    // point, calls it first.
    void FlushPendingWrite();

    int32_t maxLabelLength = 0;
    int32_t maxDebugMessageLength = 0;
    int32_t maxTextureUnits = 0;
    int32_t maxUniformBufferBindings = 0;
    int32_t maxStorageBufferBindings = 0;
    int32_t maxVertexAttribs = 0;

private:
    uint64_t DefaultAttachments() const { return m_defaultAttachments; }
    static void OGLDebugCallback(uint32_t source, uint32_t type, uint32_t id, uint32_t severity, int32_t length,
                                 const char* message, const void* user);
    friend struct DebugCallbackAccess;
    struct PendingWrite;
    // Takes a small plain write into the buffer's pending run when it
    // continues that run or starts a new one (an old run uploaded first);
    // false for a write too large to be worth holding.
    bool CombineWrite(BufferGL& buffer, uint64_t offset, const void* data, uint64_t size);
    // A copy whose whole source range is held in a pending run, into a
    // buffer that takes held writes: the bytes become the destination's run
    // and no GL call is made. False (nothing done) for any other copy.
    bool CopyHeldBytes(BufferGL& source, uint64_t sourceOffset, BufferGL& destination, uint64_t destinationOffset,
                       uint64_t size);
    // The run held for the buffer, or null.
    PendingWrite* PendingFor(const BufferGL& buffer);
    // A run for the buffer, which has none: a free one, else the other
    // buffer's run uploaded and taken over (never `keep`).
    PendingWrite& NewRun(BufferGL& buffer, uint64_t offset, const PendingWrite* keep);
    void Flush(PendingWrite& run);
    void CountWrite(FrameStatistics& statistics, const BufferGL& buffer, uint64_t size);

    std::unique_ptr<IGLContext> m_context;
    std::unordered_set<std::string> m_extensions;
    int32_t m_versionMajor = 0;
    int32_t m_versionMinor = 0;
    bool m_forceStateRefresh = false;
    std::unordered_map<ShaderType, std::vector<PrecisionGL>> m_precisions;
    uint64_t m_defaultAttachments = 0;
    uint64_t m_defaultDrawBuffers = ~0ull;
    std::unique_ptr<StateCacheGL> m_stateCache;
    std::unique_ptr<ShaderProgramCacheGL> m_programCache;
    RefPtr<IRenderTarget> m_renderTarget;
    std::map<uint64_t, void*> m_frameFences; // GLsync by frame number
    uint64_t m_frameNumber = 0;
    uint32_t m_vertexArray = 0;
    std::vector<bool> m_claimed;
    std::vector<uint8_t> m_scratch;
    std::string m_shaderVersion = "#version 330 core\n";
    std::unordered_set<ShaderGL*> m_shaders;
    std::unordered_set<SamplerGL*> m_samplers;
    std::unordered_set<TextureGL*> m_textures;
    std::unordered_set<BufferGL*> m_buffers;
    // Consecutive small plain writes to one buffer, held back and uploaded
    // as one sub-data call: appends of a few bytes each would otherwise pay
    // the driver's whole upload path every time. Nothing reads a buffer but
    // through this adapter, which flushes the runs before any such read.
    // Two buffers may hold a run each, so that a copy from a held run into a
    // new buffer (a stream growing after its appends) stays held too; a run
    // is always the newest content of its bytes. A run without a buffer is
    // free and keeps its storage for the next.
    struct PendingWrite
    {
        BufferGL* buffer = nullptr;
        uint64_t offset = 0;
        std::vector<uint8_t> bytes;
    };
    std::array<PendingWrite, 2> m_pendingWrites;
};

IAdapter* CreateAdapterGL(const AdapterDesc& desc);

// GL_STATIC_DRAW, GL_DYNAMIC_DRAW, GL_STREAM_DRAW; anything else logs and
// gives GL_DYNAMIC_DRAW.
uint32_t GetBufferUsageGL(ResourceUsage usage);

// Checks GLSL source with glslang; on false `error` holds glslang's log.
bool ValidateShader(std::string& error, ShaderType type, const char* const* strings, int count);

// The seven strings of the GLES check of a shader's source: the version line
// ("#version 300 es\n" or "#version 320 es\n"), the separate-objects
// extension, "#define KE_SHADER_GLES\n", the stage define, the
// clamp-to-border define, the common preamble, the source.
std::array<const char*, 7> AssembleGLESSource(const char* versionLine, ShaderType type, bool clampToBorder,
                                              const char* source);

// The context without a window: surfaceless EGL, no default framebuffer.
std::unique_ptr<IGLContext> CreateSurfacelessGLContext(const GLContextRequest& request);
} // namespace ke::graphics
