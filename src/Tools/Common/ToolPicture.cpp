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
    const size_t row = static_cast<size_t>(width) * 4;
    std::vector<uint8_t> pixels(row * height);
    const graphics::TextureRegion region{0, width, 0, height, 0, 1};
    if (!adapter.ReadTexture(texture, &region, 0, 1, PixelFormat::RGBA8888, pixels.data(), 0))
        return false;
    if (ViewBottomRowFirst(adapter) != viewRows)
        for (uint32_t y = 0; y < height / 2; ++y)
            std::swap_ranges(pixels.begin() + y * row, pixels.begin() + (y + 1) * row,
                             pixels.begin() + (height - 1 - y) * row);
    const Image image({static_cast<int>(width), static_cast<int>(height)}, pixels.data(), pixels.size(),
                      PixelFormat::RGBA8888);
    std::vector<uint8_t> png;
    return image.SaveAsPNG(0, 0, png) && FileStream::WriteFile(output, png.data(), png.size());
}
} // namespace ke
