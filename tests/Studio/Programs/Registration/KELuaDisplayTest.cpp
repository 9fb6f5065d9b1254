// The KE display and video-mode members: the neutral answers without a
// window, the stored sync choice, and the refusals of modes that do not
// exist.

#include "Core/Script/ConfigMapBasic.h"
#include "Core/UI/SystemWindow.h"
#include "Core/UI/UnderXvfb.h"
#include "Graphics/Adapter.h"
#include "Renderer/Renderer.h"
#include "Studio/App/KE.h"
#include "Studio/Client/ClientFixture.h"
#include "Support/NullAudio.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace
{
using ke::test::kNullAudio;

class KELuaDisplayTest : public ke::test::ClientFixture
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(kNullAudio);
        ClientFixture::SetUp();
        ke::GetUserConfig().Remove("Renderer/VSyncMode");
        StartClient();
    }

    void TearDown() override
    {
        if (ke::studio::GetContext().GetSystemWindow())
        {
            ke::studio::GetContext().SetSystemWindow(nullptr);
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
        }
        ke::renderer::SetRenderer(nullptr);
        m_renderer.reset();
        ke::GetUserConfig().Remove("Renderer/VSyncMode");
        ClientFixture::TearDown();
    }

    // A renderer over the null back end, whose adapter changes no sync mode.
    void MakeNullRenderer()
    {
        ke::graphics::AdapterDesc desc;
        desc.type = ke::graphics::AdapterType::Null;
        desc.options.debugLevel = 0;
        m_renderer = ke::renderer::Renderer::Create(desc, Root().generic_string(), nullptr, nullptr);
        ASSERT_TRUE(m_renderer);
        ke::renderer::SetRenderer(m_renderer.get());
    }

    // A real window on the virtual display, as the context's window.
    void OpenWindow()
    {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        ke::studio::GetContext().SetSystemWindow(
            std::make_unique<ke::SystemWindow>("Kelvora test window", false, false, TVector2<int>{0, 0}));
    }

  private:
    std::unique_ptr<ke::renderer::Renderer> m_renderer;
};

TEST_F(KELuaDisplayTest, WithoutAWindowTheAnswersAreNeutral)
{
    struct Case
    {
        const char* code;
        const char* expected;
    };
    const Case cases[] = {
        {"return KE:GetDisplayScale()", "1.0"},
        {"local a = KE:GetSafeArea() return a.x, a.y, a.w, a.h", "0 0 0 0"},
        {"local a = KE:GetDisplayUsableArea() return a.x, a.y, a.w, a.h", "0 0 0 0"},
        {"return #KE:GetVideoModes(), KE:ToggleFullScreen()", "0 false"},
        {"local m = KE:GetVideoMode() return m.mode, m.width, m.height, m.refreshRate", "0 0 0 0.0"},
        {"return KE:SetVideoMode({}), KE:SetVideoMode({mode = 1})", "false false"},
        {"return KE:SetVSyncMode(1)", "false"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Run(c.code), c.expected) << c.code;
    EXPECT_EQ(ke::studio::KE::GetSafeRect(), (std::array<int32_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(ke::studio::KE::GetDisplayScale(), 1.0f);
}

TEST_F(KELuaDisplayTest, TheSyncModeIsTheStoredIntegerChoice)
{
    ke::ConfigMapBasic& config = ke::GetUserConfig();
    EXPECT_EQ(Run("return KE:GetVSyncMode()"), "1");
    config.Set<int16_t>("Renderer/VSyncMode", 2);
    EXPECT_EQ(Run("return KE:GetVSyncMode()"), "2");
    config.Set<uint8_t>("Renderer/VSyncMode", 3);
    EXPECT_EQ(Run("return KE:GetVSyncMode()"), "3");
    config.Set<std::string>("Renderer/VSyncMode", "Adaptive");
    EXPECT_EQ(Run("return KE:GetVSyncMode()"), "1");
    config.Set<double>("Renderer/VSyncMode", 0.0);
    EXPECT_EQ(Run("return KE:GetVSyncMode()"), "1");
}

TEST_F(KELuaDisplayTest, ARefusedSyncModeStoresNothing)
{
    MakeNullRenderer();
    ke::GetUserConfig().Set<int32_t>("Renderer/VSyncMode", 2);
    for (const char* mode : {"4", "-1", "0", "1", "3"})
        EXPECT_EQ(Run(std::string("return KE:SetVSyncMode(") + mode + ")"), "false") << mode;
    EXPECT_EQ(ke::GetUserConfig().Get<int32_t>("Renderer/VSyncMode", 0), 2);
    EXPECT_EQ(Run("return (pcall(KE.SetVSyncMode, KE, 1.5))"), "false");
}
// A script's numbers reach the window only when some video mode could have
// them: a mode that is NaN, a size that no int32 holds or a rate past any
// float is refused like a mode that does not exist, and the window stays as
// it was.
TEST_F(KELuaDisplayTest, SetVideoModeRefusesNumbersNoModeHas)
{
    if (!ke::test::IsUnderXvfb())
        return ke::test::RerunUnderXvfb();
    OpenWindow();
    const char* const refused[] = {
        "{mode = 0/0}",
        "{mode = 0, width = 1e12, height = 400}",
        "{mode = 0, width = 500, height = -1e12}",
        "{mode = 0, width = 500, height = 400, refreshRate = math.huge}",
        "{mode = 3}",
    };
    for (const char* options : refused)
        EXPECT_EQ(Run(std::string("return KE:SetVideoMode(") + options + ")"), "false") << options;
    EXPECT_EQ(Run("return KE:GetVideoMode().mode"), "0");
    EXPECT_EQ(Run("return KE:SetVideoMode({mode = 0, width = 500, height = 400})"), "true");
}
} // namespace
