#pragma once

// ke::studio::ClientServerConnection: the client session's connection to its
// server, a part that `Client` owns. ConnectToCorvane asks for a connection
// and returns at once; the application frame runs UpdateConnectionUpkeep
// every frame (the UI ping every 0.5 s, the handoff poll) and, while not
// connected, UpdateConnectRequest (a due connect); the connect task runs on
// "LongPool" (the sign-in upkeep, the Corvane manager poll, the engine-build
// check, one session id for both streams) and writes the status texts. The
// voxel stream waits in ReadyToAcknowledge until the voxel scene's streaming
// is bound to it (OnVoxelStreamingBound), which then acknowledges it. Watch,
// in the late update, turns a failed stream into a handled loss and asks for
// a reconnect when the loss came within 20 s of a return to the foreground
// (or while in the background).
//
// A connect task only touches the connection through its shared record
// (detail::ConnectTasks): StopConnectTasks cancels and waits for running
// tasks before the session goes, and the tasks' stream notifications reach
// the main dispatcher guarded by the record's alive flag.
//
// Threads: everything runs on the main dispatcher thread, except the status
// texts (ConnectionStatus) and the cancel flag, which connect tasks touch.

#include "Network/Stream/ClientStream.h"
#include "Studio/Client/ClientConnect.h"
#include "Studio/Client/StandaloneServer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ke::deviceauth
{
class SignInSession;
}

namespace ke::studio
{
class Client;
class Context;

class ClientServerConnection
{
public:
    // The session whose Corvane address, messages and scene the connection
    // serves, and the context of its standalone mode and user data.
    ClientServerConnection(Client& client, Context& context);
    ~ClientServerConnection();
    ClientServerConnection(const ClientServerConnection&) = delete;
    ClientServerConnection& operator=(const ClientServerConnection&) = delete;

    void ConnectToCorvane(const std::string& url);
    // Every frame: the UI ping every 0.5 s and the handoff poll.
    void UpdateConnectionUpkeep();
    // Connects once for a server named on the command line (option
    // "server-ip", or "corvane-url" without "connect-by-url"), else for each
    // newly set Corvane URL that may be opened now.
    void UpdateConnectRequest();
    void ConnectToServer();
    // The voxel scene's streaming engine was bound to the voxel stream (and
    // put its own state handler on it): the connection's handler goes back
    // on, and a stream already waiting for its acknowledgement is handed to
    // the engine.
    void OnVoxelStreamingBound();
    void ApplyServerPorts(const std::string& url);
    // Without "server_url" and a Corvane URL: each stream's host from
    // "server-ip" and port from "server-port" plus its offset, when given.
    void ApplyServerAddressOptions();
    void ConnectStreams(std::string url);
    bool IsConnected() const;
    std::string GetConnectionStatus() const;
    std::string GetConnectionStatusDetailed();
    void SendUiPing();
    // The main-thread halves of the streams' notifications.
    void OnStreamStateChanged(network::ClientStream::ClientState state);
    void OnConnectionStatus(network::ClientStream::ClientState kind, const network::StatusMessage* status);
    // Waits for connect tasks still running: after cancelling them, or
    // (WhenDone) until they have ended by themselves.
    void StopConnectTasks();
    void StopConnectTasksWhenDone();
    // The shared record of the connect tasks, made on first use; the
    // handoff poll's answer is guarded by its alive flag as well.
    std::weak_ptr<detail::ConnectTasks> GetTasksRecord();

    // Whether a connect is asked for and not yet started; Take also
    // forgets the request.
    void RequestConnect() { mConnectRequest = true; }
    bool IsConnectRequested() const { return mConnectRequest; }
    bool TakeConnectRequest();
    // A running connect task stops at its next step.
    void CancelConnect() { mCancelConnect = true; }
    const ConnectionStatus& StatusTexts() const { return mConnectionStatus; }

    // The connection watch (Watch, every late update), the app's
    // background state, the user's disconnect and the streams' reset.
    void Watch();
    void OnEnterBackground() { mInBackground = true; }
    void OnEnterForeground();
    void DisconnectByUser(const std::string& reason);
    void ResetConnection(const std::string& reason);
    // Lost connections handled and reconnects asked for since construction,
    // and whether a reconnect waits for the app to come back to the
    // foreground.
    uint32_t GetLossesHandled() const { return mLossesHandled; }
    uint32_t GetReconnectCount() const { return mReconnectCount; }
    bool IsReconnectRequested() const { return mReconnectRequested; }

    // The standalone local server search, every frame in standalone mode.
    void UpdateStandaloneConnection();
    std::string GetStandaloneServerHost() const;
    StandaloneServerLauncher& StandaloneServer() { return mStandaloneServer; }

private:
    // Work from a stream's thread for the main dispatcher, run only while
    // the tasks record lives; a status report becomes OnConnectionStatus.
    static void PostGuarded(const std::weak_ptr<detail::ConnectTasks>& tasks, const char* name,
                            std::function<void()> work);
    void PostStatus(const std::weak_ptr<detail::ConnectTasks>& tasks, network::ClientStream::ClientState state,
                    const network::StatusMessage* status);
    void InstallVoxelStateHandler();
    void RunConnectTask(const std::string& url, bool managerMode);
    bool CheckServerBuild(const std::string& serverBranch, const std::string& serverCommit,
                          const std::string& manifestUrl);
    // The sign-in upkeep of the stored session, before every connect.
    void RefreshAuthToken();

    Client& mClient;
    Context& mContext;
    bool mConnectionLost = false;
    bool mConnectionHealthy = false;
    bool mInBackground = false;
    double mReconnectUntil = 0.0;
    bool mReconnectRequested = false;
    bool mDisconnectedByUser = false;
    uint32_t mLossesHandled = 0;
    uint32_t mReconnectCount = 0;
    ConnectionStatus mConnectionStatus;
    std::atomic<bool> mCancelConnect{false};
    bool mConnectRequest = false;
    // A server named on the command line is connected to once, on the first
    // frame.
    bool mServerConnectStarted = false;
    double mLastUiPing = -1.0;
    std::shared_ptr<detail::ConnectTasks> mConnectTasks;
    StandaloneServerLauncher mStandaloneServer;
};
} // namespace ke::studio
