/*
 * Owns the graphics adapter and the objects made through it, and gives the rest of the program one
 * place to create textures, materials and render targets. Create constructs the renderer and runs
 * Init, which makes the adapter and then the shader constant provider; until Init succeeds, both
 * may be null. Per-view contexts live in a stack whose top level is read and written by the view
 * methods, so a level must have been pushed before they are called. Destruction runs the other
 * way, with the adapter going last.
 */
#include "Renderer/Renderer.h"

#include "Core/Image/PixelFormat.h"
#include "Core/System/Log.h"
#include "Graphics/RenderContext.h"
#include "Renderer/Effect.h"
#include "Renderer/Material.h"
#include "Renderer/MeshManager.h"
#include "Renderer/RenderTarget.h"
#include "Renderer/RendererEnums.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace ke::renderer
{
namespace
{
// Borrowed from the caller of Renderer::Create, so it must stay alive as long as GetCommandLine is
// used.
const CommandLine* gCommandLine = nullptr;

std::filesystem::path DefaultShaderRoot()
{
    return std::filesystem::path(std::filesystem::path("Shaders").generic_string());
}

const char* YesNo(bool value)
{
    return value ? "yes" : "no";
}

void AddCategory(GpuMemoryReport& report, const std::string& key, uint64_t bytes, uint64_t count)
{
    // Empty categories get no row. The sums are added to what the report already holds, so a
    // caller can gather several sources in one report.
    if (bytes == 0 && count == 0)
        return;
    report.bytes[key] += bytes;
    report.counts[key] += count;
}
} // namespace

Renderer* GetRenderer()
{
    return Renderer::processRenderer;
}

void SetRenderer(Renderer* renderer)
{
    // Stores the pointer without owning it. Create does not register the renderer it makes, so its
    // owner has to call this, and null means that there is none.
    Renderer::processRenderer = renderer;
}

const CommandLine* GetCommandLine()
{
    return gCommandLine;
}

// The mesh manager receives `this` while the adapter is still null, because the adapter is made
// only in Init.
Renderer::Renderer(std::string dataPath, const bool* suppress)
    : shaderFileLoader({DefaultShaderRoot()}),
      camera({0.0f, 0.0f, 0.0f}, {5.0f, 2.0f, 15.0f}, CameraProjection(0.1f, 10000.0f, 75.0f, 1.0f)),
      appDataPath(std::move(dataPath)), suppressDrawing(suppress), meshManager(std::make_unique<MeshManager>(this))
{
}

Renderer::~Renderer()
{
    // Everything that holds adapter objects goes before the adapter.
    materials.clear();
    renderTargets.clear();
    brdfLut.Reset();
    iblMaps.reset();
    // Cached pipelines hold their shaders and target, so the cache is emptied before the effect
    // shaders are released.
    graphicsPso.ReleaseAll();
    shaderConstantProvider.reset();
    currentRenderTarget = nullptr;
    ReleaseLoadedEffectShaders();
    // Must run while the adapter still exists, since it does nothing without one: it takes the
    // address of renderStats out of the adapter and its contexts. The constant provider is already
    // gone, which the call allows for.
    SetRenderStatsEnabled(false);
    adapter.reset();
}

std::unique_ptr<Renderer> Renderer::Create(const graphics::AdapterDesc& settings, const std::string& appDataPath,
                                           const CommandLine* commandLine, const bool* suppressDrawing)
{
    gCommandLine = commandLine;
    std::unique_ptr<Renderer> renderer(new Renderer(appDataPath, suppressDrawing));
    // On failure the unique pointer destroys the partly set up renderer, so the destructor has to
    // cope with a null adapter and a null constant provider.
    if (renderer->Init(settings))
        return renderer;
    KE_LOG_ERROR("Failed to initialize renderer");
    return nullptr;
}

bool Renderer::Init(const graphics::AdapterDesc& settings)
{
    // The old adapter is released first, so that two never exist at once.
    adapter.reset();
    adapter = graphics::CreateAdapter(settings);
    if (!adapter)
    {
        KE_LOG_ERROR("Failed to initialize graphics adapter (type {}, debug level {}) - the adapter's own errors "
                     "above say why; rerun with --render-device-dbglvl 2 for driver-level detail",
                     KETypeEnumName<graphics::AdapterType>(static_cast<int32_t>(settings.type)),
                     settings.options.debugLevel);
        return false;
    }
    KE_LOG_INFO("Pixel formats supported by the initialized render device: ");
    const graphics::AdapterCaps& caps = adapter->GetCaps();
    for (size_t format = 0; format < graphics::kPixelFormatCount; ++format)
        KE_LOG_INFO("  {}: {}", pixelformat::GetName(static_cast<PixelFormat>(format)),
                    YesNo(caps.pixelFormatSupported[format]));
    KE_LOG_INFO("Multi view rendering supported: {}", caps.multiView);
    if (caps.multiView)
        KE_LOG_INFO("Multi view rendering max views: {}", caps.maxMultiViewViews);
    // Prints "(none)" when no bit is set; otherwise the names follow in the next message.
    KE_LOG_INFO("Supported drawing commands: {}", caps.drawingCommands == 0 ? "(none)" : "");
    KE_LOG_INFO("{}", KETypeCreateStringFromFlags<graphics::DrawingCommandsFlags>(caps.drawingCommands, ' '));
    KE_LOG_INFO("Immutable buffer: {}", caps.immutableBuffers);
    // Made last, once the adapter is known to exist.
    shaderConstantProvider = std::make_unique<ShaderConstantProvider>(*this);
    return true;
}

graphics::RefPtr<graphics::ITexture> Renderer::CreateITexture(graphics::TextureType type, PixelFormat format,
                                                              uint32_t width, uint32_t height, uint32_t depth,
                                                              uint32_t layers, int32_t mips, uint32_t usage,
                                                              const char* name)
{
    graphics::TextureDesc desc;
    desc.type = type;
    desc.format = format;
    desc.width = width;
    desc.height = height;
    desc.depth = depth;
    // Callers count cubes while the adapter counts faces: 1 cube gives 6 layers, 2 cubes give 12.
    desc.layerCount = type == graphics::TextureType::TextureCube ? layers * 6 : layers;
    // A count of -1 asks for the full chain down to one texel. For 1024 x 512 the larger side has
    // a bit width of 11, giving 11 levels from 1024 to 1. The 1u keeps the result at 1 or more
    // even for zero sizes.
    desc.mipCount = mips == -1 ? static_cast<uint32_t>(std::bit_width(std::max({width, height, 1u})))
                               : static_cast<uint32_t>(mips);
    // The three lowest usage bits are set on every texture made here, whatever the caller passes.
    desc.usage = usage | 7u;
    graphics::RefPtr<graphics::ITexture> texture(
        adapter->CreateTexture(&desc, PixelFormat::Unknown, nullptr, false, name));
    // The failure is only logged; callers get a null reference and have to test it, as
    // RenderTarget::Create does.
    if (!texture)
        KE_LOG_ERROR("Failed to create texture named {}", name ? name : "");
    return texture;
}

void Renderer::ReportGpuMemory(GpuMemoryReport& report) const
{
    // These names are matched to the adapter's statistics by position alone, so each table must
    // keep the order and length of the arrays it labels.
    static const char* const kTextureNames[] = {"Unknown", "1D",   "1D Array", "2D",
                                                "2D Array", "3D", "Cube",     "Cube Array"};
    static const char* const kBufferNames[] = {"Unknown", "Vertex",  "Index",
                                               "Constant", "Storage", "Shader Binding Table",
                                               "Auto"};
    static const char* const kStructureNames[] = {"Unknown", "Top Level", "Bottom Level"};
    if (const graphics::AdapterStatistics* stats = adapter ? adapter->GetStatistics() : nullptr)
    {
        for (size_t i = 0; i < std::size(kTextureNames); ++i)
            AddCategory(report, std::string("GPU Textures (").append(kTextureNames[i]).append(")"),
                        stats->textureBytes[i], stats->textureCount[i]);
        for (size_t i = 0; i < std::size(kBufferNames); ++i)
            AddCategory(report, std::string("GPU Buffers (").append(kBufferNames[i]).append(")"),
                        stats->bufferBytes[i], stats->bufferCount[i]);
        for (size_t i = 0; i < std::size(kStructureNames); ++i)
            AddCategory(report, std::string("GPU Accel Structures (").append(kStructureNames[i]).append(")"),
                        stats->accelerationStructureBytes[i], stats->accelerationStructureCount[i]);
    }
    // The category is reported also when no material was made.
    uint64_t materialBytes = 0;
    for (const std::shared_ptr<Material>& material : materials)
        materialBytes += material->GetMemoryUsage();
    report.bytes["Renderer Materials"] += materialBytes;
    report.counts["Renderer Materials"] += materials.size();
}

bool Renderer::LoadShaderFile(const std::filesystem::path& path, std::string& out)
{
    return shaderFileLoader.Expand(path, out);
}

bool Renderer::LoadShaderFile(const std::filesystem::path& path, const std::string& text, std::string& out)
{
    return shaderFileLoader.Expand(path, text, out);
}

bool Renderer::LoadShaderFile(const std::filesystem::path& path, const std::string& text, std::string& out,
                              std::vector<std::filesystem::path>& includeFiles)
{
    return shaderFileLoader.Expand(path, text, out, includeFiles);
}

void Renderer::SetViewContext(size_t index, const Context& context)
{
    // Writes to the top level only. Views may be set in any order: index 1 on an empty level makes
    // two contexts, and slot 0 stays default until it is set.
    std::vector<Context>& views = contextStack.back();
    if (views.size() <= index)
        views.resize(index + 1);
    views[index] = context;
}

void Renderer::SetViewport(const Context::Viewport& viewport)
{
    std::vector<Context>& views = contextStack.back();
    // Ignored when the current eye has no context yet; unlike SetViewContext this does not grow
    // the level.
    if (currentEye < views.size())
        views[currentEye].SetViewport(viewport);
}

std::array<float, 3> Renderer::GetMidEyePosition() const
{
    std::array<float, 3> sum{0.0f, 0.0f, 0.0f};
    const std::vector<Context>& views = contextStack.back();
    for (const Context& view : views)
    {
        // Row 3 of the eye matrix holds the position. The result is the plain mean over the views:
        // eyes at x = -0.5 and x = 1.5 give 0.5.
        sum[0] += view.eye(3, 0);
        sum[1] += view.eye(3, 1);
        sum[2] += view.eye(3, 2);
    }
    const auto count = static_cast<float>(views.size());
    return {sum[0] / count, sum[1] / count, sum[2] / count};
}

std::shared_ptr<RenderTarget> Renderer::CreateRenderTarget(std::string name, uint32_t textureType, uint32_t width,
                                                           uint32_t height, uint32_t layerCount,
                                                           const std::vector<PixelFormat>& formats)
{
    std::shared_ptr<RenderTarget> target =
        RenderTarget::Create(*this, std::move(name), textureType, width, height, layerCount, formats);
    // The renderer keeps a reference of its own, so a target the caller drops lives on until
    // RemoveRenderTarget or the destructor.
    if (target)
        renderTargets.push_back(target);
    return target;
}

void Renderer::RemoveRenderTarget(const std::shared_ptr<RenderTarget>& target)
{
    // Drops only the renderer's reference; other holders keep the target alive. A target that is
    // not listed is ignored, so removing one twice does no harm.
    const auto found = std::find(renderTargets.begin(), renderTargets.end(), target);
    if (found != renderTargets.end())
        renderTargets.erase(found);
}

std::shared_ptr<Material> Renderer::CreateMaterial(const AssetLink& effectLink, std::string name)
{
    // The list shares ownership, and this file takes nothing out of it before the destructor, so a
    // material stays alive and counted in the memory report after its users let go.
    materials.push_back(std::make_shared<Material>(effectLink, std::move(name)));
    return materials.back();
}

std::shared_ptr<Material> Renderer::CloneMaterial(const Material& material, const std::string& name)
{
    materials.push_back(std::shared_ptr<Material>(material.Clone(name)));
    return materials.back();
}

bool Renderer::SetRenderTarget(graphics::IRenderTarget* target)
{
    // Recorded before the adapter is asked, so currentRenderTarget changes even when the adapter
    // answers false.
    currentRenderTarget = graphics::RefPtr<graphics::IRenderTarget>(target);
    return adapter->SetRenderTarget(target);
}

uint32_t Renderer::ReleasePipelineStates(graphics::IRenderTarget* target)
{
    // Cached pipelines hold the target they were made for, so it cannot be freed until they are
    // dropped.
    return graphicsPso.ReleaseTarget(target);
}

void Renderer::SetRenderStatsEnabled(bool on)
{
    if (!adapter)
        return;
    // Counters restart only on the step from off to on; enabling twice keeps the running counts.
    // Switching off leaves the last values readable.
    if (on && adapter->frameStatistics == nullptr)
        renderStats = graphics::FrameStatistics{};
    graphics::FrameStatistics* target = on ? &renderStats : nullptr;
    // Each render context has its own pointer to the record, so all are switched together with the
    // adapter; null contexts are skipped.
    for (uint32_t i = 0; i < adapter->GetRenderContextCount(); ++i)
        if (graphics::IRenderContext* context = adapter->GetRenderContext(i))
            context->frameStatistics = target;
    adapter->frameStatistics = target;
    // Null before Init has finished and again during destruction.
    if (shaderConstantProvider)
        shaderConstantProvider->SetStatistics(target);
}
} // namespace ke::renderer
