#pragma once

// Vector value types: plain components, zero by default. Their operations,
// serialisers and Lua classes are added where they are needed.

template <typename T>
struct TVector3
{
    T x{};
    T y{};
    T z{};
};

template <typename T>
struct TVector4
{
    T x{};
    T y{};
    T z{};
    T w{};
};
