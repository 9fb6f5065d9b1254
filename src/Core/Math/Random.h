#pragma once

// The process-wide pseudo-random engine shared by math.random,
// math.randomseed and the script Random library, so that one re-seed makes
// every script draw reproducible. Used only on the thread that runs Lua; it
// has no lock.
//
// The draws below take their uniform numbers one after the other in a fixed
// order (stated per function), so the same seed gives the same points.

#include "Core/Math/MathFwd.h"

#include <random>

namespace ke::lua
{
class Reference;
class StateView;
} // namespace ke::lua

namespace ke::Random
{
// A 64-bit Mersenne Twister, created at first use and seeded once from the
// operating system's non-deterministic random source.
std::mt19937_64& GetEngine();

// One engine output rounded to the nearest float and divided by 2^64: a
// value in [0, 1], exactly 1 for the top 2^39 outputs, where the rounding
// goes up.
float UniformFloat(std::mt19937_64& engine);

// Points of a sphere with the pole axis Z, centred on the origin: draws the
// angle about Z, then the height (then, inside, the distance).
TVector3<float> OnSphere(float diameter);
TVector3<float> InSphere(float diameter);
// Points of a circle in the XZ plane, centred on the origin: draws the
// angle (then, inside, the distance).
TVector3<float> OnCircle(float diameter);
TVector3<float> InCircle(float diameter);
// A point of the cube [-0.5, 0.5]³; draws z, then y, then x.
TVector3<float> UnitCube();
// A point on the surface of the box with these edge lengths centred on the
// origin, uniform by area: draws the face (+X, -X, +Y, -Y, +Z, -Z by area,
// a box without area gives the -Z face), then the two coordinates on it.
TVector3<float> OnBoxDims(const TVector3<float>& dims);
// A point inside that box; draws z, then y, then x.
TVector3<float> InBoxDims(const TVector3<float>& dims);
// A rotation whose Euler angles (pitch, yaw, roll) each lie in
// [-maxAngle / 2, maxAngle / 2] degrees; draws roll, then yaw, then pitch.
Quatf QuatLimited(float maxAngleDegrees);
// A unit quaternion uniform over all rotations, from three draws.
Quatf QuatAny();

// OnBoxDims and InBoxDims of a script value: the edge lengths (a Vec3, a
// Vec4 or a Color), or a box given by its fields "pos" (Vec3-like), "rot"
// (Quat) and "size" (Vec3-like), whose point is rotated by rot and moved by
// pos. The fields are read before anything is drawn. Throws
// std::runtime_error for a value that is neither, or for a missing or
// ill-typed field. Defined with the Lua table, in Core/Lua/LuaRandom.cpp.
TVector3<float> OnBox(const lua::Reference& dimsOrBox);
TVector3<float> InBox(const lua::Reference& dimsOrBox);
} // namespace ke::Random

namespace ke
{
// The global table "Random" of the state with its documentation record. Its
// results are of the classes Vec3 and Quat, which the state must have.
void LuaReg_Random(lua::StateView lua);
} // namespace ke
