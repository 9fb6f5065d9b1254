// Remote procedure calls between a script and its twin on the other side:
// the argument bytes (see Script.h) over the RPC value codec with the
// script's texts and links, the Lua entry points that send them and the
// receiving side's call of the named instance function.

#include "Core/Asset/Asset.h"
#include "Core/File/XFile.h"
#include "Core/KEAny/KEAny.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/Script/LuaState.h"
#include "Core/Script/RpcValues.h"
#include "Core/System/Log.h"
#include "Core/System/PeerText.h"
#include "Scene/Object.h"
#include "Scene/Prefab.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"
#include "Scene/ScriptSync.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ke::scene
{
namespace
{
constexpr const char* kNotInteger =
    "not a numeric type that fits exactly an integer (number maybe has significant decimals)";
constexpr const char* kWrongArguments = "Wrong arguments passed to RPC function.";

[[noreturn]] void Fail(std::string text)
{
    throw std::runtime_error(text);
}

// Writes the shared value of type T at the stack index as its link of type
// id `linkId`.
template <typename T, typename Link>
void WriteLink(lua_State* L, int index, KEType linkId, const char* notValid, XFile& out)
{
    std::shared_ptr<T> value;
    if (lua_type(L, index) != LUA_TUSERDATA || !lua::ReadExactShared<T>(L, index, value) || !value)
        Fail(notValid);
    out.WriteUInt16(linkId);
    Link(value).XSave(out);
}

// A script's assets and objects travel as their links; an object link
// arrives as the receiving scene's object with that id, or as nil.
class ScriptLinks final : public RpcLinks
{
public:
    explicit ScriptLinks(Scene* scene) : m_scene(scene) {}

    bool Write(lua_State* L, int index, KEType id, XFile& out) const override
    {
        if (id == CoreTypeId::Asset)
            WriteLink<Asset, AssetLink>(L, index, CoreTypeId::AssetLink, "RPC: Asset is not a valid AssetPtr.", out);
        else if (id == CoreTypeId::Object)
            WriteLink<Object, ObjectLink>(L, index, CoreTypeId::ObjectLink, "RPC: Object is not a valid ObjectPtr.",
                                          out);
        else
            return false;
        return true;
    }

    bool Read(lua_State* L, KEType id, XFile& in) const override
    {
        if (id != CoreTypeId::ObjectLink)
            return false;
        ObjectLink link;
        link.XLoad(in);
        std::shared_ptr<Object> object = m_scene ? m_scene->FindObjectSharedByUid(link.id) : nullptr;
        if (object)
            lua::Push(L, object);
        else
            lua_pushnil(L);
        return true;
    }

private:
    Scene* m_scene;
};

// The payload size of a value that goes onto the stack without allocating
// (a number, a boolean, nil), or -1 for any other type.
int ScalarPayload(uint16_t id)
{
    switch (id)
    {
    case CoreTypeId::Float: return static_cast<int>(sizeof(float));
    case CoreTypeId::Int64: return static_cast<int>(sizeof(uint64_t));
    case CoreTypeId::Bool: return 1;
    case CoreTypeId::LuaNil: return 0;
    default: return -1;
    }
}

constexpr uint64_t kNotScalars = UINT64_MAX;

// Where the next `count` values of `bytes` from `at` on end when they are
// all such values, whole, or kNotScalars. Each whole value goes to `each`
// (its type and payload) as it is found, before the next is checked.
template <typename Each>
[[gnu::always_inline]] inline uint64_t ScalarValuesEnd(std::string_view bytes, uint64_t at, uint32_t count,
                                                       Each&& each)
{
    if (at > bytes.size())
        return kNotScalars;
    for (uint32_t i = 0; i < count; ++i)
    {
        if (bytes.size() - at < 2)
            return kNotScalars;
        const auto id = static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                                              static_cast<uint8_t>(bytes[at + 1]) << 8);
        const int payload = ScalarPayload(id);
        if (payload < 0 || bytes.size() - at - 2 < static_cast<uint64_t>(payload))
            return kNotScalars;
        each(id, bytes.data() + at + 2);
        at += 2 + static_cast<uint64_t>(payload);
    }
    return at;
}

// Pushes a value of a type ScalarPayload knows from a payload that
// ScalarValuesEnd found whole, as the codec's reader reads it.
void PushScalar(lua_State* L, const char* payload, uint16_t id)
{
    switch (id)
    {
    case CoreTypeId::Float:
    {
        float value = 0.0f;
        std::memcpy(&value, payload, sizeof(value));
        lua_pushnumber(L, value);
        return;
    }
    case CoreTypeId::Int64:
    {
        uint64_t value = 0;
        std::memcpy(&value, payload, sizeof(value));
        lua_pushinteger(L, static_cast<lua_Integer>(value));
        return;
    }
    case CoreTypeId::Bool: lua_pushboolean(L, *payload != 0 ? 1 : 0); return;
    default: lua_pushnil(L); return;
    }
}

// The instance function of that name, when it is one.
lua::Reference FindInstanceFunction(const lua::Reference& instance, const std::string& function)
{
    lua_State* L = instance.Lua();
    if (L == nullptr)
        return {};
    // The field read straight off the instance: no table reference copied
    // per record. A failing __index finds nothing.
    lua::Reference found;
    try
    {
        lua::Guarded(L, [&](lua_State* S) {
            lua::StackGuard top(S);
            instance.Push(S);
            const int kind = lua_type(S, -1);
            if (kind != LUA_TTABLE && kind != LUA_TUSERDATA)
                return;
            if (lua_getfield(S, -1, function.c_str()) == LUA_TFUNCTION)
                found = lua::Reference(S, -1);
        });
    }
    catch (const std::exception&)
    {
    }
    return found;
}

// Pushes the instance function of that name and returns true, or pushes
// nothing. The field is read straight off the instance in a protected call
// of its own, so a failing __index finds nothing: no registry reference and
// no closure per record. L needs room for two more values.
bool PushInstanceFunction(lua_State* L, const lua::Reference& instance, const std::string& function)
{
    struct Lookup
    {
        const lua::Reference* instance;
        const char* name;
    };
    Lookup lookup{&instance, function.c_str()};
    lua_CFunction reader = [](lua_State* S) -> int {
        const auto* job = static_cast<const Lookup*>(lua_touserdata(S, 1));
        job->instance->Push(S);
        const int kind = lua_type(S, -1);
        if (kind != LUA_TTABLE && kind != LUA_TUSERDATA)
            return 0;
        return lua_getfield(S, -1, job->name) == LUA_TFUNCTION ? 1 : 0;
    };
    const int base = lua_gettop(L);
    lua_pushcfunction(L, reader);
    lua_pushlightuserdata(L, &lookup);
    if (lua_pcall(L, 1, 1, 0) == LUA_OK && lua_type(L, -1) == LUA_TFUNCTION)
        return true;
    lua_settop(L, base);
    return false;
}

// The value count of argument bytes from their start, with the position
// after the count in `at`; a one-byte count is read in place.
uint32_t ReadValueCount(std::string_view bytes, uint64_t& at)
{
    if (!bytes.empty())
    {
        const uint32_t count = static_cast<uint8_t>(bytes[0]);
        if (count < 255 && count <= (bytes.size() - 1) / 2)
        {
            at = 1;
            return count;
        }
    }
    XFile in(bytes.data(), bytes.size());
    const uint32_t count = ReadRpcCount(in);
    at = in.pos;
    return count;
}

// Decodes `count` values from `in` (none without it) and then reads the
// instance function of that name, in one protected run: the function, the
// instance and the values land on top of L's stack, or nothing when there
// is no such function (a failing __index finds nothing). Throws the
// decoding error, the stack then as it was. L needs room for the values and
// eight more.
bool PushRpcCall(lua_State* L, const lua::Reference& instance, const std::string& function, XFile* in,
                 uint32_t count, Scene* scene)
{
    struct Work
    {
        const lua::Reference* instance;
        const char* name;
        XFile* in;
        Scene* scene;
        uint32_t count;
        bool decoded;
        bool found;
    };
    Work work{&instance, function.c_str(), in, scene, count, false, false};
    lua_CFunction runner = [](lua_State* S) -> int {
        auto* job = static_cast<Work*>(lua_touserdata(S, 1));
        lua_settop(S, 0);
        lua_checkstack(S, static_cast<int>(job->count) + 4);
        // The function's and the instance's slots, below the values.
        lua_pushnil(S);
        lua_pushnil(S);
        lua::detail::Boundary(S, [&] {
            const ScriptLinks links(job->scene);
            uint64_t presizeSlots = job->in ? RpcPresizeSlots(*job->in) : 0;
            for (uint32_t i = 0; i < job->count; ++i)
                ReadRpcValue(S, *job->in, RpcKind::Script, presizeSlots, &links);
            return 0;
        });
        job->decoded = true;
        job->instance->Push(S);
        const int kind = lua_type(S, -1);
        if (kind != LUA_TTABLE && kind != LUA_TUSERDATA)
            return 0;
        if (lua_getfield(S, -1, job->name) != LUA_TFUNCTION)
            return 0;
        lua_replace(S, 1);
        lua_replace(S, 2);
        job->found = true;
        return lua_gettop(S);
    };
    const int base = lua_gettop(L);
    lua_pushcfunction(L, runner);
    lua_pushlightuserdata(L, &work);
    if (lua_pcall(L, 1, LUA_MULTRET, 0) != LUA_OK)
    {
        if (!work.decoded)
        {
            std::string message =
                lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "Lua: error without message";
            lua_settop(L, base);
            throw std::runtime_error(message);
        }
        lua_settop(L, base);
    }
    return work.found;
}

int64_t IntegerArgument(lua_State* L, int index)
{
    int exact = 0;
    const lua_Integer value = lua_tointegerx(L, index, &exact);
    if (!exact)
        Fail(kNotInteger);
    return value;
}

// Pushes what an RPC call goes through, to lie below the function: the
// traceback message handler, then the state's safe caller when it has one
// (`lua` null: none). True when the safe caller was pushed. L needs room for
// two more values.
bool PushRpcCallers(lua_State* L, LuaState* lua)
{
    lua_pushcfunction(L, &lua::TracebackMessage);
    if (!lua || !lua->GetSafeCaller().Valid())
        return false;
    lua->GetSafeCaller().Push(L);
    return true;
}
} // namespace

bool Script::IsRpcType(uint16_t id)
{
    return RpcWrites(RpcKind::Script, id) || RpcReads(RpcKind::Script, id);
}

uint32_t Script::LuaArgsToBuffer(lua_State* L, int first, int count, std::string& out)
{
    const ScriptLinks links(nullptr);
    return WriteRpcArgs(L, first, count, out, RpcKind::Script, &links);
}

void Script::LuaArgsFromBuffer(lua_State* L, std::vector<lua::Reference>& out, XFile& in, Scene* scene)
{
    const ScriptLinks links(scene);
    ReadRpcArgs(L, in, RpcKind::Script, out, &links);
}

uint64_t Script::SendRpcTo(lua_State* L, int64_t clientId, const std::string& function, int first, int count)
{
    LuaState* lua = Lua();
    if (!m_instanceValid || !GetScene() || !lua || !lua->IsOpen())
        Fail("RPC: script is not valid anymore!");
    std::string bytes;
    const uint32_t written = LuaArgsToBuffer(L, first, count, bytes);
    const int64_t rc = lua->SyncRpc(clientId < 0 ? 0 : clientId, GetUid(), function, written > 0, bytes);
    return rc > 0 ? static_cast<uint64_t>(rc) : 0;
}

uint64_t Script::SendRpc(lua_State* L, const std::string& function, int first, int count)
{
    return SendRpcTo(L, 0, function, first, count);
}

namespace
{
// The three shapes of an RPC call: (name), (name, values...), (client id,
// name, values...).
uint64_t Dispatch(Script& script, lua_State* L, int first, int count)
{
    if (count >= 1 && lua_type(L, first) == LUA_TSTRING)
        return script.SendRpc(L, lua_tostring(L, first), first + 1, count - 1);
    if (count >= 2 && lua_type(L, first) == LUA_TNUMBER)
    {
        const int64_t clientId = IntegerArgument(L, first);
        if (lua_type(L, first + 1) != LUA_TSTRING)
            Fail(kWrongArguments);
        return script.SendRpcTo(L, clientId, lua_tostring(L, first + 1), first + 2, count - 2);
    }
    Fail(kWrongArguments);
}
} // namespace

uint64_t Script::RPC(lua_State* L, int first, int count)
{
    if (IsDestroyed())
        Fail("Component is destroyed");
    return Dispatch(*this, L, first, count);
}

void Script::InstanceRpc(lua_State* L, int first, int count)
{
    if (count <= 1)
        Fail("No arguments passed to RPC function.");
    lua::StackGuard top(L);
    if (lua_type(L, first) == LUA_TTABLE)
        lua_getfield(L, first, "com");
    else
        lua_pushnil(L);
    if (lua_isnil(L, -1))
        Fail("RPC: component object is missing!");
    std::shared_ptr<Script> script;
    if (!lua::ReadExactShared<Script>(L, lua_gettop(L), script) || !script)
        Fail("RPC: component error.");
    if (script->IsDestroyed())
        Fail("RPC: called on destroyed component!");
    const uint64_t sent = Dispatch(*script, L, first + 1, count - 1);
    if (sent > 0)
        script->AddSent(sent);
}

bool Script::CallRpc(const std::string& function, const std::vector<lua::Reference>& values, uint64_t recordBytes)
{
    lua_State* L = m_instance.Lua();
    if (L == nullptr)
        return CallRpcOnStack(nullptr, function, 0, recordBytes);
    lua::StackGuard top(L);
    if (!lua_checkstack(L, static_cast<int>(values.size()) + 4))
    {
        if (FindInstanceFunction(m_instance, function).Valid() && Lua() && Lua()->IsOpen())
        {
            KE_LOG_ERROR("RPC: too many arguments for the Lua stack. Function name: {}", EscapePeerText(function));
            AddStats(recordBytes + 14);
            return true;
        }
        return CallRpcOnStack(nullptr, function, 0, recordBytes);
    }
    for (const lua::Reference& value : values)
        value.Push(L);
    return CallRpcOnStack(L, function, static_cast<int>(values.size()), recordBytes);
}

bool Script::CallRpcOnStack(lua_State* L, const std::string& function, int count, uint64_t recordBytes)
{
    // The message handler, the safe caller, the function and the instance
    // need four slots; they land above the values and move below them.
    if (L != nullptr && lua_checkstack(L, 4))
    {
        const int first = lua_gettop(L) - count;
        const bool throughSafe = PushRpcCallers(L, Lua());
        const bool found = PushInstanceFunction(L, m_instance, function);
        if (found)
            m_instance.Push(L);
        lua_rotate(L, first, (throughSafe ? 2 : 1) + (found ? 2 : 0));
        return CallPushedRpc(L, first, function, found, throughSafe, count, recordBytes);
    }
    const bool found = FindInstanceFunction(m_instance, function).Valid();
    LuaState* lua = Lua();
    if (L != nullptr && found && lua && lua->IsOpen())
        KE_LOG_ERROR("RPC: too many arguments for the Lua stack. Function name: {}", EscapePeerText(function));
    else
        LogRpcNotFound(function);
    AddStats(recordBytes + 14);
    return false;
}

// Inline in this file's callers, the received calls' path: no argument
// marshalling per record.
[[gnu::always_inline]] inline bool Script::CallPushedRpc(lua_State* L, int handler, std::string_view function,
                                                         bool found, bool throughSafe, int count,
                                                         uint64_t recordBytes)
{
    LuaState* lua = Lua();
    const bool called = found && lua && lua->IsOpen();
    if (called)
    {
        // The safe caller's arguments: the function (when there is a safe
        // caller), the instance and the values.
        const int arguments = count + (throughSafe ? 2 : 1);
        std::string error;
        {
            LuaCallBudget budget(*lua);
            if (lua::ProtectedCallWith(L, handler, arguments, 0, &error) == LUA_OK)
                error.clear();
            else if (budget.Stopped())
                error = budget.Error();
        }
        if (!error.empty())
            lua->ReportAndLogError(error);
    }
    else
        LogRpcNotFound(function);
    AddStats(recordBytes + 14);
    return called;
}

bool Script::PushKeptRpcName(lua_State* L, std::string_view function) const
{
    // A few names at most, told apart by their lengths first.
    for (const auto& [text, name] : m_rpcNames)
        if (text.size() == function.size() &&
            (function.empty() || std::memcmp(text.data(), function.data(), function.size()) == 0))
        {
            if (name.Push(L) == LUA_TSTRING)
                return true;
            lua_pop(L, 1);
            return false;
        }
    return false;
}

void Script::KeepRpcName(std::string_view function)
{
    lua_State* L = m_instance.Lua();
    auto kept = std::find_if(m_rpcNames.begin(), m_rpcNames.end(),
                             [&](const auto& entry) { return entry.first == function; });
    if (L == nullptr || (kept == m_rpcNames.end() && m_rpcNames.size() >= kKeptRpcNames))
        return;
    try
    {
        lua::Reference name;
        lua::Guarded(L, [&](lua_State* S) {
            lua::StackGuard top(S);
            // The name as the full lookup reads it: up to a first zero byte.
            lua_pushlstring(S, function.data(), std::min(function.find('\0'), function.size()));
            name = lua::Reference(S, -1);
        });
        // A name kept from a state that has closed since is made again.
        if (kept != m_rpcNames.end())
            kept->second = std::move(name);
        else
            m_rpcNames.emplace_back(std::string(function), std::move(name));
    }
    catch (const std::exception&)
    {
    }
}

void Script::LogRpcNotFound(std::string_view function)
{
    Object* object = GetObject();
    // The name and, on a client, the script's file and names are the peer's.
    KE_LOG_INFO("RPC function not found in target object. Function name: {}, Script: {}, Script name: {}, Object "
                "name: {}",
                EscapePeerText(function), EscapePeerText(GetLuaFilePath()), EscapePeerText(name),
                object ? EscapePeerText(object->GetName()) : std::string("unknown!"));
}

namespace
{
// A client's line for the server's call whose argument bytes were not all
// read; said before the call, so it names the object as the record found it.
[[gnu::cold, gnu::noinline]] void LogUnreadRpcParams(Script& script, std::string_view function)
{
    const Object* object = script.GetObject();
    KE_LOG_ERROR(" Client::ProcessSyncMessage - RPC params not read completely! Function: {}, Script: {}, Script "
                 "name: {}, Object name: {}",
                 EscapePeerText(function), EscapePeerText(script.GetLuaFilePath()), EscapePeerText(script.name),
                 object ? EscapePeerText(object->GetName()) : std::string("unknown!"));
}

// The values a pass holds, from the top below them: the message handler,
// the safe caller (nil without one), the instance and the name.
constexpr int kHandlerSlot = 1;
constexpr int kSafeCallerSlot = 2;
constexpr int kInstanceSlot = 3;
constexpr int kNameSlot = 4;
constexpr int kHeldSlots = 4;
} // namespace

bool RpcPass::Hold(lua_State* L, LuaState* lua)
{
    if (!lua_checkstack(L, kHeldSlots))
        return false;
    m_L = L;
    m_top = lua_gettop(L);
    const lua::detail::StateData* data = lua::detail::Data(L);
    m_exceptions = data && data->callDepth > 0 ? std::uncaught_exceptions() : -1;
    lua_pushcfunction(L, &lua::TracebackMessage);
    m_throughSafe = lua->GetSafeCaller().Push(L) != LUA_TNIL;
    lua_pushnil(L);
    lua_pushnil(L);
    m_instanceOf = nullptr;
    m_nameHeld = false;
    return true;
}

void RpcPass::Pause()
{
    m_script.reset();
    m_instanceOf = nullptr;
    if (m_L == nullptr)
        return;
    if (m_exceptions < 0 || std::uncaught_exceptions() <= m_exceptions)
        lua_settop(m_L, m_top);
    m_L = nullptr;
}

// Inline in its one caller, as CallPushedRpc.
[[gnu::always_inline]] inline bool RpcPass::PushCallDirect(lua_State* L, Script& script, std::string_view function,
                                                           std::string_view bytes, uint64_t& at, uint32_t count,
                                                           bool& found)
{
    const int base = m_top + kHeldSlots;
    const int instance = m_top + kInstanceSlot;
    const int name = m_top + kNameSlot;
    if (m_instanceOf != &script || m_instanceChanges != script.InstanceChanges())
    {
        m_instanceOf = nullptr;
        m_nameHeld = false;
        if (script.GetInstance().Push(L) != LUA_TTABLE)
        {
            lua_settop(L, base);
            return false;
        }
        lua_replace(L, instance);
        m_instanceOf = &script;
        m_instanceChanges = script.InstanceChanges();
    }
    if (!m_nameHeld || m_name != function)
    {
        if (!script.PushKeptRpcName(L, function))
            return false;
        lua_replace(L, name);
        m_name.assign(function);
        m_nameHeld = true;
    }
    // The instance stays in its slot, where the field is read from it and
    // copied as the first argument: nothing moves on the stack.
    if (m_throughSafe)
        lua_pushvalue(L, m_top + kSafeCallerSlot);
    lua_pushvalue(L, name);
    // A raw read: an absent field is the only case where lua_getfield would
    // run a metamethod, and then the protected run reads it.
    const int kind = lua_rawget(L, instance);
    if (kind == LUA_TNIL && lua_getmetatable(L, instance) != 0)
    {
        lua_settop(L, base);
        return false;
    }
    found = kind == LUA_TFUNCTION;
    if (!found)
    {
        // Read as the protected run reads them: the values come before the
        // function, found or not.
        const uint64_t end = ScalarValuesEnd(bytes, at, count, [](uint16_t, const char*) {});
        lua_settop(L, base);
        if (end == kNotScalars)
            return false;
        at = end;
        return true;
    }
    lua_pushvalue(L, instance);
    // Each value is pushed as it is checked: one that is not a whole scalar
    // leaves the whole record to the protected run.
    const uint64_t end =
        ScalarValuesEnd(bytes, at, count, [L](uint16_t id, const char* payload) { PushScalar(L, payload, id); });
    if (end == kNotScalars)
    {
        lua_settop(L, base);
        return false;
    }
    at = end;
    return true;
}

RpcApplyResult RpcPass::Apply(const SyncRpcRecord& record, uint64_t recordBytes)
{
    RpcApplyResult result;
    // The pass's counted reference keeps the script alive through a call
    // that destroys it; the same script again needs no new one.
    Component* component = m_scene.FindComponentPointerByUid(record.componentId);
    if (!component || component->GetType() != TypeId::Script || component->IsDestroyed())
        return result;
    if (component != m_script.get())
    {
        m_script = std::static_pointer_cast<Script>(m_scene.FindComponentByUid(record.componentId));
        m_instanceOf = nullptr;
    }
    Script* const script = m_script.get();
    LuaState* lua = m_scene.GetLuaState();
    if (!script->IsValid() || !lua)
        return result;
    // The instance lookup reads a name up to its first zero byte, so the
    // name is judged as far: "Start\0x" would call Start.
    if (m_fromClient && (!script->syncToClients ||
                         IsReservedScriptFunction(record.functionName.substr(0, record.functionName.find('\0')))))
    {
        result.outcome = RpcOutcome::Refused;
        return result;
    }
    lua_State* L = lua->state->Lua();
    // Values held on a state that has gone since went with it.
    if (m_L != L)
    {
        m_L = nullptr;
        Hold(L, lua);
    }
    const bool held = m_L == L;
    // What the call goes through lies from here up: nothing moves on the
    // stack before the call. Every way out of the record leaves the stack as
    // it found it.
    const int base = held ? m_top + kHeldSlots : lua_gettop(L);
    int handler = m_top + kHandlerSlot;
    // The argument bytes are read where they lie; only a full decode copies
    // them into a file to read from.
    const std::string_view bytes = record.args;
    uint64_t at = 0;
    // -1: the values do not fit on the stack and travel as references.
    int count = -1;
    bool found = false;
    bool throughSafe = m_throughSafe;
    std::vector<lua::Reference> values;
    try
    {
        const uint32_t wanted = record.hasArgs ? ReadValueCount(bytes, at) : 0;
        if (lua_checkstack(L, static_cast<int>(wanted) + 10))
        {
            count = static_cast<int>(wanted);
            if (!held || !PushCallDirect(L, *script, record.functionName, bytes, at, wanted, found))
            {
                handler = base + 1;
                throughSafe = PushRpcCallers(L, lua);
                XFile args(bytes.data(), bytes.size());
                args.pos = at;
                found = PushRpcCall(L, script->GetInstance(), std::string(record.functionName),
                                    record.hasArgs ? &args : nullptr, wanted, &m_scene);
                at = args.pos;
                if (found)
                    script->KeepRpcName(record.functionName);
            }
        }
        else if (record.hasArgs)
        {
            XFile args(bytes.data(), bytes.size());
            Script::LuaArgsFromBuffer(L, values, args, &m_scene);
            at = args.pos;
        }
    }
    catch (const std::exception& error)
    {
        lua_settop(L, base);
        result.outcome = RpcOutcome::BadArguments;
        result.error = error.what();
        result.script = m_script;
        return result;
    }
    result.leftover = record.hasArgs && at < bytes.size();
    if (result.leftover && !m_fromClient) [[unlikely]]
        LogUnreadRpcParams(*script, record.functionName);
    bool called = false;
    if (count >= 0)
        called = script->CallPushedRpc(L, handler, record.functionName, found, throughSafe, count, recordBytes);
    else if (record.hasArgs)
        called = script->CallRpc(std::string(record.functionName), values, recordBytes);
    else
        called = script->CallRpcOnStack(L, std::string(record.functionName), 0, recordBytes);
    lua_settop(L, base);
    result.outcome = called ? RpcOutcome::Called : RpcOutcome::NotFound;
    return result;
}

RpcApplyResult ApplyRpcRecord(Scene& scene, const SyncRpcRecord& record, uint64_t recordBytes, bool fromClient)
{
    RpcPass pass(scene, fromClient);
    return pass.Apply(record, recordBytes);
}

void AnnounceSyncedScripts(Scene& scene, int64_t clientId)
{
    if (!scene.GetRoot())
        return;
    std::vector<std::shared_ptr<Object>> objects;
    scene.GetRoot()->GetAllDescendants(objects);
    for (const auto& object : objects)
        for (const auto& script : object->GetScripts())
            if (!script->IsDestroyed() && script->syncToClients)
                script->RegisterInstance(clientId);
}

void AnnounceSyncedVoxelData(Scene& scene, uint64_t clientId)
{
    if (!scene.GetRoot())
        return;
    std::vector<std::shared_ptr<Object>> objects;
    scene.GetRoot()->GetAllDescendants(objects);
    for (const auto& object : objects)
        if (VoxelData* data = object->GetVoxelDataComponent(); data && !data->IsDestroyed() && data->syncToClients)
            data->SendSyncState(clientId);
}
} // namespace ke::scene

namespace ke
{
std::string KEAnyTypeName(const KEAny& value)
{
    const KETypeInfo* record = value.GetInfo();
    return record ? record->name : std::string("Invalid");
}
} // namespace ke
