#include "Studio/Render/SceneObject.h"

namespace ke::studio
{
TMatrix4<float>& MultiplyByEulerRotation(TMatrix4<float>& m, float a, float b, float c)
{
    TMatrix4<float>::RotateYawPitchRoll(m, a, b, c);
    return m;
}

void SceneObject::MeshNode::UpdateWorldMatrix()
{
    const TVector3<float>* rows[4] = {&xAxis, &yAxis, &zAxis, &position};
    for (int r = 0; r < 4; ++r)
    {
        worldMatrix(r, 0) = rows[r]->x;
        worldMatrix(r, 1) = rows[r]->y;
        worldMatrix(r, 2) = rows[r]->z;
        worldMatrix(r, 3) = r == 3 ? 1.0f : 0.0f;
    }
}
} // namespace ke::studio
