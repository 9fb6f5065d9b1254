#pragma once

// Image-based lighting of the voxel world. LightprobeAgent turns a sky image
// (a photograph, an EXR file or the generated default sky) into the CPU
// ray tracer's sky pyramid, traces a default specular and diffuse light probe
// at the world origin from it and writes both into the built-in light-probe
// texture that the voxel shaders sample.
//
// The texture is the built-in asset kLightProbeTextureGuidText of type
// LightProbeTexture; it must be at least 4 texels on every side and hold
// RGBA8888 or RGB10A2 texels, else the agent refuses it once with an error
// line and the world renders on without image-based lighting updates. A sky
// image that cannot be loaded leaves the previous sky in use; the probes are
// then traced again from it.
//
// Probe texels are R10G10B10A2 words (red in bits 22..31); the texture takes
// the top 8 bits of each channel and the two alpha bits at the top of its
// fourth byte (LProbeTexelToTextureTexel). Only probes of 3, 4, 7 and 8
// texels a side are uploaded.
//
// The agent releases the texture's GPU object when it goes, so that it does
// not outlive the graphics adapter.
//
// Rate limits read the application time (`ke::FrameBudget::appTime`). Main
// dispatcher thread only.

#include "Core/Image/Image.h"
#include "Core/Image/PixelFormat.h"
#include "Studio/App/MainRenderTargets.h"
#include "ke_raytrace/SkyProps.h"
#include "kvRendKEVV/KEVVLightProbeTexture.h"
#include "kv_t/Bitmap.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace ke::renderer
{
class LightProbeTexture;
}

namespace ke::studio
{
// LightprobeMapType: Dome and Sphere are the same kind of map when deciding
// whether a sky image must be loaded again.
inline constexpr const char* kGeneratedSkyImagePath = "PREDEF:GENERATE_DEFAULT";
inline constexpr const char* kLightProbeTextureGuidText = "0cbd9cc7b5c0f0830c915f54339fe871";

// A sky image is loaded again for another path, another gamma, or a map type
// that is not Dome or Sphere on both sides.
bool SkyImageNeedsReload(const std::string& currentPath, LightprobeMapType currentType, float currentGamma,
                         const std::string& path, LightprobeMapType type, float gamma);

// A probe texel (R10G10B10A2, red in the top bits) as a texture texel: the
// top 8 bits of red, green and blue in bytes 0, 1 and 2, the alpha bits in
// bits 30 and 31.
uint32_t LProbeTexelToTextureTexel(uint32_t texel);

// A probe's texel origin and resolution as the voxel shaders take them:
// x, y, z and res of the block's record.
std::array<int32_t, 4> LProbeShaderParams(const KERendVolume::_LProbeDesc& desc);
// "(a,b,c,d)", or "(a,b,c,d)\n" with lineEnd.
std::string LProbeParamText(const std::array<int32_t, 4>& params, bool lineEnd);

// The generated default sky: 512 x 64 pixels of 3 bytes, a sun towards
// (1, 1, 1) over a sky that darkens towards the zenith.
void GenerateDefaultSkyImage(TBitmap8& bitmap);

class LightprobeAgent
{
public:
    static constexpr int32_t kMinProbeRes = 3;
    static constexpr int32_t kMaxProbeRes = 9;
    // The probe position's sample setting of the default probes.
    static constexpr int32_t kDefaultProbeSdp = 13;

    // The light-probe texture in use; by default the built-in asset when it
    // is loaded and of type LightProbeTexture, else null.
    using TextureLookup = std::function<renderer::LightProbeTexture*()>;

    // Holds one probe image of n x n x n texels for each n of 3 .. 9 in the
    // given format.
    explicit LightprobeAgent(PixelFormat imageFormat);
    ~LightprobeAgent();
    LightprobeAgent(const LightprobeAgent&) = delete;
    LightprobeAgent& operator=(const LightprobeAgent&) = delete;

    void SetTextureLookup(TextureLookup lookup) { m_lookup = std::move(lookup); }
    // A folder that receives the sky pyramid's two debug images at every
    // load ("skyboxpyramid_1x.png" and "skyboxpyramid_1x_degamma.png");
    // empty writes none.
    void SetDebugPyramidFolder(std::string folder) { m_debugPyramidFolder = std::move(folder); }

    // Loads the sky when the reload rule asks for it, sets up the probe
    // texture once and traces the default probes again unless nothing
    // changed (a value that is not a finite number keeps the one in use).
    // True when the default probes were prepared again.
    bool GenerateLFDataFromImage(const std::string& path, LightprobeMapType type, float premultiply, float gamma,
                                 float bottomLightness, float bottomExponent, float lpMax, float yaw);
    // 0 (or the importer's non-negative result) when the bitmap holds the
    // image, rows bottom-up; negative on failure.
    int LoadSkyDomeImage(TBitmap8& bitmap, const std::string& path);
    int SetUpLightprobeManagement();
    int PrepareDefaultLProbes(const int32_t position[3], KERendVolume::_LProbeTexture& block);
    bool UploadLProbeToTexture(const KERendVolume::_LProbeTexture& block, int32_t slot, const uint32_t* data,
                               int32_t lpRes);

    const std::string& Pathname() const { return m_pathname; }
    LightprobeMapType MapType() const { return m_mapType; }
    float Premultiply() const { return m_premultiply; }
    float Gamma() const { return m_gamma; }
    float BottomReflLightness() const { return m_bottomReflLightness; }
    float BottomReflLightnessIpExp() const { return m_bottomReflLightnessIpExp; }
    const _KERaytrace::_SkyProps& Sky() const { return m_sky; }
    bool IsManagementSetUp() const { return m_managementSetUp; }
    // Width, height and depth of the probe texture in use (0 before set-up).
    const std::array<int32_t, 3>& TextureSize() const { return m_textureSize; }
    // The probe texture's block of probe records.
    KERendVolume::_LProbeTexture& Block() { return m_block; }
    // Probe uploads that reached the texture.
    int32_t UploadCount() const { return m_uploadCount; }

private:
    Image& ProbeImage(int32_t res) { return m_probeImages[static_cast<size_t>(res - kMinProbeRes)]; }

    std::array<Image, kMaxProbeRes - kMinProbeRes + 1> m_probeImages;
    std::string m_pathname;
    LightprobeMapType m_mapType = LightprobeMapType::None;
    float m_premultiply = 1.0f;
    float m_gamma = 2.2f;
    float m_bottomReflLightness = 0.2f;
    float m_bottomReflLightnessIpExp = 0.2f;
    _KERaytrace::_SkyProps m_sky;
    KERendVolume::_LProbeTexture m_block;
    renderer::LightProbeTexture* m_texture = nullptr;
    bool m_managementSetUp = false;
    std::array<int32_t, 3> m_textureSize{};
    TextureLookup m_lookup;
    std::string m_debugPyramidFolder;
    int32_t m_uploadCount = 0;
    // Rate limits of the repeated lines.
    int32_t m_alreadyInitializedCount = 0;
    double m_alreadyInitializedAt = 0.0;
    double m_uploadWindow[2] = {-1e30, -1e30};
    bool m_badResReported = false;
    bool m_uploadFailureReported = false;
};
} // namespace ke::studio
