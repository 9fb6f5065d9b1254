#pragma once

// SkyboxTexture: the asset that turns an image asset into one adapter cube
// texture of six layers for the sky shaders. "SkyboxTexture", type 907, held
// shared, stored as a tree only: "sampler" and "image" (asset links),
// "usage" (a ResourceUsage name), "textureType" (a SkyTextureType name),
// "color" (children "x", "y", "z", "w": red, green, blue, alpha) and
// "strength" (a double read into a float); missing keys keep their values.
//
// The first GetResource runs InitAfterLoad, once whatever it gives: the
// image is used as it is ("Unknown", "Cube": it must be a cube image) or
// converted by ConvertToCubemap ("Dome", "Sphere") into six 1024 x 1024
// faces, uploaded as a TextureCube named "Skybox", and the image asset is
// unloaded; `cubeImage` then keeps its format and level sizes but no pixels.
// `valid` tells whether `cubeImage` holds an image, not whether the texture
// exists. textureType, color and strength change only on success.
//
// Error lines: "Failed to load skybox image" (an Unknown image), "Failed to
// convert skybox image to cubemap", "Failed to create HW texture for the
// skybox image"; the conversion's own "Unsupported image format" and
// "ConvertToCubemap: the source has no pixels to sample".
//
// ConvertToCubemap (SkyboxConversion.cpp): face texel (k, j) of face f is
// the bilinear, mirrored-repeat sample of level 0 of the source in the
// direction CubeFaceDirection(u, v, f), u = k / 512 - 1, v = j / 512 - 1,
// mapped by longitude and latitude onto the picture (Dome: first row the
// horizon, last the zenith, below the horizon the picture mirrored and faded
// toward `color` with the exponent `strength`, kept inside each integer
// channel's range (not a number: 0) for any strength; Sphere: first row
// straight down, last straight up). The result is a cube image of 1024 x 1024 faces in
// the source's format (six faces back to back in one level); 8-bit RGB(A) and
// BGR(A) sources are first given a blended seam (BlendSeam, fraction 0.05).
// Supported: RGB888, RGBA8888, BGR888, BGRA8888, RGB565, RGBA5551, RGBA4444,
// RGB10A2, SRGB888, SRGB888A8, A8, LA88, RGB16U, RGBA16U, R32f, RGB32f,
// RGBA32f, Int8, Int16, Int32, UInt8, UInt16, UInt32. Anything else, and a
// source without a first level with pixels, width and height, gives an empty
// image (format Unknown) and reads nothing. It keeps no state and may run on
// any thread.
//
// Main dispatcher thread only, but for the conversion.

#include "Core/Asset/AssetLink.h"
#include "Core/Image/Image.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/Math/Color.h"
#include "Core/Math/Vector.h"
#include "Graphics/Enums.h"
#include "Graphics/Objects.h"
#include "Renderer/RendererEnums.h"

#include <cstdint>

class XNode;

namespace ke::renderer
{
inline constexpr uint16_t kSkyboxTextureTypeId = CoreTypeId::SkyboxTexture;

class SkyboxTexture
{
public:
    static constexpr int32_t kFaceSize = 1024;

    // Borrowed; may be null. Runs InitAfterLoad the first time.
    graphics::ITexture* GetResource();
    // The adapter sampler of the sampler asset; null without one. Logs
    // nothing.
    graphics::ISampler* GetSamplerResource();
    void InitAfterLoad();
    // Moves from `image`.
    bool LoadFromImage(Image& image, SkyTextureType type, const Colorf& color, float strength);
    bool CreateResource();
    void XSer(XNode& node);

    // projection Dome or Sphere; any other value is taken as Sphere.
    static Image ConvertToCubemap(const Image& source, SkyTextureType projection, const Colorf& color,
                                  float strength);
    // A copy whose left and right edges are blended toward their common mid
    // colour (3- and 4-byte 8-bit formats; others are copied as they are).
    static Image BlendSeam(const Image& source, float fraction);
    // The normalised direction of face texel (u, v); (0, 0, 0) past face 5.
    static TVector3<float> CubeFaceDirection(float u, float v, uint32_t face);

    AssetLink sampler{"Sampler"};
    AssetLink image{"Image"};
    graphics::RefPtr<graphics::ITexture> resource;
    graphics::ResourceUsage usage = graphics::ResourceUsage::Static;
    Image cubeImage;
    bool valid = false;
    bool initialised = false;
    SkyTextureType textureType = SkyTextureType::Unknown;
    Colorf color{0.0f, 0.0f, 0.0f, 0.0f};
    float strength = 1.0f;
};

void RegisterSkyboxTextureType();
} // namespace ke::renderer
