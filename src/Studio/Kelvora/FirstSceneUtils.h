#pragma once

// The records the voxel scene's loading hands to its geometry binding: one
// input geometry spec per loaded piece of geometry, the names of the
// collection types and the engine's unit of length.

#include <array>
#include <cstdint>
#include <string>

namespace ke::studio
{
// Collection types; the index of a collection is its type.
enum CollectionType : int
{
    kCollectionCommon = 0,
    kCollectionImpex = 1,
    kCollectionAsyncImpex = 2,
    kCollectionAtlas = 3,
    kCollectionCount = 4,
};

// "COMMON", "IMPEX", "ASYNC_IMPEX", "ATLAS", else "unknown".
const char* CollectionTypeName(int type);

// The voxel engine's world units (DC) per metre.
inline constexpr float kDcPerMetre = 8192.0f;
} // namespace ke::studio

struct _DemoDynAtlasAgent
{
    struct InputGeometrySpec
    {
        std::string pathname;
        // Rows; translation in metres in the fourth row.
        std::array<float, 16> geometryTransform{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        int32_t fileGeometryPoTScale = 0;
        bool playbackPaused = false;
        int64_t startMs = 0;
        double startFrame = 0.0;
        float playbackSpeedCf = 1.0f;
        bool makeFileRamCopy = false;
        bool enableStreamResourcesRelease = true;
        bool unpackOnLoad = false;
        bool replaceExistingSources = false;
        int32_t atlasElement = -1;
        int32_t collection = -1;
        int32_t kevvStreamIndex = -1;
        int32_t outStreamEncoder = -2;
        bool createEntity = true;
        bool createNewSource = true;

        // Logs these settings at debug level and prints them on the engine stream.
        void DebugPrint() const;
    };
};
