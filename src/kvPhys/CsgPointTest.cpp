/*
 * Decides whether a point lies in a composite solid by jumping through a compile-time table of
 * routines, one for each pairing of operation and operand kinds. QvCsgNodeContains picks the
 * routine by the node's index; the routine truncates the point and asks Member about its operands,
 * and a node operand leads back into QvCsgNodeContains. A per-thread depth count bounds that
 * recursion. The shape tests compare squared distances or signed margins and so need no square
 * root.
 */
#include "kvPhys/CsgPointTest.h"

#include "kvPhys/PhysMath.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace
{
// Kept per thread so that concurrent tests do not add to each other's depth.
thread_local int32_t t_depth = 0;

// Squaring drops the radius's sign. With radius 5 an offset of (3, 4, 0) gives 25 >= 25 and counts
// as inside.
bool SphereContains(const QvvCsgSphf32& sphere, const float p[3])
{
    const float dx = p[0] - sphere.centre[0];
    const float dy = p[1] - sphere.centre[1];
    const float dz = p[2] - sphere.centre[2];
    return sphere.radius * sphere.radius >= dx * dx + dy * dy + dz * dz;
}

bool Hull6Contains(const QvvCsgHull6f32& hull, const float p[3])
{
    // A plane of four zeros never rejects a finite point, so it can fill an unused place in a hull
    // with fewer faces.
    for (const auto& plane : hull.planes)
        if (plane[0] * p[0] + plane[1] * p[1] + plane[2] * p[2] + plane[3] < 0.0f)
            return false;
    return true;
}

// Squared distance from p to start + t direction.
float AxisDistanceSquared(const float start[3], const float direction[3], float t, const float p[3])
{
    const float qx = p[0] - (start[0] + t * direction[0]);
    const float qy = p[1] - (start[1] + t * direction[1]);
    const float qz = p[2] - (start[2] + t * direction[2]);
    return qx * qx + qy * qy + qz * qz;
}

// This is a distance along the axis only if the direction has unit length; the capsule, taper and
// cylinder tests compare it with the length on that assumption.
float Projection(const float start[3], const float direction[3], const float p[3])
{
    return (p[0] - start[0]) * direction[0] + (p[1] - start[1]) * direction[1] + (p[2] - start[2]) * direction[2];
}

bool CapsuleAt(const QvvCsgCapsf32& c, const float p[3])
{
    const float s = Projection(c.start, c.direction, p);
    // Clamping to the segment is what rounds the ends. With length 10 and radius 2 along x from
    // the origin, (12, 0, 0) projects to 12, is clamped to 10 and lies exactly on the boundary.
    const float t = s < 0.0f ? 0.0f : std::min(c.length, s);
    return c.radius * c.radius >= AxisDistanceSquared(c.start, c.direction, t, p);
}

bool TaperAt(const QvvCsgTaperf32& c, const float p[3])
{
    const float s = Projection(c.start, c.direction, p);
    const float t = s < 0.0f ? 0.0f : std::min(c.length, s);
    // The interpolated radius times the length: no division.
    const float w = (c.length - t) * c.startRadius + t * c.endRadius;
    // Both sides carry the squared length. For length 10, radii 4 and 2 and t = 5, w is 30, so 900
    // >= 100 x distance squared holds up to a distance of 3.
    return w * w >= AxisDistanceSquared(c.start, c.direction, t, p) * (c.length * c.length);
}

bool CylinderAt(const QvvCsgCapsf32& c, const float p[3])
{
    const float s = Projection(c.start, c.direction, p);
    // Rejecting instead of clamping gives flat ends, with both end planes included. The negated
    // form also turns away a NaN projection.
    if (!(s >= 0.0f && s <= c.length))
        return false;
    return c.radius * c.radius >= AxisDistanceSquared(c.start, c.direction, s, p);
}

// Exact up to a magnitude of 2^24; larger integers round to the nearest float, so 16777217 becomes
// 16777216.
void ToFloats(const int32_t point[3], float p[3])
{
    for (int a = 0; a < 3; ++a)
        p[a] = static_cast<float>(point[a]);
}

// Kind must match the union member that was filled in, because nothing in the operand records it.
// The last branch serves CSG_NODE: the child truncates coordinates that are whole already, so
// nesting does not shift the point.
template <int32_t Kind>
bool Member(const QvvCsgOperand& o, const int32_t ip[3], const float fp[3])
{
    if constexpr (Kind == CSG_SPHERE)
        return SphereContains(o.sphere, fp);
    else if constexpr (Kind == CSG_CAPSULE)
        return QvCsgCapsuleContains(o.capsule, ip);
    else if constexpr (Kind == CSG_TAPERED_CAPSULE)
        return QvCsgTaperedCapsuleContains(o.taper, ip);
    else if constexpr (Kind == CSG_BOX)
        return QvCsgBoxContains(o.box, fp);
    else if constexpr (Kind == CSG_HULL6)
        return Hull6Contains(o.hull, fp);
    else if constexpr (Kind == CSG_CYLINDER)
        return QvCsgCylinderContains(o.capsule, ip);
    else
        return QvCsgNodeContains(*o.node, fp[0], fp[1], fp[2]);
}

template <int32_t Operation, int32_t KindA, int32_t KindB>
bool PointTest(const QvvCsgOperand* a, const QvvCsgOperand* b, float x, float y, float z)
{
    const int32_t ip[3] = {kvphys::TruncToInt(x), kvphys::TruncToInt(y), kvphys::TruncToInt(z)};
    float fp[3];
    ToFloats(ip, fp);
    if constexpr (Operation == CSG_UNION)
        return Member<KindA>(*a, ip, fp) || Member<KindB>(*b, ip, fp);
    else if constexpr (Operation == CSG_SUBTRACT)
        return Member<KindA>(*a, ip, fp) && !Member<KindB>(*b, ip, fp);
    else if constexpr (Operation == CSG_INTERSECT)
        return Member<KindA>(*a, ip, fp) && Member<KindB>(*b, ip, fp);
    else
    {
        // Exclusive or always needs both answers. Storing the first one fixes the order, which the
        // two sides of a single comparison would not.
        const bool inA = Member<KindA>(*a, ip, fp);
        return inA != Member<KindB>(*b, ip, fp);
    }
}

// Takes the second operand only to fit the table's function type.
template <int32_t KindA>
bool ComplementTest(const QvvCsgOperand* a, const QvvCsgOperand*, float x, float y, float z)
{
    const int32_t ip[3] = {kvphys::TruncToInt(x), kvphys::TruncToInt(y), kvphys::TruncToInt(z)};
    float fp[3];
    ToFloats(ip, fp);
    return !Member<KindA>(*a, ip, fp);
}

// Undoes the index arithmetic of the node constructor: slot 76 gives operation 1, kind B 1 and
// kind A 4, a box minus a sphere. The zero-kind test comes first, so even a complement needs a
// nonzero kind B to have a routine.
template <int32_t Index>
constexpr QvCsgPointTest SlotRoutine()
{
    constexpr int32_t operation = Index / 64, kindB = Index / 8 % 8, kindA = Index % 8;
    if constexpr (kindA == 0 || kindB == 0)
        return nullptr;
    else if constexpr (operation == CSG_COMPLEMENT)
        return &ComplementTest<kindA>;
    else
        return &PointTest<operation, kindA, kindB>;
}

// The pack runs from 0 to kQvCsgTableSize - 1, so each routine's place in the table equals its
// Index.
template <int32_t... Index>
constexpr std::array<QvCsgPointTest, kQvCsgTableSize> BuildTable(std::integer_sequence<int32_t, Index...>)
{
    return {SlotRoutine<Index>()...};
}

// Counts nodes on the current path, not in the whole tree: 64 nested calls pass and the 65th
// throws.
struct DepthGuard
{
    DepthGuard()
    {
        if (++t_depth > kQvCsgMaxDepth)
        {
            // A constructor that throws gets no destructor call, so the count is taken back by
            // hand; otherwise this thread would keep a level for good.
            --t_depth;
            throw std::runtime_error("QvCsgNodeContains: composite solid nested deeper than 64 nodes");
        }
    }
    ~DepthGuard() { --t_depth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};
} // namespace

// Initialised at compile time, so tests may run even from static constructors elsewhere.
constexpr std::array<QvCsgPointTest, kQvCsgTableSize> QvCsgPointTestTable =
    BuildTable(std::make_integer_sequence<int32_t, kQvCsgTableSize>());

// Operands are copied, but a child node is held by pointer, so it must outlive this node and stay
// at its address.
QvvCsgNode::QvvCsgNode(int32_t operation, int32_t kindA, const QvvCsgOperand& operandA, int32_t kindB,
                       const QvvCsgOperand& operandB)
    : m_dispatchIndex(operation * 64 + kindB * 8 + kindA), m_a(operandA), m_b(operandB)
{
    if (operation < CSG_UNION || operation > CSG_COMPLEMENT || kindA < CSG_SPHERE || kindA > CSG_NODE ||
        kindB < CSG_SPHERE || kindB > CSG_NODE)
        throw std::invalid_argument("QvvCsgNode: operation or operand kind names no point test");
    // The kind is checked before the pointer is read, as the node member is meaningful only for
    // that kind. A complement may carry a null B node because it never reads it.
    if ((kindA == CSG_NODE && operandA.node == nullptr) ||
        (kindB == CSG_NODE && operandB.node == nullptr && operation != CSG_COMPLEMENT))
        throw std::invalid_argument("QvvCsgNode: a node operand without a node");
}

bool QvCsgNodeContains(const QvvCsgNode& node, float x, float y, float z)
{
    // Lives until the routine has returned, so all descendants are tested while this level is
    // counted.
    const DepthGuard guard;
    return QvCsgPointTestTable[node.DispatchIndex()](&node.A(), &node.B(), x, y, z);
}

bool QvCsgCapsuleContains(const QvvCsgCapsf32& capsule, const int32_t point[3])
{
    float p[3];
    ToFloats(point, p);
    return CapsuleAt(capsule, p);
}

bool QvCsgTaperedCapsuleContains(const QvvCsgTaperf32& taper, const int32_t point[3])
{
    float p[3];
    ToFloats(point, p);
    return TaperAt(taper, p);
}

bool QvCsgCylinderContains(const QvvCsgCapsf32& cylinder, const int32_t point[3])
{
    float p[3];
    ToFloats(point, p);
    return CylinderAt(cylinder, p);
}

// Entry for direct callers; Member calls Hull6Contains with floats it has already converted, to
// the same result.
bool QvCsgHull6Contains(const QvvCsgHull6f32& hull, const int32_t point[3])
{
    float p[3];
    ToFloats(point, p);
    return Hull6Contains(hull, p);
}

bool QvCsgBoxContains(const QvvCsgBoxf32& box, const float point[3])
{
    const float d[3] = {point[0] - box.centre[0], point[1] - box.centre[1], point[2] - box.centre[2]};
    float l[3] = {d[0], d[1], d[2]};
    if (box.flags & 1u)
    {
        // Cramer's rule on the matrix whose columns are the axes: each local
        // coordinate is d against the cross product of the other two axes.
        const auto& a = box.axis;
        const auto cross = [](const float u[3], const float v[3], float out[3]) {
            out[0] = u[1] * v[2] - u[2] * v[1];
            out[1] = u[2] * v[0] - u[0] * v[2];
            out[2] = u[0] * v[1] - u[1] * v[0];
        };
        float r[3][3];
        // The cyclic order of the axes matters: swapping a pair would flip the sign of that local
        // coordinate.
        cross(a[1], a[2], r[0]);
        cross(a[2], a[0], r[1]);
        cross(a[0], a[1], r[2]);
        // The divisor is the determinant of the axes, so they must be linearly independent. They
        // need not be unit length: an axis of length 2 with half extent 3 reaches 6 from the
        // centre. Left-handed axes work too, since the sign cancels.
        const float reciprocal = 1.0f / (a[0][0] * r[0][0] + a[0][1] * r[0][1] + a[0][2] * r[0][2]);
        for (int i = 0; i < 3; ++i)
            l[i] = (d[0] * r[i][0] + d[1] * r[i][1] + d[2] * r[i][2]) * reciprocal;
    }
    // The smallest margin decides. Half extents (3, 2, 1) and local point (1, -2, 0) leave 2, 0
    // and 1, so the point is on a face and inside.
    const float m = std::min({box.halfExtent[0] - std::fabs(l[0]), box.halfExtent[1] - std::fabs(l[1]),
                              box.halfExtent[2] - std::fabs(l[2])});
    return m >= 0.0f;
}
