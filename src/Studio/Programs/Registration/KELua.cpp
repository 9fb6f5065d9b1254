// The class `KE` and the members of its first group: the side, the log
// registry, the command line, script text, version, folders, system and
// the type registry. Every member is a method on the context's KE object;
// the members that depend on the side keep the flag of their state.

#include "Core/File/Paths.h"
#include "Core/KEType/KEType.h"
#include "Core/Math/CommandLine.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/System/KELog.h"
#include "Core/Services/OSServices.h"
#include "Core/Time/Clock.h"
#include "Studio/App/BuildInfo.h"
#include "Studio/App/Context.h"
#include "Studio/App/KE.h"
#include "Studio/Client/Client.h"
#include "Studio/Server/Server.h"
#include "Studio/Programs/Registration/KELuaGroups.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ke::studio
{
namespace
{
// The copy of the command line that scripts see: the connection ticket is
// a credential and never reaches a script.
std::shared_ptr<CommandLine> ScriptCommandLine()
{
    const CommandLine* source = GetContext().GetCommandLine();
    if (!source)
        return nullptr;
    // The copy lasts across calls and is made anew only when the context points to another command
    // line. The comparison is by address, so repeated calls hand out the same object.
    static const CommandLine* copiedFrom = nullptr;
    static std::shared_ptr<CommandLine> copy;
    if (copiedFrom != source || !copy)
    {
        copy = std::make_shared<CommandLine>(*source);
        // Only the copy is changed; the program's own command line keeps the ticket.
        copy->ReplaceOptionValue("connection_ticket", "<redacted>");
        copiedFrom = source;
    }
    return copy;
}

// The word for the sides this process runs: both give "Studio", the server alone "Server", and
// everything else, also a process with neither side, "Client".
const char* FlavourWord()
{
    const Context& context = GetContext();
    if (context.RunsServer() && context.RunsClient())
        return "Studio";
    return context.RunsServer() ? "Server" : "Client";
}

lua::Table Version(lua_State* L)
{
    const BuildInfo& build = GetBuildInfo();
    // Sized for the four named fields below and no array part; a further field should raise the 4.
    lua::Table table = lua::Table::Create(L, 0, 4);
    table.RawSet("branch", std::string(build.branch));
    table.RawSet("hash", std::string(build.commit));
    table.RawSet("time", std::string(build.buildTime));
    // A process with only the server and a build type of "Release" gives
    // "Server/Linux-x86_64/Release".
    table.RawSet("config", fmt::format("{}/Linux-x86_64/{}", FlavourWord(), build.buildType));
    return table;
}

// The folders as one Lua state sees them. The flag, not the process, picks the side: where both
// sessions run, the server's state gets the server's folders and the client's state the client's.
lua::Table Folders(bool onServer, lua_State* L)
{
    const Context& context = GetContext();
    lua::Table table = lua::Table::Create(L);
    // An empty path adds no key, so a script tests for nil and never meets an empty string.
    auto add = [&table](const char* key, const FilePath& path) {
        if (!path.empty())
            table.RawSet(key, PathToUtf8(path));
    };
    add("appData", context.GetAppDataPath());
    add("userData", context.GetUserDataPath());
    const Server* server = GetServer();
    // Before the session exists, the table holds just the two context folders added above.
    if (onServer && server)
    {
        add("corvane", server->GetCorvaneFolder());
        add("voxels", server->GetVoxelsFolder());
        add("sysScripts", server->GetSystemScriptsFolder());
        // The context may know a persist folder that this server does not run from, so the key
        // depends on the server's own answer.
        if (server->UsesPersistFolder())
            add("persist", context.GetPersistFolder());
        add("commonAssets", context.GetCommonAssetsPath());
    }
    const Client* client = GetClient();
    if (!onServer && client)
    {
        // The same key names as on the server, but the paths come from the client session, so they
        // may differ between the two states of one process.
        add("corvane", client->GetCorvaneFolder());
        add("sysScripts", client->GetScriptFolder());
    }
    return table;
}

lua::Table Logs(int64_t fromId, lua_State* L)
{
    const std::vector<KELog::Message> messages = KELog::Get().GetMessagesSince(fromId);
    // The size only reserves room in the array part; the entries are written one by one below.
    lua::Table table = lua::Table::Create(L, static_cast<int>(messages.size()));
    lua_Integer index = 0;
    for (const KELog::Message& message : messages)
    {
        lua::Table entry = lua::Table::Create(L, 0, 2);
        entry.RawSet("msg", message.text);
        // The kind goes out as its plain number, so renumbering the log's kinds changes what
        // scripts compare with.
        entry.RawSet("typ", static_cast<lua_Integer>(message.kind));
        // The index is raised before use, as Lua arrays begin at 1: the first message lands at 1,
        // and no messages give an empty table.
        table.RawSet(++index, entry);
    }
    return table;
}

// Builds a flat list in which each name is followed by its value as text. An enum with A = 0 and B
// = 5 gives "A", "0", "B", "5", so entry 2n - 1 is a name and entry 2n its value.
lua::Table EnumValues(const std::string& name, lua_State* L)
{
    lua::Table table = lua::Table::Create(L);
    const KEType id = KETypeFromName(name);
    const KETypeInfo* info = id != 0 ? KETypeTryGetInfo(id) : nullptr;
    // An unknown name ends here with an empty table, not nil, so a script can loop over the result
    // without a check.
    if (!info || info->id == 0)
        return table;
    lua_Integer index = 0;
    for (const int64_t value : info->enumValues)
    {
        const auto found = info->enumNameByValue.find(value);
        // A value without a name is left out whole. Writing the value alone would shift each later
        // pair by one.
        if (found == info->enumNameByValue.end())
            continue;
        table.RawSet(++index, found->second);
        // Text rather than a number keeps the list of one type, as the documentation's string[]
        // says, and keeps a 64-bit value exact.
        table.RawSet(++index, std::to_string(value));
    }
    return table;
}

// The order in which the documentation, and so the generated annotation,
// shows the members: it groups them by what a script uses them for, not by
// the file that binds them.
constexpr std::string_view kDocumentationOrder[] = {
    "GetLogs", "NewLogId", "IsClientApp", "IsServerApp", "IsStudioApp", "OnServer", "OnClient", "GetDebugTime",
    "GetDisplayScale", "GetSafeArea", "GetDisplayUsableArea", "GetCommandLine", "GetScript", "GetVersion",
    "GetFolders", "GetSystem", "GetHostSystem", "GetDevice", "IsDebuggerPresent", "GetLogTime", "GetLogTimers",
    "GetLogValue", "SetLogValue", "GetLogValuesWithPrefix", "GetAssetsFiltered", "GetAssets",
    "GetDefaultBrushImages", "GetAssetSources", "AssetPathInCorvane", "GetBuiltinMaterial", "GetTextureForImage",
    "MakeTextureForImage", "GetImageSupport", "CopyAssetToCorvane", "GetThumbnailForAsset", "GetAssetsChangeCounter",
    "TypeInt", "GetEnumValues", "GetKELuaBindings", "GetMemoryUsage", "GetAssetsMemUsage", "GetGpuTextures",
    "ReloadGeometry", "KEVV_InvalidateData", "ToggleFullScreen", "GetVideoModes", "GetVSyncMode", "SetVSyncMode",
    "GetVideoMode", "SetVideoMode"};

// The position of the function's name in the list above. A name that is not listed gets the length
// of the list, one more than the last rank, and so sorts behind all listed ones.
size_t DocumentationRank(const LuaDocFunction& function)
{
    return static_cast<size_t>(std::find(std::begin(kDocumentationOrder), std::end(kDocumentationOrder),
                                         function.name) -
                               std::begin(kDocumentationOrder));
}

// Gathers the documentation of this group and of the display, asset and memory groups into one
// class entry. It is kept apart from the bindings: a new member needs a binding, a text here or in
// its group, and a place in kDocumentationOrder.
void Document(lua::StateView lua)
{
    LuaDocClass doc("KE");
    doc.AddProperties({{"clientID : number : readonly",
                        "The connected client's ID when accessed from a client Lua state; nil on the server."}});
    std::vector<LuaDocFunction> functions{
        {"GetLogs", {"fromId : number"}, {"table"},
         "Returns a table of new log messages since the given log ID. Each log entry is a table with 'msg' and "
         "'typ' fields."},
        {"NewLogId", {}, {"number"},
         "Returns the latest log ID. This can be used as 'fromId' in GetLogs to get new logs since this point."},
        {"IsClientApp", {}, {"bool"}, "Returns true if running in client context."},
        {"IsServerApp", {}, {"bool"}, "Returns true if running in server context."},
        {"IsStudioApp", {}, {"bool"}, "Returns true if running in studio context."},
        {"OnServer", {}, {"bool"}, "Returns true if script calling this function is running on the server."},
        {"OnClient", {}, {"bool"}, "Returns true if script calling this function is running on the client."},
        {"GetDebugTime", {}, {"number"}, "Returns the current debug time in seconds."},
        {"GetCommandLine", {}, {"CommandLine"}, "Returns the command line arguments."},
        {"GetScript", {"fileName : string"}, {"string"}, "Returns the content of the specified script file."},
        {"GetVersion", {}, {"table"},
         "Returns the git and build version as a table with 'branch', 'hash', 'time' and 'config' fields."},
        {"GetFolders", {}, {"table"},
         "Folders this side of the app uses, as a table of absolute path strings keyed by 'appData' (the app's "
         "Resources folder), 'userData', 'corvane', 'sysScripts', plus on the server 'voxels' (Corvane/Voxels), "
         "'persist' (only when the server runs from a persist folder), and either 'commonAssets' (local common "
         "assets folder, when used) or 's3CommonAssetsCache' (local mirror of the S3 common assets, when they "
         "come from S3). Keys that do not apply to this side or configuration are absent."},
        {"GetSystem", {}, {"System"}, "Returns the system id."},
        {"GetHostSystem", {}, {"System"},
         "The operating system underneath the app. Same as GetSystem() on native builds; in the browser (where "
         "GetSystem() is System.WebBrowser) this is the OS the browser runs on - iOS, Android, Windows, MacOS, "
         "Linux or ChromeOS - never WebBrowser. System.Unknown when the browser does not say. Use it for per-OS "
         "budgets and workarounds; for 'is this a phone/tablet UI' gate on touch instead."},
        {"GetDevice", {}, {"Device"}, "Returns the device id."},
        {"IsDebuggerPresent", {}, {"bool"},
         "Returns true if a debugger is currently attached to this process (server or client)."},
        {"GetLogTime", {"name : string"}, {"number"}, "Returns the time in seconds for the log timer with the given name."},
        {"GetLogTimers", {"namePrefix : string"}, {"table"},
         "Returns a table of log timers whose names start with the given prefix. Each entry is a table with 'name' "
         "and 'time' fields."},
        {"GetLogValue", {"name : string", "defaultVal : number?"}, {"number"},
         "Returns the value of the log variable with the given name, or defaultVal if it doesn't exist."},
        {"SetLogValue", {"name : string", "value : number"}, {}, "Sets the value of the log variable with the given name."},
        {"GetLogValuesWithPrefix", {"namePrefix : string"}, {"table"},
         "Returns a table (name -> value) of all log values whose name starts with the given prefix. For dynamic "
         "key sets like per-RPC-function traffic counters."},
        {"TypeInt", {"typeName : string"}, {"int"}, "Returns the KEType integer for the given type name, or 0 if unknown."},
        {"GetEnumValues", {"enumName : string"}, {"string[]"},
         "Returns a table of all enum names and values for the given enum name."},
        {"GetKELuaBindings", {}, {"table"}, "Returns a table with all registered Lua class/function/enum documentation."},
    };
    // Each group is taken by value because the elements of a braced list are const; moving the
    // strings out needs a copy of its own.
    for (std::vector<LuaDocFunction> group : {KEDisplayDocs(), KEAssetDocs(), KEMemoryDocs()})
        std::move(group.begin(), group.end(), std::back_inserter(functions));
    // Stable, so that functions missing from the order list, which share one rank, stay in the
    // order they were added.
    std::stable_sort(functions.begin(), functions.end(), [](const LuaDocFunction& a, const LuaDocFunction& b) {
        return DocumentationRank(a) < DocumentationRank(b);
    });
    doc.AddFunctions(std::move(functions));
    doc.PushToLua(lua);
}
} // namespace

// Registers the class in one Lua state. The flag is captured by value in the members that need it,
// because a single process can hold a server state and a client state, and each must go on
// answering for its own side.
void KE::LuaReg(lua::StateView lua, bool onServer)
{
    auto type = LuaRegisterTypedClass<KE>(lua, "KE");
    // Looked up at each read, not at registration, so the id follows the client session; a script
    // sees nil while there is none.
    type.Property("clientID", [onServer](const KE&) -> std::optional<lua_Integer> {
        const Client* client = GetClient();
        if (onServer || !client)
            return std::nullopt;
        return static_cast<lua_Integer>(client->GetClientId());
    });
    type.Function("GetLogs", [](const KE&, int64_t fromId, lua_State* L) { return Logs(fromId, L); });
    type.Function("NewLogId", [](const KE&) { return KELog::Get().GetLastMessageId(); });
    // True only for a process that runs the client alone. With both sides running, this and
    // IsServerApp are both false, and scripts tell the sides apart with OnServer and OnClient.
    type.Function("IsClientApp", [](const KE&) { return GetContext().RunsClient() && !GetContext().RunsServer(); });
    type.Function("IsServerApp", [](const KE&) { return GetContext().RunsServer() && !GetContext().RunsClient(); });
    // Asks for the flavour the program was set up as, while the two above ask which sides run.
    type.Function("IsStudioApp", [](const KE&) { return GetContext().GetFlavour() == Flavour::Studio; });
    // Answers for the state that calls, whatever else the process runs.
    type.Function("OnServer", [onServer](const KE&) { return onServer; });
    type.Function("OnClient", [onServer](const KE&) { return !onServer; });
    type.Function("GetDebugTime", [](const KE&) { return SecondsSinceStartup(); });
    type.Function("GetCommandLine", [](const KE&) { return ScriptCommandLine(); });
    type.Function("GetScript", [onServer](const KE&, const std::string& name) {
        LuaState* state = nullptr;
        if (onServer)
            state = GetServer() ? &GetServer()->GetLua() : nullptr;
        else
            state = GetClient() ? &GetClient()->GetLuaState() : nullptr;
        // A missing session and a closed state both read as an empty script, so the caller gets a
        // string in either case.
        if (!state || !state->IsOpen())
            return std::string();
        return state->ReadScriptText(name);
    });
    type.Function("GetVersion", [](const KE&, lua_State* L) { return Version(L); });
    type.Function("GetFolders", [onServer](const KE&, lua_State* L) { return Folders(onServer, L); });
    type.Function("GetSystem", [](const KE&) { return static_cast<lua_Integer>(system::GetOS()); });
    // The same source as GetSystem, since a native build has no other system underneath it.
    type.Function("GetHostSystem", [](const KE&) { return static_cast<lua_Integer>(system::GetOS()); });
    type.Function("GetDevice", [](const KE&) { return lua_Integer(0); });
    type.Function("IsDebuggerPresent", [](const KE&) { return system::IsDebuggerPresent(); });
    type.Function("GetLogTime", [](const KE&, const std::string& name) { return KELog::Get().GetTime(name); });
    type.Function("GetLogTimers", [](const KE&, const std::string& prefix, lua_State* L) {
        lua::Table table = lua::Table::Create(L);
        lua_Integer index = 0;
        for (const KELog::TimerEntry& timer : KELog::Get().GetTimesWithPrefix(prefix))
            table.RawSet(++index, timer.name);
        return table;
    });
    // Two overloads under one name: without a default, a value that does not exist reads as 0.
    type.Function(
        "GetLogValue", [](const KE&, const std::string& name) { return KELog::Get().GetValue(name, 0.0f); },
        [](const KE&, const std::string& name, float fallback) { return KELog::Get().GetValue(name, fallback); });
    type.Function("SetLogValue", [](const KE&, const std::string& name, float value) {
        // Scripts go through the limited entry for outside values, which refuses a new name once
        // its room is used up. The refusal is thrown with both limits in the text, so a script
        // does not take the value as stored.
        if (!KELog::Get().SetOutsideValue(name, value))
            throw std::runtime_error(fmt::format("KE:SetLogValue: no room for a new log value (scripts make at most {}, "
                                                 "with names of at most {} bytes)",
                                                 KELog::kMaxOutsideValues, KELog::kMaxOutsideNameBytes));
    });
    type.Function("GetLogValuesWithPrefix", [](const KE&, const std::string& prefix, lua_State* L) {
        lua::Table table = lua::Table::Create(L);
        // Keyed by name, unlike the array-like tables above, so a script reads one value directly
        // but gets no fixed order when it loops with pairs.
        for (const auto& [name, value] : KELog::Get().GetValuesWithPrefix(prefix))
            table.RawSet(name, value);
        return table;
    });
    type.Function("TypeInt",
                  [](const KE&, const std::string& name) { return static_cast<lua_Integer>(KETypeFromName(name)); });
    type.Function("GetEnumValues", [](const KE&, const std::string& name, lua_State* L) { return EnumValues(name, L); });
    type.Function("GetKELuaBindings",
                  [](const KE&, lua_State* L) { return LuaDocClass::GetBindingsTable(lua::StateView(L)); });
    // The other groups bind their members to this same type object. Only the asset group takes the
    // flag, as its members can depend on the side.
    LuaRegKEDisplay(type);
    LuaRegKEAssets(type, onServer);
    LuaRegKEMemory(type);
    // A single call covers the members of all the groups.
    Document(lua);
}
} // namespace ke::studio
