/*
 * Draws a textured quad through the renderer into a small off-screen target, prints counters about
 * constant buffers and pipelines, and can save the picture. Draw prepares the adapter and DrawWith
 * runs the rest: MakeAssets writes a chain of asset files and loads the material back from its
 * file, MakeQuad fills the vertex buffer, and the frames are drawn with both. Failures after the
 * renderer exists fall through to one common cleanup, whose order matters: material and assets
 * first, then the renderer's global pointer.
 */
#include "Tools/kedraw/Kedraw.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FileStream.h"
#include "Core/Image/Image.h"
#include "Core/KEAny/KEAny.h"
#include "Core/Math/CommandLine.h"
#include "Core/Misc/StringUtils.h"
#include "Core/System/LogSetup.h"
#include "Core/Time/FrameBudget.h"
#include "Core/XNode/XNode.h"
#include "Graphics/Adapter.h"
#include "Renderer/Effect.h"
#include "Renderer/Material.h"
#include "Renderer/Objects/VertexBuffers/VertexBuffer.h"
#include "Renderer/RenderTarget.h"
#include "Renderer/Renderer.h"
#include "Renderer/Textures/Sampler.h"
#include "Renderer/Textures/Texture.h"
#include "Tools/Common/ToolAdapter.h"
#include "Tools/Common/ToolPicture.h"
#include "Tools/kedraw/AssetFiles.h"
#include "Tools/kedraw/QuadShader.h"


#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ke::kedraw
{
namespace
{
using namespace graphics;
namespace fs = std::filesystem;

// Edge length shared by the default texture, the render targets, the viewport and the saved
// picture. The default texture multiplies coordinates by 4 into a byte, which fits up to 63 * 4 =
// 252; a larger size would wrap.
constexpr uint32_t kSize = 64;

// Takes exactly four numbers and writes the output only when each of them parsed, so a failure
// leaves the caller's value as it was.
bool ParseVec4(const std::string& text, TVector4<float>& out)
{
    const std::vector<std::string> items = SplitString(text, ",");
    if (items.size() != 4)
        return false;
    float values[4];
    for (size_t i = 0; i < 4; ++i)
    {
        char* end = nullptr;
        values[i] = std::strtof(items[i].c_str(), &end);
        if (items[i].empty() || *end != '\0')
            return false;
    }
    out = {values[0], values[1], values[2], values[3]};
    return true;
}

// A 64 x 64 pattern of its own when no texture file is given.
// Why a file that was given does not read.
std::string ReadFailure(const fs::path& path)
{
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    // Tested before the error code, because the status call can set an error for a missing file as
    // well.
    if (status.type() == fs::file_type::not_found)
        return "no such file";
    if (error)
        return error.message();
    if (!fs::is_regular_file(status))
        return "not a regular file";
    return "it does not read";
}

bool WriteDefaultTexture(const fs::path& path)
{
    std::vector<uint8_t> pixels(kSize * kSize * 4);
    for (uint32_t y = 0; y < kSize; ++y)
        for (uint32_t x = 0; x < kSize; ++x)
        {
            // Red grows to the right and green downwards, with blue in a checkerboard of 8-pixel
            // squares, so a flipped or swapped axis shows in the picture. The pixel at x 10, y 20
            // gets 40, 80 and, as 1 + 2 is odd, 255.
            uint8_t* p = &pixels[(y * kSize + x) * 4];
            p[0] = static_cast<uint8_t>(x * 4);
            p[1] = static_cast<uint8_t>(y * 4);
            p[2] = ((x / 8 + y / 8) % 2) ? 255 : 0;
            p[3] = 255;
        }
    const Image image({static_cast<int>(kSize), static_cast<int>(kSize)}, pixels.data(), pixels.size(),
                      PixelFormat::RGBA8888);
    std::vector<uint8_t> png;
    return image.SaveAsPNG(0, 0, png) && FileStream::WriteFile(path, png.data(), png.size());
}

// What DrawWith keeps from the asset folder: the material to draw with, and the texture's asset to
// print its size. Both are shared pointers and are emptied before the asset database is reset.
struct QuadAssets
{
    std::shared_ptr<renderer::Material> material;
    std::shared_ptr<Asset> textureAsset;
};

// The folder: the shader, the effect, a sampler without filtering, the
// texture of the image and the material that links them and persists its
// tint; every link by the ids the asset database gives the files. A failure
// ends in one line on stderr: a texture that does not copy names its file,
// anything else the folder.
bool MakeAssets(const fs::path& root, const std::string* textureFile, const std::string& persistedTint,
                QuadAssets& out)
{
    ke::TakeFirstLoggedProblem(); // the reason named is this folder's own
    // Returns false after printing, so a failing step can return its result directly.
    const auto failed = [&root](std::string_view otherwise = "no reason given") {
        ke::PrintToolFailure("kedraw", "make the asset folder", "'" + root.string() + "'", otherwise);
        return false;
    };
    std::error_code error;
    fs::create_directories(root / "Shaders", error);
    fs::create_directories(root / "Textures", error);
    // The source has to be known before the files written below are added to the database one by
    // one.
    Assets::AddSource(root.generic_string(), "kedraw", false, true, true, true);
    const fs::path shaderPath = root / "Shaders" / "quad.glsl";
    if (!FileStream::WriteFile(shaderPath, std::string(kQuadShader)))
        return failed();
    const auto shader = AddAsset(shaderPath);

    fs::path imagePath;
    if (textureFile)
    {
        imagePath = root / "Textures" / fs::path(*textureFile).filename();
        // The copy is written whole or not at all, as every file is.
        std::string bytes;
        // With --assets, the texture may already lie in that folder's "Textures"; it is then used
        // in place and not copied onto itself.
        if (fs::absolute(*textureFile) != fs::absolute(imagePath))
        {
            // A failed write logs its reason; a failed read only says that it failed.
            ke::TakeFirstLoggedProblem();
            const bool read = FileStream::ReadBinaryFile(*textureFile, bytes);
            if (!read || !FileStream::WriteFile(imagePath, bytes))
            {
                ke::PrintToolFailure("kedraw", "copy", "'" + *textureFile + "'",
                                     read ? "no reason given" : ReadFailure(*textureFile));
                return false;
            }
        }
    }
    else
    {
        imagePath = root / "Textures" / "quad.png";
        if (!WriteDefaultTexture(imagePath))
            return failed();
    }
    const auto image = AddAsset(imagePath);

    // The files are saved from the leaves up, because a link is made from an asset that already
    // exists: shader before effect, image and sampler before texture, effect and texture before
    // material.
    auto effect = std::make_shared<renderer::Effect>();
    // Both stages link to the same shader asset.
    effect->shaderFiles[ShaderType::Vertex] = AssetLink(shader);
    effect->shaderFiles[ShaderType::Fragment] = AssetLink(shader);
    // The attachments the effect writes (an effect naming none writes none).
    effect->attachmentMask = {"Color0", "Depth"};
    const auto effectAsset = SaveAsset(root / "quad.keEffect", effect);

    renderer::Sampler sampler;
    sampler.params.filtering = TextureFiltering::None;
    const auto samplerAsset = SaveAsset(root / "quad.keSampler", sampler);

    auto texture = std::make_shared<renderer::Texture>();
    texture->imageLink = AssetLink(image);
    texture->samplerLink = AssetLink(samplerAsset);
    out.textureAsset = SaveAsset(root / "quad.keTexture", texture);

    auto material = std::make_shared<renderer::Material>(AssetLink(effectAsset), "quad");
    TVector4<float> tint{1, 0, 1, 1};
    // With "none" the material file carries no u_tint entry at all, which is different from a tint
    // of zeros.
    if (persistedTint != "none")
    {
        if (!ParseVec4(persistedTint, tint))
            return failed("--persisted-tint takes R,G,B,A or none");
        material->uniforms["u_tint"].Set(tint);
    }
    material->uniforms["u_texture"].Set(AssetLink(out.textureAsset));
    const auto materialAsset = SaveAsset(root / "quad.keMaterial", material);
    // The results of the whole chain are checked together here, so a null from an earlier step is
    // reported only at this point.
    if (!shader || !image || !effectAsset || !samplerAsset || !out.textureAsset || !materialAsset)
        return failed();
    // The material as the asset database loads it from its file.
    materialAsset->object.Destroy();
    if (!materialAsset->EnsureLoaded() || materialAsset->object.GetType() != renderer::kMaterialTypeId)
        return failed("the material does not load from its file");
    // The object holds a shared pointer to the material, not the material itself; the type test
    // above is what makes this cast valid. The copy shares ownership with the database's object.
    out.material = *static_cast<const std::shared_ptr<renderer::Material>*>(materialAsset->object.GetObject());
    return out.material != nullptr || failed("the material does not load from its file");
}

// The layout in MakeQuad repeats this struct by hand: three floats put the texture coordinates at
// byte 12, and a vertex is 20 bytes. Change both together.
struct Vertex
{
    float position[3];
    float texCoord[2];
};

bool MakeQuad(renderer::VertexBuffer& buffer)
{
    // Texture row 0 at the top of the picture.
    const Vertex corners[] = {
        {{-1, -1, 0}, {0, 1}}, {{1, -1, 0}, {1, 1}}, {{1, 1, 0}, {1, 0}}, {{-1, 1, 0}, {0, 0}}};
    // Two triangles that share the diagonal from corner 0 to corner 2.
    const uint16_t indices[] = {0, 1, 2, 0, 2, 3};
    const std::vector<VertexComponentLayout> layout = {
        {GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec3, 0, false},
        {GfxVertexComponent::TexCoord0, GfxVertexComponentFormat::FloatVec2, 12, false}};
    // Both sides are drawn, so the winding of the corners cannot make the quad vanish.
    buffer.view.cullBackFaces = false;
    // The chain stops at the first failure. The new data stream must get number 0, since the
    // upload after it writes to stream 0, and the index stream is touched only once it was added.
    return buffer.AddDataStream(0, sizeof(Vertex), ResourceUsage::Static, false, false, layout, "vertices") == 0 &&
           buffer.UpdateStream(0, 0, corners, sizeof corners, true) &&
           buffer.AddIndexStream(0, 2, GfxVertexComponentFormat::UInt16, ResourceUsage::Static, "indices") &&
           buffer.indexStream->UpdateRaw(0, indices, sizeof indices, true);
}

bool SavePicture(renderer::Renderer& renderer, IRenderTarget& target, const std::string& output)
{
    ITexture* color = target.GetAttachment(Bits(RTAttachmentFlags::Color0));
    if (color == nullptr)
        return false;
    return SaveTexturePicture(*renderer.adapter, color, kSize, output);
}

// Prints the offsets on one line, pool after pool, from the record list that the ring counter
// selects modulo 8: a counter of 10 reads list 2. Called after the frames, so it shows the list
// that is current then.
void PrintBlockOffsets(const renderer::Renderer& renderer)
{
    const auto& manager = renderer.shaderConstantProvider->constantBuffers;
    std::printf("uniform buffer alignment: %llu\n", static_cast<unsigned long long>(manager.GetAlignment()));
    std::string offsets;
    for (size_t pool = 0; pool < renderer::ConstantBufferManager::kFrequencyCount; ++pool)
        for (const auto& record : manager.GetRecords(manager.GetRingCounter() % 8, pool))
            offsets.append(" ").append(std::to_string(record.offset));
    std::printf("cbuffer block offsets:%s\n", offsets.c_str());
}

int DrawWith(const CommandLine& commandLine, const AdapterDesc& desc)
{
    const std::string* assetsOption = commandLine.FindOption("assets");
    // A folder given with --assets is kept at the end; a scratch folder is made here and removed
    // again.
    const fs::path root = assetsOption ? fs::absolute(*assetsOption) : MakeScratchFolder("kedraw");
    if (root.empty())
    {
        std::fputs("kedraw: no private temporary folder could be made\n", stderr);
        return 1;
    }
    std::unique_ptr<renderer::Renderer> renderer = renderer::Renderer::Create(desc, "", &commandLine, nullptr);
    if (!renderer)
        return 1;
    renderer::SetRenderer(renderer.get());
    int status = 1;
    {
        const std::string* persisted = commandLine.FindOption("persisted-tint");
        QuadAssets assets;
        // Declared inside the block, as the assets are, so that it is destroyed while the renderer
        // it was made with still exists.
        renderer::VertexBuffer quad(renderer.get(), "quad");
        TVector4<float> tint;
        const std::string* tintText = commandLine.FindOption("tint");
        // Each failing branch prints its reason and falls through with status 1, so the cleanup
        // below runs for it too; an early return here would skip that.
        if (tintText && !ParseVec4(*tintText, tint))
            std::fputs("kedraw: --tint takes R,G,B,A\n", stderr);
        else if (!MakeAssets(root, commandLine.FindOption("texture"), persisted ? *persisted : "1,0,1,1", assets))
        {
            // MakeAssets named the failure.
        }
        else if (!MakeQuad(quad))
            std::fputs("kedraw: the quad's vertex buffer could not be made\n", stderr);
        else
        {
            // Set on the loaded material, over whatever tint its file persisted; the file itself
            // is not changed.
            if (tintText)
                assets.material->SetProperty("u_tint", tint);
            const auto target = renderer->CreateRenderTarget("kedraw", 3, kSize, kSize, 1,
                                                             {PixelFormat::RGBA8888, PixelFormat::Depth24});
            if (target)
            {
                IRenderTarget* layer = target->layerTargets[0].Get();
                renderer->SetRenderTarget(layer);
                ViewportState viewport;
                viewport.viewport = {0, 0, static_cast<int32_t>(kSize), static_cast<int32_t>(kSize)};
                renderer->adapter->SetViewport(&viewport);
                ClearValue colour{{0, 0, 0, 0}};
                renderer->adapter->ClearRenderTarget(layer, Bits(RTAttachmentFlags::Color0), &colour,
                                                     GfxResourceStateTransitionMode::Transition);
                ClearValue depth{};
                depth.depthStencil = {1.0f, 0};
                renderer->adapter->ClearRenderTarget(layer, Bits(RTAttachmentFlags::Depth), &depth,
                                                     GfxResourceStateTransitionMode::Transition);
                const bool stats = commandLine.HasOption("stats");
                renderer->SetRenderStatsEnabled(stats);
                const uint32_t frames = static_cast<uint32_t>(commandLine.GetOptionUInt("frames", 1));
                const uint32_t draws = static_cast<uint32_t>(commandLine.GetOptionUInt("draws", 100));
                const TMatrix4<float> identity;
                for (uint32_t frame = 0; frame < frames; ++frame)
                {
                    // No frame is begun on the clock here, so the frame number is set by hand for
                    // code that reads it.
                    FrameBudget::Get().appFrame = frame;
                    // The counter is not reset here, so a frame's share is a difference: 120
                    // before and 220 after prints 100.
                    const uint32_t before = renderer->renderStats.cbufferAllocations;
                    for (uint32_t i = 0; i < draws; ++i)
                        renderer->DrawAll(quad.view, assets.material.get(), identity);
                    if (stats)
                        std::printf("frame %u: cbuffer allocations %u\n", frame,
                                    renderer->renderStats.cbufferAllocations - before);
                }
                PrintBlockOffsets(*renderer);
                // Counts what the cache holds after the frames; the same figure is printed again
                // after the second target has been drawn to.
                std::printf("pipelines created: %zu\n", renderer->graphicsPso.GetCache().size());
                if (ITexture* texture = renderer::GetTextureOfAsset(assets.textureAsset.get())->GetResource())
                    std::printf("texture: %u x %u, %u levels\n", texture->GetDesc()->width,
                                texture->GetDesc()->height, texture->GetDesc()->mipCount);

                // Another target and back: one more pipeline, then the first.
                const auto other = renderer->CreateRenderTarget("kedraw other", 3, kSize, kSize, 1,
                                                                {PixelFormat::RGBA8888, PixelFormat::Depth24});
                if (other)
                {
                    renderer->SetRenderTarget(other->layerTargets[0].Get());
                    renderer->DrawAll(quad.view, assets.material.get(), identity);
                    renderer->SetRenderTarget(layer);
                    renderer->DrawAll(quad.view, assets.material.get(), identity);
                    std::printf("pipelines created: %zu\n", renderer->graphicsPso.GetCache().size());
                    renderer->SetRenderTarget(nullptr);
                    // The states are found by their target, so they are released while it still
                    // exists, and the target is removed after that.
                    std::printf("pipelines released: %u\n",
                                renderer->ReleasePipelineStates(other->layerTargets[0].Get()));
                    renderer->RemoveRenderTarget(other);
                }
                renderer->SetRenderTarget(nullptr);
                renderer->adapter->Flush(true);
                const std::string* output = commandLine.FindOption("out");
                // Without --out the run counts as a success. The picture is read from the target's
                // colour attachment, so this has to come before the target is removed.
                status = !output || SavePicture(*renderer, *layer, *output) ? 0 : 1;
                if (status != 0)
                    std::fprintf(stderr, "kedraw: the picture could not be saved\n");
                renderer->ReleasePipelineStates(layer);
                renderer->RemoveRenderTarget(target);
            }
        }
        // Drops this function's own hold on the material and the texture asset, which would
        // otherwise outlive the database.
        assets = {};
        // The assets' textures and samplers belong to the adapter: they go
        // with the database, before the renderer.
        asset::detail::ResetDatabase();
        renderer::ReleaseLoadedEffectShaders();
        // Comes after the database reset, since the folder is one of its sources.
        if (!assetsOption)
        {
            std::error_code error;
            fs::remove_all(root, error);
        }
    }
    renderer->ReleaseShaderConstantProvider();
    renderer::SetRenderer(nullptr);
    return status;
}
} // namespace

int Draw(const CommandLine& commandLine)
{
    AdapterDesc desc;
    ToolAdapter adapter("kedraw");
    if (const int failed = adapter.Prepare(commandLine, desc))
        return failed;
    // Set after Prepare, which is given the description, and before DrawWith, which creates the
    // renderer from it.
    desc.options.preferAsyncBufferTransfers = commandLine.HasOption("ring");
    return DrawWith(commandLine, desc);
}
} // namespace ke::kedraw
