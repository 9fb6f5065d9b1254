#pragma once

// The tree-form steps the renderer's resource records share: one keyed child
// per field, loaded when the child is there (a missing key keeps the field)
// and always written when saving. Enums go by their registered names.

#include "Core/Asset/AssetLink.h"
#include "Core/KEType/KEType.h"
#include "Core/XNode/XNode.h"

namespace ke::renderer::detail
{
template <typename E>
void XSerEnumField(XNode& node, const char* key, E& field)
{
    if (node.loading)
    {
        if (XNode* child = node.FindChild(key))
            node.StringToEnum(field, child->value.GetText().c_str());
        return;
    }
    node.AddChild(key).value.SetText(XNode::EnumToStringKEType(KETypeOf<E>(), WidenEnumValue(field)));
}

inline void XSerBoolField(XNode& node, const char* key, bool& field)
{
    if (node.loading)
    {
        if (XNode* child = node.FindChild(key))
            field = child->value.GetBool();
        return;
    }
    node.AddChild(key).value.SetBool(field);
}

// Written as a double, read as a double and narrowed.
inline void XSerFloatField(XNode& node, const char* key, float& field)
{
    if (node.loading)
    {
        if (XNode* child = node.FindChild(key))
            field = static_cast<float>(child->value.GetDouble());
        return;
    }
    node.AddChild(key).value.SetDouble(field);
}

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
