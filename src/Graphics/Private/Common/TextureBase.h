#pragma once

// The texture part every back end may share: the normalised description
// (NormalizeTextureDesc), its size and the resource state, Undefined at
// creation. The final class counts itself in the statistics.

#include "Graphics/Objects.h"
#include "Graphics/Resources.h"

namespace ke::graphics
{
class TextureBase : public ITexture
{
public:
    uint64_t GetSize() const override { return m_size; }
    GfxResourceState GetState() const override { return m_state; }
    GfxResourceState SetState(GfxResourceState state) override
    {
        const GfxResourceState previous = m_state;
        m_state = state;
        return previous;
    }
    const TextureDesc* GetDesc() const override { return &m_desc; }

protected:
    TextureBase(IAdapter* adapter, const TextureDesc& desc, const char* name, bool generateMipMaps)
        : ITexture(adapter, name), m_desc(NormalizeTextureDesc(desc, generateMipMaps)), m_size(GetTextureSize(m_desc))
    {
    }

    TextureDesc m_desc;
    uint64_t m_size;
    GfxResourceState m_state = GfxResourceState::Undefined;
};
} // namespace ke::graphics
