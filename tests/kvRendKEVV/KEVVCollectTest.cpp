#include "kvRendKEVV/KEVVNodeDataTestSupport.h"

namespace KERendVolume
{
namespace
{
using namespace kevvtest;
using KEVVCollectTest = KEVVNodeDataFixture;

TEST_F(KEVVCollectTest, RefinedNodesAreCollectedInsteadOfTheirParent)
{
    PrepareDrawing();
    const std::vector<_RendKEVVGraphNode*> children = LoadChildren();
    m_renderer.RenderStart();
    EXPECT_EQ(m_renderer.RenderPasses().GetPass(0)->ItemCount(), 8);
    for (_RendKEVVGraphNode* child : children)
        EXPECT_EQ(child->GetRenderPassMask(), 1u);
    EXPECT_EQ(m_renderer.Stats().renderNodeCnt, 8u);
    const AABB3i& drawn = Entity().renderBox;
    EXPECT_EQ(drawn.minX, 0);
    EXPECT_EQ(drawn.maxX, 1 << 20);
}

TEST_F(KEVVCollectTest, ParentIsDrawnWhenAChildIsMissingOrTheCameraIsAClient)
{
    PrepareDrawing();
    AddState(m_root, {.tsegms = 1, .gelms = 20});
    ASSERT_EQ(Load(m_root), 0);
    m_root->tooLargeCamMask = 1;
    LoadChildren(5);
    m_renderer.RenderStart();
    RenderPass& pass = *m_renderer.RenderPasses().GetPass(0);
    ASSERT_EQ(pass.ItemCount(), 1);
    EXPECT_EQ(m_root->GetRenderPassMask(), 1u);

    // A slot held by a real client draws nothing here.
    pass.ClearBuckets();
    const int32_t slot = 0;
    const int64_t client = 100;
    m_renderer.SetCameras(&slot, &client, 1, &m_renderer.Cameras().cameras[0]);
    m_renderer.RenderStart();
    EXPECT_EQ(pass.ItemCount(), 0);
}

TEST_F(KEVVCollectTest, PickRecordsTheNearestDrawnNodeInTheSphere)
{
    PrepareDrawing();
    LoadChildren();
    const float half = float(1 << 19);
    // Inside octant 1, near its face towards octant 0.
    m_renderer.pickRequest = {{half + 100, 50, 50}, {half, 50, 50}, 4096.0f, 0.0f};
    m_renderer.RenderStart();
    const Renderer::_NodePickRec& pick = m_renderer.GetPick();
    ASSERT_NE(pick.node, nullptr);
    EXPECT_EQ(pick.node, m_root->child[1]);
    EXPECT_EQ(pick.distance, 0.0f);
    EXPECT_EQ(pick.sdp, 19);
    EXPECT_EQ(pick.entityIdx, m_entity);
    EXPECT_EQ(pick.hasTransform, 0);

    // Nodes smaller than the minimum edge are not picked; no request, no pick.
    m_renderer.pickRequest.minNodeEdge = 128.0f;
    m_renderer.RenderStart();
    EXPECT_EQ(m_renderer.GetPick().node, nullptr);
    m_renderer.pickRequest.radius = -1.0f;
    m_renderer.RenderStart();
    EXPECT_EQ(m_renderer.GetPick().sdp, -1000);
}

// The depth range of the drawn nodes (DC) that the shell fits its near and
// far planes to: from the nearest box's near side, never below a quarter of
// its edge, to the farthest box's far side; every render start restarts it.
TEST_F(KEVVCollectTest, DepthRangeSpansTheDrawnNodes)
{
    PrepareDrawing();
    LoadChildren();
    const struct
    {
        float cameraX;
        int64_t handle;
        float nearest;
        float farthest;
    } cases[] = {
        {0.0f, -3, 131072.0f, 1816187.0f},             // inside: the quarter edge floor
        {-4194304.0f, -3, 4017795.0f, 5557446.0f},     // outside: near and far box sides
        {-4194304.0f, 100, 1.0e38f, 0.0f},             // a real client's slot draws nothing here
    };
    for (const auto& c : cases)
    {
        CameraRecord camera = m_renderer.Cameras().cameras[0];
        camera.pose[12] = c.cameraX;
        const int32_t slot = 0;
        m_renderer.SetCameras(&slot, &c.handle, 1, &camera);
        m_renderer.RenderStart();
        EXPECT_NEAR(m_renderer.nearestDist, c.nearest, c.nearest * 1.0e-6f) << c.cameraX << " " << c.handle;
        EXPECT_NEAR(m_renderer.farthestDist, c.farthest, 1.0f) << c.cameraX << " " << c.handle;
        m_renderer.RenderPasses().GetPass(0)->ClearBuckets();
    }
}

TEST_F(KEVVCollectTest, InvisibleEntitiesCollectNothing)
{
    PrepareDrawing();
    LoadChildren();
    const struct
    {
        uint8_t flags;
        uint64_t passMask;
    } cases[] = {{Renderer::kRenderLocallyVisible, ~uint64_t{0}},
                 {Renderer::kRenderGloballyVisible, ~uint64_t{0}},
                 {Renderer::kRenderLocallyVisible | Renderer::kRenderGloballyVisible, 0}};
    for (const auto& c : cases)
    {
        Entity().renderFlags = c.flags;
        Entity().entityPassMask = c.passMask;
        m_renderer.RenderStart();
        EXPECT_EQ(m_renderer.RenderPasses().GetPass(0)->ItemCount(), 0) << int(c.flags) << " " << c.passMask;
    }
}

} // namespace
} // namespace KERendVolume
