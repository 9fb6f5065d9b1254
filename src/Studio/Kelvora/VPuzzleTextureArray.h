#pragma once

// ke::studio::VPuzzleTextureArray: a texture array of the voxel renderer
// whose GPU texture takes its pixel format and size from two class-wide
// settings instead of its own fields. The scene's VRAM set-up
// (FirstScene::AllocTextures) fills them with the framework textures'
// format and 8192 x 8192 x their count before any array is made.
//
// OnBeforeCreate, run right before the adapter texture is made: the pixel
// format becomes mPreferedPixelFormat unless that is Unknown, else the
// error line "you have to set VPuzzleTextureArray::mPreferedPixelFormat
// before using it" and the array's own format stays; width, height and
// layer count become mPreferedDimensions unless all three are 0, else the
// error line "you have to set VPuzzleTextureArray::mPreferedDimensions
// before using it" and the array's own size stays.
//
// "VPuzzleTextureArray", type 911, held shared: no binary form (the save
// writes nothing, the load yields a default array), the tree form, the
// referenced assets and the memory figure of TextureArray (plus the bytes
// this class adds).
//
// Every live array is counted by GetGpuUsage, so that the memory report
// shows them apart from the other array textures. Arrays may be made and
// dropped on any thread (asset loads); the settings are written and read on
// the main dispatcher thread.

#include "Core/Image/PixelFormat.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/Math/Vector.h"
#include "Renderer/Textures/TextureArray.h"

#include <cstdint>

namespace ke::studio
{
inline constexpr uint16_t kVPuzzleTextureArrayTypeId = CoreTypeId::VPuzzleTextureArray;

class VPuzzleTextureArray : public renderer::TextureArray
{
public:
    VPuzzleTextureArray();
    ~VPuzzleTextureArray() override;

    void OnBeforeCreate() override;

    struct GpuUsage
    {
        uint64_t bytes = 0;
        uint64_t count = 0;
    };
    // The GPU sizes and the number of the live arrays that have a GPU
    // texture.
    static GpuUsage GetGpuUsage();

    static PixelFormat mPreferedPixelFormat;
    // Width, height, layers.
    static TVector3<uint32_t> mPreferedDimensions;
};

// Registers 911.
void RegisterVPuzzleTextureArrayType();
} // namespace ke::studio
