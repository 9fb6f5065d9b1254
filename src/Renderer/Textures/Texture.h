#pragma once

// Texture: the asset that turns an image asset (or an image handed over in
// code) into a texture of the graphics adapter, and names the sampler with
// which shaders read it. "Texture", type 901, held shared; its tree form has
// the keys "sampler" and "image" (asset links), "usage" (a ResourceUsage
// name) and "pixelFormat" (a pixel-format name); its binary form is empty.
//
// The adapter texture is made lazily by GetResource, and made again when the
// linked image asset's change counter moves. A linked image is converted to
// `pixelFormat` when one is set (a failed conversion uploads the image's own
// format with a warning) and uploaded with its own levels; the image asset
// then drops its loaded object, and `image` keeps only its format and level
// sizes. Three-channel formats go to the adapter as their four-channel
// sisters (GetGpuPixelFormat), the data in its own format.
//
// A linked DDS file (which the asset database does not decode) is read with
// its exact bytes through Image::LoadDDSFromMemory, taking the header's mip
// count (byte 28, 0 meaning 1) as the announced levels: every announced
// level must lie inside the file, else an error line and no texture. The
// file stores its top row first; every level is turned bottom row first (the
// order of the images the other loaders decode), DXT blocks flipped inside,
// so a DDS draws the same way up as a PNG of the picture. Other block
// formats, and DXT levels whose height is no multiple of four above four
// texels, keep the file's order with a warning. `image` stays empty on this
// road.
//
// Writes never reach outside the texture: Update and UpdateByImage refuse a
// region past the texture's edges, and image bytes fewer than the region
// needs, with an error line and false.
//
// Failure lines: "Texture::Update: image not valid", "Texture::Update: input
// image has no data" (a warning, true), "Texture::Update failed: Loaded
// image contains texture in format {}, but this format is not supported by
// the GPU.", "Failed to convert texture image for the texture '{}' from '{}'
// to '{}'" (warning), "Texture::UpdateByImage: image or texture is not
// valid", "Texture::UpdateByImage: input image has no data" (warning, true).
// Main dispatcher thread only.

#include "Core/Asset/AssetLink.h"
#include "Core/Image/Image.h"
#include "Core/Image/PixelFormat.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Graphics/Enums.h"
#include "Graphics/Objects.h"
#include "Renderer/Textures/Sampler.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

class XNode;

namespace ke
{
class Asset;
namespace lua
{
class StateView;
}
} // namespace ke

namespace ke::graphics
{
class IAdapter;
}

namespace ke::renderer
{
inline constexpr uint16_t kTextureTypeId = CoreTypeId::Texture;

// RGB888, BGR888, RGB16U, RGB32f and RGB16f become their four-channel
// sisters; every other format maps to itself.
PixelFormat GetGpuPixelFormat(PixelFormat format);

class Texture
{
public:
    Texture() = default;
    // A texture made in code: owns a sampler built from the parameters (made
    // at once); with createNow it uploads the image at once.
    Texture(std::string name, const SamplerParams& samplerParams, graphics::ResourceUsage usage, Image image,
            bool createNow, bool generateMipMaps);
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    // Borrowed; null when none can be made (tried again at the next call).
    graphics::ITexture* GetResource();
    // Borrowed; from the own sampler, else the linked sampler asset; null
    // when there is none or it cannot be made.
    graphics::ISampler* GetSamplerResource();
    // Level 0 of `image`, loading from the link first when it has none;
    // (0, 0) when there is still none.
    std::pair<int32_t, int32_t> GetSize();
    bool HasImage();
    void LoadFromImageLink();
    bool Update(bool generateMipMaps);
    bool UpdateByImage(const Image& source, int32_t x, int32_t y, int32_t z);
    void XSer(XNode& node);
    uint64_t GetMemoryUsage() const;

    // The script class "Texture": no constructor, only `ketype` and
    // `ketypestr`. Throws the registry's check text when 901 is not
    // registered.
    static void LuaReg(lua::StateView lua);

    // Destroyed last to first: the adapter texture, the own sampler, the
    // links, the image, the name.
    std::string name;
    Image image;
    AssetLink imageLink{"Image"};
    graphics::ResourceUsage usage = graphics::ResourceUsage::Static;
    PixelFormat pixelFormat = PixelFormat::Unknown;
    AssetLink samplerLink{"Sampler"};
    std::unique_ptr<Sampler> ownSampler;
    graphics::RefPtr<graphics::ITexture> resource;
    uint32_t imageVersion = 0xFFFFFFFFu;
};

// The Texture an asset holds (loading it first when it holds nothing), or
// null for no asset or another type.
Texture* GetTextureOfAsset(Asset* asset);

void RegisterTextureType();

namespace detail
{
// The adapter texture of a DDS file's exact bytes (the DDS road of
// LoadFromImageLink); null after an error line naming the texture when the
// bytes are no DDS file whose announced levels all lie inside it, or when
// the adapter refuses it.
graphics::RefPtr<graphics::ITexture> CreateDDSTexture(graphics::IAdapter& adapter, std::string bytes,
                                                      graphics::ResourceUsage usage, const std::string& name);
} // namespace detail
} // namespace ke::renderer
