/*
 * Looks up texture slots and counts program uses; the count lives in the shared registry's
 * program, which is why a const method can raise it.
 */
#include "kvPhys/ObjMaterial.h"

void QvObjMaterial::BumpProgramCounter() const
{
    const KE_GLSL_SHADERS::_SlotTable& programs = KE_GLSL_SHADERS::g_Programs;
    const uint32_t id = static_cast<uint32_t>(programId);
    // Unsigned: a negative id is outside the registry too.
    if (id >= 32u * programs.BitWords() || id >= programs.slots.size())
        return;
    // Id 37 is bit 5 of word 1.
    if ((programs.usedBits[id / 32] & (1u << (id % 32))) == 0)
        return;
    if (auto* program = static_cast<KE_GLSL_SHADERS::_Program*>(programs.slots[id]))
        ++program->useCount;
}

int32_t QvObjMaterial::GetSlotId(int32_t i) const
{
    // As unsigned, -1 becomes 4294967295, so one comparison rejects both ends.
    if (static_cast<uint32_t>(i) > 15u || slots.pairs[i][0] == 0)
        return -1;
    return slots.pairs[i][1];
}

int32_t QvObjMaterial::FindProgram(int32_t kind, int32_t n) const
{
    return KE_GLSL_SHADERS::FindSlotValue(slots, kind, n);
}
