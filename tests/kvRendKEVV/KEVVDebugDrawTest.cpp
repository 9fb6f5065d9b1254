/*
 * Checks that debug shapes of the renderer reach the drawing sink as the right primitives. The
 * sink's base class splits quads, boxes and convex volumes into single lines, and the recording
 * sink overrides the line, capsule and text calls to store or check what arrives. Different
 * descriptions of the same box are compared through sorted edge lists, so that order and direction
 * of drawing do not matter. The renderer owns its sink while the test owns the recorded vectors,
 * which is why they can be read after the sink has been replaced.
 */
#include "kvRendKEVV/KEVVDebugDraw.h"

#include "kvRendKEVV/KEVVRendContext.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kv_t/CapsuleQuad.h"
#include "kv_t/Geometry.h"
#include "kv_t/OrientedBox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace KERendVolume
{
namespace
{
struct Line
{
    KvVec3f from, to;
    float colour[4];
    float width;
    int32_t lifetime;
};
struct Label
{
    KvVec3f position;
    std::string text;
};

// Records lines, capsules and labels, as the program's sink would draw them.
class RecordingSink : public KEVVDebugDrawSink
{
public:
    // The lines are required; labels and the capsule counter may be null, and such calls are then
    // checked but not stored. The sink keeps references and pointers, so the test's containers
    // must stay alive as long as it can be called.
    explicit RecordingSink(std::vector<Line>& lines, std::vector<Label>* labels = nullptr, int* capsules = nullptr)
        : m_lines(lines), m_labels(labels), m_capsules(capsules)
    {
    }
    void DrawLine(const float from[3], const float to[3], const float colour[4], const float*, float width,
                  int32_t lifetime) override
    {
        m_lines.push_back({{from[0], from[1], from[2]},
                           {to[0], to[1], to[2]},
                           {colour[0], colour[1], colour[2], colour[3]},
                           width,
                           lifetime});
    }
    void DrawCapsule(const KvCapsule&, const float colour[4], float, int32_t, int32_t detail) override
    {
        // These checks run inside the draw call, so a capsule from any test that uses this sink
        // must be opaque and have detail 2.
        EXPECT_EQ(colour[3], 1.0f);
        EXPECT_EQ(detail, 2);
        if (m_capsules)
            ++*m_capsules;
    }
    void DrawText(const float position[3], const char* text, const float*, int32_t reserved, int32_t lifetime,
                  const float*) override
    {
        EXPECT_EQ(reserved, 0);
        EXPECT_EQ(lifetime, 1);
        if (m_labels)
            m_labels->push_back({{position[0], position[1], position[2]}, text});
    }

private:
    std::vector<Line>& m_lines;
    std::vector<Label>* m_labels;
    int* m_capsules;
};

// The set of undirected segments, for comparing outlines.
std::vector<std::pair<KvVec3f, KvVec3f>> Segments(const std::vector<Line>& lines)
{
    // Puts the smaller end of each segment first, by x, then y, then z, and sorts the list.
    // Duplicates are kept, so an edge drawn twice still makes two outlines differ.
    std::vector<std::pair<KvVec3f, KvVec3f>> segments;
    const auto less = [](const KvVec3f& a, const KvVec3f& b) {
        return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z);
    };
    for (const Line& l : lines)
        segments.push_back(less(l.from, l.to) ? std::pair{l.from, l.to} : std::pair{l.to, l.from});
    std::sort(segments.begin(), segments.end(), [&](const auto& a, const auto& b) {
        return less(a.first, b.first) || (a.first == b.first && less(a.second, b.second));
    });
    return segments;
}

const float kRed[4] = {1, 0, 0, 1};

TEST(KEVVDebugDrawSinkTest, QuadsInBothOrders)
{
    std::vector<Line> lines;
    RecordingSink sink(lines);
    // The points are stored row by row: p0 and p1 at y = 0, p2 and p3 at y = 1. Joined in stored
    // order they would cross the square from (1, 0, 0) to (0, 1, 0).
    const float points[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    sink.DrawQuadPoints(points, 1, kRed, 2.0f, 5);
    ASSERT_EQ(lines.size(), 4u);
    // Grid order: p0 p1 p3 p2, the outline without a diagonal.
    const KvVec3f ring[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(lines[i].from, ring[i]) << i;
        EXPECT_EQ(lines[i].to, ring[(i + 1) % 4]) << i;
        EXPECT_EQ(lines[i].width, 2.0f);
        EXPECT_EQ(lines[i].lifetime, 5);
    }
    lines.clear();
    // Without the grid flag the points are joined as they are given, so here the second line is
    // that diagonal.
    sink.DrawQuad(points, points + 3, points + 6, points + 9, false, kRed, 1.0f, 1);
    EXPECT_EQ(lines[1].to, (KvVec3f{0, 1, 0})) << "p1 to p2 without grid order";
}

TEST(KEVVDebugDrawSinkTest, BoxesAndConvexVolumesHaveTwelveEdges)
{
    std::vector<Line> box, boxI, convex;
    RecordingSink boxSink(box), boxISink(boxI), convexSink(convex);
    const float corners[6] = {-1, -2, -3, 4, 5, 6};
    boxSink.DrawBox(corners, kRed, 1.0f, 1);
    boxISink.DrawBoxI(AABB3i{-1, -2, -3, 4, 5, 6}, kRed, 1.0f, 1);
    // Each plane is an inward normal and an offset, with the inside where n.p + d >= 0. (1, 0, 0,
    // 1) gives x >= -1 and (-1, 0, 0, 4) gives x <= 4, so the six planes enclose the same box as
    // the corners above.
    const float planes[6][4] = {{1, 0, 0, 1}, {-1, 0, 0, 4}, {0, 1, 0, 2}, {0, -1, 0, 5}, {0, 0, 1, 3}, {0, 0, -1, 6}};
    convexSink.DrawConvex(planes, kRed, 1.0f, 1);
    ASSERT_EQ(box.size(), 12u);
    EXPECT_EQ(Segments(box), Segments(boxI));
    EXPECT_EQ(Segments(box), Segments(convex));
    // Every edge runs along one axis.
    for (const Line& l : box)
    {
        // A face diagonal would change two coordinates and a space diagonal three, so a sum of 1
        // rules both out.
        const KvVec3f d = l.to - l.from;
        EXPECT_EQ((d.x != 0) + (d.y != 0) + (d.z != 0), 1);
    }

    // A frustum of large DC coordinates is drawn too.
    std::vector<Line> frustum;
    RecordingSink frustumSink(frustum);
    // The side planes let x and y run to half the depth on either side. With z from 8192 to 819200
    // the corners lie at 4096 near and at 409600 far, and the side normals are not of unit length.
    const float far = 8192.0f * 100;
    const float cone[6][4] = {{1, 0, 0.5f, 0}, {-1, 0, 0.5f, 0}, {0, 1, 0.5f, 0}, {0, -1, 0.5f, 0},
                              {0, 0, 1, -8192.0f}, {0, 0, -1, far}};
    frustumSink.DrawConvex(cone, kRed, 1.0f, 1);
    EXPECT_EQ(frustum.size(), 12u);
}

class KEVVDebugDrawTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_renderer.Init(&m_context);
        m_renderer.SetDebugDrawSink(std::make_unique<RecordingSink>(m_lines, &m_labels, &m_capsules));
    }
    void TearDown() override { m_renderer.RemoveAll(); }

    _KEVVRendContext m_context;
    _KEVVRenderer m_renderer;
    std::vector<Line> m_lines;
    std::vector<Label> m_labels;
    int m_capsules = 0;
};

TEST_F(KEVVDebugDrawTest, RendererShapesAreTwelveLinesWithAlphaOne)
{
    const float green[3] = {0, 1, 0};
    const AABB3i box{-1, -2, -3, 4, 5, 6};
    m_renderer.DebugDrawBox(box, 1.5f, green, 300);
    ASSERT_EQ(m_lines.size(), 12u);
    // The caller gives three colour components, and the renderer must add the alpha of 1 itself.
    EXPECT_EQ(m_lines[0].colour[3], 1.0f);
    EXPECT_EQ(m_lines[0].colour[1], 1.0f);
    EXPECT_EQ(m_lines[0].lifetime, 300);
    EXPECT_EQ(m_lines[0].from, (KvVec3f{-1, -2, -3})) << "edge (0,1)";
    EXPECT_EQ(m_lines[0].to, (KvVec3f{4, -2, -3}));
    const auto boxSegments = Segments(m_lines);

    // The same box as a centred box, as a shape and as an oriented box.
    m_lines.clear();
    // Centre 1.5 with half extents 2.5, 3.5 and 4.5 gives -1 to 4, -2 to 5 and -3 to 6. The null
    // matrix means that the box is not transformed.
    m_renderer.DebugDrawCentredBox({{1.5f, 1.5f, 1.5f}, {2.5f, 3.5f, 4.5f}, nullptr}, 1.0f, green, 1);
    EXPECT_EQ(Segments(m_lines), boxSegments);
    m_lines.clear();
    // A shape is one corner and three full edge vectors, so the lengths are 5, 7 and 9 and not
    // their halves. The oriented box below takes the same corner and lengths with separate unit
    // axes.
    m_renderer.DebugDrawShape({{-1, -2, -3}, {{5, 0, 0}, {0, 7, 0}, {0, 0, 9}}}, 1.0f, green, 1);
    EXPECT_EQ(Segments(m_lines), boxSegments);
    m_lines.clear();
    KvOBB obb;
    const KvVec3f axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    obb.Set({-1, -2, -3}, axes, {5, 7, 9});
    m_renderer.DebugDrawOrientedBox(obb, 1.0f, green, 1);
    EXPECT_EQ(Segments(m_lines), boxSegments);

    // A matrix moves every corner: translation in the fourth row.
    m_lines.clear();
    const float move[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1};
    m_renderer.DebugDrawCentredBox({{0, 0, 0}, {1, 1, 1}, move}, 1.0f, green, 1);
    // The first corner is (-1, -1, -1), which the translation (10, 20, 30) takes to (9, 19, 29).
    EXPECT_EQ(m_lines[0].from, (KvVec3f{9, 19, 29}));

    m_renderer.DebugDrawCapsule(KvCapsule{{0, 0, 0}, {0, 0, 1}, 10, 2}, 1.0f, green, 1);
    EXPECT_EQ(m_capsules, 1);
}

// A ray is one line to its end; a ray cast asked to draw its query draws it.
TEST_F(KEVVDebugDrawTest, RaysAreOneLineToTheirEnd)
{
    const float cyan[3] = {0.2f, 1.0f, 1.0f};
    m_renderer.DebugDrawRay(CDRay{{1, 2, 3}, {0, 0, -1}, 10}, 2.0f, cyan, 7);
    ASSERT_EQ(m_lines.size(), 1u);
    EXPECT_EQ(m_lines[0].from, (KvVec3f{1, 2, 3}));
    // The end is the origin plus direction times length: z = 3 - 10 = -7.
    EXPECT_EQ(m_lines[0].to, (KvVec3f{1, 2, -7}));
    EXPECT_EQ(m_lines[0].colour[3], 1.0f);
    EXPECT_EQ(m_lines[0].lifetime, 7);
    m_lines.clear();
    // The direction has length 2, yet the line must end at y = 5 and not at 10, so it counts as a
    // unit direction when the length is applied.
    CDRay ray{{0, 0, 0}, {0, 2, 0}, 5};
    CDResult result;
    CDParams params;
    params.flags = CDParams::kDrawQuery;
    m_renderer.RayCast(ray, result, params, nullptr, 0);
    ASSERT_EQ(m_lines.size(), 1u);
    EXPECT_EQ(m_lines[0].to, (KvVec3f{0, 5, 0}));
    EXPECT_EQ(m_capsules, 0);
}

TEST_F(KEVVDebugDrawTest, UsageListLabels)
{
    _RendKEVVGraphNode* node = m_renderer._AllocNode();
    ASSERT_NE(node, nullptr);
    // Two cameras register the same node with usage value 3, so list 3 counts two entries although
    // there is one node.
    ASSERT_EQ(m_renderer.NodeMan().AddNodeCameraRecord(node, 0, 3, 0), 0);
    ASSERT_EQ(m_renderer.NodeMan().AddNodeCameraRecord(node, 1, 3, 0), 0);
    m_context.GetViewCamera().pose[12] = 100.0f;

    m_renderer.DebugShowUsageListSizes(30, 4096.0f, 3.0f);
    // Labels run from list 254 down to list 0, so label i belongs to list 254 - i: label 251 shows
    // list 3.
    ASSERT_EQ(m_labels.size(), 255u);
    EXPECT_EQ(m_labels[0].text, "254: 0");
    EXPECT_EQ(m_labels[251].text, "3: 2");
    EXPECT_EQ(m_labels[254].text, "0: 0");
    // List 0: h = -0.4 d, l = 0.5 x 30 x d x 3 x 0.01 along the up row,
    // -d along the back row, from the camera's position.
    const Label& first = m_labels[254];
    // The camera stands at x = 100, so the label lies at 100 - 1638.4 = -1538.4. A label placed
    // from the world origin would miss this by 100.
    EXPECT_FLOAT_EQ(first.position.x, 100.0f - 0.4f * 4096.0f);
    EXPECT_FLOAT_EQ(first.position.y, 0.45f * 4096.0f);
    EXPECT_FLOAT_EQ(first.position.z, -4096.0f);
    // Clearing the lists first drops the camera records that refer to the node before the node
    // itself is cleaned up.
    m_renderer.NodeMan().Clear();
    m_renderer._CleanupNode(node, true, true, nullptr);
}

TEST_F(KEVVDebugDrawTest, WithoutASinkNothingIsDrawn)
{
    // A null sink replaces the recording one. The calls that follow have no result to compare; the
    // test is that they return at all.
    m_renderer.SetDebugDrawSink(nullptr);
    const float colour[3] = {1, 1, 1};
    m_renderer.DebugDrawBox(AABB3i{0, 0, 0, 1, 1, 1}, 1.0f, colour, 1);
    m_renderer.DebugShowUsageListSizes(30, 4096.0f, 3.0f);
    m_renderer.DebugDrawText(colour, "x", colour, 0, 1, nullptr);

    // The do-nothing sink takes every primitive.
    m_renderer.SetDebugDrawSink(std::make_unique<KEVVDebugDrawSink>());
    m_renderer.DebugDrawBox(AABB3i{0, 0, 0, 1, 1, 1}, 1.0f, colour, 1);
    m_renderer.DebugDrawCapsule(KvCapsule{{0, 0, 0}, {0, 0, 1}, 10, 2}, 1.0f, colour, 1);
    m_renderer.DebugShowUsageListSizes(30, 4096.0f, 3.0f);
    // Both containers belong to the fixture and outlive the replaced recording sink, so reading
    // them here is valid.
    EXPECT_TRUE(m_lines.empty());
    EXPECT_TRUE(m_labels.empty());
}
} // namespace
} // namespace KERendVolume
