#pragma once

// ke::scene::VoxelDataParams: how a VoxelData's content is loaded and played
// back. Nothing in the scene interprets the values; they are stored, copied
// and saved with their component.
//
// Binary form, a versioned record (little-endian): u16 712, u16 1, i32
// potScale, u8 paused, i64 startAtMs, f64 startAtFrame, f32 playbackSpeed,
// u8 ramCopy, u8 releaseResources, u8 unpackOnLoad, u8
// enforceReplaceRendSourceAndEntity. Versions 0 and 1 load. Tree form: one
// child per field under the field's name; loading takes the children that
// are there.

#include "Core/KEType/DataFwd.h"

#include <cstdint>

namespace ke::scene
{
struct VoxelDataParams
{
    static constexpr uint16_t kTag = 712;
    static constexpr uint16_t kVersion = 1;

    int32_t potScale = 0;
    bool paused = false;
    int64_t startAtMs = 0;
    double startAtFrame = 0.0;
    float playbackSpeed = 1.0f;
    bool ramCopy = false;
    bool releaseResources = true;
    bool unpackOnLoad = false;
    bool enforceReplaceRendSourceAndEntity = false;

    void XSave(XFile& file) const;
    // Throws the XFile texts for a foreign tag, a newer version or a record
    // cut short; the fields read before the error keep their new values.
    void XLoad(XFile& file);
    void XSer(XNode& node);

    friend bool operator==(const VoxelDataParams&, const VoxelDataParams&) = default;
};
} // namespace ke::scene
