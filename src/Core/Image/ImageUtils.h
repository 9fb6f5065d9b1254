#pragma once

// Euler poses of cameras and headsets. Angles are degrees as
// ke::MatrixToEulerDegrees gives them (Core/Math/Matrix.h): x the yaw about
// Y, y the pitch about X, z the roll about Z, composed as Rz(roll) x
// Rx(pitch) x Ry(yaw) for row vectors (a point turns by the roll first); the
// position is the matrix's fourth row. Plain functions of their arguments,
// safe on any thread.

#include "Core/Math/Vector.h"

#include "Core/Math/MathFwd.h"

namespace ke
{
struct EulerPose
{
    TVector3<float> angles; // degrees: yaw, pitch, roll
    TVector3<float> position;
};

// The angles of ke::MatrixToEulerDegrees (each wrapped once into -180..180;
// at a pitch of +-90 the yaw is 0 and the roll carries the turn) and the
// fourth row's first three elements.
EulerPose MatrixToEulerPose(const TMatrix4<float>& m);

// ke::EulerDegreesToMatrix of the angles, with the fourth row (position, 1)
// and the fourth column (0, 0, 0, 1).
TMatrix4<float> EulerPoseToMatrix(const EulerPose& pose);
} // namespace ke
