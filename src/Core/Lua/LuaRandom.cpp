// The global table "Random". Every function takes its arguments with or
// without the table in front (Random.OnSphere(2) and Random:OnSphere(2)): a
// leading argument that is no parameter is the table, and is ignored.

#include "Core/Math/Quaternion.h"
#include "Core/Math/Vector.h"
#include "Core/Math/Random.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaVectorChecks.h"

// The draws in a box given as a script value, which only the Lua side has.
namespace ke::Random
{
namespace
{
struct BoxValue
{
    bool posed = false;
    TVector3<float> pos;
    Quatf rot;
    TVector3<float> size;
};

BoxValue ReadBox(const lua::Reference& value)
{
    BoxValue box;
    if (value.Is<TVector3<float>>())
    {
        box.size = value.As<TVector3<float>>();
        return box;
    }
    const auto fields = value.As<lua::Table>();
    box.posed = true;
    box.pos = fields.Get<TVector3<float>>("pos");
    box.rot = fields.Get<Quatf>("rot");
    box.size = fields.Get<TVector3<float>>("size");
    return box;
}

TVector3<float> Place(const BoxValue& box, const TVector3<float>& point)
{
    if (!box.posed)
        return point;
    const TVector3<float> turned = QuatRotateVector(box.rot, point);
    return {turned.x + box.pos.x, turned.y + box.pos.y, turned.z + box.pos.z};
}
} // namespace

TVector3<float> OnBox(const lua::Reference& dimsOrBox)
{
    const BoxValue box = ReadBox(dimsOrBox);
    return Place(box, OnBoxDims(box.size));
}

TVector3<float> InBox(const lua::Reference& dimsOrBox)
{
    const BoxValue box = ReadBox(dimsOrBox);
    return Place(box, InBoxDims(box.size));
}
} // namespace ke::Random

namespace ke
{
namespace
{
using Vec3 = TVector3<float>;
using lua::Reference;

// The forms of a function with an optional number: (), (number), (self),
// (self, number). A single argument that is no number is the table.
template <typename Draw, typename DrawDefault>
void SetWithOptionalNumber(const lua::Table& table, const std::string& name, Draw draw, DrawDefault drawDefault)
{
    table.SetFunction(
        name, [drawDefault] { return drawDefault(); }, [draw](float value) { return draw(value); },
        [drawDefault](Reference) { return drawDefault(); }, [draw](Reference, float value) { return draw(value); });
}

template <typename Draw>
void SetWithBox(const lua::Table& table, const std::string& name, Draw draw)
{
    table.SetFunction(
        name, [draw](Reference dimsOrBox) { return draw(dimsOrBox); },
        [draw](Reference, Reference dimsOrBox) { return draw(dimsOrBox); });
}

void SetWithDiameter(const lua::Table& table, const std::string& name, Vec3 (*draw)(float))
{
    SetWithOptionalNumber(table, name, draw, [draw] { return draw(1.0f); });
}
} // namespace

void LuaReg_Random(lua::StateView lua)
{
    const lua::Table random = lua.CreateTable(0, 8);
    SetWithOptionalNumber(random, "Quat", &Random::QuatLimited, &Random::QuatAny);
    SetWithDiameter(random, "OnSphere", &Random::OnSphere);
    SetWithDiameter(random, "InSphere", &Random::InSphere);
    SetWithDiameter(random, "OnCircle", &Random::OnCircle);
    SetWithDiameter(random, "InCircle", &Random::InCircle);
    random.SetFunction(
        "Vec3", [] { return Random::UnitCube(); }, [](Reference) { return Random::UnitCube(); });
    SetWithBox(random, "OnBox", &Random::OnBox);
    SetWithBox(random, "InBox", &Random::InBox);
    lua.Set("Random", random);

    // The texts are whole literals: GCC 12 reports a std::string plus a C
    // string here as a copy past the string's end (a false -Warray-bounds).
    LuaDocClass doc("Random");
    doc.AddFunctions({
        {"Quat",
         {"maxAngle : float?"},
         {"Quat"},
         "Random rotation. With maxAngle (degrees) limits the rotation magnitude; omit for a fully uniform "
         "rotation."},
        {"OnSphere",
         {"diameter : float?"},
         {"Vec3"},
         "Random point on the surface of a sphere. diameter defaults to 1."},
        {"InSphere",
         {"diameter : float?"},
         {"Vec3"},
         "Random point inside a sphere (uniform by volume). diameter defaults to 1."},
        {"OnCircle",
         {"diameter : float?"},
         {"Vec3"},
         "Random point on a circle in the XZ plane. diameter defaults to 1."},
        {"InCircle",
         {"diameter : float?"},
         {"Vec3"},
         "Random point inside a circle in the XZ plane (uniform by area). diameter defaults to 1."},
        {"Vec3", {}, {"Vec3"}, "Random point in the unit cube [-0.5, 0.5] on each axis."},
        {"OnBox", {"dimsOrBox : Vec3|Box"}, {"Vec3"}, "Random point on the surface of a box. "
         "Pass a Vec3 of centered dimensions, or a Box (uses its pos/rot/size)."},
        {"InBox", {"dimsOrBox : Vec3|Box"}, {"Vec3"}, "Random point inside a box. "
         "Pass a Vec3 of centered dimensions, or a Box (uses its pos/rot/size)."},
    });
    doc.PushToLua(lua);
}
} // namespace ke
