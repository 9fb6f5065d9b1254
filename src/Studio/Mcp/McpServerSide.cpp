/*
 * Connects a server-side MCP with the clients of the server session. Outward, the link that
 * LinkServer installs runs inside the MCP's update, finds the pending records and queues a request
 * on the chosen client's context. Inward, DeliverClientAnswers empties the server's answer queue
 * into the MCP before its update. Every record the link takes up is either marked sent or ended
 * with a reason, so that none of them stays pending.
 */
#include "Studio/Mcp/Mcp.h"
#include "Studio/Mcp/McpSessions.h"
#include "Scene/Component.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Studio/Server/Server.h"

namespace ke::studio::detail
{
LuaState* ServerLuaState()
{
    Server* server = GetServer();
    return server ? &server->GetLua() : nullptr;
}

namespace
{
// The code is copied into the request; the MCP keeps its own to compare with the code that the
// client's answer carries.
void SendRunToClient(Server& server, MCP& mcp)
{
    const std::shared_ptr<ClientContext> client = server.FindClientContext(mcp.GetRunOnClientId());
    if (!client)
    {
        mcp.OnRunOnClientNotFound();
        return;
    }
    client->QueueRequest(ClientRunLuaRequest{mcp.GetRunOnClientCode()});
    mcp.MarkRunOnClientSent();
}

void AskClientsForLuaErrors(Server& server, MCP& mcp)
{
    std::vector<uint64_t> asked;
    // A client can be listed and yet have no context. Only those that got the request are
    // reported, since the MCP waits for one answer from each client named.
    for (const uint64_t clientId : server.GetClientIds())
        if (const std::shared_ptr<ClientContext> client = server.FindClientContext(clientId))
        {
            client->QueueRequest(ClientLuaErrorsRequest{});
            asked.push_back(clientId);
        }
    mcp.MarkClientLuaErrorsRequested(asked);
}

// The reason the server scene cannot frame the target; empty when it can.
std::string WhyTargetCannotBeFramed(Server& server, const Guid& targetId)
{
    const std::string id = targetId.ToHexString();
    scene::Object* object = server.GetScene() ? server.GetScene()->FindObjectByUid(targetId) : nullptr;
    if (!object)
        return "no object with id " + id;
    // A resource with no voxels has nothing to show the camera.
    const scene::VoxelData* voxels = object->GetVoxelDataComponent();
    // The voxel count is read just below, so the statistics are brought up to date first; an
    // outdated count could refuse a filled object or let an empty one pass.
    if (voxels && voxels->resource)
        voxels->resource->RefreshStats();
    if (!voxels || !voxels->resource || voxels->resource->voxelCount == 0)
        return "object " + id + " (" + object->GetName() + ") has no voxel content to frame";
    return {};
}

void SendScreenshotRequestToClient(Server& server, MCP& mcp)
{
    const std::shared_ptr<ClientContext> client = server.FindClientContext(mcp.GetClientScreenshotClientId());
    if (!client)
    {
        mcp.OnClientScreenshotNotFound();
        return;
    }
    const McpClientScreenshotRequest& request = mcp.GetClientScreenshotRequest();
    if (request.hasTarget)
    {
        // Checked before anything is queued: a target that cannot be framed is answered in this
        // frame, not after a trip to the client.
        const std::string reason = WhyTargetCannotBeFramed(server, request.targetId);
        if (!reason.empty())
        {
            // No bytes and a reason make this a refusal, which ends the pending record under the
            // client id it was started for.
            mcp.OnScreenshotResult(request.clientId, {}, reason);
            return;
        }
    }
    ClientScreenshotRequest fields;
    fields.maxWidth = static_cast<uint32_t>(request.maxWidth);
    fields.maxHeight = static_cast<uint32_t>(request.maxHeight);
    fields.jpegQuality = static_cast<uint32_t>(request.jpegQuality);
    // 1 tells the client to keep its own view; the camera fields below are filled in either way.
    fields.cameraFlag = request.useCurrentView ? 1 : 0;
    for (int i = 0; i < 3; ++i)
    {
        fields.cameraPosition[i] = request.cameraPosition[i];
        fields.cameraRotation[i] = request.cameraRotation[i];
    }
    fields.targetFlag = request.hasTarget ? 1 : 0;
    fields.targetObject = request.targetId;
    fields.targetDistance = request.targetDistance;
    client->QueueRequest(fields);
    mcp.MarkClientScreenshotSent();
}
} // namespace

void LinkServer(MCP& mcp)
{
    // Runs each frame, but installs the link once, and not before a server exists.
    if (mcp.HasServerLink() || !GetServer())
        return;
    // The server is looked up at each call and not captured, so the link may outlive it.
    mcp.SetServerLink([](MCP& linked) {
        Server* server = GetServer();
        if (!server)
            return;
        if (linked.IsRunOnClientPending())
            SendRunToClient(*server, linked);
        if (linked.IsClientLuaErrorsRequestPending())
            AskClientsForLuaErrors(*server, linked);
        if (linked.IsClientScreenshotPending())
            SendScreenshotRequestToClient(*server, linked);
    });
}

void DeliverClientAnswers(MCP& mcp)
{
    Server* server = GetServer();
    if (!server)
        return;
    // Open from the first frame this MCP takes them until it goes.
    server->OpenClientAnswers();
    for (ClientAnswer& answer : server->TakeClientAnswers())
    {
        if (auto* errors = std::get_if<ClientLuaErrorsAnswer>(&answer))
            mcp.OnReceiveClientLuaErrors(errors->clientId, std::move(errors->errors));
        else if (auto* run = std::get_if<ClientRunLuaAnswer>(&answer))
            mcp.OnReceiveRunOnClientResult(run->clientId, std::move(run->result));
        else if (const auto* capture = std::get_if<ClientScreenshotAnswer>(&answer))
            mcp.OnScreenshotResult(capture->clientId, capture->jpegBytes, capture->error);
        else if (const auto* gone = std::get_if<ClientGoneAnswer>(&answer))
            mcp.OnClientGone(gone->clientId);
    }
}

void UnlinkServer()
{
    // Without a server there is no queue left to close.
    if (Server* server = GetServer())
        server->CloseClientAnswers();
}
} // namespace ke::studio::detail
