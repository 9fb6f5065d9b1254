#pragma once

// Axis-aligned rectangles given by two corner points: p1 (documented as the
// bottom-left point) and p2 (the top-right one), in float and in 32-bit int
// coordinates. Nothing keeps the corners in order; IsValid reports a
// rectangle whose p1 lies above or to the right of p2, nothing corrects it.
// The float class is the full one (size, overlap and containment tests,
// moving, clamping); the int class has the corners, the size and the
// validity test.
//
// Binary form (both classes): p1 as 8 bytes (x then y), then p2 as 8 bytes,
// little-endian, without tag or version. Tree form: the children "x", "y"
// (p1) and "xx", "yy" (p2).

#include "Core/KEType/DataFwd.h"
#include "Core/Math/Vector.h"

namespace ke
{
namespace lua
{
class StateView;
}

struct Rectf
{
    TVector2<float> p1;
    TVector2<float> p2;

    // p2 - p1, per component.
    TVector2<float> Size() const;
    float SizeX() const { return p2.x - p1.x; }
    float SizeY() const { return p2.y - p1.y; }
    // Inclusive: a rectangle of zero width or height is valid. False when a
    // compared coordinate is NaN.
    bool IsValid() const { return p2.x >= p1.x && p2.y >= p1.y; }
    // Strict: rectangles that only share an edge or a corner do not overlap.
    bool Overlaps(const Rectf& other) const;
    // Inclusive: a rectangle is inside itself.
    bool Inside(const Rectf& other) const;
    void MoveX(float x);
    void MoveY(float y);
    void Move(const TVector2<float>& offset);
    // Moves the centre onto `center`, keeping the size.
    void MoveTo(const TVector2<float>& center);
    // Raises each component of the point to p1, then lowers it to p2 (the
    // upper bound wins for a reversed rectangle); NaN stays NaN.
    void ClampPoint(TVector2<float>& point) const;

    // Reads p1, then p2, checking the length before each: a short p2 throws
    // "XFile: File data load failed." with the read position already past
    // p1 (the caller discards the value).
    void LoadXFile(XFile& file);
    void SaveXFile(XFile& file) const;
    // Coordinates are written widened to double; a missing child keeps its
    // coordinate.
    void XSer(XNode& node);
};

struct Recti
{
    TVector2<int> p1;
    TVector2<int> p2;

    // Differences wrap around in 32 bits.
    TVector2<int> Size() const;
    int SizeX() const;
    int SizeY() const;
    // Strict, unlike the float class: p2 must lie right of and above p1.
    bool IsValid() const { return p2.x > p1.x && p2.y > p1.y; }

    void LoadXFile(XFile& file);
    void SaveXFile(XFile& file) const;
    // Coordinates are written as 64-bit integers and read back keeping the
    // low 32 bits.
    void XSer(XNode& node);
};

// The Lua classes "Rect" and then "Recti" of the state, with their
// documentation records. The Vec2 and Vec2i classes must be bound first.
void LuaReg_Rect(lua::StateView lua);
} // namespace ke
