#pragma once

// _KvRendVolumeSettings: the process's one record of voxel volume renderer
// settings. The voxel scene resets it when it is built; the plotter heads of
// the collections read the render level counts when they create the
// compiled-geometry layer. Main thread only.

#include <chrono>
#include <cstdint>

struct _KvRendVolumeSettings
{
    // The process's record.
    static _KvRendVolumeSettings& Get();

    // The defaults of a record nobody has set up yet.
    void Reset() { *this = _KvRendVolumeSettings(); }
    void RestartStopwatch() { stopwatchStart = std::chrono::steady_clock::now(); }

    float detailLevel = 100.0f;
    int32_t detailLevelInt = 100;
    // Levels of geometry chunks and of texture segments kept per render node;
    // their sum plus 4 is the level offset of the compiled-geometry layer.
    int32_t gchunkLevelCount = 0;
    int32_t tsegmLevelCount = 0;
    // Edge of the constant-colour quads ("Dev/RendVol/Quad Const Col Dim").
    int32_t quadConstColDim = 0;
    int32_t renderPassCount = 0;
    int32_t lodBlendLevels = 0;
    // The range of entity root-node sizes (SDP).
    int32_t rootNodeSdpMin = 0;
    int32_t rootNodeSdpMax = 0;
    std::chrono::steady_clock::time_point stopwatchStart{};
};
