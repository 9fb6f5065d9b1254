/*
 * Stores a label under a fresh id and raises the flag its reader looks at.
 */
#include "Studio/Render/DebugLabelList.h"

#include <stdexcept>

namespace ke::studio
{
int32_t DebugLabelList::AddLabel(float x, float y, float z, std::string text, int32_t value, uint32_t color)
{
    changed = true;
    if (labels.size() >= labels.max_size())
        throw std::length_error("DebugLabelList: too many labels");
    // The map is sorted by id, so its last entry holds the largest: with 0, 1 and 4 held, the new
    // id is 5.
    const int32_t id = labels.empty() ? 0 : labels.rbegin()->first + 1;
    DebugLabel& label = labels[id];
    label.value = value;
    label.position[0] = x;
    label.position[1] = y;
    label.position[2] = z;
    label.color = color;
    label.text = std::move(text);
    return id;
}
} // namespace ke::studio
