#pragma once

// ke::scene::ConfigMap: the store of typed values that scripts reach as the
// global `Config` (type 614). One store per process, shared by every Lua
// state: a persistent set, which is the user configuration (borrowed, never
// owned), and a temporary set that lives as long as the process and is never
// saved.
//
// Scripts come from the server of a Corvane, so they never see the whole
// user configuration: every persistent key a script gives is placed under
// "Script/<Corvane id>/" (the id in 32 hexadecimal digits, the zero id until
// the side knows its Corvane), and the listing shows only the keys of that
// namespace, without the prefix. The application's own keys
// ("Renderer/VSyncMode", "UI/UserUIScale", ...) are out of reach of every
// read, write and delete from Lua. Keys of the temporary set are used as
// they are.
//
// Each single operation takes the map's own mutex; nothing is atomic across
// operations. Lua calls come on the main dispatcher thread.

#include "Core/KEAny/KEAny.h"
#include "Core/KEAny/Guid.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/Thread/Mutex.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace ke
{
struct MemoryUsageReport;
}

namespace ke::lua
{
class StateView;
}

namespace ke::scene
{
class ConfigMap
{
public:
    // A store over the given persistent set (the user configuration for the
    // process-wide one).
    explicit ConfigMap(ConfigMapBasic& persistent);
    ConfigMap();
    ConfigMap(const ConfigMap&) = delete;
    ConfigMap& operator=(const ConfigMap&) = delete;

    // The process-wide store over ke::GetUserConfig, made on first use.
    static ConfigMap& Instance();
    // Adds the process-wide store to "Config" (its own maps; a borrowed one
    // is the user configuration's figure already) and "Config Values" (the
    // entries of both).
    static void AddMemoryUsage(MemoryUsageReport& report);

    // The Corvane whose namespace the scripts' persistent keys live in.
    void SetCorvaneId(const Guid& id);
    // "Script/<id>/".
    std::string KeyPrefix() const;
    // The persistent key of a script's key.
    std::string ScriptKey(std::string_view key) const;

    ConfigMapBasic& Persistent() { return *map; }
    ConfigMapBasic& Temporary() { return tempMap; }
    bool BorrowsMap() const { return m_own == nullptr; }

    // The text form of a configuration value: "true"/"false", decimal
    // integers, "%f" floats and doubles, the string itself, "Vec2(x, y)" and
    // so on, "Mat4f", "Quat", else "Unknown".
    static std::string ValueText(const KEAny& value);

    // The class `Config` with its documentation; no constructor.
    static void LuaReg(ke::lua::StateView lua);

private:
    // The persistent set of a store made by the registry, which owns it.
    std::unique_ptr<ConfigMapBasic> m_own;
    ConfigMapBasic* map = nullptr;
    ConfigMapBasic tempMap;
    // Guards the key prefix: set by the owning script, read by any thread.
    mutable Mutex m_prefixLock;
    std::string m_prefix KE_GUARDED_BY(m_prefixLock);
};

// The registry record of type 614 (the store's persistent set as its binary
// form; XSer is the basic map's). Once per process.
void RegisterConfigMapType();
} // namespace ke::scene
