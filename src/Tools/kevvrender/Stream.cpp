#include "Tools/kevvrender/Stream.h"

#include "Core/System/LogSetup.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

using namespace KERendVolume;
using Manag = _PrecompiledRAtomManag;

bool ParseInt(const char* text, int32_t& out)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    out = static_cast<int32_t>(value);
    return end != text && *end == '\0' && value >= INT32_MIN && value <= INT32_MAX;
}

bool ParseFloats(const char* text, float* out, int count)
{
    for (int i = 0; i < count; ++i)
    {
        char* end = nullptr;
        out[i] = std::strtof(text, &end);
        if (end == text || !std::isfinite(out[i]) || (i + 1 < count ? *end != ',' : *end != '\0'))
            return false;
        text = end + 1;
    }
    return true;
}

CameraRecord MakeCamera(const float p[3], float yaw, float pitch)
{
    CameraRecord camera;
    camera.valid = 1;
    const float cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
    const float rows[3][3] = {{cy, 0, -sy}, {sy * sp, cp, cy * sp}, {sy * cp, -sp, cy * cp}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            camera.pose[r * 4 + c] = rows[r][c];
    for (int a = 0; a < 3; ++a)
        camera.pose[12 + a] = camera.sphere[a] = p[a];
    camera.hFov = 1.7453293f;
    camera.vFov = 1.1344640f;
    camera.nearDist = 819.2f;
    camera.farDist = 16777216.0f;
    camera.viewport[0] = 1920;
    camera.viewport[1] = 1080;
    return camera;
}

Manag* OpenStream(const char* path, int32_t& index)
{
    CoderMan& coders = CoderMan::Get();
    index = coders.CreateStream();
    Manag* stream = coders.GetStream(index);
    if (!stream || stream->OpenFile(path, Manag::STREAM_IN_FILE, 0, 255) < 0 || stream->_LoadFileHeader(0) != 0)
    {
        coders.DestroyAllStreams();
        ke::PrintToolFailure("kevvrender", "read", path, "the stream does not open");
        return nullptr;
    }
    return stream;
}

void StartPlayback(KERendVolume::_KEVVRenderer& renderer, int32_t entity)
{
    KERendVolume::_KEVVRenderer::_Entity* record = renderer.GetLiveEntity(entity);
    const KERendVolume::_KEVVRenderer::_Source* source = record ? renderer.GetSource(record->sourceId) : nullptr;
    if (!source)
        return;
    record->playback.InitFrames(0);
    const bool timed = !(source->streamInfo.minTime == -1 && source->streamInfo.maxTime == 1);
    record->playback.mode = timed ? 2 : 0;
}
