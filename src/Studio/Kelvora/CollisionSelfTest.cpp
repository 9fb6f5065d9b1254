/*
 * Runs debug collision queries near the view camera, draws them and prints a message when a
 * watched result jumps between frames. RunCollisionSelfTests reads the two switches and hands the
 * camera pose to TestRays and TestCapsule. Each of these builds its query in DC, marks hits with
 * short lines and passes one result per call to its own static monitor. That monitor lives on
 * between frames, so after a test has been switched off and on again, the first new result is
 * compared with the last one from before.
 */
#include "Studio/Kelvora/CollisionSelfTest.h"

#include "Core/System/KELog.h"
#include "Studio/Kelvora/FirstSceneUtils.h"
#include "kvRendKEVV/KEVVRendContext.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kv_t/PrintStream.h"

#include <cmath>
#include <fmt/format.h>

namespace ke::studio
{
namespace
{
constexpr double kMetresPerDc = 1.0 / 8192.0;
constexpr int32_t kLineLifetimeMs = 1;

// Ten directions, mostly downward, along which a hit point is marked.
constexpr float kMarkDirections[10][3] = {
    {0.0845f, -0.8444f, -0.5291f}, {0.2243f, -0.8989f, -0.3763f}, {0.4633f, -0.8299f, -0.3109f},
    {-0.3484f, -0.9365f, -0.0393f}, {-0.4884f, -0.8558f, -0.1702f}, {-0.1598f, -0.9746f, -0.1566f},
    {0.0957f, -0.9728f, -0.2107f}, {0.5356f, -0.8406f, -0.0812f}, {0.3264f, -0.9329f, -0.1525f},
    {-0.4308f, -0.8866f, 0.1685f},
};

// A zero vector is left as it is, which avoids a division by zero.
void Normalise(float v[3])
{
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length > 0.0f)
        for (int i = 0; i < 3; ++i)
            v[i] /= length;
}

// The query settings both tests use: the queries' own, with quads grown by
// 0.05 voxels, drawn and reported as the settings view's collision debug
// flags ask.
KERendVolume::CDParams SelfTestParams()
{
    KERendVolume::CDParams params;
    params.quadTolerance = 0.05f;
    params.flags = KERendVolume::_KEVVRenderer::Get().collisionDebugFlags;
    return params;
}

// Each line runs through the point from one side to the other, so its full length is twice the
// reach.
void MarkHit(const double point[3], double reach)
{
    KERendVolume::_KEVVRenderer& volume = KERendVolume::_KEVVRenderer::Get();
    const float cyan[4] = {0.0f, 1.0f, 1.0f, 1.0f};
    for (const auto& direction : kMarkDirections)
    {
        float d[3] = {direction[0], direction[1], direction[2]};
        Normalise(d);
        float from[3], to[3];
        for (int i = 0; i < 3; ++i)
        {
            from[i] = float(point[i] - d[i] * reach);
            to[i] = float(point[i] + d[i] * reach);
        }
        volume.DebugDrawLine(from, to, cyan, cyan, 1.0f, kLineLifetimeMs);
    }
}

void Report(const CollisionSelfTestMonitor& monitor, const std::string& text)
{
    // The type is set back to grey after the report, so that later output does not inherit the
    // report's type.
    if (!text.empty())
        kvOut.SetMsgType(monitor.MessageType()).WriteStr(text.c_str()).SetMsgType(kvMsgGrey);
}

void TestRays(const float pose[16])
{
    static CollisionSelfTestMonitor monitor(CollisionSelfTestMonitor::Kind::Ray);
    KERendVolume::_KEVVRenderer& volume = KERendVolume::_KEVVRenderer::Get();
    float w[3] = {pose[4], pose[5], pose[6]};
    float u[3] = {pose[8], pose[9], pose[10]};
    Normalise(w);
    Normalise(u);
    const KERendVolume::CDParams params = SelfTestParams();
    for (int32_t i = 0; i < 400; ++i)
    {
        // Both grid steps run from -10 to 9. Ray 0 has a = b = -10 and starts 3.5 m towards
        // negative x and z from the grid's middle; ray 399 has 9 and 9, or 3.15 m the other way.
        const float a = float(i % 20 - 10), b = float(i / 20 - 10);
        KERendVolume::CDRay ray{};
        const float offset[3] = {a * 0.35f * kDcPerMetre, 0.0f, b * 0.35f * kDcPerMetre};
        // The grid's middle lies 6 m along the camera's negative third axis and 1 m along its
        // second. The offsets and the cast direction use world axes, so the grid does not turn
        // with the camera.
        for (int k = 0; k < 3; ++k)
            ray.origin[k] = pose[12 + k] + offset[k] - 6.0f * kDcPerMetre * u[k] + kDcPerMetre * w[k];
        ray.direction[0] = 0.0f;
        ray.direction[1] = -1.0f;
        ray.direction[2] = 0.0f;
        ray.length = kDcPerMetre;
        KERendVolume::CDResult result;
        volume.RayCast(ray, result, params, nullptr, 0);
        const bool hit = result.code == CollisionSelfTestMonitor::kHit;
        // Hits are red and misses blue. The line shows the full metre in both cases, not just the
        // part up to the hit.
        const float colour[4] = {hit ? 1.0f : 0.0f, 0.0f, hit ? 0.0f : 1.0f, 1.0f};
        const float end[3] = {ray.origin[0], ray.origin[1] - kDcPerMetre, ray.origin[2]};
        volume.DebugDrawLine(ray.origin, end, colour, colour, 1.0f, kLineLifetimeMs);
        if (hit)
            MarkHit(result.point, result.distance / 20.0);
        // The monitor remembers a single previous result, so it must be fed the same ray each
        // frame; feeding it neighbouring rays would report their differences as jumps.
        if (i == 0)
            Report(monitor, monitor.Observe(result));
    }
}

void TestCapsule(const float pose[16])
{
    static CollisionSelfTestMonitor monitor(CollisionSelfTestMonitor::Kind::Capsule);
    float v[3] = {pose[0], pose[1], pose[2]};
    float w[3] = {pose[4], pose[5], pose[6]};
    float u[3] = {pose[8], pose[9], pose[10]};
    Normalise(v);
    Normalise(w);
    Normalise(u);
    KERendVolume::CDCapsule capsule{};
    for (int k = 0; k < 3; ++k)
    {
        capsule.start[k] = pose[12 + k] - 2.0f * kDcPerMetre * u[k] + 0.7f * kDcPerMetre * (w[k] + v[k]);
        // The capsule points along the camera's negative second axis, so unlike the rays it tilts
        // with the camera.
        capsule.direction[k] = -w[k];
    }
    capsule.length = kDcPerMetre;
    // 1228.8 DC / 8192 is 0.15 m.
    capsule.radius = 1228.8f;
    KERendVolume::CDResult result;
    KERendVolume::_KEVVRenderer::Get().CapsuleOverlapTest(capsule, result, SelfTestParams(), nullptr, 0);
    if (result.code == CollisionSelfTestMonitor::kHit)
    {
        MarkHit(result.point, std::fabs(result.distance) / 10.0);
        // An overlap has a negative distance, so the sign is turned to give a depth. A distance of
        // -4 DC is about 0.0005 m deep, within the 1 mm that counts as touching.
        const double depth = -result.distance * kMetresPerDc;
        if (depth >= 0.0 && depth <= 0.001)
            kvOut.WriteStr(" touching? ");
    }
    Report(monitor, monitor.Observe(result));
}
} // namespace

std::string CollisionSelfTestMonitor::Observe(const KERendVolume::CDResult& result)
{
    // The ray test watches the distance, the capsule test the depth.
    const double value = m_kind == Kind::Ray ? result.distance : -result.distance;
    const int32_t status = result.code;
    std::string report;
    if (m_started)
    {
        const bool statusChanged = status != m_status;
        // A capsule that misses has no depth worth comparing, so there only a status change can
        // report.
        const bool watched = m_kind == Kind::Ray || status == kHit;
        // After a ray distance of 4096 DC, values from 3891.2 to 4300.8 pass quietly and 4400 is a
        // jump.
        const bool jumped = watched && (value < 0.95 * m_value || value > 1.05 * m_value);
        if (statusChanged || jumped)
        {
            // A status change takes precedence when the value has jumped as well.
            m_messageType = statusChanged ? 13 : 14;
            report = fmt::format("\n!!!\nCD result changed abruptly: status: {}->{} {}{:.3f}->{:.3f} ent={} "
                                 "@vx_msdp={} @({},{},{}) took {:.3f}ms\n!!!\n",
                                 m_status, status, m_kind == Kind::Ray ? "t:" : "depth:", m_value * kMetresPerDc,
                                 value * kMetresPerDc, int32_t(result.entityId), result.voxelMSdp, result.pos.x,
                                 result.pos.y, result.pos.z, result.cpuTime * 1000.0);
        }
    }
    m_started = true;
    m_status = status;
    // The previous value is replaced on every call, reported or not, so a slow drift of 2 % a
    // frame never reports.
    m_value = value;
    return report;
}

void RunCollisionSelfTests()
{
    const KELog& log = KELog::Get();
    const bool rays = log.GetValue("Dev/Collisions/TestVVCDSystem", 0.0f) != 0.0f;
    const bool capsule = log.GetValue("Dev/Collisions/TestVVCDSystemCapsule", 0.0f) != 0.0f;
    if (!rays && !capsule)
        return;
    // The pose is fetched only once a test is on; a value absent from the registry counts as 0 and
    // leaves its test off.
    const float* pose = KERendVolume::_KEVVRendContext::Get().GetViewCamera().pose;
    if (rays)
        TestRays(pose);
    if (capsule)
        TestCapsule(pose);
}
} // namespace ke::studio
