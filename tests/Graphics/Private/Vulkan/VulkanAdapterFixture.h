#pragma once

// The Vulkan adapter on lavapipe under the validation layer (synchronisation
// validation on), with a window on a virtual X server that the suite starts
// for itself. Any "[Vulkan] VULKAN validation layer: [ERROR]" line fails the
// test that logged it.

#include "Graphics/Adapter.h"
#include "Graphics/GraphicsTypes.h"
#include "Graphics/Objects.h"
#include "Graphics/Private/Vulkan/AdapterVk.h"
#include "Graphics/Private/Vulkan/RenderContextVk.h"
#include "Graphics/RenderContext.h"
#include "Graphics/Private/Vulkan/TestWindow.h"
#include "Support/ChildProcesses.h"
#include "Support/LoggerFixture.h"
#include "Core/System/LogSetup.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ke::test
{
inline constexpr const char* kLavapipeIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
inline constexpr const char* kValidationErrorTag = "[Vulkan] VULKAN validation layer: [ERROR]";

// Every line the logger writes, beyond the registry's last 500.
class LineSink final : public spdlog::sinks::base_sink<std::mutex>
{
public:
    std::vector<std::string> Lines()
    {
        std::lock_guard lock(mutex_);
        return m_lines;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& message) override
    {
        m_lines.emplace_back(message.payload.data(), message.payload.size());
    }
    void flush_() override {}

private:
    std::vector<std::string> m_lines;
};

class VulkanAdapterFixture : public LoggerFixture
{
protected:
    static void SetUpTestSuite()
    {
        // The loader unloads the driver and the layer with the instance; kept
        // loaded, the leak checker can still name (and pass over) their own
        // allocations.
        dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
        dlopen("libVkLayer_khronos_validation.so", RTLD_NOW | RTLD_NODELETE);
        StartXvfb();
    }

    // A server of our own on a display number it picks; other processes on
    // the machine start theirs too, so a server that lost the race for its
    // number is started again.
    static void StartXvfb()
    {
        StopXvfb();
        s_xvfb = std::make_unique<ChildProcess>(
            std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"},
            ChildOptions{.pipeOutput = true});
        // The number comes once the server is up; the pipe stays open until
        // then, as the server dies when it cannot write it.
        const std::optional<std::string> number = s_xvfb->ReadLine();
        s_xvfb->CloseOutput();
        if (number && !number->empty())
            s_display = ":" + *number;
    }

    static void StopXvfb()
    {
        if (s_xvfb)
        {
            s_xvfb->Signal(SIGTERM);
            s_xvfb->Wait();
        }
        s_xvfb.reset();
        s_display.clear();
    }

    static void TearDownTestSuite() { StopXvfb(); }

    void SetUp() override
    {
        LoggerFixture::SetUp();
        m_sink = std::make_shared<LineSink>();
        ke::GetLogger()->sinks().push_back(m_sink);
        graphics::RegisterGraphicsTypes();
        if (s_display.empty())
            FAIL() << "no virtual X server (package xvfb)";
        if (access(kLavapipeIcd, R_OK) != 0)
            FAIL() << "lavapipe (package mesa-vulkan-drivers) is not installed";
        for (int attempt = 0; attempt < 3 && !m_window.Open(s_display, 320, 240); ++attempt)
            StartXvfb();
        ASSERT_NE(m_window.display, nullptr) << "no window on the virtual X server";
        setenv("DISPLAY", s_display.c_str(), 1);
        setenv("VK_ICD_FILENAMES", kLavapipeIcd, 1);
        setenv("VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT", 1);
    }

    void TearDown() override
    {
        adapter.reset();
        m_window.Close();
        if (m_sink)
        {
            EXPECT_EQ(Count(kValidationErrorTag), 0u) << FirstLine(kValidationErrorTag);
        }
        unsetenv("VK_ICD_FILENAMES");
        LoggerFixture::TearDown();
    }

    graphics::AdapterDesc Desc(graphics::GraphicsOptions options = {}) const
    {
        options.debugLevel = options.debugLevel == 1 ? 2 : options.debugLevel;
        graphics::AdapterDesc desc;
        desc.type = graphics::AdapterType::Vulkan;
        desc.options = options;
        desc.nativeWindow = reinterpret_cast<void*>(m_window.window);
        desc.nativeInstance = m_window.display;
        return desc;
    }

    graphics::AdapterVk& MakeAdapter(graphics::GraphicsOptions options = {})
    {
        adapter = graphics::CreateAdapter(Desc(options));
        EXPECT_TRUE(adapter);
        if (!adapter)
            throw std::runtime_error("no Vulkan adapter");
        return Vk();
    }

    graphics::AdapterVk& Vk() { return static_cast<graphics::AdapterVk&>(*adapter); }
    graphics::RenderContextVk& Context() { return *Vk().GetContext0(); }

    std::vector<std::string> Lines() const { return m_sink->Lines(); }

    size_t Count(const std::string& text) const
    {
        size_t count = 0;
        for (const auto& line : Lines())
            count += line.find(text) != std::string::npos;
        return count;
    }

    std::string FirstLine(const std::string& text) const
    {
        for (const auto& line : Lines())
            if (line.find(text) != std::string::npos)
                return line;
        return {};
    }

    // Index of the first line containing text at or after `from`, or -1.
    long IndexOf(const std::string& text, long from = 0) const
    {
        const auto lines = Lines();
        for (size_t i = static_cast<size_t>(std::max(from, 0L)); i < lines.size(); ++i)
            if (lines[i].find(text) != std::string::npos)
                return static_cast<long>(i);
        return -1;
    }

    graphics::AdapterPtr adapter;
    TestWindow m_window;
    std::shared_ptr<LineSink> m_sink;

private:
    static inline std::unique_ptr<ChildProcess> s_xvfb;
    static inline std::string s_display;
};
} // namespace ke::test
