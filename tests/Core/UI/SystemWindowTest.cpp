/*
 * Checks how SystemWindow turns stored settings into a real SDL window and writes the user's
 * changes back. The first three tests cover helper functions and need no display; the rest run
 * under a virtual X server, and outside one each hands over to RerunUnderXvfb and returns. A
 * window test fills the shared user config, creates the window through Open, then either passes
 * made-up events straight to HandleEvent or pumps real ones from SDL. Results are read from the
 * window object, the config and SDL itself. Because the config is shared, ClearPlacement must run
 * before a case that counts on a clean start.
 */
#include "Core/UI/SystemWindow.h"

#include "Core/KEAny/TestAnyTypes.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/UI/InputEvents.h"
#include "Core/UI/SystemWindowInternal.h"
#include "Core/UI/UnderXvfb.h"
#include "Support/LoggerFixture.h"
#include "Support/TempDir.h"

#include <SDL.h>
#include <gmock/gmock.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace ke::test;
using ke::DisplayMode;
using ke::SystemWindow;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The keys that ClearPlacement removes. A placement key missing from this list would carry its
// value from one case into the next.
constexpr const char* kKeys[] = {"SizeX",      "SizeY",           "PosX",           "PosY",
                                 "Maximized",  "FullScreen",      "DisplayMode",    "FullscreenSizeX",
                                 "FullscreenSizeY", "FullscreenRefreshRate"};

std::string Key(const char* name)
{
    return std::string("Windows/Main Window/") + name;
}

ke::ConfigMapBasic& Config()
{
    return ke::GetUserConfig();
}

int32_t StoredInt(const char* name)
{
    // The fallback is a value no test stores, so a missing key can be told from a stored 0 or a
    // negative size.
    return Config().Get<int32_t>(Key(name), -12345);
}

bool StoredBool(const char* name)
{
    // A missing key reads as false here; a test that needs to know whether false was really stored
    // has to ask Has as well.
    return Config().Get<bool>(Key(name), false);
}

TEST(VideoModeGroupingTest, ModesGroupBySizeWithTheirRatesHighestFirst)
{
    // Six modes shrink to two groups: the entry with width 0 is dropped and the repeated 60 Hz
    // entries are merged. A group's own refreshRate is the first, and so the highest, of its list.
    const auto groups = ke::ui::detail::GroupVideoModes(
        {{1280, 720, 60}, {1920, 1080, 60}, {1920, 1080, 144}, {1920, 1080, 60}, {0, 600, 75}, {1280, 720, 60}});
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].width, 1920);
    EXPECT_EQ(groups[0].height, 1080);
    EXPECT_EQ(groups[0].refreshRate, 144.0f);
    EXPECT_THAT(groups[0].refreshRates, ElementsAre(144.0f, 60.0f));
    EXPECT_EQ(groups[1].width, 1280);
    EXPECT_EQ(groups[1].refreshRate, 60.0f);
    EXPECT_THAT(groups[1].refreshRates, ElementsAre(60.0f));

    // Width first, then height, both descending.
    const auto sorted = ke::ui::detail::GroupVideoModes({{800, 600, 60}, {800, 1200, 60}, {1024, 100, 60}});
    ASSERT_EQ(sorted.size(), 3u);
    EXPECT_EQ(sorted[0].width, 1024);
    EXPECT_EQ(sorted[1].height, 1200);
    EXPECT_EQ(sorted[2].height, 600);
}

TEST(ContentScaleResizeTest, TheWindowKeepsItsPhysicalSize)
{
    using ke::ui::detail::SizeForContentScale;
    // The size is multiplied by new scale / old scale and rounded to the nearest pixel: 1001 / 1.5
    // = 667.3 gives 667 and 601 / 1.5 = 400.7 gives 401. No value means "leave the window alone",
    // which covers scales of 0 or below, an unchanged size, and a result such as 1 / 4, which
    // rounds to 0.
    EXPECT_EQ(SizeForContentScale(1.0f, 1.5f, {1000, 600}), (TVector2<int>{1500, 900}));
    EXPECT_EQ(SizeForContentScale(1.5f, 1.0f, {1001, 601}), (TVector2<int>{667, 401}));
    EXPECT_EQ(SizeForContentScale(1.0f, 1.0f, {1000, 600}), std::nullopt);
    EXPECT_EQ(SizeForContentScale(0.0f, 1.5f, {1000, 600}), std::nullopt);
    EXPECT_EQ(SizeForContentScale(1.0f, -2.0f, {1000, 600}), std::nullopt);
    EXPECT_EQ(SizeForContentScale(1.0f, 1.0001f, {10, 10}), std::nullopt); // rounds to the same size
    EXPECT_EQ(SizeForContentScale(4.0f, 1.0f, {1, 1}), std::nullopt);     // would be empty
}

TEST(UniversalLinkEventTest, OneTypePerProcessEvenForConcurrentFirstCalls)
{
    std::vector<uint32_t> seen(8);
    std::vector<std::thread> threads;
    std::atomic<bool> go{false};
    // The threads wait on the flag so that their first calls fall close together; a type
    // registered twice would show up as differing numbers. The vector has its full size
    // beforehand, because each thread writes through a reference to its own element.
    for (auto& type : seen)
        threads.emplace_back([&go, &type] {
            while (!go)
                std::this_thread::yield();
            type = ke::GetUniversalLinkEventType();
        });
    go = true;
    for (auto& thread : threads)
        thread.join();
    EXPECT_GE(seen[0], static_cast<uint32_t>(SDL_USEREVENT));
    for (const uint32_t type : seen)
        EXPECT_EQ(type, seen[0]);
    EXPECT_EQ(ke::GetUniversalLinkEventType(), seen[0]);
}

// Each test runs in a virtual X server of its own (1280 by 1024, one
// display, one mode, no window manager).
class SystemWindowTest : public LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        // Outside the virtual server there is no display to open, so nothing is set up. The test
        // body makes the same check first and returns before it touches a window.
        if (!IsUnderXvfb())
            return;
        RegisterTestAnyTypes();
        RegisterScalar<int8_t>(3);
        RegisterScalar<uint64_t>(10);
        ClearPlacement();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    void TearDown() override
    {
        if (IsUnderXvfb())
        {
            // The window has to go before the video subsystem it was created in is shut down.
            window.reset();
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
        }
        LoggerFixture::TearDown();
    }

    static void ClearPlacement()
    {
        for (const char* name : kKeys)
            Config().Remove(Key(name));
    }

    SystemWindow& Open(bool surveyDisplays = false, TVector2<int> requested = {0, 0})
    {
        // The old window is destroyed first. Without this line the assignment would build the new
        // one while the old one still existed, with its state and config writes overlapping.
        // References from an earlier Open are invalid from here on.
        window.reset();
        window = std::make_unique<SystemWindow>("Kelvora test window", surveyDisplays, false, requested);
        return *window;
    }

    // Feeds the window its events until the condition holds.
    bool PumpWindowUntil(const std::function<bool()>& done)
    {
        return PumpUntil(
            [this] {
                // Each round empties the SDL queue, since one action by the X server can arrive as
                // several events. What HandleEvent returns is ignored, so a close request does not
                // stop the pumping.
                SDL_Event event;
                while (SDL_PollEvent(&event))
                    window->HandleEvent(event);
            },
            done);
    }

    // Builds an event addressed to the open window, so Open must have run. Passed straight to
    // HandleEvent, it changes what SystemWindow has noted down, while the real window neither
    // moves nor resizes.
    SDL_Event WindowEvent(uint8_t kind, int32_t data1 = 0, int32_t data2 = 0) const
    {
        SDL_Event event = Zeroed(SDL_WINDOWEVENT);
        event.window.windowID = window->GetWindowId();
        event.window.event = kind;
        event.window.data1 = data1;
        event.window.data2 = data2;
        return event;
    }

    // Asks SDL and not SystemWindow, so a wrong answer from the class cannot confirm itself.
    uint32_t Flags() const { return SDL_GetWindowFlags(window->GetSDLWindow()); }

    std::unique_ptr<SystemWindow> window;
};

TEST_F(SystemWindowTest, CreationFollowsTheStoredPlacementAndDisplayMode)
{
    if (!IsUnderXvfb())
        return RerunUnderXvfb();

    struct Case
    {
        const char* name;
        std::function<void()> store;
        bool survey;
        TVector2<int> size;
        DisplayMode mode;
        // The stored full-screen flavour stays the one to toggle to, even
        // when it fell back.
        DisplayMode lastFullScreen = DisplayMode::Borderless;
    };
    // With a survey the default size is nine tenths of the display, cut to whole pixels: 1280
    // gives 1152 and 1024 gives 921. Without one it is 1600 by 900. Stored integers of other
    // widths are converted to 32 bits, so 2^32 + 200 becomes 200, but a string size or an integer
    // in place of the bool counts as not stored. Display mode 3 lies outside 0 to 2 and ends up
    // borderless, as does an exclusive mode the display lacks.
    const Case cases[] = {
        {"nothing stored, displays surveyed", [] {}, true, {1152, 921}, DisplayMode::Windowed},
        {"nothing stored", [] {}, false, {1600, 900}, DisplayMode::Windowed},
        {"sizes below 1",
         [] {
             Config().Set<int32_t>(Key("SizeX"), 0);
             Config().Set<int32_t>(Key("SizeY"), -5);
         },
         true, {1152, 921}, DisplayMode::Windowed},
        {"other integer types",
         [] {
             Config().Set<int8_t>(Key("SizeX"), 100);
             Config().Set<uint64_t>(Key("SizeY"), (uint64_t{1} << 32) + 200);
         },
         false, {100, 200}, DisplayMode::Windowed},
        {"a size of another type", [] { Config().Set<std::string>(Key("SizeX"), "500"); }, false, {1600, 900},
         DisplayMode::Windowed},
        {"display mode 3", [] { Config().Set<int32_t>(Key("DisplayMode"), 3); }, false, {1280, 1024},
         DisplayMode::Borderless},
        {"full screen without a display mode", [] { Config().Set<bool>(Key("FullScreen"), true); }, false,
         {1280, 1024}, DisplayMode::Borderless},
        {"a stored full screen of another type", [] { Config().Set<int32_t>(Key("FullScreen"), 1); }, false,
         {1600, 900}, DisplayMode::Windowed},
        {"an exclusive mode the display has",
         [] {
             Config().Set<int32_t>(Key("DisplayMode"), 2);
             Config().Set<int32_t>(Key("FullscreenSizeX"), 1280);
             Config().Set<int32_t>(Key("FullscreenSizeY"), 1024);
             Config().Set<double>(Key("FullscreenRefreshRate"), 0.0);
         },
         false, {1280, 1024}, DisplayMode::Fullscreen, DisplayMode::Fullscreen},
        {"an exclusive mode the display lacks",
         [] {
             Config().Set<int32_t>(Key("DisplayMode"), 2);
             Config().Set<int32_t>(Key("FullscreenSizeX"), 4000);
             Config().Set<int32_t>(Key("FullscreenSizeY"), 3000);
         },
         false, {1280, 1024}, DisplayMode::Borderless, DisplayMode::Fullscreen},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ClearPlacement();
        c.store();
        SystemWindow& w = Open(c.survey);
        ASSERT_NE(w.GetSDLWindow(), nullptr);
        EXPECT_EQ(w.GetDisplayMode(), c.mode);
        EXPECT_EQ(w.IsFullScreen(), c.mode != DisplayMode::Windowed);
        EXPECT_EQ(w.GetLastFullScreenMode(), c.lastFullScreen);
        EXPECT_EQ((TVector2<int>{w.GetScreenWidth(), w.GetScreenHeight()}), c.size);
        // SDL's desktop full-screen flag contains the plain full-screen bit, so masking with it
        // keeps both bits. Comparing the whole result tells borderless from exclusive; testing for
        // non-zero would not.
        const uint32_t fullScreenFlags = Flags() & SDL_WINDOW_FULLSCREEN_DESKTOP;
        EXPECT_EQ(fullScreenFlags, c.mode == DisplayMode::Windowed     ? 0u
                                   : c.mode == DisplayMode::Borderless ? uint32_t{SDL_WINDOW_FULLSCREEN_DESKTOP}
                                                                       : uint32_t{SDL_WINDOW_FULLSCREEN});
        EXPECT_NE(Flags() & SDL_WINDOW_RESIZABLE, 0u);
        EXPECT_EQ(w.GetContentScale(), 1.0f); // the virtual display tells no DPI
    }
    EXPECT_TRUE(Logged("Number of video displays: 1"));
    EXPECT_TRUE(Logged("Display 0: x=0, y=0, w=1280, h=1024"));
    EXPECT_TRUE(Logged("Creating SDL window 'Kelvora test window' at (805240832, 805240832) with size (1600, 900)"));
    EXPECT_TRUE(Logged("Saved exclusive fullscreen mode 4000x3000 unavailable, staying borderless"));
}

TEST_F(SystemWindowTest, AnImposedSizeKeepsTheWindowFixedAndWindowed)
{
    if (!IsUnderXvfb())
        return RerunUnderXvfb();
    // Both stored settings contradict the imposed size and have to lose against it, so the window
    // comes up neither borderless nor maximized.
    Config().Set<int32_t>(Key("DisplayMode"), 1);
    Config().Set<bool>(Key("Maximized"), true);
    SystemWindow& w = Open(true, {640, 360});
    EXPECT_TRUE(w.HasFixedSize());
    EXPECT_EQ(w.GetDisplayMode(), DisplayMode::Windowed);
    EXPECT_FALSE(w.IsMaximized());
    EXPECT_EQ(Flags() & (SDL_WINDOW_RESIZABLE | SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_MAXIMIZED), 0u);
    EXPECT_EQ(w.GetScreenWidth(), 640);

    EXPECT_FALSE(w.SetVideoMode(DisplayMode::Borderless, 0, 0, 0.0f));
    EXPECT_FALSE(w.ToggleFullScreen());
    w.HandleEvent(WindowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 800, 600));
    EXPECT_EQ(w.GetScreenWidth(), 640);
    // The fallback value shows that nothing was written: the imposed size must not replace the
    // size the user has stored.
    EXPECT_EQ(StoredInt("SizeX"), -12345);
}

TEST_F(SystemWindowTest, WindowEventsKeepThePlacementBeforeAMaximize)
{
    if (!IsUnderXvfb())
        return RerunUnderXvfb();
    SystemWindow& w = Open();
    // HandleEvent returns true only when the application should end, so an ordinary move or resize
    // gives false.
    EXPECT_FALSE(w.HandleEvent(WindowEvent(SDL_WINDOWEVENT_MOVED, 10, 20)));
    EXPECT_FALSE(w.HandleEvent(WindowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 700, 500)));
    EXPECT_EQ(StoredInt("PosX"), 10);
    EXPECT_EQ(StoredInt("PosY"), 20);
    EXPECT_EQ(StoredInt("SizeX"), 700);
    EXPECT_EQ(StoredInt("SizeY"), 500);

    // The maximize moves and resizes first; the stored placement is the one
    // from before.
    w.HandleEvent(WindowEvent(SDL_WINDOWEVENT_MOVED, 0, 0));
    w.HandleEvent(WindowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 1280, 1000));
    // By now a move to (0, 0) and a resize to 1280 by 1000 have been handled as if the user had
    // made them. Only this event reveals them as part of the maximize, so the earlier placement
    // has to be kept until then and put back.
    w.HandleEvent(WindowEvent(SDL_WINDOWEVENT_MAXIMIZED));
    EXPECT_TRUE(w.IsMaximized());
    EXPECT_TRUE(StoredBool("Maximized"));
    EXPECT_EQ(StoredInt("PosX"), 10);
    EXPECT_EQ(StoredInt("SizeX"), 700);
    EXPECT_EQ(StoredInt("SizeY"), 500);

    // While maximized, moves and resizes change the fields only.
    w.HandleEvent(WindowEvent(SDL_WINDOWEVENT_MOVED, 5, 6));
    w.HandleEvent(WindowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 1200, 900));
    EXPECT_EQ(w.GetPosition(), (TVector2<int>{5, 6}));
    EXPECT_EQ(w.GetScreenWidth(), 1200);
    EXPECT_EQ(StoredInt("PosX"), 10);
    EXPECT_EQ(StoredInt("SizeX"), 700);

    w.HandleEvent(WindowEvent(SDL_WINDOWEVENT_MINIMIZED));
    EXPECT_TRUE(w.IsMinimized());
    EXPECT_FALSE(w.IsMaximized());
    w.HandleEvent(WindowEvent(SDL_WINDOWEVENT_RESTORED));
    EXPECT_FALSE(w.IsMinimized());
    EXPECT_FALSE(StoredBool("Maximized"));

    // Close requests and the back key end the application; events of other
    // windows are not ours.
    EXPECT_TRUE(w.HandleEvent(WindowEvent(SDL_WINDOWEVENT_CLOSE)));
    SDL_Event back = KeyDown(SDL_SCANCODE_AC_BACK, SDLK_AC_BACK);
    // Key events name their window too. Without the right id this one would count as belonging to
    // another window.
    back.key.windowID = w.GetWindowId();
    EXPECT_TRUE(w.HandleEvent(back));
    EXPECT_TRUE(Logged("system::Quit() not implemented for this platform"));
    SDL_Event other = WindowEvent(SDL_WINDOWEVENT_CLOSE);
    other.window.windowID = w.GetWindowId() + 1;
    EXPECT_FALSE(w.HandleEvent(other));
    other = WindowEvent(SDL_WINDOWEVENT_MOVED, 99, 99);
    other.window.windowID = w.GetWindowId() + 1;
    w.HandleEvent(other);
    EXPECT_EQ(w.GetPosition(), (TVector2<int>{5, 6}));
}

TEST_F(SystemWindowTest, SizeAndPositionSurviveARestart)
{
    if (!IsUnderXvfb())
        return RerunUnderXvfb();
    if (!HaveTool("xdotool"))
        FAIL() << "xdotool is not installed (package xdotool)";
    TempDir temp;
    const ke::FilePath file = ke::FilePath(temp.Path() / "UserCfg.keConfig");

    {
        // This store lives only inside the block, so it is gone before a second one is opened on
        // the same file, as after a real restart.
        ke::ConfigFile store(Config(), file);
        SystemWindow& w = Open();
        void* display = nullptr;
        unsigned long xwindow = 0;
        ASSERT_TRUE(w.GetNativeWindowParams(display, xwindow));
        ASSERT_NE(display, nullptr);
        ASSERT_TRUE(PumpWindowUntil([&] { return (Flags() & SDL_WINDOW_SHOWN) != 0; }));
        // The user moves and resizes the window.
        ASSERT_TRUE(Xdotool("windowmove " + std::to_string(xwindow) + " 210 160 windowsize " +
                            std::to_string(xwindow) + " 700 500"));
        // The X server answers in its own time, and position and size may come in separate events,
        // so the test waits until the four values agree.
        EXPECT_TRUE(PumpWindowUntil([&] {
            return StoredInt("PosX") == 210 && StoredInt("PosY") == 160 && StoredInt("SizeX") == 700 &&
                   StoredInt("SizeY") == 500;
        })) << StoredInt("PosX") << " " << StoredInt("PosY") << " " << StoredInt("SizeX") << " "
            << StoredInt("SizeY");
        ASSERT_TRUE(store.Save());
        window.reset();
    }

    // The values are still in memory after the save. Removing them makes sure that whatever the
    // second window finds was read from the file.
    ClearPlacement();
    ke::ConfigFile store(Config(), file);
    ASSERT_EQ(store.Load(), ke::ConfigFile::LoadResult::Loaded);
    SystemWindow& w = Open();
    int x = 0;
    int y = 0;
    SDL_GetWindowPosition(w.GetSDLWindow(), &x, &y);
    EXPECT_EQ((TVector2<int>{x, y}), (TVector2<int>{210, 160}));
    EXPECT_EQ((TVector2<int>{w.GetScreenWidth(), w.GetScreenHeight()}), (TVector2<int>{700, 500}));
    // As the X server has it.
    void* display = nullptr;
    unsigned long xwindow = 0;
    ASSERT_TRUE(w.GetNativeWindowParams(display, xwindow));
    ASSERT_TRUE(PumpWindowUntil([&] { return (Flags() & SDL_WINDOW_SHOWN) != 0; }));
    const std::string geometry = RunTool("xwininfo -id " + std::to_string(xwindow)).value_or("");
    EXPECT_THAT(geometry, HasSubstr("\"Kelvora test window\""));
    EXPECT_THAT(geometry, HasSubstr("Absolute upper-left X:  210"));
    EXPECT_THAT(geometry, HasSubstr("Absolute upper-left Y:  160"));
    EXPECT_THAT(geometry, HasSubstr("Width: 700"));
    EXPECT_THAT(geometry, HasSubstr("Height: 500"));
}

TEST_F(SystemWindowTest, FullScreenTogglesAndIsSaved)
{
    if (!IsUnderXvfb())
        return RerunUnderXvfb();
    SystemWindow& w = Open();
    ASSERT_TRUE(PumpWindowUntil([&] { return (Flags() & SDL_WINDOW_SHOWN) != 0; }));

    // The first toggle picks borderless.
    ASSERT_TRUE(w.ToggleFullScreen());
    EXPECT_EQ(w.GetDisplayMode(), DisplayMode::Borderless);
    EXPECT_EQ(Flags() & SDL_WINDOW_FULLSCREEN_DESKTOP, uint32_t{SDL_WINDOW_FULLSCREEN_DESKTOP});
    EXPECT_EQ(StoredInt("DisplayMode"), 1);
    EXPECT_TRUE(StoredBool("FullScreen"));

    ASSERT_TRUE(w.ToggleFullScreen());
    EXPECT_EQ(w.GetDisplayMode(), DisplayMode::Windowed);
    EXPECT_EQ(Flags() & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);
    EXPECT_EQ(StoredInt("DisplayMode"), 0);
    EXPECT_FALSE(StoredBool("FullScreen"));

    // Exclusive full screen in the display's one mode, saved with it.
    ASSERT_TRUE(w.SetVideoMode(DisplayMode::Fullscreen, 1280, 1024, 0.0f));
    EXPECT_EQ(Flags() & SDL_WINDOW_FULLSCREEN_DESKTOP, uint32_t{SDL_WINDOW_FULLSCREEN});
    EXPECT_EQ(StoredInt("DisplayMode"), 2);
    EXPECT_EQ(StoredInt("FullscreenSizeX"), 1280);
    EXPECT_EQ(StoredInt("FullscreenSizeY"), 1024);
    // The fallback of -1 tells a stored rate of 0 from a missing one.
    EXPECT_EQ(Config().Get<float>(Key("FullscreenRefreshRate"), -1.0f), 0.0f);
    const auto modes = w.GetVideoModes();
    ASSERT_EQ(modes.size(), 1u);
    EXPECT_EQ(modes[0].width, 1280);
    EXPECT_EQ(modes[0].height, 1024);
    EXPECT_EQ(w.GetVideoMode().width, 1280);

    // Back to a window, then to the flavour used last.
    ASSERT_TRUE(w.ToggleFullScreen());
    EXPECT_EQ(w.GetDisplayMode(), DisplayMode::Windowed);
    // Exclusive mode was used last, so the toggle returns to it and not to the borderless mode of
    // the first toggle.
    ASSERT_TRUE(w.ToggleFullScreen());
    EXPECT_EQ(w.GetDisplayMode(), DisplayMode::Fullscreen);

    // A mode the display lacks is refused and the mode kept.
    EXPECT_FALSE(w.SetVideoMode(DisplayMode::Fullscreen, 4000, 3000, 0.0f));
    EXPECT_TRUE(Logged("SetVideoMode(mode 2, 4000x3000) failed : "));
    EXPECT_EQ(w.GetDisplayMode(), DisplayMode::Fullscreen);
    EXPECT_TRUE(w.IsFullScreen());

    // A windowed size leaves the maximized state.
    ASSERT_TRUE(w.SetVideoMode(DisplayMode::Windowed, 640, 480, 0.0f));
    EXPECT_TRUE(PumpWindowUntil([&] { return w.GetScreenWidth() == 640 && w.GetScreenHeight() == 480; }))
        << w.GetScreenWidth() << "x" << w.GetScreenHeight();
    EXPECT_FALSE(StoredBool("Maximized"));
    // StoredBool gives false for a missing key as well, so this proves that the value was really
    // written.
    EXPECT_TRUE(Config().Has(Key("Maximized")));
}

TEST_F(SystemWindowTest, KeepOnDisplayMovesTheWindowIntoTheUsableArea)
{
    if (!IsUnderXvfb())
        return RerunUnderXvfb();
    SystemWindow& w = Open();
    ASSERT_TRUE(PumpWindowUntil([&] { return (Flags() & SDL_WINDOW_SHOWN) != 0; }));
    SDL_Window* sdl = w.GetSDLWindow();
    // Places the window through SDL, runs KeepOnDisplay and reads the result back from SDL as x,
    // y, width, height. On the 1280 by 1024 display, raising y from 10 to 40 takes 30 off the
    // height of 400. A 500 by 400 window past the far corner ends at 1280 - 500 = 780 and 1024 -
    // 400 = 624. The oversized one is cut to 1024 high and then loses another 40.
    const auto place = [&](int x, int y, int width, int height) {
        SDL_SetWindowSize(sdl, width, height);
        SDL_SetWindowPosition(sdl, x, y);
        w.KeepOnDisplay();
        int px = 0, py = 0, pw = 0, ph = 0;
        SDL_GetWindowPosition(sdl, &px, &py);
        SDL_GetWindowSize(sdl, &pw, &ph);
        return std::vector<int>{px, py, pw, ph};
    };
    // A top edge above 40 comes down, the window shorter by as much.
    EXPECT_EQ(place(100, 10, 500, 400), (std::vector<int>{100, 40, 500, 370}));
    // Past the right and bottom edges: moved back in.
    EXPECT_EQ(place(1000, 900, 500, 400), (std::vector<int>{780, 624, 500, 400}));
    // Larger than the display: shrunk to it, then lowered below 40.
    EXPECT_EQ(place(0, 0, 2000, 1500), (std::vector<int>{0, 40, 1280, 984}));
}

TEST_F(SystemWindowTest, WithoutAWindowEverythingAnswersNeutrally)
{
    if (!IsUnderXvfb())
        return RerunUnderXvfb();
    // SDL refuses a window of this size, which leaves a SystemWindow object without an SDL window
    // behind it.
    SystemWindow& w = Open(false, {20000, 20000});
    EXPECT_EQ(w.GetSDLWindow(), nullptr);
    EXPECT_TRUE(Logged("SDL_CreateWindow failed : "));
    EXPECT_EQ(w.GetScreenWidth(), -1);
    EXPECT_FALSE(w.SetVideoMode(DisplayMode::Borderless, 0, 0, 0.0f));
    EXPECT_FALSE(w.ApplyExclusiveMode(0, 0, 0.0f));
    EXPECT_EQ(w.GetContentScale(), 1.0f);
    EXPECT_TRUE(w.GetVideoModes().empty());
    EXPECT_EQ(w.GetVideoMode().width, -1);
    EXPECT_EQ(w.GetVideoMode().refreshRate, 0.0f);
    // Both start with values other than null and 0, so the checks show that a failed call clears
    // its outputs.
    void* display = &w;
    unsigned long xwindow = 1;
    EXPECT_FALSE(w.GetNativeWindowParams(display, xwindow));
    EXPECT_EQ(display, nullptr);
    EXPECT_EQ(xwindow, 0u);
    EXPECT_TRUE(Logged("SDL_GetWindowProperties failed : "));
    // Nothing is checked after these two calls; they only have to return without a window to work
    // on.
    w.KeepOnDisplay();
    w.HandleContentScaleChanged();
}
} // namespace
