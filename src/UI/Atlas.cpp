/*
 * Loads and saves an atlas in binary and tree form, and derives from the stored glyph records what
 * drawing and name lookup need. Both loaders read size and texture first, rebuild the glyph list
 * through AddGlyph, then call Prepare, which relies on all three. The name index holds plain
 * pointers into that list, so it is valid only until glyphs are dropped or renamed; Prepare must
 * run again after such a change.
 */
#include "UI/Atlas.h"

#include "Core/Asset/Asset.h"
#include "Core/File/XFile.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/XNode/XNode.h"
#include "UI/UIFont.h"
#include "UI/UIGlyph.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace ke::ui
{
namespace
{
constexpr uint16_t kAtlasVersion = 2;

// A glyph's margin on each side: for a distance-field glyph one more than
// half its pixel range (NaN counting as 0), else 1. Kept in a double, since
// the range comes from the atlas file and may be any float.
double GlyphMargin(const UIGlyph& glyph)
{
    // With pxRange 5 the half is trunc(-2.5) = -2, so the margin is 3.
    if (glyph.mode != 1)
        return 1;
    // A NaN differs from itself, so the self-comparison on the next line replaces it with 0 and
    // leaves a margin of 1.
    const float half = std::trunc(glyph.pxRange * -0.5F);
    return 1.0 - (half == half ? half : 0.0F);
}

// An extent padded by two margins, held to the int range.
int PaddedExtent(int extent, double margin)
{
    // The sum is made in double and clamped before the cast, because converting a double outside
    // the int range is undefined. An infinite margin thus ends at INT_MAX or INT_MIN.
    return static_cast<int>(std::clamp(extent + 2 * margin, double{INT_MIN}, double{INT_MAX}));
}
} // namespace

Atlas::Atlas() : texture("Texture") {}

Atlas::~Atlas() = default;

UIGlyph* Atlas::AddGlyph()
{
    // The list owns each glyph through a shared pointer, so the returned address stays good when
    // the vector grows. The new glyph is not found by name until Prepare runs.
    return glyphs.emplace_back(std::make_shared<UIGlyph>()).get();
}

void Atlas::Prepare()
{
    const renderer::Texture* const loaded = GetTexture();
    const float w = static_cast<float>(size.x);
    const float h = static_cast<float>(size.y);
    nameIndex.clear();
    for (const auto& glyph : glyphs)
    {
        glyph->texture = loaded;
        const double margin = GlyphMargin(*glyph);
        glyph->paddedSize = {PaddedExtent(glyph->size.x, margin), PaddedExtent(glyph->size.y, margin)};
        const auto& t = glyph->texCoords;
        const float m = static_cast<float>(margin);
        // In a 256 texel wide atlas, a left edge of 0.5 with margin 3 moves out to 0.5 - 3/256 =
        // 0.48828125.
        glyph->expandedRect = {t[0] - m / w, t[1] - m / h, t[2] + m / w, t[3] + m / h};
        glyph->insetRect = {t[0] + 1 / w, t[1] + 1 / h, t[2] - 1 / w, t[3] - 1 / h};
        // emplace leaves an existing key alone, so among glyphs of one name the first in the list
        // wins.
        nameIndex.emplace(glyph->name, glyph.get());
    }
}

UIGlyph* Atlas::FindGlyphByName(const std::string& name) const
{
    const auto found = nameIndex.find(name);
    return found == nameIndex.end() ? nullptr : found->second;
}

std::vector<UIGlyph*> Atlas::GetGlyphsOfFont(const UIFont& font) const
{
    // The name index keeps one glyph per name, so the whole list is scanned.
    std::vector<UIGlyph*> result;
    for (const auto& glyph : glyphs)
        if (glyph->name == font.name)
            result.push_back(glyph.get());
    return result;
}

const renderer::Texture* Atlas::GetTexture()
{
    Asset* const asset = texture.GetAsset();
    // The type is checked on the asset and again on its loaded object, since the static_cast below
    // checks nothing itself.
    if (!asset || asset->type != CoreTypeId::Texture || !asset->EnsureLoaded() ||
        asset->object.GetType() != CoreTypeId::Texture)
        return nullptr;
    return static_cast<const std::shared_ptr<renderer::Texture>*>(asset->object.GetObject())->get();
}

void Atlas::GetReferencedAssets(std::set<AssetLink>& links) const
{
    links.insert(texture);
}

uint64_t Atlas::MemorySize() const
{
    return sizeof(Atlas) + nameIndex.size() * (sizeof(std::string) + sizeof(UIGlyph*)) +
           glyphs.capacity() * sizeof(void*);
}

void Atlas::SaveXFile(XFile& file) const
{
    file.SaveTypeVer(kAtlasTypeId, kAtlasVersion);
    size.SaveXFile(file);
    texture.XSave(file);
    for (const auto& glyph : glyphs)
        glyph->Save(file);
    file.WriteUInt16(0);
    file.WriteUInt32(static_cast<uint32_t>(glyphNames.size()));
    for (const std::string& name : glyphNames)
        file.WritePackedString(name);
}

void Atlas::LoadXFile(XFile& file)
{
    const uint16_t version = file.LoadTypeVer(kAtlasTypeId, kAtlasVersion);
    size.LoadXFile(file);
    texture.XLoad(file);
    glyphs.clear();
    while (true)
    {
        const uint64_t at = file.pos;
        // The tag is only peeked at: for a glyph the position goes back, so that the glyph's own
        // Load reads the tag.
        if (file.ReadUInt16() != kUIGlyphTypeId)
            break;
        file.pos = at;
        AddGlyph()->Load(file);
    }
    Prepare();
    glyphNames.clear();
    // Records before version 2 carry no names, so the set stays empty.
    if (version < 2)
        return;
    const uint32_t count = file.ReadUInt32();
    std::string name;
    for (uint32_t i = 0; i < count; ++i)
    {
        file.ReadPackedString(name);
        glyphNames.insert(name);
    }
}

void Atlas::XSer(XNode& node)
{
    if (!node.loading)
    {
        size.XSer(node.AddChild("size"));
        texture.XSer(node.AddChild("texture"));
        XNode& list = node.AddChild("Glyphs");
        for (const auto& glyph : glyphs)
            glyph->XSer(list.AddChild("Glyph"));
        XNode& names = node.AddChild("GlyphNames");
        for (const std::string& name : glyphNames)
            names.AddChild("Name").value.SetText(name);
        return;
    }
    if (XNode* child = node.FindChild("size"))
        size.XSer(*child);
    if (XNode* child = node.FindChild("texture"))
        texture.XSer(*child);
    glyphs.clear();
    if (XNode* list = node.FindChild("Glyphs"))
        for (const auto& child : list->children)
            AddGlyph()->XSer(*child);
    Prepare();
    glyphNames.clear();
    if (XNode* names = node.FindChild("GlyphNames"))
        for (const auto& child : names->children)
            glyphNames.insert(child->value.GetText());
}
} // namespace ke::ui
