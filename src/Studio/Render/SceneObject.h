#pragma once

// The placed meshes of the studio's imported demo model, as far as their
// world matrices go, and the Euler rotation the model's placement uses.
// Matrices are row-major with row vectors (the fourth row holds the
// translation). Values without shared state: one thread per value.

#include "Core/Math/Matrix.h"
#include "Core/Math/Vector.h"

namespace ke::studio
{
// m becomes m x Rz(c) x Rx(b) x Ry(a) (radians: yaw a, pitch b, roll c) and
// is returned.
TMatrix4<float>& MultiplyByEulerRotation(TMatrix4<float>& m, float a, float b, float c);

class SceneObject
{
public:
    // One placed mesh: its position and axes, and the world matrix the
    // drawing pass places the mesh and its bounding sphere with.
    struct MeshNode
    {
        TVector3<float> position{0, 0, 0};
        TVector3<float> zAxis{0, 0, 1};
        TVector3<float> xAxis{1, 0, 0};
        TVector3<float> yAxis{0, 1, 0};
        TMatrix4<float> worldMatrix;

        // Rows (X axis, 0), (Y axis, 0), (Z axis, 0), (position, 1).
        void UpdateWorldMatrix();
    };
};
} // namespace ke::studio
