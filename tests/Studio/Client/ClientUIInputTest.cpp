// The client's frame hands the input events to its UI manager: what the UI
// consumes does not reach the game, and the answer switches the UI's input.

#include "Core/UI/Input.h"
#include "Core/UI/InputEventRecord.h"
#include "Studio/Client/ClientFixture.h"
#include "UI/UI.h"
#include "UI/Window.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <vector>

namespace
{
class ClientUIInputTest : public ke::test::ClientFixture
{
protected:
    void TearDown() override
    {
        ke::Input& input = ke::Input::Instance();
        input.ClearInjected();
        input.BeginFrame();
        ClientFixture::TearDown();
    }

    // One frame of button events at the point; whether each reached the game.
    std::vector<bool> ClickFrame(float x, float y)
    {
        ke::Input& input = ke::Input::Instance();
        for (const Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP})
        {
            SDL_Event event{};
            event.type = type;
            event.button.button = SDL_BUTTON_LEFT;
            event.button.clicks = 1;
            event.button.x = static_cast<Sint32>(x);
            event.button.y = static_cast<Sint32>(y);
            input.QueueInjectedEvent(event);
        }
        input.BeginFrame();
        client->ReportSettledShaderCompiles();
        std::vector<bool> reached;
        for (const auto& record : input.Events())
            reached.push_back(record->gameFocused);
        return reached;
    }
};

TEST_F(ClientUIInputTest, AClickOnAWindowStaysWithTheUIAndAClickBesideGoesToTheGame)
{
    StartClient();
    client->SetScreenSizes(800, 600, 800, 600, 800, 600);
    ke::ui::UI& ui = *client->GetUI();
    ke::ui::Window* window = ui.AddWindow("Clicked");
    window->SetHeader(false);
    window->mFrame.SetPos({100, 100});
    client->LateUpdate();
    const auto& r = window->mFrame.rect;
    ASSERT_LT(r[0], r[2]);

    EXPECT_EQ(ClickFrame((r[0] + r[2]) / 2, (r[1] + r[3]) / 2), (std::vector<bool>{false, false}));
    EXPECT_TRUE(ui.mInputActive);
    EXPECT_EQ(ui.mFocusedWindow.get(), window);

    EXPECT_EQ(ClickFrame(790, 590), (std::vector<bool>{true, true}));
    EXPECT_FALSE(ui.mInputActive);
    EXPECT_EQ(ui.mFocusedWindow, nullptr);
}
} // namespace
