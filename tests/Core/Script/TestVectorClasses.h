#pragma once

// Minimal Lua classes Vec2, Vec3, Vec4 and Color for the tests of the
// vector and colour rules: constructors from components and the component
// properties. Color declares Vec4 as its base, as the program's Color does.

#include "Core/Script/LuaVectorChecks.h"

namespace ke::test
{
struct TestVec2
{
    float x = 0.0f;
    float y = 0.0f;
};

inline void BindTestVectorClasses(ke::lua::StateView state)
{
    using Vec3 = TVector3<float>;
    using Vec4 = TVector4<float>;
    state.NewUsertype<TestVec2>("Vec2")
        .Constructors([](float x, float y) { return TestVec2{x, y}; })
        .Property("x", &TestVec2::x)
        .Property("y", &TestVec2::y);
    state.NewUsertype<Vec3>("Vec3")
        .Constructors([](float x, float y, float z) { return Vec3{x, y, z}; })
        .Property("x", &Vec3::x)
        .Property("y", &Vec3::y)
        .Property("z", &Vec3::z);
    state.NewUsertype<Vec4>("Vec4")
        .Constructors([](float x, float y, float z, float w) { return Vec4{x, y, z, w}; })
        .Property("x", &Vec4::x)
        .Property("w", &Vec4::w);
    state.NewUsertype<ke::Colorf>("Color")
        .Constructors([](float r, float g, float b, float a) { return ke::Colorf{r, g, b, a}; })
        .Base<Vec4>([](const ke::Colorf& c) { return Vec4{c.r, c.g, c.b, c.a}; })
        .Property("r", &ke::Colorf::r)
        .Property("a", &ke::Colorf::a);
}
} // namespace ke::test
