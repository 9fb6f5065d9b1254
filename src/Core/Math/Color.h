#pragma once

// Colour value types.
//
// - ke::Colorf: four floats r, g, b, a; the script-visible "Color" and the
//   form most code uses. The nominal range is 0 to 1 but nothing clamps.
// - ke::Colori: four bytes r, g, b, a, the form of UI frames and widgets.
// - ke::ColorHSL: hue, saturation, lightness as floats; the hue is a
//   fraction of the full circle.
// All are (0, 0, 0, 0) by default.
//
// Binary form (XFile): Colorf its four floats, Colori its four bytes, both
// read in one piece (a short load throws "XFile: File data load failed."
// and changes nothing), ColorHSL its three floats. Tree form (XNode): the
// children "r", "g", "b", "a" (doubles for Colorf, 64-bit integers for
// Colori) and "h", "s", "l" (doubles); a missing child keeps its component.
//
// The HSV and HSL members of Colorf read and write r, g and b in place; the
// hue is shared by both models.

#include "Core/KEType/DataFwd.h"

#include <cstdint>
#include <iosfwd>

namespace ke
{
namespace lua
{
class StateView;
}

struct Colori
{
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    uint8_t a = 0;

    bool operator==(const Colori&) const = default;

    // Each byte becomes round((to - this) * t + this).
    void Lerp(const Colori& to, float t);
    // A copy whose alpha is alpha * f, truncated toward zero.
    Colori MulAlpha(float f) const;

    void SaveXFile(XFile& file) const;
    void LoadXFile(XFile& file);
    void XSer(XNode& node);
};

struct Colorf
{
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 0.0f;

    bool operator==(const Colorf&) const = default;

    // Each byte times the float nearest 1/255.
    static Colorf FromColori(const Colori& color);
    // Each component times 255, rounded half away from zero, of which the
    // low 8 bits are kept: components outside 0 to 1 wrap.
    Colori ToColori() const;

    // Hue (0 to 1), shared by HSV and HSL.
    float GetHue() const;
    void SetHue(float hue);
    // HSV.
    float GetSaturation() const;
    void SetSaturation(float saturation);
    float GetValue() const;
    void SetValue(float value);
    // Sets r, g and b; alpha stays.
    void FromHsv(float h, float s, float v);
    // HSL. Setting the lightness moves alpha too (see Color.cpp).
    float GetSaturationHsl() const;
    void SetSaturationHsl(float saturation);
    float GetLightness() const;
    void SetLightness(float lightness);

    void SaveXFile(XFile& file) const;
    void LoadXFile(XFile& file);
    void XSer(XNode& node);

    // The Lua class "Color" of the state, with its documentation record.
    static void LuaReg(lua::StateView lua);
};

struct ColorHSL
{
    float h = 0.0f;
    float s = 0.0f;
    float l = 0.0f;

    bool operator==(const ColorHSL&) const = default;

    // Alpha 1.0. The hue is not wrapped: below -1/6 the last sector's
    // formula applies.
    Colorf ToColorf() const;

    void SaveXFile(XFile& file) const;
    // Checks before each of the three values: a short read leaves the
    // values before the missing one consumed.
    void LoadXFile(XFile& file);
    void XSer(XNode& node);
};
// "Color(r, g, b, a)" with the bytes as numbers; "ColorHSL(h, s, l)".
std::ostream& operator<<(std::ostream& stream, const Colori& color);
std::ostream& operator<<(std::ostream& stream, const ColorHSL& color);
} // namespace ke
