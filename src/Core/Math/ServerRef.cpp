/*
 * Stores and loads the two reference types through one set of templates. Each template handles the
 * Guid itself and leaves the second member to a field policy, which supplies the binary read and
 * write, the text conversion and the child name. The one-line methods at the end join each type to
 * its policy.
 */
#include "Core/Math/ServerRef.h"

#include "Core/File/XFile.h"
#include "Core/XNode/XNode.h"

namespace ke
{
namespace
{
// The field each record carries after its Guid, in both forms.
struct NameField
{
    using Value = std::string;
    // This child name is part of the saved tree form; trees saved under another name would load
    // without the field.
    static constexpr const char* kChild = "name";

    static std::string Read(XFile& file)
    {
        std::string name;
        file.ReadPackedString(name);
        return name;
    }
    static void Write(XFile& file, const std::string& name) { file.WritePackedString(name); }
    static std::string ToText(const std::string& name) { return name; }
    static std::string FromText(const std::string& text) { return text; }
};

struct TypeField
{
    using Value = KEType;
    static constexpr const char* kChild = "type";

    static KEType Read(XFile& file) { return file.ReadUInt16(); }
    static void Write(XFile& file, KEType type) { file.WriteUInt16(type); }
    // The tree holds the registered name, while the binary form above holds the number itself, so
    // only the tree form survives a change of ids.
    static std::string ToText(KEType type) { return KETypeToName(type); }
    static KEType FromText(const std::string& text) { return KETypeFromName(text); }
};

// The record of both types: tag and version, the Guid, then the field. A
// load reads everything before it changes the value.
template <typename Field, typename R>
void LoadRecord(R& record, typename Field::Value& field, XFile& file)
{
    // The header is checked before the payload is read. The Guid and the field must then follow in
    // the order in which SaveRecord writes them, since the payload bytes carry no names.
    file.LoadTypeVer(R::kTag, R::kVersion);
    Guid loadedId;
    loadedId.LoadXFile(file);
    typename Field::Value loaded = Field::Read(file);
    // Nothing is assigned until every read has succeeded, so a throw above leaves the record
    // untouched.
    record.id = loadedId;
    field = std::move(loaded);
}

template <typename Field, typename R>
void SaveRecord(const R& record, const typename Field::Value& field, XFile& file)
{
    file.SaveTypeVer(R::kTag, R::kVersion);
    record.id.SaveXFile(file.data);
    Field::Write(file, field);
}

template <typename Field, typename R>
void SerialiseRecord(R& record, typename Field::Value& field, XNode& node)
{
    if (node.loading)
    {
        // Unlike the binary load, this one writes straight into the record, and each child is
        // optional: a node with only "id" changes the Guid and keeps the old field.
        if (XNode* child = node.FindChild("id"))
            record.id.XSer(*child);
        if (XNode* child = node.FindChild(Field::kChild))
            field = Field::FromText(child->value.GetText());
        return;
    }
    record.id.XSer(node.AddChild("id"));
    node.AddChild(Field::kChild).value.SetText(Field::ToText(field));
}
} // namespace

void ServerObject::LoadXFile(XFile& file) { LoadRecord<NameField>(*this, name, file); }
void ServerObject::SaveXFile(XFile& file) const { SaveRecord<NameField>(*this, name, file); }
void ServerObject::XSer(XNode& node) { SerialiseRecord<NameField>(*this, name, node); }

void ServerComponent::LoadXFile(XFile& file) { LoadRecord<TypeField>(*this, type, file); }
void ServerComponent::SaveXFile(XFile& file) const { SaveRecord<TypeField>(*this, type, file); }
void ServerComponent::XSer(XNode& node) { SerialiseRecord<TypeField>(*this, type, node); }
} // namespace ke
