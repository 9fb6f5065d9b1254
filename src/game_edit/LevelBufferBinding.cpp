/*
 * Binds a level buffer set by overwriting the record's binding fields and lookup state first, then
 * setting up its level windows, whose result becomes the return value.
 */
#include "game_edit/LevelBufferBinding.h"

#include <climits>

int BindLevelBufferSet(KvEditLevelBufferSet& set, const void* source, int32_t firstId, int32_t secondId,
                       const void* const data[4], uint64_t flags, int32_t firstLevel, int32_t lastLevel)
{
    set.source = source;
    set.ids[0] = firstId;
    set.ids[1] = secondId;
    // A null array clears all four pointers.
    for (int i = 0; i < 4; ++i)
        set.data[i] = data ? data[i] : nullptr;
    set.flags = flags;
    set.box = {INT_MIN, INT_MIN, INT_MIN, INT_MAX, INT_MAX, INT_MAX};
    for (KvEditLevelBufferSet::LevelState& state : set.state)
        state = {};
    return set.set.Setup(KvLevelBufferSet::Range(firstLevel, lastLevel));
}
