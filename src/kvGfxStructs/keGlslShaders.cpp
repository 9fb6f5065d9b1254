/*
 * Manages the lifetime of shader and program records held in two slot tables, g_Programs and
 * g_Shaders. A used slot points to a pool record, while a freed slot stores the link to the next
 * free one, so the used bit must be checked before a slot is read as a record. Removal therefore
 * releases the record first and calls FreeSlot last. Programs refer to their shaders by table
 * index, with -1 for none, and whatever is left at process end is swept by a static object.
 */
#include "kvGfxStructs/keGlslShaders.h"

#include "kv_t/ElmPool.h"
#include "kv_t/PrintStream.h"

#include <cstring>
#include <new>

namespace KE_GLSL_SHADERS
{
namespace
{
void ReportUnremoved(const _Program& program)
{
    const char* name = program.name.CStr();
    kvOut.SetMsgType(kvMsgRed)
        .WriteStr("Error: Program \"")
        .WriteStr(name != nullptr ? name : "?")
        .WriteStr("\" was not removed prior to calling _Program::Cleanup().\n")
        .SetMsgType(kvMsgGrey);
}

void ResetProgram(_Program& program)
{
    program.name.Release();
    program.shaders[0] = program.shaders[1] = program.shaders[2] = -1;
    program.glProgram = 0;
    program.useCount = 0;
}

void FreeShaderRecord(_Shader* shader)
{
    for (TStrHandle& text : shader->texts)
        text.Release();
    shader->glShader = 0;
    shader->state = 0;
    shader->~_Shader();
    TContPool<_Shader>::Free(shader);
}

// Sweeps both tables at the end of the process, programs first.
struct EndOfProcess
{
    ~EndOfProcess()
    {
        for (int32_t i = int32_t(g_Programs.slots.size()); i-- > 0;)
            if (g_Programs.IsUsed(i))
            {
                auto* program = static_cast<_Program*>(g_Programs.slots[size_t(i)]);
                program->Cleanup(true);
                g_Programs.FreeSlot(i);
            }
        for (int32_t i = int32_t(g_Shaders.slots.size()); i-- > 0;)
            if (g_Shaders.IsUsed(i))
            {
                FreeShaderRecord(static_cast<_Shader*>(g_Shaders.slots[size_t(i)]));
                g_Shaders.FreeSlot(i);
            }
    }
};
} // namespace

_SlotTable g_Programs;
_SlotTable g_Shaders;
// After the tables, so destroyed before them.
EndOfProcess g_endOfProcess;

bool _SlotTable::IsUsed(int32_t index) const
{
    // BitWords() counts 32-bit words, so index 37 is bit 5 of word 1. Negative indices such as -1
    // are reported as unused, which lets callers pass them unchecked.
    if (index < 0 || uint64_t(index) >= 32 * BitWords())
        return false;
    return (usedBits[size_t(index) / 32] >> (uint32_t(index) % 32)) & 1u;
}

void _SlotTable::FreeSlot(int32_t index)
{
    usedBits[size_t(index) / 32] &= ~(1u << (uint32_t(index) % 32));
    --count;
    // The old free head is copied into the bytes of the slot pointer, overwriting the record's
    // address.
    void* next = nullptr;
    std::memcpy(&next, &freeHead, sizeof freeHead);
    slots[size_t(index)] = next;
    freeHead = index;
    // Only freeing the topmost slot lowers the mark: with highWater 5, freeing slot 4 gives 4, but
    // freeing slot 2 leaves 5.
    if (highWater == index + 1)
        --highWater;
}

void _Program::Cleanup(bool returnToPool)
{
    // Must come before ResetProgram, which releases the name the message prints and zeroes
    // glProgram.
    if (glProgram != 0)
        ReportUnremoved(*this);
    ResetProgram(*this);
    if (returnToPool)
    {
        this->~_Program();
        TContPool<_Program>::Free(this);
    }
}

_Program* NewProgram()
{
    void* memory = TContPool<_Program>::Alloc();
    return memory != nullptr ? new (memory) _Program() : nullptr;
}

_Shader* NewShader()
{
    void* memory = TContPool<_Shader>::Alloc();
    return memory != nullptr ? new (memory) _Shader() : nullptr;
}

void RemoveProgram(int32_t index, bool removeShaders)
{
    if (!g_Programs.IsUsed(index) || g_Programs.slots[size_t(index)] == nullptr)
        return;
    auto* program = static_cast<_Program*>(g_Programs.slots[size_t(index)]);
    if (program->glProgram != 0)
    {
        // Needs the shader indices, so it runs before ResetProgram sets them to -1. Clearing
        // glProgram afterwards keeps Cleanup from reporting the program as unremoved.
        if (removeShaders)
            RemoveProgramShaders(index);
        program->glProgram = 0;
    }
    ResetProgram(*program);
    program->Cleanup(true);
    g_Programs.FreeSlot(index);
}

void RemoveProgramShaders(int32_t index)
{
    if (!g_Programs.IsUsed(index) || g_Programs.slots[size_t(index)] == nullptr)
        return;
    auto* program = static_cast<_Program*>(g_Programs.slots[size_t(index)]);
    for (int32_t& shader : program->shaders)
    {
        RemoveShader(shader);
        shader = -1;
    }
}

void RemoveShader(int32_t index)
{
    if (!g_Shaders.IsUsed(index) || g_Shaders.slots[size_t(index)] == nullptr)
        return;
    FreeShaderRecord(static_cast<_Shader*>(g_Shaders.slots[size_t(index)]));
    g_Shaders.FreeSlot(index);
}

void UseProgram(int32_t index)
{
    if (g_Programs.IsUsed(index) && g_Programs.slots[size_t(index)] != nullptr)
        ++static_cast<_Program*>(g_Programs.slots[size_t(index)])->useCount;
}

int32_t FindSlotValue(const _SlotValueTable& table, int32_t key, int32_t n)
{
    for (const auto& pair : table.pairs)
    {
        if (pair[0] == 0)
            break;
        // n counts down on matching keys only: for pairs (5,10), (7,20), (5,30), key 5 with n 1
        // returns 30. A key of 0 ends the table and is never found.
        if (pair[0] == key && n-- == 0)
            return pair[1];
    }
    return -1;
}
} // namespace KE_GLSL_SHADERS
