#pragma once

// The tree-form steps of records stored one keyed child per field: a field
// loads from its child when the child is there (a missing key keeps the
// field) and is always written when saving. Enums go by their registered
// names.

#include "Core/KEType/KEType.h"
#include "Core/XNode/XNode.h"

#include <cstdint>
#include <string_view>

namespace ke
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

// A number that a record needs as a real value, from a loaded child: its
// value as a double that is finite and within the float range, narrowed.
// Anything else (NaN, an infinity, a number too large for a float or for a
// double, a text that is no number) throws std::runtime_error "{field} is
// not a finite number: {text}" (the text escaped as peer text).
float ReadFiniteFloat(const XNode& child, std::string_view field);

// Written as a double, read back as ReadFiniteFloat reads it: for records
// whose loaders report a refused value.
inline void XSerFiniteFloatField(XNode& node, const char* key, float& field)
{
    if (node.loading)
    {
        if (const XNode* child = node.FindChild(key))
            field = ReadFiniteFloat(*child, key);
        return;
    }
    node.AddChild(key).value.SetDouble(field);
}

// Written as a 64-bit integer, read back truncated to 32 bits.
inline void XSerUInt32Field(XNode& node, const char* key, uint32_t& field)
{
    if (node.loading)
    {
        if (XNode* child = node.FindChild(key))
            field = static_cast<uint32_t>(child->value.GetInt64());
        return;
    }
    node.AddChild(key).value.SetInt64(field);
}
} // namespace ke
