#pragma once

// What the texture kinds of this folder share and nobody outside includes:
// the renderer's adapter, the image an asset holds, the registry steps of
// types that have a tree form only, and the region checks of their writes.

#include "Core/Image/Image.h"
#include "Graphics/Resources.h"

#include <cstdint>
#include <memory>

namespace ke
{
class Asset;
class XFile;
} // namespace ke

namespace ke::graphics
{
class IAdapter;
}

namespace ke::renderer::detail
{
inline constexpr uint32_t kUsageCopyAndSample = 6; // transfer destination, sampled

// The adapter of the process-wide renderer, or null.
graphics::IAdapter* CurrentAdapter();

// The image a loaded Image asset holds (shared), or null for another object.
std::shared_ptr<Image> HeldImage(Asset& asset);

// The image of the asset, loading it first when it holds nothing; null for
// no asset, a failed load or another type.
std::shared_ptr<Image> LoadedImageOf(Asset* asset);

// Bytes a box of w x h x d texels of the format takes (whole blocks).
uint64_t BoxBytes(PixelFormat format, uint64_t width, uint64_t height, uint64_t depth);

// Whether the faces of a cube image are square, as every cube texture's are
// (an adapter may accept other sizes and leave the texture incomplete, so
// that it samples black); true for an image that is no cube.
inline bool HasSquareFaces(const Image& image)
{
    return !image.IsCube() || image.levels.empty() || image.levels.front().width == image.levels.front().height;
}

// Whether the box lies inside level 0 of the texture along x, y and z, where
// z counts depth slices of a 3-D texture and layers of every other kind.
bool RegionInside(const graphics::TextureDesc& desc, uint64_t x, uint64_t y, uint64_t z, uint64_t width,
                  uint64_t height, uint64_t depth);

// The binary form of the types stored only as trees: nothing is written, and
// a load reads nothing and yields a default object.
inline void SaveNothing(const void*, XFile&) {}
template <typename T>
void LoadDefault(void*& out, XFile&)
{
    out = new std::shared_ptr<T>(std::make_shared<T>());
}

template <typename T>
void XSerShared(XNode& node, void* object)
{
    if (const auto& held = *static_cast<std::shared_ptr<T>*>(object))
        held->XSer(node);
}
} // namespace ke::renderer::detail
