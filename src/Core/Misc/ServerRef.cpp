/*
 * Stores two small records in a tagged, versioned binary form and in a tree form. Binary loading
 * must read the fields in the order saving wrote them, as nothing between them marks where one
 * ends. One tree method serves both directions, steered by node.loading.
 */
#include "Core/Misc/ServerRef.h"

#include "Core/File/XFile.h"
#include "Core/XNode/XNode.h"

namespace ke
{
void ServerObject::LoadXFile(XFile& file)
{
    file.LoadTypeVer(kTag, kVersion);
    // Read into locals and assigned after the last read, so a read that throws leaves the object
    // unchanged.
    Guid loadedId;
    loadedId.LoadXFile(file);
    std::string loadedName;
    file.ReadPackedString(loadedName);
    id = loadedId;
    name = std::move(loadedName);
}

void ServerObject::SaveXFile(XFile& file) const
{
    file.SaveTypeVer(kTag, kVersion);
    id.SaveXFile(file.data);
    file.WritePackedString(name);
}

void ServerObject::XSer(XNode& node)
{
    if (node.loading)
    {
        // A missing child leaves its field as it was.
        if (XNode* child = node.FindChild("id"))
            id.XSer(*child);
        if (XNode* child = node.FindChild("name"))
            name = child->value.GetText();
        return;
    }
    id.XSer(node.AddChild("id"));
    node.AddChild("name").value.SetText(name);
}

void ServerComponent::LoadXFile(XFile& file)
{
    file.LoadTypeVer(kTag, kVersion);
    Guid loadedId;
    loadedId.LoadXFile(file);
    const uint16_t loadedType = file.ReadUInt16();
    id = loadedId;
    type = loadedType;
}

void ServerComponent::SaveXFile(XFile& file) const
{
    file.SaveTypeVer(kTag, kVersion);
    id.SaveXFile(file.data);
    file.WriteUInt16(type);
}

void ServerComponent::XSer(XNode& node)
{
    if (node.loading)
    {
        if (XNode* child = node.FindChild("id"))
            id.XSer(*child);
        // The tree holds the type's name, the binary form its 16-bit number.
        if (XNode* child = node.FindChild("type"))
            type = KETypeFromName(child->value.GetText().c_str());
        return;
    }
    id.XSer(node.AddChild("id"));
    node.AddChild("type").value.SetText(KETypeToName(type));
}
} // namespace ke
