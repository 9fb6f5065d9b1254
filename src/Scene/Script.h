#pragma once

// ke::scene::Script: a Lua script on an object. Its file (a path relative to
// the project root of the scene's Lua state) is a chunk that returns the
// script's table; Compile runs it and keeps the table's functions, which the
// callback slots then call with the table as self. An object may carry any
// number of scripts; the scene's passes run them in ascending "Priority".
//
// This is the least the scene needs of the script component: file, "Name"
// and "Priority"; sync, RPC and profiling figures stay zero. A failing
// callback is reported through the Lua state's error report and logged; it
// never throws into the pass.

#include "Scene/Component.h"

#include "Core/Script/LuaBind.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace ke
{
class Asset;
class LuaState;
} // namespace ke

namespace ke::scene
{
class Script : public Component
{
public:
    KEType GetType() const override { return TypeId::Script; }
    bool IsOnePerObject() const override { return false; }
    void PushLua(lua_State* L) const override;
    void Destroy() override;
    bool Attach() override;
    void Detach() override;
    void Start() override;
    void FixedUpdate() override { Call("FixedUpdate"); }
    void Update() override { Call("Update"); }
    void LateUpdate() override { Call("LateUpdate"); }
    void OnActivate() override { Call("OnActivate"); }
    void OnDeactivate() override { Call("OnDeactivate"); }
    void XSer(XNode& node) override;
    void XSave(XFile& file) const override;
    void XLoad(XFile& file) override;
    size_t GetMemorySize() const override { return sizeof(*this) + name.capacity() + file.capacity(); }

    // Runs the file and keeps its table; false, with a log line, when the
    // file is missing, fails, or returns no table.
    bool Compile();
    bool IsValid() const;
    bool IsStarted() const { return m_started; }
    // OnActivate or OnDeactivate once when the active-in-hierarchy state
    // changed since the last check.
    void CheckActivation();
    // Forgets attachment, start and the cached table.
    void Reset();
    // The script's table, or nil; throws "Component is destroyed".
    const lua::Reference& GetInstance() const;
    void SetFile(std::string path)
    {
        file = std::move(path);
        luaAsset.reset();
    }
    // Links the script to a Lua file asset, which Compile then runs.
    void SetLuaAsset(std::shared_ptr<Asset> asset) { luaAsset = std::move(asset); }

    std::string name;
    int32_t priority = 0;
    std::string file;
    bool syncToClients = false;
    std::shared_ptr<Asset> luaAsset;

private:
    // Calls the table's function of that name, when there is one, under the
    // script's conditions (valid, active in the hierarchy).
    void Call(const char* callback, bool needsActive = true);
    LuaState* Lua() const;

    lua::Reference m_instance;
    bool m_started = false;
    std::optional<bool> m_lastActive;
};
} // namespace ke::scene
