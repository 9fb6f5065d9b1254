#pragma once

// ke::studio::VPuzzleObject: the voxel scene's render object. It owns what
// the volume renderer's data lives in on the GPU: the framework textures of
// the TSegms (8192 x 8192 each, in the list's order, made by the scene's
// AllocVRAMResources) and the vertex buffer "ke_vpuzzle" whose stream 0 holds
// the GChunks (8-byte elements). It also keeps the staging image through
// which every TSegm is uploaded and the draw state of the RAtom in hand.
//
// VPuzzleObject::VRAMDataLoader is the renderer's VRAM data consumer for one
// load step: made on the stack, it writes the batched TSegms and GChunk
// pieces into the object's textures and stream, and flushes both when it
// goes. Nothing that a server sends may make it write outside a texture or
// the stream: before any upload it refuses (-1) a texture index outside the
// list, a rectangle that leaves the 8192 x 8192 texture, a source format
// outside 0..3, a TSegm larger than the staging image and a GChunk run that
// ends past the stream. A TSegm smaller than the staging image is written
// into its top-left corner, the rest zero, from its own bytes only. Each
// refusal prints its error line (type 12) at most every 10 s of application
// time (`ke::FrameBudget::appTime`); every line begins
// "Error: VPuzzleObject::VRAMDataLoader::".
//
// Each frame the voxel scene drives it: EarlyUpdate starts the volume
// renderer's frame (its index counts the frames that ran, from 0), Update(0) bounds the renderer's work (the load budget's
// time windows and item caps), reports those bounds ("Node limiter: RA
// Prepare Time Window={}ms (dyn={}ms)  RA compiled<={}  VV nodes<={}
// (flow=OK)", at the first update and then after 10, 11, 12 ... periods of
// 6000 ms, 800 ms once a client is connected, 200 ms on a server whose
// clients all stall: "flow=ALL SATURATED"), and runs the scan and the
// load phase through a VRAMDataLoader; for eye 0 it first runs the client's
// streaming frame, which takes in what the server sent. A frame that may
// not run (a client whose stream is not connected) sets the skip marker
// 256 and does nothing else; on a client with no entity, or for an eye
// other than 0, Update stops before the limits. A server scans for its
// clients' cameras once the render modes are known, unless it has no view
// of its own and all its clients stall. The frame timer is the application
// time (`ke::FrameBudget::appTime`).
//
// Its render phase (VPuzzleObjectRender.cpp) draws what the volume renderer
// collected: the render passes are set up once per update (the shadow
// cascades the scene wrote, then one colour pass from the renderer's
// current view), Render collects the view's nodes and draws every pass
// through the object's draw target with "vpuzzle_material" (in a shadow pass,
// into the cascade's layer of the shell's cascade shadow maps,
// "vpuzzle_shadow_material", and "vpuzzle_tint_material" while an
// intersection sphere or box is shown with a tint). Each gelm of a drawn
// GChunk run becomes one instance: the material's effect turns it into its
// quad of voxel faces in the bound framework texture's texels. The view
// camera of the volume renderer comes from a connected client, the preset,
// the dummy camera or the renderer's current view (VPuzzleObjectCameras.cpp).
//
// Rendering thread only (the main dispatcher thread).

#include "Core/Image/Image.h"
#include "Core/Math/Matrix.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Vector.h"
#include "Renderer/Objects/VertexBuffers/VertexBuffer.h"
#include "Renderer/RenderObject.h"
#include "kvRendKEVV/KEVVCoreDrawTarget.h"
#include "kvRendKEVV/KEVVTSegm.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ke::renderer
{
class Material;
class Renderer;
class Texture;
} // namespace ke::renderer

namespace KERendVolume
{
class RenderPass;
}

namespace LegacyPhysics
{
struct LegacyPrimitiveRecord;
}
struct KvPhysDebugPrimitive;

namespace ke
{
class CommandLine;
struct MemoryUsageReport;
} // namespace ke

namespace ke::studio
{
// The bounds of the volume renderer's work in one frame: "ra-prepare-ms"
// (else "ra-compile-ms", else 50) and "ra-prepare-dyn-cam-ms" (8) in ms,
// "ra-compile-nodes-max" (50) and "kevv-load-nodes-max" (1000) items.
struct FrameLimits
{
    int64_t prepareWindowUs = 50000;
    int64_t dynamicWindowUs = 8000;
    int32_t raCompiledLimit = 50;
    int32_t vvNodeLoadLimit = 1000;
    bool operator==(const FrameLimits&) const = default;
};
FrameLimits ReadFrameLimits(const CommandLine* options);
// The node limiter report's period in ms before report n + 1 (n from 10).
double LimiterReportPeriodMs(bool checkupOk, bool flowOk, int32_t n);

// The 32-bit pixel-scale code of a render scale: three characters in the
// three low bytes, the first in the highest ("1.5", "2x2", "3x3", "4x4"),
// 0 below 1.25.
uint32_t PixelScaleCode(float scale);
// The debug views of the legacy physics objects (VPuzzleObjectDebugDraw.cpp),
// drawn through the volume renderer's debug drawing; positions in DC.
//
// "id{o}: {name or no-name}  type=.., dyn=Y|N, dyn#=.., phcls#=..  (x,y,z)
// v=shape:complex  kin: act=..(reason->state) dom=.. stdone=.. v=(..) av=(..)
// tstamp=..ms  dyn: m=.. it=.. i=..", "kin:none " and "dyn:none " without
// those records; the position in metres (zero for shape 1).
std::string DescribeLegacyObject(int32_t legacyObject);
// A line with a lifetime of 1 ms.
void DrawDebugLine(const float from[3], const float to[3], const float colourFrom[4], const float colourTo[4],
                   float width);
// The transform's three axes from its position, length x each row, in red,
// green and yellow; the label at the position, yellow on black.
void DrawTransformAxes(const TMatrix4<float>& transform, float length, const char* label);
// Spheres (50 ms) and capsules (1 ms) of the list in list order, placed by
// the transform when one is given and moved by offset A + offset B; the
// given colour unless its fourth component is negative, else each
// primitive's own. Any other kind is skipped, with the warning
// "VPuzzleObject::DebugDrawAccumulatedPrimitives: Cannot render this
// primitive" once per process. The count drawn.
int32_t DebugDrawAccumulatedPrimitives(const std::vector<LegacyPhysics::LegacyPrimitiveRecord>& primitives,
                                       const float colour[4], const TMatrix4<float>* transform, int32_t detail,
                                       const float offsetA[3], const float offsetB[3]);
// The physics world's boxes (DC) for one frame, each in its own colour
// unless the given colour's fourth component is not negative; the count
// drawn.
int32_t DebugDrawAccumulatedPrimitives(const std::vector<KvPhysDebugPrimitive>& primitives, const float colour[4]);

// The collision query flags of "Dev/Collisions/VVCDDebugLines" (0x39: the
// query, fallbacks, hit quads and samples drawn) and
// "Dev/Collisions/PrintVVCDResult" (0x40: the result reported).
uint32_t CollisionDebugFlags(bool debugLines, bool printResult);

struct ShadowSummary;
// The shadow summary the settings view shows.
std::string ShadowSummaryText(const ShadowSummary& shadows);
// Whether the volume renderer views through the dummy camera.
bool UsesDummyCamera(bool enforceContextCamera, bool nullAdapter, bool dummyCameraOption, int32_t preset);

enum class VPuzzleMaterialForm
{
    Base,
    Shadow,
    Tint,
};
// The shadow form in a shadow pass; the tint form when the tint is not
// opaque (fourth component not 1) and a sphere of non-zero radius or a
// non-empty box (maximum x >= minimum x) is shown; else the base.
VPuzzleMaterialForm SelectMaterial(bool inShadowPass, const TVector4<float>& tint, const TVector4<float>& sphere,
                                   float boxMinX, float boxMaxX);
// Seconds until the render passes are printed again: 120 on a server; on a
// client 2 x n for the n-th print counting from 10.
double PassPrintPeriodSeconds(bool server, int32_t printsFromTen);
// The world-to-box transform of an intersection box at p turned by q: the
// translation by -p, then the rotation by q's inverse (row vectors).
TMatrix4<float> IntersectionBoxTransform(const TVector3<float>& position, const Quatf& rotation);

// One view a render pass is built from: a shadow cascade (the cascade's
// view-projection matrix as its data) or a camera (projection and pose).
struct VPuzzleViewRecord
{
    static constexpr uint64_t kNeverWritten = ~uint64_t{0};
    uint64_t frame = kNeverWritten;
    int32_t width = 0;
    int32_t height = 0;
    float scale = 1.0f;
    // A camera's projection (OpenGL form, row vectors).
    TMatrix4<float> first;
    // A camera's pose: camera to world in metres (row vectors).
    TMatrix4<float> second;
    uint8_t shadowCascade = 0;
    // A cascade's view-projection matrix (world metres to clip space).
    TMatrix4<float> cascade;
};
// The pass's view from the record's frustum: its eight corners (near face
// first, counter-clockwise from the lower left) in metres, toDc scaling
// the view to DC, the record's size as the map resolution and its scale as
// the LOD factor.
void MakeRenderPass(const VPuzzleViewRecord& record, KERendVolume::RenderPass& pass, int32_t toDc, int32_t shadow);
// Grows (default records) or shrinks the list to `count`.
void ResizeViewRecords(std::vector<VPuzzleViewRecord>& records, size_t count);

class VPuzzleObject : public renderer::RenderObject
{
public:
    // Side of a framework texture in texels.
    static constexpr int32_t kTextureSide = 8192;
    // Side of one TSegm cell in texels.
    static constexpr int32_t kCellSide = 64;
    static constexpr uint64_t kGChunkElementBytes = 8;

    // The frame limits come from the options; the settings view starts with
    // them ("DevRend/RAPrepareMs", "DevRend/RACompileNodesMax"),
    // "Dev/RAPrep/ShowShadowSubpassRAIndex" -1 and
    // "Dev/Phys/Phys/ShowCDPrimitivesDetail" 1.
    VPuzzleObject(renderer::Renderer* renderer, const CommandLine* options);
    ~VPuzzleObject() override;

    // On the server the object serves the clients' cameras: its frames run
    // the server's streaming and queue what the clients must receive.
    void SetServer(bool server) { m_isServer = server; }
    // The streaming engine's frame for this side; every 5000th frame the
    // "Frame" line and the statistics, every 8th the statistics' values.
    void StreamingFrame(uint64_t frame);
    // run: the frame may run (the client's stream is connected).
    void EarlyUpdate(bool run);
    bool Update(uint64_t eye, bool run);
    // The frame's end: each connected client that is not stalling gets the
    // frame-completed mark after what was queued for it this frame (a client
    // applies render data only up to such a mark); on the server the
    // streaming frame then sends it.
    void LateUpdate(bool run);
    // The renderer settings of the settings view (every early update): the
    // volume renderer's detail, LOD debug colours and quad dimension, the
    // frame bounds ("DevRend/RAPrepareMs", "DevRend/RACompileNodesMax"),
    // "DevRend/Reload Geometry" (any value but 0 reloads the geometry near
    // the origin and reads 0 again), the clip distances in metres, the
    // foveation records, the debug mask, the frame index and the
    // node-preparation displays; then, at most every 0.3 s, the shadow
    // summary "Renderer/Shadows/Summary".
    void UpdateSettingsFromUi();
    // Nothing for an object that does not exist. Otherwise, at the object's
    // transform moved by offset: with draw its axes (1 m) labelled with its
    // description, with print the info line "Special object or Vehicle
    // #{number}: {description}"; with a detail of 0 or more its collision
    // primitives in their own colours; while the physics world shows
    // collidees, the bounding sphere of each object it touched in the last
    // two application frames ("{cldee (x,y,z),r} " printed, the sphere drawn
    // raised by the world's vertical debug offset); then each of its joints'
    // children with a line to it and its axes (0.25 m) labelled with its
    // description, the joint line and the joint's parameters (printed and
    // logged with print). An object without joints draws instead each wheel
    // of its car properties (the i-th WHEEL joint of any group whose parent
    // it is): the wheel's axes (0.5 m) labelled with its name or
    // "no-wheel-name" and a magenta line to it.
    static void DebugRenderObject(int32_t legacyObject, int32_t number, const float offset[3], const float* secondOffset,
                           int32_t detail, bool draw, bool print);
    // DebugRenderObject for every used vehicle slot (number = slot), with the
    // detail of "Dev/Phys/ShowCDPrimitivesDetail", drawn, not printed.
    static void DebugRenderVehicles(const float offsetA[3], const float offsetB[3]);
    // At most once per periodMs (nothing below 1): "{name}: " and the brick
    // counts of LODs 0 to 4 of the common collection's layer of that name,
    // each followed by a space ("?" for a missing one), then a line end.
    static void PrintLayerLodCounts(const std::string& layerName, int32_t periodMs);
    // The default light probes' texel origins and resolutions (specular,
    // then diffuse, the same pair for each of the 8 probe slots) into
    // "lprobe_uvw0res_arr"; the first call prints the pair. Nothing before
    // the voxel scene's lighting is set up.
    void SetDefaultLProbeParams();
    // --- the volume renderer's entities (VPuzzleObjectEntities.cpp) ---
    // An entity stands for the legacy object its transform id names (-1
    // none). Its transform is the object's, turned about the centre of the
    // entity's box.
    //
    // Each entity whose object exists and moves: the object's motion (its
    // activity while simulated, else 0) becomes the entity's prediction
    // coefficient, and unless the object's motion is more than 1 s older
    // than the legacy world's time, the transform moved on by the object's
    // velocity for that time. An entity whose object is gone gets 0.
    void UpdateEntityTransformsFromLegacyObjects();
    // The entity's transform from its object; an entity whose object is
    // gone is reported ("Data integrity fail" at most every 0.2 x k s for
    // the k-th line, the reset line always, printed and logged) and loses
    // its object: transform id -1, identity.
    void UpdateVoxelEntityOnServer(int32_t entityId);
    // UpdateVoxelEntityOnServer for every entity; then, while the collision
    // display is on and once every 30 min of the volume renderer's clock
    // (the first at the first call, printed), DebugRenderObject for each
    // entity's object.
    void UpdateEntitiesOnServer();
    // Every entity that is not static moves on from its received motion to
    // the volume renderer's clock, at the project's time speed.
    void ExtrapolateEntities();
    // While the node-preparation display is on, once per early update: "F
    // {frame} @ {t}ms (dur={t - previous t} ~ {fps}fps); RA={limit}
    // vvRA={limit} dT={prepare}:{dynamic}ms" on the print stream and logged.
    void DebugPrintPerFrameStats();
    // The settings view's collision display, used by UpdateEntitiesOnServer.
    struct CollisionDisplay
    {
        uint8_t showPrimitives = 0;
        int32_t detail = 0;
        uint8_t showDescription = 0;
    };
    CollisionDisplay& GetCollisionDisplay() { return m_collisionDisplay; }

    // The view camera into the volume renderer's camera slot 0, installed
    // whenever the slot is not an active camera (the first time, and after
    // the renderer's frame state was reset for a new scene), else
    // overwritten keeping the slot's client-record marks.
    void SetViewParams();
    // The volume renderer's frame starts (frame index, the timing ring's
    // start time and mark).
    void StartRendererFrame(uint64_t frame);
    // The frame's end: the ring's end time and mark; the renderer's index
    // moves to the next frame.
    void EndFrame();
    // True when there is at least one connected client; kept for Update.
    bool FrameStartClientCheckup();
    bool IsPrerenderDone() const { return m_prerenderDone; }
    uint16_t GetSkipMarker() const { return m_skipMarker; }
    const FrameLimits& GetFrameLimits() const { return m_limits; }

    renderer::VertexBufferView* GetVertexBuffer() override { return &m_vertexBuffer.view; }

    // --- render phase (VPuzzleObjectRender.cpp) ---
    // Shadow passes, colour passes, start and end; true.
    bool Render() override;
    void RenderStart();
    bool RenderPass(int32_t pass);
    void RenderEnd();
    // The frame's render passes; once per update. Every entity is in every
    // pass, or only the captured one while an object thumbnail runs.
    void SetupRenderPasses();
    // The channel view's passes, one per entity 0..channels-1: entity i is
    // drawn in pass i while its "alpha-channel-{i + 2}" opacity is at least
    // 0.01, in no pass otherwise.
    void SetAlphaChannelPassMasks(int32_t channels);
    int32_t GetPassCount() const { return m_passCount; }
    bool IsRenderStarted() const { return m_renderStarted; }
    // Grows the list to index + 1 and writes record `index` as a cascade.
    void SetShadowCascadeView(uint64_t frame, size_t index, const TMatrix4<float>& cascade, int32_t width,
                              int32_t height, float scale);
    const std::vector<VPuzzleViewRecord>& GetViewRecords() const { return m_viewRecords; }
    // Each stores the value and publishes it when it changed; whether it did.
    bool SetIntersectionTint(const TVector4<float>& tint);
    bool SetIntersectionSphere(const TVector4<float>& sphere);
    void SetIntersectionBox(const TVector3<float>& position, const Quatf& rotation, const TVector3<float>& size);
    VPuzzleMaterialForm SelectedForm() const;
    // Adds "VPuzzle Textures" (the framework textures and the staging image),
    // "GPU VPuzzle GElm Buffer" (the GChunk stream) and "GPU Textures
    // (VPuzzle)" (the GPU textures of the live VPuzzleTextureArrays, taken
    // off "GPU Textures (2D Array)" where those are counted too, never below
    // 0) to the report.
    void CollectMemoryUsage(MemoryUsageReport& report) const;

    // --- view camera (VPuzzleObjectCameras.cpp) ---
    struct Pose
    {
        float position[3] = {};
        float angles[3] = {};
    };
    void SetDummyCamera();
    // The client slot whose camera is used, or -1.
    int32_t SetCameraFromClient();
    void SetPresetCamera();
    void SetContextCamera();
    // The update's choice among the four.
    void ChooseViewCamera();
    bool UsesDummyCamera() const { return m_useDummyCamera; }
    uint32_t GetPixelScaleCode() const { return m_pixelScaleCode; }
    // The scene's output size and render scale, set every frame.
    void SetOutputSize(int32_t width, int32_t height, float pixelScale);

    // About 100 times a second on a client, two vertical capsules through
    // the view camera ("player-lod-bubble-capsule-radius" R and "-height" H
    // in metres, R and H above 0): the inner one of height H and radius R
    // centred on the camera, the outer one twice as large reaching from H
    // above the camera to H below, with the camera's velocity (at most
    // 40 m/s) and the finest voxel "player-lod-bubble-max-voxel-size" (0.15
    // m) and twice that. On a server it warns once in the process.
    void UpdatePlayerLODPriorityBubble();
    // The same at a time in microseconds.
    void UpdatePlayerLODPriorityBubbleAt(int64_t nowUs);

    renderer::VertexBuffer& GetGChunkBuffer() { return m_vertexBuffer; }
    // The byte size of the GChunk stream, 0 without one.
    uint64_t GetGChunkStreamBytes() const;
    std::vector<std::unique_ptr<renderer::Texture>>& GetTextures() { return m_textures; }

    class VRAMDataLoader : public KERendVolume::VRAMMultiDataConsumer
    {
    public:
        // The target format comes from TSegm material 0 of the render
        // context when it has one.
        explicit VRAMDataLoader(VPuzzleObject& object);
        ~VRAMDataLoader() override;

        int32_t FlushTSegms() override;
        int32_t FlushGChunks() override;

        // One TSegm of w x h texels in the source format at (x, y) of
        // framework texture `texture`: 0 written, -1 refused.
        int32_t PushTSegmToTargetRenderer(int32_t texture, int32_t x, int32_t y, uint32_t w, uint32_t h,
                                          int32_t format, const void* data);
        // gelmCount elements at element offset `offset` of the GChunk
        // stream: 0 written, -1 refused.
        int32_t WriteGChunks(int32_t offset, int32_t gelmCount, const void* data);

    private:
        VPuzzleObject& m_object;
    };

    // Test-only: the rate-limited lines and the transcoding warning's count
    // start again.
    static void ResetLoaderNotesForTest();
    const std::optional<Image>& GetStagingImage() const { return m_staging; }

    // The volume renderer's draws into the renderer core through the
    // object's framework textures and GChunk stream (KEVVCoreDrawTarget),
    // in the form of the material: the shadow or the tint material's, else
    // the colour form.
    class DrawTarget final : public KERendVolume::KEVVCoreDrawTarget
    {
    public:
        DrawTarget(VPuzzleObject& object, renderer::Material* material);
    };
    // The GChunk stream of `bytes`: two 32-bit words per gelm, one instance
    // each; the stream's slot or -1.
    int64_t AddGChunkStream(uint64_t bytes);
    // The material of the next draws (by SelectedForm).
    renderer::Material* CurrentMaterial() const;

private:
    // Update's server half: the node limits, the entities and the scan for
    // the clients' cameras.
    bool UpdateOnServer(uint64_t eye);
    void ApplyIntersectionBox(const TVector3<float>& boxMin, const TVector3<float>& boxMax,
                              const TMatrix4<float>& transform);
    void PrintPassesWhenDue();
    // The shadow passes into the layers of the cascade shadow maps, each in
    // its cascade's view with the shadow material; nothing without maps.
    void RenderShadowPasses(renderer::Renderer& core);
    void ReadCameraOptions(const CommandLine* options, bool nullAdapter);
    // Whether the renderer's PBR and RA grouping modes both have values; -1
    // before the first update.
    void NoteRenderFlags(bool known);
    void ReportLimiterWhenDue(bool flowOk);
    // The node limiter of this frame (the render-flags line, the load
    // budget's windows and caps, the limiter report); whether the prerender
    // runs: the render modes are known and the flow is OK or there is a view.
    bool BoundFrameWork(bool flowOk);
    bool IsNullView() const;
    // A server without a view whose clients all stall: the saturation line
    // at most every 2 s (once a client is connected), every 100 ms the
    // entities, the new clients' marks and the punch-through pass.
    void ServeSaturatedClients();
    // At most every 100 ms: the pending sources and entity infos, then the
    // pending transforms and motion as punch-through actions, which travel
    // ahead of the rest of each client's queue.
    void QueuePunchThroughWhenDue();
    // The renderer's statistics every 10 s (20 s on the null adapter; 600 s
    // on a server without a client) and every 30 s the render atoms per
    // sibling group of the last frame drawn.
    void PrintFrameStatsWhenDue();

    FrameLimits m_limits;
    bool m_isServer = false;
    bool m_ctorToFrameMeasured = false;
    uint64_t m_framesRun = 0;
    uint64_t m_frame = 0;
    bool m_prerenderDone = false;
    bool m_clientCheckupOk = false;
    uint16_t m_skipMarker = 0;
    int32_t m_flagsKnown = -1;
    int32_t m_limiterReports = 0;
    double m_lastLimiterReportMs = 0.0;
    double m_lastShadowSummary = -1.0;
    bool m_lProbeParamsPrinted = false;
    int32_t m_integrityPrints = 0;
    double m_nextIntegrityPrint = 0.0;
    int64_t m_lastObjectPrintMs = -1;
    int64_t m_lastStatsPrintMs = -1;
    // The frame index the settings view was last given, -1 before.
    int64_t m_shownFrameIdx = -1;
    double m_lastSaturationLineMs = -1.0;
    double m_lastSaturatedUpkeepMs = -1.0;
    double m_lastPunchThroughMs = -1.0;
    double m_lastStatsMs = -1.0;
    double m_lastGroupsLineMs = -1.0;
    CollisionDisplay m_collisionDisplay;
    renderer::VertexBuffer m_vertexBuffer;
    std::vector<std::unique_ptr<renderer::Texture>> m_textures;
    // One TSegm cell of material 0, made at the first push.
    std::optional<Image> m_staging;

    std::shared_ptr<renderer::Material> m_shadowMaterial;
    std::shared_ptr<renderer::Material> m_outlineMaterial;
    std::shared_ptr<renderer::Material> m_tintMaterial;
    std::vector<VPuzzleViewRecord> m_viewRecords;
    int32_t m_passCount = 1;
    bool m_renderStarted = false;
    // The batched gchunk draw calls of the frame's passes.
    uint64_t m_drawBatches = 0;
    bool m_inShadowPass = false;
    double m_lastRestartNote = -1e30;
    double m_nextPassPrint = 0.0;
    int32_t m_passPrintPeriods = 10;

    bool m_cameraByClient = false;
    bool m_useDummyCamera = false;
    int32_t m_cameraPreset = 0;
    Pose m_presetPose{{0.0f, -163840.0f, 0.0f}, {1.5358897f, 0.0f, 0.0f}};
    Pose m_dummyPose;
    uint32_t m_pixelScaleCode = 0;
    int32_t m_outputWidth = 320;
    int32_t m_outputHeight = 200;
    float m_pixelScale = 1.0f;

    struct Bubble
    {
        float radius = 0.0f;
        float height = 0.0f;
        float maxVoxelSize = 0.15f;
        float lastPosition[3] = {};
        int64_t lastUs = -1;
        int64_t lastBuiltUs = -1;
    } m_bubble;

    TVector4<float> m_intersectionTint{0.8f, 1.0f, 8.0f, 1.0f};
    TVector4<float> m_intersectionSphere{0.0f, 0.0f, 0.0f, 0.0f};
    TVector3<float> m_boxMin{1e36f, 1e36f, 1e36f};
    TVector3<float> m_boxMax{-1e36f, -1e36f, -1e36f};
    TMatrix4<float> m_boxTransform;
};
} // namespace ke::studio
