// The `Client` Lua class: the members that the binding itself implements
// (identity, the Corvane address and its parameters, connecting, the
// window's sizes, the background colour, clipboard, folders and the
// permission request) and the documentation record of every member, in the
// order the generated API file lists them.

#include "Core/File/Paths.h"
#include "Core/Misc/StringUtils.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/LuaVectorChecks.h"
#include "Core/Services/OSServices.h"
#include "Core/System/Log.h"
#include "Core/System/PeerText.h"
#include "Core/UI/Clipboard.h"
#include "Network/Http/Jobs/HttpJobs.h"
#include "Network/Http/PlatformSettings.h"
#include "Studio/App/Context.h"
#include "Studio/Client/Client.h"
#include "Studio/Client/ClientLuaMembers.h"
#include "Studio/Client/ClientVR.h"
#include "Studio/Client/LuaDataReader.h"
#include "Studio/Kelvora/SceneThumbnails.h"
#include "UI/UI.h"

#include <lua.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

namespace ke::studio
{
namespace
{
using Vec2 = TVector2<float>;

// The folder name OpenFolder serves; every other name opens nothing.
constexpr const char* kCorvaneScriptsFolder = "Corvane Scripts";

// Cuts the URL at its first '#': "world#a" gives "world". Without a '#', find returns npos and
// substr(0, npos) keeps the whole text, so no separate case is needed.
std::string UrlBase(const std::string& url) { return url.substr(0, url.find('#')); }

// The counterpart of UrlBase: the text behind the first '#', without the '#' and still
// percent-encoded. GetCorvaneURLParametersRaw hands it to the script in that form, while
// GetCorvaneURLParametersLua does its own cut and decodes.
std::string UrlFragment(const std::string& url)
{
    // The first '#' is the divider, so any later one belongs to the fragment: "w#b#c" gives "b#c".
    const size_t hash = url.find('#');
    // The npos case needs its own answer, since npos + 1 wraps to 0 and substr(0) would return the
    // whole URL as its fragment. For a URL that ends in '#', hash + 1 equals the size, which
    // substr accepts and answers with an empty string.
    return hash == std::string::npos ? std::string() : url.substr(hash + 1);
}

// Shared by both forms of OpenScriptFile and OpenCorvaneScriptFile. The return value tells whether
// the file was handed to an editor, but the bindings drop it, so a script sees neither a result
// nor an error when the name is refused.
bool OpenInEditor(const std::string& fileName, std::optional<int64_t> line)
{
    // A name holding a NUL would reach the system cut short there: a file
    // other than the script named.
    const std::optional<FilePath> file = TryUtf8ToGenericPath(fileName, "OpenScriptFile: the file name");
    // The conversion was given its own description of the text, "OpenScriptFile: the file name",
    // for both script functions. An empty result stops here, before any setting is read or a
    // process is started.
    if (!file)
        return false;
    // The editor is looked up at the time of the call and not kept, so the next open uses whatever
    // the user configuration holds then. A configuration without the key falls back to
    // kDefaultLuaIDE.
    const ConfigMapBasic& config = GetUserConfig();
    const std::string editor = config.Get<std::string>(system::kLuaIDEKey, system::kDefaultLuaIDE);
    // The editor gets the absolute path, so a name like "--help" stays a file.
    return system::OpenFileInIDE(*file, static_cast<int32_t>(line.value_or(0)), editor);
}

// Turns one colour component into a byte for SetBGColor. Values outside 0 to 1 wrap and do not
// saturate: 0.5 gives 127.5 and so 127, 1.0 gives 255, 1.01 gives 257 and so 1, and -0.1 gives -25
// and so 231.
uint8_t ColorByte(float component)
{
    // Truncated toward zero; the low 8 bits of what is left.
    const double scaled = std::trunc(static_cast<double>(component) * 255.0);
    // Infinity and NaN become 0 here, because converting either to an integer is undefined
    // behaviour, and the clamp below would let a NaN through: each of its comparisons with a NaN
    // is false.
    if (!std::isfinite(scaled))
        return 0;
    // The largest float times 255 is still finite as a double but far beyond int64_t, so the clamp
    // brings it inside the range (about 9.2e18) before the cast. The detour through int64_t
    // matters as well: casting an out-of-range double straight to uint8_t is undefined, while
    // masking the integer is not.
    return static_cast<uint8_t>(static_cast<int64_t>(std::clamp(scaled, -1.0e18, 1.0e18)) & 0xff);
}
} // namespace

// Has three outcomes that callers should keep apart: a new empty table when the URL carries no
// parameters, a filled table when they can be read, and an empty reference, after a reported
// error, when they cannot.
lua::Reference Client::GetCorvaneURLParametersLua(lua_State* L)
{
    // Created before the checks so that both early returns give the script a real table that it
    // can index without a nil test. Each call makes a new one, so a script that writes into it
    // changes no later result.
    lua::Table empty = lua::Table::Create(L);
    const size_t hash = GetCorvaneURL().find('#');
    if (hash == std::string::npos)
        return empty;
    // Decoding comes after the cut. In the other order an encoded '#' (%23) inside a parameter
    // would turn into a plain one before the search, and the divider could no longer be told from
    // the data.
    const std::string decoded = UrlDecode(std::string_view(GetCorvaneURL()).substr(hash + 1));
    // Two characters or fewer are taken as no parameters, which covers a bare "{}" as well as a
    // lone '#' at the end of the URL. The shortest text that goes on to the reader has three, such
    // as "a=1".
    if (decoded.size() <= 2)
        return empty;
    // The reader gets the fields without braces around them, which matches what
    // GetCorvaneURLWithParametersLua writes: it strips the outer pair before it encodes.
    const LuaDataReadResult read = ReadLuaDataFields(decoded);
    if (!read.table)
    {
        // A link comes from outside the scripts, so bad text in it is reported through the script
        // state with the reader's own reason, and the call returns normally. The script can tell
        // this from a link without parameters, because it gets no table at all.
        mScripts.State().ReportAndLogError(
            "Client:GetCorvaneURLParameters: the link's parameters are not a table of data: " + read.error);
        return {};
    }
    // The new table is left on top of the Lua stack, where index -1 finds it. The reference has to
    // be taken before the pop, since the stack slot is what holds the table until then; the pop
    // leaves the stack at the height it had on entry.
    PushLuaDataTable(L, *read.table);
    lua::Reference table(L, -1);
    lua_pop(L, 1);
    return table;
}

// Builds a link to the current world that carries the given parameters, and leaves the session's
// own URL as it is. The table becomes text through the script function ui.valueToString, loses its
// outer braces, is encoded and goes behind a '#'. Each step that fails leaves the text empty, and
// the result is then the base URL alone: a params that is no table, a missing ui or valueToString,
// a raised error, or a result that is not a string.
std::string Client::GetCorvaneURLWithParametersLua(lua_State* L, const lua::Reference& params)
{
    // Stays empty unless the whole chain below succeeds, which is how failures reach the plain
    // base URL at the end without a return of their own.
    std::string text;
    if (params.Type() == LUA_TTABLE)
    {
        // The lookup is for the global "ui" in lower case. Lua names are case-sensitive, so this
        // is not the "UI" object that RegisterLua sets, and having a user interface does not by
        // itself make valueToString available.
        const lua::StateView lua(L);
        const auto ui = lua.Get<std::optional<lua::Table>>("ui");
        if (ui && ui->Type() == LUA_TTABLE)
        {
            const auto valueToString = ui->Get<std::optional<lua::Function>>("valueToString");
            if (valueToString)
            {
                // The call is protected: an error raised by the script function comes back as
                // result.ok == false and does not unwind through this C++ code. Only the first
                // returned value is used.
                const lua::ProtectedResult result = valueToString->Call(params);
                // A raising valueToString, or one that gives nothing, leaves
                // nil in the global whatever the function itself put there,
                // so the base URL comes alone.
                if (result.ok && !result.values.empty())
                    lua.Set("GetCorvaneURLFromParameters_Result", result.values.front());
                else
                    lua.Set("GetCorvaneURLFromParameters_Result", lua::Nil{});
                // Takes the value back out of the global and then sets the global to nil, so the
                // result of one call is neither left visible to scripts nor found by the next
                // call.
                const auto passed = lua.Get<lua::Reference>("GetCorvaneURLFromParameters_Result");
                lua.Set("GetCorvaneURLFromParameters_Result", lua::Nil{});
                // The type is tested strictly. A number is refused too, although Lua would readily
                // convert it to text, and the caller then gets the base URL.
                if (passed.Type() == LUA_TSTRING)
                    text = passed.As<std::string>();
            }
        }
    }
    // The size test comes first because front and back need a non-empty string, and because size -
    // 2 must not go below zero. "{a=1}" becomes "a=1", and "{}" becomes empty, which leads to a
    // URL without a fragment. Text without both braces passes unchanged.
    if (text.size() >= 2 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, text.size() - 2);
    // Encoding follows the brace test, which has to see the plain characters. It is the inverse of
    // the UrlDecode step in GetCorvaneURLParametersLua, so the two must change together.
    text = UrlEncode(text);
    // Only the base of the current URL is kept. Parameters it already has are replaced by the new
    // ones, not merged with them.
    const std::string base = UrlBase(GetCorvaneURL());
    // With nothing to attach the '#' is left out as well, so the result equals what
    // GetCorvaneURLBase returns.
    return text.empty() ? base : base + "#" + text;
}

// Ties script names to the session. LuaReg calls it only when its client argument is true, while
// the records of DocumentScriptApi are made in both cases, so a member added here also needs a row
// there. A lua_State* parameter in a lambda is filled in by the binding and is not an argument
// that the script passes.
void Client::BindScriptApi(lua::Usertype<Client>& type)
{
    type.Function("GetID", [](const Client& self) { return self.mClientId; });
    type.Function(
        "OpenScriptFile", [](Client&, const std::string& fileName) { OpenInEditor(fileName, std::nullopt); },
        [](Client&, const std::string& fileName, int64_t line) { OpenInEditor(fileName, line); });
    // Differs from OpenScriptFile in that the name is joined to mCorvaneFolder. The folder is read
    // at each call, which matters because it moves when the server names the Corvane.
    type.Function(
        "OpenCorvaneScriptFile",
        [](Client& self, const std::string& fileName) {
            OpenInEditor((self.mCorvaneFolder / fileName).string(), std::nullopt);
        },
        [](Client& self, const std::string& fileName, int64_t line) {
            OpenInEditor((self.mCorvaneFolder / fileName).string(), line);
        });
    type.Function("GetCorvaneURL", [](const Client& self) { return self.GetCorvaneURL(); });
    type.Function("NeedsRestartToOpen",
                  [](const Client& self, const std::string& url) { return self.NeedsRestartToOpen(url); });
    // Setting the URL and loading it are separate steps: this one stores the address, and
    // LoadCorvaneByURL below then requests a connection without taking a URL of its own.
    // ConnectToCorvane is the form that gets the address and connects in one call.
    type.Function("SetCorvaneURL", [](Client& self, const std::string& url) { self.SetCorvaneURL(url); });
    type.Function("LoadCorvaneByURL", [](Client& self) { self.mConnection.RequestConnect(); });
    // Withdraws the connection attempt first and then clears what the two streams hold. The loop
    // goes over the addresses of the session's stream pointers, so nothing is copied, and either
    // pointer may be empty. Reset is called on the stream behind the pointer with ->, so the
    // stream object itself stays in place.
    type.Function("CancelLoadCorvaneByURL", [](Client& self) {
        self.mConnection.CancelConnect();
        for (auto* stream : {&GetSceneStream(), &GetVoxelStream()})
            if (*stream)
                (*stream)->Reset();
    });
    type.Function("GetCorvaneURLBase", [](const Client& self) { return UrlBase(self.GetCorvaneURL()); });
    type.Function("GetCorvaneURLParameters",
                  [](Client& self, lua_State* L) { return self.GetCorvaneURLParametersLua(L); });
    type.Function("GetCorvaneURLParametersRaw", [](const Client& self) { return UrlFragment(self.GetCorvaneURL()); });
    // The script passes just the table; L comes from the binding, and the two are swapped for the
    // member function, which takes the state first.
    type.Function("GetCorvaneURLWithParameters", [](Client& self, lua::Reference params, lua_State* L) {
        return self.GetCorvaneURLWithParametersLua(L, params);
    });
    type.Function("ConnectToCorvane", [](Client& self, const std::string& url) { self.ConnectToCorvane(url); });
    type.Function("GetConnectionStatus", [](const Client& self) { return self.GetConnectionStatus(); });
    type.Function("GetConnectionStatusDetailed", [](Client& self) { return self.GetConnectionStatusDetailed(); });
    type.Function("GetEngineMismatchUrl",
                  [](const Client& self) { return self.StatusTexts().Get().engineMismatchUrl; });
    // The reason is optional for the script: leaving it out or passing nil arrives in
    // DisconnectByUser as an empty string.
    type.Function("Disconnect", [](Client& self, std::optional<std::string> reason) {
        self.DisconnectByUser(reason.value_or(std::string()));
    });
    type.Function("GetPing", [](const Client& self) { return self.mPing; });
    // The cast gives the binding a signed 64-bit value, the integer type that Lua itself uses by
    // default.
    type.Function("GetSceneMsgsInQueue",
                  [](const Client& self) { return static_cast<int64_t>(self.GetQueuedMessageCount()); });
    type.Function("IsInitialAssetSyncDone", [](const Client& self) { return self.IsInitialAssetSyncDone(); });
    type.Function("SignIn", [](Client& self) { self.SignIn(); });
    type.Function("SignOut", [](Client& self) { self.SignOut(); });
    type.Function("GetAuthStatus", [](const Client& self) { return self.GetAuthStatus(); });
    type.Function("GetAuthPrompt", [](const Client& self) { return self.GetAuthPrompt(); });
    type.Function("GetAuthError", [](const Client& self) { return self.GetAuthError(); });
    type.Function("StartAISession", [](Client& self) { return self.StartAISessionFromScript(); });
    // The argument is compared and never used as a path. The match is exact, so "corvane scripts"
    // or a real directory gives false, and the && then skips the system call. For the one accepted
    // name the result is that of the file browser call.
    type.Function("OpenFolder", [](const Client& self, const std::string& path) {
        return path == kCorvaneScriptsFolder && system::OpenFolderInFileBrowser(self.mCorvaneFolder);
    });
    type.Function("GetNetworkThrottlingNow", [](const Client& self) { return self.mThrottleTime > 0.0f; });
    type.Function("CloseApp", [](Client& self) { self.CloseApp(); });
    type.Function("GetEULA", [](const Client& self) { return self.mEULA; });
    // The window size is held as whole pixels and converted for Vec2. The viewport and render
    // sizes below are passed on without a cast; they are separate members because the render scale
    // makes the last two differ.
    type.Function("GetWindowSize", [](const Client& self) {
        return Vec2{static_cast<float>(self.mWindowSizePx[0]), static_cast<float>(self.mWindowSizePx[1])};
    });
    type.Function("GetViewportSize", [](const Client& self) {
        return Vec2{self.mViewportSize[0], self.mViewportSize[1]};
    });
    type.Function("GetRenderSize", [](const Client& self) { return Vec2{self.mRenderSize[0], self.mRenderSize[1]}; });
    // Gives the offset between window and viewport coordinates. Zero is the answer whenever the
    // view has no panel rectangle of its own: the context does not use the UI's rectangle, there
    // is no user interface yet, or the rectangle is empty.
    type.Function("GetViewportPos", [](const Client& self) {
        if (!GetContext().UseUIViewRect() || !self.mUserInterface)
            return Vec2{0.0f, 0.0f};
        const std::array<int32_t, 4> rect = self.mUserInterface->GetViewportRectPx();
        // The four values are two corners, the upper left and then the lower right. {300, 40,
        // 1500, 900} gives (300, 40), while {300, 40, 300, 900} has no width and falls through to
        // (0, 0), so a panel without an area does not shift the coordinates.
        if (rect[0] < rect[2] && rect[1] < rect[3])
            return Vec2{static_cast<float>(rect[0]), static_cast<float>(rect[1])};
        return Vec2{0.0f, 0.0f};
    });
    type.Function("IsAppVisible", [](const Client&) { return !GetContext().IsAppHidden(); });
    // Both arguments may be missing or nil and then arrive as an empty reference. The scene is
    // passed as a plain pointer, which is null while the session has no scene.
    type.Function("CaptureObjectThumbnail",
                  [](Client& self, std::optional<lua::Reference> target, std::optional<lua::Reference> options) {
                      return LuaRequestObjectThumbnail(self.mScene.get(), target.value_or(lua::Reference()),
                                                       options.value_or(lua::Reference()));
                  });
    // The background is stored as bytes, so a script reads back the stored step and not the exact
    // number it set: a byte of 51 reads as 0.2.
    type.Function("GetBGColor", [](const Client&) {
        const std::array<uint8_t, 4>& bytes = GetContext().GetBackgroundColor();
        return Colorf{bytes[0] / 255.0f, bytes[1] / 255.0f, bytes[2] / 255.0f, bytes[3] / 255.0f};
    });
    // All four components, alpha included, go through ColorByte and so follow its truncation and
    // wrapping; a script that wants saturation has to limit the values itself.
    type.Function("SetBGColor", [](Client&, const Colorf& color) {
        GetContext().SetBackgroundColor(
            {ColorByte(color.r), ColorByte(color.g), ColorByte(color.b), ColorByte(color.a)});
    });
    // The members for VR, statistics, drawing and screen labels are bound by these four calls onto
    // the same type. Their documentation rows are still in DocumentScriptApi, so a change to one
    // of those members means an edit there too.
    LuaRegisterClientVR(type);
    LuaRegisterClientStats(type);
    LuaRegisterClientDrawing(type);
    BindScreenLabelApi(type);
    // Sending is a yes or no state of the asset sync, while receiving is derived from its number
    // of open transfers, so IsDownloadingFiles turns false when the last one closes.
    type.Function("IsUploadingFiles", [](const Client& self) { return self.mAssetSync.IsSending(); });
    type.Function("IsDownloadingFiles", [](const Client& self) { return self.mAssetSync.GetOpenTransfers() > 0; });
    type.Function("GetDragDropBlockedReason", [](Client& self) { return self.GetDragDropBlockedReason(); });
    type.Function("Restart", [](Client&) { system::Restart(); });
    type.Function("ChooseImage", [](Client&) { system::ShowImagePickerDialog(); });
    // A constant, because this is the desktop program. The documentation row also describes the
    // phone and browser clients, so its text is wider than what this binding can answer.
    type.Function("IsMobile", [](const Client&) { return false; });
    type.Function("GetCredits", [](const Client& self) { return self.mCredits; });
    type.Function("CopyToClipboard", [](Client&, const std::string& text) { system::CopyTextToClipboard(text); });
    type.Function("GetClipboardText", [](const Client&) { return ui::GetClipboardText(); });
    // A script names pages of a few known sites only; a refusal is a log
    // line, never a script error.
    type.Function("OpenBrowserWithURL", [](Client&, const std::string& url) {
        // Filled by IsUrlAllowed with the reason when it says no, and read only in that case.
        std::string refusal;
        // The hosts come from the platform settings at each call. This is the browser's own list,
        // separate from clientHttpHosts, which the help text of HttpGet names. In the log line
        // both the URL and the reason are escaped, since a script may build the URL from any text,
        // including line breaks that would otherwise split the entry.
        if (IsUrlAllowed(url, network::GetPlatformSettings().browserAllowedHosts, refusal))
            system::OpenURL(url);
        else
            KE_LOG_WARN("OpenBrowserWithURL refused '{}': {}", EscapePeerText(url), EscapePeerText(refusal));
    });
    // Only the web build has a page to reload; this desktop program
    // answers the call and does nothing.
    type.Function("ReloadPage", [](Client&, bool) {});
    // Looks like a plain field to the script, but assigning to it sends a request. The setter does
    // not store the value itself, so a script should not count on reading the new permission right
    // after the assignment.
    type.Property(
        "permission", [](const Client& self) { return static_cast<int64_t>(self.mPermission); },
        [](Client& self, int64_t value) {
            // Assigning the permission the session already has sends nothing, so a script may
            // repeat the assignment every frame without traffic once it holds.
            if (value == static_cast<int64_t>(self.mPermission))
                return;
            // The value is checked while it is still 64 bits wide. After the cast to uint16_t,
            // 65537 would look like 1; here it matches nothing and is dropped. The value 2 is
            // accepted only while the context has VR, and anything refused is ignored without an
            // error to the script.
            if (value == 0 || value == 1 || (value == 2 && GetContext().GetVR()))
                self.SendRequestClientPermission(static_cast<uint16_t>(value));
        });
}

// Writes only the descriptions and binds nothing. It reads the platform settings but no state of
// the session, which lets LuaReg use it for a Lua state that gets no Client class.
void Client::DocumentScriptApi(LuaDocClass& doc)
{
    // Joins the host names for the help text: "a" and "b" give "a, b", and an empty list leaves
    // empty parentheses in the sentence.
    std::string hosts;
    // The parentheses around the conditional are needed. Without them the + would bind to ", "
    // alone, the branch for an empty string would append "", and hosts would stay empty through
    // the whole loop.
    for (const std::string& host : network::GetPlatformSettings().clientHttpHosts)
        hosts += (hosts.empty() ? "" : ", ") + host;
    // Put together at run time, unlike the literals in the rows below, so that the documented
    // hosts follow the settings. It is used in the HttpGet row.
    const std::string httpGetHelp = "HTTP GET from the client. Only https:// URLs on the Qovira platform hosts (" +
                                    hosts +
                                    ") are accepted; anything else throws. No caller headers. onResponse runs on a "
                                    "later frame. Throws in the web client, which has no HTTP support.";
    // permission is bound with Property and not Function, so it is recorded through the matching
    // call. Name and type share one string, divided by a colon.
    doc.AddProperties(
        std::vector<LuaDocProperty>{{"permission : ClientPermission", "The current permission of the client."}});
    // Each row holds the name, the parameters, the results and the help text. A '?' after a type
    // marks a value that may be missing or nil, and this is also how two overloads share a row:
    // OpenScriptFile has one with "lineNumber : int?". The rows are plain text that nothing here
    // compares with the bindings, so a changed signature has to be carried over by hand.
    doc.AddFunctions(std::vector<LuaDocFunction>{
        {"GetID", {}, {"int"}, "Returns the unique ID of this client."},
        {"OpenScriptFile",
         {"fileName : string", "lineNumber : int?"},
         {},
         "Opens the specified script file at the given line number."},
        {"OpenCorvaneScriptFile",
         {"fileName : string", "lineNumber : int?"},
         {},
         "Opens the specified script file in corvane folder at the given line number."},
        {"GetCorvaneURL", {}, {"string"}, "Returns the current corvane URL."},
        {"NeedsRestartToOpen",
         {"url : string"},
         {"boolean"},
         "True when a different world is already loaded in this app session, so opening url needs an app restart."},
        {"SetCorvaneURL", {"url : string"}, {}, "Sets the current corvane URL without loading."},
        {"LoadCorvaneByURL", {}, {}, "Loads the corvane at the current URL."},
        {"CancelLoadCorvaneByURL", {}, {}, "Cancels an in-progress load triggered by LoadCorvaneByURL."},
        {"GetCorvaneURLBase", {}, {"string"}, "Returns the base of the current corvane URL."},
        {"GetCorvaneURLParameters", {}, {"table"}, "Returns the parameters of the current corvane URL as a table."},
        {"GetCorvaneURLParametersRaw", {}, {"string"}, "Returns the raw parameters of the current corvane URL."},
        {"GetCorvaneURLWithParameters",
         {"params : table"},
         {"string"},
         "Returns the full corvane URL with parameters."},
        {"ConnectToCorvane", {"url : string"}, {}, "Connects to the corvane server."},
        {"GetConnectionStatus", {}, {"string"}, "Returns the connection status."},
        {"GetConnectionStatusDetailed", {}, {"string"}, "Returns detailed connection status."},
        {"GetEngineMismatchUrl",
         {},
         {"string"},
         "Returns a URL for downloading the client build matching the server, or an empty string when the last connect "
         "was not refused for a build mismatch."},
        {"Disconnect",
         {"reason : string?"},
         {},
         "Disconnects from the current server and returns to the Connect screen."},
        {"GetPing", {}, {"int"}, "Returns the current ping to the server."},
        {"GetSceneMsgsInQueue",
         {},
         {"int"},
         "Returns the number of received scene stream messages waiting in the client's processing queue."},
        {"IsInitialAssetSyncDone",
         {},
         {"boolean"},
         "Returns true once every corvane asset requested at connect time has synced in (also true when not "
         "connected). The global callback onInitialAssetSyncDone(complete) fires when it flips to true."},
        {"GetMainDispatcherStats", {}, {"table"}, "Returns the main dispatcher statistics as a table."},
        {"GetRenderStats", {}, {"table"}, "Returns render statistics as a table."},
        {"GetRenderStatsWrites",
         {},
         {"table"},
         "Where the last frame's GPU uploads went (needs render stats enabled): { buffersByType = { {name, type, "
         "writes, bytes} ... }, buffers = { {name, type, writes, bytes} ... }, textures = { {name, writes, bytes} ... "
         "} }, buffersByType always lists every buffer type (zeros included); all three lists are alphabetical by "
         "name. Buffer rows are keyed by the buffer's debug name, type is vertex/index/constant/storage/..."},
        {"GetRenderStatsEnabled", {}, {"boolean"}, "Returns true if render stats collection is enabled."},
        {"SetRenderStatsEnabled", {"enable : boolean"}, {}, "Enables or disables render stats collection."},
        {"SignIn",
         {},
         {},
         "Starts maker sign-in (Keycloak/OIDC, OAuth device grant). Fire-and-forget and non-blocking: poll "
         "GetAuthPrompt() for the code and URL to show, then GetAuthStatus() for the result and GetAuthError() for a "
         "failure."},
        {"SignOut",
         {},
         {},
         "Revokes and clears the local maker session, returning the client to anonymous. Desktop only."},
        {"GetAuthStatus",
         {},
         {"string"},
         "Returns the signed-in maker id, or an empty string when signed out. Local read, no network."},
        {"GetAuthPrompt",
         {},
         {"string"},
         "While a sign-in waits on the browser: the user code and the URL to open, tab-separated. Empty otherwise."},
        {"GetAuthError", {}, {"string"}, "Why the last sign-in ended without a session, or an empty string."},
        {"StartAISession",
         {},
         {"string"},
         "Starts a local AI session: preflights Python 3 and the Claude Code CLI, ensures the engine MCP server and "
         "loopback bridge are running, refreshes the agent files in the corvane folder, and opens a terminal. Returns "
         "a status string whose first token (up to ':') is a stable code: OK, NO_TERMINAL, MISSING_PYTHON, "
         "MISSING_CLAUDE, UNSUPPORTED. On MISSING_* nothing is started."},
        {"OpenFolder", {"path : string"}, {"opened : boolean"}, "Opens the specified folder in the file explorer."},
        {"GetNetworkThrottlingNow", {}, {"boolean"}, "Returns true if network is throttling now."},
        {"SetIntersectionTint", {"color : Color"}, {}, "Sets the tint color for intersections."},
        {"SetIntersectionBox",
         {"centerWC : Vec3", "rot : Quat", "sizeWC : Vec3"},
         {},
         "Sets the intersection box with specified coordinates."},
        {"SetIntersectionSphere",
         {"posWC : Vec3", "radius : float"},
         {},
         "Sets the intersection sphere with specified coordinates."},
        {"WriteToScreen",
         {"text : string", "pos : Vec2", "anchor : Vec2", "color : Color", "size : int?", "outlineColor : Color?",
          "time : float?", "outlineWidth : float?"},
         {},
         "Writes text to the screen at pos. Table form: WriteToScreen(text, pos, parms) where parms = { anchor=, "
         "color=, size=, time=, outlineColor=, outlineWidth=, ...any Label property }; extra keys (bevel, melt, "
         "glitch, bend/twist/wave, reveal*, pattern*, gradient, layers, ...) are forwarded to the label widget, so all "
         "text FX work. outlineWidth in px (default 3)."},
        {"CloseApp", {}, {}, "Closes the application."},
        {"GetEULA", {}, {"string"}, "Returns the End User License Agreement (EULA) text."},
        {"GetWindowSize", {}, {"Vec2"}, "Returns the size of the application window."},
        {"GetViewportSize",
         {},
         {"Vec2"},
         "ON-SCREEN size of the 3D view in window pixels - the view panel when the nested viewport is active, "
         "otherwise the whole window. Pairs with Input's viewport-relative positions and with GetViewportPos, so this "
         "is the one to place UI overlays against. NOT affected by render scale; for the resolution the view is "
         "actually rendered at, use GetRenderSize."},
        {"GetRenderSize",
         {},
         {"Vec2"},
         "The resolution the 3D view is actually RENDERED at: GetViewportSize() times the Renderer/ViewportScale "
         "render-scale setting, so it is smaller at 50% and larger at 200%. Equal to GetViewportSize() at 100%. Use it "
         "for anything measured against the render target itself; use GetViewportSize for on-screen placement."},
        {"GetViewportPos",
         {},
         {"Vec2"},
         "Origin of the 3D viewport within the window, in window pixels; (0,0) when the view fills the window. Input "
         "positions and Client:GetViewportSize() are viewport-relative while window-space quantities "
         "(UI:GetSafeAreaInsets, KE:GetSafeArea) are not - add this to convert between the two."},
        {"IsAppVisible",
         {},
         {"boolean"},
         "True when the client app is foreground/visible; native clients use the app context fallback."},
        {"CaptureObjectThumbnail",
         {"target : Object", "opts : table?"},
         {"string"},
         "Captures a thumbnail of a single object (no UI, sky or other objects) into AppData/Studio/Screenshots and "
         "returns the file path. target: Object, or nil for the selected voxel object. opts: size (Vec2|number, "
         "default 512), bgColor (Color, default transparent), jpg (bool, default false = png), name (string, default "
         "datetime), camPos+camRot (Vec3, explicit camera), focus+radius (Vec3+number, exact auto-framing bounds in "
         "meters, e.g. from vd:GetAABounds()), warmupFrames (int)."},
        {"GetBGColor", {}, {"Color"}, "Returns the background color of the application."},
        {"SetBGColor", {"color : Color | Vec4"}, {}, "Sets the background color of the application."},
        {"GetVREnabled", {}, {"boolean"}, "Returns true if VR is enabled."},
        {"SetVREnabled", {"enable : boolean", "vrDevice : string"}, {}, "Enables or disables VR."},
        {"ToggleVREnabled",
         {"vrDevice : string"},
         {},
         "Toggles the VR enabled state for the given VR device (e.g. 'OculusVR')."},
        {"GetVREyeTransform",
         {"side : int", "space : Space"},
         {"pos : Vec3", "rot : Quat"},
         "Returns position and rotation of the specified VR eye."},
        {"GetVRHeadsetTransform",
         {"space : Space"},
         {"pos : Vec3", "rot : Quat"},
         "Returns position and rotation of the VR headset."},
        {"ApplyVRHapticFeedback",
         {"hand : Side", "duration : float", "frequency : float", "amplitude : float"},
         {},
         "Applies haptic feedback to the specified VR controller."},
        {"GetVREyeTrackingSupported", {}, {"boolean"}, "Returns true if VR eye tracking is supported."},
        {"SetVRUserScale",
         {"scale : float"},
         {"scale : float"},
         "Sets the user scale for VR and returns the scale as it may have been clamped.."},
        {"GetVRUserScale", {}, {"float"}, "Returns the current user scale for VR."},
        {"GetVRUserScaleMin", {}, {"float"}, "Returns the minimum user scale for VR."},
        {"GetVRUserScaleMax", {}, {"float"}, "Returns the maximum user scale for VR."},
        {"StartVRPassthrough", {}, {}, "Starts VR passthrough mode."},
        {"StopVRPassthrough", {}, {}, "Stops VR passthrough mode."},
        {"IsVRPassthroughEnabled", {}, {"boolean"}, "Returns true if VR passthrough is enabled."},
        {"IsVRPassthroughSupported", {}, {"boolean"}, "Returns true if VR passthrough is supported."},
        {"IsUploadingFiles",
         {},
         {"boolean"},
         "Returns true while assets are being sent to the server via AssetSync (e.g. a dropped file still uploading)."},
        {"IsDownloadingFiles",
         {},
         {"boolean"},
         "Returns true while assets are being received from the server via AssetSync."},
        {"GetDragDropBlockedReason",
         {},
         {"string"},
         "Why a file dragged in from the desktop cannot reach this app, ready to show to the user - or an empty string "
         "when it can. Windows refuses drag-and-drop from a lower-privileged process into a higher-privileged one, so "
         "running Studio as administrator or under a different user account than Explorer silently breaks every drop; "
         "this names that. Empty on every non-Windows platform."},
        {"Restart", {}, {}, "Restarts the application."},
        {"ChooseImage",
         {},
         {},
         "Opens the device's own picker to take a photo or choose an image (iOS, Android, and browsers, where phones "
         "offer the camera). The image arrives like a dropped file: it is copied into .dropped-assets and "
         "events.assetsDropped fires on this client and, once it has synced, on the server. Returns at once; nothing "
         "arrives if the player cancels. Desktop apps have no picker and log an error."},
        {"ToggleChannelRendering", {}, {}, "Toggles the rendering of debug channels."},
        {"GetRenderChannelsCount", {}, {"int"}, "Returns the number of render channels."},
        {"GetRenderChannelOpacity", {"which : int"}, {"float"}, "Returns the opacity of the specified render channel."},
        {"SetRenderChannelOpacity",
         {"which : int", "value : float"},
         {},
         "Sets the opacity of the specified render channel."},
        {"IsMobile",
         {},
         {"boolean"},
         "Returns true on handheld touch-first devices: native iOS/Android clients, and the WASM client when the "
         "browser runs on a phone or tablet. Gate mobile/touch UI on this instead of GetSystem()."},
        {"GetMemoryUsage",
         {},
         {"int"},
         "Client process resident memory, in MB. Compare against GetMemoryLimit() for headroom."},
        {"GetMemoryLimit",
         {},
         {"int?"},
         "Memory ceiling this client may use, in MB: the cgroup limit when one bounds the process, otherwise the "
         "host's physical RAM. Returns nil whenever it cannot be established honestly - always in a WASM/browser "
         "client (the real ceiling there is the module's link-time MAXIMUM_MEMORY, which the engine cannot see; the "
         "growing wasm heap is not a stand-in), and natively when a memory cgroup exists but its limit cannot be read. "
         "Handle the nil case; do not substitute a guess."},
        {"GetCredits", {}, {"string"}, "Returns the application credits."},
        {"GetErrors", {}, {"table"}, "Returns the error logs as a table."},
        {"GetShaderErrors",
         {},
         {"table"},
         "Shader failures since the last shader reload, as an array of { effect, stage, message, count }. stage is "
         "'Vertex'/'Fragment'/... for a GLSL compile error, 'Link' for a program link error, or 'Source' when the "
         "source would not expand (a bad #include). message is the driver's own log, whose 'N(line)' references number "
         "the files as the shader loader emitted them - 0 is the effect's own .fs/.vs. Empty means every shader in use "
         "compiled. Shader variants compile lazily on the first draw that needs one, so a failure appears a frame or "
         "two after a save, not during the reload; saving a shader file clears the list and anything still broken "
         "re-reports. Client-side only - the headless server compiles no shaders. The same failures also come back "
         "from the MCP get_lua_errors tool ('kelvo errors')."},
        {"CopyToClipboard", {"text : string"}, {}, "Copies the specified text to the clipboard."},
        {"GetClipboardText", {}, {"string"}, "Returns the current text from the clipboard."},
        {"OpenBrowserWithURL", {"url : string"}, {}, "Opens the default web browser with the specified URL."},
        {"HttpGet",
         {"url : string", "onResponse : fun(success : boolean, response : string, statusCode : integer)"},
         {},
         httpGetHelp},
        {"HttpDownload",
         {"url : string", "fileName : string",
          "onResponse : fun(success : boolean, response : string, statusCode : integer, asset : Asset?)"},
         {},
         "Downloads an image from a platform https:// URL into the client corvane folder's Cache/Http/<fileName> and "
         "registers it as an Image asset, handed to onResponse. fileName must be a plain name ending in "
         ".png/.jpg/.jpeg/.webp (the formats the engine decodes). A file already in the cache is handed back without a "
         "request (response 'cached'), so use the platform's immutable timestamped file names as the key. Pair it for "
         "drawing with KE:MakeTextureForImage(asset). Throws in the web client."},
        {"ReloadPage", {"fromCache : boolean"}, {}, "Reloads the current web page, WASM-only."},
        {"ResetPlayerLODPriorityBubble", {}, {}, "Resets the player LOD priority bubble."},
        {"AddPlayerLODPriorityBubbleShape",
         {"capsulePointA : Vec3", "capsulePointB : Vec3", "capsuleRadius : float", "velocity : Vec3", "size : float"},
         {},
         "Adds a shape to the player LOD priority bubble with specified parameters."},
        {"SetScreenColor",
         {"color : Color", "permanent : bool?"},
         {},
         "Sets the screen color with an option for permanence."},
        {"EnableRenderingWithFadeEffect",
         {"type : int", "duration : float"},
         {},
         "Enables voxel rendering with a fade-in effect of the given type and duration."},
        {"DisableRenderingWithFadeEffect",
         {"type : int", "duration : float"},
         {},
         "Disables voxel rendering with a fade-out effect."},
        {"ToggleRenderingWithFadeEffect",
         {"type : int", "duration : float"},
         {},
         "Toggles voxel rendering with a fade effect."},
        {"SetOutlineColor", {"color : Vec4"}, {}, "Sets the outline-effect color."},
        {"SetHighlightColor", {"color : Vec4"}, {}, "Sets the highlight-effect color."},
        {"DrawPointSpriteSphere",
         {"pos : Vec3", "radius : float", "color : Vec4", "shade : bool"},
         {},
         "Draws a point-sprite sphere this frame."},
        {"DrawBillboardSphere",
         {"pos : Vec3", "radius : float", "color : Vec4", "shade : bool"},
         {},
         "Draws a billboard sphere this frame."},
        {"DrawBillboard",
         {"texture : int", "pos : Vec3", "size : float", "color : Vec4", "angleDeg : float"},
         {},
         "Draws a textured billboard this frame."},
        {"DrawBillboards",
         {"billboards : table"},
         {},
         "Draws a batch of billboards this frame. Each entry is a table with fields: texture, position, size, color, "
         "angle."},
        {"DrawBillboardTexture",
         {"texture : Asset|AssetLink", "pos : Vec3", "size : float", "color : Vec4", "angleDeg : float"},
         {},
         "Draws a world-space camera-facing quad with the given Texture asset this frame (unlike DrawBillboard, which "
         "only indexes the built-in billboard atlas). size is the quad's world diameter."},
    });
}
} // namespace ke::studio
