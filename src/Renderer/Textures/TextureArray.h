#pragma once

// TextureArray: the asset that builds one 2-D array texture of the adapter
// out of separate image assets. "TextureArray", type 909, held shared, with
// its layer record "TextureArrayLayerImage", type 913; both have a tree form
// only (the binary save writes nothing, the load yields a default object).
//
// Tree form: "sampler" (asset link), "usage" (a ResourceUsage name),
// "pixelFormat" (a pixel-format name), "dimensions" (children "x" width, "y"
// height, "z" layer count) and "layerImages", one child per layer image
// (saved as "v", any name read), each with "imageRes" (asset link), "index"
// and "alignment" (a TextureArrayAlignmentType name). Missing keys keep
// their values; loading empties the list first.
//
// Nothing is made at load: the first GetResource or UpdateByImage runs
// InitAfterLoad once (never again, even when it failed). It creates the
// array in `pixelFormat` (as given, three channels included) and fills each
// listed layer from its image, fitted by FitLayerImage and converted to
// `pixelFormat`; each image asset then drops its loaded object.
//
// Writes never reach outside the array: UpdateByImage refuses a region past
// the layer's edges, a layer not below the count and image bytes fewer than
// the region needs, with an error line and false. AlignToTopLeft copies the
// image in its own size, cropped to the layer where it is wider or higher.
//
// Lines of InitAfterLoad (warnings): "TextureArray: defined to have {}
// layers but {} layer images specified", "TextureArray: failed to create GPU
// resource", "TextureArray: invalid layer index {}", "TextureArray: failed to
// load image for layer {}", "TextureArray: failed to convert layer {} to
// internal format", "TextureArray: failed to update layer {}". Of
// UpdateByImage: "image or texture not valid", "mipmaps are not supported"
// (errors), "input image has no data" (warning, true). Of GetSamplerResource:
// "AssetsReworkError: GetRendRes null!" and "... GetRendRes 2 null!".
// Main dispatcher thread only.

#include "Core/Asset/AssetLink.h"
#include "Core/Image/Image.h"
#include "Core/Image/PixelFormat.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/KEType/KEType.h"
#include "Graphics/Enums.h"
#include "Graphics/Objects.h"
#include "Renderer/RendererEnums.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class XNode;

namespace ke::renderer
{
inline constexpr uint16_t kTextureArrayTypeId = CoreTypeId::TextureArray;
inline constexpr uint16_t kTextureArrayLayerImageTypeId = CoreTypeId::TextureArrayLayerImage;

struct TextureArrayLayerImage
{
    AssetLink imageRes{"Image"};
    uint32_t index = 0;
    TextureArrayAlignmentType alignment = TextureArrayAlignmentType::AlignToTopLeft;

    void XSer(XNode& node);
};

class TextureArray
{
public:
    TextureArray() = default;
    TextureArray(const TextureArray&) = delete;
    TextureArray& operator=(const TextureArray&) = delete;
    virtual ~TextureArray() = default;

    // Sets pixelFormat, width, height and layerCount right before the
    // adapter texture is made; nothing here.
    virtual void OnBeforeCreate() {}

    void InitAfterLoad();
    // Writes a single-level image into the layer at (x, y).
    bool UpdateByImage(const Image& image, int32_t x, int32_t y, uint32_t layer);
    // Borrowed; may be null.
    graphics::ITexture* GetResource();
    // Borrowed; null without a sampler asset.
    graphics::ISampler* GetSamplerResource();
    // The image placed into a width x height layer (AlignToTopLeft and
    // unknown values: the image itself, cropped to the layer).
    Image FitLayerImage(const Image& image, TextureArrayAlignmentType alignment) const;
    void XSer(XNode& node);
    bool IsInitialised() const { return m_initialised; }
    // The sampler's and every layer image's asset links.
    void CollectReferencedAssets(AssetLinkSet& links) const;
    // The object and its layer list in main memory (not the GPU texture).
    size_t GetMemorySize() const;

    AssetLink samplerLink{"Sampler"};
    graphics::ResourceUsage usage = graphics::ResourceUsage::Stream;
    std::vector<TextureArrayLayerImage> layerImages;
    graphics::RefPtr<graphics::ITexture> texture;
    PixelFormat pixelFormat = PixelFormat::Unknown;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t layerCount = 0;

private:
    bool m_initialised = false;
};

// Registers 913 and 909 with their tree forms, referenced assets and memory
// use.
void RegisterTextureArrayTypes();
} // namespace ke::renderer
