#pragma once

// The tree-form steps the renderer's records share: the keyed field steps of
// the XNode tree, and asset links stored the same way.

#include "Core/Asset/AssetLink.h"
#include "Core/XNode/XNodeFields.h"

namespace ke::renderer::detail
{
using ke::XSerBoolField;
using ke::XSerEnumField;
using ke::XSerFloatField;

inline void XSerLinkField(XNode& node, const char* key, AssetLink& link)
{
    if (node.loading)
    {
        if (XNode* child = node.FindChild(key))
            link.XSer(*child);
        return;
    }
    link.XSer(node.AddChild(key));
}
} // namespace ke::renderer::detail
