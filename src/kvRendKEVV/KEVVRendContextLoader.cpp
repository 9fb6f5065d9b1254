/*
 * Rebuilds a _RendContext from a scene and its camera, then works out the point from which detail
 * is measured. PrepareRendContext is the outer step: it runs LoadContext, which wipes the context
 * and has SetupCamStates fill the view box and camera states, and then adds its own values, which
 * the wipe would otherwise erase. The context keeps pointers into the scene, so the scene must
 * stay in place while the context is read. Two process-wide atomics limit how often the stereo
 * messages appear.
 */
#include "kvRendKEVV/KEVVRendContextLoader.h"

#include "kv_t/PrintStream.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <type_traits>

namespace
{
std::atomic<bool> g_eyePoseNoted{false};
// Loads of the older stereo path since its last warning; the first warns.
std::atomic<int32_t> g_deprecatedLoads{1000};

std::array<float, 16> ToArray(const TMatrix4<float>& m)
{
    std::array<float, 16> out{};
    for (int i = 0; i < 16; ++i)
        out[size_t(i)] = m(i / 4, i % 4);
    return out;
}

// The start for a box that grows point by point, and also what SetCamState is given when there is
// no box.
AABB3i EmptyBox()
{
    AABB3i b;
    b.InitEmpty(true);
    return b;
}

// Truncated towards zero; beyond the 32-bit range (or NaN) the nearest end
// (0), so a far or broken point never overflows the conversion.
template <typename T>
int32_t TruncateDc(T value)
{
    // A NaN compares false with both limits, so clamping would let it through to the integer
    // conversion.
    if (std::isnan(value))
        return 0;
    // The largest value of the type below 2^31.
    constexpr T limit = std::is_same_v<T, float> ? T(2147483520.0f) : T(2147483647.0);
    // -3.9 becomes -3. The float 3e9 becomes 2147483520, as the next float up is 2^31 itself, one
    // past the integer range.
    return int32_t(std::clamp(value, -limit, limit));
}

template <typename T>
void ExtendByPoint(AABB3i& box, T x, T y, T z)
{
    const int32_t p[3] = {TruncateDc(x), TruncateDc(y), TruncateDc(z)};
    box.Extend({p[0], p[1], p[2], p[0], p[1], p[2]});
}
} // namespace

TMatrix4<float> KvRigidTransform::ToMatrix4() const
{
    return TMatrix4<float>({axes[0].x, axes[0].y, axes[0].z, 0.0f}, {axes[1].x, axes[1].y, axes[1].z, 0.0f},
                           {axes[2].x, axes[2].y, axes[2].z, 0.0f}, {position.x, position.y, position.z, 1.0f});
}

KvPlanes KvTransformFrustumPlanes(const KvPlanes& planes, const std::array<float, 16>& m)
{
    KvPlanes out{};
    for (size_t i = 0; i < 6; ++i)
    {
        const auto& p = planes[i];
        // For a unit normal this is the plane's point nearest the origin. Plane (1, 0, 0, -5)
        // moved by 10 along x: the foot (5, 0, 0) goes to (15, 0, 0) and the new distance is -15.
        const float foot[3] = {-p[3] * p[0], -p[3] * p[1], -p[3] * p[2]};
        float n[3], q[3];
        for (size_t j = 0; j < 3; ++j)
        {
            // The normal is a direction, so the translation is added to the foot only.
            n[j] = p[0] * m[j] + p[1] * m[4 + j] + p[2] * m[8 + j];
            q[j] = foot[0] * m[j] + foot[1] * m[4 + j] + foot[2] * m[8 + j] + m[12 + j];
        }
        out[i] = {n[0], n[1], n[2], -(q[0] * n[0] + q[1] * n[1] + q[2] * n[2])};
    }
    return out;
}

std::array<float, 16> KvMatrix4dToFloat(const std::array<double, 16>& m)
{
    std::array<float, 16> out{};
    for (size_t i = 0; i < 16; ++i)
        out[i] = float(m[i]);
    return out;
}

void _RendContext::SetCamState(int id, const KvViewRecord& view, const std::array<float, 16>& matrix,
                               const KvPlanes& planes, const AABB3i& box)
{
    if (camStateCount > 3 || id < 0 || id > 2)
    {
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("Error: _RendContext::SetCamState: Cannot set camera, invalid entry id or camera state array "
                      "full.\n")
            .SetMsgType(kvMsgGrey);
        return;
    }
    CamState& s = camStates[id];
    s.view = view;
    s.matrix = matrix;
    s.position = {TruncateDc(matrix[12]), TruncateDc(matrix[13]), TruncateDc(matrix[14])};
    // An inverted x range marks the box as empty; the other axes are not looked at.
    s.box = box.minX > box.maxX
                ? AABB3i{s.position[0], s.position[1], s.position[2], s.position[0], s.position[1], s.position[2]}
                : box;
    s.planes = planes;
}

void _KERendContextLoader::ResetOnceFlags()
{
    // 1000 is the threshold that SetupCamStates tests, so the next load on the older path warns at
    // once.
    g_eyePoseNoted = false;
    g_deprecatedLoads = 1000;
}

void _KERendContextLoader::SetupCamStates()
{
    _RendContext& c = *context;
    const KvSceneCamera& camera = scene->camera;
    c.scene = scene;
    c.camera = &camera;
    c.stereo = camera.stereo;
    c.camStateCount = 0;
    c.viewBox = EmptyBox();
    const uint32_t mode = camera.stereo.Mode();
    if (mode == 0)
    {
        // In mono the view box is just the camera's own point, and states 0 and 1 keep the
        // defaults from LoadContext.
        ExtendByPoint(c.viewBox, scene->matrix[12], scene->matrix[13], scene->matrix[14]);
        c.SetCamState(2, scene->view, scene->matrix, scene->planes, EmptyBox());
        return;
    }
    if (camera.stereo.EyePoses())
    {
        // The exchange reads and sets the flag in one step, so one load alone prints the note.
        if (!g_eyePoseNoted.exchange(true))
            kvOut.WriteStr(
                "TODO: Need to fix float->dbl transforms and correct view sizes to get vx/px sizes right.\n");
        for (const KvSceneCamera::Eye& eye : camera.eyes)
            ExtendByPoint(c.viewBox, eye.position[0], eye.position[1], eye.position[2]);
        for (int e = 0; e < 2; ++e)
            c.SetCamState(e, scene->view, KvMatrix4dToFloat(camera.eyes[e].matrix), camera.eyes[e].planes,
                          EmptyBox());
    }
    else
    {
        // The count is compared before it is raised and restarts at 1 after a warning, so loads 1,
        // 1001 and 2001 warn.
        if (g_deprecatedLoads.fetch_add(1) >= 1000)
        {
            g_deprecatedLoads = 1;
            kvOut.SetMsgType(kvMsgRed)
                .WriteStr("Warning: This code is deprecated and can't be used in VR!\n")
                .SetMsgType(kvMsgGrey);
        }
        const TMatrix4<float> rigid = camera.transform.ToMatrix4();
        // Metres to DC: 0.032 gives about 262 DC to each side.
        const float offset = camera.stereo.eyeOffset * 8192.0f;
        for (int e = 0; e < 2; ++e)
        {
            // Left (-1): turned by +angle and moved by -offset along the
            // camera's x axis; right the other way.
            const float side = e == 0 ? -1.0f : 1.0f;
            TMatrix4<float> local = TMatrix4<float>::RotationY(-side * camera.stereo.stereoAngle);
            local(3, 0) = side * offset;
            // With row vectors the left factor acts first: the eye is turned and shifted in the
            // camera's own space and then placed by the camera's transform.
            const std::array<float, 16> matrix = ToArray(local * rigid);
            KvViewRecord view = scene->view;
            if (mode == 2)
            {
                // A view 1920 wide gives 960 to each eye, the right one starting 960 further on.
                // The halving is in integers, so an odd width leaves its last column to neither
                // eye.
                view.width = scene->view.width / 2;
                if (e == 1)
                    view.x = scene->view.x + scene->view.width / 2;
            }
            ExtendByPoint(c.viewBox, matrix[12], matrix[13], matrix[14]);
            c.SetCamState(e, view, matrix, KvTransformFrustumPlanes(scene->planes, matrix), EmptyBox());
        }
    }
    // Comes after the eyes because the view box must already span both of their positions.
    c.SetCamState(2, scene->view, camera.matrix, camera.planes, c.viewBox);
}

void _KERendContextLoader::LoadContext()
{
    // Declared outside the condition so that the indent lasts until the function returns.
    std::unique_ptr<TPrintIndentScope> scope;
    if (verbosity != 0)
        scope = std::make_unique<TPrintIndentScope>(kvOut, 1, "_KERendContextLoader::LoadContext()");
    *context = _RendContext{};
    SetupCamStates();
    context->sceneTag = scene->tag;
    context->rangeSteps = {0.1f, 0.3f, 0.7f, 1.0f};
    context->pixelScale = {1, 1, 1};
    for (size_t a = 0; a < 3; ++a)
        context->pixelScaleStep[a] = 0.1f / float(context->pixelScale[a]);
    context->sceneValue = scene->value;
}

void PrepareRendContext(_KERendContextLoader& loader, const KvLodSettings& lod, const TVector3<float>& eye,
                        const TVector3<float>& direction, float lodFactor, float lodLimit)
{
    loader.LoadContext();
    _RendContext& context = *loader.context;
    context.lod = lod;
    context.transform = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // Without biasing these start values stand: the point is the eye and the radius 0.
    const double e[3] = {eye.x, eye.y, eye.z};
    double point[3] = {e[0], e[1], e[2]};
    double radius = 0.0;
    if (lod.on)
    {
        // A factor of 2 and a scale of 1 reach 2, or 16384 DC, unless a limit of 0 or more is
        // smaller.
        double reach = double(lodFactor) * double(lod.scale);
        if (lodLimit >= 0.0f)
            reach = std::min(reach, double(lodLimit));
        const double dist = reach * 8192.0;
        const double d[3] = {direction.x, direction.y, direction.z};
        // Bias 1 gives k = 1: the point is the eye and the radius equals dist. Bias 0 gives k =
        // 21: the point lies 20 dist ahead of the eye and the radius is 21 dist.
        const double k = 1.05 / (double(lod.bias) + 0.05);
        double squared = 0.0;
        for (int a = 0; a < 3; ++a)
        {
            const double p0 = e[a] - d[a] * dist;
            point[a] = p0 + (e[a] - p0) * k;
            squared += (p0 - point[a]) * (p0 - point[a]);
        }
        radius = std::sqrt(squared);
    }
    for (int a = 0; a < 3; ++a)
    {
        context.lodPoint[size_t(a)] = float(point[a]);
        // Truncated from the stored float, not from the double, so both forms describe the same
        // point.
        context.lodPointDc[size_t(a)] = TruncateDc(context.lodPoint[size_t(a)]);
    }
    context.lodRadius = float(radius);
    context.lodRadiusDc = TruncateDc(context.lodRadius);
}
