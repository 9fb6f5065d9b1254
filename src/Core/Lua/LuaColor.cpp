// The Lua class "Color" (ke::Colorf). It declares Vec4 as its base, so
// every Vec4 parameter accepts a Color, read as (r, g, b, a).

#include "Core/Math/Vector.h"
#include "Core/Math/Color.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/LuaVectorChecks.h"

#include <fmt/format.h>

#include <tuple>

namespace ke
{
namespace
{
using Vec3 = TVector3<float>;
using Vec4 = TVector4<float>;

// One row per ready-made colour. LuaReg walks the rows twice, once to bind a property and once to
// write its doc line, so a new row needs no other change.
struct NamedColor
{
    const char* name;
    Colorf value;
    const char* description;
};

// About 0.251, the byte value 64 on the 0 to 1 scale, used for r, g and b of GreyDark alike.
constexpr float kGreyDark = 64.0f / 255.0f;

// The names become properties of the same class as r, g, b, a, hue, value and the rest, so a new
// name must not repeat one of those. The numbers in a description are typed by hand and must
// follow the value beside them.
const NamedColor kNamedColors[] = {
    {"Transparent", {0, 0, 0, 0}, "Static. Transparent (0, 0, 0, 0)."},
    {"White", {1, 1, 1, 1}, "Static. White (1, 1, 1, 1)."},
    {"Black", {0, 0, 0, 1}, "Static. Black (0, 0, 0, 1)."},
    {"Red", {1, 0, 0, 1}, "Static. Red (1, 0, 0, 1)."},
    {"RedLight", {1, 0.25f, 0.25f, 1}, "Static. Light red (1, 0.25, 0.25, 1)."},
    {"Green", {0, 1, 0, 1}, "Static. Green (0, 1, 0, 1)."},
    {"GreenLight", {0.25f, 1, 0.25f, 1}, "Static. Light green (0.25, 1, 0.25, 1)."},
    {"Blue", {0, 0, 1, 1}, "Static. Blue (0, 0, 1, 1)."},
    {"Yellow", {1, 1, 0, 1}, "Static. Yellow (1, 1, 0, 1)."},
    {"Magenta", {1, 0, 1, 1}, "Static. Magenta (1, 0, 1, 1)."},
    {"Cyan", {0, 1, 1, 1}, "Static. Cyan (0, 1, 1, 1)."},
    {"Orange", {1, 0.5f, 0, 1}, "Static. Orange (1, 0.5, 0, 1)."},
    {"OrangeLight", {1, 0.75f, 0.125f, 1}, "Static. Light orange (1, 0.75, 0.125, 1)."},
    {"Purple", {0.5f, 0, 1, 1}, "Static. Purple (0.5, 0, 1, 1)."},
    {"Brown", {0.5f, 0.25f, 0, 1}, "Static. Brown (0.5, 0.25, 0, 1)."},
    {"Pink", {1, 0.5f, 0.5f, 1}, "Static. Pink (1, 0.5, 0.5, 1)."},
    {"Grey", {0.5f, 0.5f, 0.5f, 1}, "Static. Grey (0.5, 0.5, 0.5, 1)."},
    {"GreyDark", {kGreyDark, kGreyDark, kGreyDark, 1}, "Static. Dark grey (64/255, 64/255, 64/255, 1)."},
};

} // namespace

void Colorf::LuaReg(lua::StateView lua)
{
    // The forms are told apart by the count and types of the arguments. Color(0.5) sets alpha to
    // 0.5 as well, Color(0.5, 1) is an opaque grey, and Color(1, 0, 0) fills in alpha 1. A Vec3
    // gives an opaque colour too, while four floats or a Vec4 set alpha as given.
    auto type = LuaRegisterTypedClass<Colorf>(
        lua, "Color", [] { return Colorf{}; }, [](float v) { return Colorf{v, v, v, v}; },
        [](float rgb, float a) { return Colorf{rgb, rgb, rgb, a}; },
        [](float r, float g, float b) { return Colorf{r, g, b, 1.0f}; },
        [](float r, float g, float b, float a) { return Colorf{r, g, b, a}; },
        // A Color passes as a Vec4 (its base) and is copied exactly.
        [](const Vec4& v) { return Colorf{v.x, v.y, v.z, v.w}; },
        [](const Vec3& v) { return Colorf{v.x, v.y, v.z, 1.0f}; },
        [](const Colori& color) { return Colorf::FromColori(color); });

    // The base conversion builds a new Vec4, so a function that changes its Vec4 argument does not
    // change the Color. r, g, b and a are bound as members and can be read and written; visible
    // and solid are worked out on each read and have no setter. FromHsl assigns a whole new Colorf
    // to the colour it is called on, so the old alpha is lost there.
    type.Base<Vec4>([](const Colorf& c) { return Vec4{c.r, c.g, c.b, c.a}; })
        .Property("r", &Colorf::r)
        .Property("g", &Colorf::g)
        .Property("b", &Colorf::b)
        .Property("a", &Colorf::a)
        .Property("visible", [](const Colorf& c) { return c.a > 0.0f; })
        .Property("solid", [](const Colorf& c) { return Colorf{c.r, c.g, c.b, 1.0f}; })
        .Property("hue", &Colorf::GetHue, &Colorf::SetHue)
        .Property("saturation", &Colorf::GetSaturation, &Colorf::SetSaturation)
        .Property("saturationHsl", &Colorf::GetSaturationHsl, &Colorf::SetSaturationHsl)
        .Property("lightness", &Colorf::GetLightness, &Colorf::SetLightness)
        .Property("value", &Colorf::GetValue, &Colorf::SetValue)
        .Function("Copy", [](Colorf& c) { return c; })
        .Function("FromHsv", &Colorf::FromHsv)
        .Function("ToHsv", [](Colorf& c) { return std::tuple(c.GetHue(), c.GetSaturation(), c.GetValue()); })
        .Function("FromHsl", [](Colorf& c, float h, float s, float l) { c = ColorHSL{h, s, l}.ToColorf(); })
        .Function("ToHsl",
                  [](Colorf& c) { return std::tuple(c.GetHue(), c.GetSaturationHsl(), c.GetLightness()); })
        .Function("ToHslT",
                  [](Colorf& c, lua_State* L) {
                      // Reserves no array slots and three named ones. The values are the three
                      // that ToHsl returns, put under keys instead of given as separate results.
                      lua::Table hsl = lua::Table::Create(L, 0, 3);
                      hsl.RawSet("h", c.GetHue());
                      hsl.RawSet("s", c.GetSaturationHsl());
                      hsl.RawSet("l", c.GetLightness());
                      return hsl;
                  })
        .Function("__tostring", [](const Colorf& c) { return fmt::format("Color({},{},{},{})", c.r, c.g, c.b, c.a); })
        .Function("__eq", [](const Colorf& a, const Colorf& b) { return a == b; });
    // Each read gives a new value, so a script that changes one changes no
    // other script's colour.
    for (const NamedColor& named : kNamedColors)
        type.Property(named.name, [value = named.value] { return value; });

    LuaDocClass doc("Color");
    // The first two rows stand for two or more of the constructors above, since an optional
    // argument covers the call with and without it: v with none or one float, alpha with three or
    // four.
    doc.AddConstructors({
        {"Color", {"v : float?"}, {}, "Creates a colour with all four components set to v (zero when omitted)."},
        {"Color", {"r : float", "g : float", "b : float", "a : float?"}, {}, "Creates a colour; alpha defaults to 1."},
        {"Color", {"rgb : float", "a : float"}, {}, "Creates a grey colour with the given alpha."},
        {"Color", {"v : Vec4"}, {}, "Creates a colour from the x, y, z and w of a Vec4."},
        {"Color", {"v : Vec3"}, {}, "Creates an opaque colour from the x, y and z of a Vec3."},
        {"Color", {"color : Color"}, {}, "Creates a colour from a byte colour."},
    });
    // A vector and not a braced list inside the call, because the rows of the named colours are
    // added in a loop below.
    std::vector<LuaDocProperty> properties = {
        {"r : float", "Red component (0.0 - 1.0)"},
        {"g : float", "Green component (0.0 - 1.0)"},
        {"b : float", "Blue component (0.0 - 1.0)"},
        {"a : float", "Alpha component (0.0 - 1.0)"},
        {"visible : bool : readonly", "Returns true if alpha is greater than 0.0"},
        {"solid : Color : readonly", "Returns a copy of the colour with alpha 1.0"},
        {"hue : float", "Hue (0.0 - 1.0), shared by HSL and HSV"},
        {"saturation : float", "HSV saturation (0.0 - 1.0)"},
        {"saturationHsl : float", "HSL saturation (0.0 - 1.0)"},
        {"lightness : float", "HSL lightness (0.0 - 1.0)"},
        {"value : float", "HSV value (0.0 - 1.0)"},
    };
    // White, for instance, gives the row "White : Color : readonly"; readonly matches the binding,
    // which registers a getter alone.
    for (const NamedColor& named : kNamedColors)
        properties.push_back({std::string(named.name) + " : Color : readonly", named.description});
    // The rows are handed over by move, so properties must not be read after this line.
    doc.AddProperties(std::move(properties));
    doc.AddFunctions({
        {"Copy", {}, {"Color"}, "Returns a copy of the colour."},
        {"FromHsv",
         {"h : float", "s : float", "v : float"},
         {},
         "Sets r, g and b from hue, saturation and value; alpha stays."},
        {"ToHsv", {}, {"h : number", "s : number", "v : number"}, "Returns hue, saturation and value."},
        {"FromHsl",
         {"h : float", "s : float", "l : float"},
         {},
         "Sets the colour from hue, saturation and lightness, alpha 1.0."},
        {"ToHsl", {}, {"h : number", "s : number", "l : number"}, "Returns hue, saturation and lightness."},
        {"ToHslT", {}, {"table"}, "Returns a table with the keys h, s and l."},
    });
    // Lua calls __eq just when both operands are userdata or both are tables, so comparing a Color
    // with a number gives false without reaching the binding.
    doc.AddOperators({
        {"__tostring", {"a : Color"}, {"string"}, "Returns a string representation of the colour."},
        {"__eq", {"a : Color", "b : Color"}, {"bool"}, "Checks if all four components are equal."},
    });
    doc.PushToLua(lua);
}
} // namespace ke
