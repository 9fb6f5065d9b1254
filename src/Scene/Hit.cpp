/*
 * Saves, loads and edits a collision hit, and registers the value names of two scene enums. The
 * binary pair XSave and XLoad depends on position, so both must walk the fields in one order. XSer
 * serves both directions of the tree form, with node.loading choosing between them. In both forms
 * the three flags come before the optional parts, because they decide whether normal, colour and
 * material are present.
 */
#include "Scene/Hit.h"

#include "Scene/Collision.h"

#include "Core/File/XFile.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/XNode/XNode.h"
#include "Core/XNode/XNodeFields.h"
#include "Scene/Object.h"

#include <stdexcept>

namespace ke::scene
{
namespace
{
// A field in a child node of its own; a missing child keeps the field.
template <typename T>
void SerChild(XNode& node, const char* key, T& field)
{
    if (!node.loading)
        field.XSer(node.AddChild(key));
    else if (XNode* child = node.FindChild(key))
        field.XSer(*child);
}
} // namespace

bool RegisterSceneEnum(KEType id)
{
    if (id == CoreTypeId::PhysSimEventType)
    {
        KETypeRegisterEnum<PhysSimEventType>(CoreTypeId::PhysSimEventType, "Unspecified", PhysSimEventType::Unspecified,
                                             "Impulse", PhysSimEventType::Impulse, "Force", PhysSimEventType::Force);
        return true;
    }
    if (id != CoreTypeId::HitType)
        return false;
    KETypeRegisterEnum<HitType>(CoreTypeId::HitType, "Invalid", HitType::Invalid, "StaticCommon", HitType::StaticCommon,
                                "StaticTmp", HitType::StaticTmp, "ObjectVoxel", HitType::ObjectVoxel);
    return true;
}

void Hit::XSave(XFile& file) const
{
    // The version goes first because XLoad needs it to choose the colour layout.
    file.SaveTypeVer(kTag, kVersion);
    pos.SaveXFile(file);
    file.WriteFloat(distance);
    obj.XSave(file);
    file.WriteUInt8(static_cast<uint8_t>(type));
    file.WriteBool(hasNormal);
    file.WriteBool(hasColor);
    file.WriteBool(hasMaterial);
    if (hasNormal)
        normal.SaveXFile(file);
    if (hasColor)
        color.SaveXFile(file);
    if (hasMaterial)
        file.WriteString(material);
}

void Hit::XLoad(XFile& file)
{
    const uint16_t version = file.LoadTypeVer(kTag, kVersion);
    // Parts whose flag is clear keep the defaults of this fresh Hit, so an earlier normal, colour
    // or material does not survive a load.
    Hit loaded;
    loaded.pos.LoadXFile(file);
    loaded.distance = file.ReadFloat();
    loaded.obj.XLoad(file);
    loaded.type = static_cast<HitType>(file.ReadUInt8());
    loaded.hasNormal = file.ReadBool();
    loaded.hasColor = file.ReadBool();
    loaded.hasMaterial = file.ReadBool();
    if (loaded.hasNormal)
        loaded.normal.LoadXFile(file);
    if (loaded.hasColor)
    {
        // Older records hold three floats here; reading a fourth would take bytes of the material
        // that may follow and shift the rest.
        if (version >= 2)
            loaded.color.LoadXFile(file);
        else
        {
            loaded.color.r = file.ReadFloat();
            loaded.color.g = file.ReadFloat();
            loaded.color.b = file.ReadFloat();
            loaded.color.a = 1.0f;
        }
    }
    if (loaded.hasMaterial)
        file.ReadString(loaded.material);
    *this = std::move(loaded);
}

void Hit::XSer(XNode& node)
{
    SerChild(node, "Pos", pos);
    XSerFloatField(node, "Distance", distance);
    SerChild(node, "Object", obj);
    XSerEnumField(node, "HitType", type);
    // When loading, the flags must be read before the tests below. Unlike XLoad this works in
    // place, so a part whose flag is clear keeps its earlier value.
    XSerBoolField(node, "HasNormal", hasNormal);
    XSerBoolField(node, "HasColor", hasColor);
    XSerBoolField(node, "HasMaterial", hasMaterial);
    if (hasNormal)
        SerChild(node, "Normal", normal);
    if (hasColor)
        SerChild(node, "Color", color);
    if (!hasMaterial)
        return;
    if (!node.loading)
        node.AddChild("Material").value.SetText(material);
    else if (XNode* child = node.FindChild("Material"))
        material = child->value.GetText();
}
void Hit::LuaSetObject(const std::shared_ptr<Object>& object)
{
    // Null is tested first, so it skips the check and reaches the clearing branch below.
    if (object && object->IsDestroyed())
        throw std::runtime_error("Hit::LuaSetObject - can't set destroyed object");
    obj = object ? ObjectLink(object) : ObjectLink();
}
} // namespace ke::scene
