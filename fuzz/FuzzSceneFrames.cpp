// A scene from outside, a file's text or a binary scene record (input that
// starts with the record's tag 609 after the view size; the record form
// keeps NaN and infinite values that the text form refuses), brought to
// life: the loaded tree is
// initialised (meshes enter the spatial index, skies attach), a view size
// taken from the input is set, the four frame passes run twice, the scene
// draws on the null adapter from the view the active camera leaves, and the
// active camera converts points and screen positions. Whatever transforms,
// projections and components the file holds (a scale of 0, NaN or 1e38, a
// field of view of 0 or 180, near equal to far), nothing may crash or be
// undefined; a screen conversion gives a number or the off-screen marker,
// the registries still hold exactly the tree, and the spatial index reports
// only meshes of the tree.

#include "Core/File/XFile.h"
#include "Core/KEType/KEType.h"
#include "Core/XNode/XNode.h"
#include "FuzzCheck.h"
#include "FuzzRenderer.h"
#include "Scene/Component.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"
#include "Scene/Transform.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

namespace
{
using Vec3 = TVector3<float>;

void CollectMeshes(const ke::scene::Object& object, std::unordered_set<const ke::scene::Mesh*>& out)
{
    for (const auto& component : object.GetComponents())
        if (component && component->GetType() == ke::scene::TypeId::Mesh)
            out.insert(static_cast<const ke::scene::Mesh*>(component.get()));
    for (const auto& child : object.GetChildren())
        CollectMeshes(*child, out);
}

void CollectCameras(const ke::scene::Object& object, std::vector<ke::scene::Camera*>& out)
{
    for (const auto& component : object.GetComponents())
        if (component && component->GetType() == ke::scene::TypeId::Camera)
            out.push_back(static_cast<ke::scene::Camera*>(component.get()));
    for (const auto& child : object.GetChildren())
        CollectCameras(*child, out);
}

void CheckCamera(ke::scene::Camera& camera)
{
    for (const Vec3& point : {Vec3{0.0f, 0.0f, -10.0f}, Vec3{0.0f, 0.0f, 10.0f}, Vec3{1e30f, -1e30f, 3.0f}})
    {
        const Vec3 screen = camera.WorldToScreen3f(point);
        const bool offScreen = screen.x == -1.0f && screen.y == -1.0f && screen.z == -1.0f;
        KE_FUZZ_CHECK(offScreen || (!std::isnan(screen.x) && !std::isnan(screen.y) && !std::isnan(screen.z)));
        camera.IsPointVisible(point);
    }
    camera.ScreenToWorldRay({0.5f, 0.5f});
    camera.ScreenToWorldRay({0.0f, 1.0f});
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ke::renderer::Renderer* const renderer = [] {
        ke::renderer::Renderer* made = ke::fuzz::NullRenderer();
        ke::scene::RegisterSceneTypes();
        ke::scene::RegisterScriptTypes();
        KETypeInitNameMaps();
        return made;
    }();
    KE_FUZZ_CHECK(renderer != nullptr);
    // The first eight bytes, when there are so many, are the view size.
    float viewSize[2] = {1920.0f, 1080.0f};
    if (size >= sizeof viewSize)
    {
        std::memcpy(viewSize, data, sizeof viewSize);
        data += sizeof viewSize;
        size -= sizeof viewSize;
    }
    ke::CameraView view;
    ke::scene::ClientScene scene("ClientScene", nullptr, nullptr, nullptr, &view, false, nullptr);
    if (size >= 2 && data[0] == 0x61 && data[1] == 0x02)
    {
        ke::XFile file(data, size);
        try
        {
            scene.XLoad(file);
        }
        catch (const std::runtime_error& error)
        {
            KE_FUZZ_CHECK(ke::fuzz::IsObjectRecordError(error));
            scene.ForceDestroyAllObjects();
            return 0;
        }
    }
    else
    {
        std::string text(reinterpret_cast<const char*>(data), size);
        XNode document;
        if (!document.ParseXML(text.data()))
            return 0;
        XNode* element = document.FindChild("kelvora");
        scene.XSer(element ? *element : document);
    }
    scene.GetRoot()->InitRecursive();
    // Each camera with the projection it was loaded with.
    std::vector<ke::scene::Camera*> cameras;
    CollectCameras(*scene.GetRoot(), cameras);
    for (ke::scene::Camera* camera : cameras)
        CheckCamera(*camera);
    scene.SetViewportSize(viewSize[0], viewSize[1]);
    for (int frame = 0; frame < 2; ++frame)
    {
        scene.OnUpdate();
        scene.FixedUpdate();
        scene.Update();
        scene.LateUpdate();
        renderer->SetViewContext(0, ke::renderer::Context({0, 0, 256, 256}, view.GetWorldMatrix(),
                                                          view.GetProjectionMatrix(), TMatrix4<float>()));
        scene.RenderScene(0);
    }
    // The active one with the projection the view gave it.
    if (const auto camera = scene.GetActiveCamera())
        CheckCamera(*camera);

    const ke::scene::Object& root = *scene.GetRoot();
    KE_FUZZ_CHECK(scene.ObjectRegistrySize() == root.CountObjectsRecursive());
    KE_FUZZ_CHECK(scene.ComponentRegistrySize() == root.CountComponentsRecursive());
    std::unordered_set<const ke::scene::Mesh*> meshes;
    CollectMeshes(root, meshes);
    std::vector<ke::scene::Mesh*> found;
    scene.GetMeshIndex()->QueryBox({{-1e38f, -1e38f, -1e38f}, {1e38f, 1e38f, 1e38f}}, found);
    for (const ke::scene::Mesh* mesh : found)
        KE_FUZZ_CHECK(meshes.count(mesh) == 1);
    scene.ForceDestroyAllObjects();
    return 0;
}
