// Widgets in Lua and their saved trees:
// - a bound `widget.name` read and a `visible` write next to hand-written
//   lua_CFunctions that do the same on a bare userdata (counters
//   "name_vs_cfunction" and "visible_vs_cfunction": their time over ours,
//   above 1 faster);
// - OnPress through a name binding (TriggerEventComplete) next to a bare
//   lua_pcall of the same function ("press_vs_pcall");
// - a 10,000-widget tree saved and loaded in the binary record (bytes per
//   second);
// - UIScroll::Animate over 1,000 scroll objects.

#include "Core/Asset/Assets.h"
#include "Core/File/Paths.h"
#include "Core/File/XFile.h"
#include "Core/Lua/CoreTypes.h"
#include "Core/Lua/LuaRegCore.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaState.h"
#include "UI/UI.h"
#include "UI/UIFrame.h"
#include "UI/UIScroll.h"
#include "UI/UITypes.h"
#include "UI/Widget/Label.h"
#include "UI/Widget/Panel.h"
#include "UI/Widget/WidgetLuaApi.h"
#include "UI/Window.h"

#include "Support/Ratio.h"
#include "UI/FrameAllocations.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// Reads or writes per chunk call, enough to make the cost of the call itself small.
constexpr int kLuaLoop = 10000;
constexpr int kTreeWidgets = 10000;
constexpr int kScrolls = 1000;

// A client Lua state as the program opens one, a UI manager over it and a
// window with a label, the global "label"; "raw" is a bare userdata with
// hand-written __index and __newindex for the same two fields.
struct LuaWidgets
{
    // Sets things up in dependency order: types, script source and Lua state, then the class
    // registrations, InitLua, the manager and last the widgets, which need all of these.
    LuaWidgets()
    {
        RegisterCoreTypes();
        ke::ui::RegisterUITypes();
        const ke::FilePath root(KE_SYSTEM_SCRIPT_ROOT);
        ke::Assets::AddSource(ke::PathToUtf8(root), "System Scripts", false, false, true, true);
        lua.OpenLua(root, root);
        const ke::lua::StateView state(lua.state->Lua());
        ke::LuaDocClass::LuaDocBegin();
        ke::LuaReg_Core(state, false);
        ke::ui::Widget::LuaReg(state);
        ke::ui::Window::LuaReg(state);
        ke::ui::Label::LuaReg(state);
        lua.InitLua();
        ui.Init();
        window = std::make_shared<ke::ui::Window>(&ui, nullptr);
        // A constructor can't know the shared_ptr that will own its object, so mSharedPtr is set
        // by hand after each make_shared.
        window->mSharedPtr = window;
        auto child = std::make_shared<ke::ui::Label>(window.get());
        child->mSharedPtr = child;
        child->mName = "label";
        window->AddExisting(child.get(), nullptr, false, true);
        // A plain pointer: it stays good as long as the window's tree keeps the label alive.
        label = child.get();
        state.Set("label", label->GetSelfIntoLuaObj(state.Lua()));
        BindRaw(state.Lua());
        lua.DoScript("obj = {} function obj:onPress(w, pos) return true end");
        window->mLuaObj = state.Get("obj");
        // The binding holds just the name "onPress"; the function itself lives in the table given
        // to the window as mLuaObj.
        label->mEvents.push_back({ke::ui::WidgetEvent::OnPress, "onPress"});
    }

    // The manager lets go of its Lua state and the window is destroyed while that state is still
    // open; closing it comes last.
    ~LuaWidgets()
    {
        ui.ResetLuaState();
        window->mDestroyed = true;
        window->Destroy();
        lua.CloseLua();
    }

    // Trivially destructible, with the name stored inline, so Lua can free the block without a
    // __gc metamethod.
    struct RawWidget
    {
        char name[16] = "label";
        bool visible = true;
    };

    // Compares the key with "name" and answers every other key with the visible flag; the chunks
    // here read just the name.
    static int RawIndex(lua_State* L)
    {
        auto* raw = static_cast<RawWidget*>(lua_touserdata(L, 1));
        if (std::strcmp(lua_tostring(L, 2), "name") == 0)
            lua_pushstring(L, raw->name);
        else
            lua_pushboolean(L, raw->visible);
        return 1;
    }

    // Does not look at the key, as visible is the one field the chunks assign; the new value is at
    // stack index 3.
    static int RawNewIndex(lua_State* L)
    {
        static_cast<RawWidget*>(lua_touserdata(L, 1))->visible = lua_toboolean(L, 3) != 0;
        return 0;
    }

    static void BindRaw(lua_State* L)
    {
        // Lua returns uninitialised memory, so placement new gives the fields their default
        // values.
        new (lua_newuserdatauv(L, sizeof(RawWidget), 0)) RawWidget;
        lua_newtable(L);
        lua_pushcfunction(L, &RawIndex);
        lua_setfield(L, -2, "__index");
        lua_pushcfunction(L, &RawNewIndex);
        lua_setfield(L, -2, "__newindex");
        lua_setmetatable(L, -2);
        lua_setglobal(L, "raw");
    }

    // Loads a chunk once; calls it per iteration.
    ke::lua::Function Chunk(const std::string& code)
    {
        // Running the chunk yields the inner function as its first result, so later calls pay for
        // no parsing.
        return lua.DoScript("return function() " + code + " end").values.front().As<ke::lua::Function>();
    }

    // Declared before the manager, which takes its address; members are destroyed in reverse
    // order, so the state object goes last.
    ke::LuaState lua{false, nullptr};
    ke::ui::UI ui{&lua};
    std::shared_ptr<ke::ui::Window> window;
    ke::ui::Label* label = nullptr;
};

using ke::bench::Ratio;

void BM_WidgetNameAndVisible(benchmark::State& state)
{
    LuaWidgets widgets;
    // Left without its "end", which each chunk below adds after its body.
    const std::string loop = "for i = 1, " + std::to_string(kLuaLoop) + " do ";
    const ke::lua::Function boundRead = widgets.Chunk(loop + "local n = label.name end");
    const ke::lua::Function rawRead = widgets.Chunk(loop + "local n = raw.name end");
    // The value alternates, false for i = 1 and true for i = 2, and the even loop count ends on
    // true, so the next call's first write is a change too.
    const ke::lua::Function boundWrite = widgets.Chunk(loop + "label.visible = (i % 2 == 0) end");
    const ke::lua::Function rawWrite = widgets.Chunk(loop + "raw.visible = (i % 2 == 0) end");
    Ratio(state, "name_vs_cfunction", [&] { boundRead.Call(); }, [&] { rawRead.Call(); });
    Clock::duration ours{};
    Clock::duration theirs{};
    // The writes are timed by hand beside the reads' Ratio: 20 calls, or 200,000 writes, a side.
    // Taking turns spreads any drift in machine speed over both.
    for (int i = 0; i < 20; ++i)
    {
        auto start = Clock::now();
        boundWrite.Call();
        ours += Clock::now() - start;
        start = Clock::now();
        rawWrite.Call();
        theirs += Clock::now() - start;
    }
    // Their time over ours: 30 ms against 20 ms gives 1.5.
    state.counters["visible_vs_cfunction"] =
        std::chrono::duration<double>(theirs).count() / std::chrono::duration<double>(ours).count();
    state.SetItemsProcessed(int64_t(state.iterations()) * kLuaLoop);
}
BENCHMARK(BM_WidgetNameAndVisible)->Unit(benchmark::kMillisecond);

void BM_PressThroughANameBinding(benchmark::State& state)
{
    LuaWidgets widgets;
    lua_State* L = widgets.lua.state->Lua();
    // Fetched once, outside the timing, so the plain call pays for no lookup by name.
    const ke::lua::Function handler = widgets.lua.state->Get<ke::lua::Table>("obj").Get<ke::lua::Function>("onPress");
    const ke::lua::Reference table = widgets.window->mLuaObj;
    const TVector2<float> position{3, 4};
    ke::bench::FrameAllocations allocations;
    auto presses = [&] {
        for (int i = 0; i < 1000; ++i)
            benchmark::DoNotOptimize(ke::ui::TriggerEventComplete(widgets.label, ke::ui::WidgetEvent::OnPress, position));
    };
    Ratio(
        state, "press_vs_pcall", allocations.Counted(presses),
        [&] {
            for (int i = 0; i < 1000; ++i)
            {
                // Pushes the function, then obj as self, nil in the widget's place and the
                // position: three arguments. The handler uses none of them, so nil changes nothing
                // in its work. The pcall consumes them all and leaves one result, which is popped
                // to keep the stack level.
                handler.Push(L);
                table.Push(L);
                lua_pushnil(L);
                ke::lua::Push(L, position);
                lua_pcall(L, 3, 1, 0);
                lua_pop(L, 1);
            }
        });
    state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
    // One counted run makes 1,000 presses, so dividing by that gives the figure for a single
    // press.
    allocations.Report(state, "allocs_per_press", 1000);
}
BENCHMARK(BM_PressThroughANameBinding)->Unit(benchmark::kMillisecond);

// Times a full round trip: save the tree, load it into a new root and destroy that copy. No Lua
// state is involved.
void BM_TreeSaveAndLoad(benchmark::State& state)
{
    ke::ui::RegisterUITypes();
    auto root = std::make_shared<ke::ui::Panel>(nullptr);
    root->mSharedPtr = root;
    // 1,000 panels with 9 children each make 10,000 widgets, the root not counted. Each child
    // carries an event binding, so bindings are part of the record too.
    for (int i = 0; i < kTreeWidgets / 10; ++i)
    {
        ke::ui::Widget* panel = root->AddByType(303, nullptr, false, true);
        panel->mName = "panel" + std::to_string(i);
        for (int j = 0; j < 9; ++j)
            panel->AddByType(307, nullptr, false, true)->mEvents.push_back({ke::ui::WidgetEvent::OnPress, "onPress"});
    }
    // Saved once ahead of the loop to learn the record's size for the counters.
    ke::XFile saved;
    root->Save(saved);
    for (auto _ : state)
    {
        ke::XFile file;
        root->Save(file);
        auto loaded = std::make_shared<ke::ui::Panel>(nullptr);
        loaded->mSharedPtr = loaded;
        // Built from the bytes in file, which is declared first and so outlives the reader.
        ke::XFile in(file.data.data(), file.data.size());
        loaded->Load(in);
        loaded->mDestroyed = true;
        loaded->Destroy();
    }
    // Doubled because each iteration writes the record once and reads it once.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(saved.data.size()) * 2);
    state.counters["record_bytes"] = static_cast<double>(saved.data.size());
    root->mDestroyed = true;
    root->Destroy();
}
BENCHMARK(BM_TreeSaveAndLoad)->Unit(benchmark::kMillisecond);

void BM_ScrollAnimate(benchmark::State& state)
{
    std::vector<std::unique_ptr<ke::ui::UIFrame>> frames;
    std::vector<std::unique_ptr<ke::ui::UIScroll>> scrolls;
    for (int i = 0; i < kScrolls; ++i)
    {
        // Each frame is allocated on its own, so the pointer held by its scroll object stays good
        // when the vector grows.
        frames.push_back(std::make_unique<ke::ui::UIFrame>());
        auto scroll = std::make_unique<ke::ui::UIScroll>(frames.back().get());
        scroll->SetBarsVisible(true, true);
        // The frames have no content to scroll, so the range is set by hand to reach as far as the
        // targets used below.
        scroll->maxScroll = {1e6F, 1e6F};
        scrolls.push_back(std::move(scroll));
    }
    bool forth = true;
    for (auto _ : state)
    {
        // Far targets keep every object moving.
        for (const auto& scroll : scrolls)
        {
            scroll->SetTargetX(forth ? 1e6F : 0);
            scroll->SetTargetY(forth ? 1e6F : 0);
            // Advances by one frame at 60 per second, a small step on the way to a target up to a
            // million units off.
            benchmark::DoNotOptimize(scroll->Animate(1.0F / 60));
        }
        // Turns the targets round after each pass, so the objects head back before they can come
        // to rest.
        forth = !forth;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kScrolls);
    // The scroll objects were given raw pointers to the frames, so they go first.
    scrolls.clear();
}
BENCHMARK(BM_ScrollAnimate);
} // namespace
