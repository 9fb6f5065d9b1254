#include "Tools/Common/ToolPicture.h"

#include "Core/File/FilePath.h"
#include "Core/File/FileStream.h"
#include "Core/Image/Image.h"

#include <algorithm>
#include <vector>

namespace ke
{
bool SaveTexturePicture(graphics::IAdapter& adapter, graphics::ITexture* texture, uint32_t size,
                        const std::string& output)
{
    std::vector<uint8_t> pixels(size * size * 4);
    const graphics::TextureRegion region{0, size, 0, size, 0, 1};
    if (!adapter.ReadTexture(texture, &region, 0, 1, PixelFormat::RGBA8888, pixels.data(), 0))
        return false;
    if (adapter.GetType() == graphics::AdapterType::GL)
        for (uint32_t y = 0; y < size / 2; ++y)
            std::swap_ranges(pixels.begin() + y * size * 4, pixels.begin() + (y + 1) * size * 4,
                             pixels.begin() + (size - 1 - y) * size * 4);
    const Image image({static_cast<int>(size), static_cast<int>(size)}, pixels.data(), pixels.size(),
                      PixelFormat::RGBA8888);
    std::vector<uint8_t> png;
    return image.SaveAsPNG(0, 0, png) && FileStream::WriteFile(output, png.data(), png.size());
}
} // namespace ke
