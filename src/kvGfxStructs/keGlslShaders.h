#pragma once

// The engine's registry of OpenGL shader programs and their shader objects
// (namespace KE_GLSL_SHADERS): two process-wide slot tables, of _Program and
// of _Shader records (each from its own element pool), addressed by slot
// index. Nothing in the program adds records, so the removals find empty
// slots and the end-of-process sweep finds nothing; the tables' fields are
// open so that tests can fill slots.
//
// A used slot holds its record and has its bit set; a free slot holds, in
// its first four bytes, the index of the next free slot. Removal frees the
// slot (it becomes the free head; the high-water mark drops when it was the
// top slot). A program that still names a GL program when it is cleaned up,
// or found by the end-of-process sweep, writes "Error: Program \"{name}\" was
// not removed prior to calling _Program::Cleanup().\n" ("?" for no name) to
// the engine print stream. Main thread only; nothing locks.

#include "kv_t/StrHandle.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace KE_GLSL_SHADERS
{
struct _Program
{
    TStrHandle name;
    int32_t shaders[3] = {-1, -1, -1};
    uint32_t glProgram = 0;
    uint32_t useCount = 0;

    // The check and reset; with returnToPool the record goes back to its pool.
    void Cleanup(bool returnToPool);
};

struct _Shader
{
    uint32_t state = 0;
    TStrHandle texts[3];
    uint32_t glShader = 0;
};

struct _SlotTable
{
    uint32_t reserved = 0;
    int32_t highWater = 0;
    // A used slot's record, or a free slot's next free index.
    std::vector<void*> slots;
    std::vector<uint32_t> usedBits;
    int32_t freeHead = 0;
    int32_t count = 0;
    std::recursive_mutex mutex;

    uint64_t BitWords() const { return usedBits.size(); }
    bool IsUsed(int32_t index) const;
    // Clears the bit and makes the slot the free head.
    void FreeSlot(int32_t index);
};

extern _SlotTable g_Programs;
extern _SlotTable g_Shaders;

// A record of the pool of its class, constructed.
_Program* NewProgram();
_Shader* NewShader();

void RemoveProgram(int32_t index, bool removeShaders);
void RemoveProgramShaders(int32_t index);
void RemoveShader(int32_t index);
// Adds one use to a program in a used slot.
void UseProgram(int32_t index);

// A resource's table of sixteen (key, value) pairs.
struct _SlotValueTable
{
    int32_t pairs[16][2] = {};
};
// The value of the n-th pair (from 0) whose key is `key`; the search stops
// at a key of 0 or after sixteen pairs; -1 when not found.
int32_t FindSlotValue(const _SlotValueTable& table, int32_t key, int32_t n);
} // namespace KE_GLSL_SHADERS
