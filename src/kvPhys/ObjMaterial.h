#pragma once

// A material record of the legacy object world's material list: the GL
// program it names in the program registry (KE_GLSL_SHADERS::g_Programs;
// -1 for none, as a new record starts) and sixteen typed texture slots of
// (kind, id) pairs, kind 0 marking an empty slot, with its name.
//
// The accessors report nothing: an id outside the registry, a free registry
// slot or a null record change no counter, and a slot index outside 0 to 15
// or an empty slot gives -1. No locks: neither may run while another thread
// changes the registry or the program record.

#include "kvGfxStructs/keGlslShaders.h"
#include "kv_t/StrHandle.h"

#include <cstddef>
#include <cstdint>
#include <memory>

struct QvObjMaterial
{
    int32_t programId = -1;
    KE_GLSL_SHADERS::_SlotValueTable slots;
    TStrHandle name;

    // One more use of the named program when the registry holds it.
    void BumpProgramCounter() const;
    // Slot i's id, or -1; slot i alone is looked at.
    int32_t GetSlotId(int32_t i) const;
    // The id of the n-th slot (from 0) of that kind, scanning up to the first
    // empty slot; -1 when there is none.
    int32_t FindProgram(int32_t kind, int32_t n) const;
};

// A fixed number of material records, each a new record until written. The
// records are made together on the first access to any of them: a world
// that never names a material holds none of their 2.4 MB.
template <size_t kCount>
class QvObjMaterialList
{
public:
    QvObjMaterial& operator[](size_t i) { return Records()[i]; }
    const QvObjMaterial& operator[](size_t i) const { return Records()[i]; }
    const QvObjMaterial* data() const { return Records(); }
    static constexpr size_t size() { return kCount; }

private:
    QvObjMaterial* Records() const
    {
        if (!m_records)
            m_records = std::make_unique<QvObjMaterial[]>(kCount);
        return m_records.get();
    }

    mutable std::unique_ptr<QvObjMaterial[]> m_records;
};
