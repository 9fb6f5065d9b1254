#pragma once

// UIGlyph: one glyph of a UI atlas, a letter of a font (found by code point)
// or an icon (found by name). Metrics are font pixels at the font's base
// size; the image is a rectangle of the atlas in normalised coordinates.
// Mode 1 is a multi-channel signed-distance-field glyph whose field spans
// pxRange atlas pixels; mode 0 a plain image.
//
// The atlas fills the drawing fields (texture, padded size, expanded and
// inset rectangles) when it loads; they are never stored.
//
// Binary record, little-endian (Save writes version 3; Load accepts 0 to 3
// and leaves mode and pxRange as they were below 3):
//   u16 tag 315, u16 version, name (packed string), size (2 i32),
//   texCoords (4 f32: tu0, tv0, tu1, tv1), bearing (2 f32), advance (f32),
//   descendY (f32), codePoint (i32); v3: mode (u8), pxRange (f32).
// Load throws XFile's errors: "XFile: File data load failed." (cut),
// "XFile: LoadTypeVer: Serializable type mismatch." (tag),
// "XFile: LoadTypeVer: Serializable version mismatch." (above 3).
//
// Tree form: "name", "size", "texCoords" (a rectangle: x, y the first
// corner, xx, yy the second), "bearing", "advance", "descendY",
// "codePoint", "mode", "pxRange". A key is written only when its field
// differs from the default (empty, zero), and an absent key loads the
// default. A number that is not finite throws "<key> is not a finite
// number: <text>".

#include "Core/KEType/CoreTypeIds.h"
#include "Core/Math/Vector.h"

#include <array>
#include <cstdint>
#include <string>

class XNode;

namespace ke
{
class XFile;
namespace renderer
{
class Texture;
}
} // namespace ke

namespace ke::ui
{
inline constexpr uint16_t kUIGlyphTypeId = CoreTypeId::UIGlyph;

struct UIGlyph
{
    void Save(XFile& file) const;
    void Load(XFile& file);
    void XSer(XNode& node);

    std::string name;
    TVector2<int> size{};
    std::array<float, 4> texCoords{};
    TVector2<int> paddedSize{};
    std::array<float, 4> expandedRect{};
    std::array<float, 4> insetRect{};
    uint8_t mode = 0;
    float pxRange = 0;
    TVector2<float> bearing{};
    float advance = 0;
    float descendY = 0;
    int32_t codePoint = 0;
    const renderer::Texture* texture = nullptr;
};
} // namespace ke::ui
