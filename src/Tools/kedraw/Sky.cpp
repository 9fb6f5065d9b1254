#include "Tools/kedraw/Kedraw.h"

#include "Core/File/FileStream.h"
#include "Core/Image/Image.h"
#include "Core/Math/CommandLine.h"
#include "Core/XNode/XNode.h"
#include "Renderer/Textures/SkyboxTexture.h"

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

// Face f of the cube as its own RGBA8888 picture, written first row last as
// the image code writes every picture.
bool SaveFace(const Image& cube, uint32_t face, const fs::path& output)
{
    const int32_t size = SkyboxTexture::kFaceSize;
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
        const float column = (std::atan2(d.z, d.x) * 0.1591f + 0.5f) * span;
        std::printf("face %u centre column %.6g (%.6g of W - 1)\n", face, column, span > 0 ? column / span : 0.0f);
    }
    if (const std::string* faces = commandLine.FindOption("faces"))
        for (uint32_t face = 0; face < 6; ++face)
            if (!SaveFace(cube, face, fs::path(*faces) / ("face" + std::to_string(face) + ".png")))
            {
                std::fprintf(stderr, "kedraw: face %u could not be saved\n", face);
                return 1;
            }
    return 0;
}
} // namespace ke::kedraw
