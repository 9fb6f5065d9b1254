#pragma once

// The global settings of the legacy simulation: in KvPhysWorld::Get() its
// gravity, its paused clock and whether it steps at all; its speed factor in
// the bound setting.
// The scene's Lua properties and the world scene call these between steps on
// the main thread; nothing here locks or clamps.

namespace LegacyPhysics
{
// The gravity vector; (0, 0, 0) without a gravity record.
void GetGravity(float out[3]);
// Stores the vector and its length; does nothing without a gravity record.
void SetGravity(const float vector[3]);
float GetSimulationSpeed();
// Stored as given (the scene's Lua setter keeps it within 0 to 5); a value
// that is not finite is ignored.
void SetSimulationSpeed(float value);
// The setting the speed factor lives in: the project's time scale, by which
// the legacy physics step, the vehicles' path driving and the extrapolation
// of entities run. Null (and the start) binds a setting of this module, for
// a process without a project.
void BindSimulationSpeed(float* setting);
// Whether the simulation timer is paused; false without a timer.
bool IsSimulationPaused();
// Pauses or resumes the simulation timer (a resumed timer leaves the paused
// time out); nothing when it already is in that state or there is no timer.
void SetSimulationPaused(bool paused);
// True while the step gate is above 0.
bool IsSimulationActive();
} // namespace LegacyPhysics
