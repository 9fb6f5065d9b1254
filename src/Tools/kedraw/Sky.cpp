/*
 * Converts a panoramic picture into the six faces of a cube, prints which source column each face
 * centre falls on and can save the faces as pictures. Sky() does this on the CPU and stops at the
 * first failure. On request it then passes the original file, the same settings and the finished
 * cube to SampleOnDevice, which has the renderer build the sky box from assets in a scratch folder
 * and draws one pixel per axis. The two results are printed side by side for comparison; a
 * difference between them does not affect the exit status.
 */
#include "Tools/kedraw/Kedraw.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FileStream.h"
#include "Core/Image/Image.h"
#include "Core/KEAny/KEAny.h"
#include "Core/Math/CommandLine.h"
#include "Core/XNode/XNode.h"
#include "Graphics/Adapter.h"
#include "Renderer/Effect.h"
#include "Renderer/Material.h"
#include "Renderer/RenderTarget.h"
#include "Renderer/Renderer.h"
#include "Renderer/Textures/Sampler.h"
#include "Renderer/Textures/SkyboxTexture.h"
#include "Tools/Common/ToolAdapter.h"
#include "Tools/kedraw/AssetFiles.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace ke::kedraw
{
namespace
{
namespace fs = std::filesystem;
using renderer::SkyboxTexture;

// Pixel i of a row of six samples the sky box bound as "u_sky" along +X,
// -X, +Y, -Y, +Z, -Z: the face order of the cube.
constexpr const char* kSkyShader = R"(KE_BINDING(0) uniform samplerCube u_sky;
#if defined(KE_SHADER_VERTEX)
void KEMain()
{
    vec2 corner = vec2(float((ke_VertexID << 1) & 2), float(ke_VertexID & 2));
    keSetPosition(vec4(corner * 2.0 - 1.0, 0.0, 1.0));
}
#elif defined(KE_SHADER_FRAGMENT)
KE_LOCATION(0) out vec4 o_color;
void KEMain()
{
    int i = int(gl_FragCoord.x);
    vec3 d = i == 0 ? vec3(1.0, 0.0, 0.0) : i == 1 ? vec3(-1.0, 0.0, 0.0) : i == 2 ? vec3(0.0, 1.0, 0.0)
           : i == 3 ? vec3(0.0, -1.0, 0.0) : i == 4 ? vec3(0.0, 0.0, 1.0) : vec3(0.0, 0.0, -1.0);
    o_color = texture(u_sky, d);
}
#endif
)";
// Width of the one-row target. The six axes use pixels 0 to 5; the last two repeat -Z through the
// shader's final branch and are not printed.
constexpr uint32_t kSamples = 8;

// The sky box of the picture bound through a material and sampled on the
// device along the six axes; prints each sample beside the converted face's
// centre texel.
int SampleOnDevice(const CommandLine& commandLine, const std::string& picture, renderer::SkyTextureType type,
                   const Colorf& colour, float strength, const Image& cube)
{
    graphics::AdapterDesc desc;
    ToolAdapter tool("kedraw");
    if (const int failed = tool.Prepare(commandLine, desc))
        return failed;
    const fs::path root = MakeScratchFolder("kedraw-sky");
    if (root.empty())
    {
        std::fputs("kedraw: no private temporary folder could be made\n", stderr);
        return 1;
    }
    std::unique_ptr<renderer::Renderer> renderer = renderer::Renderer::Create(desc, "", &commandLine, nullptr);
    if (!renderer)
        return 1;
    renderer::SetRenderer(renderer.get());
    // Failure is assumed until the samples have been read back, so each step that is skipped or
    // fails below ends in status 1.
    int status = 1;
    {
        std::error_code error;
        Assets::AddSource(root.generic_string(), "kedraw", false, true, true, true);
        // The picture is copied into the folder registered as an asset source, keeping its
        // extension. A failed copy is recorded in `error` and stops the draw further down.
        const fs::path copy = root / ("sky" + fs::path(picture).extension().string());
        fs::copy_file(picture, copy, fs::copy_options::overwrite_existing, error);
        FileStream::WriteFile(root / "sky.glsl", std::string(kSkyShader));
        const auto shader = Assets::UpdateAssetByFile((root / "sky.glsl").generic_string(), AssetFileAdded);
        const auto image = Assets::UpdateAssetByFile(copy.generic_string(), AssetFileAdded);
        auto effect = std::make_shared<renderer::Effect>();
        effect->shaderFiles[graphics::ShaderType::Vertex] = AssetLink(shader);
        effect->shaderFiles[graphics::ShaderType::Fragment] = AssetLink(shader);
        effect->attachmentMask = {"Color0", "Depth"};
        const auto effectAsset = SaveAsset(root / "sky.keEffect", effect);
        renderer::Sampler sampler;
        // Filtering is off so that a sample is one texel's value and can be set against a single
        // texel of the converted cube.
        sampler.params.filtering = graphics::TextureFiltering::None;
        const auto samplerAsset = SaveAsset(root / "sky.keSampler", sampler);
        auto sky = std::make_shared<SkyboxTexture>();
        sky->image = AssetLink(image);
        sky->sampler = AssetLink(samplerAsset);
        // These are the settings that Sky() gave to ConvertToCubemap. They must stay the same, or
        // the two printed columns would describe different conversions.
        sky->textureType = type;
        sky->color = colour;
        sky->strength = strength;
        const auto skyAsset = SaveAsset(root / "sky.SkyboxTexture", sky);
        auto material = std::make_shared<renderer::Material>(AssetLink(effectAsset), "sky");
        // The key has to match the name of the sampler in kSkyShader.
        material->uniforms["u_sky"].Set(AssetLink(skyAsset));
        const auto target = renderer->CreateRenderTarget("kedraw sky", 3, kSamples, 1, 1,
                                                         {PixelFormat::RGBA8888, PixelFormat::Depth24});
        if (!error && shader && image && effectAsset && samplerAsset && skyAsset && target)
        {
            graphics::IRenderTarget* layer = target->layerTargets[0].Get();
            renderer->SetRenderTarget(layer);
            graphics::ViewportState viewport;
            viewport.viewport = {0, 0, static_cast<int32_t>(kSamples), 1};
            renderer->adapter->SetViewport(&viewport);
            graphics::ClearValue clear{{0, 0, 0, 0}};
            renderer->adapter->ClearRenderTarget(layer, graphics::Bits(graphics::RTAttachmentFlags::Color0), &clear,
                                                 graphics::GfxResourceStateTransitionMode::Transition);
            // No vertex buffer is needed, as the shader derives the corners from the vertex ids 0,
            // 1 and 2: (-1, -1), (3, -1) and (-1, 3). This one triangle covers the whole viewport,
            // so each pixel of the row is shaded once.
            renderer->DrawProcedural(graphics::PrimitiveTopology::Triangles, material.get(), {0, 3, 0, 0, 0},
                                     TMatrix4<float>());
            renderer->SetRenderTarget(nullptr);
            renderer->adapter->Flush(true);
            std::vector<uint8_t> pixels(kSamples * 4);
            const graphics::TextureRegion region{0, kSamples, 0, 1, 0, 1};
            graphics::ITexture* colourTexture = layer->GetAttachment(graphics::Bits(graphics::RTAttachmentFlags::Color0));
            if (colourTexture != nullptr &&
                renderer->adapter->ReadTexture(colourTexture, &region, 0, 1, PixelFormat::RGBA8888, pixels.data(), 0))
            {
                // Works on a copy, because the conversion changes the image in place and the cube
                // is passed as const. If it fails, the loop below prints nothing.
                Image centres = cube;
                status = centres.ConvertToFormat(PixelFormat::RGBA8888) ? 0 : 1;
                const int32_t size = SkyboxTexture::kFaceSize;
                for (uint32_t face = 0; face < 6 && status == 0; ++face)
                {
                    // The faces lie one after another in level 0, each with its rows in sequence.
                    // For 1024 x 1024 faces, face 1 gives (1 * 1024 + 512) * 1024 + 512 = texel
                    // 1573376, times 4 bytes. An even size has no exact middle, so this is the
                    // texel just past it.
                    const uint8_t* want = centres.levels.front().pixels +
                                          ((size_t(face) * size + size / 2) * size + size / 2) * 4;
                    const uint8_t* got = pixels.data() + face * 4;
                    std::printf("face %u sampled %u %u %u %u, centre texel %u %u %u %u\n", face, got[0], got[1],
                                got[2], got[3], want[0], want[1], want[2], want[3]);
                }
            }
            else
                std::fputs("kedraw: the samples could not be read\n", stderr);
            // Released while the target still exists, since it is removed right after.
            renderer->ReleasePipelineStates(layer);
        }
        if (target)
            renderer->RemoveRenderTarget(target);
        // The material links to the effect and sky box assets, so it is dropped before the
        // database is reset. The files go last.
        material.reset();
        asset::detail::ResetDatabase();
        renderer::ReleaseLoadedEffectShaders();
        fs::remove_all(root, error);
    }
    renderer->ReleaseShaderConstantProvider();
    renderer::SetRenderer(nullptr);
    return status;
}

// Face f of the cube as its own RGBA8888 picture, written first row last as
// the image code writes every picture.
bool SaveFace(const Image& cube, uint32_t face, const fs::path& output)
{
    const int32_t size = SkyboxTexture::kFaceSize;
    // The size of one face in the cube's own format. Cutting the face out before converting means
    // that only a sixth of the data is converted.
    const uint64_t bytes = cube.levels.front().byteSize / 6;
    Image single({size, size}, cube.levels.front().pixels + face * bytes, bytes, cube.format);
    if (!single.ConvertToFormat(PixelFormat::RGBA8888))
        return false;
    std::vector<uint8_t> png;
    return single.SaveAsPNG(0, 0, png) && FileStream::WriteFile(output, png.data(), png.size());
}
} // namespace

int Sky(const CommandLine& commandLine)
{
    const auto& positional = commandLine.GetPositionalArguments();
    const std::string type = commandLine.GetOption("type", std::string("Sphere"));
    int64_t projection = 0;
    // The enum lookup writes `projection`, so it must come before the comparisons that read it.
    // Other values of the enum are refused like unknown names.
    if (positional.size() != 2 ||
        !XNode::StringToEnumKEType(KETypeOf<renderer::SkyTextureType>(), type.c_str(), projection) ||
        (projection != int64_t(renderer::SkyTextureType::Dome) &&
         projection != int64_t(renderer::SkyTextureType::Sphere)))
    {
        std::fputs("kedraw sky PICTURE [--type Sphere|Dome] [--color R,G,B,A] [--strength S] [--faces DIR]\n",
                   stderr);
        return 2;
    }
    Image source;
    if (!source.LoadFromFile(positional[1]))
        return 1;
    const TVector4<float> colour = commandLine.GetOptionVec4("color", {0, 0, 0, 0});
    const float strength = commandLine.GetOptionFloat("strength", 1.0f);
    const Image cube = SkyboxTexture::ConvertToCubemap(source, static_cast<renderer::SkyTextureType>(projection),
                                                       {colour.x, colour.y, colour.z, colour.w}, strength);
    if (!cube.IsValid())
        return 1;
    std::printf("source: %d x %d %s\n", source.levels.front().width, source.levels.front().height,
                pixelformat::GetName(source.format));
    // The column that each face's centre texel (u = v = 0) samples.
    const float span = static_cast<float>(source.levels.front().width - 1);
    for (uint32_t face = 0; face < 6; ++face)
    {
        const TVector3<float> d = SkyboxTexture::CubeFaceDirection(0.0f, 0.0f, face);
        // atan2 gives an angle from -pi to pi, which the factor and offset bring to about 0.0002
        // to 0.9998. In a picture 1025 columns wide, +X has the angle 0 and gives 0.5 * 1024 =
        // 512, while +Z gives 0.7499 * 1024, about 767.9.
        const float column = (std::atan2(d.z, d.x) * 0.1591f + 0.5f) * span;
        // A picture one column wide has a span of 0; the test avoids dividing by it.
        std::printf("face %u centre column %.6g (%.6g of W - 1)\n", face, column, span > 0 ? column / span : 0.0f);
    }
    // Stops at the first face that fails, leaving the faces already written in place and skipping
    // the device run.
    if (const std::string* faces = commandLine.FindOption("faces"))
        for (uint32_t face = 0; face < 6; ++face)
            if (!SaveFace(cube, face, fs::path(*faces) / ("face" + std::to_string(face) + ".png")))
            {
                std::fprintf(stderr, "kedraw: face %u could not be saved\n", face);
                return 1;
            }
    if (commandLine.HasOption("render-device"))
        return SampleOnDevice(commandLine, positional[1], static_cast<renderer::SkyTextureType>(projection),
                              {colour.x, colour.y, colour.z, colour.w}, strength, cube);
    return 0;
}
} // namespace ke::kedraw
