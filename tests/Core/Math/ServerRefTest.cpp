/*
 * Checks how ServerObject and ServerComponent are stored and which error a bad record gives. A
 * binary record is a tag, a version, a Guid and then a name or a type id; loading checks them in
 * that order, so the first failing step decides the message. The tree form holds the Guid as text
 * and the component type as a name, so an id without a name does not survive a round trip.
 */
#include "Core/Math/ServerRef.h"

#include "Core/File/XFile.h"
#include "Core/XNode/XNode.h"
#include "Support/Thrown.h"
#include "Support/XNodeTrees.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace
{
using ke::test::ThrownMessage;
using ke::Guid;
using ke::ServerComponent;
using ke::ServerObject;
using ke::XFile;

// Both halves have distinct bytes, so swapped halves or a changed byte order show up in the
// expected dumps.
const Guid kId{0x0123456789abcdefull, 0xfedcba9876543210ull};
// An id that the program's name table leaves unnamed.
constexpr KEType kUnnamedId = 1281;

using ke::test::SetLoading;

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // Bytes are taken as unsigned, since a negative char would index before the digit table. For
    // example, 0x9a gives 9 and then a.
    for (unsigned char byte : bytes)
        text += {digits[byte >> 4], digits[byte & 15]};
    return text;
}

TEST(ServerRefTest, BinaryRecordsAreTagVersionGuidAndPayload)
{
    XFile file;
    ServerObject{kId, "Cube"}.SaveXFile(file);
    // Numbers are little-endian: tag 0x009a, then version 1. The Guid's second half precedes its
    // first, and the name follows a one-byte length of 4.
    EXPECT_EQ(Hex(file.data), "9a000100" "1032547698badcfe" "efcdab8967452301" "04" "43756265");

    XFile component;
    ServerComponent{kId, 706}.SaveXFile(component);
    // The type is two bytes: c2 02 is 0x02c2, or 706.
    EXPECT_EQ(Hex(component.data), "9b000100" "1032547698badcfe" "efcdab8967452301" "c202");

    ServerObject object;
    object.LoadXFile(file);
    EXPECT_EQ(object.id, kId);
    EXPECT_EQ(object.name, "Cube");
    ServerComponent loaded;
    loaded.LoadXFile(component);
    EXPECT_EQ(loaded.id, kId);
    EXPECT_EQ(loaded.type, 706);

    // A long name takes the 32-bit length form.
    XFile longName;
    ServerObject{kId, std::string(300, 'n')}.SaveXFile(longName);
    ServerObject longBack;
    longBack.LoadXFile(longName);
    EXPECT_EQ(longBack.name.size(), 300u);
}

TEST(ServerRefTest, LoadingRefusesForeignAndShortRecordsInStepOrder)
{
    XFile component;
    ServerComponent{kId, 706}.SaveXFile(component);
    ServerObject object{kId, "keep"};
    EXPECT_EQ(ThrownMessage([&] { object.LoadXFile(component); }), "XFile: LoadTypeVer: Serializable type mismatch.");

    // The record ends after its header, so getting the version message shows that the check comes
    // before any payload read.
    XFile version2;
    version2.SaveTypeVer(ServerObject::kTag, 2);
    EXPECT_EQ(ThrownMessage([&] { ServerObject{}.LoadXFile(version2); }),
              "XFile: LoadTypeVer: Serializable version mismatch.");

    // Version 0 still loads.
    XFile version0;
    version0.SaveTypeVer(ServerComponent::kTag, 0);
    kId.SaveXFile(version0.data);
    version0.WriteUInt16(12);
    ServerComponent old;
    old.LoadXFile(version0);
    EXPECT_EQ(old.type, 12);

    // Cut short in the Guid: the read stops after tag and version, and the
    // value keeps its fields.
    XFile full;
    ServerObject{kId, "Cube"}.SaveXFile(full);
    // Ten bytes are the 4-byte header and 6 of the Guid's 16.
    XFile cut(full.data.data(), 10);
    EXPECT_EQ(ThrownMessage([&] { object.LoadXFile(cut); }), "XFile: File data load failed.");
    EXPECT_EQ(cut.pos, 4u);
    EXPECT_EQ(object.name, "keep");

    // A short record with a wrong tag reports the tag.
    XFile wrongTagOnly;
    wrongTagOnly.WriteUInt16(ServerComponent::kTag);
    EXPECT_EQ(ThrownMessage([&] { ServerObject{}.LoadXFile(wrongTagOnly); }),
              "XFile: LoadTypeVer: Serializable type mismatch.");

    // Drops one byte of the two-byte type, the last field.
    XFile noType(component.data.data(), component.data.size() - 1);
    EXPECT_EQ(ThrownMessage([&] { ServerComponent{}.LoadXFile(noType); }), "XFile: File data load failed.");
}

TEST(ServerRefTest, TreeFormCarriesGuidTextAndTypeName)
{
    KETypeInitNameMaps();
    XNode saved;
    saved.Clear(false);
    ServerComponent{kId, 706}.XSer(saved);
    ASSERT_EQ(saved.children.size(), 2u);
    EXPECT_EQ(saved.children[0]->name, "id");
    // The text gives the first half first, unlike the binary form.
    EXPECT_EQ(saved.children[0]->value.GetText(), "0123456789abcdeffedcba9876543210");
    EXPECT_EQ(saved.children[1]->name, "type");
    EXPECT_EQ(saved.children[1]->value.GetText(), "VoxelData");
    SetLoading(saved);
    ServerComponent back;
    back.XSer(saved);
    EXPECT_EQ(back.id, kId);
    EXPECT_EQ(back.type, 706);

    XNode unnamed;
    unnamed.Clear(false);
    ServerComponent{kId, kUnnamedId}.XSer(unnamed);
    EXPECT_EQ(unnamed.children[1]->value.GetText(), "Invalid");
    SetLoading(unnamed);
    // Starts at 5 so that the 0 read back from "Invalid" is seen to replace it.
    ServerComponent unnamedBack{{}, 5};
    unnamedBack.XSer(unnamed);
    EXPECT_EQ(unnamedBack.type, 0);

    XNode object;
    object.Clear(false);
    ServerObject{kId, "Cube"}.XSer(object);
    SetLoading(object);
    ServerObject objectBack;
    objectBack.XSer(object);
    EXPECT_EQ(objectBack.id, kId);
    EXPECT_EQ(objectBack.name, "Cube");

    // A missing child keeps its field; text that is no Guid gives zero.
    XNode partial;
    partial.Clear(true);
    partial.AddChild("id").value.SetText("not a guid");
    ServerObject kept{kId, "kept"};
    kept.XSer(partial);
    EXPECT_EQ(kept.id, Guid{});
    EXPECT_EQ(kept.name, "kept");
}
} // namespace
