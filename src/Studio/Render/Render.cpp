/*
 * Fills two global lists of render objects from command-line options and runs draw passes over
 * them. InitScene decides what exists and in which order; the passes, the name lookup and the
 * teardown then work on the lists alone. Self-tests go through one helper that sets both their
 * enabled and excludeFromDefaultPass flags, which RenderList checks at different points; objects
 * for normal use are appended without it. The main camera is shared state beside the lists, a
 * borrowed pointer that objects fetch through GetMainCamera.
 */
#include "Studio/Render/Render.h"

#include "Core/Math/CommandLine.h"
#include "Core/System/Log.h"
#include "Graphics/Adapter.h"
#include "Renderer/MeshManager.h"
#include "Renderer/Renderer.h"
#include "Studio/Render/DebugObject.h"
#include "Studio/Render/DemoDrawObjects.h"
#include "Studio/Render/DummyRTXScene.h"
#include "Studio/Render/GeometryRender.h"
#include "Studio/Render/GpuSelfTests.h"
#include "Studio/Render/PBRScene.h"
#include "Studio/Render/PostprocessEffect.h"
#include "Studio/Render/RTXTriangle.h"
#include "Studio/Render/SceneObject.h"
#include "Studio/Render/ScriptDrawItems.h"
#include "Studio/Render/UberObject.h"
#include "Studio/Render/VRPointerObject.h"

namespace ke::studio
{
// Objects still in the lists at program exit are destroyed with the other globals, in an order
// other source files cannot rely on. DestroyRenderObjects ends them at a chosen moment instead.
RenderObjectList DummyObjects;
RenderObjectList ObjectsOverUI;

namespace
{
const CameraView* gMainCamera = nullptr;

// The loop holds iterators into the list, so no object may add to or remove from that list in
// UpdateViewport or Render: a push_back that reallocates would leave the loop on freed memory. A
// missing renderer or adapter only drops the debug region; the objects still run.
void RenderList(const RenderObjectList& list, const char* region, bool all, uint64_t eye)
{
    renderer::Renderer* renderer = renderer::GetRenderer();
    graphics::IAdapter* adapter = renderer != nullptr ? renderer->adapter.get() : nullptr;
    if (adapter != nullptr)
        adapter->BeginRegion(region);
    for (const auto& object : list)
    {
        // The order of the tests matters. A disabled object is not even updated, while an enabled
        // one left out of the default pass is updated here and stopped only by the next test.
        if (!object || !object->enabled || !object->UpdateViewport(eye))
            continue;
        if (all || !object->excludeFromDefaultPass)
            object->Render();
    }
    if (adapter != nullptr)
        adapter->EndRegion();
}

// Compares names exactly and ignores the enabled flag, so a switched-off object is found too. The
// list keeps ownership; the pointer is good until DestroyRenderObjects.
renderer::RenderObject* FindIn(const RenderObjectList& list, const std::string& name)
{
    for (const auto& object : list)
        if (object && object->name == name)
            return object.get();
    return nullptr;
}
} // namespace

// Appends without clearing first, so a second call needs DestroyRenderObjects before it, or each
// object exists twice and lookups by name reach only the older one.
void InitScene(const CommandLine& commandLine, VR* vr)
{
    const bool allTests = commandLine.HasOption("show-all-render-tests");
    // A self-test object is updated every view but drawn only by a pass
    // that asks for every object; only its own option enables it.
    const auto addObjectTest = [&](std::unique_ptr<renderer::RenderObject> object, const char* showOption) {
        // Making and enabling are separate choices. With "show-all-render-tests" and
        // "show-light-test" given, every self-test is made but LightTest is enabled, and it still
        // shows only in a pass with `all` set.
        object->excludeFromDefaultPass = true;
        object->enabled = commandLine.HasOption(showOption);
        DummyObjects.push_back(std::move(object));
    };
    // Takes a factory instead of an object, so a test nobody asked for is never constructed and
    // costs no resources.
    const auto addDemo = [&](const char* showOption, auto make) {
        if (allTests || commandLine.HasOption(showOption))
            addObjectTest(make(), showOption);
    };
    addDemo("show-dummy-triangle", [] { return std::make_unique<DummyTriangle>(); });
    addDemo("show-dummy-box-object", [] { return std::make_unique<DummyBoxObject>(); });
    addDemo("show-dummy-object", [] { return std::make_unique<DummyObject>(); });
    addDemo("show-buffer-readback-test", [] { return std::make_unique<BufferReadbackTest>(); });
    addDemo("show-buffer-readback-async-test", [] { return std::make_unique<AsyncBufferReadbackTest>(); });
    addDemo("show-buffer-copy-test", [] { return std::make_unique<BufferCopyTest>(); });
    addDemo("show-texture-readback-test", [] { return std::make_unique<TextureReadbackTest>(); });
    addDemo("show-light-test", [] { return std::make_unique<LightTest>(); });
    addDemo("show-matrix-instancing-test", [] { return std::make_unique<MatrixInstancingTest>(); });
    addDemo("show-matrix-instancing-test-double", [] { return std::make_unique<MatrixInstancingTestDouble>(); });
    addDemo("show-draw-call-test", [] { return std::make_unique<DrawCallTest>(); });
    addDemo("show-test-object", [] { return std::make_unique<TestObject>(); });
    // AddUberObjects may hand over several objects; each one is enabled or not by the same option.
    if (allTests || commandLine.HasOption("show-uber-object"))
        AddUberObjects(commandLine, [&](std::unique_ptr<renderer::RenderObject> object) {
            addObjectTest(std::move(object), "show-uber-object");
        });
    addDemo("show-instance-demo-object", [] { return std::make_unique<InstanceDemoObject>(); });
    // The mesh objects need the renderer's meshes; without a renderer they
    // are not made.
    renderer::Renderer* renderer = renderer::GetRenderer();
    if (renderer != nullptr)
        addDemo("show-outline-shader-test",
                [&] { return std::make_unique<OutlineShaderTest>(*renderer->meshManager); });
    if (renderer != nullptr)
        addDemo("show-pbr-scene", [&] { return std::make_unique<PBRScene>(*renderer->meshManager); });
    if (renderer != nullptr && (allTests || commandLine.HasOption("show-sponza")))
    {
        // The model is developer-local; without it the object stays empty.
        auto scene = std::make_unique<SceneObject>("Scene Object");
        if (!scene->LoadScene(renderer->appDataPath + "/Studio/TestModels/sponza.obj", *renderer))
            KE_LOG_WARN("Failed to load the sponza scene");
        // Added even after a failed load, so a lookup by name still finds the object.
        addObjectTest(std::move(scene), "show-sponza");
    }
    if (allTests || commandLine.HasOption("show-geometry-render"))
    {
        auto geometry = std::make_unique<GeometryRender>();
        geometry->SetColor(1.0f, 0.5f, 0.31f, 1.0f);
        geometry->SetGeometry(MakeSelfTestGeometry());
        addObjectTest(std::move(geometry), "show-geometry-render");
    }
    if (allTests || commandLine.HasOption("show-debug-object"))
    {
        auto shapes = std::make_unique<DebugObject>();
        shapes->SetLineColor(1.0f, 1.0f, 0.0f, 0.5f);
        shapes->AddSimpleBox(-10.0f, 10.0f, 10.0f, 3.0f, false);
        shapes->AddSimpleBox(-5.0f, 10.0f, 10.0f, 3.0f, true);
        shapes->AddSimpleSphere(5.0f, 10.0f, 10.0f, 3.0f, false);
        shapes->AddSimpleSphere(10.0f, 10.0f, 10.0f, 3.0f, true);
        addObjectTest(std::move(shapes), "show-debug-object");
    }
    addDemo("show-vertex-buffer-update-test", [] { return std::make_unique<VertexBufferUpdateTest>(); });
    if (renderer != nullptr)
        addDemo("show-texture-load-test", [&] { return std::make_unique<TextureLoadTest>(*renderer->meshManager); });
    const auto addTest = [&](std::unique_ptr<SphereObjectBase> object, const char* showOption, float y) {
        // The spheres go in first: addObjectTest takes a plain RenderObject, and after the move
        // `object` is null.
        AddDebugSpheres(*object, y);
        addObjectTest(std::move(object), showOption);
    };
    if (allTests || commandLine.HasOption("show-billboard-sphere-object"))
        addTest(std::make_unique<BillboardSphereObject>("BillboardSphereObjectDebug"), "show-billboard-sphere-object",
                10.0f);
    if (allTests || commandLine.HasOption("show-point-sprite-sphere-object"))
        addTest(std::make_unique<PointSpriteSphereObject>("PointSpriteSphereObjectDebug"),
                "show-point-sprite-sphere-object", 30.0f);
    // Pushed directly, not through addObjectTest, so the flags stay as the constructor left them.
    if (!commandLine.HasOption("disable-billboard-sphere-object"))
        DummyObjects.push_back(std::make_unique<BillboardSphereObject>());
    if (!commandLine.HasOption("disable-point-sprite-sphere-object"))
        DummyObjects.push_back(std::make_unique<PointSpriteSphereObject>());
    addDemo("show-rtx-triangle", [] { return std::make_unique<RTXTriangle>(); });
    addDemo("show-rtx-scene", [] { return std::make_unique<DummyRTXScene>(); });

    if (vr != nullptr)
        KE_LOG_WARN("postprocess effects disabled in VR as they don't handle multiview mode correctly");
    if (commandLine.HasOption("disable-postprocess"))
        KE_LOG_WARN("postprocess effects disabled by CLI");
    const bool postprocess =
        vr == nullptr && !commandLine.HasOption("disable-postprocess") && !commandLine.HasOption("null-renderer");
    const auto wanted = [&](const char* disableOption) {
        return postprocess && !commandLine.HasOption(disableOption);
    };

    if (wanted("disable-ssao"))
    {
        // The switch is static and is set only when the effect is made. Without "enable-ssao" the
        // effect is still in the list, but starts switched off.
        SSAOEffect::on = commandLine.HasOption("enable-ssao");
        DummyObjects.push_back(std::make_unique<SSAOEffect>());
    }
    // The billboards sit between SSAO and the other effects, so SSAO runs before they are drawn
    // and the later effects after.
    if (!commandLine.HasOption("disable-billboard-object"))
    {
        DummyObjects.push_back(std::make_unique<BillboardObject>());
        DummyObjects.push_back(std::make_unique<BillboardTextureObject>());
    }
    if (wanted("disable-ssr"))
        DummyObjects.push_back(std::make_unique<SSREffect>());
    if (wanted("disable-dof"))
        DummyObjects.push_back(std::make_unique<DepthOfFieldEffect>());
    if (wanted("disable-tonemapping"))
        DummyObjects.push_back(std::make_unique<TonemappingEffect>());
    if (wanted("disable-outline-effect"))
        DummyObjects.push_back(std::make_unique<OutlineEffect>());
    // FXAA finds edges by the contrast of displayed colours, so it has to follow tone mapping.
    if (wanted("disable-fxaa"))
        DummyObjects.push_back(std::make_unique<FXAAEffect>());
    if (wanted("disable-screen-transition-effect"))
        DummyObjects.push_back(std::make_unique<ScreenTransitionEffect>());
    if (wanted("disable-screen-color-effect"))
        DummyObjects.push_back(std::make_unique<ScreenColorEffect>());

    // Only the right hand points.
    auto leftPointer = std::make_unique<VRPointerObject>(0, vr, "VRLeftPointerObject");
    // RenderList skips it before UpdateViewport, but it stays in the list and can be found by name
    // and enabled later.
    leftPointer->enabled = false;
    ObjectsOverUI.push_back(std::move(leftPointer));
    ObjectsOverUI.push_back(std::make_unique<VRPointerObject>(1, vr, "VRRightPointerObject"));
}

void RenderDummyObjects(bool all, uint64_t eye)
{
    RenderList(DummyObjects, "RenderDummyObjects", all, eye);
}

void RenderObjectsOverUI(bool all, uint64_t eye)
{
    RenderList(ObjectsOverUI, "RenderObjectsOverUI", all, eye);
}

renderer::RenderObject* FindRenderObjectByName(const std::string& name)
{
    if (renderer::RenderObject* object = FindIn(DummyObjects, name))
        return object;
    return FindIn(ObjectsOverUI, name);
}

// The object goes to the end of the list with its flags as given. Added after InitScene, it is
// drawn after the post-process effects, not before them.
void AddDummyObject(std::unique_ptr<renderer::RenderObject> object)
{
    DummyObjects.push_back(std::move(object));
}

void DestroyRenderObjects()
{
    for (RenderObjectList* list : {&DummyObjects, &ObjectsOverUI})
    {
        // reset empties the entry before it deletes the object, so a lookup made from a destructor
        // passes over the entries already gone. The vector itself stays whole until clear.
        for (auto& object : *list)
            object.reset();
        list->clear();
    }
    gMainCamera = nullptr;
}

// Keeps the address, not a copy: later camera moves are seen without another call, and the camera
// must outlive its use here. Null is allowed and means no main camera.
void SetMainCamera(const CameraView* camera)
{
    gMainCamera = camera;
}

const CameraView* GetMainCamera()
{
    return gMainCamera;
}
} // namespace ke::studio
