#pragma once

// ke::scene::VoxelInspectData: what an inspection of voxels found, for
// drawing labels next to them: the voxel size, a header text at a position,
// and per inspected voxel a text, a position and a colour (three parallel
// lists, element i of each for voxel i). Scripts only read it: the Lua class
// "VoxelInspectData" cannot be constructed and its members cannot be
// assigned; each list getter builds a fresh table.

#include "Core/Math/Color.h"
#include "Core/Math/Vector.h"
#include "Core/Script/Bind/LuaFwd.h"

#include <string>
#include <vector>

namespace ke::scene
{
struct VoxelInspectData
{
    // Millimetres.
    float voxelSize = 0.0f;
    std::string header;
    // Voxel coordinates.
    TVector3<float> headerPos;
    std::vector<std::string> texts;
    std::vector<TVector3<float>> positions;
    std::vector<Colorf> colors;
};

// The class "VoxelInspectData" with its documentation record, in every Lua
// state.
void LuaRegVoxelInspectData(lua::StateView lua);
} // namespace ke::scene
