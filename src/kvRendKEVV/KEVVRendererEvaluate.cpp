// The level-of-detail rule: the per-frame camera scan records and the
// evaluation of one node against every active camera.

#include "kvRendKEVV/KEVVRenderer.h"

#include "kvPhys/PhysMath.h"
#include "kv_t/Geometry.h"
#include "kv_t/PrintStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace KERendVolume
{

namespace
{
// Limits for the half angle in the level-of-detail distance; the lower one also keeps the division
// by its sine away from zero.
constexpr float kMinHalfFov = 0.12217305f; // 7 degrees
constexpr float kMaxHalfFov = 1.3962634f;  // 80 degrees
constexpr float kFrustumNear = 8.192f;
constexpr float kFrustumFar = 81920000.0f;

// Adds up the gap on each axis, which is zero where the point lies between the bounds, so a point
// inside the box gives 0. Gaps of 5, 12 and 0 give 13.
float DistanceToBox(const int32_t p[3], const AABB3i& box)
{
    const int64_t lo[3] = {box.minX, box.minY, box.minZ};
    const int64_t hi[3] = {box.maxX, box.maxY, box.maxZ};
    double sum = 0;
    for (int a = 0; a < 3; ++a)
    {
        // The bounds are 64-bit so that the difference of two far 32-bit coordinates cannot
        // overflow; the squares are then taken in double, as they could exceed even 64 bits.
        const int64_t d = p[a] < lo[a] ? lo[a] - p[a] : p[a] > hi[a] ? p[a] - hi[a] : 0;
        sum += double(d) * double(d);
    }
    return float(std::sqrt(sum));
}
} // namespace

// Derives the per-camera values that _EvaluateNode would otherwise compute anew for every node. It
// reads m_params, m_context and m_frameIndex, so those must be current before the call.
void _KEVVRenderer::_PrepareCameraScanRecord(const CameraRecord& camera, CameraScanRecord& record)
{
    if (!m_stereoNoteShown)
    {
        m_stereoNoteShown = true;
        kvOut.SetMsgType(kvMsgDarkBlue)
            .WriteStr("TODO: kevv_rend has to be checked for the correct usage of the 3 stereo-cameras:\n      - graph "
                      "processing has to be done with the mid_cam\n      - final clipping, if any, has to be done with "
                      "the eye-cams\n")
            .SetMsgType(kvMsgGrey);
    }
    // Clears leftovers of the slot's previous camera before anything is filled in.
    record = {};
    const float* pose = camera.pose;
    const KvVec3f position{pose[12], pose[13], pose[14]};
    const KvBasis3 basis = KvBasis3::FromPoseRows(pose);
    KvFrustumPlanes planes;
    // The planes use the fixed near and far distances above; the camera's own pair is only passed
    // on in nearFar.
    KvBuildFrustumPlanes(planes, position, basis, kFrustumNear, kFrustumFar, camera.hFov, camera.vFov, 1.7777778f);
    for (int i = 0; i < 6; ++i)
    {
        record.frustumPlanes[i][0] = planes.planes[i].n.x;
        record.frustumPlanes[i][1] = planes.planes[i].n.y;
        record.frustumPlanes[i][2] = planes.planes[i].n.z;
        record.frustumPlanes[i][3] = planes.planes[i].w;
    }
    for (int r = 0; r < 3; ++r)
        std::memcpy(record.axes[r], pose + r * 4, 3 * sizeof(float));
    record.position[0] = position.x;
    record.position[1] = position.y;
    record.position[2] = position.z;
    // This is a pointer into the context, not a copy, so the record must not be used after that
    // context is gone. Null makes _EvaluateNode leave out the foveation term.
    record.foveation = camera.foveated && m_context ? &m_context->GetFoveation() : nullptr;
    record.cosViewCone = std::cos(m_params.viewConeAngle);
    // A cone angle of zero has cosine 1, and the lower bound keeps the division finite.
    record.invOneMinusCosViewCone = 1.0f / std::max(1.0f - record.cosViewCone, 0.000001f);

    // Saturating conversions: a zero divisor or a NaN camera (from a script
    // or a peer) must not reach a plain float-to-int conversion. A negative
    // size is no viewport: it counts as 0, so the scaled size below stays
    // within the integer range and comes out as the smallest one.
    const int32_t w0 = std::max(kvphys::TruncToInt(float(camera.viewport[0]) / camera.resolutionDivisor[0]), 0);
    const int32_t h0 = std::max(kvphys::TruncToInt(float(camera.viewport[1]) / camera.resolutionDivisor[1]), 0);
    const int32_t m = std::max(w0, h0);
    // Scales the longer side into 320 to 1920 and keeps the aspect ratio. A viewport of 3840 by
    // 2160 gets a factor of 0.5 and becomes 1920 by 1080; 160 by 100 gets 2 and becomes 320 by
    // 200. The 80 below is a floor for very narrow or empty viewports.
    const float s = float(std::clamp(m, 320, 1920)) / float(std::max(m, 1));
    record.viewportSize[0] = std::max(int32_t(float(w0) * s), 80);
    record.viewportSize[1] = std::max(int32_t(float(h0) * s), 80);
    record.resolutionFactor =
        m_params.paramsSet ? float(std::max(record.viewportSize[0], record.viewportSize[1])) / 1920.0f : 1.0f;

    record.fov[0] = camera.hFov;
    record.fov[1] = camera.vFov;
    record.lodDistance = camera.detail;
    record.outOfFrustumWeight = 1.0f;
    if (m_params.paramsSet)
    {
        const float u = std::clamp(std::max(camera.hFov, camera.vFov) / 2.0f, kMinHalfFov, kMaxHalfFov);
        // A narrow view gives a larger distance and so finer detail. At 60 degrees the half angle
        // is 30, its sine 0.5, and the result is just the resolution factor times the camera's
        // detail.
        record.lodDistance = 0.5f / std::sin(u) * record.resolutionFactor * camera.detail;
        record.outOfFrustumWeight = std::sqrt(u);
    }
    // The floor of 1 keeps a zero or tiny detail value from making the scale infinite or huge.
    record.distanceScale = 1.0f / std::max(record.lodDistance, 1.0f);
    record.nearFar[0] = camera.nearDist;
    record.nearFar[1] = camera.farDist;
    std::memcpy(record.sphere, camera.sphere, sizeof(record.sphere));
    record.frameIdx = m_frameIndex;
    record.valid = 1;

    const float r = camera.sphere[3];
    const KvVec3f centre{camera.sphere[0], camera.sphere[1], camera.sphere[2]};
    const float w = KvLength(centre - position);
    const float c = std::cos(m_params.fov / 2.0f);
    record.sphereRange[0] = r - w;
    record.sphereRange[1] = std::sqrt(std::max(c * w * w - w * w + r * r, 0.0f)) + c * w;
    record.invShadowFactor = m_params.shadowFactor != 0.0f ? 1.0f / m_params.shadowFactor : 0.0f;
    record.texelSize = std::min(std::tan(camera.hFov / 2) * (r - w) / float(std::max(m_params.viewport[0], 1)),
                                std::tan(camera.vFov / 2) * (r - w) / float(std::max(m_params.viewport[1], 1)));
    record.invTexelSize = record.texelSize != 0.0f ? 1.0f / record.texelSize : 0.0f;
    // Sizes below 1 count as 1, so the level does not go negative; a size of 8 gives level 3.
    record.texelLevelF = std::log2(std::max(record.texelSize, 1.0f));
    record.texelLevel = kvphys::TruncToInt(record.texelLevelF);
}

// Measures how far the node's bounding sphere lies off the gaze line, as an amount that
// _EvaluateNode subtracts from the node's score. It is 0 when the line passes through the sphere
// ahead of the gaze origin.
float _KEVVRenderer::_FoveationTerm(const _KEVVRendContext::FoveationRecord& foveation, const KvVec3f& centre,
                                    float radius, const EntityCameraRecord& camera)
{
    // A mode without its pair of factors adds nothing.
    if (foveation.mode < 0 || foveation.mode > 3)
        return 0.0f;
    const float a = foveation.params[foveation.mode].values[0];
    const float b = foveation.params[foveation.mode].values[1];
    const KvVec3f g0{camera.gazeOrigin[0], camera.gazeOrigin[1], camera.gazeOrigin[2]};
    const KvVec3f g{camera.gazeDir[0], camera.gazeDir[1], camera.gazeDir[2]};
    // The point of the gaze line nearest to the sphere's centre; the projection relies on a gaze
    // direction of unit length.
    const KvVec3f onLine = g0 + g * KvDot(centre - g0, g);
    KvVec3f point = onLine;
    const KvVec3f toLine = onLine - centre;
    const float apart = KvLength(toLine);
    // When the line misses the sphere, the point moves to the sphere's surface on the side facing
    // the line, so a large node is judged by its edge and not by its centre.
    if (apart > radius)
        point = centre + toLine * (radius / apart);
    const KvVec3f toPoint = point - g0;
    const float length = KvLength(toPoint);
    const KvVec3f u = length > 0 ? toPoint / length : g;
    // A point 60 degrees off the gaze has cosine 0.5, which leaves (a + 1) * b. The cap limits the
    // loss to three steps of the score.
    return std::min(3.0f, (1.0f - KvDot(u, g)) * 2.0f * (a + 1.0f) * b);
}

// Returns 2 when every active camera finds the node too small, 1 when at least one wants it finer,
// and otherwise 0. With no active camera the loop does not run and the result for an ordinary node
// is 2. Both masks are carried across: tooLargeMask gathers bits, while bubbleMask loses those of
// bubbles that do not ask for finer detail here.
int _KEVVRenderer::_EvaluateNode(_RendKEVVGraphNode* node, const AABB3i& box, const KvOBB& obb, const _Entity& entity,
                                 const CameraScanRecord* scanRecords, uint64_t& tooLargeMask, uint64_t& bubbleMask)
{
    const uint64_t active = m_cameras.active_cam_mask;
    if (node->GetStatus() == NODE_STATUS_SUPERNODE)
    {
        // One bit for each of the eight octants, so 0xFF means that nothing is left in any of
        // them. Such a supernode asks for nothing; any other returns 1 whatever the distance.
        const bool allEmpty = node->GetOctEmpty() == 0xFF;
        node->SetTooLargeForSome(!allEmpty);
        if (allEmpty)
        {
            node->tooSmallCamMask = 0;
            node->SetTooSmallForAll(false);
        }
        else
        {
            node->SetTooSmallForAll(true);
            node->tooSmallCamMask = active;
            tooLargeMask = active;
        }
        _UpdateSupernodeCameraRecords(node);
        return allEmpty ? 0 : 1;
    }
    node->tooLargeCamMask = node->tooSmallCamMask = node->outOfFrustumCamMask = 0;
    const float centre[3] = {float((int64_t{box.minX} + box.maxX) / 2), float((int64_t{box.minY} + box.maxY) / 2),
                             float((int64_t{box.minZ} + box.maxZ) / 2)};
    // Half the space diagonal of a cube, edge times sqrt(3) / 2. Only the X extent is read, so the
    // box is taken to be cubic.
    const float radius = float(int64_t{box.maxX} - box.minX) * 0.866026f;
    const int32_t s0 = int32_t(node->GetSdp());
    const int32_t minSdp = entity.nodeSdpRange[1];
    const bool underSupernode = node->parent && node->parent->GetStatus() == NODE_STATUS_SUPERNODE;
    const bool hidden = !(entity.renderFlags & kRenderGloballyVisible);
    const float voxel = std::max({obb.edges.x, obb.edges.y, obb.edges.z}) / 64.0f;
    uint32_t minEP = _NodeMan::kNoList, minRaw = _NodeMan::kNoList;
    // The flags starting as true are cleared by the first camera that disagrees.
    bool anyLarge = false, allSmallX = true, allOutside = true, allTooSmall = true;

    for (int32_t c = BitMask64FindFirst(active); c >= 0; c = BitMask64FindNext(active, c + 1))
    {
        const uint64_t bit = uint64_t{1} << c;
        const EntityCameraRecord& camera = entity.cameraRecords[c];
        const CameraScanRecord& scan = scanRecords[c];
        bool inBubble = false, force = false;
        if (bubbleMask & bit)
        {
            const PlayerBubble& bubble = m_bubbles.bubbles[c];
            const int32_t shape = bubble.FindTouchingShape(obb);
            // With a detailSize of 4, a voxel of 8 forces a finer node, a voxel of 3 only protects
            // the node from being dropped as too small, and a voxel of 2 is already fine enough,
            // so the camera's bit is cleared.
            if (shape >= 0 && 2 * voxel > bubble.shapes[shape].detailSize)
            {
                inBubble = true;
                force = voxel > bubble.shapes[shape].detailSize;
            }
            else
                bubbleMask &= ~bit;
        }
        // Lowers the score of invalidated nodes for a stalled client, so they count as less
        // urgent; a node inside its bubble is spared.
        const float penalty = node->GetStatus() == NODE_STATUS_INVALIDATED && !m_streaming.isClientRenderer &&
                                      m_streaming.GetClientRec(c).clientState == _Streaming::kStalling && !inBubble
                                  ? 4.0f
                                  : 0.0f;
        float distance = DistanceToBox(camera.camPos, box);
        float excess = -1e38f;
        // Plane distances are positive inside, so the negated maximum is how far the centre lies
        // beyond the worst plane. After the radius is taken off, a value of 0 or more means that
        // the whole sphere is outside that plane.
        for (const float* plane : camera.frustumPlanes)
            excess = std::max(excess, -(plane[0] * centre[0] + plane[1] * centre[1] + plane[2] * centre[2] + plane[3]));
        excess -= radius;
        distance += std::max(excess, 0.0f) * m_params.outOfFrustumFactor * scan.outOfFrustumWeight;
        const float fov = scan.foveation ? _FoveationTerm(*scan.foveation, {centre[0], centre[1], centre[2]}, radius,
                                                          camera)
                                         : 0.0f;
        const float h = (s0 < minSdp + m_params.detailLimit || hidden) ? 18.0f : 0.0f;
        // The score falls by about 1 whenever a large distance doubles. With s0 10, a scaled
        // distance of 15 and no other terms it is 4 - log2(16) = 0, just enough for refinement; at
        // 63 it is 4 - 6 = -2.
        const float x = float(s0 - 6) -
                        (std::log2(distance * scan.distanceScale + 1.0f) + penalty + fov + h - entity.detailDelta);
        uint32_t decision = 0;
        if (x >= 0 || force)
            decision = s0 > minSdp && node->GetStatus() != NODE_STATUS_TERM_DATA ? 1 : 0;
        else if (x < (m_streaming.isClientRenderer ? -1.3f : -2.01f) && !underSupernode && !inBubble)
            decision = 2;
        // Clamped before the integer conversion: a far detail delta or an
        // unbounded distance puts X out of int range (or makes it NaN), and
        // the conversion then wraps to the most urgent priority.
        const float rawF = (1.0f - (0.05f * x + 0.5f)) * 254.0f + 0.5f;
        uint32_t raw = 254;
        // A NaN fails this comparison and keeps 254, the least urgent value. The floor of 3 leaves
        // 1 and 2 free for bubble nodes and children of supernodes, which therefore come before
        // the rest.
        if (rawF < 254.0f)
            raw = rawF >= 3.0f ? static_cast<uint32_t>(rawF) : 3u;
        const uint32_t ep = inBubble ? 1 : underSupernode ? 2 : raw;
        _UpdateNodeCameraRecord(node, uint32_t(c), decision, ep, raw);
        if (decision == 1)
        {
            node->tooLargeCamMask |= bit;
            tooLargeMask |= bit;
            anyLarge = true;
        }
        // This mask uses a looser limit than decision 2, so a camera can be marked here although
        // it does not vote for the node to go.
        if (x < -1)
            node->tooSmallCamMask |= bit;
        else
            allSmallX = false;
        if (excess >= 0)
            node->outOfFrustumCamMask |= bit;
        else
            allOutside = false;
        if (decision != 2)
            allTooSmall = false;
        minEP = std::min(minEP, ep);
        minRaw = std::min(minRaw, raw);
    }
    // The node takes the most urgent value found for any camera; without active cameras both keep
    // kNoList.
    node->SetMinUsageListIdEP(minEP);
    node->SetMinUsageListIdRaw(minRaw);
    node->SetTooLargeForSome(anyLarge);
    node->SetTooSmallForAll(allSmallX);
    node->SetOutOfAllFrustums(allOutside);
    return allTooSmall ? 2 : anyLarge ? 1 : 0;
}

} // namespace KERendVolume
