#pragma once

// Atlas: the description of a UI atlas texture, the one texture that holds
// every letter, icon and frame piece that the UI draws. It keeps the pixel
// size, a link to the texture asset, the glyph records in stored order and
// the sorted icon names offered to scripts. Prepare readies the glyphs for
// drawing: each gets the texture and its padded size and expanded and inset
// rectangles, and the name index finds the first glyph of each name.
//
// Margin of a glyph: 1 - trunc(pxRange * -0.5) atlas pixels for a
// distance-field glyph (mode 1), 1 for any other. Padded size = size + 2
// margins; expanded rectangle = texCoords grown by the margin, inset
// rectangle = texCoords shrunk by one texel, both in texels of the atlas
// size.
//
// Binary record (Save writes version 2; Load accepts 0 to 2), little-endian:
//   u16 tag 317, u16 version, size (2 i32), the texture link's record, the
//   glyph records (each with its own tag 315), u16 0 as the end (a reader
//   stops at the first u16 that is not 315 and consumes it); v2: u32 name
//   count, the names as packed strings in ascending byte order.
// Load runs Prepare after the glyphs and throws XFile's errors: "XFile: File
// data load failed." (cut), "XFile: LoadTypeVer: Serializable type
// mismatch." (tag), "XFile: LoadTypeVer: Serializable version mismatch."
// (above 2).
//
// Tree form: "size", "texture", "Glyphs" (one child per glyph),
// "GlyphNames" (one child per name, the name as its text). Loading keeps
// size and texture when absent, replaces the glyphs and the names, and runs
// Prepare. Saving writes all four keys.
//
// Main thread only.

#include "Core/Asset/AssetLink.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/Math/Vector.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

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
struct UIGlyph;
class UIFont;

inline constexpr uint16_t kAtlasTypeId = CoreTypeId::Atlas;

class Atlas
{
public:
    Atlas();
    ~Atlas();

    void SaveXFile(XFile& file) const;
    void LoadXFile(XFile& file);
    void XSer(XNode& node);

    void Prepare();
    UIGlyph* AddGlyph();
    // The first glyph of that name; null when there is none.
    UIGlyph* FindGlyphByName(const std::string& name) const;
    // Every glyph named as the font, in atlas order.
    std::vector<UIGlyph*> GetGlyphsOfFont(const UIFont& font) const;
    // The texture asset's loaded object; null unless the link resolves to a
    // Texture asset that loads.
    const renderer::Texture* GetTexture();
    // The object, one name-index entry per name and one pointer per slot
    // of the glyph list's capacity.
    uint64_t MemorySize() const;
    // The registry's referenced assets: the texture link.
    void GetReferencedAssets(std::set<AssetLink>& links) const;

    TVector2<int> size{};
    std::vector<std::shared_ptr<UIGlyph>> glyphs;
    AssetLink texture;
    std::set<std::string> glyphNames;

private:
    std::map<std::string, UIGlyph*> nameIndex;
};
} // namespace ke::ui
