// The shape operations of MeshDataBuilder: boxes, revolved spheres,
// cylinders and capsules (round cones), polygons and polyhedra.

#include "Scene/MeshDataBuilder.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace ke::scene
{
namespace
{
using Vec2f = TVector2<float>;
using Vec3f = TVector3<float>;
using Vec3d = TVector3<double>;
using graphics::PrimitiveTopology;

constexpr float kPi = std::numbers::pi_v<float>;

// Up to three curves of (offset along the axis, distance from the axis).
struct RevolveProfile
{
    // The longest curves built below have 49 points (48 steps and one end), so 64 leaves room.
    Vec2f points[3][64];
    int counts[3] = {0, 0, 0};
    int curves = 0;

    // A point past the 64th is dropped without a word. The caller sets `curves` itself, and
    // Revolve draws just the curves below that number.
    void Add(int curve, Vec2f point)
    {
        if (counts[curve] < 64)
            points[curve][counts[curve]++] = point;
    }
};

Vec3f Normalised(const Vec3f& v)
{
    return v / std::sqrt(ke::math::Dot(v, v));
}

float Length(const Vec3f& v)
{
    return std::sqrt(ke::math::Dot(v, v));
}

// A NaN radius takes the fewest segments instead of an undefined conversion.
int SegmentCount(float radius)
{
    // Twelve segments per unit of radius, held between 12 and 48: a radius of 0.5 gives 12, 2.5
    // gives 30, and 4 or more gives 48.
    const float scaled = 12.0f * radius;
    if (!(scaled >= 12.0f))
        return 12;
    return scaled >= 48.0f ? 48 : static_cast<int>(scaled);
}

uint32_t AddShapeVertex(MeshDataBuilder& builder, const Vec3f& position, const Vec3f& normal, const Colorf& color)
{
    const uint32_t index = builder.AddVertex(position, Vec2f{0.0f, 0.0f}, color);
    builder.vertices.back().normal = normal;
    return index;
}

// Normalises the direction and gives world up with the axis removed as the
// perpendicular; false for a direction too short to have one.
bool MakeAxisFrame(Vec3f& direction, Vec3f& perpendicular)
{
    if (ke::math::Dot(direction, direction) < 1e-8f)
        return false;
    direction = Normalised(direction);
    // The cross product with up vanishes as the direction nears vertical. A squared length below
    // 1e-4 means within about 0.6 degrees of it; Z then stands in, which gives (-1, 0, 0) as the
    // perpendicular of an upright axis.
    Vec3f c = ke::math::Cross(direction, Vec3f{0.0f, 1.0f, 0.0f});
    if (ke::math::Dot(c, c) < 1e-4f)
        c = {0.0f, 0.0f, 1.0f};
    // For a unit direction d and up u, (d x u) x d is u - d(d.u), the part of up square to the
    // axis. An axis along X so gets (0, 1, 0).
    perpendicular = Normalised(ke::math::Cross(c, direction));
    return true;
}

// Turns the curves about the axis in equal steps. Each step writes two fresh columns of vertices
// per curve, at its far and its near angle, and joins them with a strip of quads, so a curve of n
// points costs 2n vertices per step. The axis and the perpendicular must be unit vectors square to
// each other, as MakeAxisFrame gives them; flip reverses the winding.
void Revolve(MeshDataBuilder& builder, const RevolveProfile& profile, int segments, const Vec3f& origin,
             const Vec3f& axis, const Vec3f& perpendicular, const Colorf& color, bool flip)
{
    const Vec3f w = Normalised(ke::math::Cross(axis, perpendicular));
    const float step = 2.0f * kPi / static_cast<float>(segments);
    const auto radial = [&](float t) { return perpendicular * std::sin(t) + w * std::cos(t); };
    for (int i = 0; i < segments; ++i)
    {
        const float t1 = static_cast<float>(i) * step;
        const float t0 = t1 + step;
        for (int curve = 0; curve < profile.curves; ++curve)
        {
            const int n = profile.counts[curve];
            uint32_t start[2];
            const float angles[2] = {t0, t1};
            for (int column = 0; column < 2; ++column)
            {
                start[column] = static_cast<uint32_t>(builder.vertices.size());
                const Vec3f r = radial(angles[column]);
                for (int q = 0; q < n; ++q)
                {
                    const Vec2f& p = profile.points[curve][q];
                    AddShapeVertex(builder, origin + axis * p.x + r * p.y, r, color);
                }
            }
            for (int q = 0; q + 1 < n; ++q)
            {
                const uint32_t a = start[0] + static_cast<uint32_t>(q);
                const uint32_t b = a + 1;
                const uint32_t u = start[1] + static_cast<uint32_t>(q);
                const uint32_t v = u + 1;
                if (builder.topology == PrimitiveTopology::Triangles)
                {
                    if (flip)
                    {
                        builder.AddIndex(a, b, u);
                        builder.AddIndex(u, b, v);
                    }
                    else
                    {
                        builder.AddIndex(a, u, b);
                        builder.AddIndex(u, v, b);
                    }
                }
                else if (builder.topology == PrimitiveTopology::Lines)
                {
                    builder.AddIndex(a, b);
                    builder.AddIndex(u, v);
                    builder.AddIndex(a, u);
                    builder.AddIndex(b, v);
                }
            }
        }
    }
}

float Sign(float v)
{
    return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f);
}

// Signed distance to the round cone of the discs (0, 0) r1 and (L, 0) r2.
float RoundConeDistance2D(float length, float r1, float r2, const Vec2f& p)
{
    if (length * length < 1e-10f)
        return std::sqrt(p.x * p.x + p.y * p.y) - (r1 + r2) * 0.5f;
    const float l2 = length * length;
    const float rr = r1 - r2;
    // Negative when the radii differ by more than the length, one disc then lying inside the
    // other. The root in the last return can then be NaN, which March reports as a failure.
    const float a2 = l2 - rr * rr;
    const float y = p.x * length;
    const float z = y - l2;
    // Zero apart from rounding, since y is p.x * length. So x2 is the squared height above the
    // axis times l2 squared, and y2 and z2 are the squared distances along the axis from the two
    // centres on the same scale.
    const float ex = p.x * l2 - length * y;
    const float x2 = ex * ex + (p.y * l2) * (p.y * l2);
    const float y2 = y * y * l2;
    const float z2 = z * z * l2;
    const float k = Sign(rr) * rr * rr * x2;
    // The second disc's cap, then the first's, else the slanted side. For length 2 and both radii
    // 1, the point (3, 0) has z2 = 16 and k = 0 and returns here with 4 / 4 - 1 = 0; (1, 3)
    // reaches the last line and gives 12 / 4 - 1 = 2.
    if (Sign(z) * a2 * z2 > k)
        return std::sqrt(x2 + z2) / l2 - r2;
    if (Sign(y) * a2 * y2 < k)
        return std::sqrt(x2 + y2) / l2 - r1;
    return (std::sqrt(x2 * a2 / l2) + y * rr) / l2 - r1;
}

// Marches from q along v onto the surface; false when a step exceeds the
// limit or the distance is not a number (one sphere inside the other).
bool March(float length, float r1, float r2, Vec2f q, const Vec2f& v, float limit, Vec2f& out)
{
    // v must be a unit vector: a step is then as long as the distance to the surface and cannot
    // jump across it. After 25 steps the point reached is taken, even if it is not yet within
    // 1e-5.
    for (int i = 0; i < 25; ++i)
    {
        const float f = RoundConeDistance2D(length, r1, r2, q);
        // Negated so that NaN fails too. `out` stays unwritten then, and the caller must not use
        // it.
        if (!(f <= limit))
            return false;
        q = {q.x + f * v.x, q.y + f * v.y};
        if (f < 1e-5f)
            break;
    }
    out = q;
    return true;
}

void OrderFaceVertices(std::vector<uint32_t>& face, const std::vector<Vec3d>& vertices, const Vec3d& normal)
{
    if (face.size() < 3)
        return;
    const auto normalise = [](const Vec3d& v) {
        const double l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        return Vec3d{v.x / l, v.y / l, v.z / l};
    };
    const Vec3d n = normalise(normal);
    // Leaves the smaller of x and y out of the normal, so the vector to normalise is well away
    // from zero length: (0, 1, 0) gives (0, 0, 1).
    const Vec3d axis2 = std::fabs(n.y) > std::fabs(n.x) ? normalise({0, -n.z, n.y}) : normalise({-n.z, 0, n.x});
    const Vec3d axis1 = {n.y * axis2.z - n.z * axis2.y, n.z * axis2.x - n.x * axis2.z, n.x * axis2.y - n.y * axis2.x};
    Vec3d mean{};
    for (uint32_t i : face)
        mean = {mean.x + vertices[i].x, mean.y + vertices[i].y, mean.z + vertices[i].z};
    const double count = static_cast<double>(face.size());
    mean = {mean.x / count, mean.y / count, mean.z / count};
    const auto angle = [&](uint32_t i) {
        const Vec3d d = {vertices[i].x - mean.x, vertices[i].y - mean.y, vertices[i].z - mean.z};
        return std::atan2(d.x * axis1.x + d.y * axis1.y + d.z * axis1.z, d.x * axis2.x + d.y * axis2.y + d.z * axis2.z);
    };
    // The angle about the mean point gives the outline of a convex face, which the fan in
    // AddPolyhedron needs. Which corner comes first does not matter.
    std::sort(face.begin(), face.end(), [&](uint32_t a, uint32_t b) { return angle(a) < angle(b); });
}
} // namespace

void MeshDataBuilder::AddShape(const ShapePtr& shape, const Colorf& color)
{
    // Our own reference keeps the shape alive through the call.
    const ShapePtr held = shape;
    if (!held)
        return;
    switch (held->GetType())
    {
    case ShapeTypeId::Box:
        AddBox(static_cast<const BoxShape&>(*held), color);
        break;
    case ShapeTypeId::Sphere:
    {
        const auto& sphere = static_cast<const SphereShape&>(*held);
        AddSphere(sphere.pos, sphere.radius, color);
        break;
    }
    case ShapeTypeId::Capsule:
        AddCapsule(static_cast<const CapsuleShape&>(*held), color);
        break;
    case ShapeTypeId::Cylinder:
        AddCylinder(static_cast<const CylinderShape&>(*held), color);
        break;
    case ShapeTypeId::Polygon:
        AddPolygon(static_cast<const PolygonShape&>(*held), color);
        break;
    case ShapeTypeId::Polyhedron:
        AddPolyhedron(static_cast<const PolyhedronShape&>(*held), color);
        break;
    default:
        break;
    }
}

void MeshDataBuilder::AddBox(const BoxShape& box, const Colorf& color)
{
    // Bit 0 of a corner number means +x, bit 1 +y and bit 2 +z, so corner 5 is (+x, -y, +z). The
    // first face, 5 7 3 1, has bit 0 set throughout and is the +x side. kNormals lists the faces
    // in the same order and must keep to it.
    static constexpr int kFaces[6][4] = {{5, 7, 3, 1}, {1, 3, 2, 0}, {0, 2, 6, 4},
                                         {4, 6, 7, 5}, {6, 2, 3, 7}, {4, 5, 1, 0}};
    static constexpr float kNormals[6][3] = {{1, 0, 0}, {0, 0, -1}, {-1, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, -1, 0}};
    const Vec3f h = box.size * 0.5f;
    Vec3f corners[8];
    for (int k = 0; k < 8; ++k)
    {
        const Vec3f local = {(k & 1) ? h.x : -h.x, (k & 2) ? h.y : -h.y, (k & 4) ? h.z : -h.z};
        corners[k] = ke::QuatRotateVector(box.rot, local) + box.pos;
    }
    for (int f = 0; f < 6; ++f)
    {
        const Vec3f normal = ke::QuatRotateVector(box.rot, {kNormals[f][0], kNormals[f][1], kNormals[f][2]});
        uint32_t c[4];
        // The faces share no vertices, which makes 24 for the box, because a corner needs a
        // different normal on each of its three faces.
        for (int i = 0; i < 4; ++i)
            c[i] = AddShapeVertex(*this, corners[kFaces[f][i]], normal, color);
        if (topology == PrimitiveTopology::Triangles)
        {
            AddIndex(c[0], c[2], c[1]);
            AddIndex(c[0], c[3], c[2]);
        }
        else if (topology == PrimitiveTopology::Lines)
        {
            AddIndex(c[0], c[1]);
            AddIndex(c[1], c[2]);
            AddIndex(c[2], c[3]);
            AddIndex(c[3], c[0]);
        }
    }
}

// Two quarter arcs, from one pole to the equator and on to the other pole. Radius 1 gives 12
// segments, so half is 6, a step is 15 degrees and each arc has 7 points. A negative radius keeps
// the shape but reverses its winding.
void MeshDataBuilder::AddSphere(const TVector3<float>& pos, float radius, const Colorf& color)
{
    const float a = std::fabs(radius);
    const int segments = SegmentCount(a);
    const int half = segments / 2;
    const float step = (kPi / 2.0f) / static_cast<float>(half);
    RevolveProfile profile;
    profile.curves = 2;
    float t = 0.0f;
    for (int i = 0; i <= half; ++i, t += step)
        profile.Add(0, {-a * std::cos(t), a * std::sin(t)});
    t = 0.0f;
    for (int i = 0; i <= half; ++i, t += step)
        profile.Add(1, {a * std::cos(kPi / 2.0f - t), a * std::sin(kPi / 2.0f - t)});
    Vec3f axis = {0.0f, 1.0f, 0.0f};
    Vec3f perpendicular;
    MakeAxisFrame(axis, perpendicular);
    Revolve(*this, profile, segments, pos, axis, perpendicular, color, radius < 0.0f);
}

void MeshDataBuilder::AddCylinder(const CylinderShape& cylinder, const Colorf& color)
{
    Vec3f axis = cylinder.pos2 - cylinder.pos;
    Vec3f perpendicular;
    if (!MakeAxisFrame(axis, perpendicular))
        throw std::runtime_error("AddCylinder : direction error, pos equals pos2");
    const float r1 = std::fabs(cylinder.radius);
    const float r2 = std::fabs(cylinder.GetRadius2());
    const bool flip = cylinder.radius < 0.0f || cylinder.GetRadius2() < 0.0f;
    // Measured from the positions again, since MakeAxisFrame has normalised the axis in place.
    const float length = Length(cylinder.pos2 - cylinder.pos);
    RevolveProfile profile;
    profile.curves = 3;
    profile.Add(0, {0.0f, 0.0f});
    profile.Add(0, {0.0f, r1});
    profile.Add(1, {0.0f, r1});
    profile.Add(1, {length, r2});
    profile.Add(2, {length, r2});
    profile.Add(2, {length, 0.0f});
    Revolve(*this, profile, SegmentCount(std::max(r1, r2)), cylinder.pos, axis, perpendicular, color, flip);
}

void MeshDataBuilder::AddCapsule(const CapsuleShape& capsule, const Colorf& color)
{
    const float radius2 = capsule.GetRadius2();
    Vec3f axis = capsule.pos2 - capsule.pos;
    if (ke::math::Dot(axis, axis) < 2.5e-5f)
    {
        AddSphere(capsule.pos, std::max(capsule.radius, radius2), color);
        return;
    }
    Vec3f perpendicular;
    MakeAxisFrame(axis, perpendicular);
    const bool flip = capsule.radius < 0.0f || radius2 < 0.0f;

    float r1 = std::fabs(capsule.radius);
    float r2 = std::fabs(radius2);
    Vec3f c1 = capsule.pos;
    Vec3f c2 = capsule.pos2;
    if (capsule.useShellPositions)
    {
        // The positions are the outer tips here, so the centres move inwards by their radii: tips
        // 10 apart with radii 1 and 2 give centres 7 apart. Cutting each radius to half the
        // distance keeps the centres from passing each other.
        const Vec3f d = capsule.pos2 - capsule.pos;
        const float l0 = Length(d);
        r1 = std::min(r1, l0 / 2.0f);
        r2 = std::min(r2, l0 / 2.0f);
        c1 = capsule.pos + (d / l0) * r1;
        c2 = capsule.pos2 - (d / l0) * r2;
    }
    const float length = Length(c2 - c1);
    // Two quarter circles joined by a straight line come close to the round cone only while the
    // radii are alike. Past a fifth of the length the points are marched onto its surface instead:
    // length 10 with radii 1 and 3.5 does so (2.5 > 2), with 1 and 2 it does not.
    const bool snap = std::fabs(r1 - r2) > 0.2f * length;
    const float c = std::max(r1, r2);

    RevolveProfile profile;
    profile.curves = 3;
    const int m1 = SegmentCount(r1);
    const float s1 = (kPi / 2.0f) / static_cast<float>(m1);
    profile.Add(0, {-r1, 0.0f});
    float t = s1;
    for (int i = 0; i < m1; ++i, t += s1)
    {
        if (!snap)
        {
            profile.Add(0, {-r1 * std::cos(t), r1 * std::sin(t)});
            continue;
        }
        Vec2f p;
        // Starts outside both discs and heads for the first centre. A direction that finds no
        // surface leaves its point out of the curve.
        if (March(length, r1, r2, {(c + r1) * -std::cos(t), (c + r1) * std::sin(t)}, {std::cos(t), -std::sin(t)},
                  2.0f * c, p))
            profile.Add(0, p);
    }

    const int m2 = SegmentCount(r2);
    const float s2 = (kPi / 2.0f) / static_cast<float>(m2);
    // Runs from the widest point to one step short of the axis; the pole is added after the loop,
    // at a height of exactly zero.
    t = kPi / 2.0f;
    for (int i = 0; i < m2; ++i, t -= s2)
    {
        if (!snap)
        {
            profile.Add(1, {length + r2 * std::cos(t), r2 * std::sin(t)});
            continue;
        }
        Vec2f p;
        if (March(length, r1, r2, {length + (c + r2) * std::cos(t), (c + r2) * std::sin(t)},
                  {-std::cos(t), -std::sin(t)}, 2.0f * c, p))
            profile.Add(1, p);
    }
    profile.Add(1, {length + r2, 0.0f});

    if (!snap)
    {
        profile.Add(2, profile.points[0][profile.counts[0] - 1]);
        profile.Add(2, profile.points[1][0]);
    }
    else
    {
        // The side's points are spaced like the coarser cap's. Radii 2 and 1 with length 3 give
        // 0.131 for both caps, so steps is 24.9, k is 24 and h is 0.125. The least spacing of
        // 0.001 and the added 2 keep both divisions below away from zero.
        float s = r1 * s1 > 0.001f ? r1 * s1 : 0.001f;
        if (r2 * s2 > s)
            s = r2 * s2;
        const float steps = length / s + 2.0f;
        const int k = steps >= 48.0f ? 48 : static_cast<int>(steps);
        const float h = length / static_cast<float>(k);
        float x = 0.0f;
        for (int i = 0; i <= k; ++i, x += h)
        {
            Vec2f p;
            // A miss puts the point at height c instead of leaving it out, so the side keeps its k
            // + 1 points.
            if (!March(length, r1, r2, {x, 2.0f * c}, {0.0f, -1.0f}, 3.0f * c, p))
                p = {x, c};
            profile.Add(2, p);
        }
    }
    Revolve(*this, profile, SegmentCount(c), c1, axis, perpendicular, color, flip);
}

void MeshDataBuilder::AddPolygon(const PolygonShape& polygon, const Colorf& color)
{
    const uint32_t base = static_cast<uint32_t>(vertices.size());
    for (const Vec3f& p : polygon.points)
        AddShapeVertex(*this, p, {0.0f, 1.0f, 0.0f}, color);
    const uint32_t n = static_cast<uint32_t>(polygon.points.size());
    if (topology == PrimitiveTopology::Lines)
    {
        for (uint32_t i = 0; i < n; ++i)
            AddIndex(base + i, base + (i + 1) % n);
        return;
    }
    if (topology != PrimitiveTopology::Triangles)
        return;
    std::vector<Vec2f> flat;
    const auto [code, failed] = polygon.ProjectTo2D(flat);
    if (failed)
    {
        switch (code)
        {
        case PolygonCheck::TooFewPoints:
            throw std::runtime_error("AddPolygon : not enough vertices");
        case PolygonCheck::NormalsDiffer:
            throw std::runtime_error("AddPolygon : large normal differences");
        case PolygonCheck::ZeroEdge:
            throw std::runtime_error("AddPolygon : zero edge found");
        }
    }
    // Both windings are written, so the polygon shows from either side when back faces are culled.
    const bool done = TriangulatePolygon(flat, [&](int a, int b, int c) {
        AddIndex(base + static_cast<uint32_t>(a), base + static_cast<uint32_t>(b), base + static_cast<uint32_t>(c));
        AddIndex(base + static_cast<uint32_t>(a), base + static_cast<uint32_t>(c), base + static_cast<uint32_t>(b));
    });
    if (!done)
        throw std::runtime_error("AddPolygon : triangulation failed");
}

void MeshDataBuilder::AddPolyhedron(const PolyhedronShape& polyhedron, const Colorf& color)
{
    std::vector<Vec3d> corners;
    const PolyhedronValidation check = polyhedron.Validate(&corners);
    if (!check.valid)
        throw std::runtime_error("AddPolyhedron : invalid polyhedron - " + check.message);
    const uint32_t base = static_cast<uint32_t>(vertices.size());
    for (const Vec3d& p : corners)
        AddShapeVertex(*this, {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)},
                       {0.0f, 1.0f, 0.0f}, color);
    std::vector<uint32_t> face;
    for (const TVector4<double>& side : polyhedron.sides)
    {
        face.clear();
        for (uint32_t i = 0; i < corners.size(); ++i)
        {
            const Vec3d& p = corners[i];
            // For a unit normal this is the distance from the side's plane, so corners within 1e-6
            // of it belong to the face. A corner is found again for every side it lies on, and
            // those faces share its one vertex.
            if (std::fabs(side.x * p.x + side.y * p.y + side.z * p.z + side.w) < 1e-6)
                face.push_back(i);
        }
        if (face.size() < 3)
            continue;
        OrderFaceVertices(face, corners, {side.x, side.y, side.z});
        // A fan from face[0]: four corners give (0, 1, 2) and (0, 2, 3), both in either winding.
        for (size_t l = 1; l + 1 < face.size(); ++l)
        {
            AddIndex(base + face[0], base + face[l], base + face[l + 1]);
            AddIndex(base + face[0], base + face[l + 1], base + face[l]);
        }
    }
}
} // namespace ke::scene
