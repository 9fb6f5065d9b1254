/*
 * Converts colours between bytes, floats, HSV and HSL, edits single HSV or HSL properties in
 * place, and serialises the three colour types. The Colorf getters and setters start from the
 * largest and smallest of r, g and b and hold no hue or saturation of their own, so a colour that
 * turns grey loses both. SetHue, FromHsv and ColorHSL::ToColorf split the hue circle into six
 * sectors through SectorOf. Narrowing to bytes goes through LowByte, which wraps instead of
 * clamping, and the save and load methods share the component templates.
 */
#include "Core/Math/Color.h"

#include "Core/File/XFile.h"
#include "Core/XNode/XNode.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <type_traits>

namespace ke
{
namespace
{
constexpr float kOneThird = 1.0f / 3.0f;
constexpr float kTwoThirds = 2.0f / 3.0f;
constexpr float kByteToUnit = 1.0f / 255.0f;

// The low 8 bits of the integer part of a float. NaN and magnitudes beyond
// the 64-bit range, which have no integer part to keep, give 0.
uint8_t LowByte(float value)
{
    constexpr float kLimit = 9223372036854775808.0f; // 2^63
    // Converting a float outside the int64_t range is undefined, so it is stopped here; the
    // negated test also catches NaN. Values within range wrap: 300.7 gives 44 and -1 gives 255.
    if (!(value > -kLimit && value < kLimit))
        return 0;
    return static_cast<uint8_t>(static_cast<int64_t>(value));
}

// x limited to 0..1; NaN gives 0.
float ClampUnit(float x)
{
    if (x > 1.0f)
        return 1.0f;
    return x > 0.0f ? x : 0.0f;
}

struct Extremes
{
    float mx;
    float mn;
};

Extremes ExtremesOf(const Colorf& c)
{
    // Alpha takes no part. The maximum is an exact copy of one channel, which is why GetHue can
    // compare with ==.
    return {std::max(c.r, std::max(c.g, c.b)), std::min(c.r, std::min(c.g, c.b))};
}

// The HSL denominator of the saturation.
float HslDenominator(float sum)
{
    return sum < 1.0f ? sum : 2.0f - sum;
}

// The rgb of one hue sector of the HSL scheme, from the sector's lower and
// upper values p and q and the offset f into the sector. Sectors outside
// 0 to 4 take the last sector's formula.
void SetSector(Colorf& c, float sector, float p, float q, float f)
{
    // Callers pass f already multiplied by q - p, so p + f climbs from p to q across a sector and
    // q - f falls from q to p.
    if (sector == 0.0f)
        c = {q, p + f, p, c.a};
    else if (sector == 1.0f)
        c = {q - f, q, p, c.a};
    else if (sector == 2.0f)
        c = {p, q, p + f, c.a};
    else if (sector == 3.0f)
        c = {p, q - f, q, c.a};
    else if (sector == 4.0f)
        c = {p + f, p, q, c.a};
    else
        c = {q, p, q - f, c.a};
}

// The integer part of 6h (toward zero), at most 5, kept as a float so that
// any hue has one.
float SectorOf(float sixH)
{
    const float sector = std::trunc(sixH);
    // The cap matters for hue 1: 6h is 6, the sector stays 5 and the offset becomes a full 1,
    // which ends on the same red as hue 0.
    return sector > 5.0f ? 5.0f : sector;
}

template <typename T>
void SerialiseChild(XNode& node, const char* name, T& component)
{
    if (!node.loading)
    {
        if constexpr (std::is_same_v<T, uint8_t>)
            node.AddChild(name).value.SetInt64(component);
        else
            node.AddChild(name).value.SetDouble(component);
        return;
    }
    // A missing child leaves the component as it was.
    if (const XNode* child = node.FindChild(name))
    {
        if constexpr (std::is_same_v<T, uint8_t>)
            component = static_cast<uint8_t>(child->value.GetInt64());
        else
            component = static_cast<float>(child->value.GetDouble());
    }
}

// The binary and tree forms shared by Colori and Colorf: the four components
// r, g, b, a in order, raw in the binary form, one child each in the tree.
template <typename C>
void SaveComponents(const C& color, XFile& file)
{
    // Written without a tag or version, unlike CameraProjection, so the reader must already know
    // which colour type comes next.
    const decltype(C::r) components[] = {color.r, color.g, color.b, color.a};
    file.WriteRaw(components, sizeof components);
}

template <typename C>
void LoadComponents(C& color, XFile& file)
{
    // Read into a local array first, so a read that throws leaves the colour unchanged.
    decltype(C::r) components[4];
    file.ReadRaw(components, sizeof components);
    color = {components[0], components[1], components[2], components[3]};
}

template <typename C>
void SerialiseComponents(C& color, XNode& node)
{
    SerialiseChild(node, "r", color.r);
    SerialiseChild(node, "g", color.g);
    SerialiseChild(node, "b", color.b);
    SerialiseChild(node, "a", color.a);
}
} // namespace

// Colori ----------------------------------------------------------------------

void Colori::Lerp(const Colori& to, float t)
{
    const auto step = [t](uint8_t from, uint8_t target) {
        const float start = static_cast<float>(from);
        // Halves round away from zero: from 10 to 21 at t = 0.5 gives 15.5 and so 16. A t outside
        // 0..1 can wrap: from 200 to 250 at t = 2 gives 300, stored as 44.
        return LowByte(std::round((static_cast<float>(target) - start) * t + start));
    };
    r = step(r, to.r);
    g = step(g, to.g);
    b = step(b, to.b);
    a = step(a, to.a);
}

Colori Colori::MulAlpha(float f) const
{
    Colori out = *this;
    // Truncates where Lerp rounds: 255 * 0.5 gives 127. A product above 255 wraps, so 200 * 2
    // gives 144.
    out.a = LowByte(static_cast<float>(a) * f);
    return out;
}

void Colori::SaveXFile(XFile& file) const { SaveComponents(*this, file); }
void Colori::LoadXFile(XFile& file) { LoadComponents(*this, file); }
void Colori::XSer(XNode& node) { SerialiseComponents(*this, node); }

// Colorf ----------------------------------------------------------------------

Colorf Colorf::FromColori(const Colori& color)
{
    return {color.r * kByteToUnit, color.g * kByteToUnit, color.b * kByteToUnit, color.a * kByteToUnit};
}

Colori Colorf::ToColori() const
{
    // Rounding absorbs the float error of FromColori, so a byte survives the round trip.
    // Components are not clamped: 2.0 gives 510, stored as 254.
    const auto byte = [](float c) { return LowByte(std::round(c * 255.0f)); };
    return {byte(r), byte(g), byte(b), byte(a)};
}

float Colorf::GetHue() const
{
    const auto [mx, mn] = ExtremesOf(*this);
    const float delta = mx - mn;
    // Greys have no hue; they report 0, and the division below is avoided.
    if (delta == 0.0f)
        return 0.0f;
    const float k = 1.0f / (6.0f * delta);
    if (mx == r)
    {
        const float hue = (g - b) * k;
        // Hues just below red come out negative and are moved up a full turn: (1, 0, 0.5) gives
        // -0.083 and so 0.917.
        return g < b ? hue + 1.0f : hue;
    }
    if (mx == g)
        return (b - r) * k + kOneThird;
    return (r - g) * k + kTwoThirds;
}

void Colorf::SetHue(float hue)
{
    const float x = ClampUnit(hue);
    const auto [mx, mn] = ExtremesOf(*this);
    const float delta = mx - mn;
    const float lightness = (mx + mn) / 2.0f;
    // q - p equals delta, so the spread between the channels is kept. For a grey delta is 0 and
    // the result is the same grey, whatever the hue.
    const float q = delta + lightness - delta * lightness;
    const float p = lightness - delta * lightness;
    const float sector = SectorOf(6.0f * x);
    SetSector(*this, sector, p, q, (6.0f * x - sector) * delta);
}

float Colorf::GetSaturation() const
{
    const auto [mx, mn] = ExtremesOf(*this);
    return mx == 0.0f ? 0.0f : (mx - mn) / mx;
}

void Colorf::SetSaturation(float saturation)
{
    const auto [mx, mn] = ExtremesOf(*this);
    if (mx == 0.0f)
        return;
    const float current = (mx - mn) / mx;
    // A grey has no direction to saturate in, so it stays as it is, as black does above.
    if (current == 0.0f)
        return;
    // Scales each channel's distance from the maximum, which itself stays put, so the HSV value is
    // kept. (1, 0.5, 0.5) set to saturation 1 has k = 2 and becomes (1, 0, 0).
    const float k = saturation / current;
    r = (r - mx) * k + mx;
    g = (g - mx) * k + mx;
    b = (b - mx) * k + mx;
}

float Colorf::GetValue() const
{
    return ExtremesOf(*this).mx;
}

void Colorf::SetValue(float value)
{
    const float mx = ExtremesOf(*this).mx;
    // Black has no ratio between its channels to scale, so it becomes a grey. Setting the value to
    // 0 and back up therefore loses the colour.
    if (mx == 0.0f)
    {
        r = g = b = value;
        return;
    }
    const float k = value / mx;
    r *= k;
    g *= k;
    b *= k;
}

void Colorf::FromHsv(float h, float s, float v)
{
    if (s == 0.0f)
    {
        r = g = b = v;
        return;
    }
    // Only the hue is clamped; s and v are used as given, and alpha keeps its present value.
    const float sixH = 6.0f * ClampUnit(h);
    const float sector = SectorOf(sixH);
    const float f = sixH - sector;
    // p is the lowest channel, q falls and t rises across a sector. For h = 0.25, s = 1, v = 1 the
    // sector is 1 and f is 0.5, which gives (0.5, 1, 0).
    const float p = (1.0f - s) * v;
    const float q = (1.0f - f * s) * v;
    const float t = (1.0f - (1.0f - f) * s) * v;
    if (sector == 0.0f)
        *this = {v, t, p, a};
    else if (sector == 1.0f)
        *this = {q, v, p, a};
    else if (sector == 2.0f)
        *this = {p, v, t, a};
    else if (sector == 3.0f)
        *this = {p, q, v, a};
    else if (sector == 4.0f)
        *this = {t, p, v, a};
    else
        *this = {v, p, q, a};
}

float Colorf::GetSaturationHsl() const
{
    const auto [mx, mn] = ExtremesOf(*this);
    const float delta = mx - mn;
    // Differs from GetSaturation: (1, 0.5, 0.5) has delta 0.5 and sum 1.5, so the denominator is
    // 0.5 and the result 1, where the HSV saturation is 0.5.
    return delta == 0.0f ? 0.0f : delta / HslDenominator(mx + mn);
}

void Colorf::SetSaturationHsl(float saturation)
{
    const auto [mx, mn] = ExtremesOf(*this);
    const float delta = mx - mn;
    if (delta == 0.0f)
        return;
    const float lightness = (mx + mn) / 2.0f;
    // The wanted saturation divided by the current one. Scaling about the lightness keeps the sum
    // of maximum and minimum: (0.75, 0.5, 0.25) set to 1 has k = 2 and becomes (1, 0.5, 0).
    const float k = HslDenominator(mx + mn) * saturation / delta;
    r = (r - lightness) * k + lightness;
    g = (g - lightness) * k + lightness;
    b = (b - lightness) * k + lightness;
}

float Colorf::GetLightness() const
{
    const auto [mx, mn] = ExtremesOf(*this);
    return (mx + mn) * 0.5f;
}

// Lightening moves every channel, alpha included, toward 1; darkening
// scales r, g and b down and moves alpha up by the same factor.
void Colorf::SetLightness(float lightness)
{
    const auto [mx, mn] = ExtremesOf(*this);
    const float current = (mx + mn) / 2.0f;
    // Returning here keeps 1 - current above zero in the next branch. Alpha is not touched on this
    // path.
    if (lightness >= 1.0f)
    {
        r = g = b = 1.0f;
        return;
    }
    if (lightness > current)
    {
        // The share of the remaining way to 1: from 0.25 to 0.625 gives 0.375 / 0.75 = 0.5, so
        // (0.5, 0.5, 0) becomes (0.75, 0.75, 0.5).
        const float t = (lightness - current) / (1.0f - current);
        for (float* c : {&r, &g, &b, &a})
            *c = (1.0f - *c) * t + *c;
        return;
    }
    if (current > 0.0f)
    {
        // Halving the lightness gives k = 0.5: r, g and b are halved and an alpha of 0.5 rises to
        // 0.75. An equal lightness gives k = 0 and changes nothing.
        const float k = 1.0f - lightness / current;
        for (float* c : {&r, &g, &b})
            *c = *c - *c * k;
        a = a + (1.0f - a) * k;
    }
}

void Colorf::SaveXFile(XFile& file) const { SaveComponents(*this, file); }
void Colorf::LoadXFile(XFile& file) { LoadComponents(*this, file); }
void Colorf::XSer(XNode& node) { SerialiseComponents(*this, node); }

// ColorHSL --------------------------------------------------------------------

Colorf ColorHSL::ToColorf() const
{
    Colorf out{l, l, l, 1.0f};
    if (s == 0.0f)
        return out;
    // q and p lie equally far above and below l. With l = 0.75 and s = 0.5, q is 0.875 and p is
    // 0.625.
    const float q = l <= 0.5f ? (1.0f + s) * l : l + s - l * s;
    const float p = 2.0f * l - q;
    // Expects h in 0..1: unlike SetHue and FromHsv, this does not clamp it.
    const float sector = SectorOf(6.0f * h);
    SetSector(out, sector, p, q, (6.0f * h - sector) * (q - p));
    return out;
}

void ColorHSL::SaveXFile(XFile& file) const
{
    file.WriteFloat(h);
    file.WriteFloat(s);
    file.WriteFloat(l);
}

void ColorHSL::LoadXFile(XFile& file)
{
    // All three are read before the assignment, so a failed read leaves the colour whole.
    const float hue = file.ReadFloat();
    const float saturation = file.ReadFloat();
    const float lightness = file.ReadFloat();
    *this = {hue, saturation, lightness};
}

void ColorHSL::XSer(XNode& node)
{
    SerialiseChild(node, "h", h);
    SerialiseChild(node, "s", s);
    SerialiseChild(node, "l", l);
}

std::ostream& operator<<(std::ostream& stream, const Colori& color)
{
    // A uint8_t would be streamed as a character, so each component is widened to print as a
    // number.
    return stream << "Color(" << unsigned{color.r} << ", " << unsigned{color.g} << ", " << unsigned{color.b} << ", "
                  << unsigned{color.a} << ')';
}

std::ostream& operator<<(std::ostream& stream, const ColorHSL& color)
{
    return stream << "ColorHSL(" << color.h << ", " << color.s << ", " << color.l << ')';
}
} // namespace ke
