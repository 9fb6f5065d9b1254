#pragma once

// Point tests against composite solids: a tree of QvvCsgNode records, each
// combining two operands (a primitive shape or a child node) with one of five
// Boolean operations. Every combination of operation and operand kinds has
// its own routine in QvCsgPointTestTable, found by the node's dispatch index
// (operation x 64 + kind B x 8 + kind A): one lookup and one call per node.
//
// The query point is truncated toward zero to integers first (NaN counts as
// 0, values beyond the int range are clamped), and every boundary is
// inclusive. Operand A is tested first; union skips B when the point is in
// A, subtraction and intersection when it is not, complement never reads B.
//
// A node is built only through its constructor, which throws
// std::invalid_argument for an operation outside 0 to 4, a kind outside 1 to
// 7 (so no node names an empty slot) or a node operand without a node.
// QvCsgNodeContains throws std::runtime_error for nesting deeper than
// kQvCsgMaxDepth, which also ends a node that is its own descendant. The
// routines write nothing but their locals: any number of threads may test
// nodes that nobody changes.

#include <array>
#include <cstdint>

enum : int32_t
{
    CSG_NONE = 0,
    CSG_SPHERE = 1,
    CSG_CAPSULE = 2,
    CSG_TAPERED_CAPSULE = 3,
    CSG_BOX = 4,
    CSG_HULL6 = 5,
    CSG_CYLINDER = 6, // a QvvCsgCapsf32 with flat ends
    CSG_NODE = 7,
};

enum : int32_t
{
    CSG_UNION = 0,
    CSG_SUBTRACT = 1,
    CSG_INTERSECT = 2,
    CSG_XOR = 3,
    CSG_COMPLEMENT = 4,
};

constexpr int32_t kQvCsgTableSize = 5 * 64;
constexpr int32_t kQvCsgMaxDepth = 64;

struct QvvCsgSphf32
{
    float centre[3];
    float radius;
};

// The direction is used as stored: unit length is the caller's.
struct QvvCsgCapsf32
{
    float start[3];
    float direction[3];
    float length;
    float radius;
};

struct QvvCsgTaperf32
{
    float start[3];
    float direction[3];
    float length;
    float startRadius;
    float endRadius;
};

// With flags bit 0 the box is centre + l0 axis[0] + l1 axis[1] + l2 axis[2]
// with |li| <= halfExtent[i] (a parallelepiped for skewed axes); without
// it, axis-aligned and the axes are not read.
struct QvvCsgBoxf32
{
    float centre[3];
    uint32_t flags;
    float axis[3][3];
    float halfExtent[3];
};

// Six planes nx, ny, nz, d; inside where nx x + ny y + nz z + d >= 0.
struct QvvCsgHull6f32
{
    float planes[6][4];
};

struct QvvCsgNode;

union QvvCsgOperand
{
    QvvCsgSphf32 sphere;
    QvvCsgCapsf32 capsule; // CSG_CAPSULE and CSG_CYLINDER
    QvvCsgTaperf32 taper;
    QvvCsgBoxf32 box;
    QvvCsgHull6f32 hull;
    const QvvCsgNode* node;
};

struct QvvCsgNode
{
    QvvCsgNode(int32_t operation, int32_t kindA, const QvvCsgOperand& operandA, int32_t kindB,
               const QvvCsgOperand& operandB);

    int32_t DispatchIndex() const { return m_dispatchIndex; }
    const QvvCsgOperand& A() const { return m_a; }
    const QvvCsgOperand& B() const { return m_b; }

private:
    int32_t m_dispatchIndex;
    QvvCsgOperand m_a;
    QvvCsgOperand m_b;
};

using QvCsgPointTest = bool (*)(const QvvCsgOperand* a, const QvvCsgOperand* b, float x, float y, float z);

// 245 routines; a slot whose kind A or kind B is 0 is null. The complement
// rows share one routine per kind A.
extern const std::array<QvCsgPointTest, kQvCsgTableSize> QvCsgPointTestTable;

bool QvCsgNodeContains(const QvvCsgNode& node, float x, float y, float z);

bool QvCsgCapsuleContains(const QvvCsgCapsf32& capsule, const int32_t point[3]);
bool QvCsgTaperedCapsuleContains(const QvvCsgTaperf32& taper, const int32_t point[3]);
bool QvCsgCylinderContains(const QvvCsgCapsf32& cylinder, const int32_t point[3]);
bool QvCsgHull6Contains(const QvvCsgHull6f32& hull, const int32_t point[3]);
// The point holds truncated integer values.
bool QvCsgBoxContains(const QvvCsgBoxf32& box, const float point[3]);
