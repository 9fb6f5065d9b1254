#pragma once

// The voxel scene's 3D debug text labels: a map from label id to label and a
// flag that says the map changed since its reader last looked. AddLabel
// takes the next id (0 for an empty list, else the largest id plus one), so
// ids stay unique while labels are only added. Nothing draws the labels
// yet; the list only records them. Main thread only.

#include <cstdint>
#include <map>
#include <string>

namespace ke::studio
{
struct DebugLabel
{
    int32_t value = 0;
    float position[3] = {0.0f, 0.0f, 0.0f};
    uint32_t color = 0; // RGBA, red in the lowest byte
    std::string text;
};

class DebugLabelList
{
public:
    // The new label's id. Throws std::length_error when the map is full.
    int32_t AddLabel(float x, float y, float z, std::string text, int32_t value, uint32_t color);

    std::map<int32_t, DebugLabel> labels;
    bool changed = false;
};
} // namespace ke::studio
