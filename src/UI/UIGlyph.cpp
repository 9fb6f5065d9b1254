/*
 * Stores the lasting fields of an atlas glyph as a binary record or a node tree. Save and Load
 * depend on an identical field order, since the record has no field names. XSer handles both
 * directions through small helpers that skip zero values on saving and restore zero for a missing
 * key on loading.
 */
#include "UI/UIGlyph.h"

#include "Core/File/XFile.h"
#include "Core/Math/Rect.h"
#include "Core/XNode/XNode.h"
#include "Core/XNode/XNodeFields.h"

namespace ke::ui
{
namespace
{
constexpr uint16_t kGlyphVersion = 3;

template <typename T>
void XSerVec2(XNode& node, const char* key, TVector2<T>& field)
{
    if (node.loading)
    {
        // Cleared before the lookup, so a missing key gives zero and not the value of an earlier
        // load.
        field = {};
        if (XNode* child = node.FindChild(key))
            field.XSer(*child);
        return;
    }
    if (field != TVector2<T>{})
        field.XSer(node.AddChild(key));
}

void XSerFloat(XNode& node, const char* key, float& field)
{
    if (node.loading)
    {
        const XNode* child = node.FindChild(key);
        field = child ? ReadFiniteFloat(*child, key) : 0;
        return;
    }
    if (field != 0)
        node.AddChild(key).value.SetDouble(field);
}

// The value comes in as a 64-bit copy and goes back through the callback, because the fields
// served are narrower and could not bind to one int64_t reference.
void XSerInt(XNode& node, const char* key, int64_t value, const auto& store)
{
    if (node.loading)
    {
        const XNode* child = node.FindChild(key);
        store(child ? child->value.GetInt64() : 0);
        return;
    }
    if (value != 0)
        node.AddChild(key).value.SetInt64(value);
}
} // namespace

void UIGlyph::Save(XFile& file) const
{
    file.SaveTypeVer(kUIGlyphTypeId, kGlyphVersion);
    file.WritePackedString(name);
    size.SaveXFile(file);
    for (const float t : texCoords)
        file.WriteFloat(t);
    bearing.SaveXFile(file);
    file.WriteFloat(advance);
    file.WriteFloat(descendY);
    // The cast keeps the bits, so a negative code point comes back unchanged through ReadInt32 in
    // Load.
    file.WriteUInt32(static_cast<uint32_t>(codePoint));
    file.WriteUInt8(mode);
    file.WriteFloat(pxRange);
}

void UIGlyph::Load(XFile& file)
{
    const uint16_t version = file.LoadTypeVer(kUIGlyphTypeId, kGlyphVersion);
    file.ReadPackedString(name);
    size.LoadXFile(file);
    for (float& t : texCoords)
        t = file.ReadFloat();
    bearing.LoadXFile(file);
    advance = file.ReadFloat();
    descendY = file.ReadFloat();
    codePoint = file.ReadInt32();
    if (version >= 3)
    {
        mode = file.ReadUInt8();
        pxRange = file.ReadFloat();
    }
}

void UIGlyph::XSer(XNode& node)
{
    if (node.loading)
    {
        const XNode* child = node.FindChild("name");
        name = child ? child->value.GetText() : std::string();
    }
    else if (!name.empty())
        node.AddChild("name").value.SetText(name);
    XSerVec2(node, "size", size);
    // A stand-by rectangle gives the four coordinates their tree layout: filled from texCoords for
    // saving, cleared and copied back for loading.
    Rectf rect{{texCoords[0], texCoords[1]}, {texCoords[2], texCoords[3]}};
    if (node.loading)
    {
        rect = {};
        if (XNode* child = node.FindChild("texCoords"))
            rect.XSer(*child);
        texCoords = {rect.p1.x, rect.p1.y, rect.p2.x, rect.p2.y};
    }
    else if (texCoords != std::array<float, 4>{})
        rect.XSer(node.AddChild("texCoords"));
    XSerVec2(node, "bearing", bearing);
    XSerFloat(node, "advance", advance);
    XSerFloat(node, "descendY", descendY);
    XSerInt(node, "codePoint", codePoint, [&](int64_t v) { codePoint = static_cast<int32_t>(v); });
    XSerInt(node, "mode", mode, [&](int64_t v) { mode = static_cast<uint8_t>(v); });
    XSerFloat(node, "pxRange", pxRange);
}
} // namespace ke::ui
