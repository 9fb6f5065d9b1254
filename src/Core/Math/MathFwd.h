#pragma once

// Forward declarations of the math value types, for headers that name them
// without needing their definitions: the vectors (Core/Math/Vector.h) and
// matrices (Core/Math/Matrix.h) at global scope; the quaternion
// (Core/Math/Quaternion.h) with its float alias, the rectangles
// (Core/Math/Rect.h), the ranges (Core/Math/Range.h) and the colours
// (Core/Math/Color.h) in ke. A file that uses a value includes its header.

template <typename T>
struct TVector2;
template <typename T>
struct TVector3;
template <typename T>
struct TVector4;

template <typename T>
struct TMatrix3;
template <typename T>
struct TMatrix3x4;
template <typename T>
struct TMatrix4;
using TMatrix4d = TMatrix4<double>;

namespace ke
{
template <typename T>
struct TQuaternion;
using Quatf = TQuaternion<float>;

struct Rectf;
struct Recti;
struct Rangef;
struct Rangei;
struct Colori;
struct Colorf;
} // namespace ke
