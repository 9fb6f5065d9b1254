#pragma once

// ke::studio::ClientWorld: which Corvane (world) the client session works on,
// a part that `Client` owns. InitUrlCorvaneLink, in Init, finds the start-up
// URL (the "corvane-url" option, a world link among the launch arguments,
// the user configuration's "StartUp/CorvanelLink", the file
// "corvane_url.xml" of the user data folder; the last two are used up) and
// asks for a connect. OnUniversalLink takes a world link while the client
// runs: the world already open or being opened is not opened again, and
// once connected a different world calls Callbacks.onWorldSwitchNeedsRestart
// instead; once a world is loaded (NoteLoaded) a switch to another one is
// refused (BlockWorldSwitch). PollPendingHandoff asks the platform for a
// world link handed to the signed-in user, every 2 s at most and with one
// token at most every 30 s (wall clock of the sign-in); the requester runs
// on "LongPool" and its answer is guarded by the connect tasks' record.
//
// Main dispatcher thread only.

#include "Network/Http/CorvaneManager.h"

#include <functional>
#include <string>
#include <vector>

namespace ke::studio
{
class Client;
class ClientServerConnection;
class Context;

class ClientWorld
{
public:
    // The session whose options and Lua callbacks the world switch reads,
    // its connection, asked for a connect when a world is to open, and the
    // context of its user data.
    ClientWorld(Client& client, ClientServerConnection& connection, Context& context);

    void InitUrlCorvaneLink();
    void SetCorvaneURL(const std::string& url);
    bool NeedsRestartToOpen(const std::string& url) const;
    void OnUniversalLink(const std::string& link);
    void BlockWorldSwitch(const std::string& url);
    // The session has loaded the world it works on: it is the one a switch
    // is measured against from now on (the first call only).
    void NoteLoaded();

    void PollPendingHandoff();
    void OnPendingHandoff(bool found, const network::CorvaneManager::PendingHandoffV1& handoff);
    // The session file's access token while it has more than 30 s left.
    std::string GetAccessToken() const;
    using HandoffRequester = std::function<bool(const std::string& token, network::CorvaneManager::PendingHandoffV1&)>;
    void SetHandoffRequester(HandoffRequester requester) { mHandoffRequester = std::move(requester); }
    // Told the URL of every world link the client goes on to open.
    void AddWorldLinkReceiver(std::function<void(const std::string&)> receiver)
    {
        mWorldLinkReceivers.push_back(std::move(receiver));
    }

    // The address of the Corvane to connect to; empty while none is known.
    const std::string& GetCorvaneURL() const { return mCorvaneURL; }
    // The URL of the Corvane this session has loaded; empty before.
    const std::string& GetLoadedCorvaneURL() const { return mLoadedCorvaneURL; }

private:
    Client& mClient;
    ClientServerConnection& mConnection;
    Context& mContext;
    std::string mCorvaneURL;
    HandoffRequester mHandoffRequester;
    bool mHandoffInFlight = false;
    double mHandoffNextCheck = 0.0;
    double mHandoffRepeatAt = 0.0;
    std::string mHandoffToken;
    std::string mLoadedCorvaneURL;
    std::string mLinkMakerId;
    std::vector<std::function<void(const std::string&)>> mWorldLinkReceivers;
};
} // namespace ke::studio
