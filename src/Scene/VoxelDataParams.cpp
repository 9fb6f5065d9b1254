/*
 * Moves the playback settings to and from two stored forms. The binary pair, XSave and XLoad,
 * depends on position alone, while XSer handles both directions of the named tree and picks one by
 * the node's loading flag. SerBool carries that choice for the flags; the numeric fields branch in
 * XSer itself.
 */
#include "Scene/VoxelDataParams.h"

#include "Core/File/XFile.h"
#include "Core/XNode/XNode.h"
#include "Core/XNode/XNodeFields.h"

namespace ke::scene
{
// No field names are written, so the order and width of these calls are the format, and a change
// here needs the same change in XLoad. The casts to unsigned keep the bits: a startAtMs of -1 is
// written as 64 one bits and cast back to -1 on loading.
void VoxelDataParams::XSave(XFile& file) const
{
    file.SaveTypeVer(kTag, kVersion);
    file.WriteUInt32(static_cast<uint32_t>(potScale));
    file.WriteBool(paused);
    file.WriteUInt64(static_cast<uint64_t>(startAtMs));
    file.WriteDouble(startAtFrame);
    file.WriteFloat(playbackSpeed);
    file.WriteBool(ramCopy);
    file.WriteBool(releaseResources);
    file.WriteBool(unpackOnLoad);
    file.WriteBool(enforceReplaceRendSourceAndEntity);
}

void VoxelDataParams::XLoad(XFile& file)
{
    // The reads below are the same for each version that gets past this call.
    file.LoadTypeVer(kTag, kVersion);
    potScale = file.ReadInt32();
    paused = file.ReadBool();
    startAtMs = static_cast<int64_t>(file.ReadUInt64());
    startAtFrame = file.ReadDouble();
    playbackSpeed = file.ReadFloat();
    ramCopy = file.ReadBool();
    releaseResources = file.ReadBool();
    unpackOnLoad = file.ReadBool();
    enforceReplaceRendSourceAndEntity = file.ReadBool();
}

namespace
{
// A missing child leaves the value as it was before loading, which need not be the struct's
// default.
void SerBool(XNode& node, const char* key, bool& value)
{
    if (!node.loading)
        node.AddChild(key).value.SetBool(value);
    else if (XNode* child = node.FindChild(key))
        value = child->value.GetBool();
}
} // namespace

void VoxelDataParams::XSer(XNode& node)
{
    if (node.loading)
    {
        if (XNode* child = node.FindChild("potScale"))
            potScale = static_cast<int32_t>(child->value.GetInt64());
    }
    else
        node.AddChild("potScale").value.SetInt64(potScale);
    SerBool(node, "paused", paused);
    if (node.loading)
    {
        if (XNode* child = node.FindChild("startAtMs"))
            startAtMs = child->value.GetInt64();
        if (XNode* child = node.FindChild("startAtFrame"))
            startAtFrame = child->value.GetDouble();
        if (XNode* child = node.FindChild("playbackSpeed"))
            playbackSpeed = ReadFiniteFloat(*child, "playbackSpeed");
    }
    else
    {
        node.AddChild("startAtMs").value.SetInt64(startAtMs);
        node.AddChild("startAtFrame").value.SetDouble(startAtFrame);
        // The float is widened to a double for the tree, and loading narrows it again through
        // ReadFiniteFloat.
        node.AddChild("playbackSpeed").value.SetDouble(playbackSpeed);
    }
    SerBool(node, "ramCopy", ramCopy);
    SerBool(node, "releaseResources", releaseResources);
    SerBool(node, "unpackOnLoad", unpackOnLoad);
    SerBool(node, "enforceReplaceRendSourceAndEntity", enforceReplaceRendSourceAndEntity);
}
} // namespace ke::scene
