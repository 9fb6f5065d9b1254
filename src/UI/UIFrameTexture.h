#pragma once

// UIFrameTexture: the texture setting of a panel: a texture asset, a tint
// and how the texture fills the frame.
//
// Binary record (Save writes version 3; Load accepts 0 to 3, leaving what
// an older version lacks as it was), little-endian: u16 tag 324, u16
// version; v2: scaleMode (u8); v3: the texture link's own record. The tint
// is not stored. Load throws XFile's errors: "XFile: File data load
// failed." (cut), "XFile: LoadTypeVer: Serializable type mismatch." (tag),
// "XFile: LoadTypeVer: Serializable version mismatch." (above 3).
//
// Tree form, keys in this order: "Colori" (written when the tint is not
// opaque white; absent loads white), "ScaleMode" (by its registered name,
// written when not "Stretch"; absent loads "Stretch"; an unknown name is
// logged and keeps the field), "Texture" (always written; absent keeps the
// link). Main thread only.

#include "Core/Asset/AssetLink.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/Math/Color.h"
#include "UI/UIFrame.h"

namespace ke::ui
{
inline constexpr uint16_t kUIFrameTextureTypeId = CoreTypeId::UIFrameTexture;

struct UIFrameTexture
{
    UIFrameTexture();

    void Save(XFile& file) const;
    void Load(XFile& file);
    void XSer(XNode& node);

    AssetLink texture;
    Colori color{255, 255, 255, 255};
    UITextureScaleMode scaleMode = UITextureScaleMode::Stretch;
};
} // namespace ke::ui
