// Which Corvane the client works on: the start-up URL (option, launch
// argument, user configuration, link file), world links that arrive while it
// runs, the platform's handoff of a link, and the refusal to switch worlds
// once one is loaded. Main thread only.

#include "Studio/Client/ClientWorld.h"

#include "Core/Asset/AssetSourceNames.h"
#include "Core/File/FileStream.h"
#include "Core/File/FileSystem.h"
#include "Core/File/Paths.h"
#include "Core/Math/CommandLine.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/System/Log.h"
#include "Core/System/PeerText.h"
#include "Core/Thread/Dispatcher.h"
#include "Core/Thread/ThreadPool.h"
#include "Core/XNode/XNode.h"
#include "Network/Http/DeviceAuth.h"
#include "Network/Http/PlatformSettings.h"
#include "Studio/App/Context.h"
#include "Studio/App/WorldLink.h"
#include "Studio/Client/Client.h"
#include "Studio/Client/ClientServerConnection.h"

#include <sstream>

namespace ke::studio
{
namespace
{
constexpr const char* kLinkConfigKey = "StartUp/CorvanelLink";

// The scene stream's state as a plain number, 0 without a stream. OnUniversalLink compares it with
// literal values, so renumbering ClientState changes which links count as duplicates.
int UiState()
{
    const auto& stream = GetSceneStream();
    return stream ? static_cast<int>(stream->GetClientState()) : 0;
}
} // namespace

ClientWorld::ClientWorld(Client& client, ClientServerConnection& connection, Context& context)
    : mClient(client), mConnection(connection), mContext(context)
{
}

// Sources are tried in order and the first non-empty one wins. The option replaces an address that
// was already set, even with an empty value, in which case the later sources are still tried.
void ClientWorld::InitUrlCorvaneLink()
{
    std::string url = mCorvaneURL;
    mLinkMakerId = detail::LinkMakerId(url);
    const CommandLine* options = mClient.GetCommandLine();
    if (options && options->HasOption("corvane-url"))
        url = options->GetOption("corvane-url", std::string());
    if (url.empty() && options)
    {
        // The argument text is split at whitespace and the first word that ParseWorldLink accepts
        // is taken, in its original form rather than the parsed one.
        std::istringstream words(options->GetArgumentText());
        std::string word;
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
            // Removed as soon as it is read, otherwise every later start would open the same world
            // again.
            config.Remove(kLinkConfigKey);
            config.NotifyChanged();
        }
    }
    if (url.empty())
    {
        const FilePath file = JoinPath(mContext.GetUserDataPath(), kCorvaneUrlFileName);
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
            // The file is deleted even when it did not load as XML, so a broken one is tried only
            // once.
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
    if (!url.empty())
    {
        KE_LOG_INFO("url corvane link: {}", RedactUrlQuery(url));
        SetCorvaneURL(url);
        mConnection.RequestConnect();
    }
}

// Only stores the address; callers that want it opened also call RequestConnect.
void ClientWorld::SetCorvaneURL(const std::string& url)
{
    mCorvaneURL = url;
    KE_LOG_INFO("Client::SetCorvaneURL: {}", RedactUrlQuery(url));
}

// False until a world has been loaded, for an empty URL, and for a URL that SameWorld matches with
// the loaded one.
bool ClientWorld::NeedsRestartToOpen(const std::string& url) const
{
    return !mLoadedCorvaneURL.empty() && !url.empty() && !detail::SameWorld(mLoadedCorvaneURL, url);
}

void ClientWorld::OnUniversalLink(const std::string& link)
{
    std::string url = ParseWorldLink(link);
    if (url.empty())
        url = link;
    const int state = UiState();
    const bool connected = mConnection.IsConnected();
    // Repeats are ignored only while a connect is requested, under way or done. When idle, the
    // same link goes through again, so a user can retry a world after a failed attempt.
    if (mConnection.IsConnectRequested() || state == 1 || state == 4 || connected)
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
        // Connected but with nothing loaded yet, NeedsRestartToOpen is false: the link is dropped
        // with the warning alone and the script is not called.
        if (NeedsRestartToOpen(url))
            mClient.CallUrlCallback("onWorldSwitchNeedsRestart", url);
        return;
    }
    // The address and the request are set before the callbacks run, so a script or receiver that
    // queries the client already sees the new world.
    SetCorvaneURL(url);
    mConnection.RequestConnect();
    mClient.CallUrlCallback("onUniversalLink", url);
    for (const auto& receiver : mWorldLinkReceivers)
        receiver(url);
}

// Puts the address back to the loaded world, so the refused one is not left as the connect target.
// The url must not refer to mCorvaneURL itself, as the result of GetCorvaneURL does, because it is
// still read after that assignment.
void ClientWorld::BlockWorldSwitch(const std::string& url)
{
    mCorvaneURL = mLoadedCorvaneURL;
    KE_LOG_WARN("World switch to '{}' refused: '{}' is already loaded in this session, the app has to be restarted",
                RedactUrlQuery(url), RedactUrlQuery(mLoadedCorvaneURL));
    mClient.CallUrlCallback("onWorldSwitchNeedsRestart", url);
}

// Reads the stored tokens anew on each call and never refreshes them; an unreadable or expiring
// token gives an empty string.
std::string ClientWorld::GetAccessToken() const
{
    deviceauth::Tokens tokens;
    deviceauth::Config config = deviceauth::Config::Default();
    if (!deviceauth::SignInSession(mContext.GetUserDataPath()).ReadTokens(tokens, config))
        return {};
    if (!deviceauth::HasFreshAccessToken(tokens, deviceauth::GetClock()->UnixNow()))
        return {};
    return tokens.access_token;
}

// Asks only while idle: no request in flight, no connect requested or made, and no status text
// showing.
void ClientWorld::PollPendingHandoff()
{
    if (mHandoffInFlight || mConnection.IsConnectRequested() || mConnection.IsConnected() ||
        !mConnection.GetConnectionStatus().empty())
        return;
    const auto now = static_cast<double>(deviceauth::GetClock()->UnixNow());
    if (now < mHandoffNextCheck)
        return;
    // Set before the token is read, so a signed-out client also reads the stored session only once
    // per interval.
    mHandoffNextCheck = now + 2.0;
    const std::string token = GetAccessToken();
    // With one token first used at 100, the checks at 102, 104 and so on return here until 130,
    // when it is asked again. A new token is asked at the next check without that wait.
    if (token.empty() || (token == mHandoffToken && now < mHandoffRepeatAt))
        return;
    mHandoffToken = token;
    mHandoffRepeatAt = now + 30.0;
    // Cleared only by OnPendingHandoff, so requests never overlap.
    mHandoffInFlight = true;

    // A copy, so the task keeps its own requester even if SetHandoffRequester replaces the member
    // meanwhile.
    HandoffRequester requester = mHandoffRequester;
    if (!requester)
    {
        const CommandLine* options = mClient.GetCommandLine();
        std::string web = options ? options->GetOption("platform-url", std::string()) : std::string();
        if (web.empty())
            web = "https://www." + network::GetPlatformSettings().productionDomain;
        requester = [web](const std::string& bearer, network::CorvaneManager::PendingHandoffV1& handoff) {
            network::CorvaneManager manager;
            return manager.GetPendingHandoff(manager.GetPlatformApiUrl(web), bearer, handoff);
        };
    }
    std::weak_ptr<detail::ConnectTasks> alive = mConnection.GetTasksRecord();
    // This part may run on a pool thread, so it uses only its captured copies and merely passes
    // this along. Members are touched in the posted part, on the main dispatcher and after the
    // record is found alive.
    auto ask = [this, requester, token, alive] {
        network::CorvaneManager::PendingHandoffV1 handoff;
        const bool found = requester(token, handoff);
        const auto dispatcher = GetContext().GetMainDispatcher();
        if (!dispatcher)
            return;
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

void ClientWorld::OnPendingHandoff(bool found, const network::CorvaneManager::PendingHandoffV1& handoff)
{
    // Cleared first, so that none of the early returns below stops the polling.
    mHandoffInFlight = false;
    if (!found)
        return;
    // The URL with the code is preferred. A link that does not parse is refused here, since
    // OnUniversalLink would go on with the raw text.
    const std::string link = ParseWorldLink(handoff.urlWithCode.empty() ? handoff.url : handoff.urlWithCode);
    if (link.empty())
    {
        KE_LOG_WARN("pending handoff {} carries a URL this client will not open: '{}'", EscapePeerText(handoff.code),
                    RedactUrlQuery(handoff.url));
        return;
    }
    // Checked again because a connect may have started while the request was running.
    if (mConnection.IsConnected() || mConnection.IsConnectRequested() || !mConnection.GetConnectionStatus().empty())
        return;
    KE_LOG_INFO("pending handoff {} -> opening '{}'", EscapePeerText(handoff.code), RedactUrlQuery(link));
    OnUniversalLink(link);
}

void ClientWorld::NoteLoaded()
{
    // The first non-empty address stays for the session; a call made while mCorvaneURL is empty
    // leaves it open for a later one.
    if (mLoadedCorvaneURL.empty())
        mLoadedCorvaneURL = mCorvaneURL;
}
} // namespace ke::studio
