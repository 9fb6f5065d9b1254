#pragma once

// The client's VR members for scripts: switching VR on and off, the eyes'
// and the headset's transforms, haptics, eye tracking and passthrough, and
// the user scale.

#include "Core/Script/Bind/LuaBind.h"

namespace ke::studio
{
class Client;

void LuaRegisterClientVR(lua::Usertype<Client>& type);

// The user configuration's "Camera/VR/UserScale": SetVRUserScale clamps the
// scale to its limits, stores it as a double and returns what it stored;
// GetVRUserScale reads a stored float or double, else 1.
inline constexpr double kVRUserScaleMin = 0.05;
inline constexpr double kVRUserScaleMax = 100.0;
double SetVRUserScale(double scale);
double GetVRUserScale();
} // namespace ke::studio
