/*
 * Implements the geometry and the storage of rectangles held as two corners. Both classes share
 * the corner templates for the binary and tree forms, and overloads on the coordinate type pick
 * the float or integer conversion. The geometry works on the corners as they are and does not
 * reorder them.
 */
#include "Core/Math/Rect.h"

#include "Core/File/XFile.h"
#include "Core/XNode/XNode.h"
#include "Core/XNode/XNodeFields.h"

#include <cstdint>

namespace ke
{
namespace
{
// The two corners as two 8-byte units, the same bytes for both classes.
template <typename Point>
void LoadCorners(XFile& file, Point& p1, Point& p2)
{
    static_assert(sizeof(Point) == 8, "a corner is two 32-bit components");
    // Both corners are read into locals first, so a failure on the second leaves the rectangle as
    // it was.
    Point first;
    file.ReadRaw(&first, sizeof first);
    Point second;
    file.ReadRaw(&second, sizeof second);
    p1 = first;
    p2 = second;
}

template <typename Point>
void SaveCorners(XFile& file, const Point& p1, const Point& p2)
{
    file.WriteRaw(&p1, sizeof p1);
    file.WriteRaw(&p2, sizeof p2);
}

int WrappingDifference(int a, int b)
{
    // Signed overflow is undefined, so the subtraction is done in unsigned arithmetic: 2147483647
    // minus -1 gives -2147483648.
    return static_cast<int>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// A coordinate past the float range would load as an infinity, which no
// saved tree can hold again: it is refused (a runtime error), as every
// other float field of a tree is.
void LoadCoordinate(XNode& node, const char* name, float& out)
{
    if (XNode* child = node.FindChild(name))
        out = ReadFiniteFloat(*child, name);
}

void LoadCoordinate(XNode& node, const char* name, int& out)
{
    // Going through uint32_t keeps the low 32 bits of the stored number: 4294967297 loads as 1,
    // and -1 stays -1.
    if (XNode* child = node.FindChild(name))
        out = static_cast<int>(static_cast<uint32_t>(child->value.GetInt64()));
}

void SaveCoordinate(XNode& node, const char* name, float value)
{
    node.AddChild(name).value.SetDouble(value);
}

void SaveCoordinate(XNode& node, const char* name, int value)
{
    node.AddChild(name).value.SetInt64(value);
}

template <typename Point>
void SerializeCorners(XNode& node, Point& p1, Point& p2)
{
    if (node.loading)
    {
        // Coordinates are stored one by one, so when a later one is refused, those before it have
        // already changed.
        LoadCoordinate(node, "x", p1.x);
        LoadCoordinate(node, "y", p1.y);
        LoadCoordinate(node, "xx", p2.x);
        LoadCoordinate(node, "yy", p2.y);
        return;
    }
    SaveCoordinate(node, "x", p1.x);
    SaveCoordinate(node, "y", p1.y);
    SaveCoordinate(node, "xx", p2.x);
    SaveCoordinate(node, "yy", p2.y);
}
} // namespace

TVector2<float> Rectf::Size() const
{
    return TVector2<float>{SizeX(), SizeY()};
}

bool Rectf::Overlaps(const Rectf& other) const
{
    // The rectangles are apart if one ends at or before the start of the other on either axis.
    // With x spans 0 to 2 and 2 to 4, the test 2 >= 2 holds and there is no overlap.
    return !(p1.x >= other.p2.x || other.p1.x >= p2.x || p1.y >= other.p2.y || other.p1.y >= p2.y);
}

bool Rectf::Inside(const Rectf& other) const
{
    return p1.x >= other.p1.x && other.p2.x >= p2.x && p1.y >= other.p1.y && other.p2.y >= p2.y;
}

void Rectf::MoveX(float x)
{
    p1.x += x;
    p2.x += x;
}

void Rectf::MoveY(float y)
{
    p1.y += y;
    p2.y += y;
}

void Rectf::Move(const TVector2<float>& offset)
{
    MoveX(offset.x);
    MoveY(offset.y);
}

void Rectf::MoveTo(const TVector2<float>& center)
{
    // The shift is the distance from the present centre to the new one: x bounds 2 and 6 with a
    // target of 10 give 6, and become 8 and 12.
    const float dx = center.x - (p1.x + p2.x) * 0.5f;
    const float dy = center.y - (p1.y + p2.y) * 0.5f;
    MoveX(dx);
    MoveY(dy);
}

void Rectf::ClampPoint(TVector2<float>& point) const
{
    // The order of the two tests matters for reversed corners: with p1.x = 5 and p2.x = 1, a point
    // at 3 is raised to 5, then lowered to 1.
    if (point.x < p1.x)
        point.x = p1.x;
    if (point.x > p2.x)
        point.x = p2.x;
    if (point.y < p1.y)
        point.y = p1.y;
    if (point.y > p2.y)
        point.y = p2.y;
}

void Rectf::LoadXFile(XFile& file)
{
    LoadCorners(file, p1, p2);
}

void Rectf::SaveXFile(XFile& file) const
{
    SaveCorners(file, p1, p2);
}

void Rectf::XSer(XNode& node)
{
    SerializeCorners(node, p1, p2);
}

TVector2<int> Recti::Size() const
{
    return TVector2<int>{SizeX(), SizeY()};
}

int Recti::SizeX() const
{
    return WrappingDifference(p2.x, p1.x);
}

int Recti::SizeY() const
{
    return WrappingDifference(p2.y, p1.y);
}

void Recti::LoadXFile(XFile& file)
{
    LoadCorners(file, p1, p2);
}

void Recti::SaveXFile(XFile& file) const
{
    SaveCorners(file, p1, p2);
}

void Recti::XSer(XNode& node)
{
    SerializeCorners(node, p1, p2);
}
} // namespace ke
