/*
 * Derives matrices, directions and frustum geometry from camera parameters, and stores the
 * projection in binary and tree form. CameraProjection keeps four parameters beside a cached
 * matrix: a changed or loaded parameter marks the cache stale, and GetMatrix rebuilds it on the
 * next request. CameraView adds a position and a quaternion, from which the world matrix, the axes
 * and the Euler angles are computed on each call. ScreenToWorldDirection runs world and projection
 * matrix backwards, while Frustum works straight from the parameters and a pose and never touches
 * the cache.
 */
#include "Core/Math/Camera.h"

#include "Core/File/XFile.h"
#include "Core/Math/Angle.h"
#include "Core/XNode/XNode.h"

#include <cmath>

namespace ke
{
namespace
{
using math::detail::Vec3;

// Rows count from 0 here, so row 3 is the position that the header calls row 4. The fourth element
// is dropped.
TVector3<float> RowAxis(const TMatrix4<float>& m, int row)
{
    return Vec3(m(row, 0), m(row, 1), m(row, 2));
}
} // namespace

// ---------------------------------------------------------------------------
// CameraProjection

CameraProjection::CameraProjection(float zNear, float zFar, float fovY, float aspectRatio)
    : m_fovY(fovY), m_zNear(zNear), m_zFar(zFar), m_aspectRatio(aspectRatio)
{
}

CameraProjection CameraProjection::FromMatrix(const TMatrix4<float>& m)
{
    // The cache of the new object starts out stale, so GetMatrix builds its own matrix from the
    // recovered parameters instead of handing back m.
    CameraProjection projection;
    projection.m_aspectRatio = m(1, 1) / m(0, 0);
    // Solves the two depth elements for the planes. With near 1 and far 3 they are m(2, 2) = -2
    // and m(3, 2) = -3, which gives -3 / -3 = 1 here and -3 / -1 = 3 for the far plane.
    projection.m_zNear = m(3, 2) / (m(2, 2) - 1.0f);
    projection.m_zFar = m(3, 2) / (m(2, 2) + 1.0f);
    // m(1, 1) is the cotangent of half the field of view: an element of 1 gives 2 * 45 = 90
    // degrees.
    projection.m_fovY = 2.0f * std::atan(1.0f / m(1, 1)) * kRadToDeg;
    return projection;
}

void CameraProjection::Store(float& field, float value)
{
    // A NaN never equals, so it always counts as a change.
    if (field == value)
        return;
    field = value;
    m_matrixValid = false;
}

// Not const, because it may rebuild the cache. The reference points at the member, so a later
// rebuild changes the matrix a caller still holds.
const TMatrix4<float>& CameraProjection::GetMatrix()
{
    if (!m_matrixValid)
    {
        m_matrix = TMatrix4<float>::Perspective(m_fovY, m_aspectRatio, m_zNear, m_zFar);
        m_matrixValid = true;
    }
    return m_matrix;
}

void CameraProjection::SaveXFile(XFile& file) const
{
    // LoadXFile reads in this same order, which differs from the order of the members in the
    // class; change both together.
    file.SaveTypeVer(kTypeTag, kVersion);
    file.WriteFloat(m_zNear);
    file.WriteFloat(m_zFar);
    file.WriteFloat(m_fovY);
    file.WriteFloat(m_aspectRatio);
}

void CameraProjection::LoadXFile(XFile& file)
{
    // A tag or version mismatch throws here, before anything is modified, so the object then keeps
    // its parameters and its cached matrix.
    file.LoadTypeVer(kTypeTag, kVersion);
    // Cleared before the first field changes: a record cut short leaves the
    // fields read so far, and the cached matrix must not outlive them.
    m_matrixValid = false;
    m_zNear = file.ReadFloat();
    m_zFar = file.ReadFloat();
    m_fovY = file.ReadFloat();
    m_aspectRatio = file.ReadFloat();
}

void CameraProjection::XSer(XNode& node)
{
    struct Field
    {
        const char* name;
        float* value;
    };
    // One table serves both directions, so the names written and the names looked up cannot drift
    // apart.
    const Field fields[] = {
        {"nearPlane", &m_zNear}, {"farPlane", &m_zFar}, {"fovY", &m_fovY}, {"aspectRatio", &m_aspectRatio}};
    for (const Field& field : fields)
    {
        if (!node.loading)
            node.AddChild(field.name).value.SetDouble(*field.value);
        else if (XNode* child = node.FindChild(field.name))
            *field.value = static_cast<float>(child->value.GetDouble());
    }
    // The loop writes through pointers and bypasses Store, so the cache has to be marked stale
    // here, even if no child was found.
    if (node.loading)
        m_matrixValid = false;
}

// ---------------------------------------------------------------------------
// CameraView

CameraView::CameraView(const TVector3<float>& eulerAngles, const TVector3<float>& cameraPosition,
                       const CameraProjection& projection)
    : position(cameraPosition), m_projection(projection)
{
    SetEulerAngles(eulerAngles);
}

CameraView CameraView::FromMatrices(const TMatrix4<float>& pose, const TMatrix4<float>& projectionMatrix)
{
    CameraView view;
    view.position = RowAxis(pose, 3);
    view.rotation = QuatFromMatrix3(TMatrix3<float>::FromMatrix4(pose));
    view.m_projection = CameraProjection::FromMatrix(projectionMatrix);
    return view;
}

void CameraView::SetEulerAngles(const TVector3<float>& degrees)
{
    // The angles themselves are not kept, only the quaternion. GetEulerAngles computes them back
    // from it and may return a different triple for the same rotation.
    TVector3<float> wrapped = degrees;
    WrapAngleDegrees(wrapped.x);
    WrapAngleDegrees(wrapped.y);
    WrapAngleDegrees(wrapped.z);
    rotation = QuatFromMatrix3(TMatrix3<float>::FromMatrix4(EulerDegreesToMatrix(wrapped)));
}

TVector3<float> CameraView::GetEulerAngles() const
{
    return MatrixToEulerDegrees(QuatToMatrix4(rotation));
}

TVector3<float> CameraView::GetForward() const
{
    // The view direction is the negative of this vector, as in Frustum, which places its planes at
    // origin - z * distance.
    return QuatRotateVector(rotation, Vec3(0.0f, 0.0f, 1.0f));
}

TVector3<float> CameraView::GetUp() const
{
    return QuatRotateVector(rotation, Vec3(0.0f, 1.0f, 0.0f));
}

TMatrix4<float> CameraView::GetWorldMatrix() const
{
    TMatrix4<float> world = QuatToMatrix4(rotation);
    world.rows[3] = math::detail::Vec4(position.x, position.y, position.z, 1.0f);
    return world;
}

TVector3<float> CameraView::ScreenToWorldDirection(const TVector2<float>& screen)
{
    const TMatrix4<float>& projection = GetProjectionMatrix();
    const TMatrix4<float> view = GetWorldMatrix().GetInverted();
    // Row vectors apply the left factor first: world to camera, then camera to device space. The
    // inverse therefore leads from device space back to the world.
    const TMatrix4<float> unproject = (view * projection).GetInverted();
    // Maps 0..1 to -1..1 and flips y, since screen y grows downwards: (0, 0) becomes (-1, 1) and
    // (0.75, 0.25) becomes (0.5, 0.5). Depth 0 lies between the two planes; another depth in that
    // range would give the same direction.
    const TVector4<float> device = math::detail::Vec4(2.0f * (screen.x - 0.5f), 2.0f * (0.5f - screen.y), 0.0f, 1.0f);
    const TVector4<float> point = device * unproject;
    // The inverse projection leaves a w other than 1 in general, so the point must be divided by
    // it before the position is subtracted.
    const TVector3<float> world = Vec3(point.x / point.w, point.y / point.w, point.z / point.w);
    return math::detail::DivideByLength(world - position);
}

// ---------------------------------------------------------------------------
// Frustum

Frustum::PlaneCorners Frustum::GetPlaneCorners(const TVector3<float>& centre, const TVector3<float>& x,
                                               const TVector3<float>& y, float height, float width)
{
    const TVector3<float> halfX = x * (width / 2.0f);
    const TVector3<float> halfY = y * (height / 2.0f);
    return {centre - halfX + halfY, centre + halfX + halfY, centre + halfX - halfY, centre - halfX - halfY};
}

Frustum::Frustum(const CameraProjection& projection, const TMatrix4<float>& pose)
{
    // Unit axes keep a scale in the pose from stretching the plane distances and sizes below.
    const TVector3<float> x = math::detail::DivideByLength(RowAxis(pose, 0));
    const TVector3<float> y = math::detail::DivideByLength(RowAxis(pose, 1));
    const TVector3<float> z = math::detail::DivideByLength(RowAxis(pose, 2));
    const TVector3<float> origin = RowAxis(pose, 3);

    const float zNear = projection.GetNear();
    const float zFar = projection.GetFar();
    const TVector3<float> nearCentre = origin - z * zNear;
    const TVector3<float> farCentre = origin - z * zFar;

    // The full height of the view at distance 1. A field of view of 90 degrees gives 2, so a near
    // plane at 0.5 is 1 high and a far plane at 2000 is 4000 high.
    const float h = 2.0f * std::tan(projection.GetFovY() * 0.5f * kDegToRad);
    const float nearHeight = zNear * h;
    const float farHeight = h * zFar;
    const PlaneCorners nearCorners =
        GetPlaneCorners(nearCentre, x, y, nearHeight, nearHeight * projection.GetAspectRatio());
    const PlaneCorners farCorners =
        GetPlaneCorners(farCentre, x, y, farHeight, farHeight * projection.GetAspectRatio());

    // PlaneCorners starts at the top left, points at the bottom left, so the corners are copied by
    // name and not by position.
    const PlaneCorners* planes[2] = {&nearCorners, &farCorners};
    for (int i = 0; i < 2; ++i)
    {
        points[4 * i + 0] = planes[i]->bottomLeft;
        points[4 * i + 1] = planes[i]->bottomRight;
        points[4 * i + 2] = planes[i]->topRight;
        points[4 * i + 3] = planes[i]->topLeft;
    }
    points[8] = nearCentre;
    points[9] = farCentre;

    // Each pair is {end, start} of an edge. The third pair belongs to corner 3 and the fourth to
    // corner 2, so vectors[2] and vectors[3] do not follow the corner numbering.
    const TVector3<float>* p = points;
    const int edges[12][2] = {{4, 0}, {5, 1}, {7, 3}, {6, 2}, {7, 4}, {6, 7},
                              {5, 6}, {4, 5}, {3, 0}, {2, 3}, {1, 2}, {0, 1}};
    for (int i = 0; i < 12; ++i)
        vectors[i] = p[edges[i][0]] - p[edges[i][1]];
}
} // namespace ke
