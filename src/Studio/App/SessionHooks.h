// The sessions (client, server) and the registration sit above the shell:
// the shell cannot include them. A program's main file installs here what
// the shell calls of them, before RunProgram; a hook left empty is a part
// that this program does not run, and the shell skips it.
#pragma once

#include "Core/KEAny/Guid.h"
#include "Studio/App/Captures.h"
#include "Studio/App/DevRenderSettings.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

union SDL_Event;

namespace ke
{
class CameraProjection;
struct FileChange;
} // namespace ke

namespace ke::network
{
class ClientStream;
} // namespace ke::network

namespace ke::studio
{
struct SessionHooks
{
    // --- the client session (kelvora) ---
    // The program's type and enum registration, run once in place of the
    // shell's own registration of the layers below it.
    std::function<void()> registerTypes;
    // Converts the old-form prefabs of a folder (UTF-8) to the current form;
    // start-up runs it on the SDK's Corvane folder.
    std::function<void(const std::string& utf8Folder)> convertOldPrefabs;
    // Creates the client object with the studio's Corvane URL (before the
    // graphics adapter exists); the shell then gives it its screen sizes.
    std::function<void(const std::string& corvaneUrl)> createClient;
    // Gives the client its screen sizes and runs its Init (after video).
    std::function<void()> initClient;
    // The client's pre-update hook, after the window events were polled.
    std::function<void()> clientPreUpdate;
    // The changes the client's own watcher collected since the last frame.
    std::function<std::vector<FileChange>()> clientTakeFileChanges;
    // The frame's file changes of every watcher, after the asset database
    // took them.
    std::function<void(const std::vector<FileChange>&)> clientFileChanges;
    // Every polled window event, after the shell's own handling.
    std::function<void(const SDL_Event&)> clientEvent;
    // The client's four update phases.
    std::function<void()> clientEarlyUpdate;
    std::function<void()> clientFixedUpdate;
    std::function<void()> clientUpdate;
    std::function<void()> clientLateUpdate;
    // The application entered the background (true) or the foreground.
    std::function<void(bool background)> clientLifecycle;
    // OnClose, Shutdown and deleting the client, at shutdown.
    std::function<void()> closeClient;
    // --- the client's connection (kelvora) ---
    // Every frame after the late updates: the UI ping when one is due and
    // the poll for a world handed to the signed-in user.
    std::function<void()> clientUpdateConnection;
    // Whether both streams to the server are connected (each in
    // ReadyToAcknowledge or Connected).
    std::function<bool()> clientIsConnected;
    // Starts a connect that is due: once for a server named on the command
    // line, else for each newly set Corvane URL that may be opened now.
    // Only while not connected and without a server in the process.
    std::function<void()> clientConnectWhenDue;
    // Connects to the server now (a client beside the server in one
    // process, once the voxel scene exists).
    std::function<void()> clientConnectToServer;
    // The client scene takes the voxel scene as its voxel world.
    std::function<void()> clientBindVoxelScene;

    // --- the client's view sizes and render steps (kelvora) ---
    // The window size in pixels, the on-screen size of the 3D view and the
    // size it is rendered at: at the start of every frame, and again after
    // the updates when the view sizes changed.
    std::function<void(int32_t windowWidth, int32_t windowHeight, float viewportWidth, float viewportHeight,
                       float renderWidth, float renderHeight)>
        clientSetScreenSizes;
    // The client scene's pass of a view, and the UI over the 3D view.
    std::function<void(uint32_t view)> clientRenderScene;

    // --- the voxel scene of either side ---
    // Constructs it, once per run: on the client side (the process runs no
    // server) or the server's, with image-based lighting or without;
    // answers whether its common voxel database is initialised.
    std::function<bool(bool clientSide, bool iblEnabled)> createVoxelScene;
    // Whether it exists, and its drawing in the voxel-scene pass of a view
    // (view count: 1 on a monitor, 1 or 2 for a headset).
    std::function<bool()> hasVoxelScene;
    std::function<void(uint32_t viewCount)> voxelSceneRender;
    // Its end-of-frame step, after the frame-rate throttle: it closes the
    // volume renderer's frame timing.
    std::function<void()> voxelSceneEndFrame;
    std::function<void()> clientRenderUI;
    // Where the client's UI puts the 3D view: its view widget's rectangle
    // (x0, y0, x1, y1) in window pixels from the top left; empty when the
    // UI has none.
    std::function<std::array<int32_t, 4>()> clientUIViewRect;

    // --- developer render settings ---
    // The client scene's current camera projection; false without one.
    std::function<bool(CameraProjection& projection)> clientSceneCameraProjection;

    // --- the server session (kelvora-server) ---
    // Creates the server and runs its start-up (after the video set-up).
    std::function<void()> serverCreate;
    // The server scene over the voxel scene, once it exists, and the first
    // Corvane load scheduled for the server's next early update.
    std::function<void()> serverCreateScene;
    // The changes the server's watchers collected since the last frame, and
    // the frame's file changes of every watcher for the server's pre-update,
    // after the asset database took them.
    std::function<std::vector<FileChange>()> serverTakeFileChanges;
    std::function<void(const std::vector<FileChange>&)> serverFileChanges;
    // The frame phases; the update phases run only while the server scene
    // exists.
    std::function<void()> serverPreUpdate;
    // The server's voxel benchmark (option "run-voxel-server-benchmark"),
    // run once, in the fifteenth frame.
    std::function<void()> serverRunVoxelBenchmark;
    std::function<void()> serverEarlyUpdate;
    std::function<void()> serverFixedUpdate;
    std::function<void()> serverUpdate;
    std::function<void()> serverLateUpdate;
    // The server scene's drawing for a view (in the voxel-scene pass unless
    // an object thumbnail is being taken, and as the scene pass without a
    // client).
    std::function<void(uint32_t view)> serverRender;
    std::function<bool()> serverHasScene;
    // The application is closing: the server's close, then its destruction.
    std::function<void()> serverClose;
    std::function<void()> serverDestroy;

    // --- what the shell's connection parts ask of the sessions ---
    // Empty in a program without that side.
    // Tells every client of the UI stream and then of the voxel stream why
    // it is let go, at the server application's shutdown.
    std::function<void(const std::string& reason)> serverDisconnectClients;
    // The server object's connected-client count, none while the server
    // object does not exist (the throttle's caps and its client report;
    // the voxel scene's start asks whether there is a server object).
    std::function<std::optional<uint32_t>()> serverClientCount;
    // The listening ports of the server's voxel and UI stream servers; false
    // while either stream server does not exist yet (the ports file waits).
    std::function<bool(uint16_t& voxelPort, uint16_t& uiPort)> serverStreamPorts;
    // Opens a world link in the client (Client::OnUniversalLink).
    std::function<void(const std::string& link)> clientOnUniversalLink;
    // The client's stream to the server's voxel stream, which a rendering
    // client's voxel scene receives on; null while there is none.
    std::function<network::ClientStream*()> clientVoxelStream;

    // --- what the studio's pictures ask of the voxel scene ---
    // The number of entities in the volume renderer's entity table (the
    // channel view makes one target per entity and one more); 0 without it.
    std::function<int32_t()> volumeEntityCount;
    // The volume renderer's command-line render modes (PBR, RA sibling
    // grouping; -1 where not set), which the volume renderer keeps: start-up
    // stores the command line's, the developer settings read them every
    // frame (a client's mode left at -1 takes its server's). Unset: no modes.
    std::function<void(const VoxelRenderModes& modes)> setVoxelRenderModes;
    std::function<VoxelRenderModes()> voxelRenderModes;
    // The depth range (DC, lower then upper) of what the volume renderer
    // drew for its camera since its last render start; left as it is
    // without a voxel scene. Empty while upper < lower.
    std::function<void(float& lower, float& upper)> voxelDepthRange;
    // Finds a capture target in the server's (else the client's) scene and
    // gives the point to frame; false with the failure text. The framing
    // cache holds the last live-bounds offset of each voxel entity.
    std::function<bool(const Guid& id, bool hasHint, const std::array<float, 3>& hint, float radius,
                       std::unordered_map<int32_t, std::array<float, 3>>& framingCache, CaptureTargetFocus& focus,
                       std::string& error)>
        resolveCaptureTarget;
    // The oriented box (origin and three edges, DC) of a voxel entity in the
    // volume renderer's entity table; false when the table lacks it.
    std::function<bool(int32_t entity, std::array<float, 12>& box)> volumeEntityBox;

    // --- asset thumbnails (the server session) ---
    // Shows the running request's asset in a temporary object of the
    // request's scene and sets the entity and framing; false when that
    // failed (the request then ends without a capture).
    std::function<bool(ObjectThumbnailRequest& request)> materializeAssetThumbnail;
    // Destroys the request's temporary object, while it still exists.
    std::function<void(ObjectThumbnailRequest& request)> destroyThumbnailObject;
    // The thumbnail of that asset was captured: the server hands the id to
    // the asset sync of every connected client.
    std::function<void(const Guid& assetId)> assetThumbnailReady;

    // --- the MCP tool server (StudioMcp) ---
    // Creates and starts the process's MCP for the server (true) or the
    // client side, once; empty in a program without it.
    std::function<void(bool onServer)> initMcp;
    // Stops and deletes it, before the sessions close.
    std::function<void()> shutdownMcp;

    // --- the physics object world (the voxel scene's) ---
    // Tears the world down, after the sessions were destroyed.
    std::function<void()> tearDownObjectWorld;
};

// The process's one set of hooks.
SessionHooks& GetSessionHooks();
} // namespace ke::studio
