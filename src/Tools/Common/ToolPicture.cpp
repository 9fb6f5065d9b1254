/*
 * Reads RGBA8888 textures back one at a time through a shared scratch buffer, copies their rows
 * into one wide picture and writes that as a PNG. The single-texture call takes the same path with
 * a list of one. The first texture that cannot be read ends the work before a file is written.
 */
#include "Tools/Common/ToolPicture.h"

#include "Core/File/FilePath.h"
#include "Core/File/FileStream.h"
#include "Core/Image/Image.h"

#include <algorithm>
#include <vector>

namespace ke
{
bool ViewBottomRowFirst(const graphics::IAdapter& adapter)
{
    return adapter.GetType() == graphics::AdapterType::GL;
}

bool SaveTexturePicture(graphics::IAdapter& adapter, graphics::ITexture* texture, uint32_t width,
                        uint32_t height, const std::string& output, bool viewRows)
{
    graphics::ITexture* const textures[] = {texture};
    return SaveTexturePictures(adapter, textures, width, height, output, viewRows);
}

bool SaveTexturePictures(graphics::IAdapter& adapter, std::span<graphics::ITexture* const> textures, uint32_t width,
                         uint32_t height, const std::string& output, bool viewRows)
{
    const size_t row = static_cast<size_t>(width) * 4;
    const size_t pictureRow = row * textures.size();
    std::vector<uint8_t> picture(pictureRow * height);
    std::vector<uint8_t> pixels(row * height);
    const graphics::TextureRegion region{0, width, 0, height, 0, 1};
    // Rows turn when exactly one side holds: on OpenGL for a plain texture, elsewhere for an
    // upright view.
    const bool turn = ViewBottomRowFirst(adapter) != viewRows;
    for (size_t i = 0; i < textures.size(); ++i)
    {
        if (!adapter.ReadTexture(textures[i], &region, 0, 1, PixelFormat::RGBA8888, pixels.data(), 0))
            return false;
        for (uint32_t y = 0; y < height; ++y)
        {
            const size_t from = static_cast<size_t>(turn ? height - 1 - y : y) * row;
            // With two textures 64 wide, row is 256 and pictureRow 512, so row 3 of the second
            // starts at byte 3 * 512 + 256 = 1792.
            std::copy_n(pixels.begin() + from, row, picture.begin() + y * pictureRow + i * row);
        }
    }
    const Image image({static_cast<int>(width * textures.size()), static_cast<int>(height)}, picture.data(),
                      picture.size(), PixelFormat::RGBA8888);
    std::vector<uint8_t> png;
    return image.SaveAsPNG(0, 0, png) && FileStream::WriteFile(output, png.data(), png.size());
}
} // namespace ke
