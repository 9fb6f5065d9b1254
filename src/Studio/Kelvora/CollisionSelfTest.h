#pragma once

// The collision self-tests of the rendered voxel volumes: each frame, while
// "Dev/Collisions/TestVVCDSystem" (a grid of 400 one-metre rays cast down in
// front of the view camera) or "Dev/Collisions/TestVVCDSystemCapsule" (a
// 0.15 m capsule swept one metre down) is not 0, the query runs and its lines
// are drawn; the first ray's or the capsule's result is watched for abrupt
// changes.
//
// CollisionSelfTestMonitor holds that watch: the first result only becomes
// the previous one; afterwards a status change, or a distance (ray) or depth
// (capsule, only while it hits) outside 0.95 .. 1.05 times the previous one,
// gives the report "\n!!!\nCD result changed abruptly: status: A->B t:..."
// (" depth:" for the capsule), in message type 13 for a status change and 14
// otherwise. Main thread only.

#include "kvRendKEVV/KEVVQueries.h"

#include <cstdint>
#include <string>

namespace ke::studio
{
class CollisionSelfTestMonitor
{
public:
    enum class Kind
    {
        Ray,
        Capsule,
    };
    static constexpr int32_t kHit = 3;

    explicit CollisionSelfTestMonitor(Kind kind) : m_kind(kind) {}

    // The report, or empty; the result becomes the previous one.
    std::string Observe(const KERendVolume::CDResult& result);
    // The message type of the last report.
    int16_t MessageType() const { return m_messageType; }

private:
    Kind m_kind;
    bool m_started = false;
    int32_t m_status = 0;
    double m_value = 0.0;
    int16_t m_messageType = 14;
};

// Runs the two self-tests of this frame for the volume renderer's view camera.
void RunCollisionSelfTests();
} // namespace ke::studio
