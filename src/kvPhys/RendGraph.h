#pragma once

// _VRendGraph: the older voxel renderer's render graph, of which the program
// keeps one (Get) from start-up to its shutdown. It keeps, per side, a level
// sample cache (QvVolumeLodGrid) and the side's resource record naming the
// object world's material it draws with. Nothing adds entities to it, so
// what runs is its construction, its region invalidation and its teardown.
//
// The graph lies below the renderer and never links it: the GL program of
// its material is deleted through deleteGlProgram, which the program sets to
// the renderer's deletion while a GL context is current; left null (the Null
// or Vulkan back end, a tool, a test), the teardown skips the GL deletion and
// still takes the program out of the registry.
//
// Main thread only; invalidation takes no lock.

#include "kvPhys/ObjMaterial.h"
#include "kvPhys/VolumeLodGrid.h"
#include "kv_t/Geometry.h"

#include <array>
#include <cstdint>

class _VRendGraph
{
public:
    struct Side
    {
        int32_t sideId = 0; // answers to bit sideId of a side mask
        QvVolumeLodGrid lodGrid;
    };

    struct Resources
    {
        int32_t materialIndex = -1; // into the object world's materials, -1 none
    };

    // Deletes a GL program name; false when nothing was deleted.
    using GlProgramDeleter = bool (*)(uint32_t glName);

    static _VRendGraph& Get();

    _VRendGraph();
    _VRendGraph(const _VRendGraph&) = delete;
    _VRendGraph& operator=(const _VRendGraph&) = delete;

    // Every selected side's cached samples are dropped: each level window
    // moves to INT_MAX and its cells are marked to be sampled again. The box
    // would reach the entities' trees, of which the graph holds none.
    void InvalidateBox(const AABB3i& box, uint64_t sideMask, int32_t flag);

    // Frees the level buffers, and when the first side names one of the
    // materials: clears its program's use count, prints "TODO: _VResource:
    // Remove the material properly.\n", deletes its GL program through
    // deleteGlProgram and removes it from the registry. The graph is then
    // as after construction, without level buffers.
    void Shutdown(const QvObjMaterial* materials, int32_t materialCount);

    std::array<Side, 2> sides;
    std::array<Resources, 2> resources;
    GlProgramDeleter deleteGlProgram = nullptr;
};
