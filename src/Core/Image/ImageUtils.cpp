/*
 * Splits a row-vector transform into Euler angles and a translation and builds it back; scale or
 * shear has no place in the pose.
 */
#include "Core/Image/ImageUtils.h"

#include "Core/Math/Matrix.h"

namespace ke
{
EulerPose MatrixToEulerPose(const TMatrix4<float>& m)
{
    return {MatrixToEulerDegrees(m), TVector3<float>{m(3, 0), m(3, 1), m(3, 2)}};
}

TMatrix4<float> EulerPoseToMatrix(const EulerPose& pose)
{
    TMatrix4<float> m = EulerDegreesToMatrix(pose.angles);
    m(3, 0) = pose.position.x;
    m(3, 1) = pose.position.y;
    m(3, 2) = pose.position.z;
    m(3, 3) = 1.0f;
    return m;
}
} // namespace ke
