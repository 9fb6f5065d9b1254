#pragma once

// The single renderer of the process: it owns the graphics adapter and what
// sits between the application and it (the shader file loader, the renderer
// state flags, the render statistics, the camera). The application creates it
// once during video start-up with Create, stores it in the process-wide slot
// (SetRenderer), and at shutdown destroys it and clears the slot; the adapter
// goes last.
//
// Create logs the adapter's capabilities in fixed words; without an adapter
// it logs "Failed to initialize graphics adapter (type {}, debug level {}) -
// ..." and "Failed to initialize renderer" and gives null. The renderer never
// interprets its state flags: effects turn them into shader defines.
//
// Main dispatcher thread only; no locks.

#include "Core/Math/Camera.h"
#include "Core/Math/Matrix.h"
#include "Graphics/Adapter.h"
#include "Graphics/Objects.h"
#include "Graphics/ShaderConstants.h"
#include "Renderer/Context.h"
#include "Renderer/PipelineStateObject.h"
#include "Renderer/ShaderConstantProvider.h"
#include "Renderer/ShaderFileLoader.h"

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ke
{
class AssetLink;
class CommandLine;
} // namespace ke

namespace ke::renderer
{
class Renderer;
class RenderTarget;
class Material;
class Effect;
class MeshManager;
struct VertexBufferView;

// The process-wide slots: the renderer (null until the application stores
// it, null again after shutdown) and the command line given to Create.
Renderer* GetRenderer();
void SetRenderer(Renderer* renderer);
const CommandLine* GetCommandLine();

// The image-based-lighting maps the shaders sample: the second entry's
// "Color0" texture is the irradiance map, the fourth the prefiltered map.
struct IblMaps
{
    std::array<graphics::RefPtr<graphics::Resource>, 4> entries;
};

// Bytes and counts by category name.
struct GpuMemoryReport
{
    std::map<std::string, uint64_t> bytes;
    std::map<std::string, uint64_t> counts;
};

class Renderer
{
public:
    // Null after its lines when the adapter does not start.
    static std::unique_ptr<Renderer> Create(const graphics::AdapterDesc& settings, const std::string& appDataPath,
                                            const CommandLine* commandLine, const bool* suppressDrawing);
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    bool Init(const graphics::AdapterDesc& settings);

    // mips -1 is the full chain; transfer source and destination and sampling
    // are always added to the usage. Null after "Failed to create texture
    // named {}".
    graphics::RefPtr<graphics::ITexture> CreateITexture(graphics::TextureType type, PixelFormat format,
                                                        uint32_t width, uint32_t height, uint32_t depth,
                                                        uint32_t layers, int32_t mips, uint32_t usage,
                                                        const char* name);
    void ReportGpuMemory(GpuMemoryReport& report) const;

    bool HasFlags(uint64_t mask) const { return (stateFlags & mask) != 0; }
    void SetFlags(uint64_t mask) { stateFlags |= mask; }
    void ClearFlags(uint64_t mask) { stateFlags &= ~mask; }
    void SetFlagsTo(uint64_t mask, bool on) { on ? SetFlags(mask) : ClearFlags(mask); }

    bool LoadShaderFile(const std::filesystem::path& path, std::string& out);
    bool LoadShaderFile(const std::filesystem::path& path, const std::string& text, std::string& out);
    bool LoadShaderFile(const std::filesystem::path& path, const std::string& text, std::string& out,
                        std::vector<std::filesystem::path>& includeFiles);

    void SetRenderStatsEnabled(bool on);

    // Views: the mean eye position (row 4 of `eye`) of the top level.
    std::array<float, 3> GetMidEyePosition() const;
    // The current frame's views (the top level): SetViewContext copies the
    // context into slot `index`, growing the level to hold it; UseTwoViews
    // and UseOneView set the number of views.
    void SetViewContext(size_t index, const Context& context);
    void UseTwoViews() { contextStack.back().resize(2); }
    void UseOneView() { contextStack.back().resize(1); }
    // The rectangle of the current view (currentEye): stored in its context,
    // whose pixel size follows the new width; the render objects take their
    // viewport from there. Without a context for that view, no effect.
    void SetViewport(const Context::Viewport& viewport);

    // Render targets made here are kept in renderTargets until removed.
    std::shared_ptr<RenderTarget> CreateRenderTarget(std::string name, uint32_t textureType, uint32_t width,
                                                     uint32_t height, uint32_t layerCount,
                                                     const std::vector<PixelFormat>& formats);
    // Drops the first entry that refers to the target; none, no effect.
    void RemoveRenderTarget(const std::shared_ptr<RenderTarget>& target);
    // Materials made at run time (a material on an effect, or a private copy
    // of a shared one) are kept in materials, which never shrinks, and are
    // counted as "Renderer Materials".
    std::shared_ptr<Material> CreateMaterial(const AssetLink& effectLink, std::string name);
    std::shared_ptr<Material> CloneMaterial(const Material& material, const std::string& name);

    // Later draws go to the target (null: the default target); the adapter's
    // answer.
    bool SetRenderTarget(graphics::IRenderTarget* target);
    // Releases the cached graphics pipelines of the target (none for null);
    // their number. Called before a target is destroyed or remade.
    uint32_t ReleasePipelineStates(graphics::IRenderTarget* target);
    // Draws: the material's effect, the buffer's layout and the current
    // target make the pipeline description; an unchanged description reuses
    // the pipeline without hashing. Skipped without a message for a null
    // material or (buffer draws only) while *suppressDrawing is true; after
    // the material's own line when it has no usable effect; after "Failed to
    // create pipeline" when the adapter makes none.
    void DrawWithEffect(const VertexBufferView& buffer, Material* material, const graphics::DrawCommand* commands,
                        uint64_t count, const TMatrix4<float>& model);
    void Draw(const VertexBufferView& buffer, Material* material, const graphics::DrawCommand& command,
              const TMatrix4<float>& model)
    {
        DrawWithEffect(buffer, material, &command, 1, model);
    }
    // Every index (or every vertex) once.
    void DrawAll(const VertexBufferView& buffer, Material* material, const TMatrix4<float>& model);
    void DrawProceduralInstanced(graphics::PrimitiveTopology topology, Material* material,
                                 const graphics::DrawCommand* commands, uint64_t count, const TMatrix4<float>& model);
    void DrawProcedural(graphics::PrimitiveTopology topology, Material* material, const graphics::DrawCommand& command,
                        const TMatrix4<float>& model);

    // Destroys the provider and its constant buffers while the adapter lives.
    void ReleaseShaderConstantProvider() { shaderConstantProvider.reset(); }

    graphics::AdapterPtr adapter;
    graphics::RefPtr<graphics::IRenderTarget> currentRenderTarget;
    uint64_t stateFlags = 0;
    uint64_t currentEye = 0;
    // One level holding one default context from construction on.
    std::deque<std::vector<Context>> contextStack{std::vector<Context>(1)};
    TMatrix4<float> uiMatrix;
    ShaderFileLoader shaderFileLoader;
    std::unique_ptr<ShaderConstantProvider> shaderConstantProvider; // null until Init succeeds
    GraphicsPipelineStateObject graphicsPso{*this};
    graphics::FrameStatistics renderStats;
    CameraView camera;
    std::string appDataPath;
    std::vector<std::shared_ptr<RenderTarget>> renderTargets;
    std::vector<std::shared_ptr<Material>> materials;
    const bool* suppressDrawing = nullptr;
    // The views of the sun's shadow cascades (one per cascade, written by
    // the application every frame shadows are on).
    std::vector<Context> shadowContexts;
    // Empty until something produces them; the IBL uniforms then bind nothing.
    graphics::RefPtr<graphics::IRenderTarget> brdfLut;
    std::unique_ptr<IblMaps> iblMaps;
    // The generated and imported meshes, cached by their parameters.
    std::unique_ptr<MeshManager> meshManager;

private:
    friend Renderer* GetRenderer();
    friend void SetRenderer(Renderer* renderer);

    Renderer(std::string dataPath, const bool* suppress);
    // The effect's part of the description and the provider's draw state;
    // null (nothing more to do) when the material has no usable effect.
    // Culls back faces (unless the effect overrides the mode) when
    // cullBackFaces holds.
    Effect* PrepareDraw(Material& material, const bool& cullBackFaces, const TMatrix4<float>& model);
    // The effect's shaders, fixed-function state and records into the
    // description, and what a next draw of it may keep.
    void TakeEffectState(Effect& effect);

    // GetRenderer's slot, read inline by the draws: the kept shaders of an
    // effect are valid only for the process's renderer.
    static inline Renderer* processRenderer = nullptr;
    // What the description holds from the effect prepared last: its draw
    // stamp (0: nothing may be kept) under these state flags, taken while
    // this was the process's renderer; and whether it links records, whose
    // contents every draw compares again.
    uint64_t drawnEffectStamp = 0;
    uint64_t drawnStateFlags = 0;
    bool drawnEffectLinksRecords = false;
};
} // namespace ke::renderer
