#pragma once

// What a camera sees: the perspective projection (vertical field of view in
// degrees, near and far plane, aspect ratio) with its matrix built on
// demand, a posed camera (position, rotation and an embedded projection),
// and the view frustum as ten points and twelve edge vectors.
//
// Matrices follow Matrix.h: row vectors on the left, the pose's rows the
// images of the axes and row 4 its position; the camera looks along its
// local -z and the projection maps depth [near, far] to [-1, 1]. Nothing
// checks the parameters: equal planes, a zero field of view or aspect
// ratio give non-finite matrix elements.

#include "Core/KEType/CoreTypeIds.h"
#include "Core/KEType/DataFwd.h"
#include "Core/Math/Matrix.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Vector.h"

#include <cstdint>

namespace ke
{
class CameraProjection
{
public:
    // The record tag of the binary form.
    static constexpr uint16_t kTypeTag = CoreTypeId::Frustum;
    static constexpr uint16_t kVersion = 1;

    // zNear 0.5, zFar 2000, fovY 60, aspect ratio 1.
    CameraProjection() = default;
    CameraProjection(float zNear, float zFar, float fovY, float aspectRatio);

    // The parameters of a projection matrix of the form GetMatrix builds.
    static CameraProjection FromMatrix(const TMatrix4<float>& matrix);

    float GetFovY() const { return m_fovY; }
    float GetNear() const { return m_zNear; }
    float GetFar() const { return m_zFar; }
    float GetAspectRatio() const { return m_aspectRatio; }
    // Each keeps the cached matrix when the value is the stored one.
    void SetFovY(float fovY) { Store(m_fovY, fovY); }
    void SetNear(float zNear) { Store(m_zNear, zNear); }
    void SetFar(float zFar) { Store(m_zFar, zFar); }
    void SetAspectRatio(float aspectRatio) { Store(m_aspectRatio, aspectRatio); }

    // The projection matrix, rebuilt first when a parameter changed.
    const TMatrix4<float>& GetMatrix();

    // Binary record: u16 tag 131, u16 version 1, then zNear, zFar, fovY and
    // the aspect ratio as floats. Loading throws "XFile: LoadTypeVer:
    // Serializable type mismatch." / "... version mismatch." / "XFile: File
    // data load failed."; fields read before a failure keep their values.
    void SaveXFile(XFile& file) const;
    void LoadXFile(XFile& file);
    // Children "nearPlane", "farPlane", "fovY", "aspectRatio" (doubles); a
    // missing child keeps its field.
    void XSer(XNode& node);

private:
    void Store(float& field, float value);

    TMatrix4<float> m_matrix;
    bool m_matrixValid = false;
    float m_fovY = 60.0f;
    float m_zNear = 0.5f;
    float m_zFar = 2000.0f;
    float m_aspectRatio = 1.0f;
};

class CameraView
{
public:
    CameraView() = default;
    // The rotation from Euler degrees as SetEulerAngles takes them; the
    // projection is copied whole, its cached matrix included.
    CameraView(const TVector3<float>& eulerAngles, const TVector3<float>& position, const CameraProjection& projection);

    // Position from row 4 of the pose, rotation from its upper-left 3x3,
    // projection parameters from the projection matrix.
    static CameraView FromMatrices(const TMatrix4<float>& pose, const TMatrix4<float>& projectionMatrix);

    // Degrees, composed as EulerDegreesToMatrix composes them; each angle is
    // wrapped once into -180 .. 180 first.
    void SetEulerAngles(const TVector3<float>& degrees);
    TVector3<float> GetEulerAngles() const;

    // The rotated local +z and +y.
    TVector3<float> GetForward() const;
    TVector3<float> GetUp() const;
    // The rotation with row 4 = (position, 1).
    TMatrix4<float> GetWorldMatrix() const;

    CameraProjection& GetProjection() { return m_projection; }
    void SetProjection(const CameraProjection& projection) { m_projection = projection; }
    const TMatrix4<float>& GetProjectionMatrix() { return m_projection.GetMatrix(); }

    // The unit direction from the position through the screen point, (0, 0)
    // top-left and (1, 1) bottom-right.
    TVector3<float> ScreenToWorldDirection(const TVector2<float>& screen);

    TVector3<float> position;
    Quatf rotation;

private:
    CameraProjection m_projection;
};

struct Frustum
{
    // 0 to 3: near corners bottom-left, bottom-right, top-right, top-left;
    // 4 to 7: the far corners in the same order; 8, 9: near and far centre.
    TVector3<float> points[10];
    // E0 to E3 the side edges near to far (P4-P0, P5-P1, P7-P3, P6-P2), E4 to
    // E7 around the far plane (P7-P4, P6-P7, P5-P6, P4-P5), E8 to E11 around
    // the near plane (P3-P0, P2-P3, P1-P2, P0-P1).
    TVector3<float> vectors[12];

    Frustum() = default;
    // The frustum of the projection placed by the pose (its rows 1 to 3
    // normalised as the axes, row 4 the apex).
    Frustum(const CameraProjection& projection, const TMatrix4<float>& pose);

    struct PlaneCorners
    {
        TVector3<float> topLeft, topRight, bottomRight, bottomLeft;
    };
    // The corners of a rectangle of the height and width about the centre,
    // spanned by the unit axes x and y.
    static PlaneCorners GetPlaneCorners(const TVector3<float>& centre, const TVector3<float>& x,
                                        const TVector3<float>& y, float height, float width);
};
} // namespace ke
