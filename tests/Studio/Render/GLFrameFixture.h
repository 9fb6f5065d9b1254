/*
 * Extends the general renderer fixture with an off-screen frame that tests can inspect byte by
 * byte. SetUp works in dependency order: renderer, assets, view, colour texture, then the render
 * target that wraps the texture; TearDown lets go of them before the base class ends. A test
 * passes an object to DrawOnce and hands the returned bytes to Texel or LitColumns, which rely on
 * the same tightly packed layout of four bytes a pixel.
 */
#pragma once

// A renderer on the OpenGL back end (Mesa's llvmpipe under the tests) with
// the built-in assets, drawing into a 64 x 64 RGBA8888 colour target through
// a 90-degree perspective view from the origin down -z; DrawOnce updates and
// draws one object and reads the frame back as GL gives it, bottom row first.

#include "Core/Asset/Assets.h"
#include "Core/System/KELog.h"
#include "Graphics/Adapter.h"
#include "Renderer/Renderer.h"
#include "Renderer/RendererTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ke::test
{
using ke::graphics::ITexture;
using ke::graphics::IRenderTarget;
using ke::graphics::RefPtr;

class GLFrameFixture : public RendererFixture
{
protected:
    // The view, the texture, the read-back region and the pixel helpers all use this value, so
    // they change together. One frame takes 64 * 64 * 4 = 16,384 bytes.
    static constexpr uint32_t kSize = 64;

    void SetUp() override
    {
        RendererFixture::SetUp();
        if (!MakeRenderer(ke::graphics::AdapterType::GL))
            FAIL() << "no OpenGL adapter (Mesa's llvmpipe: packages libegl-dev, libgl-dev)";
        // Taken once the renderer exists, so messages from its creation are not counted.
        since = KELog::Get().GetLastMessageId();
        ASSERT_NE(ke::Assets::AddSource(std::string(KE_BUILD_DATA_FOLDER "/Sdk/Assets"), "App Data", false, false,
                                        true, true),
                  nullptr);
        // At 90 degrees and aspect 1, a plane at distance d shows x and y from -d to d. At z = -2
        // the 64 pixels span 4 units, or 16 pixels a unit.
        renderer->SetViewContext(0, ke::renderer::Context({0, 0, kSize, kSize}, TMatrix4<float>(),
                                                          TMatrix4<float>::Perspective(90.0f, 1.0f, 0.5f, 100.0f),
                                                          TMatrix4<float>()));
        ke::graphics::TextureDesc desc;
        desc.type = ke::graphics::TextureType::Texture2D;
        desc.format = ke::PixelFormat::RGBA8888;
        desc.usage = 23;
        desc.width = desc.height = kSize;
        desc.depth = desc.layerCount = desc.mipCount = 1;
        // The frame starts black, so a lit pixel has been drawn. DrawOnce adds no clear of its own
        // between calls.
        const std::vector<uint8_t> black(kSize * kSize * 4, 0);
        color = RefPtr<ITexture>(
            renderer->adapter->CreateTexture(&desc, ke::PixelFormat::Unknown, black.data(), false, "frame"));
        ASSERT_TRUE(color);
        ke::graphics::RenderTargetDesc target;
        target.width = target.height = kSize;
        target.layerCount = 1;
        target.attachments = ke::graphics::Bits(ke::graphics::RTAttachmentFlags::Color0);
        ITexture* const attachments[] = {color.Get()};
        main = RefPtr<IRenderTarget>(
            renderer->adapter->CreateRenderTarget(&target, attachments, "main", nullptr, false));
        ASSERT_TRUE(main);
        renderer->SetRenderTarget(main.Get());
    }
    void TearDown() override
    {
        // The renderer must stop pointing at the target before the references to it are dropped.
        renderer->SetRenderTarget(nullptr);
        main.Reset();
        color.Reset();
        renderer->graphicsPso.ReleaseAll();
        RendererFixture::TearDown();
    }

    // Updates and draws the object once; the frame read back.
    std::vector<uint8_t> DrawOnce(ke::renderer::RenderObject& object)
    {
        // The checks are non-fatal because this function returns a value, which fatal assertions
        // do not allow.
        EXPECT_TRUE(object.material) << "the built-in material of " << object.name;
        EXPECT_TRUE(object.UpdateViewport(0));
        EXPECT_TRUE(object.Render());
        std::vector<uint8_t> back(kSize * kSize * 4);
        const ke::graphics::TextureRegion all{0, kSize, 0, kSize, 0, 1};
        EXPECT_TRUE(renderer->adapter->ReadTexture(color.Get(), &all, 0, 1, ke::PixelFormat::Unknown, back.data(), 0));
        return back;
    }

    static std::array<uint8_t, 3> Texel(const std::vector<uint8_t>& back, uint32_t x, uint32_t y)
    {
        // Rows count from the bottom: (2, 1) starts at byte (64 + 2) * 4 = 264. Alpha is dropped.
        const size_t at = (y * kSize + x) * 4;
        return {back[at], back[at + 1], back[at + 2]};
    }

    // The columns in which row y is lit.
    static std::pair<int, int> LitColumns(const std::vector<uint8_t>& back, uint32_t y)
    {
        // Both ends are inclusive, and a dark row gives {-1, -1}. Gaps between the first and last
        // lit column do not show.
        int first = -1;
        int last = -1;
        for (uint32_t x = 0; x < kSize; ++x)
            if (back[(y * kSize + x) * 4] + back[(y * kSize + x) * 4 + 1] + back[(y * kSize + x) * 4 + 2] > 0)
            {
                first = first < 0 ? static_cast<int>(x) : first;
                last = static_cast<int>(x);
            }
        return {first, last};
    }

    int64_t since = 0;
    RefPtr<ITexture> color;
    RefPtr<IRenderTarget> main;
};
} // namespace ke::test
