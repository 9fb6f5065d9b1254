/*
 * Fits one orthographic shadow projection per cascade around a slice of the view, and hands out
 * the shared directional and point light. ComputeCascades turns split distances into depths,
 * unprojects the corners of each slice, measures them in view space, then moves them to world
 * space to find their centre. Centre and size give the light's view, its projection and six
 * bounding planes. Points are row vectors, so a matrix product applies its left factor first.
 */
#include "Renderer/Light.h"

#include <cmath>

namespace ke::renderer
{
namespace
{
using Vec3 = TVector3<float>;
using Vec4 = TVector4<float>;

using ke::math::Cross;
using ke::math::Dot;

// Scaled by the reciprocal of the length, not divided by the length: the
// cascades' matrices have always been made so.
Vec3 Normalise(const Vec3& a)
{
    return a * (1.0f / std::sqrt(Dot(a, a)));
}

Vec4 Transform(const Vec4& p, const TMatrix4<float>& m)
{
    return p * m;
}

// All four components divided by the fourth.
Vec4 Project(const Vec4& p)
{
    return {p.x / p.w, p.y / p.w, p.z / p.w, 1.0f};
}

float Distance(const Vec4& a, const Vec4& b)
{
    // Callers pass corners that went through Project, so both fourth components are 1 and dw adds
    // nothing.
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z, dw = a.w - b.w;
    return std::sqrt(dx * dx + dy * dy + dz * dz + dw * dw);
}

float NdcDepth(const TMatrix4<float>& projection, const Vec4& p)
{
    const Vec4 clip = Transform(p, projection);
    return clip.z / clip.w;
}

Vec4 Plane(const Vec3& normal, const Vec3& point)
{
    return {normal.x, normal.y, normal.z, -Dot(normal, point)};
}
} // namespace

DirectionalLight& GetDirectionalLight()
{
    // Constructed on the first call; each caller then gets the same object, so a change made
    // through the reference is seen by the others.
    static DirectionalLight light;
    return light;
}

PointLight& GetPointLight()
{
    static PointLight light;
    return light;
}

// The splits come in as positive distances along the view's -z axis, nearest first, since each
// cascade starts where the previous one ends. They are overwritten with depths at the end, so
// refill them before calling again.
void DirectionalLight::ComputeCascades(const TMatrix4<float>& projection, const TMatrix4<float>& world,
                                       std::vector<float>& splits, float depthMargin,
                                       std::vector<TMatrix4<float>>& matrices, float shadowMapSize,
                                       std::vector<float>& texelSizes, std::vector<CascadePlanes>& planes) const
{
    const size_t count = splits.size();
    matrices.resize(count);
    texelSizes.resize(count, 0.0f);
    planes.resize(count);

    std::vector<float> ndcSplits(count);
    for (size_t i = 0; i < count; ++i)
        ndcSplits[i] = NdcDepth(projection, {0.0f, 0.0f, -splits[i], 1.0f});
    const TMatrix4<float> inverse = projection.GetInverted();
    // A direction nearly parallel to y would make the cross product with (0, 1, 0) vanish and its
    // normalisation divide by almost zero, so x takes over. The threshold presumes a direction of
    // unit length.
    const Vec3 up = std::fabs(static_cast<double>(direction.y)) > 0.999 ? Vec3{1.0f, 0.0f, 0.0f}
                                                                        : Vec3{0.0f, 1.0f, 0.0f};
    const float a = depthMargin;
    std::vector<float> result(count);

    for (size_t i = 0; i < count; ++i)
    {
        const float nearDepth = i == 0 ? -1.0f : ndcSplits[i - 1];
        const float farDepth = ndcSplits[i];
        static constexpr float kCorners[4][2] = {{-1.0f, -1.0f}, {1.0f, -1.0f}, {-1.0f, 1.0f}, {1.0f, 1.0f}};
        Vec4 corners[8];
        for (int c = 0; c < 4; ++c)
        {
            corners[c] = Project(Transform({kCorners[c][0], kCorners[c][1], nearDepth, 1.0f}, inverse));
            corners[4 + c] = Project(Transform({kCorners[c][0], kCorners[c][1], farDepth, 1.0f}, inverse));
        }
        // The larger of the far face's diagonal and the slice's body diagonal. Both are taken
        // before the world transform, so turning the view does not resize the cascade, and
        // rounding up hides small float differences: 41.3 and 41.3001 both give 42.
        const float d1 = Distance(corners[4], corners[7]);
        const float d2 = Distance(corners[0], corners[7]);
        const float extent = std::ceil(std::max(d1, d2));
        const float texel = extent / shadowMapSize;
        texelSizes[i] = texel;
        result[i] = NdcDepth(projection, corners[4]);

        Vec3 centre{0.0f, 0.0f, 0.0f};
        for (const Vec4& corner : corners)
        {
            const Vec4 w = Transform(corner, world);
            centre += Vec3{w.x, w.y, w.z};
        }
        centre *= 1.0f / 8.0f;

        const Vec3 f = Normalise(centre + direction - centre);
        const Vec3 s = Normalise(Cross(f, up));
        const Vec3 u = Cross(s, f);
        TMatrix4<float> view;
        view.rows[0] = {s.x, u.x, -f.x, 0.0f};
        view.rows[1] = {s.y, u.y, -f.y, 0.0f};
        view.rows[2] = {s.z, u.z, -f.z, 0.0f};
        view.rows[3] = {-Dot(s, centre), -Dot(u, centre), Dot(f, centre), 1.0f};

        const float h = extent / 2.0f;
        TMatrix4<float> ortho;
        ortho(0, 0) = 1.0f / h;
        ortho(1, 1) = 1.0f / h;
        // Depth runs from -1 at h + a in front of the centre, towards the light, to 1 at h behind
        // it. With h = 10 and a = 20, view z = 30 gives (-60 + 20) / 40 = -1 and z = -10 gives (20
        // + 20) / 40 = 1.
        ortho(2, 2) = -2.0f / (2.0f * h + a);
        ortho(3, 2) = a / (2.0f * h + a);

        const Vec4 origin = Project(Transform(Transform({0.0f, 0.0f, 0.0f, 1.0f}, view), ortho));
        const float rx = origin.x - std::floor(origin.x / texel) * texel;
        const float ry = origin.y - std::floor(origin.y / texel) * texel;
        ortho(3, 0) = -rx;
        ortho(3, 1) = -ry;
        matrices[i] = view * ortho;

        const Vec3 right = Normalise(Cross(direction, up));
        const Vec3 upward = Normalise(Cross(right, direction));
        const Vec3 q{centre.x - rx, centre.y - ry, centre.z};
        // Normals point inwards. The last two use the direction unnormalised, so their distances
        // are true lengths only if it has length 1.
        planes[i] = {Plane(right, q - right * h),
                     Plane(right * -1.0f, q + right * h),
                     Plane(upward, q - upward * h),
                     Plane(upward * -1.0f, q + upward * h),
                     Plane(direction, q - direction * (h + a)),
                     Plane(direction * -1.0f, q + direction * h)};
    }
    splits = result;
}
} // namespace ke::renderer
