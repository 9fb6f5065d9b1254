/*
 * Reads and writes the legacy simulation's gravity, pause state and speed factor. Gravity, timer
 * index and step gate are fetched from KvPhysWorld::Get() on each call, while the speed is reached
 * through one pointer that can be rebound to a setting owned elsewhere.
 */
#include "kvPhys/SimSettings.h"

#include "kvPhys/PhysWorld.h"
#include "kv_t/KvTimer.h"
#include "kv_t/KvTimerRegistry.h"

#include <cmath>

namespace LegacyPhysics
{
namespace
{
float g_ownSpeed = 1.0f;
float* g_speed = &g_ownSpeed;

_KvTimer* SimulationTimer()
{
    const int32_t index = KvPhysWorld::Get().simulationTimer;
    return index < 0 ? nullptr : kvTimerRegistry.Get(index);
}
} // namespace

void GetGravity(float out[3])
{
    const std::optional<KvPhysGravity>& gravity = KvPhysWorld::Get().gravity;
    for (int i = 0; i < 3; ++i)
        out[i] = gravity ? gravity->vector[i] : 0.0f;
}

void SetGravity(const float vector[3])
{
    std::optional<KvPhysGravity>& gravity = KvPhysWorld::Get().gravity;
    if (!gravity)
        return;
    for (int i = 0; i < 3; ++i)
        gravity->vector[i] = vector[i];
    // Has to follow each change of the vector: (3, 0, 4) gives 5.
    gravity->magnitude = std::sqrt(vector[0] * vector[0] + vector[1] * vector[1] + vector[2] * vector[2]);
}

float GetSimulationSpeed()
{
    return *g_speed;
}

void SetSimulationSpeed(float value)
{
    // The physics clock advances by its steps times the speed: a speed that
    // is not a number would leave it nowhere.
    if (std::isfinite(value))
        *g_speed = value;
}

void BindSimulationSpeed(float* setting)
{
    // Only the pointer is kept, so setting must outlive the binding; the old speed value is not
    // carried over.
    g_speed = setting ? setting : &g_ownSpeed;
}

bool IsSimulationPaused()
{
    const _KvTimer* timer = SimulationTimer();
    return timer && (timer->m_flags & _KvTimer::kPaused);
}

void SetSimulationPaused(bool paused)
{
    _KvTimer* timer = SimulationTimer();
    // The cast turns the masked bit into true or false, so it compares with paused whichever bit
    // kPaused is.
    if (!timer || bool(timer->m_flags & _KvTimer::kPaused) == paused)
        return;
    if (paused)
        timer->Pause();
    else
        timer->Resume();
}

bool IsSimulationActive()
{
    return KvPhysWorld::Get().stepGate > 0;
}
} // namespace LegacyPhysics
