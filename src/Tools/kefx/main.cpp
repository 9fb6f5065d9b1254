// kefx: the renderer's effect pipeline from the command line, over one asset
// folder.
//
//   kefx expand DIR FILE
//       prints FILE (relative to DIR) with its includes expanded; includes
//       resolve next to the including file, then under DIR/Shaders.
//   kefx compile DIR EFFECT [--flags NAME,NAME...] [--render-device Null|GL|Vulkan]
//                [--effect-defines<n> 'pattern;line;...'] [--draw OUT.png]
//       loads the effect asset named EFFECT, sets the renderer state flags
//       and prints the renderer-state key, its define block, each text handed
//       to the adapter and the compile statistics, then asks again and prints
//       the statistics once more. --draw renders a full-screen triangle with
//       the compiled shaders into a 64 x 64 target and saves it, top row
//       first, as a PNG file.
//
// Exit status 0 on success, 1 when a step failed (its log lines say why), 2
// for a bad command line.

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/Lua/CoreTypes.h"
#include "Core/Math/CommandLine.h"
#include "Core/Misc/StringUtils.h"
#include "Core/System/LogSetup.h"
#include "Core/XNode/XNode.h"
#include "Graphics/GraphicsTypes.h"
#include "Graphics/Objects.h"
#include "Graphics/ShaderConstants.h"
#include "Renderer/Effect.h"
#include "Renderer/Renderer.h"
#include "Renderer/RendererEnums.h"
#include "Tools/Common/ToolAdapter.h"
#include "Tools/Common/ToolArguments.h"
#include "Tools/Common/ToolPicture.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ke
{
namespace
{
using namespace graphics;

// One side length serves the texture, the render target, the viewport and the saved picture, which
// have to agree for the triangle to fill the whole image.
constexpr uint32_t kDrawSize = 64;

int Usage()
{
    std::fputs("kefx expand DIR FILE\n"
               "kefx compile DIR EFFECT [--flags A,B] [--render-device Null|GL|Vulkan] [--draw OUT.png]\n",
               stderr);
    return 2;
}

// The triangle's shaders declare no uniforms; anything asked is refused.
class NoConstants final : public IShaderConstantProvider
{
public:
    bool QueryShaderConstant(const ShaderConstantRecord&, GfxShaderResourceType, uint32_t, bool&, void*) override
    {
        return false;
    }
    bool QueryConstantBuffer(uint32_t, uint32_t, GfxUpdateFrequency, bool&, IBuffer*&, uint32_t&) override
    {
        return false;
    }
};

// Registers the folder as an asset source and returns the same spelling of it that was registered,
// so paths built on the result share its root. The path is made absolute, normalised and written
// with forward slashes, then loses its trailing slashes: run in /w, "a/../fx//" becomes "/w/fx".
// The size test keeps a lone "/" from shrinking to nothing.
std::filesystem::path AddFolder(const std::string& folder)
{
    const std::filesystem::path root = std::filesystem::absolute(folder).lexically_normal();
    std::string text = root.generic_string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    Assets::AddSource(text, "kefx", false, true, true, true);
    return std::filesystem::path(text);
}

// The text is written by its length, with no newline added, and is written even when the expansion
// failed; the exit status alone tells the two apart. An absolute FILE replaces the root in the
// join, as std::filesystem defines it.
int Expand(const std::string& folder, const std::string& file)
{
    const std::filesystem::path root = AddFolder(folder);
    renderer::ShaderFileLoader loader({root / "Shaders"});
    std::string out;
    const bool expanded = loader.Expand(root / file, out);
    std::fwrite(out.data(), 1, out.size(), stdout);
    return expanded ? 0 : 1;
}

// The name is compared first, so assets with other names are not loaded by this search. A match
// that fails to load, or whose object turns out to be of another type, does not end the loop; a
// later asset of that name can still be found. The type test has to stay ahead of the cast,
// because the object is reached through an untyped pointer. The returned copy shares ownership of
// the effect.
std::shared_ptr<renderer::Effect> FindEffect(const std::string& name)
{
    for (const auto& asset : Assets::GetAssetsByType(renderer::kEffectTypeId))
        if (asset->name == name && asset->EnsureLoaded() && asset->object.GetType() == renderer::kEffectTypeId)
            return *static_cast<const std::shared_ptr<renderer::Effect>*>(asset->object.GetObject());
    return nullptr;
}

// Builds the texture, the target around it and a pipeline for that target, in this order because
// each needs the one before. The references release them in the reverse order on return, whichever
// step gave up. The shaders are borrowed and must outlive the call.
bool Draw(IAdapter& adapter, IShader* vertex, IShader* fragment, const std::string& output)
{
    TextureDesc desc;
    desc.type = TextureType::Texture2D;
    desc.format = PixelFormat::RGBA8888;
    desc.width = desc.height = kDrawSize;
    desc.mipCount = 1;
    // The texture is drawn into and its pixels are read back afterwards, so it needs both the
    // attachment and the transfer source usage.
    desc.usage = Bits(GfxITextureUsage::UsageColorAttachmentBIT) | Bits(GfxITextureUsage::UsageSampledBIT) |
                 Bits(GfxITextureUsage::UsageTransferSrcBIT);
    RefPtr<ITexture> texture(adapter.CreateTexture(&desc, PixelFormat::Unknown, nullptr, false, "kefx target"));
    if (!texture)
        return false;
    RenderTargetDesc targetDesc{kDrawSize, kDrawSize, 1, 0, Bits(RTAttachmentFlags::Color0)};
    ITexture* attachments[] = {texture.Get()};
    RefPtr<IRenderTarget> target(adapter.CreateRenderTarget(&targetDesc, attachments, "kefx target", nullptr, false));
    if (!target)
        return false;

    GraphicsPipelineDesc graphics;
    graphics.vertexShader = vertex;
    graphics.fragmentShader = fragment;
    graphics.renderTarget = target.Get();
    graphics.attachmentMask = Bits(RTAttachmentFlags::Color0);
    // Without culling the triangle shows whichever way round the vertex shader winds its corners.
    graphics.rasterizer.cullMode = CullMode::None;
    const PipelineDesc pipelineDesc{GfxIPipelineType::Graphics, &graphics};
    RefPtr<IPipeline> pipeline(adapter.CreatePipeline(&pipelineDesc, "kefx triangle"));
    if (!pipeline)
        return false;

    adapter.BeginFrame();
    if (!adapter.SetRenderTarget(target.Get()))
        return false;
    ViewportState viewport;
    viewport.viewport = {0, 0, static_cast<int32_t>(kDrawSize), static_cast<int32_t>(kDrawSize)};
    adapter.SetViewport(&viewport);
    NoConstants provider;
    // Three vertices and no vertex buffer: the vertex shader has to produce the corners from the
    // vertex index.
    const DrawCommand triangle{0, 3, 0, 0, 0};
    if (!adapter.Draw(pipeline.Get(), &provider, nullptr, nullptr, 0, &triangle, 1))
        return false;
    // The target is unbound and the recorded work flushed before the texture is read; saving
    // earlier could find the picture not yet drawn.
    adapter.SetRenderTarget(nullptr);
    adapter.Flush(true);

    return SaveTexturePicture(adapter, texture.Get(), kDrawSize, output);
}

// The numbers come from the Effect class and not from one effect, so two calls are compared by
// their difference: the same count twice means nothing was compiled in between.
void PrintStats(const char* when)
{
    const auto [count, seconds] = renderer::Effect::GetCompileStats();
    std::printf("%s: %llu compiles, %.6f s\n", when, static_cast<unsigned long long>(count), seconds);
}

int CompileWith(const CommandLine& commandLine, const AdapterDesc& desc, const std::filesystem::path& root,
                const std::string& effectName);

// The tool adapter lives in this function's frame and the renderer in that of CompileWith, so the
// renderer is gone before the adapter is. A nonzero result of Prepare becomes the exit status
// unchanged.
int Compile(const CommandLine& commandLine, const std::string& folder, const std::string& effectName)
{
    const std::filesystem::path root = AddFolder(folder);
    AdapterDesc desc;
    ToolAdapter adapter("kefx");
    if (const int failed = adapter.Prepare(commandLine, desc))
        return failed;
    return CompileWith(commandLine, desc, root, effectName);
}

// The status starts as failure and turns to 0 when each source of the effect has compiled; a
// failed drawing sets it back to 1. The early branches for a missing or unready effect therefore
// only have to print their message.
int CompileWith(const CommandLine& commandLine, const AdapterDesc& desc, const std::filesystem::path& root,
                const std::string& effectName)
{
    // Drops any problem logged so far, so that the failure line below names one from starting the
    // renderer.
    TakeFirstLoggedProblem();
    std::unique_ptr<renderer::Renderer> renderer =
        renderer::Renderer::Create(desc, root.generic_string(), &commandLine, nullptr);
    if (!renderer)
    {
        PrintToolFailure("kefx", "start a renderer for", effectName);
        return 1;
    }
    // Registers a plain pointer; the unique_ptr above keeps the ownership. From here on the
    // function must reach the reset at its end, or the global pointer would outlast the renderer.
    renderer::SetRenderer(renderer.get());
    // The inner block ends this function's hold on the effect while the renderer is still
    // registered and alive.
    int status = 1;
    {
        // Has to come before the key is computed, since the key is built from the renderer's
        // flags. "A,B" is split into two flag names; without the option the renderer keeps the
        // flags it started with.
        if (const std::string* flags = commandLine.FindOption("flags"))
            renderer->SetFlags(KETypeGetFlagsFromEnumList<renderer::RendererStateFlags>(SplitString(*flags, ",")));
        const std::shared_ptr<renderer::Effect> effect = FindEffect(effectName);
        if (!effect)
            std::fprintf(stderr, "kefx: no effect asset named '%s'\n", effectName.c_str());
        else
        {
            effect->InitAfterLoad();
            if (!effect->ready)
                std::fprintf(stderr, "kefx: effect '%s' is not ready\n", effectName.c_str());
            else
            {
                // The same key yields the define block and each printed shader text, so the output
                // describes one single state.
                const uint64_t key = effect->StateKey(renderer->stateFlags);
                std::printf("key 0x%llx\n", static_cast<unsigned long long>(key));
                std::printf("defines:\n%s", renderer::Effect::GetStateDefines(key).c_str());
                for (const auto& [stage, source] : effect->sources)
                    std::printf("--- %s ---\n%s\n", ShaderStageToString(stage),
                                effect->BuildShaderText(key, source).c_str());
                bool compiled = true;
                // Emptied once more, so that a compile failure is not explained by a problem
                // logged while loading.
                TakeFirstLoggedProblem();
                // GetShader stands left of the && so that it runs for each source even after one
                // has failed. With the operands swapped, a failure in the first stage would leave
                // the later ones unrequested, and their errors and compile counts would be
                // missing.
                for (const auto& entry : effect->sources)
                    compiled = effect->GetShader(static_cast<int>(entry.first)) != nullptr && compiled;
                if (!compiled)
                    PrintToolFailure("kefx", "compile effect", effectName);
                PrintStats("first request");
                // Asks again for shaders the loop has already requested, so the second statistics
                // show whether a repeated request costs a compile.
                IShader* vertex = effect->GetShader(static_cast<int>(ShaderType::Vertex));
                IShader* fragment = effect->GetShader(static_cast<int>(ShaderType::Fragment));
                PrintStats("second request");
                status = compiled ? 0 : 1;
                if (compiled)
                    if (const std::string* output = commandLine.FindOption("draw"))
                    {
                        // Drawing needs both stages; the null tests come first, so an effect
                        // lacking one of them is reported as a failed drawing.
                        if (vertex == nullptr || fragment == nullptr || !Draw(*renderer->adapter, vertex, fragment, *output))
                        {
                            std::fprintf(stderr, "kefx: drawing into '%s' failed\n", output->c_str());
                            status = 1;
                        }
                    }
            }
        }
    }
    // Unregisters the renderer before the unique_ptr destroys it on return.
    renderer::SetRenderer(nullptr);
    return status;
}
} // namespace
} // namespace ke

// The types are registered before the command line is handled because flag names are turned into
// values through the registered enums. The status stays 2 unless a subcommand matches with exactly
// two operands, so a surplus operand also ends in the usage text.
int main(int argc, char** argv)
{
    RegisterCoreTypes();
    ke::graphics::RegisterGraphicsTypes();
    ke::renderer::RegisterRendererTypes();
    ke::InitLogger("kefx", ke::CoreMessageLevel::Info, true, ke::CoreMessageLevel::Info);
    const ke::CommandLine commandLine(ke::ToolArgumentText(argc, argv), argv[0]);
    const auto& positional = commandLine.GetPositionalArguments();
    int status = 2;
    if (positional.size() == 3 && positional[0] == "expand")
        status = ke::Expand(positional[1], positional[2]);
    else if (positional.size() == 3 && positional[0] == "compile")
        status = ke::Compile(commandLine, positional[1], positional[2]);
    else
        ke::Usage();
    ke::ShutdownLogger();
    std::fflush(stdout);
    return status;
}
