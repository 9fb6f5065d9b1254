/*
 * Builds CSG nodes, each joining two operands by an operation, and checks which points they
 * contain. A node picks its routine from a table indexed by the operation and both operand kinds,
 * and the point is cut to whole coordinates before it is tested. The helpers fill operands, which
 * do not record their own kind, so each node must be given the kind that matches. Later tests
 * compare whole lattices of points with the boolean rules, then use nodes nested too deeply to
 * show when operand B is evaluated.
 */
#include "kvPhys/CsgPointTest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

namespace csg_point_test_test
{
QvvCsgOperand Sphere(float x, float y, float z, float r)
{
    QvvCsgOperand o{};
    o.sphere = {{x, y, z}, r};
    return o;
}

// Serves both CSG_CAPSULE and CSG_CYLINDER; the kind given to the node decides whether the ends
// are round or flat. The direction and the length are separate, and the tests pass unit
// directions.
QvvCsgOperand Capsule(float x, float y, float z, float dx, float dy, float dz, float length, float r)
{
    QvvCsgOperand o{};
    o.capsule = {{x, y, z}, {dx, dy, dz}, length, r};
    return o;
}

// The axis runs from the origin along +x, with radius r0 at x = 0 and r1 at x = length.
QvvCsgOperand Taper(float length, float r0, float r1)
{
    QvvCsgOperand o{};
    o.taper = {{0, 0, 0}, {1, 0, 0}, length, r0, r1};
    return o;
}

// The axes hold three vectors of three floats, one for each half extent, and default to the
// identity. They count only when flags is 1; with flags 0 the box stays aligned to the coordinate
// axes.
QvvCsgOperand Box(float hx, float hy, float hz, uint32_t flags = 0,
                  std::array<float, 9> axes = {1, 0, 0, 0, 1, 0, 0, 0, 1})
{
    QvvCsgOperand o{};
    o.box.centre[0] = o.box.centre[1] = o.box.centre[2] = 0.0f;
    o.box.flags = flags;
    std::memcpy(o.box.axis, axes.data(), sizeof o.box.axis);
    o.box.halfExtent[0] = hx;
    o.box.halfExtent[1] = hy;
    o.box.halfExtent[2] = hz;
    return o;
}

// The cube |x|, |y|, |z| <= h as six planes.
QvvCsgOperand Hull(float h)
{
    // Each plane is a normal and an offset, and a point is inside while its dot product with the
    // normal is at most h. The plane {-1, 0, 0, h} thus means -x <= h.
    QvvCsgOperand o{};
    const float planes[6][4] = {{1, 0, 0, h}, {-1, 0, 0, h}, {0, 1, 0, h}, {0, -1, 0, h}, {0, 0, 1, h}, {0, 0, -1, h}};
    std::memcpy(o.hull.planes, planes, sizeof planes);
    return o;
}

// Only the address is kept, so the node must outlive every node built from this operand.
QvvCsgOperand NodeOperand(const QvvCsgNode& node)
{
    QvvCsgOperand o{};
    o.node = &node;
    return o;
}

bool Contains(const QvvCsgNode& node, float x, float y, float z)
{
    return QvCsgNodeContains(node, x, y, z);
}

// One shape of each kind 1 to 6, roughly 3 units across.
struct Shape
{
    int32_t kind;
    QvvCsgOperand operand;
};
// Every shape contains the origin, so any pair overlaps and an intersection is never empty. The
// operands are built once and shared by reference.
const std::vector<Shape>& Shapes()
{
    static const std::vector<Shape> shapes = {
        {CSG_SPHERE, Sphere(0.5f, 0, 0, 2.5f)},
        {CSG_CAPSULE, Capsule(-1, 0, 0, 1, 0, 0, 2, 1.5f)},
        {CSG_TAPERED_CAPSULE, Taper(3, 2, 0.5f)},
        {CSG_BOX, Box(2, 1, 1.5f)},
        {CSG_HULL6, Hull(1.5f)},
        {CSG_CYLINDER, Capsule(-2, 0, 0, 1, 0, 0, 3, 1.5f)},
    };
    return shapes;
}

// Visits 9 x 9 x 9 = 729 points. They are whole numbers, so cutting them to integers changes
// nothing.
template <class Fn>
void ForLattice(Fn fn)
{
    for (int x = -4; x <= 4; ++x)
        for (int y = -4; y <= 4; ++y)
            for (int z = -4; z <= 4; ++z)
                fn(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
}

TEST(CsgPointTest, TableHoldsTheFilledSlots)
{
    int filled = 0;
    std::set<QvCsgPointTest> distinct, complements;
    for (int32_t index = 0; index < kQvCsgTableSize; ++index)
    {
        // The index is operation * 64 + kindB * 8 + kindA. Kind 0 is no shape, so its slots stay
        // null.
        const int32_t kindA = index % 8, kindB = index / 8 % 8;
        const QvCsgPointTest routine = QvCsgPointTestTable[index];
        EXPECT_EQ(routine == nullptr, kindA == 0 || kindB == 0) << index;
        if (routine == nullptr)
            continue;
        ++filled;
        distinct.insert(routine);
        // Operation 4, the complement, never looks at B. Its slots must therefore repeat the
        // routine found at kindB = 1 for the same kind A.
        if (index >= 4 * 64)
        {
            complements.insert(routine);
            EXPECT_EQ(routine, QvCsgPointTestTable[4 * 64 + 8 + kindA]) << "one routine per kind A: " << index;
        }
    }
    // Five operations times 7 x 7 kinds fill 245 slots. Four operations have a routine for each
    // pair, and the complement has only one for each kind A.
    EXPECT_EQ(filled, 245);
    EXPECT_EQ(distinct.size(), 4u * 49u + 7u);
    EXPECT_EQ(complements.size(), 7u);

    const QvvCsgNode boxMinusCylinder(CSG_SUBTRACT, CSG_BOX, Box(3, 3, 3), CSG_CYLINDER,
                                      Capsule(0, 0, -5, 0, 0, 1, 10, 1.5f));
    // 1 * 64 + 6 * 8 + 4 = 116: subtract, with the cylinder as B and the box as A.
    EXPECT_EQ(boxMinusCylinder.DispatchIndex(), 116);
    // The squared distance from the z axis is 8 here, beyond 1.5 squared = 2.25, so the point
    // stays. At (1, 0, 0) it is 1, so the cylinder removes the point.
    EXPECT_TRUE(Contains(boxMinusCylinder, 2, 2, 0));
    EXPECT_FALSE(Contains(boxMinusCylinder, 1, 0, 0));
    EXPECT_FALSE(Contains(boxMinusCylinder, 4, 0, 0));
}

TEST(CsgPointTest, ConstructorRefusesEmptySlots)
{
    // Kinds run from 1 to 7 and operations from 0 to 4. Each value needs its own range check, as a
    // look for a null slot is not enough: {2, 1, -3} works out to 128 - 24 + 1 = 105, a filled
    // slot of another operation. A complement still needs a valid kind B, as {4, 1, 0} shows.
    const QvvCsgOperand s = Sphere(0, 0, 0, 1);
    const struct
    {
        int32_t operation, kindA, kindB;
    } refused[] = {{-1, 1, 1}, {5, 1, 1}, {0, 0, 1}, {0, 1, 0}, {0, 8, 1}, {2, 1, -3}, {4, 1, 0}};
    for (const auto& c : refused)
        EXPECT_THROW(QvvCsgNode(c.operation, c.kindA, s, c.kindB, s), std::invalid_argument)
            << c.operation << " " << c.kindA << " " << c.kindB;
    QvvCsgOperand none{};
    none.node = nullptr;
    EXPECT_THROW(QvvCsgNode(CSG_UNION, CSG_NODE, none, CSG_SPHERE, s), std::invalid_argument);
    EXPECT_THROW(QvvCsgNode(CSG_UNION, CSG_SPHERE, s, CSG_NODE, none), std::invalid_argument);
    EXPECT_NO_THROW(QvvCsgNode(CSG_COMPLEMENT, CSG_SPHERE, s, CSG_NODE, none)) << "B is never read";
}

TEST(CsgPointTest, PointsAreTruncatedTowardZero)
{
    // The cut is toward zero and not a floor: -0.5 becomes 0 and -1.2 becomes -1. NaN must act as
    // 0, a result that a plain C++ cast to an integer does not promise.
    const struct
    {
        float x, y, z;
        float cx, cy, cz;
    } cases[] = {
        {-0.5f, 0.7f, 1.9f, 0, 0, 1},
        {-1.2f, 0, 0, -1, 0, 0},
        {2.9f, -2.9f, 0.99f, 2, -2, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0.5f, 0, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        // A sphere of radius 0 holds one lattice point.
        const QvvCsgNode node(CSG_UNION, CSG_SPHERE, Sphere(c.cx, c.cy, c.cz, 0), CSG_SPHERE, Sphere(99, 99, 99, 0));
        EXPECT_TRUE(Contains(node, c.x, c.y, c.z)) << c.x << ", " << c.y << ", " << c.z;
        // Moving the centre by one must lose the point, which shows that the first check passed on
        // the exact cell.
        const QvvCsgNode shifted(CSG_UNION, CSG_SPHERE, Sphere(c.cx + 1, c.cy, c.cz, 0), CSG_SPHERE,
                                 Sphere(99, 99, 99, 0));
        EXPECT_FALSE(Contains(shifted, c.x, c.y, c.z));
    }
    // These values fit no 32-bit integer. One coordinate landing beyond 5 is enough to put the
    // point outside the hull, and so inside its complement.
    const QvvCsgNode far(CSG_COMPLEMENT, CSG_HULL6, Hull(5), CSG_SPHERE, Sphere(0, 0, 0, 1));
    EXPECT_TRUE(Contains(far, std::numeric_limits<float>::infinity(), -1e30f, 0));
}

TEST(CsgPointTest, BoundariesAreInside)
{
    // On the sphere of radius 5, (3, 4, 0) gives 25 and is inside, while (3, 4, 1) gives 26 and is
    // not. A negative radius acts by its magnitude. The point x = 5 lies 1 past the end at 4,
    // within a capsule's round end of radius 2 but outside a flat cylinder. The taper from 2 to 0
    // has radius 0.5 at x = 3, so y = 1 is out, and radius 1 at x = 2, where y = 1 just touches.
    const struct
    {
        const char* what;
        int32_t kind;
        QvvCsgOperand operand;
        float x, y, z;
        bool inside;
    } cases[] = {
        {"sphere surface", CSG_SPHERE, Sphere(0, 0, 0, 5), 3, 4, 0, true},
        {"sphere beyond", CSG_SPHERE, Sphere(0, 0, 0, 5), 3, 4, 1, false},
        {"negative radius", CSG_SPHERE, Sphere(0, 0, 0, -5), 3, 4, 0, true},
        {"hull plane", CSG_HULL6, Hull(2), 2, -2, 2, true},
        {"hull beyond", CSG_HULL6, Hull(2), 3, 0, 0, false},
        {"box face", CSG_BOX, Box(2, 1, 3), -2, 1, 3, true},
        {"box beyond", CSG_BOX, Box(2, 1, 3), 0, 2, 0, false},
        {"cylinder s = 0", CSG_CYLINDER, Capsule(0, 0, 0, 1, 0, 0, 4, 2), 0, 2, 0, true},
        {"cylinder s = length", CSG_CYLINDER, Capsule(0, 0, 0, 1, 0, 0, 4, 2), 4, 0, -2, true},
        {"beyond the cylinder's end", CSG_CYLINDER, Capsule(0, 0, 0, 1, 0, 0, 4, 2), 5, 0, 0, false},
        {"beyond the capsule's end", CSG_CAPSULE, Capsule(0, 0, 0, 1, 0, 0, 4, 2), 5, 0, 0, true},
        {"capsule end sphere", CSG_CAPSULE, Capsule(0, 0, 0, 1, 0, 0, 4, 2), -2, 0, 0, true},
        {"capsule negative radius", CSG_CAPSULE, Capsule(0, 0, 0, 1, 0, 0, 4, -2), 6, 0, 0, true},
        {"cylinder negative radius", CSG_CYLINDER, Capsule(0, 0, 0, 1, 0, 0, 4, -2), 2, 2, 0, true},
        {"taper at the start", CSG_TAPERED_CAPSULE, Taper(4, 2, 0), 0, 2, 0, true},
        {"taper narrows", CSG_TAPERED_CAPSULE, Taper(4, 2, 0), 3, 1, 0, false},
        {"taper at its middle radius", CSG_TAPERED_CAPSULE, Taper(4, 2, 0), 2, 1, 0, true},
        {"taper end sphere", CSG_TAPERED_CAPSULE, Taper(4, 0, 2), 6, 0, 0, true},
    };
    // Holds only the point (1000, 0, 0), so a union with it answers as the first operand alone.
    const QvvCsgOperand nothing = Sphere(1000, 0, 0, 0);
    for (const auto& c : cases)
    {
        const QvvCsgNode node(CSG_UNION, c.kind, c.operand, CSG_SPHERE, nothing);
        EXPECT_EQ(Contains(node, c.x, c.y, c.z), c.inside) << c.what;
    }
}

TEST(CsgPointTest, TaperWithEqualRadiiIsACapsuleAndBoxAxesOrientTheBox)
{
    const QvvCsgOperand nothing = Sphere(1000, 0, 0, 0);
    const QvvCsgNode taper(CSG_UNION, CSG_TAPERED_CAPSULE, Taper(3, 2, 2), CSG_SPHERE, nothing);
    const QvvCsgNode capsule(CSG_UNION, CSG_CAPSULE, Capsule(0, 0, 0, 1, 0, 0, 3, 2), CSG_SPHERE, nothing);
    const QvvCsgNode aligned(CSG_UNION, CSG_BOX, Box(2, 1, 3), CSG_SPHERE, nothing);
    const QvvCsgNode ignoredAxes(CSG_UNION, CSG_BOX, Box(2, 1, 3, 0, {5, 1, 0, 0, 0, 7, 2, 2, 2}), CSG_SPHERE,
                                 nothing);
    const QvvCsgNode identityAxes(CSG_UNION, CSG_BOX, Box(2, 1, 3, 1), CSG_SPHERE, nothing);
    // An axis of length 2 stretches the box: half extent 1 reaches x = 2, the same as half extent
    // 2 on a unit axis.
    const QvvCsgNode doubledX(CSG_UNION, CSG_BOX, Box(1, 1, 3, 1, {2, 0, 0, 0, 1, 0, 0, 0, 1}), CSG_SPHERE,
                              nothing);
    ForLattice([&](float x, float y, float z) {
        EXPECT_EQ(Contains(taper, x, y, z), Contains(capsule, x, y, z)) << x << " " << y << " " << z;
        EXPECT_EQ(Contains(ignoredAxes, x, y, z), Contains(aligned, x, y, z)) << x << " " << y << " " << z;
        EXPECT_EQ(Contains(identityAxes, x, y, z), Contains(aligned, x, y, z)) << x << " " << y << " " << z;
        EXPECT_EQ(Contains(doubledX, x, y, z), Contains(aligned, x, y, z)) << x << " " << y << " " << z;
    });

    // A quarter turn about z: the long side lies along y.
    const QvvCsgNode turned(CSG_UNION, CSG_BOX, Box(3, 1, 1, 1, {0, 1, 0, -1, 0, 0, 0, 0, 1}), CSG_SPHERE, nothing);
    // The first axis is now +y and carries half extent 3, so (0, 3, 0) lies on a face. The point
    // (3, 0, 0) is 3 along the second axis, which allows only 1.
    EXPECT_TRUE(Contains(turned, 0, 3, 0));
    EXPECT_FALSE(Contains(turned, 3, 0, 0));
}

TEST(CsgPointTest, OperationsFollowTheirRule)
{
    for (const Shape& a : Shapes())
        for (const Shape& b : Shapes())
        {
            // Negating a complement tells whether a point is in one shape, without using any of
            // the four operations under test.
            const QvvCsgNode onlyA(CSG_COMPLEMENT, a.kind, a.operand, b.kind, b.operand);
            const QvvCsgNode onlyB(CSG_COMPLEMENT, b.kind, b.operand, a.kind, a.operand);
            const QvvCsgNode nodes[4] = {{CSG_UNION, a.kind, a.operand, b.kind, b.operand},
                                         {CSG_SUBTRACT, a.kind, a.operand, b.kind, b.operand},
                                         {CSG_INTERSECT, a.kind, a.operand, b.kind, b.operand},
                                         {CSG_XOR, a.kind, a.operand, b.kind, b.operand}};
            // The same operation with A as a nested node.
            const QvvCsgNode nestedA(CSG_SUBTRACT, CSG_NODE, NodeOperand(nodes[0]), b.kind, b.operand);
            ForLattice([&](float x, float y, float z) {
                // An ASSERT in here leaves only this call of the lambda, which must return void,
                // and the lattice loop goes on to the next point.
                const bool inA = !Contains(onlyA, x, y, z), inB = !Contains(onlyB, x, y, z);
                // The entries follow the order of nodes, as op indexes both arrays.
                const bool expected[4] = {inA || inB, inA && !inB, inA && inB, inA != inB};
                for (int op = 0; op < 4; ++op)
                    ASSERT_EQ(Contains(nodes[op], x, y, z), expected[op])
                        << op << " kinds " << a.kind << " " << b.kind << " at " << x << " " << y << " " << z;
                // The nested A is the union of both shapes, so taking B away leaves the points in
                // A alone.
                ASSERT_EQ(Contains(nestedA, x, y, z), (inA || inB) && !inB);
            });
        }

    for (const Shape& s : Shapes())
    {
        // With the same shape on both sides, union and intersection give the shape back, while
        // subtract and exclusive or leave nothing.
        const QvvCsgNode self[4] = {{CSG_UNION, s.kind, s.operand, s.kind, s.operand},
                                    {CSG_SUBTRACT, s.kind, s.operand, s.kind, s.operand},
                                    {CSG_INTERSECT, s.kind, s.operand, s.kind, s.operand},
                                    {CSG_XOR, s.kind, s.operand, s.kind, s.operand}};
        // B covers the whole lattice, yet the answer must depend on A alone.
        const QvvCsgNode complement(CSG_COMPLEMENT, s.kind, s.operand, CSG_SPHERE, Sphere(0, 0, 0, 100));
        int inside = 0;
        ForLattice([&](float x, float y, float z) {
            const bool in = !Contains(complement, x, y, z);
            inside += in;
            EXPECT_EQ(Contains(self[0], x, y, z), in);
            EXPECT_FALSE(Contains(self[1], x, y, z));
            EXPECT_EQ(Contains(self[2], x, y, z), in);
            EXPECT_FALSE(Contains(self[3], x, y, z));
        });
        // Without this, a shape that held no lattice point would pass the checks above without
        // proving anything.
        EXPECT_GT(inside, 4) << s.kind;
    }
}

// count nodes nested through operand A around a unit sphere.
std::vector<std::unique_ptr<QvvCsgNode>> Chain(int count)
{
    // Nodes point at their predecessors, so each has its own allocation: when the vector grows or
    // is returned, the pointers move but the nodes stay put. The innermost node comes first and
    // back() is the outermost. A count below 1 still gives one node.
    std::vector<std::unique_ptr<QvvCsgNode>> chain;
    chain.push_back(std::make_unique<QvvCsgNode>(CSG_UNION, CSG_SPHERE, Sphere(0, 0, 0, 1), CSG_SPHERE,
                                                 Sphere(0, 0, 0, 1)));
    while (static_cast<int>(chain.size()) < count)
        chain.push_back(std::make_unique<QvvCsgNode>(CSG_INTERSECT, CSG_NODE, NodeOperand(*chain.back()),
                                                     CSG_SPHERE, Sphere(0, 0, 0, 1)));
    return chain;
}

TEST(CsgPointTest, NestingIsBoundedAndBIsSkippedWhenASettles)
{
    // The limit itself is allowed, and one node more throws. Each outer node has to evaluate its
    // A, so the test reaches the innermost node.
    const auto fine = Chain(kQvCsgMaxDepth);
    EXPECT_TRUE(Contains(*fine.back(), 0, 0, 0));
    const auto deep = Chain(kQvCsgMaxDepth + 1);
    EXPECT_THROW(Contains(*deep.back(), 0, 0, 0), std::runtime_error);
    EXPECT_TRUE(Contains(*fine.back(), 0, 0, 0)) << "the depth count recovers after a throw";

    // A node whose operand is itself: refused, not a stack overflow.
    alignas(QvvCsgNode) unsigned char storage[sizeof(QvvCsgNode)];
    // The operand takes the address of the storage before the node exists there, which works
    // because NodeOperand stores the address without reading through it.
    auto* cyclic = new (storage) QvvCsgNode(CSG_UNION, CSG_SPHERE, Sphere(0, 0, 0, 1), CSG_NODE,
                                            NodeOperand(*reinterpret_cast<QvvCsgNode*>(storage)));
    EXPECT_TRUE(Contains(*cyclic, 0, 0, 0)) << "B is not tested when the point is inside A";
    // The point is outside A, so B is asked, which is the same node again, until the depth limit
    // throws.
    EXPECT_THROW(Contains(*cyclic, 5, 0, 0), std::runtime_error);

    // Operand B is a node too deep to evaluate: any test of it throws.
    const QvvCsgOperand deepB = NodeOperand(*deep.back());
    // Since any test of deepB throws, a call that returns proves B was skipped. The chain behind
    // it must stay alive as long as these nodes.
    const QvvCsgOperand a = Sphere(0, 0, 0, 1);
    const QvvCsgNode unionNode(CSG_UNION, CSG_SPHERE, a, CSG_NODE, deepB);
    const QvvCsgNode subtract(CSG_SUBTRACT, CSG_SPHERE, a, CSG_NODE, deepB);
    const QvvCsgNode intersect(CSG_INTERSECT, CSG_SPHERE, a, CSG_NODE, deepB);
    const QvvCsgNode exclusive(CSG_XOR, CSG_SPHERE, a, CSG_NODE, deepB);
    const QvvCsgNode complement(CSG_COMPLEMENT, CSG_SPHERE, a, CSG_NODE, deepB);
    // Being inside A settles a union, and being outside A settles a subtract or an intersect. A
    // complement is settled by A either way.
    EXPECT_TRUE(Contains(unionNode, 0, 0, 0));
    EXPECT_FALSE(Contains(subtract, 5, 0, 0));
    EXPECT_FALSE(Contains(intersect, 5, 0, 0));
    EXPECT_TRUE(Contains(complement, 5, 0, 0));
    EXPECT_FALSE(Contains(complement, 0, 0, 0));
    // Exclusive or needs B whatever A says, so it throws even at a point inside A.
    EXPECT_THROW(Contains(exclusive, 0, 0, 0), std::runtime_error);
    // Outside A the union does need B, which confirms that deepB really throws.
    EXPECT_THROW(Contains(unionNode, 5, 0, 0), std::runtime_error);
}
} // namespace csg_point_test_test
