// The client's window events: the corner gesture, and files dropped from
// the desktop becoming Corvane assets handed to the scripts.

#include "Core/Asset/AssetSource.h"
#include "Core/Asset/Assets.h"
#include "Studio/Client/ClientFixture.h"

#include <SDL.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{
const bool kNullAudio = (setenv("ALSOFT_DRIVERS", "null", 0), true);

class ClientDropsTest : public ke::test::ClientFixture
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(kNullAudio);
        ClientFixture::SetUp();
        StartClient();
        client->SetScreenSizes(800, 600, 800.0f, 600.0f, 800.0f, 600.0f);
        client->SetTapClock([this] { return now; });
    }

    void Press(float x, float y)
    {
        SDL_Event event{};
        event.type = SDL_MOUSEBUTTONDOWN;
        event.button.x = static_cast<Sint32>(x);
        event.button.y = static_cast<Sint32>(y);
        client->OnSDLEvent(event);
    }

    void Drop(const std::vector<std::filesystem::path>& files)
    {
        SDL_Event event{};
        event.type = SDL_DROPBEGIN;
        client->OnSDLEvent(event);
        for (const std::filesystem::path& file : files)
        {
            std::string text = file.string();
            event = SDL_Event{};
            event.type = SDL_DROPFILE;
            event.drop.file = text.data();
            client->OnSDLEvent(event);
        }
        event = SDL_Event{};
        event.type = SDL_DROPCOMPLETE;
        client->OnSDLEvent(event);
    }

    double now = 50.0;
};

TEST_F(ClientDropsTest, TenQuickCornerTapsAskForDevDebugOnce)
{
    const char* sent = "Client::SendRequestClientPermission - connection not established";
    for (int i = 0; i < 9; ++i, now += 0.1)
        Press(10, 10);
    Press(400, 300); // outside the corner: the count starts over
    for (int i = 0; i < 9; ++i, now += 0.1)
        Press(150, 100);
    EXPECT_EQ(CountLogged(sent), 0u);
    now += 1.0; // too slow: not counted
    Press(10, 10);
    for (int i = 0; i < 10; ++i, now += 0.1)
        Press(10, 10);
    EXPECT_EQ(CountLogged(sent), 1u);
    for (int i = 0; i < 9; ++i, now += 0.1)
        Press(10, 10);
    EXPECT_EQ(CountLogged(sent), 1u);
}

TEST_F(ClientDropsTest, DroppedFilesBecomeUniqueAssetsForTheScripts)
{
    if (!ke::Assets::GetClientCorvaneSource() && !ke::Assets::GetServerCorvaneSource())
        ke::Assets::AddSource(client->GetCorvaneFolder().string(), "Corvane-Client", false, false, true, true);
    ASSERT_TRUE(ke::Assets::GetClientCorvaneSource() || ke::Assets::GetServerCorvaneSource());
    Run("dropped = {} failed = {} "
        "function Callbacks.dropAssets(assets) for _, a in ipairs(assets) do dropped[#dropped + 1] = a.name end "
        "dropCalls = (dropCalls or 0) + 1 end "
        "function Callbacks.dropAssetsFailed(reason, name, detail) failed[#failed + 1] = reason .. ':' .. name .. "
        "':' .. detail end");
    for (const char* folder : {"one", "two"})
    {
        std::filesystem::create_directories(Root() / folder);
        std::ofstream(Root() / folder / "photo.png") << folder;
    }
    std::filesystem::create_directories(Root() / "a folder");
    Drop({Root() / "one/photo.png", Root() / "two/photo.png", Root() / "a folder"});
    EXPECT_EQ(Run("return dropCalls, table.concat(dropped, ','), table.concat(failed, ',')"),
              "1 photo,photo 2 not-a-file:a folder:");
    const std::filesystem::path corvane = client->GetCorvaneFolder().string();
    EXPECT_TRUE(std::filesystem::exists(corvane / ".dropped-assets/photo.png"));
    EXPECT_TRUE(std::filesystem::exists(corvane / ".dropped-assets/photo 2.png"));
    EXPECT_TRUE(client->GetAssetSync().IsSending());
}
} // namespace
