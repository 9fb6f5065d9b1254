/*
 * Binds each math, colour, rectangle and range class, and Guid, to its core id through
 * RegisterMathValue, which takes the stored forms from the class's own members.
 * RegisterCoreTypeOps calls it once, among its other registrations. The entries do not depend on
 * each other's order, but each id may appear only once.
 */
#include "Core/Lua/CoreTypesInternal.h"

#include "Core/KEType/CoreTypeIds.h"
#include "Core/Math/Matrix.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Range.h"
#include "Core/Math/Rect.h"
#include "Core/Math/Vector.h"
#include "Core/Math/Color.h"
#include "Core/KEAny/Guid.h"
#include "Core/Script/LuaVectorChecks.h"

namespace ke::ketype::detail
{
void RegisterCoreMathTypeOps()
{
    RegisterMathValue<TVector2<int>>(CoreTypeId::Vec2i);
    RegisterMathValue<TVector2<float>>(CoreTypeId::Vec2f);
    RegisterMathValue<TVector2<double>>(CoreTypeId::Vec2d);
    RegisterMathValue<TVector2<unsigned int>>(CoreTypeId::Vec2ui);
    RegisterMathValue<TVector2<bool>>(CoreTypeId::Vec2b);
    RegisterMathValue<TVector3<int>>(CoreTypeId::Vec3i);
    RegisterMathValue<TVector3<float>>(CoreTypeId::Vec3f);
    RegisterMathValue<TVector3<double>>(CoreTypeId::Vec3d);
    RegisterMathValue<TVector3<unsigned int>>(CoreTypeId::Vec3ui);
    RegisterMathValue<TVector3<bool>>(CoreTypeId::Vec3b);
    RegisterMathValue<TVector4<int>>(CoreTypeId::Vec4i);
    RegisterMathValue<TVector4<float>>(CoreTypeId::Vec4f);
    RegisterMathValue<TVector4<double>>(CoreTypeId::Vec4d);
    RegisterMathValue<TVector4<unsigned int>>(CoreTypeId::Vec4ui);
    RegisterMathValue<TVector4<bool>>(CoreTypeId::Vec4b);
    RegisterMathValue<Colori>(CoreTypeId::Colori);
    // The float variant owns the id without a suffix: Colorf is Color, and below Rectf is Rect and
    // Rangef is Range.
    RegisterMathValue<Colorf>(CoreTypeId::Color);
    RegisterMathValue<ColorHSL>(CoreTypeId::ColorHSL);
    RegisterMathValue<Recti>(CoreTypeId::Recti);
    RegisterMathValue<Rectf>(CoreTypeId::Rect);
    RegisterMathValue<Rangei>(CoreTypeId::Rangei);
    RegisterMathValue<Rangef>(CoreTypeId::Range);
    RegisterMathValue<Guid>(CoreTypeId::Guid);
    // Mat3, Mat4 and Quat are float too, with a d marking double; the 3x4 matrices carry a suffix
    // for both.
    RegisterMathValue<TMatrix3<float>>(CoreTypeId::Mat3);
    RegisterMathValue<TMatrix3x4<float>>(CoreTypeId::Mat3x4f);
    RegisterMathValue<TMatrix3x4<double>>(CoreTypeId::Mat3x4d);
    RegisterMathValue<TMatrix3<double>>(CoreTypeId::Mat3d);
    RegisterMathValue<TMatrix4<float>>(CoreTypeId::Mat4);
    RegisterMathValue<TMatrix4<double>>(CoreTypeId::Mat4d);
    RegisterMathValue<TQuaternion<float>>(CoreTypeId::Quat);
}
} // namespace ke::ketype::detail
