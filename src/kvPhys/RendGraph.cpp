#include "kvPhys/RendGraph.h"

#include "kvPhys/PhysReport.h"
#include "kv_t/PrintStream.h"

#include <algorithm>
#include <iterator>

_VRendGraph& _VRendGraph::Get()
{
    // A plain pointer: the program's shutdown tears it down, no static
    // destructor runs after the registry is gone.
    static _VRendGraph* graph = new _VRendGraph();
    return *graph;
}

_VRendGraph::_VRendGraph()
{
    // A failed set-up leaves the side without windows, sampled uncached.
    for (Side& side : sides)
        side.lodGrid.buffers.Setup(0, KvLevelBufferSet::kLevels - 1);
}

void _VRendGraph::InvalidateBox(const AABB3i& /*box*/, uint64_t sideMask, int32_t /*flag*/)
{
    for (Side& side : sides)
    {
        if (static_cast<uint32_t>(side.sideId) >= 64u || (sideMask & (uint64_t(1) << side.sideId)) == 0)
            continue;
        for (KvLevelBuffer& level : side.lodGrid.buffers.levels)
        {
            level.origin[0] = level.origin[1] = level.origin[2] = INT_MAX;
            if (level.cells)
                level.ClearAll();
        }
    }
}

void _VRendGraph::Shutdown(const QvObjMaterial* materials, int32_t materialCount)
{
    for (Side& side : sides)
    {
        QvVolumeLodGrid& grid = side.lodGrid;
        grid.buffers.Clear();
        grid.colour32 = grid.colour16 = grid.palette4 = nullptr;
        grid.base = 0;
        std::fill(std::begin(grid.bounds), std::end(grid.bounds), 0);
        for (uint64_t* counters : {grid.layerHits, grid.layerMisses, grid.cacheHits, grid.resamples})
            std::fill(counters, counters + 16, 0);
    }
    const uint32_t index = static_cast<uint32_t>(resources[0].materialIndex);
    if (materials != nullptr && index < static_cast<uint32_t>(materialCount))
    {
        const QvObjMaterial& material = materials[index];
        int32_t id = material.FindProgram(2, 0);
        if (id == -1)
            id = material.FindProgram(1, 0);
        uint32_t glName = 0;
        KE_GLSL_SHADERS::_SlotTable& programs = KE_GLSL_SHADERS::g_Programs;
        auto* program = programs.IsUsed(id) && size_t(id) < programs.slots.size()
                            ? static_cast<KE_GLSL_SHADERS::_Program*>(programs.slots[size_t(id)])
                            : nullptr;
        if (program != nullptr)
        {
            program->useCount = 0;
            glName = program->glProgram;
        }
        kvphys::PrintReport(kvMsgGrey, {"TODO: _VResource: Remove the material properly.\n"});
        if (glName != 0 && deleteGlProgram != nullptr)
            deleteGlProgram(glName);
        KE_GLSL_SHADERS::RemoveProgram(id, true);
    }
    resources = {};
}
