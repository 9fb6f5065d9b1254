#pragma once

// What the voxel scene object gives the dynamic atlas agent when it loads a
// KEVV stream file, and its print for diagnosis. A plain record; the print
// runs on the main thread.

#include <cstdint>
#include <string>

// "(x,y,z,w" with that many decimals, then ")\n" or ")".
std::string FormatRow4(const float row[4], int precision, bool lineEnd);

struct _DemoDynAtlasAgent
{
    struct InputGeometrySpec
    {
        std::string pathname;
        // Rows of the geometry's placement, metres.
        float transform[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
        int32_t filePotScale = 0;
        bool playbackPaused = false;
        int64_t startingTimeMs = 0;
        // Not 0: it wins over the starting time.
        double startingFrame = 0.0;
        float playbackSpeed = 1.0f;
        bool makeFileRamCopy = false;
        bool enableStreamResourcesRelease = false;
        bool unpackOnLoad = false;

        // One debug line on the program's log, then the whole record on
        // kvOut.
        void DebugPrint() const;
    };
};
