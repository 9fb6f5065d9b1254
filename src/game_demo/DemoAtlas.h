#pragma once

// What the voxel scene object gives the dynamic atlas agent when it loads a
// KEVV stream file, and its print for diagnosis. A plain record; the print
// runs on the main thread.

#include <array>
#include <cstdint>
#include <string>

// "(x,y,z,w" with that many decimals, then ")\n" or ")".
std::string FormatRow4(const float row[4], int precision, bool lineEnd);

struct _DemoDynAtlasAgent
{
    // Built by the voxel scene object for each loaded piece of geometry and
    // read when the geometry is bound to the volume renderer.
    struct InputGeometrySpec
    {
        std::string pathname;
        // Rows; translation in metres in the fourth row.
        std::array<float, 16> geometryTransform{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        int32_t fileGeometryPoTScale = 0;
        bool playbackPaused = false;
        int64_t startMs = 0;
        // Not 0: it wins over the start in milliseconds.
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

        // One debug line on the program's log, then the whole record on
        // kvOut.
        void DebugPrint() const;
    };
};
