// The client's window events: the corner gesture, and files dropped from
// the desktop becoming Corvane assets handed to the widget under the drop
// point or to the scripts.

#include "Core/Asset/AssetSource.h"
#include "Core/Asset/Assets.h"
#include "Studio/Client/ClientFixture.h"
#include "Support/NullAudio.h"
#include "UI/UI.h"
#include "UI/Widget/Panel.h"
#include "UI/Window.h"

#include <SDL.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{
using ke::test::kNullAudio;

// Feeds hand-made SDL events to a started client and checks what comes out: a permission request
// after quick corner taps, and assets from dropped files. Press and Drop build the events, while
// the test moves the clock that times the taps. Results are read from the log, from Lua globals
// filled by script callbacks, and from the asset source's folder on disk.
class ClientDropsTest : public ke::test::ClientFixture
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(kNullAudio);
        ClientFixture::SetUp();
        StartClient();
        // All three size pairs are equal, so the positions in the tests need no scaling between
        // window and UI.
        client->SetScreenSizes(800, 600, 800.0f, 600.0f, 800.0f, 600.0f);
        // The clock reads the fixture's field at every call, so a test sets the time between taps
        // by advancing it, without waiting.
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

    // Sends one whole drop: a begin event, one event for each file, then the completion. The
    // window id travels on the completion only, and the begin must come first as it opens the
    // batch.
    void Drop(const std::vector<std::filesystem::path>& files, uint32_t windowId = 0)
    {
        SDL_Event event{};
        event.type = SDL_DROPBEGIN;
        client->OnSDLEvent(event);
        for (const std::filesystem::path& file : files)
        {
            // The event carries a bare pointer into this string, so the string has to stay alive
            // until OnSDLEvent returns.
            std::string text = file.string();
            event = SDL_Event{};
            event.type = SDL_DROPFILE;
            event.drop.file = text.data();
            client->OnSDLEvent(event);
        }
        event = SDL_Event{};
        event.type = SDL_DROPCOMPLETE;
        event.drop.windowID = windowId;
        client->OnSDLEvent(event);
    }

    double now = 50.0;
};

TEST_F(ClientDropsTest, TenQuickCornerTapsAskForDevDebugOnce)
{
    // The client has no connection here, so an attempt to ask for the permission shows up as this
    // log line, and counting it counts the requests.
    const char* sent = "Client::SendRequestClientPermission - connection not established";
    for (int i = 0; i < 9; ++i, now += 0.1)
        Press(10, 10);
    Press(400, 300); // outside the corner: the count starts over
    // Nine taps before the outside press and nine after make eighteen, yet no run reaches ten. The
    // point 150, 100 still lies in the corner, as the outside press is the one at 400, 300.
    for (int i = 0; i < 9; ++i, now += 0.1)
        Press(150, 100);
    EXPECT_EQ(CountLogged(sent), 0u);
    now += 1.0; // too slow: not counted
    Press(10, 10);
    // The slow tap leaves the count at zero, so these ten taps are exactly the ten needed and send
    // one request. The nine that follow stay one short of a second.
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
    // The callbacks record into globals that the test reads back later. dropCalls tells one call
    // with three assets apart from three calls with one asset each.
    Run("dropped = {} failed = {} "
        "function Callbacks.dropAssets(assets) for _, a in ipairs(assets) do dropped[#dropped + 1] = a.name end "
        "dropCalls = (dropCalls or 0) + 1 end "
        "function Callbacks.dropAssetsFailed(reason, name, detail) failed[#failed + 1] = reason .. ':' .. name .. "
        "':' .. detail end");
    for (const char* folder : {"one", "two", "three"})
    {
        // The three files share a name but differ in content, so each must be kept under a name of
        // its own.
        std::filesystem::create_directories(Root() / folder);
        std::ofstream(Root() / folder / "photo.png") << folder;
    }
    // A folder placed between the files shows that a refused entry does not stop the ones after
    // it.
    std::filesystem::create_directories(Root() / "a folder");
    Drop({Root() / "one/photo.png", Root() / "two/photo.png", Root() / "a folder", Root() / "three/photo.png"});
    // One call brings all three assets, with clashing names numbered from 1 in drop order. The
    // failure text ends in a colon because its detail is empty.
    EXPECT_EQ(Run("return dropCalls, table.concat(dropped, ','), table.concat(failed, ',')"),
              "1 photo,photo 1,photo 2 not-a-file:a folder:");
    // The source's own folder: an earlier client of this process may have
    // named the source first.
    const auto* source = ke::Assets::GetClientCorvaneSource() ? ke::Assets::GetClientCorvaneSource()
                                                               : ke::Assets::GetServerCorvaneSource();
    const std::filesystem::path corvane = source->root;
    EXPECT_TRUE(std::filesystem::exists(corvane / ".dropped-assets/photo.png"));
    EXPECT_TRUE(std::filesystem::exists(corvane / ".dropped-assets/photo 1.png"));
    EXPECT_TRUE(std::filesystem::exists(corvane / ".dropped-assets/photo 2.png"));
    EXPECT_TRUE(client->GetAssetSync().IsSending());
}

// A drop lands where the mouse is at its completion: on a widget that takes
// it, the widget has the assets and the scripts do not; beside it, the
// scripts do.
TEST_F(ClientDropsTest, AWidgetUnderTheDropPointTakesItBeforeTheScripts)
{
    if (!ke::Assets::GetClientCorvaneSource() && !ke::Assets::GetServerCorvaneSource())
        ke::Assets::AddSource(client->GetCorvaneFolder().string(), "Corvane-Client", false, false, true, true);
    // The dummy driver needs no display, and the hint only counts if it is set before the video
    // subsystem starts.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("drops", 0, 0, 800, 600, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();

    ke::ui::UI& ui = *client->GetUI();
    ke::ui::Window* target = ui.AddWindow("Target");
    target->SetHeader(false);
    target->mFrame.SetPos({100, 100});
    auto* panel = static_cast<ke::ui::Panel*>(target->AddByType(ke::ui::kPanelTypeId, nullptr, false, false));
    panel->mFrame.SetSizeAndSizing({200, 100}, ke::ui::UISizeType::Units, ke::ui::UISizeType::Units);
    // The layout has to run before the rectangle is read, since the drop point is computed from
    // it.
    client->LateUpdate();
    const auto& r = panel->mFrame.rect;
    ASSERT_LT(r[0], r[2]);
    lua_State* L = client->GetLuaState().state->Lua();
    // The Lua global "target" is the panel, not the window that holds it, so the drag handlers
    // below are set on the panel.
    ke::lua::StateView(L).Set("target", panel->GetSelfIntoLuaObj(L));
    Run("trace = {} "
        "function Callbacks.dropAssets(assets) trace[#trace + 1] = 'scripts ' .. #assets end "
        "target.onDragSessionEx = function(w, active) trace[#trace + 1] = 'session ' .. tostring(active) end "
        "target.onDragOverEx = function(w, var, list) return true end "
        "target.onDragEndEx = function(w, var, list) trace[#trace + 1] = 'widget ' .. #list return true end");
    std::ofstream(Root() / "stone.png") << "stone";

    struct Case
    {
        int x;
        int y;
        const char* trace;
    };
    // The first point is the middle of the panel: a rectangle from 100, 100 to 300, 200 would give
    // 200, 150. The second lies outside it. A drag session opens and closes in both cases, but the
    // scripts get the asset only when no widget took it, and only after the session has closed.
    const Case cases[] = {
        {static_cast<int>((r[0] + r[2]) / 2), static_cast<int>((r[1] + r[3]) / 2),
         "session true,widget 1,session false"},
        {700, 550, "session true,session false,scripts 1"},
    };
    for (const Case& c : cases)
    {
        SDL_WarpMouseInWindow(window, c.x, c.y);
        // Pumping lets SDL process the warp, so that the drop's completion finds the mouse at the
        // new position.
        SDL_PumpEvents();
        // Only the table is replaced; the callbacks look the global up by name and so write into
        // the new one.
        Run("trace = {}");
        Drop({Root() / "stone.png"}, SDL_GetWindowID(window));
        EXPECT_EQ(Run("return table.concat(trace, ',')"), c.trace) << c.x << "," << c.y;
    }
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
} // namespace
