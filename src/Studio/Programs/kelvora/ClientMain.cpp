// kelvora: the client application. It installs the program's registration
// and the client session into the shell, then runs it. The client process
// runs no server side, so its voxel scene is a rendering client's: it draws
// what a server streams.
#include "Core/File/FileWatcher.h"
#include "Core/Math/Camera.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Studio/App/Context.h"
#include "Studio/App/ProgramMain.h"
#include "Studio/Programs/Registration/Registration.h"
#include "Studio/App/SessionHooks.h"
#include "Studio/Client/Client.h"
#include "Scene/Prefab.h"
#include "Studio/Kelvora/FirstScene.h"
#include "Studio/Mcp/McpHooks.h"

#include <SDL.h>

#include <memory>

namespace
{
// The hooks below capture nothing and reach the client through this global. It is null until
// createClient runs and again after closeClient.
std::unique_ptr<ke::studio::Client> gClient;
// Made later than the client, so the update hooks test it separately and run the client alone
// until it exists.
std::unique_ptr<ke::studio::FirstScene> gVoxelScene;

// Fills in the client's side of the session hooks. Storing the lambdas builds nothing: the client
// comes with createClient and the scene with createVoxelScene, and those calls must come in that
// order.
void InstallClient(ke::studio::SessionHooks& hooks)
{
    using ke::studio::Client;
    hooks.registerTypes = [] { ke::studio::RegisterCoreTypes(); };
    hooks.convertOldPrefabs = [](const std::string& folder) { ke::scene::ConvertOldPrefabs(folder); };
    // Set on the class rather than on an object, so it is in place before createClient makes the
    // first client.
    Client::SetLuaRegistration(&ke::studio::LuaReg_Studio);
    // The URL is handed over before initClient calls Init. A repeated call replaces the client,
    // and the new one is constructed before the old one is destroyed.
    hooks.createClient = [](const std::string& corvaneUrl) {
        gClient = std::make_unique<Client>();
        gClient->SetCorvaneURL(corvaneUrl);
    };
    hooks.clientVoxelStream = [] { return ke::studio::GetVoxelStream().get(); };
    hooks.volumeEntityCount = [] { return gVoxelScene ? gVoxelScene->GetRendEntityCount() : 0; };
    // Without a scene both references are left as they came, so the caller's starting values
    // stand.
    hooks.voxelDepthRange = [](float& lower, float& upper) {
        if (gVoxelScene)
            gVoxelScene->GetVoxelDepthRange(lower, upper);
    };
    // Needs createClient to have run, because gClient is used without a test.
    hooks.initClient = [] {
        const ke::studio::Context& context = ke::studio::GetContext();
        const int32_t framebufferWidth = context.GetFramebufferWidth();
        const int32_t framebufferHeight = context.GetFramebufferHeight();
        // Each dimension falls back by itself: a framebuffer reported as 0 x 0 gives 1920 x 1080,
        // and one of 800 x 0 gives 800 x 1080.
        const float width = static_cast<float>(framebufferWidth > 0 ? framebufferWidth : 1920);
        const float height = static_cast<float>(framebufferHeight > 0 ? framebufferHeight : 1080);
        // One size serves as window, viewport and render size, and it is set before Init so that
        // Init starts with real dimensions.
        gClient->SetScreenSizes(static_cast<int32_t>(width), static_cast<int32_t>(height), width, height, width, height);
        gClient->Init(false);
    };
    // Made once both streams to the server are up.
    hooks.createVoxelScene = [](bool clientSide, bool iblEnabled) {
        gVoxelScene = std::make_unique<ke::studio::FirstScene>(clientSide, iblEnabled);
        // The result tells whether the common database came up; a scene that answers false stays
        // in gVoxelScene all the same.
        return gVoxelScene->IsCommonDBInitialized();
    };
    // The client gets a plain pointer while ownership stays here. With no scene made it is handed
    // null.
    hooks.clientBindVoxelScene = [] {
        if (gClient)
            gClient->BindVoxelScene(gVoxelScene.get());
    };
    // Needs a client; the scene may still be missing.
    hooks.clientPreUpdate = [] {
        gClient->ReportSettledShaderCompiles();
        if (gVoxelScene)
            gVoxelScene->PreUpdate();
    };
    hooks.clientEvent = [](const SDL_Event& event) {
        if (gClient)
            gClient->OnSDLEvent(event);
    };
    hooks.clientTakeFileChanges = [] { return gClient ? gClient->GetFileChanges() : std::vector<ke::FileChange>(); };
    hooks.clientFileChanges = [](const std::vector<ke::FileChange>& changes) {
        if (gClient)
            gClient->OnFileChanges(changes);
    };
    hooks.clientSetScreenSizes = [](int32_t windowWidth, int32_t windowHeight, float viewportWidth,
                                    float viewportHeight, float renderWidth, float renderHeight) {
        if (gClient)
            gClient->SetScreenSizes(windowWidth, windowHeight, viewportWidth, viewportHeight, renderWidth,
                                    renderHeight);
    };
    hooks.hasVoxelScene = [] { return gVoxelScene != nullptr; };
    // Needs a scene, which hasVoxelScene lets the caller check first. The view count is set before
    // the objects are drawn so that it applies to this frame.
    hooks.voxelSceneRender = [](uint32_t viewCount) {
        gVoxelScene->SetViewCount(static_cast<int>(viewCount));
        gVoxelScene->RenderObjs();
    };
    hooks.voxelSceneEndFrame = [] {
        if (gVoxelScene)
            gVoxelScene->EndFrame();
    };
    hooks.clientRenderScene = [](uint32_t view) {
        if (gClient)
            gClient->RenderClientScene(view);
    };
    hooks.clientRenderUI = [] {
        if (gClient)
            gClient->RenderUI();
    };
    // Without a client the answer is false with an error text that names the id. Otherwise the
    // client resolves the target and is handed the focus's centre and extent to fill.
    hooks.resolveCaptureTarget = [](const ke::Guid& id, bool hasHint, const std::array<float, 3>& hint,
                                    float radius, std::unordered_map<int32_t, std::array<float, 3>>& framingCache,
                                    ke::studio::CaptureTargetFocus& focus, std::string& error) {
        if (!gClient)
        {
            error = std::string("no scene to resolve target_object_id ").append(id.ToHexString()).append(" against");
            return false;
        }
        return gClient->ResolveCaptureTarget(id, hasHint, hint, radius, framingCache, focus.centre, focus.extent,
                                             error);
    };
    // Each update phase of the voxel scene follows the client's, but its
    // fixed step comes first.
    hooks.clientEarlyUpdate = [] {
        gClient->EarlyUpdate();
        if (gVoxelScene)
            gVoxelScene->EarlyUpdate();
    };
    hooks.clientFixedUpdate = [] {
        if (gVoxelScene)
            gVoxelScene->FixedUpdate();
        gClient->FixedUpdate();
    };
    hooks.clientUpdate = [] {
        gClient->Update();
        if (gVoxelScene)
            gVoxelScene->Update();
    };
    hooks.clientLateUpdate = [] {
        gClient->LateUpdate();
        if (gVoxelScene)
            gVoxelScene->LateUpdate();
    };
    hooks.clientLifecycle = [](bool background) {
        if (background)
            gClient->OnEnterBackground();
        else
            gClient->OnEnterForeground();
    };
    hooks.clientUpdateConnection = [] {
        if (gClient)
            gClient->UpdateConnectionUpkeep();
    };
    hooks.clientIsConnected = [] { return gClient && gClient->IsConnected(); };
    hooks.clientConnectWhenDue = [] {
        if (gClient)
            gClient->UpdateConnectRequest();
    };
    hooks.clientConnectToServer = [] {
        if (gClient)
            gClient->ConnectToServer();
    };
    hooks.clientOnUniversalLink = [](const std::string& link) {
        if (gClient)
            gClient->OnUniversalLink(link);
    };
    hooks.clientUIViewRect = [] { return gClient ? gClient->GetUIViewRect() : std::array<int32_t, 4>{}; };
    // False without a client, and then the projection is left untouched.
    hooks.clientSceneCameraProjection = [](ke::CameraProjection& projection) {
        return gClient && gClient->GetSceneCameraProjection(projection);
    };
    // The client is closed, shut down and destroyed in that order. A second call finds no client
    // and returns at once.
    hooks.closeClient = [] {
        if (!gClient)
            return;
        gClient->OnClose();
        gClient->Shutdown();
        gClient.reset();
        // After the client, while the renderer that holds its video memory lives.
        gVoxelScene.reset();
    };
}
} // namespace

int main(int argc, char** argv)
{
    // All installers run before RunProgram, so the session starts with its hooks complete.
    // InstallClient goes first and the others add to the same set of hooks.
    InstallClient(ke::studio::GetSessionHooks());
    ke::studio::InstallObjectWorldTeardown(ke::studio::GetSessionHooks());
    ke::studio::InstallVoxelRenderModes(ke::studio::GetSessionHooks());
    ke::studio::InstallMcp(ke::studio::GetSessionHooks());
    return ke::studio::RunProgram(argc, argv, ke::studio::Flavour::Client);
}
