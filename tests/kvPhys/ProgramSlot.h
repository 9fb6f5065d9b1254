#pragma once

// Puts a program record past the GLSL program registry's high-water mark,
// as the registry's own tests do (nothing in the program adds records), and
// returns its id.

#include "kvGfxStructs/keGlslShaders.h"

#include <cstdint>

inline int32_t PutProgram(KE_GLSL_SHADERS::_Program* program)
{
    KE_GLSL_SHADERS::_SlotTable& table = KE_GLSL_SHADERS::g_Programs;
    const int32_t index = table.highWater++;
    if (table.slots.size() <= size_t(index))
        table.slots.resize(size_t(index) + 1);
    if (table.usedBits.size() * 32 <= size_t(index))
        table.usedBits.resize(size_t(index) / 32 + 1);
    table.slots[size_t(index)] = program;
    table.usedBits[size_t(index) / 32] |= 1u << (uint32_t(index) % 32);
    ++table.count;
    return index;
}
