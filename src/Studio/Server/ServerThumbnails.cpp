// What the server does for asset thumbnails: the scene hooks of the
// thumbnail pipeline, and telling the clients of a finished one.

#include "Studio/App/SessionHooks.h"
#include "Studio/Kelvora/SceneThumbnails.h"
#include "Studio/Server/Server.h"
#include "Studio/Server/ServerSession.h"

namespace ke::studio
{
void Server::MarkAssetThumbnailReady(const Guid& assetId)
{
    if (assetId == Guid{})
        return;
    for (const auto& [id, client] : m_clientContexts)
        if (client)
            client->GetAssetSync().AddServedRequest(assetId);
}

void InstallServerThumbnails(SessionHooks& hooks)
{
    InstallSceneThumbnailHooks(hooks);
    hooks.assetThumbnailReady = [](const Guid& assetId) {
        if (Server* server = GetServer())
            server->MarkAssetThumbnailReady(assetId);
    };
}
} // namespace ke::studio
