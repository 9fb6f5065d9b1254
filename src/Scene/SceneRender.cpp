// The scene's draw step: frustum culling through the mesh index, uploads of
// changed meshes, the sorted draws and the one sky.

#include "Core/System/KELog.h"
#include "Core/System/Log.h"
#include "Renderer/FrustumPlanes.h"
#include "Renderer/Objects/VertexBuffers/VertexBuffer.h"
#include "Renderer/Renderer.h"
#include "Scene/Component.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/Transform.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace ke::scene
{
namespace
{
// Depth first from the root: an object's own skies before its children's.
Sky* FirstQualifyingSky(const Object& object)
{
    for (const auto& component : object.GetComponents())
        if (component && component->GetType() == TypeId::Sky)
            if (auto& sky = static_cast<Sky&>(*component);
                sky.render && sky.GetObject() && sky.GetObject()->IsActiveInHierarchy())
                return &sky;
    // An inactive object does not end the search below it: its children are still visited, and a
    // sky found there is judged by its own object's IsActiveInHierarchy.
    for (const auto& child : object.GetChildren())
        if (Sky* sky = FirstQualifyingSky(*child))
            return sky;
    return nullptr;
}
} // namespace

// Draws in a fixed order: the hooks' PreRender, the sorted meshes, one sky, the hooks' Render.
// view is an index into the top entry of the renderer's context stack; when it is out of range no
// planes are set here, while the hooks and the sky still run.
void Scene::RenderScene(int view)
{
    KELog& log = KELog::Get();
    renderer::Renderer* renderer = renderer::GetRenderer();
    std::vector<TVector4<float>> planes;
    RenderParams params;
    for (Component* hook : renderHooks)
        hook->PreRender(params);
    if (renderer && !renderer->contextStack.empty() && view >= 0 &&
        static_cast<size_t>(view) < renderer->contextStack.back().size())
    {
        const renderer::Context& context = renderer->contextStack.back()[static_cast<size_t>(view)];
        renderer::FrustumPlanes frustum;
        frustum.SetFromMatrices(context.eyeInv, context.projPersp);
        planes.assign(frustum.planes.begin(), frustum.planes.end());
        // This is a raw pointer into the local vector, and the hooks and the sky receive it
        // through params, so planes must not be resized from here to the end of the method.
        params.frustumPlanes = planes.data();
    }
    FlushInvalidatedMeshes();

    std::vector<Mesh*> visible;
    if (m_meshIndex && params.frustumPlanes)
        m_meshIndex->QueryFrustum(planes, visible);
    // Counts what the index returned; the value logged as rendered is taken after the filters
    // below, so the difference is the number of meshes skipped in this call.
    log.SetValue("Scene Render/Visible Meshes", static_cast<float>(visible.size()));

    std::vector<DrawItem> items;
    // Parallel to items: what each draw reads.
    std::vector<std::pair<renderer::VertexBufferView, uint32_t>> draws;
    std::vector<uint32_t> order;
    for (Mesh* mesh : visible)
    {
        // The draw loop calls item.mesh->GetObject()->GetTransform() without a check, so a mesh
        // without an object has to be dropped here.
        if (mesh->IsDestroyed() || !mesh->GetObject() || !mesh->IsActiveInHierarchy())
            continue;
        if (!mesh->Upload())
        {
            if (mesh->TakeSkipWarning())
                KE_LOG_WARN("Skipped rendering {} because its mesh failed to upload to GPU",
                            mesh->GetObject()->GetName());
            continue;
        }
        renderer::VertexBufferView drawView;
        uint32_t count = 0;
        if (!mesh->GetDrawView(drawView, count))
            continue;
        // Sorting moves positions and leaves items and draws parallel. If order becomes 2, 0, 1,
        // the loop draws items[2] with draws[2], then 0, then 1.
        order.push_back(static_cast<uint32_t>(items.size()));
        items.push_back({mesh->GetRenderMaterial(), mesh->drawOrderMajor, mesh->drawOrderMinor, mesh});
        draws.emplace_back(std::move(drawView), count);
    }
    for (Component* hook : renderHooks)
        if (DrawItem item{}; hook->CollectRenderItem(item, params))
        {
            items.push_back(item);
            // The empty entry keeps draws as long as items, so a position means the same in both.
            draws.emplace_back();
        }
    // Major order decides first, then minor, then the material's address, which puts draws that
    // share a material side by side within one order. (0, 5) comes before (1, 0), and (1, 0)
    // before (1, 2). std::less gives a valid order for unrelated pointers, which a plain < does
    // not promise. Items equal in all three keys may come out in either order.
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        const DrawItem& x = items[a];
        const DrawItem& y = items[b];
        if (x.drawOrderMajor != y.drawOrderMajor)
            return x.drawOrderMajor < y.drawOrderMajor;
        if (x.drawOrderMinor != y.drawOrderMinor)
            return x.drawOrderMinor < y.drawOrderMinor;
        return std::less<const renderer::Material*>()(x.material, y.material);
    });
    log.SetValue("Scene Render/Rendered Meshes", static_cast<float>(order.size()));
    for (Component* hook : renderHooks)
        hook->PreDraw(params);

    for (uint32_t position : order)
    {
        const DrawItem& item = items[position];
        const auto& [drawView, count] = draws[position];
        const Transform* transform = item.mesh->GetObject()->GetTransform();
        const TMatrix4<float> world = transform ? transform->GetWorldMatrix() : TMatrix4<float>();
        graphics::DrawCommand command;
        command.count = static_cast<int32_t>(count);
        command.instanceCount = 1;
        renderer->Draw(drawView, const_cast<renderer::Material*>(item.material), command, world);
    }

    if (m_root)
        if (Sky* sky = FirstQualifyingSky(*m_root))
            sky->Render(params);
    for (Component* hook : renderHooks)
        hook->Render(params);
}
} // namespace ke::scene
