#pragma once

// Two small texture assets of the voxel shaders, both held shared and stored
// as trees only (the binary save writes nothing, the load yields a default
// object); each is made on first use by its users' rule: CreateResource when
// IsInitialised is false, then take `texture` (may be null).
//
// LightProbeTexture, type 906: a 3-D texture of light-probe values. Tree
// keys "sampler", "usage" (a ResourceUsage name), "image" (asset links),
// "pixelFormat", "dimensions" (children "x", "y", "z"). CreateResource makes
// (or makes again) the texture in GetGpuPixelFormat of `pixelFormat`, named
// "Light Probe", writes the linked image at the origin and lets the image
// asset drop its loaded object. UpdateByImage writes an image's first level
// as a box at (x, y, z); a box past the texture's edges, or fewer bytes than
// it needs, is refused with an error line and false. Without an image, a
// valid one or a texture: "LightProbeTexture::UpdateByImage: not valid".
//
// HUNormalsTexture, type 908: the hyperuniform normal table, a 2-D UInt32
// texture (always Static, whatever "usage" says) whose texels are the bytes
// of a BinData asset. Tree keys "sampler", "usage", "data" (asset link),
// "dimensions" (children "x", "y"). CreateResource runs once; no data asset,
// another type or no adapter leaves no texture silently, and data shorter
// than x * y * 4 bytes leaves none with the error "HUNormalsTexture: the
// data of {} bytes is shorter than the {} x {} table needs ({} bytes)".
//
// Main dispatcher thread only.

#include "Core/Asset/AssetLink.h"
#include "Core/Image/Image.h"
#include "Core/Image/PixelFormat.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Graphics/Enums.h"
#include "Graphics/Objects.h"

#include <cstdint>

class XNode;

namespace ke::renderer
{
inline constexpr uint16_t kLightProbeTextureTypeId = CoreTypeId::LightProbeTexture;
inline constexpr uint16_t kHUNormalsTextureTypeId = CoreTypeId::HUNormalsTexture;

class LightProbeTexture
{
public:
    void CreateResource();
    // The image may be null.
    bool UpdateByImage(const Image* image, int32_t x, int32_t y, int32_t z);
    void XSer(XNode& node);
    bool IsInitialised() const { return m_initialised; }

    AssetLink samplerLink{"Sampler"};
    graphics::ResourceUsage usage = graphics::ResourceUsage::Dynamic;
    AssetLink imageLink{"Image"};
    PixelFormat pixelFormat = PixelFormat::Unknown;
    int32_t sizeX = 0;
    int32_t sizeY = 0;
    int32_t sizeZ = 0;
    graphics::RefPtr<graphics::ITexture> texture;

private:
    bool m_initialised = false;
};

class HUNormalsTexture
{
public:
    void CreateResource();
    void XSer(XNode& node);
    bool IsInitialised() const { return m_initialised; }

    AssetLink samplerLink{"Sampler"};
    graphics::ResourceUsage usage = graphics::ResourceUsage::Static;
    AssetLink dataLink{"BinData"};
    int32_t sizeX = 0;
    int32_t sizeY = 0;
    graphics::RefPtr<graphics::ITexture> texture;

private:
    bool m_initialised = false;
};

// Registers 906 and 908.
void RegisterLightProbeTextureTypes();
} // namespace ke::renderer
