#pragma once

// Small float geometry of the engine layer: planes, the six-plane view volume
// with its corners, edges and view rays, basis re-orthonormalisation, the 3x3
// inverse, integer and float boxes, a sphere-box test, the closest point of a
// segment and a bit scan. Nothing allocates or reports; degenerate input
// (zero vectors, collinear points, singular matrices) gives non-finite values
// except where a status is returned.

#include "kv_t/Vec3.h"

#include <array>
#include <cstdint>

// Ordered comparison of four floats: any NaN makes them unequal.
struct KvFloat4
{
    static bool Equals(const float a[4], const float b[4]);
};

// Divides by the length; a zero vector is not guarded.
void KvNormalize3(KvVec3f& v);

// Unit normal and distance: p is on the inner side when n·p + w >= 0.
struct KvPlane
{
    KvVec3f n;
    float w;

    float SignedDistance(const KvVec3f& p) const { return KvDot(n, p) + w; }

    // Status 1: one point (point and t written when asked for); 2: the line
    // lies in the plane (t = 0, point = p); 0: parallel and apart, nothing
    // written. Tolerance 1e-5.
    static int IntersectLine(const KvVec3f& n, float w, const KvVec3f& p, const KvVec3f& u, KvVec3f* point,
                             float* t);
    struct Line
    {
        KvVec3f point;
        KvVec3f dir; // unit
        int32_t status; // 0 found, -1 parallel planes
    };
    // 0 with the line of both planes, -1 when they are parallel (then the line
    // is point 0, direction (0, 1, 0), status -1).
    static int IntersectPlane(const KvPlane& a, const KvPlane& b, Line& line);

    // Double-precision line through plane point q with normal n: status 1
    // with t = ((q - p)·n)/(n·u) and distance 0; when |n·u| < e, t = 0, point p
    // and distance |(q - p)·n|, status 2 when that distance is below e (the
    // line lies in the plane), else 0. The outputs are optional.
    static int IntersectLineD(const KvVec3d& q, const KvVec3d& n, const KvVec3d& p, const KvVec3d& u, double e,
                              double* t, KvVec3d* point, double* distance);
};

KvPlane KvPlaneFromDirPoint(const KvVec3f& d, const KvVec3f& p);
KvPlane KvPlaneFrom3Points(const KvVec3f& a, const KvVec3f& b, const KvVec3f& c);

// Three rows of a camera basis: right, up and back (the camera looks along
// -back).
struct KvBasis3
{
    KvVec3f axis[3];

    // firstAxis 0 or 1 corrects that axis first; any other value axis 2. Each
    // step assumes the other two axes are already nearly orthonormal; the
    // last axis is the cross product of the two corrected ones.
    void Orthonormalize(int firstAxis);

    // The first three rows of a row-major 4x4 pose (axes, then position).
    static KvBasis3 FromPoseRows(const float pose[16]);
};

enum : int
{
    kvFrustumLeft = 0,
    kvFrustumRight = 1,
    kvFrustumBottom = 2,
    kvFrustumTop = 3,
    kvFrustumNear = 4,
    kvFrustumFar = 5,
};

// Six planes (left, right, bottom, top, near, far), every normal pointing
// into the volume.
struct KvFrustumPlanes
{
    KvPlane planes[6];

    // Each opposite pair anti-parallel within e: n·m in [-1 - e, e - 1].
    bool HasParallelPairs(float e) const;
    // The signed distance of p to every plane multiplied by s.
    KvFrustumPlanes ScaleAbout(const KvVec3f& p, float s) const;
    // The meeting point of right-or-left, top-or-bottom and near-or-far (flag
    // set selects the first); 0, or -1 when the planes do not meet in exactly
    // one point.
    int Corner(bool right, bool top, bool nearSide, KvVec3f& point) const;

    // Points where three planes meet inside the other three, at most 8; byte
    // m of planeMasks gets the three plane bits of point m.
    int FindCorners(KvVec3f points[8], uint64_t& planeMasks) const;
    struct CornersAndEdgesResult
    {
        int pointCount;
        int edgeCount;
        KvVec3f points[8];
        uint64_t edges[12]; // (n << 32) | m for points m < n sharing two planes
        uint64_t planeMasks;
    };
    CornersAndEdgesResult CornersAndEdges() const;

    // Unit direction through the view at (a, b) in 0..1, blending the four
    // corner edge directions; with bFromTop false, b is measured from the
    // other side (b becomes 1 - b).
    KvVec3f RayDir(float a, float b, bool bFromTop) const;
};

struct KvFrustumAngles
{
    float horizontalFov;
    float verticalFov;
    float aspect;
};

// Full field-of-view angles in radians. An aspect <= 0 becomes 16:9; with
// both angles <= 0 the vertical one becomes 30 degrees; a missing angle is
// derived from the other and the aspect.
KvFrustumAngles KvCompleteFrustumAngles(float horizontalFov, float verticalFov, float aspect);

// The planes of the view whose angles KvCompleteFrustumAngles completes;
// returns the values used.
KvFrustumAngles KvBuildFrustumPlanes(KvFrustumPlanes& planes, const KvVec3f& position, const KvBasis3& basis,
                                     float nearDistance, float farDistance, float horizontalFov, float verticalFov,
                                     float aspect);

// Row-major 3x3 inverse by adjugate over determinant.
void KvMat3Inverse(const float m[9], float out[9]);

struct AABB3i
{
    int32_t minX, minY, minZ, maxX, maxY, maxZ;

    // All zero; with empty set, min = INT_MAX and max = INT_MIN, which every
    // Extend overrides.
    void InitEmpty(bool empty);
    void Extend(const AABB3i& other);
    // Grows the box to hold the point (min and max both take it).
    void ExtendByPoint(const KvVec3i& p);
    // Extend; with skipEmpty an other whose max x is below its min x
    // changes nothing.
    void ExtendUnlessEmpty(const AABB3i& other, bool skipEmpty);

    // The helpers of the plotter, the edit application and the demo code
    // (DC, exclusive max): every result is computed in 64 bits and
    // saturated to the int32 range, so a box from INT_MIN to INT_MAX stays
    // the whole space and no corner wraps around.
    // The box with every min decreased and every max increased by margin.
    AABB3i Grown(int32_t margin) const;
    // In place, per axis: min = min AND (-step), max = (max + step - 1) AND
    // (-step), so negative corners round toward minus infinity. step must
    // be a power of two; a step of 1 or less leaves the box as it is. A
    // step past the int range (a BT edge of 2^31 and up) rounds to the
    // int range's ends and 0, every corner saturated.
    void AlignToStep(int64_t step);
    // Every corner multiplied per axis (the BTs per 8-voxel cube of a layer
    // narrower than one BT per cube).
    AABB3i Scaled(int32_t fx, int32_t fy, int32_t fz) const;
    // min <= max on x (allAxes: on x, y and z); a point box is valid, the
    // empty box is not.
    bool IsValid(bool allAxes) const
    {
        return minX <= maxX && (!allAxes || (minY <= maxY && minZ <= maxZ));
    }
    bool operator==(const AABB3i&) const = default;
};

struct AABB3f
{
    float minX, minY, minZ, maxX, maxY, maxZ;

    static AABB3f FromAABB3i(const AABB3i& box);
    // The box with its extent times factor about the same centre.
    AABB3f ScaleAboutCentre(float factor) const;
};

// Every coordinate converted to float, then multiplied by factor: the box
// does not keep its centre unless that lies at the origin.
AABB3f ScaleIntAabbToFloat(const AABB3i& box, float factor);

bool KvSphereTouchesAABB(const KvVec3f& boxMin, const KvVec3f& boxMax, const KvVec3f& c, float r);

// Closest point of segment a-b to p; a segment of coinciding ends gives that
// end.
KvVec3f KvProjectPointOnLine(const KvVec3f& a, const KvVec3f& b, const KvVec3f& p);

// Entry n: index of the highest set bit of n; entry 0 is 32.
extern const std::array<uint8_t, 256> KvHighestBitTable;
// 0..63, or 64 for zero.
int32_t KvHighestBit64(uint64_t value);

// The shared empty name of engine records that have none.
extern const char kvEmptyNameText[1];
template <class... Args>
const char* KvEmptyName(const Args&...)
{
    return kvEmptyNameText;
}
