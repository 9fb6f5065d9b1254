/*
 * Builds a texture array from image files named on the command line and, with --out, writes its
 * layers back as PNG files. Array checks the arguments before it prepares an adapter, then hands
 * the parsed layers to BuildArray. There the images are copied into a scratch folder that serves
 * as an asset source, since the array takes its layers as asset links. The array, the asset
 * database and the folder go in that order, while the renderer still exists.
 */
#include "Tools/kedraw/Kedraw.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FileStream.h"
#include "Core/Image/Image.h"
#include "Core/Math/CommandLine.h"
#include "Core/Misc/StringUtils.h"
#include "Core/XNode/XNode.h"
#include "Graphics/Adapter.h"
#include "Renderer/Renderer.h"
#include "Renderer/Textures/TextureArray.h"
#include "Tools/Common/ToolAdapter.h"
#include "Tools/kedraw/AssetFiles.h"

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace ke::kedraw
{
namespace
{
namespace fs = std::filesystem;
using renderer::TextureArrayAlignmentType;

struct LayerOption
{
    std::string file;
    uint32_t index = 0;
    TextureArrayAlignmentType alignment = TextureArrayAlignmentType::AlignToTopLeft;
};

// Every "--layer FILE:INDEX:ALIGNMENT" of the argument text (the option map
// keeps only the last).
bool ParseLayers(const CommandLine& commandLine, std::vector<LayerOption>& out)
{
    // The option and its value must be two separate words; "--layer=..." matches nothing here and
    // is skipped.
    std::istringstream words(commandLine.GetArgumentText());
    std::string word;
    while (words >> word)
    {
        // The second read moves on to the value and happens only after "--layer" matched, so other
        // words are passed over one at a time.
        if (word != "--layer" || !(words >> word))
            continue;
        const std::vector<std::string> parts = SplitString(word, ":");
        // A path that itself contains a colon splits into more than three parts and fails the
        // whole list.
        if (parts.size() != 3)
            return false;
        LayerOption layer;
        layer.file = parts[0];
        char* end = nullptr;
        // The end pointer stops at the first character that is no digit: "2x" leaves it at "x" and
        // fails below. Empty text would leave it at the terminator and pass, so it is tested on
        // its own.
        layer.index = static_cast<uint32_t>(std::strtoul(parts[1].c_str(), &end, 10));
        int64_t alignment = 0;
        if (parts[1].empty() || *end != '\0' ||
            !XNode::StringToEnumKEType(KETypeOf<TextureArrayAlignmentType>(), parts[2].c_str(), alignment))
            return false;
        layer.alignment = static_cast<TextureArrayAlignmentType>(alignment);
        out.push_back(layer);
    }
    return !out.empty();
}

// Layer `layer` of the array read back as RGBA8888 and written as a PNG
// file, its first row last in memory as the image code writes it.
bool SaveLayer(graphics::IAdapter& adapter, graphics::ITexture* texture, uint32_t layer, const fs::path& output)
{
    const graphics::TextureDesc& desc = *texture->GetDesc();
    // Four bytes a pixel, so 64 x 32 takes 8192; the cast comes first to keep the product out of
    // 32-bit arithmetic.
    std::vector<uint8_t> pixels(size_t(desc.width) * desc.height * 4);
    // The ranges are half open: layer to layer + 1 is a single layer.
    const graphics::TextureRegion region{0, desc.width, 0, desc.height, layer, layer + 1};
    if (!adapter.ReadTexture(texture, &region, 0, 1, PixelFormat::RGBA8888, pixels.data(), 0))
        return false;
    const Image image({static_cast<int>(desc.width), static_cast<int>(desc.height)}, pixels.data(), pixels.size(),
                      PixelFormat::RGBA8888);
    std::vector<uint8_t> png;
    return image.SaveAsPNG(0, 0, png) && FileStream::WriteFile(output, png.data(), png.size());
}

int BuildArray(const CommandLine& commandLine, const graphics::AdapterDesc& desc, const TVector3<float>& dims,
               const std::vector<LayerOption>& layers)
{
    const fs::path root = MakeScratchFolder("kedraw-array");
    if (root.empty())
    {
        std::fputs("kedraw: no private temporary folder could be made\n", stderr);
        return 1;
    }
    std::unique_ptr<renderer::Renderer> renderer = renderer::Renderer::Create(desc, "", &commandLine, nullptr);
    if (!renderer)
        return 1;
    renderer::SetRenderer(renderer.get());
    // Stays 1 on each failing path; only an existing array texture sets it to 0.
    int status = 1;
    {
        std::error_code error;
        Assets::AddSource(root.generic_string(), "kedraw", false, true, true, true);
        renderer::TextureArray array;
        array.pixelFormat = PixelFormat::RGBA8888;
        array.width = static_cast<uint32_t>(dims.x);
        array.height = static_cast<uint32_t>(dims.y);
        array.layerCount = static_cast<uint32_t>(dims.z);
        bool copied = true;
        // A failed copy ends the loop after its layer was appended, so the array is then never
        // asked for its resource.
        for (size_t i = 0; i < layers.size() && copied; ++i)
        {
            // Named by position, so "a/x.png" and "b/x.png" become "0.png" and "1.png" and do not
            // overwrite each other. The position is not the layer: that comes from the option's
            // index.
            const fs::path copy = root / (std::to_string(i) + fs::path(layers[i].file).extension().string());
            fs::copy_file(layers[i].file, copy, fs::copy_options::overwrite_existing, error);
            copied = !error;
            renderer::TextureArrayLayerImage& layer = array.layerImages.emplace_back();
            layer.imageRes = AssetLink(Assets::UpdateAssetByFile(copy.generic_string(), AssetFileAdded));
            layer.index = layers[i].index;
            layer.alignment = layers[i].alignment;
        }
        graphics::ITexture* texture = copied ? array.GetResource() : nullptr;
        if (!copied)
            std::fprintf(stderr, "kedraw: cannot copy a layer image: %s\n", error.message().c_str());
        else if (texture == nullptr)
            std::fputs("kedraw: no array texture\n", stderr);
        else
        {
            renderer->adapter->Flush(true);
            std::printf("array: %u x %u x %u\n", array.width, array.height, array.layerCount);
            const std::string* out = commandLine.FindOption("out");
            status = 0;
            // Without --out the loop does not run and the printed size is the result. A layer that
            // fails sets the status, and the later ones are still tried.
            for (uint32_t layer = 0; out != nullptr && layer < array.layerCount; ++layer)
                if (!SaveLayer(*renderer->adapter, texture, layer, fs::path(*out) / fmt::format("layer{}.png", layer)))
                {
                    std::fprintf(stderr, "kedraw: layer %u could not be saved\n", layer);
                    status = 1;
                }
        }
        // The texture is let go before the renderer that made it, and the folder is removed last
        // because the database uses it as a source.
        array.texture.Reset();
        asset::detail::ResetDatabase();
        fs::remove_all(root, error);
    }
    renderer->ReleaseShaderConstantProvider();
    renderer::SetRenderer(nullptr);
    return status;
}
} // namespace

int Array(const CommandLine& commandLine)
{
    std::vector<LayerOption> layers;
    const TVector3<float> dims = commandLine.GetOptionVec3("dims", {0, 0, 0});
    // A missing --dims yields zeros and fails the same test. Fractions are cut off later: 4.7
    // becomes 4, while 0.5 is refused here.
    if (dims.x < 1 || dims.y < 1 || dims.z < 1 || !ParseLayers(commandLine, layers))
    {
        std::fputs("kedraw array --dims W,H,LAYERS --layer FILE:INDEX:ALIGNMENT... [--out DIR]\n", stderr);
        return 2;
    }
    graphics::AdapterDesc desc;
    ToolAdapter adapter("kedraw");
    if (const int failed = adapter.Prepare(commandLine, desc))
        return failed;
    return BuildArray(commandLine, desc, dims, layers);
}
} // namespace ke::kedraw
