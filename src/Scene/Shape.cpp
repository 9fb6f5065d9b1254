/*
 * Implements the geometric shapes: their integer bounding boxes, transforms, binary and node-tree
 * storage, and text output. Bounds scale the float geometry to integers first and then widen a box
 * with saturating sums. Matrices are applied to row vectors, with the translation in the fourth
 * row. Polygons are flattened by ProjectTo2D so that TriangulatePolygon can cut them into
 * triangles. A polyhedron is held as planes whose inside is where the plane equation is at or
 * below zero; its corners and faces are derived from those planes on each call and are not cached.
 */
#include "Scene/Shape.h"

#include "Core/File/XFile.h"
#include "Core/XNode/XNode.h"
#include "Core/XNode/XNodeFields.h"
#include "kv_t/TruncToInt.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <ostream>
#include <stdexcept>

namespace ke::scene
{
namespace
{
using Vec3f = TVector3<float>;
using Vec3d = TVector3<double>;

// Infinities pass; only NaN throws. The constructors call it from their bodies, after the members
// are set, so a throw means that the shape never comes into being. Loading does not go through
// here.
void RequireNoNaN(std::initializer_list<float> values)
{
    for (float value : values)
        if (std::isnan(value))
            throw std::runtime_error("Shape: NaN in constructor arguments");
}

// Turns a length or coordinate into integer units: 1.5 at scale 8192 gives 12288.
int32_t Scaled(float value, float scale)
{
    return TruncToInt(value * scale);
}

TVector3<int32_t> Scaled(const Vec3f& v, float scale)
{
    return {Scaled(v.x, scale), Scaled(v.y, scale), Scaled(v.z, scale)};
}

// The second operand is 64-bit so that callers can negate before adding: -int64_t{r} is fine for r
// = -2147483648, whose negation does not fit in 32 bits. The sum is also formed in 64 bits and
// only then brought back into the int range.
int32_t AddSat(int32_t a, int64_t b)
{
    return SaturateToInt(int64_t{a} + b);
}

// The starting point for Include: its minimum lies above its maximum, so the first point included
// replaces both. A box that nothing was added to can be recognised by minX > maxX, as GetBoundsDc
// does.
AABB3i EmptyBox()
{
    AABB3i box{};
    box.InitEmpty(true);
    return box;
}

// Widens the box to hold both corners. A single point is added by passing it twice.
void Include(AABB3i& box, const TVector3<int32_t>& lo, const TVector3<int32_t>& hi)
{
    box.minX = std::min(box.minX, lo.x);
    box.minY = std::min(box.minY, lo.y);
    box.minZ = std::min(box.minZ, lo.z);
    box.maxX = std::max(box.maxX, hi.x);
    box.maxY = std::max(box.maxY, hi.y);
    box.maxZ = std::max(box.maxZ, hi.z);
}

// The ball of radius r (already scaled) about c (already scaled).
void IncludeBall(AABB3i& box, const TVector3<int32_t>& c, int32_t r)
{
    Include(box, {AddSat(c.x, -int64_t{r}), AddSat(c.y, -int64_t{r}), AddSat(c.z, -int64_t{r})},
            {AddSat(c.x, r), AddSat(c.y, r), AddSat(c.z, r)});
}

// Row vector times matrix: the fourth row is the translation. The fourth column is not read, so
// there is no perspective divide.
Vec3f TransformPoint(const Vec3f& p, const TMatrix4<float>& m)
{
    return {p.x * m(0, 0) + p.y * m(1, 0) + p.z * m(2, 0) + m(3, 0),
            p.x * m(0, 1) + p.y * m(1, 1) + p.z * m(2, 1) + m(3, 1),
            p.x * m(0, 2) + p.y * m(1, 2) + p.z * m(2, 2) + m(3, 2)};
}

// The length of the first row, taken as the scale of all three axes; the other rows are not looked
// at. A matrix with 2, 2, 2 on the diagonal gives 2. The result is never negative, so a mirroring
// matrix does not turn a radius negative.
float UniformScale(const TMatrix4<float>& m)
{
    return std::sqrt(m(0, 0) * m(0, 0) + m(0, 1) * m(0, 1) + m(0, 2) * m(0, 2));
}

// The rotation of the upper-left block for row vectors, by the largest
// diagonal term.
Quatf BlockRotation(const TMatrix4<float>& m)
{
    // For a pure rotation these four sums equal 4c*c - 1, with c being w, x, y and z in turn. The
    // largest one belongs to the largest component, which is at least 0.5, so the division by it
    // below stays well conditioned.
    const float t = m(0, 0) + m(1, 1) + m(2, 2);
    const float bx = m(0, 0) - m(1, 1) - m(2, 2);
    const float by = m(1, 1) - m(0, 0) - m(2, 2);
    const float bz = m(2, 2) - m(0, 0) - m(1, 1);
    int branch = 0;
    float chosen = t;
    // The comparisons are strict, so a tie keeps the earlier branch. A quarter turn that takes x
    // to y has m(0,1) = 1, m(1,0) = -1 and m(2,2) = 1: t and bz are both 1 and branch 0 is used,
    // giving w = z = 0.7071.
    if (bx > chosen)
    {
        branch = 1;
        chosen = bx;
    }
    if (by > chosen)
    {
        branch = 2;
        chosen = by;
    }
    if (bz > chosen)
        branch = 3;
    Quatf q;
    switch (branch)
    {
    case 0:
    {
        q.w = 0.5f * std::sqrt(t + 1.0f);
        const float f = 0.25f / q.w;
        q.x = (m(1, 2) - m(2, 1)) * f;
        q.y = (m(2, 0) - m(0, 2)) * f;
        q.z = (m(0, 1) - m(1, 0)) * f;
        break;
    }
    case 1:
    {
        q.x = 0.5f * std::sqrt(bx + 1.0f);
        const float f = 0.25f / q.x;
        q.y = (m(1, 0) + m(0, 1)) * f;
        q.z = (m(2, 0) + m(0, 2)) * f;
        q.w = (m(1, 2) - m(2, 1)) * f;
        break;
    }
    case 2:
    {
        q.y = 0.5f * std::sqrt(by + 1.0f);
        const float f = 0.25f / q.y;
        q.x = (m(1, 0) + m(0, 1)) * f;
        q.z = (m(2, 1) + m(1, 2)) * f;
        q.w = (m(2, 0) - m(0, 2)) * f;
        break;
    }
    default:
    {
        q.z = 0.5f * std::sqrt(bz + 1.0f);
        const float f = 0.25f / q.z;
        q.x = (m(2, 0) + m(0, 2)) * f;
        q.y = (m(2, 1) + m(1, 2)) * f;
        q.w = (m(0, 1) - m(1, 0)) * f;
        break;
    }
    }
    return q;
}

// When loading, a missing key leaves the vector at its present value, so a node that omits a field
// keeps the shape's default.
void SerVector(XNode& node, const char* key, Vec3f& v)
{
    if (!node.loading)
        v.XSer(node.AddChild(key));
    else if (XNode* child = node.FindChild(key))
        v.XSer(*child);
}

void PrintVector(std::ostream& stream, const Vec3f& v)
{
    stream << '[' << v.x << ", " << v.y << ", " << v.z << ']';
}

// Reads a list count and checks it against the bytes left before anything
// is allocated.
uint32_t ReadCount(XFile& file, uint64_t elementBytes)
{
    // The product is taken in 64 bits: a count of 4294967295 with 12-byte elements is 51539607540
    // and is rejected, where a 32-bit product would wrap to a smaller number.
    const uint32_t count = file.ReadUInt32();
    if (uint64_t{count} * elementBytes > file.Remaining())
        XFile::ThrowLoadFailed();
    return count;
}

double Dot(const Vec3d& a, const Vec3d& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

Vec3d Cross(const Vec3d& a, const Vec3d& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

Vec3d Normal(const TVector4<double>& side)
{
    return {side.x, side.y, side.z};
}

// Negative inside, zero on the plane, positive outside. It is a true distance only while the
// normal has length one, which AddPlane ensures but SetSide and ApplyTransform do not.
double SideValue(const TVector4<double>& side, const Vec3d& p)
{
    return side.x * p.x + side.y * p.y + side.z * p.z + side.w;
}
} // namespace

std::ostream& operator<<(std::ostream& stream, const Shape& shape)
{
    shape.Print(stream);
    return stream;
}

// Bounds at 8192 steps per unit with a margin of 1024 steps, an eighth of a unit, on every face. A
// sphere of radius 1 at the origin gives -9216 to 9216 on each axis.
AABB3i Shape::GetBoundsDc() const
{
    AABB3i box = GetBounds(8192.0f);
    // An empty box is returned untouched, so that the margin cannot bring its inverted limits
    // closer together.
    if (box.minX > box.maxX)
        return box;
    box.minX = AddSat(box.minX, -1024);
    box.minY = AddSat(box.minY, -1024);
    box.minZ = AddSat(box.minZ, -1024);
    box.maxX = AddSat(box.maxX, 1024);
    box.maxY = AddSat(box.maxY, 1024);
    box.maxZ = AddSat(box.maxZ, 1024);
    return box;
}

// ---- Box

BoxShape::BoxShape(const TVector3<float>& pos) : pos(pos)
{
    RequireNoNaN({pos.x, pos.y, pos.z});
}

BoxShape::BoxShape(const TVector3<float>& pos, const TVector3<float>& size) : pos(pos), size(size)
{
    RequireNoNaN({pos.x, pos.y, pos.z, size.x, size.y, size.z});
}

BoxShape::BoxShape(const TVector3<float>& pos, const Quatf& rot, const TVector3<float>& size)
    : pos(pos), size(size), rot(rot)
{
    RequireNoNaN({pos.x, pos.y, pos.z, rot.x, rot.y, rot.z, rot.w, size.x, size.y, size.z});
}

AABB3i BoxShape::GetBounds(float scale) const
{
    const TVector3<int32_t> c = Scaled(pos, scale);
    // The size is the full edge length, so it is halved after scaling: an edge of 1 at scale 8192
    // reaches 4096 to either side of the centre.
    const TVector3<int32_t> h = {Scaled(size.x, scale) / 2, Scaled(size.y, scale) / 2, Scaled(size.z, scale) / 2};
    AABB3i box = EmptyBox();
    // Exact comparison is enough for this shortcut: a rotation that is merely close to identity,
    // or the equivalent one with w = -1, takes the corner loop below and still gets a box.
    if (rot.x == 0.0f && rot.y == 0.0f && rot.z == 0.0f && rot.w == 1.0f)
    {
        Include(box, {AddSat(c.x, -int64_t{h.x}), AddSat(c.y, -int64_t{h.y}), AddSat(c.z, -int64_t{h.z})},
                {AddSat(c.x, h.x), AddSat(c.y, h.y), AddSat(c.z, h.z)});
        return box;
    }
    // The three bits of k pick the sign on each axis, so 0 to 7 visits all eight corners; k = 5 is
    // +x, -y, +z. Corners are rotated about the box's centre and the centre is added afterwards.
    for (int k = 0; k < 8; ++k)
    {
        const Vec3f corner = {static_cast<float>((k & 1) ? h.x : -int64_t{h.x}),
                              static_cast<float>((k & 2) ? h.y : -int64_t{h.y}),
                              static_cast<float>((k & 4) ? h.z : -int64_t{h.z})};
        const Vec3f r = ke::QuatRotateVector(rot, corner);
        const TVector3<int32_t> p = {AddSat(c.x, TruncToInt(r.x)), AddSat(c.y, TruncToInt(r.y)),
                                     AddSat(c.z, TruncToInt(r.z))};
        Include(box, p, p);
    }
    return box;
}

void BoxShape::ApplyTransform(const TMatrix4<float>& m)
{
    pos = TransformPoint(pos, m);
    // The matrix's rotation is combined with the one the box already has, and the product is
    // normalised so that repeated transforms do not let its length drift.
    rot = (BlockRotation(m) * rot).GetNormalized();
    size = size * UniformScale(m);
}

void BoxShape::XSave(XFile& file) const
{
    file.SaveTypeVer(ShapeTypeId::Box, 1);
    pos.SaveXFile(file);
    rot.SaveXFile(file);
    size.SaveXFile(file);
}

// All parts are read into locals before a member is assigned, so a read that throws leaves the box
// as it was. The order must match XSave: position, rotation, size.
void BoxShape::XLoad(XFile& file)
{
    file.LoadTypeVer(ShapeTypeId::Box, 1);
    Vec3f p;
    Quatf r;
    Vec3f s;
    p.LoadXFile(file);
    r.LoadXFile(file);
    s.LoadXFile(file);
    pos = p;
    rot = r;
    size = s;
}

void BoxShape::XSer(XNode& node)
{
    SerVector(node, "Pos", pos);
    if (!node.loading)
        rot.XSer(node.AddChild("Rot"));
    else if (XNode* child = node.FindChild("Rot"))
        rot.XSer(*child);
    SerVector(node, "Size", size);
}

void BoxShape::Print(std::ostream& stream) const
{
    stream << "Box(pos=";
    PrintVector(stream, pos);
    stream << ", size=";
    PrintVector(stream, size);
    stream << ", rot={ " << rot.w << ", [" << rot.x << ", " << rot.y << ", " << rot.z << "] })";
}

// ---- Sphere

SphereShape::SphereShape(const TVector3<float>& pos) : pos(pos)
{
    RequireNoNaN({pos.x, pos.y, pos.z});
}

SphereShape::SphereShape(const TVector3<float>& pos, float radius) : pos(pos), radius(radius)
{
    RequireNoNaN({pos.x, pos.y, pos.z, radius});
}

AABB3i SphereShape::GetBounds(float scale) const
{
    AABB3i box = EmptyBox();
    IncludeBall(box, Scaled(pos, scale), Scaled(radius, scale));
    return box;
}

void SphereShape::ApplyTransform(const TMatrix4<float>& m)
{
    pos = TransformPoint(pos, m);
    radius *= UniformScale(m);
}

void SphereShape::XSave(XFile& file) const
{
    file.SaveTypeVer(ShapeTypeId::Sphere, 1);
    pos.SaveXFile(file);
    file.WriteFloat(radius);
}

// Reads everything first and assigns afterwards, as the box does.
void SphereShape::XLoad(XFile& file)
{
    file.LoadTypeVer(ShapeTypeId::Sphere, 1);
    Vec3f p;
    p.LoadXFile(file);
    const float r = file.ReadFloat();
    pos = p;
    radius = r;
}

void SphereShape::XSer(XNode& node)
{
    SerVector(node, "Pos", pos);
    XSerFiniteFloatField(node, "Radius", radius);
}

void SphereShape::Print(std::ostream& stream) const
{
    stream << "Sphere(pos=";
    PrintVector(stream, pos);
    stream << ", radius=" << radius << ')';
}

// ---- Capsule and cylinder

TwoEndShape::TwoEndShape(const TVector3<float>& pos, const TVector3<float>& pos2) : pos(pos), pos2(pos2)
{
    RequireNoNaN({pos.x, pos.y, pos.z, pos2.x, pos2.y, pos2.z});
}

TwoEndShape::TwoEndShape(const TVector3<float>& pos, const TVector3<float>& pos2, float radius)
    : pos(pos), pos2(pos2), radius(radius)
{
    RequireNoNaN({pos.x, pos.y, pos.z, pos2.x, pos2.y, pos2.z, radius});
}

TwoEndShape::TwoEndShape(const TVector3<float>& pos, const TVector3<float>& pos2, float radius, float radius2)
    : pos(pos), pos2(pos2), radius(radius), radius2(radius2), hasRadius2(true)
{
    RequireNoNaN({pos.x, pos.y, pos.z, pos2.x, pos2.y, pos2.z, radius, radius2});
}

// The box around a ball at each end. It encloses the capsule exactly, since a capsule is the hull
// of its end balls; for a cylinder it is a looser box, as the flat ends do not fill the balls. The
// second radius goes through GetRadius2 because the field itself is 0 after loading a shape that
// has none.
AABB3i TwoEndShape::GetBounds(float scale) const
{
    AABB3i box = EmptyBox();
    IncludeBall(box, Scaled(pos, scale), Scaled(radius, scale));
    IncludeBall(box, Scaled(pos2, scale), Scaled(GetRadius2(), scale));
    return box;
}

void TwoEndShape::ApplyTransform(const TMatrix4<float>& m)
{
    const float s = UniformScale(m);
    pos = TransformPoint(pos, m);
    pos2 = TransformPoint(pos2, m);
    radius *= s;
    // Without a second radius the field carries no meaning and is left alone.
    if (hasRadius2)
        radius2 *= s;
}

void TwoEndShape::SaveEnds(XFile& file) const
{
    pos.SaveXFile(file);
    pos2.SaveXFile(file);
    file.WriteFloat(radius);
    // The flag comes before the optional float, because LoadEnds needs it to know whether four
    // more bytes belong to this shape.
    file.WriteUInt8(hasRadius2 ? 1 : 0);
    if (hasRadius2)
        file.WriteFloat(radius2);
}

void TwoEndShape::LoadEnds(XFile& file)
{
    Vec3f p;
    Vec3f p2;
    p.LoadXFile(file);
    p2.LoadXFile(file);
    const float r = file.ReadFloat();
    const bool has = file.ReadUInt8() != 0;
    const float r2 = has ? file.ReadFloat() : 0.0f;
    // Assignment starts only after the last read, so a failed load changes nothing.
    // CylinderShape::XLoad relies on this and needs no temporary of its own.
    pos = p;
    pos2 = p2;
    radius = r;
    radius2 = r2;
    hasRadius2 = has;
}

void TwoEndShape::SerEnds(XNode& node)
{
    SerVector(node, "Pos", pos);
    SerVector(node, "Pos2", pos2);
    XSerFiniteFloatField(node, "Radius", radius);
    // The absence of the key is itself the information "no second radius", so nothing is written
    // in that case. On loading, a missing key therefore clears the flag and the value, unlike the
    // other fields, which keep what they had.
    if (!node.loading)
    {
        if (hasRadius2)
            node.AddChild("Radius2").value.SetDouble(radius2);
        return;
    }
    XNode* child = node.FindChild("Radius2");
    hasRadius2 = child != nullptr;
    radius2 = child ? ReadFiniteFloat(*child, "Radius2") : 0.0f;
}

void TwoEndShape::PrintEnds(std::ostream& stream) const
{
    stream << "(pos1=";
    PrintVector(stream, pos);
    stream << ", pos2=";
    PrintVector(stream, pos2);
    stream << ", radius1=" << radius << ", radius2=" << GetRadius2();
}

void CapsuleShape::XSave(XFile& file) const
{
    file.SaveTypeVer(ShapeTypeId::Capsule, 1);
    SaveEnds(file);
    file.WriteUInt8(useShellPositions ? 1 : 0);
}

void CapsuleShape::XLoad(XFile& file)
{
    file.LoadTypeVer(ShapeTypeId::Capsule, 1);
    // The flag byte is read after LoadEnds has already stored its values. Loading into a temporary
    // and copying it at the end keeps this shape whole if that last read throws.
    CapsuleShape loaded;
    loaded.LoadEnds(file);
    loaded.useShellPositions = file.ReadUInt8() != 0;
    *this = loaded;
}

void CapsuleShape::XSer(XNode& node)
{
    SerEnds(node);
    XSerBoolField(node, "UseShellPositions", useShellPositions);
}

void CapsuleShape::Print(std::ostream& stream) const
{
    stream << "Capsule";
    PrintEnds(stream);
    stream << ", useShellPositions=" << (useShellPositions ? 1 : 0) << ')';
}

void CylinderShape::XSave(XFile& file) const
{
    file.SaveTypeVer(ShapeTypeId::Cylinder, 1);
    SaveEnds(file);
}

void CylinderShape::XLoad(XFile& file)
{
    file.LoadTypeVer(ShapeTypeId::Cylinder, 1);
    LoadEnds(file);
}

void CylinderShape::XSer(XNode& node)
{
    SerEnds(node);
}

void CylinderShape::Print(std::ostream& stream) const
{
    stream << "Cylinder";
    PrintEnds(stream);
    stream << ')';
}

// ---- Polygon

AABB3i PolygonShape::GetBounds(float scale) const
{
    AABB3i box = EmptyBox();
    for (const Vec3f& p : points)
    {
        const TVector3<int32_t> s = Scaled(p, scale);
        Include(box, s, s);
    }
    // A sixteenth of a unit is added on all sides, which gives a flat polygon some thickness. At
    // scale 8192 that is 512 steps, so a polygon lying in z = 0 spans -512 to 512 in z, and -1536
    // to 1536 once GetBoundsDc has added its margin.
    const int32_t g = TruncToInt(scale * 0.0625f);
    box.minX = AddSat(box.minX, -int64_t{g});
    box.minY = AddSat(box.minY, -int64_t{g});
    box.minZ = AddSat(box.minZ, -int64_t{g});
    box.maxX = AddSat(box.maxX, g);
    box.maxY = AddSat(box.maxY, g);
    box.maxZ = AddSat(box.maxZ, g);
    return box;
}

void PolygonShape::ApplyTransform(const TMatrix4<float>& m)
{
    for (Vec3f& p : points)
        p = TransformPoint(p, m);
}

void PolygonShape::XSave(XFile& file) const
{
    file.SaveTypeVer(ShapeTypeId::Polygon, 1);
    file.WriteUInt32(static_cast<uint32_t>(points.size()));
    // The points go out as their bytes in memory, so a change to the layout of the vector type
    // changes the file format. XLoad reads them back the same way.
    file.WriteRaw(points.data(), points.size() * sizeof(Vec3f));
}

void PolygonShape::XLoad(XFile& file)
{
    file.LoadTypeVer(ShapeTypeId::Polygon, 1);
    // The count is checked against the remaining bytes before the old points are resized away.
    const uint32_t count = ReadCount(file, sizeof(Vec3f));
    points.resize(count);
    file.ReadRaw(points.data(), size_t{count} * sizeof(Vec3f));
}

void PolygonShape::XSer(XNode& node)
{
    if (!node.loading)
    {
        XNode& list = node.AddChild("Points");
        list.value.SetArray();
        for (Vec3f& p : points)
            p.XSer(list.AddArrayItem());
        return;
    }
    // Loading replaces the whole list; a node without "Points" leaves the polygon empty and does
    // not keep the old points.
    points.clear();
    if (XNode* list = node.FindChild("Points"))
        for (auto& child : list->children)
            points.emplace_back().XSer(*child);
}

void PolygonShape::Print(std::ostream& stream) const
{
    stream << "Polygon([ ";
    for (size_t i = 0; i < points.size(); ++i)
    {
        if (i > 0)
            stream << ", ";
        PrintVector(stream, points[i]);
    }
    stream << " ])";
}

// Flattens the polygon into its own plane, with the first point at (0, 0) and the first edge along
// +x. The bool in the result means failure and must be tested first: success also carries
// TooFewPoints, as a filler. On failure the output is left empty.
std::pair<PolygonCheck, bool> PolygonShape::ProjectTo2D(std::vector<TVector2<float>>& out) const
{
    out.clear();
    const size_t n = points.size();
    if (n <= 2)
        return {PolygonCheck::TooFewPoints, true};
    Vec3f normal{};
    for (size_t i = 0; i < n; ++i)
    {
        const Vec3f& a = points[i];
        const Vec3f& b = points[(i + 1) % n];
        const Vec3f& c = points[(i + 2) % n];
        const Vec3f e1 = b - a;
        // Edges of length 0.01 or less are refused, being compared by their square.
        if (ke::math::Dot(e1, e1) <= 1e-4f)
            return {PolygonCheck::ZeroEdge, true};
        const Vec3f e2 = c - b;
        Vec3f cross = ke::math::Cross(e1, e2);
        const float sq = ke::math::Dot(cross, cross);
        // Also catches three successive points on one line, where both edges are long enough but
        // their cross product vanishes: (0,0,0), (1,0,0), (2,0,0) reports ZeroEdge.
        if (sq <= 1e-4f)
            return {PolygonCheck::ZeroEdge, true};
        cross = cross / std::sqrt(sq);
        if (i == 0)
            normal = cross;
        else if (std::fabs(ke::math::Dot(cross, normal)) < 0.95f)
            return {PolygonCheck::NormalsDiffer, true};
    }
    Vec3f u = points[1] - points[0];
    u = u / std::sqrt(ke::math::Dot(u, u));
    // With this order of operands the second axis is turned clockwise from the first as seen
    // against the normal. The square (0,0,0), (1,0,0), (1,1,0), (0,1,0) has normal +z, and its
    // last point becomes (0, -1). TriangulatePolygon accepts either winding, so the mirroring does
    // no harm.
    Vec3f w = ke::math::Cross(u, normal);
    w = w / std::sqrt(ke::math::Dot(w, w));
    out.reserve(n);
    for (const Vec3f& p : points)
    {
        const Vec3f d = p - points[0];
        out.push_back({ke::math::Dot(u, d), ke::math::Dot(w, d)});
    }
    return {PolygonCheck::TooFewPoints, false};
}

// Ear clipping: repeatedly finds a corner whose triangle holds no other point, reports it and
// removes its middle point. Triangles are reported as they are found, so when the result is false
// the callback may already have received some. Fewer than three points count as done, with no
// triangle.
bool TriangulatePolygon(const std::vector<TVector2<float>>& input, const std::function<void(int, int, int)>& triangle)
{
    std::vector<TVector2<float>> pts = input;
    // Remembers each remaining point's position in the input, since the callback is given input
    // indices while points are being removed.
    std::vector<int> index(pts.size());
    for (size_t i = 0; i < index.size(); ++i)
        index[i] = static_cast<int>(i);
    if (pts.size() < 3)
        return true;
    // Each pass cuts one ear, so more points than the passes allow can never
    // finish; giving up at once spares the quadratic passes over them.
    if (pts.size() > 1001)
        return false;

    // Twice the signed area of the triangle: positive for a counter-clockwise turn, negative for a
    // clockwise one.
    const auto orient = [](const TVector2<float>& p, const TVector2<float>& q, const TVector2<float>& r) {
        return (q.x - p.x) * (r.y - p.y) - (r.x - p.x) * (q.y - p.y);
    };
    // The lowest point lies on the outline's hull, so its corner cannot be concave and the
    // direction of the turn there tells the winding of the whole polygon.
    size_t lowest = 0;
    for (size_t i = 1; i < pts.size(); ++i)
        if (pts[i].y < pts[lowest].y)
            lowest = i;
    const size_t n = pts.size();
    const bool clockwise = orient(pts[(lowest + n - 1) % n], pts[lowest], pts[(lowest + 1) % n]) < 0.0f;
    const auto passes = [clockwise](float value) { return clockwise ? value < 0.0f : value >= 0.0f; };

    for (int pass = 0;;)
    {
        const size_t m = pts.size();
        if (m < 3)
            return true;
        bool cut = false;
        for (size_t j = 0; j < m; ++j)
        {
            const size_t qi = (j + 1) % m;
            const size_t ri = (j + 2) % m;
            const TVector2<float>& p = pts[j];
            const TVector2<float>& q = pts[qi];
            const TVector2<float>& r = pts[ri];
            if (!passes(orient(p, q, r)))
                continue;
            bool ear = true;
            // Offsets 0, 1 and 2 from j are the ear's own corners, so the search for a point
            // inside it starts at 3 and wraps around.
            for (size_t k = 3; k < m && ear; ++k)
            {
                const TVector2<float>& g = pts[(j + k) % m];
                if (passes(orient(p, q, g)) && passes(orient(q, r, g)) && passes(orient(r, p, g)))
                    ear = false;
            }
            if (!ear)
                continue;
            // Reported before the erasures, which shift the indices and invalidate p, q and r.
            // Both arrays lose the same entry to stay in step. A counter-clockwise square gives
            // (0, 1, 2), keeps 0, 2, 3, and then gives (0, 2, 3).
            triangle(index[j], index[qi], index[ri]);
            pts.erase(pts.begin() + static_cast<std::ptrdiff_t>(qi));
            index.erase(index.begin() + static_cast<std::ptrdiff_t>(qi));
            cut = true;
            break;
        }
        // A pass without an ear leaves the points as they were, so every
        // later pass would scan the same loop to the same end: give up now
        // rather than after the remaining passes' quadratic scans.
        if (!cut || ++pass >= 1000)
            return false;
    }
}

// ---- Polyhedron

void PolyhedronShape::AddPlane(float px, float py, float pz, float nx, float ny, float nz)
{
    // The normal may have any length other than zero. Point (0,0,2) with normal (0,0,4) is stored
    // as (0, 0, 1, -2), which means z <= 2. A zero normal produces NaN components; ComputeVertices
    // then keeps no point, and Validate reports that there is no volume.
    const Vec3d n = {nx, ny, nz};
    const double length = std::sqrt(Dot(n, n));
    const Vec3d u = {n.x / length, n.y / length, n.z / length};
    sides.push_back({u.x, u.y, u.z, -Dot(u, {px, py, pz})});
}

TVector4<float> PolyhedronShape::GetSide(uint32_t index) const
{
    if (index >= sides.size())
        return {};
    const TVector4<double>& s = sides[index];
    return {static_cast<float>(s.x), static_cast<float>(s.y), static_cast<float>(s.z), static_cast<float>(s.w)};
}

// Stores the side as given, without normalising it. An index past the end is ignored; sides are
// added with AddPlane.
void PolyhedronShape::SetSide(uint32_t index, const TVector4<float>& side)
{
    if (index < sides.size())
        sides[index] = {side.x, side.y, side.z, side.w};
}

// Intersects every triple of planes and keeps the points that lie within all the half-spaces. The
// work grows with the fourth power of the number of sides, 256 sides already making 2763520
// triples, which is why Validate checks the count before calling.
std::vector<TVector3<double>> PolyhedronShape::ComputeVertices(double tolerance) const
{
    std::vector<Vec3d> vertices;
    const size_t n = sides.size();
    if (n < 4)
        return vertices;
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
            for (size_t k = j + 1; k < n; ++k)
            {
                const Vec3d ni = Normal(sides[i]);
                const Vec3d nj = Normal(sides[j]);
                const Vec3d nk = Normal(sides[k]);
                const Vec3d jk = Cross(nj, nk);
                const double det = Dot(ni, jk);
                // The determinant nears zero when two of the planes are parallel or all three are
                // parallel to one line, so that they share no single point.
                if (std::fabs(det) < 1e-9)
                    continue;
                const Vec3d ki = Cross(nk, ni);
                const Vec3d ij = Cross(ni, nj);
                const double di = sides[i].w;
                const double dj = sides[j].w;
                const double dk = sides[k].w;
                // Cramer's rule. For the planes x = 1, y = 1 and z = 1 all three w are -1, the
                // determinant is 1 and the point comes out as (1, 1, 1).
                const Vec3d x = {(-di * jk.x - dj * ki.x - dk * ij.x) / det, (-di * jk.y - dj * ki.y - dk * ij.y) / det,
                                 (-di * jk.z - dj * ki.z - dk * ij.z) / det};
                // NaN fails the comparison, so a point of non-finite planes is never kept.
                const bool inside =
                    std::all_of(sides.begin(), sides.end(), [&](const auto& s) { return SideValue(s, x) <= tolerance; });
                if (!inside)
                    continue;
                // Where more than three planes meet, several triples give the same corner: the tip
                // of a four-sided pyramid is found four times. Points closer than about 1e-5 count
                // as one.
                const bool duplicate = std::any_of(vertices.begin(), vertices.end(), [&](const Vec3d& v) {
                    const Vec3d d = {x.x - v.x, x.y - v.y, x.z - v.z};
                    return Dot(d, d) < 1.0000000000000002e-10;
                });
                if (!duplicate)
                    vertices.push_back(x);
            }
    return vertices;
}

// Runs from cheap checks to expensive ones and stops at the first failure, whose text it returns.
// The output vector is written only when the shape passes.
PolyhedronValidation PolyhedronShape::Validate(std::vector<TVector3<double>>* out) const
{
    if (sides.size() < 4)
        return {false, "Too few planes (need at least 4)"};
    if (sides.size() > kMaxPolyhedronSides)
        return {false, "Too many planes (at most 256)"};
    for (const auto& s : sides)
        if (Dot(Normal(s), Normal(s)) < 1e-18)
            return {false, "Plane with zero-length normal"};

    std::vector<Vec3d> v = ComputeVertices(1e-6);
    if (v.size() <= 3)
        return {false, "No intersection volume (fewer than 4 vertices)"};
    if (v.size() > 4096)
        return {false, "Too many vertices (likely bad plane set or unbounded hull)"};

    Vec3d lo = v[0];
    Vec3d hi = v[0];
    for (const Vec3d& p : v)
    {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    const Vec3d extent = {hi.x - lo.x, hi.y - lo.y, hi.z - lo.z};
    if (extent.x < 1e-8 || extent.y < 1e-8 || extent.z < 1e-8)
        return {false, "Polyhedron is flat in at least one dimension"};
    // The size limit is in the shape's own units, before any scale: a cube with an edge of 60
    // fails. This looks at the extent alone; the distance from the origin is checked at the end.
    if (extent.x > 50 || extent.y > 50 || extent.z > 50)
        return {false, "Polyhedron is too large"};
    if (Dot(extent, extent) < 1e-8)
        return {false, "Polyhedron too small (almost a point)"};

    // From here on the corners must span a real volume. Starting at the first corner, the code
    // takes the farthest one, then the one farthest from the line through both, and finally
    // measures the height of the rest above that triangle.
    const Vec3d o = v[0];
    const auto minus = [](const Vec3d& a, const Vec3d& b) { return Vec3d{a.x - b.x, a.y - b.y, a.z - b.z}; };
    size_t f = 0;
    double best = -1.0;
    for (size_t i = 1; i < v.size(); ++i)
    {
        const Vec3d d = minus(v[i], o);
        if (Dot(d, d) > best)
        {
            best = Dot(d, d);
            f = i;
        }
    }
    // Index 0 is the starting corner itself, so f == 0 stands for "none found".
    if (f == 0 || best < 1e-12)
        return {false, "Vertices collapse to a point"};

    const Vec3d of = minus(v[f], o);
    const double ofLength = Dot(of, of);
    size_t t = 0;
    best = -1.0;
    for (size_t i = 1; i < v.size(); ++i)
    {
        if (i == f)
            continue;
        const Vec3d d = minus(v[i], o);
        const double along = ofLength > 0 ? Dot(d, of) / ofLength : 0.0;
        // What remains of d after removing its part along the line; its length is the distance
        // from the line.
        const Vec3d off = {d.x - of.x * along, d.y - of.y * along, d.z - of.z * along};
        if (Dot(off, off) > best)
        {
            best = Dot(off, off);
            t = i;
        }
    }
    if (t == 0 || best < 1e-12)
        return {false, "Vertices lie on a single line"};

    Vec3d normal = Cross(of, minus(v[t], o));
    const double normalLength = std::sqrt(Dot(normal, normal));
    if (normalLength < 1e-12)
        return {false, "Triangle degeneracy (unexpected, but treat as invalid)"};
    normal = {normal.x / normalLength, normal.y / normalLength, normal.z / normalLength};

    double height = -1.0;
    for (size_t i = 1; i < v.size(); ++i)
        if (i != f && i != t)
            height = std::max(height, std::fabs(Dot(normal, minus(v[i], o))));
    if (height < 1e-8)
        return {false, "Vertices lie on a single plane (no volume)"};

    for (const Vec3d& p : v)
        if (std::fabs(p.x) > 1e6 || std::fabs(p.y) > 1e6 || std::fabs(p.z) > 1e6)
            return {false, "Vertices too far away (likely unbounded or bad planes)"};

    if (out)
        *out = std::move(v);
    return {true, "OK"};
}

// The message is written only for an invalid shape; with a valid one the caller's string keeps its
// content.
bool PolyhedronShape::IsValid(std::string* message) const
{
    PolyhedronValidation result = Validate();
    if (!result.valid && message)
        *message = std::move(result.message);
    return result.valid;
}

// Builds each side's face by laying a large quad on its plane and cutting it with all the other
// sides. The vector passed to the callback is reused for the next face, so it has to be copied if
// it is to outlive the call. Sides left with no points are skipped.
void PolyhedronShape::ForEachFace(const std::function<void(const std::vector<TVector3<double>>&)>& face) const
{
    std::vector<Vec3d> polygon;
    std::vector<Vec3d> clipped;
    polygon.reserve(30);
    clipped.reserve(30);
    for (size_t i = 0; i < sides.size(); ++i)
    {
        const TVector4<double>& s = sides[i];
        const double a = std::fabs(s.x);
        const double b = std::fabs(s.y);
        const double c = std::fabs(s.z);
        // Picks the largest component of the normal, with ties going to the later axis. The plane
        // equation is solved for that coordinate below, so the divisor is never the small one.
        const int axis = a > b ? (a > c ? 0 : 2) : (b <= c ? 2 : 1);
        Vec3d spanA;
        Vec3d spanB;
        double along = 0;
        switch (axis)
        {
        case 0:
            spanA = {0, 0, 8192};
            spanB = {0, 8192, 0};
            along = s.x;
            break;
        case 1:
            spanA = {8192, 0, 0};
            spanB = {0, 0, 8192};
            along = s.y;
            break;
        default:
            spanA = {-8192, 0, 0};
            spanB = {0, 8192, 0};
            along = s.z;
            break;
        }
        // Reversing one span when the normal points down its axis keeps the winding tied to the
        // normal: the cross product of successive edges points against it on every face.
        if (along < 0)
            spanA = {-spanA.x, -spanA.y, -spanA.z};
        polygon.clear();
        for (const auto& [sa, sb] : {std::pair{-1.0, -1.0}, {1.0, -1.0}, {1.0, 1.0}, {-1.0, 1.0}})
        {
            Vec3d p = {sa * spanA.x + sb * spanB.x, sa * spanA.y + sb * spanB.y, sa * spanA.z + sb * spanB.z};
            // The corners are at 8192 in the two other axes; the third coordinate is solved so
            // that the corner lies on the plane. An open hull therefore yields large but finite
            // faces.
            if (axis == 0)
                p.x = -(s.y * p.y + s.z * p.z + s.w) / s.x;
            else if (axis == 1)
                p.y = -(s.x * p.x + s.z * p.z + s.w) / s.y;
            else
                p.z = -(s.x * p.x + s.y * p.y + s.w) / s.z;
            polygon.push_back(p);
        }
        // Each pass keeps the part of the polygon inside one other side, so the order of the sides
        // does not alter the region. It stops early once fewer than three points are left.
        for (size_t j = 0; j < sides.size() && polygon.size() > 2; ++j)
        {
            if (j == i)
                continue;
            const TVector4<double>& clip = sides[j];
            clipped.clear();
            for (size_t k = 0; k < polygon.size(); ++k)
            {
                const Vec3d& p = polygon[k];
                const Vec3d& q = polygon[(k + 1) % polygon.size()];
                const double vp = SideValue(clip, p);
                const double vq = SideValue(clip, q);
                const bool pIn = vp <= 0;
                const bool qIn = vq <= 0;
                if (pIn)
                    clipped.push_back(p);
                // The edge crosses the plane, so the crossing point is added. From x = 0 to x = 4
                // against x <= 1, vp is -1 and the denominator 4, so t = 0.25 and the new point is
                // at x = 1. A corner lying exactly on the plane counts as inside and may therefore
                // appear twice.
                if (pIn != qIn)
                {
                    const Vec3d pq = {q.x - p.x, q.y - p.y, q.z - p.z};
                    const double denominator = Dot(Normal(clip), pq);
                    // An edge almost parallel to the plane gets t = -1, which makes the branch
                    // below reuse p and avoids a huge quotient.
                    const double t = std::fabs(denominator) < 1e-20 ? -1.0 : -vp / denominator;
                    if (t < 0 || t > 1)
                        clipped.push_back(p);
                    else
                        clipped.push_back({p.x + t * pq.x, p.y + t * pq.y, p.z + t * pq.z});
                }
            }
            std::swap(polygon, clipped);
        }
        if (!polygon.empty())
            face(polygon);
    }
}

// Taken from the clipped faces, not from ComputeVertices, and without validating first. If no side
// has a face left, the result is the empty box, which keeps the huge starting limits from being
// converted.
AABB3i PolyhedronShape::GetBounds(float scale) const
{
    Vec3d lo = {1e150, 1e150, 1e150};
    Vec3d hi = {-1e150, -1e150, -1e150};
    bool any = false;
    ForEachFace([&](const std::vector<Vec3d>& face) {
        for (const Vec3d& p : face)
        {
            any = true;
            lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
            hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
        }
    });
    if (!any)
        return EmptyBox();
    return {TruncToInt(lo.x * scale), TruncToInt(lo.y * scale), TruncToInt(lo.z * scale),
            TruncToInt(hi.x * scale), TruncToInt(hi.y * scale), TruncToInt(hi.z * scale)};
}

// Planes move by the inverse matrix: with points as row vectors, the side is multiplied as a
// column. Scaling by 2 turns (1, 0, 0, -1) into (0.5, 0, 0, -1), which is x <= 2. Normals are not
// brought back to length one.
void PolyhedronShape::ApplyTransform(const TMatrix4<float>& m)
{
    const TMatrix4<float> inverse = m.GetInverted();
    for (TVector4<double>& s : sides)
    {
        const double in[4] = {s.x, s.y, s.z, s.w};
        double outSide[4];
        for (int r = 0; r < 4; ++r)
            outSide[r] = inverse(r, 0) * in[0] + inverse(r, 1) * in[1] + inverse(r, 2) * in[2] + inverse(r, 3) * in[3];
        s = {outSide[0], outSide[1], outSide[2], outSide[3]};
    }
}

// Returns a new polyhedron that is scaled first, then rotated, then moved; this one is unchanged.
// It suits a positive scale and a unit quaternion, and then the normals keep their length, unlike
// in ApplyTransform.
std::shared_ptr<PolyhedronShape> PolyhedronShape::Transform(const TVector3<float>& pos, const Quatf& rot,
                                                            float scale) const
{
    auto result = std::make_shared<PolyhedronShape>();
    result->sides.reserve(sides.size());
    const Vec3d q = {rot.x, rot.y, rot.z};
    const double w = rot.w;
    const Vec3d p = {pos.x, pos.y, pos.z};
    for (const TVector4<double>& s : sides)
    {
        const Vec3d n = Normal(s);
        const Vec3d t = Cross(q, n);
        const Vec3d qt = Cross(q, t);
        const Vec3d rotated = {n.x + 2 * (w * t.x + qt.x), n.y + 2 * (w * t.y + qt.y), n.z + 2 * (w * t.z + qt.z)};
        // Scaling moves the plane along its normal, and the shift subtracts the offset's part
        // along the rotated normal. With (1, 0, 0, -1), scale 2 and position (3, 0, 0), w becomes
        // -2 - 3 = -5, which is x <= 5.
        result->sides.push_back({rotated.x, rotated.y, rotated.z, scale * s.w - Dot(p, rotated)});
    }
    return result;
}

void PolyhedronShape::XSave(XFile& file) const
{
    file.SaveTypeVer(ShapeTypeId::Polyhedron, 1);
    pos.SaveXFile(file);
    file.WriteUInt32(static_cast<uint32_t>(sides.size()));
    // Sides are written as raw doubles, so storing and loading does not round them as a pass
    // through GetSide and SetSide would.
    file.WriteRaw(sides.data(), sides.size() * sizeof(TVector4<double>));
}

void PolyhedronShape::XLoad(XFile& file)
{
    file.LoadTypeVer(ShapeTypeId::Polyhedron, 1);
    Vec3f p;
    p.LoadXFile(file);
    // Position and count are both read and checked before a member changes.
    const uint32_t count = ReadCount(file, sizeof(TVector4<double>));
    pos = p;
    sides.resize(count);
    file.ReadRaw(sides.data(), size_t{count} * sizeof(TVector4<double>));
}

void PolyhedronShape::XSer(XNode& node)
{
    SerVector(node, "Pos", pos);
    if (!node.loading)
    {
        XNode& list = node.AddChild("Sides");
        list.value.SetArray();
        for (TVector4<double>& s : sides)
            s.XSer(list.AddArrayItem());
        return;
    }
    // As with the polygon's points, loading starts from an empty list, so a node without "Sides"
    // leaves no planes.
    sides.clear();
    if (XNode* list = node.FindChild("Sides"))
        for (auto& child : list->children)
            sides.emplace_back().XSer(*child);
}

void PolyhedronShape::Print(std::ostream& stream) const
{
    stream << "Polyhedron([ ";
    for (size_t i = 0; i < sides.size(); ++i)
    {
        if (i > 0)
            stream << ", ";
        stream << sides[i];
    }
    stream << " ])";
}
} // namespace ke::scene
