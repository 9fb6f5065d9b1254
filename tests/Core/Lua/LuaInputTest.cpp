/*
 * Checks the Input class as scripts see it, on a client and on a server. Each test first calls
 * Register, which binds the classes and on a client exposes the fixture's own input object, so C++
 * and Lua work on the same state. Frame then plays SDL events through recording, routing and
 * processing, while VR state is fed in directly with UpdateVRController. The case tables read the
 * results back through Lua.
 */
#include "Core/UI/Input.h"

#include "Core/Lua/LuaCaseTable.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Vector.h"
#include "Core/UI/Gamepad.h"
#include "Core/UI/InputEventRecord.h"
#include "Core/UI/InputEvents.h"
#include "Support/LuaClassFixture.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>

namespace
{
using namespace ke::test;

// The four empty enums give KETypeRegister a distinct C++ type for each id. Their names and values
// are supplied separately in RegisterInputTypes, so they need no enumerators here.
enum class SpaceKey : int32_t
{
};
enum class VRButtonKey : int32_t
{
};
enum class PadButtonKey : int32_t
{
};
enum class PadAxisKey : int32_t
{
};

template <typename E, typename... Names>
void RegisterEnumIfFree(KEType id, Names&&... namesAndValues)
{
    // An id of 0 marks a free record. A record that is already taken keeps its own names and
    // values.
    if (KETypeTryGetInfo(id)->id == 0)
        KETypeRegEnumValues(KETypeRegister<E>(id, 1), std::forward<Names>(namesAndValues)...);
}

void RegisterInputTypes()
{
    RegisterTypeIfFree<TVector2<int>>(103);
    RegisterTypeIfFree<TVector2<float>>(105);
    RegisterTypeIfFree<TVector3<int>>(107);
    RegisterTypeIfFree<TVector3<float>>(109);
    RegisterTypeIfFree<ke::TQuaternion<float>>(124);
    RegisterTypeIfFree<ke::Input>(125, 1);
    RegisterTypeIfFree<ke::Gamepad>(126, 1);
    RegisterEnumIfFree<SpaceKey>(201, "Local", 0, "World", 1);
    // The values are single bits, so one integer can hold several pressed buttons; a buttons field
    // of 2 means B alone.
    RegisterEnumIfFree<VRButtonKey>(205, "A", 1, "B", 2, "Menu", 4, "Thumb", 8, "Shoulder", 16, "Trigger", 32, "Grip",
                                    64);
    RegisterEnumIfFree<PadButtonKey>(209, "South", 0, "East", 1);
    RegisterEnumIfFree<PadAxisKey>(210, "LeftX", 0, "LeftY", 1);
}

// A state registered as the client's (or a server's) is, with the global
// Input set to the test's own input state on a client.
class LuaInputTest : public LuaClassFixture
{
protected:
    void SetUp() override
    {
        LuaClassFixture::SetUp();
        RegisterInputTypes();
        input.SetWindowSize(800, 600);
    }

    // Kept out of SetUp because each test chooses its side. The flag also goes to Input::LuaReg,
    // which documents the class on a server without binding it.
    void Register(bool client)
    {
        BindClasses([&] {
            LuaReg_Vec2(state);
            LuaReg_Vec3(state);
            LuaReg_Quatf(state);
            for (KEType id : {201, 205, 209, 210})
                LuaBindEnum(state, id);
            ke::Input::LuaReg(state, client);
        });
        if (client)
            state.Set("Input", &input);
    }

    // Records the events as the event poll does; the routing pass sends to
    // the game only those marked so.
    void Frame(std::initializer_list<std::pair<SDL_Event, bool>> events)
    {
        input.BeginFrame();
        for (const auto& [event, toGame] : events)
            input.RecordEvent(event);
        input.BeginRouting();
        // Steps in parallel with NextEvent, so each flag meets its own event only if one record
        // comes back per listed event, in the listed order. Events queued earlier by an Inject
        // call would shift the flags.
        auto toGame = events.begin();
        while (ke::InputEventRecord* record = input.NextEvent())
        {
            record->gameFocused = (toGame++)->second;
            // A skipped event does not change the key or button state, but its record remains and
            // GetEvents(true) still shows it.
            if (!record->gameFocused)
                continue;
            if (record->event.type == SDL_KEYDOWN || record->event.type == SDL_KEYUP)
                input.TrackShortcutKey(record->event);
            input.ProcessEvent(record->event);
        }
    }

    ke::Input input;
};

// The auto-repeat, the wheel event without vertical movement and the text input appear in neither
// list. That leaves two game events plus three from the VR update, 5 in all, and the click taken
// by the interface makes 6 for the editor.
TEST_F(LuaInputTest, GetEventsShowsTheGameItsEventsAndTheEditorAllOfThem)
{
    Register(true);
    // The two pairs are opposite corners, not a corner and a size. The click at (300, 150) becomes
    // (200, 100) inside the viewport, and dividing by its 400 x 200 extent gives 0.5 on both axes.
    input.SetViewport({{100, 50}, {500, 250}});
    SDL_Event flatWheel = Zeroed(SDL_MOUSEWHEEL);
    flatWheel.wheel.x = 2;
    SDL_Event flipped = Wheel(2);
    flipped.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    Frame({
        {ButtonEvent(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 300, 150), false}, // taken by the interface
        {KeyDown(SDL_SCANCODE_S), true},
        {KeyDown(SDL_SCANCODE_S, 0, true), true}, // auto-repeat
        {flatWheel, true},
        {flipped, true},
        {Zeroed(SDL_TEXTINPUT), true},
    });
    ke::VRControllerState right;
    right.valid = true;
    right.controllerPose.world.position = {1, 2, 3};
    // These events do not pass through the routing in Frame, which is why their gameFocused reads
    // as nil.
    input.UpdateVRController(1, right);

    ExpectLuaCases(state, R"lua({
        { "#Input:GetEvents()", 5 }, -- S, the flipped wheel, Added, Pose, PointerPose
        { "Input:GetEvents()[1].event", "KeyDown" },
        { "Input:GetEvents()[1].key", "S" },
        { "Input:GetEvents()[1].gameFocused", true },
        { "Input:GetEvents()[2].event", "MouseWheel" },
        { "Input:GetEvents()[2].wheel", -2.0 },
        { "Input:GetEvents()[3].event", "VRControllerAdded" },
        { "Input:GetEvents()[3].side", 1 },
        { "Input:GetEvents()[3].gameFocused", nil },
        { "Input:GetEvents()[4].event", "VRControllerPose" },
        { "Input:GetEvents()[4].position.z", 3.0 },
        { "Input:GetEvents()[4].rotationLocal.w", 1.0 },
        { "#Input:GetEvents(true)", 6 },
        { "Input:GetEvents(true)[1].event", "MouseButtonDown" },
        { "Input:GetEvents(true)[1].gameFocused", false },
        { "Input:GetEvents(true)[1].button", 1 },
        { "Input:GetEvents(true)[1].pos.x", 200 },
        { "Input:GetEvents(true)[1].pos.y", 100 },
        { "Input:GetEvents(true)[1].percPos.x", 0.5 },
        { "Input:GetEvents(true)[1].percPos.y", 0.5 },
    })lua");
}

// 22 is the SDL scancode of S. An unknown key name gives false, while an argument of the wrong
// type raises an error. KeyCombo('S') is false because Ctrl is held too: a combination must match
// the held modifiers exactly.
TEST_F(LuaInputTest, KeysAreReadByCodeOrNameAndCombinationsByName)
{
    Register(true);
    Frame({{KeyDown(SDL_SCANCODE_LCTRL), true}, {KeyDown(SDL_SCANCODE_S), true}});
    ExpectLuaCases(state, R"lua({
        { "Input:KeyDown('S')", true }, { "Input:KeyDown(22)", true }, { "Input:Key('S')", true },
        { "Input:KeyDown('NoSuchKey')", false },
        { "Input:KeyCombo('Ctrl', 'S')", true }, { "Input:KeyComboDown('Ctrl', 'S')", true },
        { "Input:KeyCombo('S')", false },
        { "Input:KeyCombosDown()[1]", "Ctrl + S" },
        { "Input:CtrlKey()", true }, { "Input:ShiftKey()", false },
        { "Input:KeyDown({})", errorHas = "no matching function call" },
    })lua");
}

TEST_F(LuaInputTest, InjectingAGatedKeyWarnsThroughPrintAndStillQueuesIt)
{
    Register(true);
    // print is replaced first so that the warning lands in a table the rows can read. Three
    // injections follow with game input off, yet one line is expected.
    ASSERT_TRUE(state.Run(R"lua(
        printed = {}
        print = function(text) printed[#printed + 1] = text end
        Input:SetAllowGameInput(false)
        Input:InjectKey('S', true)
        Input:InjectKey('S', false)
        Input:InjectMouseWheel(-3)
    )lua"));
    // The injected input is counted after the next BeginFrame.
    input.BeginFrame();
    EXPECT_EQ(input.Events().size(), 5u);
    ExpectLuaCases(state, R"lua({
        { "#printed", 1 },
        { "printed[1]:sub(1, 36)", "Input:InjectKey('S'): game input is " },
    })lua");
}

// The world and local positions differ so that a mix-up of the two spaces shows: Space.World gives
// x = 1, and 0, which is Local, gives x = 4. Hands 2 and 5 do not exist and answer with an
// identity rotation and a trigger of 0 instead of an error.
TEST_F(LuaInputTest, VRQueriesAnswerTheStoredStateAndDefaultsBeyondTwoHands)
{
    Register(true);
    ke::VRControllerState left;
    left.valid = true;
    left.buttons = 2;
    left.controllerPose.world.position = {1, 2, 3};
    left.controllerPose.local.position = {4, 5, 6};
    input.UpdateVRController(0, left);
    ExpectLuaCases(state, R"lua({
        { "Input:VRButton(0, VRControllerButton.B)", true },
        { "Input:VRButtonDown(0, 2)", true },
        { "Input:VRIsControllerValid(0)", true },
        { "Input:VRControllerDir(0).y", -1.0 },
        { "local p, r = Input:VRControllerTransform(0, Space.World); return p.x", 1.0 },
        { "local p, r = Input:VRControllerTransform(0, 0); return p.x", 4.0 },
        { "local p, r = Input:VRControllerTransform(2, 1); return r.w", 1.0 },
        { "Input:VRIndexTrigger(5)", 0.0 },
    })lua");
}

// Gamepad.ketype shows that the Gamepad class is bound on a server as well, unlike the Input
// global.
TEST_F(LuaInputTest, AServerStateDocumentsInputWithoutBindingIt)
{
    Register(false);
    ExpectLuaCases(state, R"lua({
        { "Input", nil },
        { "docs.Classes.Input ~= nil", true },
        { "docs.Classes.Gamepad ~= nil", true },
        { "Gamepad.ketype", 126 },
    })lua");
}
} // namespace
