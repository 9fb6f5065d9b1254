// Which Corvane the client works on: the start-up URL (option, launch
// argument, user configuration, link file), world links that arrive while it
// runs, the refusal to switch worlds once one is loaded, and the Corvane's
// own client folder once the server names its id. Main thread only.

#include "Core/Asset/AssetSource.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FileStream.h"
#include "Core/File/FileSystem.h"
#include "Core/File/FileWatcher.h"
#include "Core/File/Paths.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Core/Math/CommandLine.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/System/Log.h"
#include "Core/Thread/Dispatcher.h"
#include "Core/Thread/ThreadPool.h"
#include "Core/Time/FrameClock.h"
#include "Core/XNode/XNode.h"
#include "Network/Http/DeviceAuth.h"
#include "Network/Http/PlatformSettings.h"
#include "Scene/Scene.h"
#include "Studio/App/Context.h"
#include "Studio/App/WorldLink.h"
#include "Studio/Client/Client.h"
#include "Studio/Client/ClientConnect.h"

#include <sstream>

namespace ke::studio
{
namespace
{
// Decides which URL the client opens and raises mConnectRequest when one is to be opened.
// InitUrlCorvaneLink searches the start-up sources; later links go through OnUniversalLink,
// including those PollPendingHandoff asks for with the user's access token. mCorvaneURL is the
// world wanted, mLoadedCorvaneURL the one InitCorvaneClient records with the first valid id, and
// comparing the two kinds decides between opening a link, ignoring it and asking for a restart.
constexpr const char* kLinkConfigKey = "StartUp/CorvanelLink";
constexpr const char* kLinkFileName = "corvane_url.xml";

int UiState()
{
    // Without a stream the state is 0, the number the status texts treat as idle.
    const auto& stream = GetSceneStream();
    return stream ? static_cast<int>(stream->GetClientState()) : 0;
}
} // namespace

// Each source is read only while the ones before it gave no URL: option, launch argument, user
// configuration, link file. A link waiting in the configuration or the file therefore stays there
// when an earlier source wins.
void Client::InitUrlCorvaneLink()
{
    std::string url = mCorvaneURL;
    mLinkMakerId = detail::LinkMakerId(url);
    const CommandLine* options = mCommandLine;
    // A given option replaces the URL the client already holds. If its value is empty, the search
    // goes on below.
    if (options && options->HasOption("corvane-url"))
        url = options->GetOption("corvane-url", std::string());
    if (url.empty() && options)
    {
        std::istringstream words(options->GetArgumentText());
        std::string word;
        // The first word that ParseWorldLink accepts is taken, and it is kept as typed, not in its
        // parsed form.
        while (words >> word)
            if (!ParseWorldLink(word).empty())
            {
                url = word;
                KE_LOG_INFO("corvane url '{}' provided by launch argument", RedactUrlQuery(url));
                break;
            }
    }
    if (url.empty())
    {
        ConfigMapBasic& config = GetUserConfig();
        url = config.Get<std::string>(kLinkConfigKey, std::string());
        if (!url.empty())
        {
            KE_LOG_INFO("corvane url '{}' provided by user config '{}'", RedactUrlQuery(url), kLinkConfigKey);
            // The link serves one start only; left in the configuration, it would be opened again
            // at the next one.
            config.Remove(kLinkConfigKey);
            config.NotifyChanged();
        }
    }
    if (url.empty())
    {
        const FilePath file = JoinPath(GetContext().GetUserDataPath(), kLinkFileName);
        const std::string shown = PathToUtf8(file);
        if (FileExists(file))
        {
            XNode document;
            if (document.LoadXMLFile(shown))
            {
                XNode& root = document.GetRoot();
                if (XNode* value = root.FindChild("url"))
                    value->XSerText(url, "");
                root.XSerText(url, "url");
            }
            // The file goes even when it could not be loaded, so a damaged one is not met again at
            // each start.
            FileSystem::Remove(file);
            if (!url.empty())
                KE_LOG_INFO("corvane url '{}' provided by file '{}'", RedactUrlQuery(url), shown);
        }
        else
            KE_LOG_INFO("file '{}' not found", shown);
    }
    if (mCorvaneURL.empty() && url.empty())
        return;
    if (mCorvaneURL.empty())
        mCorvaneURL = url;
    // The connect request is raised only for a URL found here. When the search ends with none, a
    // URL already in mCorvaneURL stays but starts nothing.
    if (!url.empty())
    {
        KE_LOG_INFO("url corvane link: {}", RedactUrlQuery(url));
        SetCorvaneURL(url);
        mConnectRequest = true;
    }
}

void Client::SetCorvaneURL(const std::string& url)
{
    mCorvaneURL = url;
    KE_LOG_INFO("Client::SetCorvaneURL: {}", RedactUrlQuery(url));
}

// False until a world has been loaded. Because SameWorld ignores query and fragment, the loaded
// world's link with a new handoff code needs no restart.
bool Client::NeedsRestartToOpen(const std::string& url) const
{
    return !mLoadedCorvaneURL.empty() && !url.empty() && !detail::SameWorld(mLoadedCorvaneURL, url);
}

void Client::OnUniversalLink(const std::string& link)
{
    std::string url = ParseWorldLink(link);
    // A link that does not parse is passed on as it came.
    if (url.empty())
        url = link;
    const int state = UiState();
    const bool connected = IsConnected();
    // Repeats are ignored only while a request waits, a connection is being made (1 or 4) or one
    // is open. After a failure, the same link may be opened again as a retry.
    if (mConnectRequest || state == 1 || state == 4 || connected)
    {
        if (detail::SameWorld(url, mCorvaneURL) || detail::SameWorld(url, mLoadedCorvaneURL))
        {
            KE_LOG_INFO("World link '{}' is the world already {} - not opening it again", RedactUrlQuery(url),
                        connected ? "open" : "being opened");
            return;
        }
    }
    if (connected)
    {
        KE_LOG_WARN("Already connected to a corvane - connecting to a different corvane requires closing the app "
                    "first.");
        // The script is told only when the link names another world than the loaded one. Either
        // way the open connection and mCorvaneURL stay untouched.
        if (NeedsRestartToOpen(url))
            CallUrlCallback("onWorldSwitchNeedsRestart", url);
        return;
    }
    // Reached also while another world is still being opened; the newer link then replaces it. The
    // URL is set before the callbacks run, so they find the client's state already changed.
    SetCorvaneURL(url);
    mConnectRequest = true;
    CallUrlCallback("onUniversalLink", url);
    for (const auto& receiver : mWorldLinkReceivers)
        receiver(url);
}

void Client::BlockWorldSwitch(const std::string& url)
{
    // Going back to the loaded URL keeps the refused one from being taken for the current world in
    // later comparisons.
    mCorvaneURL = mLoadedCorvaneURL;
    KE_LOG_WARN("World switch to '{}' refused: '{}' is already loaded in this session, the app has to be restarted",
                RedactUrlQuery(url), RedactUrlQuery(mLoadedCorvaneURL));
    CallUrlCallback("onWorldSwitchNeedsRestart", url);
}

void Client::CallUrlCallback(const char* name, const std::string& url)
{
    if (!mLuaState.IsOpen())
        return;
    mLuaState.CallCallback(name, url);
}

std::string Client::GetAccessToken() const
{
    deviceauth::Tokens tokens;
    deviceauth::Config config = deviceauth::Config::Default();
    if (!deviceauth::SignInSession(GetContext().GetUserDataPath()).ReadTokens(tokens, config))
        return {};
    const int64_t now = deviceauth::GetClock()->UnixNow();
    // A token counts as expired 30 seconds early, so that it does not run out on the way to the
    // server: with an expiry of 1000 it is last returned at 969.
    if (tokens.access_token.empty() || now >= tokens.access_expires_at - 30)
        return {};
    return tokens.access_token;
}

// Meant to be called again and again: it returns at once while a request is out, a link waits to
// be opened, a connection exists or a status is shown.
void Client::PollPendingHandoff()
{
    if (mHandoffInFlight || mConnectRequest || IsConnected() || !GetConnectionStatus().empty())
        return;
    const auto now = static_cast<double>(deviceauth::GetClock()->UnixNow());
    if (now < mHandoffNextCheck)
        return;
    // Set before the token is read, so that the stored session is looked at no more than every two
    // seconds, also when nobody is signed in.
    mHandoffNextCheck = now + 2.0;
    const std::string token = GetAccessToken();
    // The same token is used again only after 30 seconds, while a new one is used at the next
    // look. After a request at 100, the looks from 102 on do nothing until 130, unless the token
    // changes.
    if (token.empty() || (token == mHandoffToken && now < mHandoffRepeatAt))
        return;
    mHandoffToken = token;
    mHandoffRepeatAt = now + 30.0;
    // Raised before the request starts; OnPendingHandoff lowers it when the answer is in.
    mHandoffInFlight = true;

    HandoffRequester requester = mHandoffRequester;
    if (!requester)
    {
        std::string web = mCommandLine ? mCommandLine->GetOption("platform-url", std::string()) : std::string();
        if (web.empty())
            web = "https://www." + network::GetPlatformSettings().productionDomain;
        // The lambda holds its own copy of the address, since it may run on a pool thread after
        // this call has returned.
        requester = [web](const std::string& bearer, network::CorvaneManager::PendingHandoffV1& handoff) {
            network::CorvaneManager manager;
            return manager.GetPendingHandoff(manager.GetPlatformApiUrl(web), bearer, handoff);
        };
    }
    if (!mConnectTasks)
        mConnectTasks = std::make_shared<detail::ConnectTasks>();
    // The weak pointer does not keep the ConnectTasks alive. If they are gone or marked as no
    // longer alive when the answer comes, the answer is dropped and the client is not touched.
    std::weak_ptr<detail::ConnectTasks> alive = mConnectTasks;
    auto ask = [this, requester, token, alive] {
        network::CorvaneManager::PendingHandoffV1 handoff;
        const bool found = requester(token, handoff);
        const auto dispatcher = GetContext().GetMainDispatcher();
        if (!dispatcher)
            return;
        // The answer goes back through the main dispatcher because OnPendingHandoff changes
        // members that belong to the main thread.
        dispatcher->Post("pending handoff", [this, alive, found, handoff] {
            const auto shared = alive.lock();
            if (shared && shared->alive)
                OnPendingHandoff(found, handoff);
        });
    };
    if (ThreadPools::Global())
        GetLongPool().Push(std::move(ask));
    else
        ask();
}

void Client::OnPendingHandoff(bool found, const network::CorvaneManager::PendingHandoffV1& handoff)
{
    // Lowered before anything else, so that an empty or refused answer also lets the polling go
    // on.
    mHandoffInFlight = false;
    if (!found)
        return;
    const std::string link = ParseWorldLink(handoff.urlWithCode.empty() ? handoff.url : handoff.urlWithCode);
    if (link.empty())
    {
        KE_LOG_WARN("pending handoff {} carries a URL this client will not open: '{}'", handoff.code,
                    RedactUrlQuery(handoff.url));
        return;
    }
    // The user may have opened a world while the request was under way, so the conditions of the
    // poll are checked once more and the handoff gives way.
    if (IsConnected() || mConnectRequest || !GetConnectionStatus().empty())
        return;
    KE_LOG_INFO("pending handoff {} -> opening '{}'", handoff.code, RedactUrlQuery(link));
    OnUniversalLink(link);
}

void Client::InitCorvaneClient()
{
    if (mCorvaneId == Guid{})
    {
        KE_LOG_WARN("InitCorvaneClient: no corvane id received, keeping '{}'", PathToUtf8(mCorvaneFolder));
        return;
    }
    // Only the first world is recorded. Later connections leave it alone, which makes it the fixed
    // point for NeedsRestartToOpen.
    if (mLoadedCorvaneURL.empty())
        mLoadedCorvaneURL = mCorvaneURL;
    std::string name = "Corvane-Client-";
    name.append(mCorvaneId.ToHexString());
    const FilePath folder = JoinPath(GetContext().GetUserDataPath(), name);
    // The scripts and shaders of an earlier session give way to the bundle.
    PurgeSyncedScriptFiles(folder);
    // A reconnect to the same Corvane ends here, after the purge, which it needs as well; the
    // steps below only matter when the folder changes.
    if (folder == mCorvaneFolder)
        return;
    // Made before it is named: a reader of the log may use the folder at once.
    FileSystem::CreateDir(folder);
    KE_LOG_INFO("InitCorvaneClient: corvane folder '{}'", PathToUtf8(folder));
    mCorvaneFolder = folder;
    // The client's Corvane source now serves the Corvane's own folder.
    if (AssetSource* source = Assets::GetSource("Corvane-Client"))
    {
        source->Init(PathToUtf8(folder), "Corvane-Client", false, false);
        // A reload is scheduled only when the new folder holds shader files after the purge.
        if (!Assets::GetAssetsByType(CoreTypeId::ShaderFile, "Corvane-Client").empty())
            ScheduleShaderReload();
    }
    // The workspace file (when absent) comes with the AI-tool files.
    GetContext().CopyCorvaneAIFiles(folder, true);
    if (mScene)
        mScene->SetCorvaneFolder(PathToUtf8(folder));
    if (mCorvaneWatcher)
    {
        // The watcher is stopped before it is given the new folder, so it does not go on watching
        // the old one.
        mCorvaneWatcher->Stop();
        mCorvaneWatcher->Init(folder);
    }
}
} // namespace ke::studio
