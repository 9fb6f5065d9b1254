/*
 * Checks how the renderer judges a graph node for the active cameras: refine it (1), keep it (0)
 * or give it up as too fine (2), and how urgent it is. The fixture builds a short chain from a
 * root down to a node of SDP 18 with camera 0 inside it; the tests then change a few inputs, often
 * the entity's detailDelta, and call _EvaluateNode. Results come from the return value, the node's
 * flags and its camera record. Further tests cover the foveation term and the scan record made
 * from a camera, with its viewport size, detail distance and frustum planes.
 */
#include "kvRendKEVV/KEVVRenderer.h"

#include "kv_t/OutputCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace KERendVolume
{
namespace
{
using Renderer = _KEVVRenderer;

// Root nodes of SDP 20, data nodes 14..19; camera 0 sits inside the node
// under test with every frustum plane far away, so X = sdp - 6 +
// detailDelta and the tests dial X through detailDelta.
class KEVVRendererEvaluateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const int32_t viewport[2] = {1920, 1080};
        const int32_t hints[2] = {17, 20};
        m_renderer.SetCommonParams(1, 1.7453293f, viewport, hints, -1, -1);
        m_source = m_renderer.SourceMan().CreateSource();
        // Levels 1 to 6 correspond to node SDP 14 to 19, that is level + 13. They are filled in
        // before CreateEntity makes the entity and its root nodes.
        m_renderer.GetSource(m_source)->streamInfo.minLevel = 1;
        m_renderer.GetSource(m_source)->streamInfo.maxLevel = 6;
        m_entityId = m_renderer.CreateEntity(m_source, -1);
        m_entity = m_renderer.GetLiveEntity(m_entityId);
        const int32_t slot = 0;
        const int64_t gid = -3;
        {
            kvtest::KvOutCapture quiet;
            m_renderer.SetCameras(&slot, &gid, 1, nullptr);
        }
        m_root = m_entity->rootSlots[0].node;
        // A child gets only cameras that its parent has, so the root and then the parent must hold
        // camera 0 before the next node is made; otherwise m_node could have no record for it.
        m_renderer._UpdateSupernodeCameraRecords(m_root);
        m_parent = Child(m_root);
        m_renderer._UpdateNodeCameraRecord(m_parent, 0, 1, 100, 100);
        m_node = Child(m_parent); // SDP 18 at the origin
        EntityCameraRecord& camera = m_entity->cameraRecords[0];
        camera = {};
        // The point (10, 10, 10) lies in the node's cube, 0 to 2^18 on each axis, so the distance
        // is 0. The planes have zero normals and a constant of 1e9, so any point counts as far
        // inside.
        camera.camPos[0] = camera.camPos[1] = camera.camPos[2] = 10;
        for (auto& plane : camera.frustumPlanes)
            plane[3] = 1e9f;
        m_scan = m_renderer.ScanRecords();
    }
    void TearDown() override { m_renderer.RemoveAll(); }

    // Makes the child in octant 0, which shares the parent's low corner, so the parent's pos can
    // be passed on. It has no timeline and asks for all cameras; the parent's mask limits them.
    _RendKEVVGraphNode* Child(_RendKEVVGraphNode* parent)
    {
        _RendKEVVGraphNode* child = nullptr;
        m_renderer._CreateChildNode(*m_entity, *m_renderer.GetSource(m_source), parent, 0, parent->pos, -1, -1, -1,
                                    -1, 0, ~uint64_t{0}, &child);
        return child;
    }
    AABB3i Box(const _RendKEVVGraphNode* node) const
    {
        const int32_t e = 1 << node->GetSdp();
        return {node->pos[0], node->pos[1], node->pos[2], node->pos[0] + e, node->pos[1] + e, node->pos[2] + e};
    }
    KvOBB Obb(const _RendKEVVGraphNode* node) const
    {
        const float e = float(1 << node->GetSdp());
        const KvVec3f axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        KvOBB obb;
        obb.Set({float(node->pos[0]), float(node->pos[1]), float(node->pos[2])}, axes, {e, e, e});
        return obb;
    }
    // Runs one evaluation and drops the mask of cameras that found the node too large. The bubble
    // mask goes both ways: bits passed in name the bubbles to test, and bits left on return are
    // those the subtree still has to test. Without the argument no bubble counts.
    int Evaluate(_RendKEVVGraphNode* node, uint64_t* bubbles = nullptr)
    {
        uint64_t large = 0, bubble = bubbles ? *bubbles : 0;
        const int result = m_renderer._EvaluateNode(node, Box(node), Obb(node), *m_entity, m_scan, large, bubble);
        if (bubbles)
            *bubbles = bubble;
        return result;
    }

    Renderer m_renderer;
    int32_t m_source = -1;
    int32_t m_entityId = -1;
    Renderer::_Entity* m_entity = nullptr;
    _RendKEVVGraphNode* m_root = nullptr;
    _RendKEVVGraphNode* m_parent = nullptr;
    _RendKEVVGraphNode* m_node = nullptr;
    CameraScanRecord* m_scan = nullptr;
};

TEST_F(KEVVRendererEvaluateTest, VerdictAndPriorityFromX)
{
    struct Case
    {
        float x;
        bool client;
        int result;
        uint32_t raw;
    };
    // The raw values fit 127 - 12.7 X, rounded and held to 3..254: X = -0.5 gives 133.35, so 133;
    // X = 10 gives 0, so 3. From X = 0 up the node is refined. Below that it is kept down to about
    // -2, or about -1.3 on a client, as the pairs -2.0 / -2.02 and -1.29 / -1.31 show.
    const Case cases[] = {
        {0.0f, false, 1, 127},  {10.0f, false, 1, 3},    {-10.0f, false, 2, 254}, {-0.5f, false, 0, 133},
        {-1.29f, true, 0, 143}, {-1.31f, true, 2, 144},  {-2.0f, false, 0, 152},  {-2.02f, false, 2, 153},
        {25.0f, false, 1, 3},   {-0.01f, false, 0, 127}, {-1.31f, false, 0, 144},
        // Beyond int range and NaN: the far end stays least urgent.
        {1e30f, false, 1, 3},   {-1e30f, false, 2, 254}, {-INFINITY, false, 2, 254},
        {NAN, false, 0, 254},
    };
    for (const Case& c : cases)
    {
        m_renderer.Streaming().isClientRenderer = c.client;
        m_entity->detailDelta = c.x - 12.0f; // sdp 18 - 6
        EXPECT_EQ(Evaluate(m_node), c.result) << c.x;
        // Verdict 2 takes the record away, and a later case has to bring it back on the same node.
        // The node's own raw minimum is kept even when the record is gone.
        const NodeCameraRecord* record = m_renderer.NodeMan().GetNodeCameraRecord(m_node, 0);
        EXPECT_EQ(record != nullptr, c.result != 2) << c.x;
        if (record)
        {
            EXPECT_EQ(record->GetRawPriority(), c.raw) << c.x;
            EXPECT_EQ(record->GetListId(), c.raw) << c.x;
        }
        EXPECT_EQ(m_node->GetMinUsageListIdRaw(), c.raw) << c.x;
        EXPECT_EQ(m_node->GetTooLargeForSome(), c.result == 1) << c.x;
        // This bit is set below -1, earlier than verdict 2 is given: X = -1.31 off a client sets
        // it while the node is still kept.
        EXPECT_EQ((m_node->tooSmallCamMask & 1) != 0, c.x < -1) << c.x;
    }
}

TEST_F(KEVVRendererEvaluateTest, NodesThatCannotBeRefined)
{
    // X is 12 + 5 = 17, which alone would mean verdict 1. Terminal data prevents it first; then,
    // with the status put back, the range 18..19 makes this SDP 18 node the finest allowed.
    m_entity->detailDelta = 5.0f;
    m_node->SetStatus(NODE_STATUS_TERM_DATA);
    EXPECT_EQ(Evaluate(m_node), 0);
    m_node->SetStatus(NODE_STATUS_INVALIDATED);
    Renderer::SetNodeSdpRange(*m_entity, 18, 19);
    EXPECT_EQ(Evaluate(m_node), 0);
}

TEST_F(KEVVRendererEvaluateTest, UnderASupernodeNeverTooSmall)
{
    // X is 13 - 40 = -27 for the parent and -28 for the node. The parent hangs directly under the
    // root supernode, so it is kept and put in list 2, ahead of the 3 that X gives at best. The
    // node's parent is no supernode, so the node gets verdict 2.
    m_entity->detailDelta = -40.0f;
    EXPECT_EQ(Evaluate(m_parent), 0);
    EXPECT_EQ(m_renderer.NodeMan().GetNodeCameraRecord(m_parent, 0)->GetListId(), 2u);
    EXPECT_EQ(Evaluate(m_node), 2);
}

TEST_F(KEVVRendererEvaluateTest, HiddenEntityIsTooFine)
{
    m_entity->detailDelta = 0.0f; // X = 12 visible, -6 hidden
    EXPECT_EQ(Evaluate(m_node), 1);
    Renderer::SetVisible(*m_entity, false);
    EXPECT_EQ(Evaluate(m_node), 2);
}

TEST_F(KEVVRendererEvaluateTest, FarAndOutsideTheFrustum)
{
    // 2^20 DC away with one plane facing away: distance and excess add up.
    m_entity->cameraRecords[0].camPos[0] = (1 << 18) + (1 << 20);
    m_entity->detailDelta = 0.0f;
    const int near = Evaluate(m_node);
    // The plane's value is -x - 2^20, negative over the whole cube, so the node lies at least 2^20
    // outside. Camera 0 is the only active one, so outside its frustum means outside all.
    m_entity->cameraRecords[0].frustumPlanes[0][0] = -1.0f;
    m_entity->cameraRecords[0].frustumPlanes[0][3] = -float(1 << 20);
    Evaluate(m_node);
    EXPECT_EQ(m_node->outOfFrustumCamMask, 1u);
    EXPECT_TRUE(m_node->GetOutOfAllFrustums());
    EXPECT_GE(near, 0);
}

TEST_F(KEVVRendererEvaluateTest, NoCameraMeansTooFine)
{
    m_renderer.Cameras().active_cam_mask = 0;
    EXPECT_EQ(Evaluate(m_node), 2);
    // 255 stands for no list, one past the 254 that the least urgent camera result gives.
    EXPECT_EQ(m_node->GetMinUsageListIdEP(), 255u);
    EXPECT_EQ(m_node->GetMinUsageListIdRaw(), 255u);
    EXPECT_TRUE(m_node->GetTooSmallForAll());
    EXPECT_TRUE(m_node->GetOutOfAllFrustums());
}

TEST_F(KEVVRendererEvaluateTest, Supernodes)
{
    uint64_t large = 0, bubbles = 0;
    EXPECT_EQ(m_renderer._EvaluateNode(m_root, Box(m_root), Obb(m_root), *m_entity, m_scan, large, bubbles), 1);
    EXPECT_EQ(large, 1u);
    EXPECT_TRUE(m_root->GetTooLargeForSome());
    EXPECT_EQ(m_renderer.NodeMan().GetNodeCameraRecord(m_root, 0)->GetListId(), 0u);
    // With all eight octants marked empty there is nothing to refine into, so the root is kept,
    // and it is not too small either. The mask is cleared first to show that the call adds no bit.
    m_root->SetOctEmpty(0xFF);
    large = 0;
    EXPECT_EQ(m_renderer._EvaluateNode(m_root, Box(m_root), Obb(m_root), *m_entity, m_scan, large, bubbles), 0);
    EXPECT_FALSE(m_root->GetTooLargeForSome());
    EXPECT_FALSE(m_root->GetTooSmallForAll());
    EXPECT_EQ(large, 0u);
}

TEST_F(KEVVRendererEvaluateTest, BubbleRaisesAndRefines)
{
    m_entity->detailDelta = -30.0f; // far too fine for the camera alone
    const float capsule[8] = {100, 100, 100, 1, 0, 0, 10, 10};
    const float still[3] = {0, 0, 0};
    // Voxel size of an SDP 18 node: 4096 DC.
    m_renderer.Bubbles().bubbles[0].AddShape(capsule, still, 3000);
    // X is -18, which alone means verdict 2. The shape asks for 3000, finer than the node's 4096,
    // so the node is refined and its record goes to list 1, ahead of the lists that X gives.
    uint64_t bubbles = 1;
    EXPECT_EQ(Evaluate(m_node, &bubbles), 1);
    EXPECT_EQ(bubbles, 1u);
    EXPECT_EQ(m_renderer.NodeMan().GetNodeCameraRecord(m_node, 0)->GetListId(), 1u);
    // A shape finer than half a voxel leaves the node alone, and its
    // subtree skips this bubble.
    m_renderer.Bubbles().bubbles[0] = {};
    // The bubble was emptied first, or the old shape would still ask for refinement. Half of 9000
    // is 4500, above the node's 4096, so the node is already fine enough and bit 0 is taken out of
    // the mask.
    m_renderer.Bubbles().bubbles[0].AddShape(capsule, still, 9000);
    EXPECT_EQ(Evaluate(m_node, &bubbles), 2);
    EXPECT_EQ(bubbles, 0u);
}

TEST(KEVVFoveationTest, TermIsBoundedAndZeroAlongTheGaze)
{
    _KEVVRendContext context;
    EntityCameraRecord camera{};
    camera.gazeDir[2] = 1.0f;
    const auto& foveation = context.GetFoveation();
    EXPECT_NEAR(_KEVVRenderer::_FoveationTerm(foveation, {0, 0, 1000}, 10, camera), 0.0f, 1e-6f);
    // Behind the viewer: (1 - (-1)) x 2 x 1.1 x 0.2 = 0.88.
    EXPECT_NEAR(_KEVVRenderer::_FoveationTerm(foveation, {0, 0, -1000}, 10, camera), 0.88f, 1e-5f);
    _KEVVRendContext strong;
    strong.SetFoveatedMode(false, 0);
    // This is a copy, so the context's own parameters stay as they were. At a right angle to the
    // gaze 1 - cos is 1, and the value 100 drives the term to its limit of 3.
    auto record = strong.GetFoveation();
    record.params[0].values[1] = 100.0f;
    EXPECT_EQ(_KEVVRenderer::_FoveationTerm(record, {1000, 0, 0}, 10, camera), 3.0f);
}
} // namespace
} // namespace KERendVolume

namespace KERendVolume
{
namespace
{
TEST(KEVVScanRecordTest, ViewportAndLodDistance)
{
    _KEVVRenderer renderer;
    CameraRecord camera;
    camera.valid = 1;
    camera.hFov = 1.7453293f; // 100 degrees
    camera.vFov = 1.0f;
    camera.detail = 400.0f;
    camera.viewport[0] = 3840;
    camera.viewport[1] = 2160;
    camera.resolutionDivisor[0] = camera.resolutionDivisor[1] = 2.0f;
    CameraScanRecord record;
    kvtest::KvOutCapture out;
    renderer._PrepareCameraScanRecord(camera, record);
    EXPECT_NE(out.Text().find("TODO: kevv_rend has to be checked"), std::string::npos);
    EXPECT_EQ(record.viewportSize[0], 1920);
    EXPECT_EQ(record.viewportSize[1], 1080);
    // Parameters not set yet: the detail itself.
    EXPECT_EQ(record.lodDistance, 400.0f);
    EXPECT_EQ(record.resolutionFactor, 1.0f);

    const int32_t viewport[2] = {1920, 1080};
    const int32_t hints[2] = {17, 23};
    renderer.SetCommonParams(131072, 1.7453293f, viewport, hints, -1, -1);
    // The longer side is raised to 320 with the proportions kept, so 100 x 50 becomes 320 x 160.
    // The factor is 320 / 1920 = 1/6, and the detail distance 0.5 / sin(50 degrees) x 1/6 x 400 is
    // about 43.5.
    camera.viewport[0] = 100;
    camera.viewport[1] = 50;
    camera.resolutionDivisor[0] = camera.resolutionDivisor[1] = 1.0f;
    out.Clear();
    renderer._PrepareCameraScanRecord(camera, record);
    EXPECT_EQ(out.Text(), "");
    EXPECT_EQ(record.viewportSize[0], 320);
    EXPECT_EQ(record.viewportSize[1], 160);
    EXPECT_FLOAT_EQ(record.resolutionFactor, 320.0f / 1920.0f);
    EXPECT_NEAR(record.lodDistance, 0.5f / std::sin(0.87266463f) * (320.0f / 1920.0f) * 400.0f, 1e-3f);
    EXPECT_NEAR(record.outOfFrustumWeight, std::sqrt(0.87266463f), 1e-6f);
    EXPECT_FLOAT_EQ(record.distanceScale, 1.0f / record.lodDistance);
    EXPECT_EQ(record.valid, 1);
}

// Cameras reach the renderer from scripts and peers: a negative size or
// divisor is no viewport and gives the smallest one, never a conversion
// past the integer range.
TEST(KEVVScanRecordTest, HostileViewportsGiveTheSmallestSize)
{
    constexpr float kInf = std::numeric_limits<float>::infinity();
    // The sizes fit two steps: the longer side is raised to 320, then each side to at least 80.
    // For -2000000000 x 100 the 100 becomes 320 and the negative side 80; 0 x 0 has nothing to
    // scale, so both become 80.
    const struct
    {
        int32_t viewport[2];
        float divisor[2];
        int32_t size[2];
    } cases[] = {
        {{-2000000000, 100}, {1.0f, 1.0f}, {80, 320}},
        {{100, -2000000000}, {1.0f, 1.0f}, {320, 80}},
        {{100, 50}, {-1e-30f, 1.0f}, {80, 320}},
        {{100, 50}, {-kInf, -kInf}, {80, 80}},
        {{0, 0}, {1.0f, 1.0f}, {80, 80}},
        {{1920, 1080}, {std::nanf(""), 1.0f}, {80, 1080}},
    };
    _KEVVRenderer renderer;
    kvtest::KvOutCapture quiet;
    for (const auto& c : cases)
    {
        CameraRecord camera;
        camera.valid = 1;
        camera.hFov = camera.vFov = 1.0f;
        std::memcpy(camera.viewport, c.viewport, sizeof(camera.viewport));
        std::memcpy(camera.resolutionDivisor, c.divisor, sizeof(camera.resolutionDivisor));
        CameraScanRecord record;
        renderer._PrepareCameraScanRecord(camera, record);
        EXPECT_EQ(record.viewportSize[0], c.size[0]) << c.viewport[0] << " / " << c.divisor[0];
        EXPECT_EQ(record.viewportSize[1], c.size[1]) << c.viewport[1] << " / " << c.divisor[1];
    }
}
} // namespace
} // namespace KERendVolume

#include <glm/gtc/matrix_transform.hpp>

namespace KERendVolume
{
namespace
{
// The planes of a camera's scan record against those of GLM's projection and
// view: left, right, bottom, top, near, far, inside positive.
TEST(KEVVScanRecordTest, FrustumPlanesMatchGlmPerspective)
{
    _KEVVRenderer renderer;
    CameraRecord camera;
    camera.valid = 1;
    camera.vFov = 1.0f;
    // The horizontal angle must match the 16:9 aspect given to GLM, or the left and right planes
    // would differ; it comes to about 1.54 radians.
    camera.hFov = 2.0f * std::atan(std::tan(0.5f) * 16.0f / 9.0f);
    camera.pose[12] = 100.0f;
    camera.pose[13] = -200.0f;
    camera.pose[14] = 300.0f;
    camera.viewport[0] = 1920;
    camera.viewport[1] = 1080;
    CameraScanRecord record;
    {
        kvtest::KvOutCapture quiet;
        renderer._PrepareCameraScanRecord(camera, record);
    }
    // In double: the far plane comes from a difference of nearly equal rows.
    const glm::dmat4 projection = glm::perspectiveRH_NO(1.0, 16.0 / 9.0, 8.192, 81920000.0);
    const glm::dmat4 m = projection * glm::translate(glm::dmat4(1.0), glm::dvec3(-100.0, 200.0, -300.0));
    // GLM indexes by column first, so a row has to be gathered from four columns. Inside the
    // frustum x, y and z lie between -w and w, so row 3 plus or minus row 0, 1 or 2 gives a value
    // that is not negative there.
    const auto row = [&m](int i) { return glm::dvec4(m[0][i], m[1][i], m[2][i], m[3][i]); };
    const glm::dvec4 planes[6] = {row(3) + row(0), row(3) - row(0), row(3) + row(1),
                                  row(3) - row(1), row(3) + row(2), row(3) - row(2)};
    for (int i = 0; i < 6; ++i)
    {
        const glm::dvec4 p = planes[i] / glm::length(glm::dvec3(planes[i]));
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(record.frustumPlanes[i][a], p[a], 1e-4f) << "plane " << i;
        // The tolerance grows with the plane constant: about 8192 for the far plane at 81920000,
        // with 0.01 as a floor for small constants.
        EXPECT_NEAR(record.frustumPlanes[i][3], p[3], std::fabs(p[3]) * 1e-4f + 1e-2f) << "plane " << i;
    }
}
} // namespace
} // namespace KERendVolume
