#pragma once

// The Vulkan acceleration structure: for now only its state and its level
// (the description's type) exist; it is never created, since the adapter's
// CreateBLAS and CreateTLAS refuse.

#include "Graphics/Objects.h"

#include <utility>

namespace ke::graphics
{
class AccelerationStructureVk final : public IAccelerationStructure
{
public:
    GfxResourceState GetState() const override { return m_state; }
    GfxResourceState SetState(GfxResourceState state) override { return std::exchange(m_state, state); }
    const AccelerationStructureDesc* GetDesc() const override { return &m_desc; }

private:
    AccelerationStructureDesc m_desc;
    GfxResourceState m_state = GfxResourceState::Undefined;
};
} // namespace ke::graphics
