/*
 * Keeps the view camera, foveation presets and detail level of one process-wide context, and
 * answers questions derived from them: view rays, viewport coordinates and whether a resolution
 * pass is needed. The camera setters store angles in degrees and convert to radians for the
 * frustum helpers. The resolution mode and the foveation flags both feed the resolution pass
 * decision, which in turn decides whether screen coordinates are scaled. Free helpers build Euler
 * rotations and dithered 16-bit colours.
 */
#include "kvRendKEVV/KEVVRendContext.h"

#include "Core/Math/Angle.h"
#include "kv_t/Capacity.h"
#include "kv_t/Geometry.h"
#include "kv_t/PrintStream.h"
#include "kv_t/RandTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace KERendVolume
{

namespace
{
// The first character lands in the top byte, so a leading 0 leaves a three-character code: 0, '2',
// 'x', '2' gives 0x00327832. Going through uint8_t stops a negative char from setting the higher
// bytes.
constexpr uint32_t FourCC(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint8_t(d);
}

float ResolutionFactor(uint32_t mode)
{
    switch (mode)
    {
    case FourCC(0, '1', '.', '5'):
        return 1.5f;
    case FourCC(0, '2', 'x', '2'):
        return 2.0f;
    case FourCC(0, '3', 'x', '3'):
        return 3.0f;
    case FourCC(0, '4', 'x', '4'):
        return 4.0f;
    default:
        return 1.0f;
    }
}

// Rounds up when random is below the fraction lost, so the average over many draws keeps the
// shade. Component 0.5 with maximum 31 gives 15.5: random 0.3 yields 16, random 0.7 yields 15.
int32_t DitherChannel(float component, int32_t maxValue, float random)
{
    // Clamped before the conversion: a colour out of range or not a number
    // would not fit an integer.
    const float t = std::clamp(float(maxValue) * component, 0.0f, float(maxValue));
    // std::clamp passes a NaN through, since its comparisons are all false, and converting one to
    // an integer is undefined.
    if (std::isnan(t))
        return 0;
    int32_t value = static_cast<int32_t>(t);
    if (random < t - float(value))
        ++value;
    return std::clamp(value, 0, maxValue);
}
} // namespace

constexpr float kRadToDeg = 57.295776f;

_KEVVRendContext::_KEVVRendContext()
{
    SetFoveatedMode(false, 0);
    SetFoveatedMode(false, 0);
    // No aspect yet (-1): the voxel scene sets its view before the first frame.
    m_viewCamera.hFovDeg = 45.0f;
    // Dividing by the aspect of -1 yields -45 degrees, a placeholder that SetViewFov has to
    // replace before the camera angles mean anything.
    m_viewCamera.vFovDeg = 2.0f * std::asin(std::sin(22.5f * ke::kDegToRad) / -1.0f) * kRadToDeg;
}

void _KEVVRendContext::SetViewFov(float vFovDegrees, float aspect, bool alsoHorizontal)
{
    m_viewCamera.vFovDeg = vFovDegrees;
    // Scales the half-angle's tangent, not the angle: 90 degrees vertical at aspect 2 gives about
    // 126.9 degrees, not 180. Without alsoHorizontal the aspect is ignored and the old horizontal
    // angle stays.
    if (alsoHorizontal)
        m_viewCamera.hFovDeg = 2.0f * std::atan(std::tan(vFovDegrees * ke::kDegToRad * 0.5f) * aspect) * kRadToDeg;
}

// The axes are the first three entries of rows 0 to 2 of a 4 x 4 pose. Orthonormalising works on
// the stored pose and leaves its position alone; a supplied pose then replaces the whole matrix as
// given, so it must hold as many floats as the stored one.
void _KEVVRendContext::SetViewCamera(bool recomputeAxes, float aspect, const float* pose)
{
    float* rows = m_viewCamera.pose;
    if (recomputeAxes)
    {
        KvBasis3 basis = KvBasis3::FromPoseRows(rows);
        basis.Orthonormalize(2);
        for (int r = 0; r < 3; ++r)
        {
            rows[r * 4] = basis.axis[r].x;
            rows[r * 4 + 1] = basis.axis[r].y;
            rows[r * 4 + 2] = basis.axis[r].z;
        }
    }
    if (pose)
        std::memcpy(rows, pose, sizeof(m_viewCamera.pose));
    // With a known aspect the horizontal angle goes in as 0, leaving the vertical angle and aspect
    // as the inputs; otherwise both stored angles go in. The results are written back and so
    // become the input of the next call.
    const float horizontal = aspect > 0.0f ? 0.0f : m_viewCamera.hFovDeg * ke::kDegToRad;
    const KvFrustumAngles angles = KvCompleteFrustumAngles(horizontal, m_viewCamera.vFovDeg * ke::kDegToRad, aspect);
    m_viewCamera.hFovDeg = angles.horizontalFov * kRadToDeg;
    m_viewCamera.vFovDeg = angles.verticalFov * kRadToDeg;
}

void _KEVVRendContext::ViewRayDirection(float u, float v, float out[3]) const
{
    const float* pose = m_viewCamera.pose;
    // A viewport without a size gives aspect 0 instead of a division by zero.
    const float aspect = m_viewport[0] > 0 && m_viewport[1] > 0 ? float(m_viewport[0]) / float(m_viewport[1]) : 0.0f;
    KvFrustumPlanes planes;
    KvBuildFrustumPlanes(planes, {pose[12], pose[13], pose[14]}, KvBasis3::FromPoseRows(pose), m_viewCamera.nearDist,
                         m_viewCamera.farDist, m_viewCamera.hFovDeg * ke::kDegToRad,
                         m_viewCamera.vFovDeg * ke::kDegToRad, aspect);
    const KvVec3f direction = planes.RayDir(u, v, true);
    out[0] = direction.x;
    out[1] = direction.y;
    out[2] = direction.z;
}

float _KEVVRendContext::ResolutionDivisor() const
{
    // The smallest factor above is 1, so the floor takes effect only if a mode below 0.125 is
    // added; it keeps the divisor from reaching zero.
    return std::max(ResolutionFactor(m_postProcess.resolutionMode), 0.125f);
}

_KEVVRendContext& _KEVVRendContext::Get()
{
    static _KEVVRendContext context;
    return context;
}

// Every call resets all presets before looking at the mode, so earlier changes to their six values
// are lost even when the mode is then rejected.
void _KEVVRendContext::SetFoveatedMode(bool vr, uint32_t mode)
{
    const uint32_t vrFlags = m_foveation.params[1].flags;
    for (FoveationModeParams& params : m_foveation.params)
    {
        // The cleared mask and the set bits together cover bits 0 to 17, so these end as exactly
        // 0x6410 whatever they held; the higher bits survive.
        params.flags = (params.flags & ~0x39BEFu) | 0x6410u;
        const float values[6] = {0.1f, 0.2f, 2.5f, 0.9f, 1.0f, 100.0f};
        std::memcpy(params.values, values, sizeof(values));
    }
    m_foveation.flags &= ~0x7u;
    std::memset(m_foveation.gazeParams, 0, sizeof(m_foveation.gazeParams));
    if (vr)
    {
        FoveationModeParams& params = m_foveation.params[1];
        params.values[0] = 0.1f;
        params.values[1] = 0.35f;
        params.values[2] = 3.0f;
        params.flags = (vrFlags & ~0x3FFFFu) | 0x6401u;
        if (mode < 2)
        {
            m_foveation.mode = static_cast<int32_t>(mode);
            return;
        }
        // Does not return: in VR, modes 2 and 3 are still stored after this warning, while larger
        // ones also reach the error below and leave the old mode in place.
        kvOut.SetMsgType(kvMsgYellow)
            .WriteStr("Warning: The foveated rendering mode specified doesn't match any predefined mode for VR (")
            .WriteUInt(mode)
            .WriteStr(" instead of 0 or 1).\n")
            .SetMsgType(kvMsgGrey);
    }
    if (mode > 3)
    {
        kvOut.SetMsgType(kvMsgRed)
            .WriteStr("Error: Cannot set foveated rendering mode, invalid mode specified.\n")
            .SetMsgType(kvMsgGrey);
        return;
    }
    m_foveation.mode = static_cast<int32_t>(mode);
}

// A zero viewport side divides by 1 instead. At width 1920, x = 480 gives 0.25, and 0.5 once the
// 2x2 mode applies its factor; results are not clamped to 1.
void _KEVVRendContext::ScreenToViewport(float x, float y, bool applyResolution, float out[2]) const
{
    out[0] = x / float(m_viewport[0] != 0 ? m_viewport[0] : 1);
    out[1] = y / float(m_viewport[1] != 0 ? m_viewport[1] : 1);
    if (applyResolution && NeedsResolutionPass())
    {
        const float factor = ResolutionFactor(m_postProcess.resolutionMode);
        out[0] *= factor;
        out[1] *= factor;
    }
}

bool _KEVVRendContext::NeedsResolutionPass() const
{
    const PostProcessSettings& pp = m_postProcess;
    if (!pp.outputEnabled)
        return false;
    if (pp.resolutionMode != 0 || pp.scaleSettings[0] != 0 || pp.scaleSettings[1] != 0)
        return true;
    // The mode is a signed index, so it is clamped to the four presets. Neither preset value set
    // by SetFoveatedMode passes the test below: 0x6410 has its low two bits clear, and 0x6401 has
    // 0 in bits 4 and 5.
    const uint32_t flags = m_foveation.params[std::clamp(m_foveation.mode, 0, 3)].flags;
    if ((flags & 0x3) != 0 && (flags >> 4 & 0x3) == 1)
        return true;
    // A scale within one percent of 1 counts as unscaled unless the override is set.
    if (pp.renderScale < 0.99f || pp.renderScale > 1.01f || pp.renderScaleOverride)
        return true;
    return (pp.filter & 0x3) == 2 && (pp.filter & 0x4) != 0;
}

void _KEVVRendContext::ResetRenderManagers()
{
    SetDetail(400);
}

void _KEVVRendContext::ReleaseRenderData()
{
    m_vram.Buffers().ReleaseVRAM(0, 0, 0, false);
    m_vram.Buffers().FreeTable();
    m_vram.TSegms().ReleaseVRAMResources();
}

// Keeps the integer and its float copy in step; writing either member directly would let them
// drift apart.
void _KEVVRendContext::SetDetail(int32_t detail)
{
    m_detail = detail;
    m_detailF = float(detail);
}

int64_t GrowCapacity(int64_t n)
{
    return KvGrowCapacity(n);
}

// Builds Rz * Rx * Ry, row by row, from radians about x, y and z. Applied to a column vector it
// turns about y first, then x, then z; angles (0, 0, pi/2) take (1, 0, 0) to (0, 1, 0).
void EulerRotation(const float angles[3], float out[9])
{
    const float cx = std::cos(angles[0]), sx = std::sin(angles[0]);
    const float cy = std::cos(angles[1]), sy = std::sin(angles[1]);
    const float cz = std::cos(angles[2]), sz = std::sin(angles[2]);
    const float rz[9] = {cz, -sz, 0, sz, cz, 0, 0, 0, 1};
    const float rx[9] = {1, 0, 0, 0, cx, -sx, 0, sx, cx};
    const float ry[9] = {cy, 0, sy, 0, 1, 0, -sy, 0, cy};
    float zx[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
        {
            zx[r * 3 + c] = rz[r * 3] * rx[c] + rz[r * 3 + 1] * rx[3 + c] + rz[r * 3 + 2] * rx[6 + c];
        }
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[r * 3 + c] = zx[r * 3] * ry[c] + zx[r * 3 + 1] * ry[3 + c] + zx[r * 3 + 2] * ry[6 + c];
}

// Takes three consecutive table entries, one per channel, and leaves the counter wrapped for the
// next call. The order is reversed: colour[2] fills the top five bits, so at full strength it adds
// 31 << 11 = 0xF800. The minimum is compared with the packed number as a whole, not channel by
// channel.
uint16_t Rgb565Dither(uint32_t& counter, const float colour[3], uint16_t minimum)
{
    const float r0 = kvRandTable[counter & kvRandTableMask];
    const float r1 = kvRandTable[(counter + 1) & kvRandTableMask];
    const float r2 = kvRandTable[(counter + 2) & kvRandTableMask];
    counter = (counter + 3) & kvRandTableMask;
    const int32_t high = DitherChannel(colour[2], 31, r0);
    const int32_t middle = DitherChannel(colour[1], 63, r1);
    const int32_t low = DitherChannel(colour[0], 31, r2);
    const auto value = static_cast<uint16_t>(high << 11 | middle << 5 | low);
    return std::max(value, minimum);
}

} // namespace KERendVolume
