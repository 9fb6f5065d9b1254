// The key tables read the routed key state by name, frame by frame, and
// refuse writes; the size pair reads and writes its two sizing types.

#include "Core/UI/Input.h"
#include "UI/UIKeyTables.h"
#include "UILuaFixture.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace
{
using ke::test::UILuaFixture;

class UIKeyTablesTest : public UILuaFixture
{
protected:
    struct Key
    {
        SDL_Keycode code;
        bool down;
        bool repeat = false;
    };

    // One frame of key events, routed as the client routes them.
    static void Frame(std::initializer_list<Key> keys)
    {
        ke::Input& input = ke::Input::Instance();
        input.BeginFrame();
        for (const Key& key : keys)
        {
            SDL_Event event{};
            event.type = key.down ? SDL_KEYDOWN : SDL_KEYUP;
            event.key.state = key.down ? SDL_PRESSED : SDL_RELEASED;
            event.key.repeat = key.repeat ? 1 : 0;
            event.key.keysym.sym = key.code;
            event.key.keysym.scancode = SDL_GetScancodeFromKey(key.code);
            input.RecordEvent(event);
        }
        input.BeginRouting();
        while (input.NextEvent())
        {
        }
    }

    // "held down up" for the name, each 1 or 0.
    std::string State(const std::string& name)
    {
        const std::string field = name.front() == '[' ? name : "." + name;
        return Eval<std::string>("local function b(v) return v and '1' or '0' end return b(UI.Key" + field +
                                 ") .. b(UI.KeyDown" + field + ") .. b(UI.KeyUp" + field + ")");
    }
};

TEST_F(UIKeyTablesTest, KeysAreHeldPressedAndReleasedByFrame)
{
    Frame({{SDLK_RSHIFT, true}});
    EXPECT_EQ(State("Shift"), "110");
    EXPECT_EQ(State("['Right Shift']") + State("['Left Shift']"), "110000");
    Frame({});
    EXPECT_EQ(State("Shift"), "100");
    // An auto-repeat counts as a press again.
    Frame({{SDLK_RSHIFT, true, true}});
    EXPECT_EQ(State("Shift"), "110");

    Frame({{SDLK_a, true}, {SDLK_LCTRL, true}, {SDLK_RALT, true}});
    EXPECT_EQ(State("A") + State("Ctrl") + State("Alt"), "110110110");
    Frame({{SDLK_a, false}});
    EXPECT_EQ(State("A"), "001");
    Frame({});
    EXPECT_EQ(State("A"), "000");
    EXPECT_EQ(State("Ctrl"), "100");
}

TEST_F(UIKeyTablesTest, UnknownNamesAndWritesAreRefused)
{
    struct Case
    {
        const char* chunk;
        const char* error;
    };
    const Case cases[] = {
        {"return UI.Key.foo", "UIKey: Unknown key name: foo"},
        {"return UI.KeyDown.foo", "UIKeyDown: Unknown key name: foo"},
        {"return UI.KeyUp.foo", "UIKeyUp: Unknown key name: foo"},
        // Only the exact special names stand for both sides.
        {"return UI.Key.ctrl", "UIKey: Unknown key name: ctrl"},
        // SDL reads a name up to its first zero byte: "A" with more after
        // it is no name of A.
        {"return UI.KeyUp['A\\0B']", "UIKeyUp: Unknown key name: A\\0B"},
        {"UI.Key.Ctrl = true", "UIKey: can't set value"},
        {"UI.KeyDown.A = 1", "UIKeyDown: can't set value"},
        {"UI.KeyUp.Space = false", "UIKeyUp: can't set value"},
        {"UI.Key = 1", "UI: no writable member named Key"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorOf(c.chunk), c.error) << c.chunk;
}

TEST_F(UIKeyTablesTest, KeyTablesExistOnTheServerToo)
{
    Register(false);
    EXPECT_EQ(ErrorOf("return UIKey.new()"), "UIKey.new: the class has no constructor");
    EXPECT_EQ(Eval<int>("return UIKey.ketype + UIKeyDown.ketype + UIKeyUp.ketype"), 322 + 320 + 321);
}

TEST_F(UIKeyTablesTest, SizePairTakesNamesAndNumbers)
{
    ke::ui::UISize size;
    ke::lua::StateView(lua.state->Lua()).Set("size", &size);
    Run("size.x = 'ByContent' size.y = 3");
    EXPECT_EQ(size.x, ke::ui::UISizeType::ByContent);
    EXPECT_EQ(size.y, ke::ui::UISizeType::Ratio);
    EXPECT_EQ(Eval<std::string>("return size.x .. ' ' .. size.y"), "2 3");
    EXPECT_EQ(ErrorOf("size.x = 'Huge'"), "UISize::Setx - invalid type: Huge");
    EXPECT_EQ(ErrorOf("size.y = 7"), "UISize::Sety - invalid type: 7");
    EXPECT_EQ(ErrorOf("size.y = {}"), "UISize::Sety - invalid type: (not a name)");
    EXPECT_EQ(size.x, ke::ui::UISizeType::ByContent);
}
} // namespace
