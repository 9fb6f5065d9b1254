/*
 * Puts two layers between a test and the null back end: a forwarding adapter in front of the
 * renderer's adapter, and a recording context in front of that adapter's context 0. A test calls
 * Open itself before it touches the renderer, and may call BindMainTarget again for a target of
 * another size. TearDown takes the pieces down in turn, render objects and targets first, while
 * the renderer still exists, and the base fixture's own cleanup last.
 */
#pragma once

// The ray-traced objects on the null back end: a renderer with ray tracing
// switched on or off, the built-in assets (or none, so that no shader
// loads), the forwarding adapter with a recording render context 0, and a
// main render target of the size asked for bound as the current target.

#include "Graphics/Adapter.h"
#include "Renderer/ForwardingAdapter.h"
#include "Renderer/RendererTestSupport.h"
#include "Studio/Render/RecordingRenderContext.h"
#include "Studio/Render/Render.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ke::test
{
class RayTracingFixture : public RendererFixture
{
protected:
    void TearDown() override
    {
        ke::studio::DestroyRenderObjects();
        ke::studio::DummyObjects.clear();
        ke::studio::ObjectsOverUI.clear();
        mainTarget.Reset();
        mainColor.Reset();
        // A test that did not call Open, or whose Create returned null, has neither renderer nor
        // fake, so this one check guards both pointers.
        if (renderer)
        {
            renderer->SetRenderTarget(nullptr);
            renderer->graphicsPso.ReleaseAll();
            // Cleared before context is reset, so the adapter stops handing out the recorder
            // before this fixture drops its reference.
            fake->context0 = nullptr;
        }
        context.Reset();
        RendererFixture::TearDown();
    }

    // The ASSERT macros return from Open alone, not from the test that called it, so a caller that
    // must not go on after a failure has to check HasFatalFailure.
    void Open(bool rayTracing, bool withAssets = true)
    {
        ke::graphics::AdapterDesc desc;
        desc.type = ke::graphics::AdapterType::Null;
        desc.options.debugLevel = 0;
        desc.options.enableRTX = rayTracing;
        renderer = ke::renderer::Renderer::Create(desc, Root().generic_string(), nullptr, nullptr);
        ASSERT_TRUE(renderer);
        ke::renderer::SetRenderer(renderer.get());
        fake = &ForwardingAdapter::Install(renderer->adapter);
        // The context is fetched through inner, so the recorder wraps the real one and cannot end
        // up forwarding to itself. That is why Install comes first.
        context = new RecordingRenderContext(fake, fake->inner->GetRenderContext(0));
        fake->context0 = context.Get();
        if (withAssets)
        {
            ASSERT_NE(ke::Assets::AddSource(std::string(KE_BUILD_DATA_FOLDER "/Sdk/Assets"), "App Data", false,
                                            false, true, true),
                      nullptr);
        }
        renderer->contextStack.back()[0].SetViewport({0, 0, 1024, 768});
        BindMainTarget(1024, 768);
    }

    // Sets no viewport itself: Open sets 1024 by 768 before it calls this, and a test that binds
    // another size has to set its own.
    void BindMainTarget(uint32_t width, uint32_t height)
    {
        ke::graphics::TextureDesc color;
        color.type = ke::graphics::TextureType::Texture2D;
        color.format = ke::PixelFormat::RGBA8888;
        color.reserved0 = 1;
        color.usage = static_cast<uint32_t>(ke::graphics::GfxITextureUsage::UsageColorAttachmentBIT) |
                      static_cast<uint32_t>(ke::graphics::GfxITextureUsage::UsageTransferDstBIT);
        color.width = width;
        color.height = height;
        color.depth = 1;
        color.layerCount = 1;
        color.mipCount = 1;
        mainColor = fake->CreateTexture(&color, ke::PixelFormat::Unknown, nullptr, false, "Main color");
        ASSERT_TRUE(mainColor);
        const ke::graphics::RenderTargetDesc targetDesc{
            width, height, 1, 0, static_cast<uint64_t>(ke::graphics::RTAttachmentFlags::Color0)};
        ke::graphics::ITexture* attachments[] = {mainColor.Get()};
        mainTarget = fake->CreateRenderTarget(&targetDesc, attachments, "Main Render Target", nullptr, false);
        ASSERT_TRUE(mainTarget);
        renderer->SetRenderTarget(mainTarget.Get());
    }

    // The lines logged after the message `since`.
    static std::vector<std::string> LoggedSince(int64_t since)
    {
        std::vector<std::string> lines;
        for (const auto& message : KELog::Get().GetMessagesSince(since))
            lines.push_back(message.text);
        return lines;
    }
    // Only the error lines.
    static std::vector<std::string> ErrorsSince(int64_t since)
    {
        std::vector<std::string> lines;
        for (const auto& message : KELog::Get().GetMessagesSince(since))
            if (message.kind == 4)
                lines.push_back(message.text);
        return lines;
    }

    // Borrowed from Install, and null until Open has created the renderer.
    ForwardingAdapter* fake = nullptr;
    ke::graphics::RefPtr<RecordingRenderContext> context;
    ke::graphics::RefPtr<ke::graphics::ITexture> mainColor;
    ke::graphics::RefPtr<ke::graphics::IRenderTarget> mainTarget;
};
} // namespace ke::test
