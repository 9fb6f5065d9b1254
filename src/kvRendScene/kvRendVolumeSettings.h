#pragma once

// _KvRendVolumeSettings: the process's one record of voxel volume renderer
// settings. The voxel scene resets it when it is built; the plotter heads of
// the collections read the render level counts when they create the
// compiled-geometry layer. Main thread only, except the dither source,
// which the plotter's jobs advance together.

#include "kv_t/Vec3.h"

#include <atomic>
#include <chrono>
#include <cstdint>

// A cursor into kvRandTable for dithered 5:6:5 colours. Each value packed
// takes three table entries; the cursor advances atomically, so concurrent
// packers never share an entry. Copies take the cursor's position.
struct KvDitherSource
{
    KvDitherSource() = default;
    KvDitherSource(const KvDitherSource& other) : cursor(other.cursor.load()) {}
    KvDitherSource& operator=(const KvDitherSource& other)
    {
        cursor = other.cursor.load();
        return *this;
    }

    // Channels in 0..1: x into bits 0-4, y into 5-10, z into 11-15, each
    // rounded up where its fraction exceeds its table entry (z takes the
    // first of the three, x the last); never below minimum.
    uint16_t PackVec3_5_6_5_Dithered(const KvVec3f& v, uint16_t minimum);

    std::atomic<uint16_t> cursor{0};
};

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
    KvDitherSource dither;
};
