/*
 * Keeps the texture setting of a panel in two stored forms, a binary record and a node tree. Save
 * and Load walk the same fields in the same order, and the version that Load reads decides how far
 * it goes. XSer runs both ways, with node.loading choosing the direction; saving leaves out the
 * default tint and mode, and loading puts those defaults back.
 */
#include "UI/UIFrameTexture.h"

#include "Core/File/XFile.h"
#include "Core/KEType/KEType.h"
#include "Core/XNode/XNode.h"
#include "UI/UITypes.h"

namespace ke::ui
{
namespace
{
constexpr uint16_t kFrameTextureVersion = 3;
constexpr Colori kWhite{255, 255, 255, 255};
} // namespace

UIFrameTexture::UIFrameTexture() : texture("Texture") {}

void UIFrameTexture::Save(XFile& file) const
{
    file.SaveTypeVer(kUIFrameTextureTypeId, kFrameTextureVersion);
    file.WriteUInt8(static_cast<uint8_t>(scaleMode));
    texture.XSave(file);
}

void UIFrameTexture::Load(XFile& file)
{
    const uint16_t version = file.LoadTypeVer(kUIFrameTextureTypeId, kFrameTextureVersion);
    // A mode byte that the enum lacks (a damaged file) keeps the mode, as an
    // unknown name does in the tree form.
    if (version >= 2)
        if (const uint8_t mode = file.ReadUInt8(); mode <= static_cast<uint8_t>(UITextureScaleMode::FrameStretch))
            scaleMode = static_cast<UITextureScaleMode>(mode);
    // A version 2 record ends after the mode byte; reading a link there would take bytes that
    // belong to whatever follows.
    if (version >= 3)
        texture.XLoad(file);
}

void UIFrameTexture::XSer(XNode& node)
{
    if (!node.loading)
    {
        if (color != kWhite)
            color.XSer(node.AddChild("Colori"));
        if (scaleMode != UITextureScaleMode::Stretch)
            node.AddChild("ScaleMode")
                .value.SetText(
                    XNode::EnumToStringKEType(LookupUIEnumTypeId<UITextureScaleMode>(), WidenEnumValue(scaleMode)));
        texture.XSer(node.AddChild("Texture"));
        return;
    }
    // White goes in before the key is looked up, so loading over a used object does not keep its
    // old tint.
    color = kWhite;
    if (XNode* child = node.FindChild("Colori"))
        color.XSer(*child);
    if (XNode* child = node.FindChild("ScaleMode"))
        node.StringToEnum(scaleMode, child->value.GetText().c_str());
    else
        scaleMode = UITextureScaleMode::Stretch;
    if (XNode* child = node.FindChild("Texture"))
        texture.XSer(*child);
}
} // namespace ke::ui
