// Scripts that call the bound Lua API with wrong arguments. One process
// holds a headless server (its Lua state with the program's whole server
// registration, its scene and the globals Server, KE, Config and Scene) and
// a headless client (its state with the client registration and the globals
// Client, UI, Audio, Input, KE, Config and Scene). At start-up each state's
// bound API is listed, sorted by name so that an input replays: the C
// functions among the globals and among the fields of global tables (Lua's
// own library left out), and for every bound class, hidden ones too (found
// through their instance metatables in the registry), the functions of its
// class table, the metamethods of its instances and the read and the write
// of each of its properties.
//
// The first byte picks the side; then each step of three bytes and its
// arguments picks an entry and 0 to 7 arguments from a fixed menu of
// hostile values: nil, booleans, integers at their edges, NaN and the
// infinities, empty, huge and zero-byte strings, tables (one with a
// metatable that raises at every use), a function, each class's default
// instance (the global one, else what its constructor makes of no
// arguments, else a scene object, one of its components or a window or
// widget of the client's UI), a destroyed object, component, window and
// widget, valid but extreme values (small numbers, powers of two and their
// neighbours and negatives, tiny and huge reals, -0.0, strings of 1 to
// 65536 bytes and with "..", "/", "\", "%", a line break or a zero byte,
// vectors and colours with such components), and the values the input's
// earlier calls returned (methods lean to the newest instance of their
// class among them). Each call runs under a protected call with a time
// budget of its own. A bound function may fail only as a Lua error, and
// leaves the stack as it found it. After each
// input the side's scene is emptied, the UI's windows are deleted and the
// default instances that are no globals are made again, so that an input
// replays.
//
// The server's scene is a fresh Corvane scene's: its voxel world holds a
// terrain, the common collection of a static VoxelData, so that the terrain,
// voxel, pen and query calls reach the voxel database. Before each input
// the terrain object is made again: its load clears the common collection
// (what any input wrote or resized there goes) and a small block of voxels
// is written into it; the collection is bound to the renderer, as a loaded
// terrain is, for the rays and capsules of the queries to meet. The other
// collections (the atlas of the VoxelData that are not static, the import
// collections) are left as the inputs before left them: they hold only what
// a script wrote, which the next input's calls meet as any other content.
//
// Left out of the menu (kLeftOut), as the job's own escapes or as calls that
// leave the process (dofile, loadfile and require are gone from the state
// once its system scripts have run):
//   run code                load
//   reach the network       Server.HttpPost, HttpGet, HttpDownload,
//                           TrackAnalytics; Asset.Download;
//                           Client.ConnectToCorvane, LoadCorvaneByURL, SignIn,
//                           StartAISession
//   start other programs    Client.OpenBrowserWithURL, OpenFolder,
//   or dialogs              OpenScriptFile, OpenCorvaneScriptFile,
//                           ChooseImage; UI.OpenLuaFile,
//                           OpenLuaFileAtWidgetFunction, OpenWindowLuaFile,
//                           AutoCreateLuaFileForWindow
//   end the process         Client.CloseApp, Restart
// What replaces the scene or the state (Server.OpenScene, ReloadScene,
// LuaReset) only schedules it for a frame, which the target never runs.

#include "Core/Asset/Assets.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/LuaLimits.h"
#include "Core/Script/LuaState.h"
#include "Core/System/LogSetup.h"
#include "FuzzCheck.h"
#include "FuzzServerWorld.h"
#include "Scene/Scene.h"
#include "Studio/App/Context.h"
#include "Studio/Client/Client.h"
#include "Studio/Kelvora/FirstScene.h"
#include "Studio/Programs/Registration/Registration.h"
#include "Studio/Server/Server.h"
#include "Studio/Server/ServerVoxelTools.h"
#include "kvPhys/ObjWorld.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace
{
namespace fs = std::filesystem;

const std::set<std::string> kLeftOut = {
    "load",
    "Server.HttpPost",
    "Server.HttpGet",
    "Server.HttpDownload",
    "Server.TrackAnalytics",
    "Asset.Download",
    "Client.ConnectToCorvane",
    "Client.LoadCorvaneByURL",
    "Client.SignIn",
    "Client.StartAISession",
    "Client.OpenBrowserWithURL",
    "Client.OpenFolder",
    "Client.OpenScriptFile",
    "Client.OpenCorvaneScriptFile",
    "Client.ChooseImage",
    "UI.OpenLuaFile",
    "UI.OpenLuaFileAtWidgetFunction",
    "UI.OpenWindowLuaFile",
    "UI.AutoCreateLuaFileForWindow",
    "Client.CloseApp",
    "Client.Restart",
};

// Lists the bound API of the state. Arguments: the registry, upvalue(f, n),
// rawmetatable(v), rawtype(v) (the state's own `type` names classes),
// isBound(f) (a C function that is not Lua's own) and the set of names left
// out. Returns the entries {name, kind, class, value}, the classes {name,
// meta, table, properties, default} and the class index of each instance
// metatable. The default instance found here is the class's global.
constexpr const char* kList = R"lua(
local registry, upvalue, rawmetatable, rawtype, isBound, leftOut = ...
local function sortedKeys(t)
    local keys = {}
    for k in next, t do
        if rawtype(k) == "string" then keys[#keys + 1] = k end
    end
    table.sort(keys)
    return keys
end

local classes, classOf, isClassTable = {}, {}, {}
for _, meta in next, registry do
    if rawtype(meta) == "table" then
        local index = rawget(meta, "__index")
        if rawtype(index) == "function" then
            local classTable, properties = upvalue(index, 1), upvalue(index, 2)
            local name = rawget(meta, "__name")
            if rawtype(classTable) == "table" and rawtype(properties) == "table" and rawtype(name) == "string"
                and rawequal(rawget(meta, "__metatable"), classTable) then
                classes[#classes + 1] = {name = name, meta = meta, table = classTable, properties = properties}
            end
        end
    end
end
table.sort(classes, function(a, b) return a.name < b.name end)
for i, c in ipairs(classes) do
    classOf[c.meta] = i
    isClassTable[c.table] = true
end

-- kind: 0 a call, 1 a method, 2 a property read, 3 a property write
local entries = {}
local function add(name, kind, class, value)
    if not leftOut[name] then
        entries[#entries + 1] = {name = name, kind = kind, class = class, value = value}
    end
end
local G = _G
for _, name in ipairs(sortedKeys(G)) do
    local v = rawget(G, name)
    if isBound(v) then
        add(name, 0, 0, v)
    elseif rawtype(v) == "table" and v ~= G and not isClassTable[v] then
        for _, field in ipairs(sortedKeys(v)) do
            local f = rawget(v, field)
            if isBound(f) then add(name .. "." .. field, 0, 0, f) end
        end
    elseif rawtype(v) == "userdata" then
        local i = classOf[rawmetatable(v)]
        if i and classes[i].default == nil then classes[i].default = v end
    end
end
for i, c in ipairs(classes) do
    for _, field in ipairs(sortedKeys(c.table)) do
        local f = rawget(c.table, field)
        if rawtype(f) == "function" then add(c.name .. "." .. field, 1, i, f) end
    end
    for _, field in ipairs(sortedKeys(c.meta)) do
        local f = rawget(c.meta, field)
        if rawtype(f) == "function" and field ~= "__index" and field ~= "__newindex" and field ~= "__gc" then
            add(c.name .. "." .. field, 1, i, f)
        end
    end
    for _, field in ipairs(sortedKeys(c.properties)) do
        add(c.name .. "." .. field, 2, i, field)
        add(c.name .. "." .. field .. "=", 3, i, field)
    end
end
return entries, classes, classOf
)lua";

// The hostile values. Arguments: the classes and the class index of kList,
// rawmetatable. Returns the function that makes an input's menu afresh (its
// holes are nils): it deletes the UI's windows, makes each class's default
// instance that is no global (what the constructor makes of no arguments,
// else a scene object, one of its components, a window or one of its
// widgets) and a scene object, a component, a window and a widget destroyed
// at once, and lists them after the constants.
constexpr const char* kMenu = R"lua(
local classes, classOf, rawmetatable = ...
local raising = setmetatable({}, {
    __index = function() error("hostile __index") end,
    __newindex = function() error("hostile __newindex") end,
    __call = function() error("hostile __call") end,
    __tostring = function() error("hostile __tostring") end,
    __len = function() error("hostile __len") end,
    __eq = function() error("hostile __eq") end,
    __lt = function() error("hostile __lt") end,
    __le = function() error("hostile __le") end,
    __concat = function() error("hostile __concat") end,
    __pairs = function() error("hostile __pairs") end,
})
local constants = {
    [2] = true, [3] = false, [4] = 0, [5] = -1, [6] = 1 << 31, [7] = 1 << 53,
    [8] = math.mininteger, [9] = math.maxinteger, [10] = 0 / 0, [11] = math.huge,
    [12] = -math.huge, [13] = 0.5, [14] = "", [15] = string.rep("x", 1 << 20),
    [16] = "a\0b", [17] = {}, [18] = raising, [19] = function() end,
    [20] = {1, 2, 3}, [21] = {x = 1, y = 2, z = 3, w = 4}, [22] = 2^53,
}
local kConstants = 22

-- Valid but extreme values, where a count, a size, an index, a divisor or a
-- range of the API meets its edge: small numbers, powers of two and their
-- neighbours, their negatives, tiny, huge and negative-zero reals, strings
-- at length edges and with path, pattern and line characters. They follow
-- the values above so that older inputs keep their picks.
local extremes = {}
local integers = {}
for i = 1, 16 do integers[#integers + 1] = i end
for i = 24, 33 do integers[#integers + 1] = i end
for _, v in ipairs({63, 64, 65, 127, 128, 255, 256, 1023, 1024, 4096, 65535, 65536, 1 << 24}) do
    integers[#integers + 1] = v
end
for _, v in ipairs(integers) do extremes[#extremes + 1] = v end
for _, v in ipairs(integers) do
    if v ~= 1 then extremes[#extremes + 1] = -v end
end
for _, v in ipairs({-0.5, 1e-30, 1e30, 3.4e38, 1e300, -0.0}) do extremes[#extremes + 1] = v end
for _, v in ipairs({"x", string.rep("x", 255), string.rep("x", 256), string.rep("x", 65536),
                    "..", "/", "\\", "%", "\n", "\0"}) do
    extremes[#extremes + 1] = v
end
-- Vectors and colours with such components, made afresh for each input as
-- a call may change one in place: {class, component count, components}.
local floats = {-0.5, 1e-30, 1e30, 3.4e38, 1e300, 1 << 24, 0 / 0}
local ints = {-1, 65536, 1 << 24, 0x7fffffff, -0x80000000}
local vectors = {
    {"Vec2", 2, floats}, {"Vec3", 3, floats}, {"Vec4", 4, floats}, {"Color", 4, floats},
    {"Vec2i", 2, ints}, {"Vec3i", 3, ints}, {"Vec4i", 4, ints},
}
local classNamed = {}
for _, c in ipairs(classes) do classNamed[c.name] = c end

local function offer(made)
    local i = classOf[rawmetatable(made)]
    if i and classes[i].default == nil then
        classes[i].default = made
        classes[i].made = true
    end
end

return function()
    for _, c in ipairs(classes) do
        if c.made then c.default, c.made = nil, nil end
    end
    if UI then
        pcall(function()
            for _, window in ipairs(UI:GetWindows()) do UI:DeleteWindow(window) end
        end)
    end
    for _, c in ipairs(classes) do
        if c.default == nil then
            local ok, made = pcall(c.table.new)
            if ok then offer(made) end
        end
    end
    pcall(function()
        local object = Scene:CreateObject("default")
        offer(object)
        for _, kind in ipairs({"Mesh", "VoxelData", "Camera", "Sky", "Script", "RigidBody"}) do
            pcall(function() offer(object:AddComponent(kind)) end)
        end
    end)
    pcall(function()
        local window = UI:AddWindow("default")
        offer(window)
        for _, kind in ipairs({"Panel", "Button", "ButtonPanel", "Checkbox", "Colorbox", "Graph", "Header",
                               "Inputbox", "Label", "Selectbox", "Separator", "Slider", "Vectorbox"}) do
            pcall(function() offer(UI["Add" .. kind](UI, window, "default")) end)
        end
    end)

    local menu = table.move(constants, 1, kConstants, 1, {})
    local n = kConstants
    for _, c in ipairs(classes) do
        if c.default ~= nil then
            n = n + 1
            menu[n] = c.default
        end
    end
    -- Destroyed: an object and its component, a window and its widget.
    pcall(function()
        local object = Scene:CreateObject("destroyed")
        local component = object:AddComponent("Camera")
        object:Destroy()
        menu[n + 1], menu[n + 2], n = object, component, n + 2
    end)
    pcall(function()
        local window = UI:AddWindow("destroyed")
        local widget = UI:AddVectorbox(window, "destroyed")
        UI:DeleteWindow(window)
        menu[n + 1], menu[n + 2], n = window, widget, n + 2
    end)
    for _, v in ipairs(extremes) do
        n = n + 1
        menu[n] = v
    end
    for _, vector in ipairs(vectors) do
        local c = classNamed[vector[1]]
        for _, v in ipairs(vector[3]) do
            local ok, made = pcall(c.table.new, table.unpack({v, v, v, v}, 1, vector[2]))
            if not ok then error(vector[1] .. ": " .. tostring(made)) end
            n = n + 1
            menu[n] = made
        end
    end
    menu.n = n
    return menu
end
)lua";

int Upvalue(lua_State* L)
{
    lua_settop(L, 2);
    if (!lua_getupvalue(L, 1, static_cast<int>(luaL_checkinteger(L, 2))))
        lua_pushnil(L);
    return 1;
}

int RawMetatable(lua_State* L)
{
    if (!lua_getmetatable(L, 1))
        lua_pushnil(L);
    return 1;
}

// Lua's own library, whose functions are not the program's API.
const std::unordered_set<lua_CFunction>& StockFunctions()
{
    static const std::unordered_set<lua_CFunction> stock = [] {
        std::unordered_set<lua_CFunction> functions;
        lua_State* L = luaL_newstate();
        luaL_openlibs(L);
        lua_pushglobaltable(L);
        lua_pushnil(L);
        while (lua_next(L, -2))
        {
            if (lua_iscfunction(L, -1))
                functions.insert(lua_tocfunction(L, -1));
            else if (lua_istable(L, -1))
            {
                lua_pushnil(L);
                while (lua_next(L, -2))
                {
                    if (lua_iscfunction(L, -1))
                        functions.insert(lua_tocfunction(L, -1));
                    lua_pop(L, 1);
                }
            }
            lua_pop(L, 1);
        }
        lua_close(L);
        return functions;
    }();
    return stock;
}

int RawType(lua_State* L)
{
    lua_pushstring(L, luaL_typename(L, 1));
    return 1;
}

int IsBound(lua_State* L)
{
    lua_pushboolean(L, lua_iscfunction(L, 1) && !StockFunctions().count(lua_tocfunction(L, 1)));
    return 1;
}

// Runs a chunk of this file with the values on the stack above it as its
// arguments; leaves `results` values.
void RunChunk(lua_State* L, const char* chunk, int arguments, int results)
{
    KE_FUZZ_CHECK(luaL_loadstring(L, chunk) == LUA_OK);
    lua_insert(L, -1 - arguments);
    if (lua_pcall(L, arguments, results, 0) != LUA_OK)
    {
        std::fprintf(stderr, "FuzzLuaApiCalls: %s\n", lua_tostring(L, -1));
        std::abort();
    }
}

// The kinds of kList's entries but 0, a global function or a function field
// of a global table.
enum Kind : lua_Integer
{
    // A function of a class table or a metamethod of its instances.
    kMethod = 1,
    // The read of a property.
    kGet = 2,
    // The write of a property.
    kSet = 3,
};

class Side
{
public:
    // `scene` is the side's scene (null for none), emptied at start-up and
    // after each input; `voxels` its voxel world (null for none), whose
    // terrain is made again then.
    Side(ke::LuaState& lua, ke::scene::Scene* scene, ke::studio::FirstScene* voxels)
        : m_lua(lua), m_L(lua.state->Lua()), m_scene(scene), m_voxels(voxels)
    {
        lua_State* L = m_L;
        lua_pushvalue(L, LUA_REGISTRYINDEX);
        lua_pushcfunction(L, &Upvalue);
        lua_pushcfunction(L, &RawMetatable);
        lua_pushcfunction(L, &RawType);
        lua_pushcfunction(L, &IsBound);
        lua_createtable(L, 0, static_cast<int>(kLeftOut.size()));
        for (const std::string& name : kLeftOut)
        {
            lua_pushboolean(L, 1);
            lua_setfield(L, -2, name.c_str());
        }
        RunChunk(L, kList, 6, 3);
        lua_pushvalue(L, -1);
        m_classOf = luaL_ref(L, LUA_REGISTRYINDEX);
        lua_pushvalue(L, -2);
        m_classes = luaL_ref(L, LUA_REGISTRYINDEX);
        lua_pushcfunction(L, &RawMetatable);
        RunChunk(L, kMenu, 3, 1);
        m_makeMenu = luaL_ref(L, LUA_REGISTRYINDEX);
        m_entryCount = static_cast<int>(luaL_len(L, -1));
        m_entries = luaL_ref(L, LUA_REGISTRYINDEX);
        KE_FUZZ_CHECK(m_entryCount > 0 && lua_gettop(L) == 0);
        lua_createtable(L, kMaxResults, 0);
        m_results = luaL_ref(L, LUA_REGISTRYINDEX);
        lua_newtable(L);
        m_latest = luaL_ref(L, LUA_REGISTRYINDEX);
        // o[key] and o[key] = v, as a script writes them.
        KE_FUZZ_CHECK(luaL_loadstring(L, "local o, k = ... return o[k]") == LUA_OK);
        m_get = luaL_ref(L, LUA_REGISTRYINDEX);
        KE_FUZZ_CHECK(luaL_loadstring(L, "local o, k, v = ... o[k] = v") == LUA_OK);
        m_set = luaL_ref(L, LUA_REGISTRYINDEX);
        Renew();
    }

    void Run(const uint8_t* data, size_t size)
    {
        lua_State* L = m_L;
        const int base = lua_gettop(L);
        m_resultCount = 0;
        int steps = 0;
        for (size_t at = 0; at + 3 <= size && steps < kMaxSteps; ++steps)
        {
            const int entry = 1 + (data[at] | (data[at + 1] << 8)) % m_entryCount;
            const int count = data[at + 2] % 8;
            at += 3;
            const uint8_t* args = data + at;
            const size_t available = std::min<size_t>(count, size - at);
            at += available;
            Step(entry, args, available, count);
            KE_FUZZ_CHECK(lua_gettop(L) == base);
        }
        Forget(m_results);
        Forget(m_latest);
        Renew();
        lua_gc(L, LUA_GCCOLLECT);
    }

private:
    static constexpr int kMaxSteps = 48;
    static constexpr int kMaxResults = 8;

    // What the input made goes, so that the next one replays, and the next
    // input's menu is made.
    void Renew()
    {
        if (m_scene)
            m_scene->DestroyAllObjects();
        if (m_scene && m_voxels)
            PlaceTerrain();
        lua_State* L = m_L;
        luaL_unref(L, LUA_REGISTRYINDEX, m_menu);
        ke::lua::detail::PushRef(L, m_makeMenu);
        KE_FUZZ_CHECK(lua_pcall(L, 0, 1, 0) == LUA_OK && lua_istable(L, -1));
        lua_getfield(L, -1, "n");
        m_menuSize = static_cast<int>(lua_tointeger(L, -1));
        // A pick is one byte: a longer menu would hide its tail.
        KE_FUZZ_CHECK(m_menuSize <= 256);
        lua_pop(L, 1);
        m_menu = luaL_ref(L, LUA_REGISTRYINDEX);
    }

    // The terrain of a fresh scene: an object with a static VoxelData of no
    // file, whose load clears the common collection, then a block of 4 x 4
    // x 4 voxels in two bands for the rays, queries and copies to meet.
    void PlaceTerrain()
    {
        const std::shared_ptr<ke::scene::Object> object = m_scene->CreateObject(nullptr, "Terrain");
        KE_FUZZ_CHECK(object != nullptr);
        const std::shared_ptr<ke::scene::VoxelData> terrain = m_scene->AddVoxelDataComponent(object.get(), true);
        m_scene->RefreshStaticVoxelData(terrain.get());
        KE_FUZZ_CHECK(m_scene->GetStaticVoxelData() == terrain.get() && m_voxels->IsCommonDBInitialized());
        ke::studio::MakeVoxelScene(m_voxels, 4, 4, 4, 2);
        // A terrain loaded from its file is bound to the renderer, whose
        // geometry the rays and the capsules of the queries meet. Once: the
        // clears after it keep the binding, as a scene without a terrain
        // file does, and a binding for each input would leave some 30 KB of
        // the renderer's behind it each time.
        if (!std::exchange(m_terrainBound, true))
            m_voxels->BindDefaultVoxelDBGeometry();
    }

    void Forget(int& ref)
    {
        luaL_unref(m_L, LUA_REGISTRYINDEX, ref);
        lua_newtable(m_L);
        ref = luaL_ref(m_L, LUA_REGISTRYINDEX);
    }

    // Pushes the argument a byte picks: the newest instance of the entry's
    // class, a result of this input or a value of the menu.
    void PushArgument(uint8_t pick, lua_Integer klass)
    {
        lua_State* L = m_L;
        if (pick < 64 && klass > 0)
        {
            ke::lua::detail::PushRef(L, m_latest);
            if (lua_rawgeti(L, -1, klass) != LUA_TNIL)
            {
                lua_remove(L, -2);
                return;
            }
            lua_pop(L, 2);
            ke::lua::detail::PushRef(L, m_classes);
            lua_rawgeti(L, -1, klass);
            lua_getfield(L, -1, "default");
            lua_replace(L, -3);
            lua_pop(L, 1);
            if (!lua_isnil(L, -1))
                return;
            lua_pop(L, 1);
        }
        else if (pick >= 64 && pick < 96 && m_resultCount > 0)
        {
            ke::lua::detail::PushRef(L, m_results);
            lua_rawgeti(L, -1, 1 + pick % std::min(m_resultCount, kMaxResults));
            lua_remove(L, -2);
            return;
        }
        ke::lua::detail::PushRef(L, m_menu);
        lua_rawgeti(L, -1, 1 + pick % m_menuSize);
        lua_remove(L, -2);
    }

    // Keeps a returned value, and it as its class's newest instance.
    void Keep(int index)
    {
        lua_State* L = m_L;
        index = lua_absindex(L, index);
        ke::lua::detail::PushRef(L, m_results);
        lua_pushvalue(L, index);
        lua_rawseti(L, -2, 1 + m_resultCount % kMaxResults);
        lua_pop(L, 1);
        ++m_resultCount;
        if (lua_getmetatable(L, index))
        {
            ke::lua::detail::PushRef(L, m_classOf);
            lua_insert(L, -2);
            const bool known = lua_rawget(L, -2) == LUA_TNUMBER;
            const lua_Integer klass = lua_tointeger(L, -1);
            lua_pop(L, 2);
            if (known)
            {
                ke::lua::detail::PushRef(L, m_latest);
                lua_pushvalue(L, index);
                lua_rawseti(L, -2, klass);
                lua_pop(L, 1);
            }
        }
    }

    void Step(int entry, const uint8_t* args, size_t available, int count)
    {
        lua_State* L = m_L;
        const int base = lua_gettop(L);
        ke::lua::detail::PushRef(L, m_entries);
        lua_rawgeti(L, -1, entry);
        lua_getfield(L, -1, "kind");
        const lua_Integer kind = lua_tointeger(L, -1);
        lua_getfield(L, -2, "class");
        const lua_Integer klass = lua_tointeger(L, -1);
        lua_pop(L, 2);
        lua_getfield(L, -1, "value");
        const int value = lua_gettop(L);
        int pushed = 0;
        if (kind == kGet || kind == kSet)
        {
            ke::lua::detail::PushRef(L, kind == kGet ? m_get : m_set);
            PushArgument(available > 0 ? args[0] : 0, klass);
            lua_pushvalue(L, value);
            pushed = 2;
            if (kind == kSet)
            {
                PushArgument(available > 1 ? args[1] : 255, 0);
                pushed = 3;
            }
        }
        else
        {
            lua_pushvalue(L, value);
            for (int i = 0; i < count; ++i)
                PushArgument(static_cast<size_t>(i) < available ? args[i] : 255, kind == kMethod ? klass : 0);
            pushed = count;
        }
        const int function = lua_gettop(L) - pushed;
        ke::LuaCallBudget budget(m_lua, 1.0);
        if (lua_pcall(L, pushed, LUA_MULTRET, 0) == LUA_OK)
            for (int i = function; i <= lua_gettop(L) && i < function + 2; ++i)
                if (!lua_isnil(L, i))
                    Keep(i);
        lua_settop(L, base);
    }

    ke::LuaState& m_lua;
    lua_State* m_L;
    ke::scene::Scene* m_scene;
    ke::studio::FirstScene* m_voxels;
    bool m_terrainBound = false;
    int m_entries = LUA_NOREF;
    int m_entryCount = 0;
    int m_classes = LUA_NOREF;
    int m_classOf = LUA_NOREF;
    // The function that makes an input's menu, and this input's menu.
    int m_makeMenu = LUA_NOREF;
    int m_menu = LUA_NOREF;
    int m_menuSize = 0;
    // This input's results (a ring of kMaxResults) and the newest instance
    // of each class among them.
    int m_results = LUA_NOREF;
    int m_resultCount = 0;
    int m_latest = LUA_NOREF;
    int m_get = LUA_NOREF;
    int m_set = LUA_NOREF;
};

// The server and the client in a folder of their own under the temporary
// folder, with the application's bootstrap scripts.
struct World
{
    World()
    {
        ke::SetLogLevel(ke::CoreMessageLevel::Critical);
        ke::studio::RegisterCoreTypes();
        ke::GetLuaLimitSettings().memoryLimitBytes = size_t{512} << 20;
        base = fs::temp_directory_path() / ("FuzzLuaApiCalls-" + std::to_string(getpid()));
        fs::remove_all(base);
        const fs::path scripts = base / "app/Studio/Script/ke";
        fs::create_directories(scripts);
        fs::create_directories(base / "user");
        for (const char* name : {"errorHandler.lua", "bootstrap.lua"})
            fs::copy_file(fs::path(KE_FUZZ_SYSTEM_ROOT) / "ke" / name, scripts / name);
        ke::studio::Context& context = ke::studio::GetContext();
        context.SetAppDataPath((base / "app").string());
        context.SetUserDataPath((base / "user").string());
        context.SetCommandLine(&commandLine);
        ke::Assets::AddSource((base / "app").string(), "AppData", false, false, true, true);

        ke::studio::Server::Hooks().registerLua = [](ke::LuaState& lua) {
            ke::studio::LuaReg_Studio(ke::lua::StateView(lua.state->Lua()), false, true);
        };
        server = std::make_unique<ke::studio::Server>();
        server->SetStream(std::make_unique<ke::fuzz::OneClientStream>(1));
        voxels = std::make_unique<ke::studio::FirstScene>(false, false);
        server->CreateScene(voxels.get());
        server->RegisterLua();
        serverSide = std::make_unique<Side>(server->GetLua(), server->GetScene(), voxels.get());

        ke::studio::Client::SetLuaRegistration(&ke::studio::LuaReg_Studio);
        client = std::make_unique<ke::studio::Client>();
        client->Init(false);
        clientSide = std::make_unique<Side>(client->GetLuaState(), client->GetScene(), nullptr);
    }
    ~World()
    {
        serverSide.reset();
        clientSide.reset();
        client.reset();
        server.reset();
        voxels.reset();
        QvObjWorld::TearDown();
        fs::remove_all(base);
    }

    ke::CommandLine commandLine;
    fs::path base;
    // The server's voxel world, made before its scene and gone after it.
    std::unique_ptr<ke::studio::FirstScene> voxels;
    std::unique_ptr<ke::studio::Server> server;
    std::unique_ptr<ke::studio::Client> client;
    std::unique_ptr<Side> serverSide;
    std::unique_ptr<Side> clientSide;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static World world;
    if (size == 0)
        return 0;
    Side& side = data[0] & 1 ? *world.clientSide : *world.serverSide;
    side.Run(data + 1, size - 1);
    return 0;
}
