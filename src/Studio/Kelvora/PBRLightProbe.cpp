/*
 * Turns a sky image into light probes for the voxel shaders. GenerateLFDataFromImage drives the
 * work: it decides whether the image must be read, loads it into m_sky, sets up the probe texture
 * until that has succeeded once, and then traces. Tracing puts a small sky-only tracer behind the
 * probe compiler, which fills CPU buffers of packed texels, and UploadLProbeToTexture repacks
 * these and copies them to the place the block's records name. m_sky, m_block and m_texture are
 * shared by these steps, so the sky settings have to be final before tracing and the texture has
 * to be set up before an upload.
 */
#include "Studio/Kelvora/PBRLightProbe.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetLink.h"
#include "Core/KEAny/Guid.h"
#include "Core/System/Log.h"
#include "Core/Time/FrameBudget.h"
#include "Renderer/ShaderGlobals.h"
#include "Renderer/Textures/LightProbeTexture.h"
#include "kvImport2D/kvImport2D.h"
#include "kvRendKEVV/KEVVLightProbeCompiler.h"
#include "kvRendKEVV/KEVVLightProbeTracer.h"
#include "kv_t/PrintStream.h"
#include "kv_t/tSampleAttr.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <vector>

namespace ke::studio
{
namespace
{
constexpr double kPi = 3.14159265358979323846;
// GenerateDefaultSkyImage divides by the literals 64 and 512 as well, so a change of either size
// has to be made in its formulas too.
constexpr int32_t kDefaultSkyWidth = 512;
constexpr int32_t kDefaultSkyHeight = 64;
// The flag word the probe texture's bookkeeping is set up with.
constexpr uint32_t kLProbeTextureFlags = 0x8059;

// Flag bits of a byte bitmap as the 2-D import writes them: channels in bits
// 15-18, bytes per pixel in 19-23, the sub-format code in 11-14, bit 9 set.
void SetByteBitmapFormat(TBitmap8& bitmap, uint32_t bytesPerPixel)
{
    // The old format bits are cleared first because the new ones are only OR-ed in; bits outside
    // the mask survive. For 3 bytes per pixel the fields become 3 channels, 3 bytes and sub-format
    // code (3 - 1) * 2 = 4, which SourceComponentBits reads back as 24.
    uint32_t flags = bitmap.flags & ~((0xFu << 15) | (0x1Fu << 19) | (0xFu << 11) | (1u << 7) | (1u << 8) | (1u << 10));
    flags |= (bytesPerPixel << 15) | (bytesPerPixel << 19) | ((bytesPerPixel - 1) * 2 << 11) | (1u << 9);
    bitmap.flags = flags;
}

uint32_t BytesPerPixel(const TBitmap8& bitmap) { return (bitmap.flags >> 19) & 0x1Fu; }
uint32_t ComponentCount(const TBitmap8& bitmap) { return (bitmap.flags >> 15) & 0xFu; }

// Bits per source component from the sub-format code: 8, 16, 24, 32 or 64,
// else 255.
uint32_t SourceComponentBits(const TBitmap8& bitmap)
{
    switch ((bitmap.flags >> 11) & 0xFu)
    {
    case 0: return 8;
    case 2: return 16;
    case 4: return 24;
    case 6: return 32;
    case 8: return 64;
    default: return 255;
    }
}

void FlipRows(TBitmap8& bitmap)
{
    // The width of these bitmaps counts bytes, not pixels, so it serves directly as the row
    // length. An empty bitmap is left alone.
    if (!bitmap.data || bitmap.width <= 0)
        return;
    const auto rowBytes = static_cast<size_t>(bitmap.width);
    // Swaps row i with its mirror row and stops at half the height; going further would swap the
    // rows back. With 5 rows, 0 and 4 then 1 and 3 change places and row 2 stays.
    for (int32_t i = 0; i < bitmap.height / 2; ++i)
        std::swap_ranges(bitmap.data + rowBytes * static_cast<size_t>(i),
                         bitmap.data + rowBytes * static_cast<size_t>(i + 1),
                         bitmap.data + rowBytes * static_cast<size_t>(bitmap.height - 1 - i));
}

// A quintic step that keeps 0, 0.5 and 1 where they are and has zero slope and curvature at 0 and
// 1, so the glows it shapes begin and end without a visible edge. The argument is expected in 0 to
// 1.
double Smooth(double y) { return y * y * y * (y * (6.0 * y - 15.0) + 10.0); }

uint8_t SkyByte(double value)
{
    // Clamping comes first because a negative base with a fractional exponent gives NaN, and sums
    // above 1 do occur near the sun. The exponent is about 1 / 2.2, so a linear 0.5 is stored as
    // 186 rather than 127.
    const double v = std::pow(std::clamp(value, 0.0, 1.0), 0.4545454) * 255.0;
    return static_cast<uint8_t>(std::min(255, static_cast<int>(v)));
}

// What a probe sees along each ray: the sky pyramid's level-0 sample (the
// default probes stand at the world origin, lit by the sky alone).
class SkyOnlyTracer final : public KERendVolume::IRayTracer
{
public:
    // Keeps a reference only, so the sky has to outlive the tracer.
    explicit SkyOnlyTracer(const _KERaytrace::_SkyProps& sky) : m_sky(sky) {}

    int32_t Trace(KERendVolume::_KERaytraceRay* rays, int32_t count, const void*) override
    {
        // The result goes back through the ray itself: the colour overwrites the origin, while the
        // direction stays as it was. The incoming origin is never read, as the sky looks the same
        // from everywhere.
        for (int32_t i = 0; i < count; ++i)
        {
            const KvVec3f colour =
                m_sky.Sample(KvVec3f{rays[i].dir[0], rays[i].dir[1], rays[i].dir[2]}, 0, i);
            rays[i].origin[0] = colour.x;
            rays[i].origin[1] = colour.y;
            rays[i].origin[2] = colour.z;
        }
        return 0;
    }

private:
    const _KERaytrace::_SkyProps& m_sky;
};

// The tracing parameters of the default probes: a 400 m range and the
// compiler's fixed sampling values.
struct DefaultProbeTraceParams
{
    // In units of 1/8192 m: 400 * 8192 = 3276800.
    double range = 3276800.0;
    int32_t flagA = 1, valueB = 0, valueC = 2;
    float weight = 1.0f;
    int32_t samplesA = 150, samplesB = 150;
    int32_t flagD = 0;
};

renderer::LightProbeTexture* BuiltInLightProbeTexture()
{
    // The link is built once, on the first call, but the asset behind it is looked up on each
    // call, so an asset that is absent now can still be found later.
    static AssetLink link = [] {
        AssetLink made;
        made.id = Guid::ParseHexString(kLightProbeTextureGuidText);
        made.type = renderer::kLightProbeTextureTypeId;
        return made;
    }();
    Asset* asset = link.GetAsset();
    if (asset == nullptr)
        return nullptr;
    if (asset->object.IsEmpty())
        asset->EnsureLoaded();
    // The stored object is untyped, so the type id has to match before the cast below; the cast
    // itself checks nothing.
    if (asset->object.GetType() != renderer::kLightProbeTextureTypeId || asset->object.GetObject() == nullptr)
        return nullptr;
    // The asset keeps the shared pointer and the caller gets a bare one, which does not keep the
    // texture alive.
    return static_cast<const std::shared_ptr<renderer::LightProbeTexture>*>(asset->object.GetObject())->get();
}

// Names the two formats SetUpLightprobeManagement accepts; any other shares one text, which then
// appears in its error line.
const char* FormatText(PixelFormat format)
{
    if (format == PixelFormat::RGBA8888)
        return "RGBA8888";
    if (format == PixelFormat::RGB10A2)
        return "RGB10A2";
    return "*unsuitable_format*";
}

bool IsDomeOrSphere(LightprobeMapType type)
{
    return type == LightprobeMapType::Dome || type == LightprobeMapType::Sphere;
}
} // namespace

bool SkyImageNeedsReload(const std::string& currentPath, LightprobeMapType currentType, float currentGamma,
                         const std::string& path, LightprobeMapType type, float gamma)
{
    // The gamma is compared exactly, so even the smallest change counts. A NaN would differ from
    // itself, which is why GenerateLFDataFromImage replaces such values before it asks.
    if (path != currentPath || gamma != currentGamma)
        return true;
    // From None to Dome this gives true; from Dome to Sphere it gives false.
    return type != currentType && !(IsDomeOrSphere(type) && IsDomeOrSphere(currentType));
}

std::array<int32_t, 4> LProbeShaderParams(const KERendVolume::_LProbeDesc& desc)
{
    return {desc.x, desc.y, desc.z, desc.res};
}

std::string LProbeParamText(const std::array<int32_t, 4>& params, bool lineEnd)
{
    return fmt::format("({},{},{},{}){}", params[0], params[1], params[2], params[3], lineEnd ? "\n" : "");
}

uint32_t LProbeTexelToTextureTexel(uint32_t texel)
{
    // Red sits in bits 22-31, green in 12-21, blue in 2-11 and alpha in 0-1, so each shift also
    // drops the channel's two lowest bits. Full red with full alpha, 0xFFC00003, becomes
    // 0xC00000FF.
    return (texel >> 24) | (((texel >> 14) & 0xFFu) << 8) | (((texel >> 4) & 0xFFu) << 16) | ((texel & 3u) << 30);
}

void GenerateDefaultSkyImage(TBitmap8& bitmap)
{
    // Init takes the row length in bytes: 512 * 3 = 1536.
    constexpr int32_t rowBytes = kDefaultSkyWidth * 3;
    bitmap.Init(rowBytes, kDefaultSkyHeight, true);
    SetByteBitmapFormat(bitmap, 3);
    if (!bitmap.data)
        return;
    const double s = 0.57735;
    for (int32_t i = 0; i < kDefaultSkyHeight; ++i)
    {
        // Row 0 lies on the horizon and row 63 at 63/64 of the way to the zenith, about 88.6
        // degrees. The image is thus bottom-up from the start and needs no FlipRows. t falls from
        // 1 to 1/64 over the same rows.
        const double e = (i / 64.0) * kPi / 2.0;
        const double t = 1.0 - i / 64.0;
        for (int32_t k = 0; k < kDefaultSkyWidth; ++k)
        {
            // The azimuth goes once round over the 512 columns: column 0 looks along +z and column
            // 128 along +x. The second component of d is up.
            const double a = 2.0 * k * kPi / 512.0;
            double d[3] = {std::sin(a) * std::cos(e), std::sin(e), std::cos(a) * std::cos(e)};
            const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            for (double& c : d)
                c /= length;
            // s is about 1 / sqrt(3), so this maps the cosine of the angle to the (1, 1, 1)
            // direction from -1..1 to 0..1. Directly towards the sun x is almost 1, at a right
            // angle to it 0.5.
            const double x = (d[0] + d[1] + d[2]) * s * 0.5 + 0.5;
            // The higher the power, the narrower the lobe around the sun: u is a wide glow, v a
            // tighter one and w the sun itself.
            const double u = Smooth(x * x * x);
            const double v = Smooth(std::pow(x, 7.0));
            const double w = Smooth(std::pow(x, 25.0));
            uint8_t* pixel = bitmap.data + static_cast<size_t>(i) * rowBytes + static_cast<size_t>(k) * 3;
            // The glows fade with height through t, while the sun term does not. The constants
            // keep the sky from going fully black where both glows vanish, and the sun term is far
            // above 1, so the core of the sun saturates.
            pixel[0] = SkyByte(0.004 + 0.4 * u * t * t + 0.4 * v * t + 5.0 * w);
            pixel[1] = SkyByte(0.008 + 0.12 * u * t * t + 0.36 * v * t + 5.0 * w);
            pixel[2] = SkyByte(0.04 + 0.04 * u * t * t + 0.04 * v * t + 4.5 * w);
        }
    }
}

LightprobeAgent::LightprobeAgent(PixelFormat imageFormat) : m_lookup(&BuiltInLightProbeTexture)
{
    // ProbeImage subtracts kMinProbeRes, so n = 3 lands in element 0 and n = 9 in element 6.
    // UploadLProbeToTexture fills RGBA8888 images only; with any other imageFormat its uploads
    // fail.
    for (int32_t n = kMinProbeRes; n <= kMaxProbeRes; ++n)
        ProbeImage(n) = Image(TVector2<int>{n, n}, n, false, imageFormat);
    m_block.Init();
}

LightprobeAgent::~LightprobeAgent()
{
    m_sky.Reset();
    // The texture's GPU object goes before the graphics adapter does; a later
    // agent makes it again.
    if (m_texture)
        m_texture->texture.Reset();
}

bool LightprobeAgent::GenerateLFDataFromImage(const std::string& path, LightprobeMapType type, float premultiply,
                                              float gamma, float bottomLightness, float bottomExponent, float lpMax,
                                              float yaw)
{
    // A value that is not a finite number (scripts write the settings these
    // come from) keeps the one in use: unequal to itself, it would reload
    // the sky and trace the probes again at every call.
    const auto kept = [](float value, float current) { return std::isfinite(value) ? value : current; };
    // Every fallback has to be the value now in use, so that the comparisons below see no change.
    // The last four are read from m_sky because that is where the values in use are kept.
    premultiply = kept(premultiply, m_premultiply);
    gamma = kept(gamma, m_gamma);
    bottomLightness = kept(bottomLightness, m_sky.mBottomReflLightness);
    bottomExponent = kept(bottomExponent, m_sky.mBottomReflLightnessIpExp);
    lpMax = kept(lpMax, m_sky.amplitudeLimit);
    yaw = kept(yaw, m_sky.yaw);
    // Taken before anything is stored; a successful load overwrites the path, type, gamma and sky
    // settings that these three tests compare with.
    const bool reload = SkyImageNeedsReload(m_pathname, m_mapType, m_gamma, path, type, gamma);
    const bool skyChanged = lpMax != m_sky.amplitudeLimit || yaw != m_sky.yaw ||
                            bottomLightness != m_sky.mBottomReflLightness ||
                            bottomExponent != m_sky.mBottomReflLightnessIpExp;
    const bool typeChanged = type != m_mapType;
    if (reload)
    {
        TBitmap8 bitmap;
        // On failure the stored path, type and gamma stay as they were, so the next call with the
        // same path still sees a difference and tries to load it again.
        if (LoadSkyDomeImage(bitmap, path) < 0)
        {
            kvOut.SetMsgType(kvMsgRed)
                .WriteStr("LightprobeAgent::GenerateLFDataFromSkydome: Failed to load sky dome image \"")
                .WriteStr(path.c_str())
                .WriteStr("\"!\n")
                .SetMsgType(kvMsgGrey);
            KE_LOG_WARN("LightprobeAgent::GenerateLFDataFromSkydome: Failed to load sky dome image \"{}\"!", path);
        }
        else
        {
            const uint32_t kind =
                type == LightprobeMapType::Dome ? _KERaytrace::_SkyProps::DOME : _KERaytrace::_SkyProps::SPHERICAL;
            m_sky.Load(&bitmap, kind, premultiply, gamma, lpMax, nullptr);
            if (!m_debugPyramidFolder.empty())
            {
                m_sky.DebugSavePyramid((m_debugPyramidFolder + "/skyboxpyramid_1x.png").c_str(), 1.0f, 1.0f);
                m_sky.DebugSavePyramid((m_debugPyramidFolder + "/skyboxpyramid_1x_degamma.png").c_str(), 1.0f,
                                       0.45454544f);
            }
            // Empties the bitmap once the pyramid and the debug images are done, so that the check
            // for leftover pixels below stays quiet after a good load.
            bitmap.Init(0, 0, true);
            m_pathname = path;
            m_mapType = type;
            m_premultiply = premultiply;
            m_gamma = gamma;
            m_sky.mBottomReflLightness = bottomLightness;
            m_sky.mBottomReflLightnessIpExp = bottomExponent;
            m_sky.yaw = yaw;
        }
        // A load that failed part-way can arrive here with pixels still in the bitmap. External
        // pixels do not count as left over.
        if (bitmap.data && !bitmap.IsExternal())
        {
            kvOut.WriteStr("Error: Bitmap data left allocated!\n");
            bitmap.Init(0, 0, true);
        }
    }

    if (m_managementSetUp)
    {
        // The n-th repetition only after 20 x n seconds.
        const double now = FrameBudget::Get().appTime;
        // The first repetition is reported at once because the count is 0, the second no sooner
        // than 20 s after it, and the third no sooner than 40 s after the second.
        if (m_alreadyInitializedCount == 0 || now - m_alreadyInitializedAt >= 20.0 * m_alreadyInitializedCount)
        {
            kvOut.WriteStr("LightprobeAgent::GenerateLFDataFromSkydome: Lightprobe texture already initialized\n");
            KE_LOG_DEBUG("LightprobeAgent::GenerateLFDataFromSkydome: Lightprobe texture already initialized");
            ++m_alreadyInitializedCount;
            m_alreadyInitializedAt = now;
        }
    }
    else if (SetUpLightprobeManagement() != 0)
        return false;

    // A failed load still has reload set, so it passes this test and the probes are traced again
    // from the sky that was kept.
    if (!reload && !typeChanged && !skyChanged)
        return false;

    // All of this has to be in place before the tracing below: the tracer samples m_sky, and
    // PrepareDefaultLProbes reads the bottom lightness from it. Without a reload this is the only
    // place where the new values reach the sky.
    m_sky.yaw = yaw;
    m_sky.mBottomReflLightness = bottomLightness;
    m_sky.mBottomReflLightnessIpExp = bottomExponent;
    m_sky.spherical = m_mapType == LightprobeMapType::Sphere;
    m_sky.amplitudeLimit = lpMax;
    const int32_t origin[3] = {0, 0, 0};
    PrepareDefaultLProbes(origin, m_block);
    return true;
}

int LightprobeAgent::LoadSkyDomeImage(TBitmap8& bitmap, const std::string& path)
{
    // Only the text from the last dot on is searched, so "sky.exr" and "sky.EXR" take this branch,
    // while "sky.Exr" goes on to the general importer. The name of the generated sky has no dot
    // and gives an empty extension.
    const size_t dot = path.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : path.substr(dot);
    if (extension.find(".exr") != std::string::npos || extension.find(".EXR") != std::string::npos)
    {
        kvOut.WriteStr("Loading .exr image \"").WriteStr(path.c_str()).WriteStr("\"");
        const int32_t result = KvImportEXRTo8Bit(bitmap, path.c_str());
        kvOut.WriteStr(" done with code ")
            .WriteInt(result)
            .WriteStr(" with ")
            .WriteInt(result >= 0 ? _KERaytrace::_SkyProps::SourcePixelWidth(bitmap) : 0)
            .WriteStr("x")
            .WriteInt(result >= 0 ? bitmap.height : 0)
            .WriteStr(" pixels; UCharsPerPixel=")
            .WriteUInt(BytesPerPixel(bitmap))
            .WriteStr(" FmtSrcBits=")
            .WriteUInt(SourceComponentBits(bitmap))
            .WriteStr(" TrueComponentC=")
            .WriteUInt(ComponentCount(bitmap))
            .WriteStr("\n");
        // Callers expect the bottom row first, so an imported image is turned over here.
        if (result >= 0)
            FlipRows(bitmap);
        return result;
    }
    if (path == kGeneratedSkyImagePath)
    {
        kvOut.WriteStr("Generating a default sky dome image \"").WriteStr(path.c_str()).WriteStr("\"..");
        GenerateDefaultSkyImage(bitmap);
        kvOut.WriteStr(" done; ")
            .WriteInt(kDefaultSkyWidth)
            .WriteStr("x")
            .WriteInt(kDefaultSkyHeight)
            .WriteStr(" pixels with ")
            .WriteUInt(BytesPerPixel(bitmap))
            .WriteStr("bypp\n");
        // The generator returns nothing; missing pixels are the only sign that it had no memory to
        // draw into.
        return bitmap.data ? 0 : -1;
    }
    const int32_t result = KvImportImage(bitmap, path.c_str());
    if (result < 0)
        return result;
    FlipRows(bitmap);
    kvOut.WriteStr("LightprobeAgent::LoadSkyDomeImage: Imported skybox image \"")
        .WriteStr(path.c_str())
        .WriteStr("\" of ")
        .WriteInt(_KERaytrace::_SkyProps::SourcePixelWidth(bitmap))
        .WriteStr("x")
        .WriteInt(bitmap.height)
        .WriteStr(" pixels with ")
        .WriteUInt(BytesPerPixel(bitmap))
        .WriteStr("bypp\n");
    return result;
}
} // namespace ke::studio

namespace ke::studio
{
// Checks the texture, prepares m_block for its size and publishes the scale the shaders need. Only
// a complete success sets m_managementSetUp, so after a failure the next GenerateLFDataFromImage
// tries again.
int LightprobeAgent::SetUpLightprobeManagement()
{
    renderer::LightProbeTexture* texture = m_lookup ? m_lookup() : nullptr;
    if (texture == nullptr)
    {
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("Light probe texture not pre-initialized, cannot continue.\n")
            .SetMsgType(kvMsgGrey);
        return -1;
    }
    // Also covers a texture whose GPU object an earlier agent released in its destructor.
    if (!texture->IsInitialised() || !texture->texture)
        texture->CreateResource();
    const int32_t w = texture->sizeX, h = texture->sizeY, d = texture->sizeZ;
    const char* format = FormatText(texture->pixelFormat);
    // The smallest side decides, so 64x64x2 is refused although two sides are large enough.
    if (std::min({w, h, d}) < 4 ||
        (texture->pixelFormat != PixelFormat::RGBA8888 && texture->pixelFormat != PixelFormat::RGB10A2))
    {
        kvOut.WriteStr(fmt::format("Error: Invalid or unsuitable light probe texture pre-initialized with {}x{}x{} of "
                                   "{} texels.\n",
                                   w, h, d, format)
                           .c_str());
        KE_LOG_ERROR("Invalid or unsuitable light probe texture pre-initialized with {}x{}x{} of {} texels", w, h, d,
                     format);
        return -1;
    }
    kvOut.WriteStr(fmt::format("Setting up light probes management; Queried light probe texture is {}x{}x{} of {} "
                               "texels.\n",
                               w, h, d, format)
                       .c_str());
    KE_LOG_INFO("Setting up light probes management; Queried light probe texture is {}x{}x{} of {} texels", w, h, d,
                format);
    const int32_t size[3] = {w, h, d};
    const int32_t result = m_block.SetUp(nullptr, size, kLProbeTextureFlags, nullptr);
    if (result < 0)
        return -1;
    // Stored only after the block has accepted the size; until then m_texture is null and uploads
    // fail. The agent does not own the texture.
    m_texture = texture;
    m_textureSize = {w, h, d};
    m_managementSetUp = true;
    // The voxel shaders address the probes in texture coordinates.
    renderer::GetShaderGlobals().lightProbeTexResInv = {1.0f / float(std::max(1, w)), 1.0f / float(std::max(1, h)),
                                              1.0f / float(std::max(1, d)), 0.0f};
    return 0;
}

int LightprobeAgent::PrepareDefaultLProbes(const int32_t position[3], KERendVolume::_LProbeTexture& block)
{
    // A negative slot means there is no such probe. Allocation is tried only when both are
    // missing; one alone is enough to go on with.
    if (block.DefaultSpec() < 0 && block.DefaultDiff() < 0)
        block.AllocDefaultProbes();
    const int32_t specSlot = block.DefaultSpec();
    const int32_t diffSlot = block.DefaultDiff();
    if (specSlot < 0 && diffSlot < 0)
    {
        kvOut.WriteStr("Error: Failed to prepare default LProbes.\n");
        return -1;
    }
    // The probe compiler's sample weights need the direction set, which the
    // volume renderer's set-up loads.
    if (!KE_SAMPLE_ATTR::_HUSet::IsReady())
    {
        kvOut.WriteStr("Error: Failed to prepare default LProbes.\n");
        return -1;
    }
    // A missing probe gets resolution 0 and thus an empty buffer, and the size tests below skip
    // it. A probe of 8 texels a side needs 512 words.
    const int32_t specRes = specSlot >= 0 ? block.Probe(specSlot).res : 0;
    const int32_t diffRes = diffSlot >= 0 ? block.Probe(diffSlot).res : 0;
    std::vector<uint32_t> spec(static_cast<size_t>(specRes * specRes * specRes));
    std::vector<uint32_t> diff(static_cast<size_t>(diffRes * diffRes * diffRes));
    const DefaultProbeTraceParams params;
    SkyOnlyTracer tracer(m_sky);
    // The installed tracer lives on this stack frame, so it has to be taken out again before the
    // function returns. An early return added between the two Install calls would leave a dangling
    // pointer behind.
    KERendVolume::_KERaytrace::Install(&tracer);
    if (specRes > 0)
    {
        KERendVolume::_LProbeCompiler::RaytraceLProbe(position, kDefaultProbeSdp, spec.data(), specRes, 0, &params);
        KERendVolume::_LProbeCompiler::ReconstructSpecLProbe(spec.data(), specRes, diffRes == 0, 0);
        // The diffuse probe is computed from the specular one, and before the bottom is darkened,
        // so the darkening does not reach it.
        if (diffRes > 0)
            KERendVolume::_LProbeCompiler::ReconstructDiffLProbe(diff.data(), diffRes, spec.data(), specRes);
        // A lightness of 1 means no darkening, so the extra pass is skipped.
        if (m_sky.mBottomReflLightness != 1.0f)
        {
            KE_LOG_INFO("LightprobeAgent::PrepareDefaultLProbes: Darkening the bottom part of the specular lightprobe "
                        "with mBottomReflLightness={} and mBottomReflLightnessIpExp={}",
                        m_sky.mBottomReflLightness, m_sky.mBottomReflLightnessIpExp);
            KERendVolume::_LProbeCompiler::DarkenSpecLProbeBottom(spec.data(), specRes, m_sky.mBottomReflLightness,
                                                                  m_sky.mBottomReflLightnessIpExp);
            // The darkening changed the texels after the first reconstruction, so the specular
            // probe is reconstructed once more before it is uploaded.
            KERendVolume::_LProbeCompiler::ReconstructSpecLProbe(spec.data(), specRes, diffRes == 0, 1);
        }
    }
    KERendVolume::_KERaytrace::Install(nullptr);
    if (specRes > 0 && specSlot >= 0)
        UploadLProbeToTexture(block, specSlot, spec.data(), specRes);
    // When both probes share a slot, the specular one keeps it; a second upload would overwrite
    // it.
    if (diffRes > 0 && diffSlot >= 0 && diffSlot != specSlot)
        UploadLProbeToTexture(block, diffSlot, diff.data(), diffRes);
    return 0;
}

bool LightprobeAgent::UploadLProbeToTexture(const KERendVolume::_LProbeTexture& block, int32_t slot,
                                            const uint32_t* data, int32_t lpRes)
{
    // Has to come before ProbeImage, which does not check its index. Images for 5, 6 and 9 exist
    // but are refused here as well.
    if (data == nullptr || !(lpRes == 3 || lpRes == 4 || lpRes == 7 || lpRes == 8))
    {
        // Reported once in the agent's lifetime; later refusals only return false.
        if (!m_badResReported)
            kvOut.WriteStr(
                fmt::format("Error: LightprobeAgent::UploadLProbeToTexture: Can't upload a LP with lpRes={} to "
                            "texture.\n",
                            lpRes)
                    .c_str());
        m_badResReported = true;
        return false;
    }
    Image& image = ProbeImage(lpRes);
    const size_t count = static_cast<size_t>(lpRes * lpRes * lpRes);
    bool uploaded = false;
    // Each texel takes 4 bytes, so 8 texels a side need 512 * 4 = 2048 bytes.
    if (image.format == PixelFormat::RGBA8888 && image.data.size() >= count * 4)
    {
        for (size_t i = 0; i < count; ++i)
        {
            const uint32_t texel = LProbeTexelToTextureTexel(data[i]);
            // memcpy writes the word without asking for an aligned buffer. On a little-endian
            // machine red ends up in the first byte, as RGBA8888 wants it.
            std::memcpy(image.data.data() + i * 4, &texel, 4);
        }
        // The slot's record holds the texel corner where the probe's cube starts in the texture.
        const KERendVolume::_LProbeRec& probe = block.Probe(slot);
        uploaded = m_texture != nullptr && m_texture->UpdateByImage(&image, probe.x, probe.y, probe.z);
    }
    if (!uploaded)
    {
        if (!m_uploadFailureReported)
            kvOut.WriteStr(fmt::format("Error: LightprobeAgent::UploadLProbeToTexture: Failed to upload LP (Image) with "
                                       "lpRes={} to texture.\n",
                                       lpRes)
                               .c_str());
        m_uploadFailureReported = true;
        return false;
    }
    ++m_uploadCount;
    // At most twice in any 60 s window.
    const double now = FrameBudget::Get().appTime;
    // The window holds the times of the last two lines, the older first. With lines at 0 s and 5 s
    // the next can come at 60 s and the one after at 65 s. The start values of -1e30 let the first
    // two through.
    if (now - m_uploadWindow[0] >= 60.0)
    {
        kvOut.WriteStr(fmt::format("LightprobeAgent::UploadLProbeToTexture: Successfully uploaded LP (Image) with "
                                   "lpRes={} to texture.\n",
                                   lpRes)
                           .c_str());
        m_uploadWindow[0] = m_uploadWindow[1];
        m_uploadWindow[1] = now;
    }
    return true;
}
} // namespace ke::studio
