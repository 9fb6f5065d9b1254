/*
 * Builds a null adapter for a test and gives short ways to reach its first render context and to
 * create simple resources on it. MakeAdapter fills the adapter member that the other helpers
 * dereference unchecked, so it has to run first. The resource helpers hand the caller a RefPtr and
 * pass no initial data.
 */
#pragma once

// A null adapter made through the factory for each test, with the real
// logger so that the adapter's lines can be checked.

#include "Graphics/AdapterFixture.h"
#include "Graphics/Objects.h"
#include "Graphics/RenderContext.h"

#include <gtest/gtest.h>

namespace ke::test
{
class NullAdapterFixture : public AdapterFixture
{
protected:
    ke::graphics::IAdapter& MakeAdapter(ke::graphics::GraphicsOptions options = {})
    {
        // An EXPECT, since gtest's ASSERT macros need a function returning void and this one
        // returns a reference.
        EXPECT_TRUE(NewAdapter(ke::graphics::AdapterType::Null, options));
        return *adapter;
    }

    ke::graphics::IRenderContext& Context() { return *adapter->GetRenderContext(0); }

    ke::graphics::RefPtr<ke::graphics::ITexture> MakeTexture(ke::graphics::TextureType type, uint32_t width,
                                                             uint32_t height, uint32_t layers = 1, uint32_t mips = 1,
                                                             const char* name = "texture")
    {
        ke::graphics::TextureDesc desc;
        desc.type = type;
        desc.format = ke::PixelFormat::RGBA8888;
        desc.width = width;
        desc.height = height;
        // With the defaults this describes one layer with one mip level.
        desc.layerCount = layers;
        desc.mipCount = mips;
        return adapter->CreateTexture(&desc, ke::PixelFormat::Unknown, nullptr, false, name);
    }

    ke::graphics::RefPtr<ke::graphics::IBuffer> MakeBuffer(uint64_t size, const char* name = "buffer")
    {
        ke::graphics::BufferDesc desc;
        desc.type = ke::graphics::GfxIBufferType::Vertex;
        desc.size = size;
        return adapter->CreateBuffer(&desc, nullptr, name, ke::graphics::GfxResourceStateTransitionMode::None);
    }
};
} // namespace ke::test
