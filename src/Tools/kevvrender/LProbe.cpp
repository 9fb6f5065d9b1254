#include "Tools/kevvrender/LProbe.h"

#include "kvRendKEVV/KEVVLightProbeCompiler.h"
#include "kvRendKEVV/KEVVLightProbeLUT.h"
#include "kvRendKEVV/KEVVLightProbeTexture.h"
#include "kvRendKEVV/KEVVLightProbeTracer.h"
#include "kv_t/Bitmap.h"
#include "kv_t/PrintStream.h"
#include "kv_t/tSampleAttr.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace KERendVolume;

namespace
{
constexpr int32_t kPixelsPerTexel = 16;

int LProbeUsage()
{
    std::fputs("usage: kevvrender lprobe --tex W,H,D [--diag] [--tracer const|dir] [--darken lightness,exponent] "
               "[--hu-set FILE] [--png OUT]\n",
               stderr);
    return 2;
}

template <class T>
bool ParseList(const char* text, T* out, int count)
{
    for (int i = 0; i < count; ++i)
    {
        char* end = nullptr;
        const double value = std::strtod(text, &end);
        if (end == text || (i + 1 < count ? *end != ',' : *end != '\0'))
            return false;
        out[i] = static_cast<T>(value);
        text = end + 1;
    }
    return true;
}

class SkyTracer : public IRayTracer
{
public:
    explicit SkyTracer(bool byDirection) : m_byDirection(byDirection) {}

    int32_t Trace(_KERaytraceRay* rays, int32_t count, const void*) override
    {
        for (int32_t i = 0; i < count; ++i)
        {
            const float up = rays[i].dir[1];
            const float sky[3] = {0.35f + 0.15f * up, 0.45f + 0.2f * up, 0.6f + 0.3f * up};
            const float flat[3] = {0.4f, 0.6f, 0.8f};
            for (int32_t k = 0; k < 3; ++k)
                rays[i].origin[k] = m_byDirection ? sky[k] : flat[k];
        }
        return 0;
    }

private:
    bool m_byDirection;
};

void PrintProbe(const char* name, const std::vector<uint32_t>& texels, int32_t res)
{
    kvOut.WriteStr(name).WriteStr(" texels (R,G,B of 1023 per z slice):\n");
    for (int32_t z = 0; z < res; ++z)
    {
        kvOut.WriteStr("  z=").WriteInt(z).WriteStr(":");
        for (int32_t i = z * res * res; i < (z + 1) * res * res; ++i)
            kvOut.WriteStr(i % res == 0 ? " |" : "")
                .WriteStr(" ")
                .WriteUInt(texels[i] >> 22)
                .WriteStr(",")
                .WriteUInt((texels[i] >> 12) & 1023)
                .WriteStr(",")
                .WriteUInt((texels[i] >> 2) & 1023);
        kvOut.WriteStr("\n");
    }
}

// The top 8 bits of each 10-bit channel; opaque, so that the picture shows.
uint32_t DisplayPixel(uint32_t texel)
{
    const uint32_t r = (texel >> 24) & 0xFF, g = (texel >> 14) & 0xFF, b = (texel >> 4) & 0xFF;
    return r | (g << 8) | (b << 16) | 0xFF000000u;
}

int WritePng(const char* path, const std::vector<uint32_t>& spec, const std::vector<uint32_t>& diff)
{
    // Slices of a probe side by side with one texel of gap; specular row on top.
    const int32_t width = (7 * 8) * kPixelsPerTexel, height = (7 + 1 + 3) * kPixelsPerTexel;
    Bitmap image;
    if (image.Init(width, height, true) != 0)
        return 1;
    std::fill(image.data, image.data + width * height, 0xFF202020u);
    const auto draw = [&](const std::vector<uint32_t>& texels, int32_t res, int32_t top) {
        for (int32_t z = 0; z < res; ++z)
            for (int32_t y = 0; y < res; ++y)
                for (int32_t x = 0; x < res; ++x)
                {
                    const uint32_t pixel = DisplayPixel(texels[x + res * y + res * res * z]);
                    const int32_t left = (z * (res + 1) + x) * kPixelsPerTexel;
                    // y is up in the probe, down in the picture.
                    const int32_t row0 = top + (res - 1 - y) * kPixelsPerTexel;
                    for (int32_t py = 0; py < kPixelsPerTexel; ++py)
                        std::fill_n(image.data + (row0 + py) * width + left, kPixelsPerTexel, pixel);
                }
    };
    draw(spec, 7, 0);
    draw(diff, 3, 8 * kPixelsPerTexel);
    const unsigned error = image.SavePNG(path);
    image.Init(0, 0, false);
    if (error != 0)
        std::fprintf(stderr, "kevvrender: cannot write %s (PNG error %u)\n", path, error);
    return error == 0 ? 0 : 1;
}
} // namespace

int RunLProbe(int argc, char** argv)
{
    int32_t size[3] = {};
    bool sizeSet = false, diag = false, byDirection = false, darken = false;
    float darkening[2] = {1.0f, 1.0f};
    const char* png = nullptr;
    const char* huSet = nullptr;
    for (int i = 2; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--diag")
            diag = true;
        else if (!value)
            return LProbeUsage();
        else if (arg == "--tex" && ParseList(value, size, 3))
            sizeSet = ++i > 0;
        else if (arg == "--tracer" && (std::strcmp(value, "const") == 0 || std::strcmp(value, "dir") == 0))
            byDirection = std::strcmp(argv[++i], "dir") == 0;
        else if (arg == "--darken" && ParseList(value, darkening, 2))
            darken = ++i > 0;
        else if (arg == "--png")
            png = argv[++i];
        else if (arg == "--hu-set")
            huSet = argv[++i];
        else
            return LProbeUsage();
    }
    // The probe positions are 16-bit texel coordinates.
    if (!sizeSet || size[0] < 1 || size[1] < 1 || size[2] < 1 || size[0] > 32767 || size[1] > 32767 ||
        size[2] > 32767)
        return LProbeUsage();
    if (KE_SAMPLE_ATTR::_HUSet::LoadOrGenerate(huSet, 0) != 0)
        return 1;

    _LProbeTexture texture;
    if (texture.SetUp(nullptr, size, 0x8059, nullptr) < 0)
        return 1;
    const _LProbeDefaults defaults = texture.AllocDefaultProbes();
    if (defaults.spec < 0 || defaults.diff < 0)
    {
        kvOut.SetMsgType(kvMsgRed).WriteStr("Error: Failed to prepare default LProbes.\n").SetMsgType(kvMsgGrey);
        return 1;
    }
    const _LProbeRec& spec = texture.Probe(defaults.spec);
    const _LProbeRec& diff = texture.Probe(defaults.diff);
    kvOut.WriteStr("Default probes: specular ")
        .WriteInt(defaults.spec)
        .WriteStr(" (")
        .WriteInt(spec.res)
        .WriteStr("^3 at ")
        .WriteInt(spec.x)
        .WriteStr(",")
        .WriteInt(spec.y)
        .WriteStr(",")
        .WriteInt(spec.z)
        .WriteStr("), diffuse ")
        .WriteInt(defaults.diff)
        .WriteStr(" (")
        .WriteInt(diff.res)
        .WriteStr("^3 at ")
        .WriteInt(diff.x)
        .WriteStr(",")
        .WriteInt(diff.y)
        .WriteStr(",")
        .WriteInt(diff.z)
        .WriteStr(")\n");

    if (diag)
        _LProbeSampleLUT::Get().Build(true);
    SkyTracer tracer(byDirection);
    _KERaytrace::Install(&tracer);
    std::vector<uint32_t> specTexels(7 * 7 * 7), diffTexels(3 * 3 * 3);
    const int32_t position[3] = {0, 1 << 16, 0};
    _LProbeCompiler::RaytraceLProbe(position, 13, specTexels.data(), 7, 0, nullptr);
    _LProbeCompiler::ReconstructSpecLProbe(specTexels.data(), 7, false, 0);
    _LProbeCompiler::ReconstructDiffLProbe(diffTexels.data(), 3, specTexels.data(), 7);
    if (darken)
    {
        _LProbeCompiler::DarkenSpecLProbeBottom(specTexels.data(), 7, darkening[0], darkening[1]);
        _LProbeCompiler::ReconstructSpecLProbe(specTexels.data(), 7, false, 1);
    }
    _KERaytrace::Install(nullptr);
    PrintProbe("Specular", specTexels, 7);
    PrintProbe("Diffuse", diffTexels, 3);
    return png ? WritePng(png, specTexels, diffTexels) : 0;
}
