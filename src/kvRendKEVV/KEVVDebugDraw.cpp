/*
 * Reduces debug shapes to line segments and passes them, with text and capsules, to a replaceable
 * sink. The renderer's operations return without drawing while no sink is set; box-like ones
 * compute eight corners and send twelve edges to the sink's DrawLine. The sink's own quad, box and
 * convex helpers also end in DrawLine, whose version here does nothing. Corners are numbered by a
 * three-bit code throughout, one bit per axis, and kBoxEdges pairs those codes, so each corner
 * array must be filled in that order.
 */
#include "kvRendKEVV/KEVVDebugDraw.h"

#include "kvRendKEVV/KEVVGeometry.h"
#include "kvRendKEVV/KEVVRendContext.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kv_t/CapsuleQuad.h"
#include "kv_t/Geometry.h"
#include "kv_t/OrientedBox.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

namespace KERendVolume
{
namespace
{
// Corners off a plane by less than this still bound the volume.
constexpr float kConvexTolerance = 1e-3f;

// The twelve edges in (r, g, b, 1).
void DrawCorners(KEVVDebugDrawSink& sink, const KvVec3f corners[8], const float colour[3], float width,
                 int32_t lifetime)
{
    // The renderer's shape calls take a three-component colour while DrawLine wants four, so alpha
    // is fixed at 1 here.
    const float c[4] = {colour[0], colour[1], colour[2], 1.0f};
    for (const auto& edge : KEVVDebugDrawSink::kBoxEdges)
    {
        const KvVec3f& a = corners[edge[0]];
        const KvVec3f& b = corners[edge[1]];
        const float from[3] = {a.x, a.y, a.z}, to[3] = {b.x, b.y, b.z};
        sink.DrawLine(from, to, c, c, width, lifetime);
    }
}

void DrawShapeCorners(KEVVDebugDrawSink& sink, const DebugBoxShape& shape, const float colour[3], float width,
                      int32_t lifetime)
{
    KvVec3f corners[8];
    for (uint32_t code = 0; code < 8; ++code)
        corners[code] = shape.Corner(code);
    DrawCorners(sink, corners, colour, width, lifetime);
}
} // namespace

// Bit k of the code adds edge k to the origin, so code 0 is the origin itself and code 5 is origin
// + edges[0] + edges[2]. The edges need not be perpendicular or of unit length.
KvVec3f DebugBoxShape::Corner(uint32_t code) const
{
    KvVec3f p = origin;
    for (int k = 0; k < 3; ++k)
        if (code >> k & 1)
            p += edges[k];
    return p;
}

// Draws nothing and ignores its arguments.
void KEVVDebugDrawSink::DrawLine(const float*, const float*, const float*, const float*, float, int32_t)
{
}

// Takes four points packed as xyz triples, and a nonzero gridOrder means row-by-row order.
void KEVVDebugDrawSink::DrawQuadPoints(const float points[12], int32_t gridOrder, const float colour[4], float width,
                                       int32_t lifetime)
{
    DrawQuad(points, points + 3, points + 6, points + 9, gridOrder != 0, colour, width, lifetime);
}

void KEVVDebugDrawSink::DrawQuad(const float p0[3], const float p1[3], const float p2[3], const float p3[3],
                                 bool gridOrder, const float colour[4], float width, int32_t lifetime)
{
    // The lines must run round the outline. Points in grid order (p0 p1 over p2 p3) would cross
    // along the diagonals, so the last two are swapped to give p0, p1, p3, p2.
    const float* ring[4] = {p0, p1, gridOrder ? p3 : p2, gridOrder ? p2 : p3};
    for (int i = 0; i < 4; ++i)
        DrawLine(ring[i], ring[(i + 1) % 4], colour, colour, width, lifetime);
}

void KEVVDebugDrawSink::DrawBoxI(const AABB3i& box, const float colour[4], float width, int32_t lifetime)
{
    // Minimum corner first, then maximum, which is the layout DrawBox indexes. The maximum is used
    // as it stands, with no extra unit added.
    const float corners[6] = {float(box.minX), float(box.minY), float(box.minZ),
                              float(box.maxX), float(box.maxY), float(box.maxZ)};
    DrawBox(corners, colour, width, lifetime);
}

void KEVVDebugDrawSink::DrawEdges(const KvVec3f corners[8], const float colour[4], float width, int32_t lifetime)
{
    for (const auto& edge : kBoxEdges)
    {
        const KvVec3f& a = corners[edge[0]];
        const KvVec3f& b = corners[edge[1]];
        const float from[3] = {a.x, a.y, a.z}, to[3] = {b.x, b.y, b.z};
        DrawLine(from, to, colour, colour, width, lifetime);
    }
}

void KEVVDebugDrawSink::DrawBox(const float corners[6], const float colour[4], float width, int32_t lifetime)
{
    KvVec3f points[8];
    // Each bit picks the minimum or maximum of its axis: code 5 reads corners[3], corners[1] and
    // corners[5], that is max x, min y, max z.
    for (uint32_t code = 0; code < 8; ++code)
        points[code] = {corners[(code & 1) * 3], corners[(code >> 1 & 1) * 3 + 1], corners[(code >> 2 & 1) * 3 + 2]};
    DrawEdges(points, colour, width, lifetime);
}

// Each plane is a normal and an offset, and the inside is where dot(normal, p) + offset >= 0, so
// normals must point inwards. The planes may come in any order, since edges are found from the
// planes that corners share.
void KEVVDebugDrawSink::DrawConvex(const float planes[6][4], const float colour[4], float width, int32_t lifetime)
{
    // Corners: points where three planes meet that no other plane cuts off,
    // each with the mask of the planes it lies on.
    struct Corner
    {
        KvVec3f p;
        uint32_t planes;
    };
    // Six planes give 20 different triples, and each adds at most one corner, so the array cannot
    // overflow.
    Corner corners[20];
    int count = 0;
    for (int a = 0; a < 6; ++a)
        for (int b = a + 1; b < 6; ++b)
            for (int c = b + 1; c < 6; ++c)
            {
                KvPlane::Line line;
                const KvPlane pa{KvVecOf(planes[a]), planes[a][3]}, pb{KvVecOf(planes[b]), planes[b][3]};
                KvVec3f p;
                // Planes a and b give a line, which plane c then cuts to a point. Triples without
                // a single common point, such as those holding two parallel faces, are skipped.
                if (KvPlane::IntersectPlane(pa, pb, line) != 0 ||
                    KvPlane::IntersectLine(KvVecOf(planes[c]), planes[c][3], line.point, line.dir, &p, nullptr) != 1)
                    continue;
                uint32_t on = 0;
                bool inside = true;
                for (int k = 0; k < 6 && inside; ++k)
                {
                    const float d = KvDot(KvVecOf(planes[k]), p) + planes[k][3];
                    // The tolerance grows with the plane's offset, because float error grows with
                    // distance from the origin: an offset of 0.5 allows 0.001, one of 5000 allows
                    // 5.
                    const float tolerance = kConvexTolerance * std::max(1.0f, std::fabs(planes[k][3]));
                    inside = d >= -tolerance;
                    // Rounding can leave a corner slightly off its own three planes, so being on a
                    // plane is tested with the same tolerance. The loop stops at the first plane
                    // that cuts the point off, but then the partial mask is never used.
                    if (std::fabs(d) <= tolerance)
                        on |= 1u << k;
                }
                if (inside)
                    corners[count++] = {p, on};
            }
    int edges = 0;
    // A convex body with six faces has at most twelve edges, so the search stops there.
    for (int i = 0; i < count && edges < 12; ++i)
        for (int j = i + 1; j < count && edges < 12; ++j)
            if (std::popcount(corners[i].planes & corners[j].planes) == 2)
            {
                const float from[3] = {corners[i].p.x, corners[i].p.y, corners[i].p.z};
                const float to[3] = {corners[j].p.x, corners[j].p.y, corners[j].p.z};
                DrawLine(from, to, colour, colour, width, lifetime);
                ++edges;
            }
}

void KEVVDebugDrawSink::DrawCapsule(const KvCapsule&, const float*, float, int32_t, int32_t)
{
}

void KEVVDebugDrawSink::DrawText(const float*, const char*, const float*, int32_t, int32_t, const float*)
{
}

// --- The renderer's debug-draw operations ------------------------------------

void _KEVVRenderer::SetDebugDrawSink(std::unique_ptr<KEVVDebugDrawSink> sink)
{
    // The renderer owns the sink. Setting another destroys the one before, and setting null turns
    // the drawing off.
    m_debugDrawSink = std::move(sink);
}

void _KEVVRenderer::DebugDrawShape(const DebugBoxShape& shape, float width, const float colour[3], int32_t lifetime)
{
    if (m_debugDrawSink)
        DrawShapeCorners(*m_debugDrawSink, shape, colour, width, lifetime);
}

void _KEVVRenderer::DebugDrawBox(const AABB3i& box, float width, const float colour[3], int32_t lifetime)
{
    if (!m_debugDrawSink)
        return;
    const float x[2] = {float(box.minX), float(box.maxX)}, y[2] = {float(box.minY), float(box.maxY)},
                z[2] = {float(box.minZ), float(box.maxZ)};
    KvVec3f corners[8];
    for (uint32_t code = 0; code < 8; ++code)
        corners[code] = {x[code & 1], y[code >> 1 & 1], z[code >> 2 & 1]};
    DrawCorners(*m_debugDrawSink, corners, colour, width, lifetime);
}

void _KEVVRenderer::DebugDrawCentredBox(const DebugCentredBox& box, float width, const float colour[3],
                                        int32_t lifetime)
{
    if (!m_debugDrawSink)
        return;
    KvVec3f corners[8];
    for (uint32_t code = 0; code < 8; ++code)
    {
        float p[3];
        // Clear bits take the low side and set bits the high side: centre 10 with half size 2
        // gives 8 or 12. This happens before the matrix is applied, so the centre is transformed
        // along with the corners.
        for (int k = 0; k < 3; ++k)
            p[k] = box.centre[k] + (code >> k & 1 ? box.halfSizes[k] : -box.halfSizes[k]);
        const float* m = box.matrix;
        // The point is multiplied as a row vector, with the translation in elements 12 to 14.
        // Without a matrix the corners are used as they are.
        corners[code] = m ? KvVec3f{p[0] * m[0] + p[1] * m[4] + p[2] * m[8] + m[12],
                                    p[0] * m[1] + p[1] * m[5] + p[2] * m[9] + m[13],
                                    p[0] * m[2] + p[1] * m[6] + p[2] * m[10] + m[14]}
                          : KvVec3f{p[0], p[1], p[2]};
    }
    DrawCorners(*m_debugDrawSink, corners, colour, width, lifetime);
}

void _KEVVRenderer::DebugDrawOrientedBox(const KvOBB& box, float width, const float colour[3], int32_t lifetime)
{
    // The box's origin is one of its corners, not its centre. Each axis is scaled by its edge
    // length to give the edge vectors that DebugBoxShape expects.
    DebugDrawShape({box.origin, {box.axis[0] * box.edges.x, box.axis[1] * box.edges.y, box.axis[2] * box.edges.z}},
                   width, colour, lifetime);
}

void _KEVVRenderer::DebugDrawCapsule(const KvCapsule& capsule, float width, const float colour[3], int32_t lifetime)
{
    if (!m_debugDrawSink)
        return;
    const float c[4] = {colour[0], colour[1], colour[2], 1.0f};
    m_debugDrawSink->DrawCapsule(capsule, c, width, lifetime, 2);
}

void _KEVVRenderer::DebugDrawRay(const CDRay& ray, float width, const float colour[3], int32_t lifetime)
{
    const float c[4] = {colour[0], colour[1], colour[2], 1.0f};
    float end[3];
    // The direction is not normalised, so length is a distance only when the direction has unit
    // length; otherwise it acts as a multiplier.
    for (int k = 0; k < 3; ++k)
        end[k] = ray.origin[k] + ray.direction[k] * ray.length;
    DebugDrawLine(ray.origin, end, c, c, width, lifetime);
}

void _KEVVRenderer::DebugDrawLine(const float from[3], const float to[3], const float colourFrom[4],
                                  const float colourTo[4], float width, int32_t lifetime)
{
    if (m_debugDrawSink)
        m_debugDrawSink->DrawLine(from, to, colourFrom, colourTo, width, lifetime);
}

void _KEVVRenderer::DebugDrawText(const float position[3], const char* text, const float colour[3], int32_t reserved,
                                  int32_t lifetime, const float background[4])
{
    if (m_debugDrawSink)
        m_debugDrawSink->DrawText(position, text, colour, reserved, lifetime, background);
}

void _KEVVRenderer::DebugShowUsageListSizes(int32_t columns, float distance, float spacing)
{
    // The column count is a divisor below, so zero must be turned away here.
    if (!m_debugDrawSink || !m_context || columns <= 0)
        return;
    const float* r = m_context->GetViewCamera().pose;
    const float white[3] = {1, 1, 1};
    const float background[4] = {0.3f, 0.3f, 0.3f, 0.66f};
    const float c = static_cast<float>(columns);
    for (int32_t n = _NodeMan::kUsageLists - 1; n >= 0; --n)
    {
        int64_t count = 0;
        // The lists are walked record by record on each call, so the cost grows with the number of
        // records in them.
        for (const NodeCameraRecord* record = m_nodeMan.GetUsageList(static_cast<uint32_t>(n)).head; record;
             record = record->next)
            ++count;
        // Integer division gives the row and the remainder the column. With 4 columns, list 5
        // lands in row 1, column 1: h is -0.3 * distance and l is 0.01 * distance * spacing.
        // Scaling both by distance keeps the grid the same apparent size however far away it is
        // placed.
        const float h = (static_cast<float>(n / columns) * 0.1f - 0.4f) * distance;
        const float l = (0.5f - static_cast<float>(n % columns) / c) * c * distance * spacing * 0.01f;
        float position[3];
        // The pose holds three axes at elements 0, 4 and 8 and the camera's position at 12. The
        // grid lies `distance` along the negative third axis and is spread over the other two, so
        // it follows the camera.
        for (int k = 0; k < 3; ++k)
            position[k] = r[8 + k] * -distance + r[k] * h + r[4 + k] * l + r[12 + k];
        const std::string text = std::to_string(n) + ": " + std::to_string(count);
        // The text lives only until the end of this pass of the loop, so a sink that draws later
        // must copy it.
        m_debugDrawSink->DrawText(position, text.c_str(), white, 0, 1, background);
    }
}

} // namespace KERendVolume
