#pragma once

// Pairs of bounds: a lower bound a and an upper bound b, in float and in
// signed 64-bit form. The UI widgets keep their value limits in them; the
// classes only hold and convert the bounds (nothing orders them, a may be
// greater than b).
//
// Binary form: a, then b, raw little-endian (8 bytes for Rangef, 16 for
// Rangei), without tag or version. Tree form: the children "a" and "b".

#include "Core/KEType/DataFwd.h"
#include "Core/Math/MathFwd.h"

#include <cstdint>

namespace ke
{
namespace lua
{
class StateView;
}

struct Rangef
{
    float a = 0.0f;
    float b = 0.0f;

    // Each bound truncated toward zero; a NaN bound, or one whose truncated
    // value lies outside the int64 range, gives the smallest int64.
    Rangei ToInt64Range() const;

    // Reads a, then b, checking the length before each: a short second
    // bound throws "XFile: File data load failed." with the read position
    // already past the first (the caller discards the value).
    void LoadXFile(XFile& file);
    void SaveXFile(XFile& file) const;
    // Floats are written widened to double; a missing child keeps its bound.
    void XSer(XNode& node);
};

struct Rangei
{
    int64_t a = 0;
    int64_t b = 0;

    // Each bound rounded to the nearest float.
    Rangef ToRange() const;

    void LoadXFile(XFile& file);
    void SaveXFile(XFile& file) const;
    void XSer(XNode& node);
};

// The Lua classes "Rangei" and then "Range" of the state, with their
// documentation records.
void LuaReg_Range(lua::StateView lua);
} // namespace ke
