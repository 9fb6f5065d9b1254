// The debug distance query: its values in, its result out, its drawing.

#include "Studio/Kelvora/DistanceQueryDisplay.h"

#include "Core/System/KELog.h"
#include "Studio/Kelvora/SettingsExchange.h"
#include "kvRendKEVV/KEVVRenderer.h"

#include <fmt/format.h>

#include <cmath>
#include <string>

namespace ke::studio
{
namespace
{
constexpr float kQueryDcPerMetre = 8192.0f;
// 300 m at 8192 DC to the metre.
constexpr float kQueryDropLineDc = 2457600.0f;
constexpr int32_t kQueryLineMs = 1;
const float kCentreColour[4] = {1.0f, 1.0f, 0.2f, 1.0f};
const float kNodeColour[4] = {0.2f, 1.0f, 0.2f, 1.0f};
const float kReachColour[4] = {0.2f, 1.0f, 1.0f, 1.0f};

// The value when it exists and is a finite number (scripts write the
// registry too), else its default.
float Setting(const char* name, float defaultValue)
{
    // Starting from the default keeps the result defined even if the lookup leaves the variable
    // untouched.
    float value = defaultValue;
    KELog::Get().GetChangedValue(name, defaultValue, value);
    return std::isfinite(value) ? value : defaultValue;
}

void ShowQuery(KERendVolume::_KEVVRenderer& renderer, const KERendVolume::DistQuery& query, const float camera[3],
               const KERendVolume::DistQueryResult& result)
{
    const float* c = query.centre;
    const float dx = c[0] - camera[0], dy = c[1] - camera[1], dz = c[2] - camera[2];
    // Scaling with the distance keeps the box about the same size on screen: 0.3 m at 30 m, 0.03 m
    // at 3 m.
    const float half = 0.01f * std::sqrt(dx * dx + dy * dy + dz * dz);
    const KERendVolume::DebugCentredBox box{{c[0], c[1], c[2]}, {half, half, half}, nullptr};
    renderer.DebugDrawCentredBox(box, 1.0f, kCentreColour, kQueryLineMs);
    const float below[3] = {c[0], c[1] - kQueryDropLineDc, c[2]};
    renderer.DebugDrawLine(c, below, kCentreColour, kCentreColour, 1.0f, kQueryLineMs);
    // The centre box and drop line are already drawn here, so a query that finds nothing still
    // shows where it looked.
    if (!result.Found())
        return;
    renderer.DebugDrawOrientedBox(result.nodeBox, 1.0f, kNodeColour, kQueryLineMs);
    const float point[3] = {float(result.point[0]), float(result.point[1]), float(result.point[2])};
    // The codes 0 to 7 select the eight corners of the node's box.
    for (uint32_t code = 0; code < 8; ++code)
    {
        const KvVec3f corner = result.nodeBox.GetCorner(code);
        const float to[3] = {corner.x, corner.y, corner.z};
        renderer.DebugDrawLine(point, to, kReachColour, kReachColour, 1.0f, kQueryLineMs);
    }
    // A distance of 12288 DC is labelled 1.50.
    const std::string label = fmt::format("{:.2f}", result.distance / kQueryDcPerMetre);
    renderer.DebugDrawText(point, label.c_str(), kReachColour, 0, kQueryLineMs, nullptr);
}
} // namespace

// Reads the settings anew on each call, builds the query in DC, runs it, publishes the answer in
// the registry and draws it last if asked.
void RunDebugDistanceQuery(KERendVolume::_KEVVRenderer& renderer, const float cameraPose[16])
{
    const float forwardMetres = Setting("DistQuery_FwdPos", 0.0f);
    const float radiusMetres = Setting("DistQuery_SphereR", 30.0f);
    const float viewPointDc = Setting("DistQuery_SphereFwd", 15.0f);
    const float smallestNode = Setting("DistQuery_SmallestNode", 0.0f);
    // Elements 12 to 14 of the pose are the camera position; the pointer refers into the caller's
    // array.
    const float* camera = cameraPose + 12;
    KERendVolume::DistQuery query{};
    query.radius = radiusMetres * kQueryDcPerMetre;
    query.smallestNode = IntSetting(smallestNode, 0);
    for (int k = 0; k < 3; ++k)
    {
        const float forward = -cameraPose[8 + k];
        // The forward setting is in metres and needs the conversion, so 2 becomes 16384 DC. The
        // view point's setting is already in DC and is added unscaled.
        query.centre[k] = camera[k] + forward * forwardMetres * kQueryDcPerMetre;
        query.viewPoint[k] = camera[k] + forward * viewPointDc;
    }
    KERendVolume::DistQueryResult result;
    // A negative radius skips the query and leaves the result as constructed, but the registry
    // values below are still written.
    if (query.radius >= 0.0f)
        renderer.DistanceQuery(query, result, KERendVolume::CDParams{});
    KELog& log = KELog::Get();
    log.SetValue("DistQueryRes_Valid", result.Found() ? 1.0f : 0.0f);
    // When nothing is found this is the radius setting, already in metres, so a reader needs the
    // valid flag to tell it from a measured distance.
    log.SetValue("DistQueryRes_Dist",
                 result.Found() ? static_cast<float>(result.distance / kQueryDcPerMetre) : radiusMetres);
    if (Setting("DistQuery_ShowNode", 0.0f) != 0.0f && query.radius >= 0.0f)
        ShowQuery(renderer, query, camera, result);
}
} // namespace ke::studio
