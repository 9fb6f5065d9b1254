#pragma once

// ke::scene::Script (KEType 703): the component that gives an object its
// behaviour. It names a Lua file of the Corvane, runs it in the Lua state of
// its scene's side and keeps the table the file returns as its instance; the
// scene's passes call the instance's callbacks (Attach, Start, FixedUpdate,
// Update, LateUpdate, OnActivate, OnDeactivate, Detach and an "Editor" twin
// of each, the twin first) with the instance as self. Every callback but
// Attach runs under a 0.5 s execution-time check whose anomaly line is
// printed at most once per 5 s per operation.
//
// The variables a script lists in its "_serialize" table become the
// component's VarTable: saved with the scene, merged into on every compile
// (saved values survive while name and type match) and written back into
// the instance. On the server a script whose syncToClients is set is
// announced to the clients through the Lua state's sync buffers, and scripts
// on both sides call their twins by remote procedure call (RPC): the
// argument bytes are written and read by LuaArgsToBuffer and
// LuaArgsFromBuffer (ScriptRpc.cpp).
//
// RPC argument bytes: the RPC value codec's form (Core/Script/RpcValues.h,
// the script kind), assets as 136 asset links and objects as 615 object
// links. Tables nest at most 64 deep, on writing and on reading ("RPC:
// tables nested deeper than 64"), and the writer refuses a reference to a
// table whose path an earlier table of the argument has ("RPC: ambiguous
// table path '<path>'"): the reader would take it for that earlier one.
// The other refusals: "Unsupported RPC type : " and the type's name
// ("Invalid" for none; a read of id 0 names it "Unknown"), "RPC: Invalid
// type in Lua object", "Only string or integer are allowed as table keys
// (<Lua type>).", "Unknown LuaTableKeyType: <tag>.", "Unknown table
// reference id: <path>", "RPC: Asset is not a valid AssetPtr." and "RPC:
// Object is not a valid ObjectPtr.".
//
// Lua callbacks never throw into the passes: their errors go to the Lua
// state's error report. Everything runs on the main dispatcher thread.

#include "Core/Asset/AssetLink.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Scene/Component.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ke
{
class Asset;
class LuaState;
class XFile;
} // namespace ke

namespace ke::scene
{
class VarTable;

// The sixteen callbacks, in slot order.
enum class ScriptCallback : uint8_t
{
    Attach,
    Detach,
    Start,
    FixedUpdate,
    Update,
    LateUpdate,
    OnActivate,
    OnDeactivate,
    EditorAttach,
    EditorDetach,
    EditorStart,
    EditorFixedUpdate,
    EditorUpdate,
    EditorLateUpdate,
    EditorOnActivate,
    EditorOnDeactivate,
};
inline constexpr size_t kScriptCallbackCount = 16;
const char* ScriptCallbackName(ScriptCallback callback);
// True for the sixteen names and "RPC": names a client may not call.
bool IsReservedScriptFunction(std::string_view name);

// The last full second's RPC traffic of one script.
struct ScriptTraffic
{
    uint64_t bytesReceived = 0;
    uint64_t rpcsReceived = 0;
    uint64_t bytesSent = 0;
    uint64_t rpcsSent = 0;
};

class Script : public Component
{
public:
    Script();
    ~Script() override;

    KEType GetType() const override { return TypeId::Script; }
    bool IsOnePerObject() const override { return false; }
    void PushLua(lua_State* L) const override;
    void Destroy() override;
    bool Attach() override;
    void Detach() override;
    void Start() override;
    void FixedUpdate() override;
    void Update() override;
    void LateUpdate() override;
    void OnActivate() override;
    void OnDeactivate() override;
    void GetAssetLinks(std::set<AssetLink>& links) override;
    void XSer(XNode& node) override;
    void XSave(XFile& file) const override;
    void XLoad(XFile& file) override;
    size_t GetMemorySize() const override;

    // Life cycle -------------------------------------------------------

    // Runs the Lua file and caches the callbacks; true when it returned a
    // table. Once compiled it answers whether the instance is valid until
    // ReleaseLuaRefs.
    bool Compile();
    void AttachIfNeeded();
    void StartIfNeeded();
    // OnActivate when the script became active in its hierarchy, then
    // OnDeactivate when it stopped being so.
    void UpdateActivation();
    // Drops the instance and the callbacks: back to the state after
    // construction, variables, file and flags kept.
    void ReleaseLuaRefs();
    bool IsValid() const;
    bool IsCompiled() const { return m_compiled; }
    bool IsInstanceValid() const { return m_instanceValid; }
    bool IsStarted() const { return m_started; }
    // Server side: announces the script to the client (every client for 0
    // or less) when it syncs, else withdraws it from every client.
    void RegisterInstance(int64_t clientId);

    // The Lua file ------------------------------------------------------

    std::shared_ptr<Asset> GetLuaFileAsset();
    // For legacy references: resolved against a given folder.
    std::shared_ptr<Asset> GetLuaFileAsset2(const std::string& folder);
    const std::string& GetLuaFilePath();
    void SetLuaFileAsset(const std::shared_ptr<Asset>& asset);
    // Resets the link and resolves the path.
    void SetFile(const std::string& path);
    // Resolves the path keeping the link (scripts the server announced).
    void SetLuaFilePath(const std::string& path);
    void RefreshFileAndName();

    // Variables -----------------------------------------------------------

    // The variables the instance's "_serialize" declares; empty when the
    // instance is not valid.
    std::shared_ptr<VarTable> ParseSerializeTable();
    // Writes every variable's plain Lua value into the instance.
    void InjectVars();
    // The variable table's binary form, as the server sends it.
    void LoadVarsBinary(XFile& file);
    const std::shared_ptr<VarTable>& GetVars() const { return m_vars; }
    // Creates the table when there is none.
    VarTable& Vars();

    // The instance table (an empty table after a failed compile).
    const lua::Reference& GetInstance() const { return m_instance; }
    // Counts the changes of the instance reference (compiled, released):
    // a copy of the instance taken at one count is the instance while the
    // count stays.
    uint64_t InstanceChanges() const { return m_instanceChanges; }
    const std::string& GetScriptName() const { return name; }
    int32_t GetPriority() const { return priority; }
    void SetPriority(int32_t value) { priority = value; }
    void SetSyncToClients(bool sync) { syncToClients = sync; }

    // Statistics ----------------------------------------------------------

    void AddStats(uint64_t bytes);
    void AddSent(uint64_t bytes);
    void AddNetworkFlow(uint64_t& bytesReceived, uint64_t& rpcsReceived, uint64_t& bytesSent,
                        uint64_t& rpcsSent) const;
    void AddUpdateTime(double& total) const { total += m_updateTime; }
    void AddFixedUpdateTime(double& total) const { total += m_fixedUpdateTime; }
    void ResetUpdateTimes();
    const ScriptTraffic& GetLastSecondTraffic() const { return m_lastSecond; }
    // "in: <bytes> / <rpcs> out: <bytes> / <rpcs>", empty when all are 0.
    std::string GetNetworkFlow() const;
    double GetUpdateTime() const { return m_updateTime; }
    double GetCompileTime() const { return m_compileTime; }
    double GetAttachTime() const { return m_attachTime; }
    double GetStartTime() const { return m_startTime; }
    // Seconds as whole microseconds with thousands separators.
    static std::string TimingText(double seconds);

    // RPC (ScriptRpc.cpp) -------------------------------------------------

    // The Lua member "RPC": (name, values...) or (client id, name,
    // values...); the bytes appended to the sync buffers.
    uint64_t RPC(lua_State* L, int first, int count);
    uint64_t SendRpc(lua_State* L, const std::string& function, int first, int count);
    uint64_t SendRpcTo(lua_State* L, int64_t clientId, const std::string& function, int first, int count);
    // The instance's "RPC" field: instance:RPC(...) with the instance at
    // `first`; counts what it sent.
    static void InstanceRpc(lua_State* L, int first, int count);

    // Appends the count and the values at stack indices first .. first +
    // count - 1; returns the count (nothing appended for 0). Throws the
    // refusal texts, leaving `out` as it was.
    static uint32_t LuaArgsToBuffer(lua_State* L, int first, int count, std::string& out);
    // Reads the count and the values; one reference per value. Throws on
    // malformed bytes; `out` then holds nothing new.
    static void LuaArgsFromBuffer(lua_State* L, std::vector<lua::Reference>& out, XFile& in, Scene* scene);
    static bool IsRpcType(uint16_t id);

    // Calls the instance function of that name with the values; logs an
    // info line when there is none. Counts the bytes as received.
    bool CallRpc(const std::string& function, const std::vector<lua::Reference>& values, uint64_t recordBytes);
    // The same call with the `count` values on top of L's stack (L null:
    // none to call with); the caller restores its stack.
    bool CallRpcOnStack(lua_State* L, const std::string& function, int count, uint64_t recordBytes);
    // The same call with the traceback message handler at stack index
    // `handler` and, on top of L's stack in this order, the state's safe
    // caller when `throughSafe`, the instance function found, the instance
    // and the `count` values (found false: no function and no instance); the
    // caller restores its stack.
    // Inline, defined where the received calls are made (ScriptRpc.cpp).
    inline bool CallPushedRpc(lua_State* L, int handler, std::string_view function, bool found, bool throughSafe,
                              int count, uint64_t recordBytes);
    // Pushes the Lua string that KeepRpcName kept for that name and returns
    // true, or pushes nothing. L needs room for one more value.
    bool PushKeptRpcName(lua_State* L, std::string_view function) const;
    // Keeps the Lua string of a function name a received call found, for
    // PushKeptRpcName; the first kKeptRpcNames names are kept.
    void KeepRpcName(std::string_view function);
    static constexpr size_t kKeptRpcNames = 8;

    // The Lua class "Script" with its documentation and that of
    // "ScriptInstance"; LuaRegScripting calls it first.
    static void LuaReg(lua::StateView lua);

    std::string name;
    std::string file;
    int32_t priority = 0;
    bool syncToClients = true;
    AssetLink luaFile;

private:
    LuaState* Lua() const;
    void LogRpcNotFound(std::string_view function);
    // Calls the callback with the instance (and the delta time) through the
    // safe caller; false when the script has no such callback.
    bool Call(ScriptCallback callback, const double* deltaTime = nullptr);
    void CallTwins(ScriptCallback editor, ScriptCallback plain, const double* deltaTime, bool gamePhase);
    void AdvanceFlowWindow();
    bool UpdateFamilyReady() const;
    // One phase of the update family: the callback and its editor twin with
    // the phase's time step, under the execution-time check, its time added
    // to `profiledTime` while profiling. False when the call destroyed the
    // script.
    bool RunUpdatePhase(ScriptCallback editor, ScriptCallback plain, double deltaTime, double& profiledTime);
    void ClearCallbacks();

    bool m_compiled = false;
    bool m_instanceValid = false;
    bool m_started = false;
    bool m_activeNotified = false;
    bool m_inactiveNotified = false;
    std::shared_ptr<VarTable> m_vars;
    lua::Reference m_instance;
    uint64_t m_instanceChanges = 0;
    // KeepRpcName's names with their Lua strings.
    std::vector<std::pair<std::string, lua::Reference>> m_rpcNames;
    std::array<lua::Function, kScriptCallbackCount> m_callbacks;
    bool m_hasCallback[kScriptCallbackCount] = {};

    ScriptTraffic m_running;
    ScriptTraffic m_lastSecond;
    double m_flowWindow = 0.0;

    double m_fixedUpdateTime = 0.0;
    double m_updateTime = 0.0;
    double m_compileTime = 0.0;
    double m_attachTime = 0.0;
    double m_startTime = 0.0;
};

// The Lua classes Script, VarTable, VarList and VarEnum, in this order, with
// their documentation records; after the scene classes (Component first).
void LuaRegScripting(lua::StateView lua);
// Fills the registry records of VarTable, VarList and VarEnum (claimed by
// RegisterCoreTypes) with their binary, tree, Lua, asset and size
// operations, before any Lua state.
// Runs once per process; later calls do nothing.
void RegisterScriptTypes();
} // namespace ke::scene
