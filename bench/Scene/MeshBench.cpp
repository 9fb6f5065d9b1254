// The scene's mesh paths next to yardsticks:
// - the mesh octree's frustum and box queries over 100,000 meshes, next to
//   Bullet's btDbvt on the same boxes (collideKDOP with the same six planes,
//   collideTV with the same box);
// - RenderScene of 1,000 visible meshes on the null adapter, next to 1,000
//   direct Renderer::Draw calls of the same buffers, material and matrices;
// - the upload of a dirty 10,000-vertex mesh, next to one
//   VertexStream::UpdateRaw of its bytes into its own stream;
// - the procedural sky's painting of its six faces on the GL adapter (Mesa's
//   llvmpipe; run under xvfb-run), in milliseconds.
// The scene benchmarks read the built-in materials the program ships.

#include "Core/Asset/AssetSourceNames.h"
#include "Core/Asset/Assets.h"
#include "Core/Lua/CoreTypes.h"
#include "Graphics/Adapter.h"
#include "Graphics/GraphicsTypes.h"
#include "Renderer/Context.h"
#include "Renderer/Effect.h"
#include "Renderer/FrustumPlanes.h"
#include "Renderer/Material.h"
#include "Renderer/Objects/VertexBuffers/VertexBuffer.h"
#include "Renderer/RenderTarget.h"
#include "Renderer/Renderer.h"
#include "Renderer/RendererEnums.h"
#include "Scene/Component.h"
#include "Scene/MeshOctree.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"
#include "Scene/SkyboxObject.h"
#include "Scene/Transform.h"

#include <BulletCollision/BroadphaseCollision/btDbvt.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

namespace
{
using ke::scene::Mesh;
using ke::scene::MeshBox;
using ke::scene::MeshOctree;
using Vec3 = TVector3<float>;
using Planes = std::vector<TVector4<float>>;

// The number of query boxes and of frusta; RunQueries wraps its index by it, so both lists must
// hold this many.
constexpr int kQueries = 64;

// 100,000 boxes inside the octree's cube, held by the octree and by a
// btDbvt, with the query boxes and view frusta both answer.
struct Field
{
    // Both trees keep raw pointers to these meshes. Being declared first, the meshes are destroyed
    // last, after the trees.
    std::vector<std::unique_ptr<Mesh>> meshes;
    MeshOctree octree;
    btDbvt dbvt;
    std::vector<MeshBox> queryBoxes;
    std::vector<Planes> frusta;

    Field()
    {
        // The fixed seed gives the same field and queries on every run with the same standard
        // library, which keeps results comparable.
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> pos(-8000.0f, 8000.0f);
        std::uniform_real_distribution<float> size(0.5f, 60.0f);
        for (int i = 0; i < 100000; ++i)
        {
            // Braces evaluate their elements from left to right, so the order of the random draws
            // is fixed. As arguments of a plain function call they could be drawn in another order
            // and give another field.
            const Vec3 min{pos(rng), pos(rng), pos(rng)};
            const MeshBox box{min, {min.x + size(rng), min.y + size(rng), min.z + size(rng)}};
            meshes.push_back(std::make_unique<Mesh>());
            octree.Insert(meshes.back().get(), box);
            // The leaf carries the same mesh pointer the octree got, so both sides report the same
            // kind of result.
            dbvt.insert(btDbvtVolume::FromMM(btVector3(box.min.x, box.min.y, box.min.z),
                                             btVector3(box.max.x, box.max.y, box.max.z)),
                        meshes.back().get());
        }
        // Rebuilds the tree from the top after the last insertion, so the octree is compared with
        // a well-formed tree and not with one shaped by insertion order.
        dbvt.optimizeTopDown();
        for (int q = 0; q < kQueries; ++q)
        {
            const Vec3 min{pos(rng), pos(rng), pos(rng)};
            queryBoxes.push_back({min, min + Vec3{1500.0f, 1500.0f, 1500.0f}});
            const Vec3 eye{pos(rng), pos(rng), pos(rng)};
            const Vec3 target{pos(rng), pos(rng), pos(rng)};
            ke::renderer::FrustumPlanes frustum;
            // Each frustum looks from one random point towards another and ends 3000 units out, so
            // it covers a small part of the 16,000-unit field. The planes are copied out in their
            // own order for both query functions.
            frustum.SetFromMatrices(TMatrix4<float>::LookAt(eye, target, {0.0f, 1.0f, 0.0f}),
                                    TMatrix4<float>::Perspective(60.0f, 1.5f, 0.5f, 3000.0f));
            frusta.emplace_back(frustum.planes.begin(), frustum.planes.end());
        }
    }
};

// Built on the first call, before the caller's timed loop, and then shared by the four query
// benchmarks. The queries must leave it unchanged, or later benchmarks would measure another
// field.
Field& TheField()
{
    static Field field;
    return field;
}

// Bullet calls Process for each leaf that passes the test. The cast back from void* holds because
// the field stores nothing but Mesh pointers as leaf data, and out must be set before the query
// starts.
struct Collect : btDbvt::ICollide
{
    std::vector<Mesh*>* out = nullptr;
    void Process(const btDbvtNode* leaf) override { out->push_back(static_cast<Mesh*>(leaf->data)); }
};

// Runs query(q, out) for the field's queries in turn, one a round, and
// counts the meshes a query reports, to show both sides answer alike.
template <typename Query>
void RunQueries(benchmark::State& state, Query&& query)
{
    // One vector serves all rounds; clear keeps its capacity, so after the first rounds the
    // queries hardly pay for allocation.
    std::vector<Mesh*> out;
    size_t q = 0;
    size_t found = 0;
    for (auto _ : state)
    {
        // Counts the round before, ahead of clearing it, so the last round is still missing when
        // the loop ends and is added below. Rounds of 4, 6 and 5 meshes leave found at 10, then 10
        // + 5 = 15, averaged to 5.
        found += out.size();
        out.clear();
        query(q++ % kQueries, out);
        benchmark::DoNotOptimize(out.data());
    }
    // The average is over the iterations run. Unless their number is a multiple of 64, the first
    // queries weigh a little more, so the averages of two benchmarks may differ slightly even when
    // each query gives equal results.
    state.counters["found"] = benchmark::Counter(double(found + out.size()), benchmark::Counter::kAvgIterations);
}

void BM_OctreeQueryFrustum(benchmark::State& state)
{
    Field& field = TheField();
    RunQueries(state, [&](size_t q, std::vector<Mesh*>& out) { field.octree.QueryFrustum(field.frusta[q], out); });
}
BENCHMARK(BM_OctreeQueryFrustum)->Unit(benchmark::kMicrosecond);

void BM_DbvtCollideKDOP(benchmark::State& state)
{
    Field& field = TheField();
    RunQueries(state, [&](size_t q, std::vector<Mesh*>& out) {
        Collect collect;
        collect.out = &out;
        const Planes& planes = field.frusta[q];
        // The planes are copied into Bullet's types inside the timed query, a small fixed cost on
        // this side.
        btVector3 normals[6];
        btScalar offsets[6];
        for (int i = 0; i < 6; ++i)
        {
            normals[i] = btVector3(planes[i].x, planes[i].y, planes[i].z);
            // collideKDOP rejects a volume that lies wholly where normal . p + offset is negative,
            // so w is passed with its sign unchanged and the normals have to point into the
            // frustum.
            offsets[i] = planes[i].w;
        }
        btDbvt::collideKDOP(field.dbvt.m_root, normals, offsets, 6, collect);
    });
}
BENCHMARK(BM_DbvtCollideKDOP)->Unit(benchmark::kMicrosecond);

void BM_OctreeQueryBox(benchmark::State& state)
{
    Field& field = TheField();
    RunQueries(state, [&](size_t q, std::vector<Mesh*>& out) { field.octree.QueryBox(field.queryBoxes[q], out); });
}
BENCHMARK(BM_OctreeQueryBox)->Unit(benchmark::kMicrosecond);

void BM_DbvtCollideTV(benchmark::State& state)
{
    Field& field = TheField();
    RunQueries(state, [&](size_t q, std::vector<Mesh*>& out) {
        Collect collect;
        collect.out = &out;
        const MeshBox& box = field.queryBoxes[q];
        field.dbvt.collideTV(field.dbvt.m_root,
                             btDbvtVolume::FromMM(btVector3(box.min.x, box.min.y, box.min.z),
                                                  btVector3(box.max.x, box.max.y, box.max.z)),
                             collect);
    });
}
BENCHMARK(BM_DbvtCollideTV)->Unit(benchmark::kMicrosecond);

// A renderer on an adapter of the given type, the built-in assets, one view
// at the origin looking along -z into a 256 x 256 target, and a scene.
class Stage
{
public:
    // The renderer comes first, since the target and the view are made through it, and it is made
    // global before the assets and the scene are set up. The view goes into slot 0, the one the
    // benchmarks pass to RenderScene.
    explicit Stage(ke::graphics::AdapterType type)
    {
        // Several stages are built in one process, one after another, while the registrations run
        // for the first alone.
        static const bool registered = [] {
            RegisterCoreTypes();
            ke::scene::RegisterSceneTypes();
            ke::scene::RegisterScriptTypes();
            ke::graphics::RegisterGraphicsTypes();
            ke::renderer::RegisterRendererTypes();
            return true;
        }();
        (void)registered;
        ke::graphics::AdapterDesc desc;
        desc.type = type;
        desc.options.debugLevel = 0;
        renderer = ke::renderer::Renderer::Create(desc, std::filesystem::temp_directory_path().string(), nullptr,
                                                  nullptr);
        ke::renderer::SetRenderer(renderer.get());
        ke::Assets::AddSource(KE_DATA_FOLDER, ke::kAppDataSource, false, false, true, true);
        target = renderer->CreateRenderTarget("bench", 3, 256, 256, 1, {ke::PixelFormat::RGBA8888});
        renderer->SetRenderTarget(target->layerTargets[0].Get());
        renderer->SetViewContext(0, ke::renderer::Context({0, 0, 256, 256}, TMatrix4<float>(),
                                                          TMatrix4<float>::Perspective(60.0f, 1.0f, 0.5f, 2000.0f),
                                                          TMatrix4<float>()));
        scene = std::make_unique<ke::scene::Scene>("ClientScene", nullptr, nullptr, nullptr, nullptr, false, nullptr);
    }
    // Takes things down in the reverse order of use: the scene while its renderer still exists,
    // then the target, unbound before its pipeline states are released, then the assets and the
    // effects' shaders. The global pointer is cleared at the end, before the renderer itself goes
    // with the members.
    ~Stage()
    {
        scene->ForceDestroyAllObjects();
        scene.reset();
        renderer->SetRenderTarget(nullptr);
        renderer->ReleasePipelineStates(target->layerTargets[0].Get());
        renderer->RemoveRenderTarget(target);
        target.reset();
        ke::asset::detail::ResetDatabase();
        ke::renderer::ReleaseLoadedEffectShaders();
        renderer->ReleaseShaderConstantProvider();
        ke::renderer::SetRenderer(nullptr);
    }
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    // Returns a mesh attached to the scene, with its geometry still in the builder; nothing here
    // uploads it. A caller must drop the returned pointer before the stage is destroyed, which
    // declaring it after the stage ensures.
    std::shared_ptr<Mesh> AddMesh(const Vec3& at, int vertices)
    {
        auto object = scene->CreateObject(nullptr, "Mesh");
        object->GetTransform()->SetLocalPosition(at);
        auto mesh = scene->AddMeshComponent(object.get());
        scene->AttachMesh(mesh);
        mesh->material = ke::AssetLink(ke::Assets::GetAssetByOldId("skybox_material_proc.Material"));
        mesh->Edited();
        // Three vertices give (-1, 0), (0, 1) and (1, 0), one upright triangle. Larger counts
        // repeat the same few positions, which is enough where only the amount of data matters.
        for (int i = 0; i < vertices; ++i)
            mesh->dataBuilder.AddVertex({float(i % 3) - 1.0f, float(i % 2), 0.0f});
        // Only whole triangles are added: 10,000 vertices give 3,333 of them, and the last vertex
        // is uploaded but not indexed.
        for (int i = 0; i + 2 < vertices; i += 3)
            mesh->dataBuilder.AddIndex(i, i + 1, i + 2);
        return mesh;
    }

    // Declared first so that it is destroyed last, after the target and the scene.
    std::unique_ptr<ke::renderer::Renderer> renderer;
    std::shared_ptr<ke::renderer::RenderTarget> target;
    std::unique_ptr<ke::scene::Scene> scene;
};

// 1,000 triangles on a grid 50 units ahead, all in view.
std::vector<std::shared_ptr<Mesh>> ThousandInView(Stage& stage)
{
    std::vector<std::shared_ptr<Mesh>> meshes;
    // 40 columns by 25 rows. With the triangles' own size they span x from -21 to 20 and y from
    // -12 to 13, while a 60 degree view reaches about 28.9 units to each side at distance 50.
    for (int i = 0; i < 1000; ++i)
        meshes.push_back(stage.AddMesh({float(i % 40) - 20.0f, float(i / 40) - 12.0f, -50.0f}, 3));
    return meshes;
}

void BM_RenderScene1000Meshes(benchmark::State& state)
{
    Stage stage(ke::graphics::AdapterType::Null);
    const auto meshes = ThousandInView(stage);
    // This untimed pass takes the work of the first rendering, such as uploading the new meshes,
    // out of the measurement.
    stage.scene->RenderScene(0);
    for (auto _ : state)
        stage.scene->RenderScene(0);
}
BENCHMARK(BM_RenderScene1000Meshes)->Unit(benchmark::kMicrosecond);

void BM_Draw1000Direct(benchmark::State& state)
{
    Stage stage(ke::graphics::AdapterType::Null);
    const auto meshes = ThousandInView(stage);
    // Renders once before the draw views are read, so that the meshes have been through the
    // scene's own path and the direct draws use the same buffers.
    stage.scene->RenderScene(0);
    // Holds all that a direct draw needs, gathered before timing, so the loop measures Draw
    // without the scene's culling and lookups. The meshes vector stays in scope and keeps the
    // sources of these views alive.
    struct Item
    {
        ke::renderer::VertexBufferView view;
        uint32_t count = 0;
        ke::renderer::Material* material = nullptr;
        TMatrix4<float> world;
    };
    std::vector<Item> items(meshes.size());
    for (size_t i = 0; i < meshes.size(); ++i)
    {
        meshes[i]->GetDrawView(items[i].view, items[i].count);
        items[i].material = meshes[i]->GetRenderMaterial();
        items[i].world = meshes[i]->GetObject()->GetTransform()->GetWorldMatrix();
    }
    for (auto _ : state)
        for (const Item& item : items)
        {
            ke::graphics::DrawCommand command;
            command.count = static_cast<int32_t>(item.count);
            command.instanceCount = 1;
            stage.renderer->Draw(item.view, item.material, command, item.world);
        }
}
BENCHMARK(BM_Draw1000Direct)->Unit(benchmark::kMicrosecond);

void BM_DirtyMeshUpload10000Vertices(benchmark::State& state)
{
    Stage stage(ke::graphics::AdapterType::Null);
    const auto mesh = stage.AddMesh({0.0f, 0.0f, -50.0f}, 10000);
    // The first upload is left out of the time, so the loop measures refilling a mesh of unchanged
    // size.
    mesh->Upload();
    for (auto _ : state)
    {
        // Marks the mesh as changed again after the last upload; without it the following rounds
        // would have no edit to upload.
        mesh->Edited();
        benchmark::DoNotOptimize(mesh->Upload());
    }
}
BENCHMARK(BM_DirtyMeshUpload10000Vertices)->Unit(benchmark::kMicrosecond);

void BM_VertexStreamUpdateRaw10000Vertices(benchmark::State& state)
{
    Stage stage(ke::graphics::AdapterType::Null);
    const auto mesh = stage.AddMesh({0.0f, 0.0f, -50.0f}, 10000);
    mesh->Upload();
    // The reference points into the mesh's own vertex buffer, so the mesh must stay alive and must
    // not be edited or uploaded again during the loop.
    ke::renderer::VertexStream& stream = *mesh->GetVertexBuffer()->dataStreams[0];
    // The mesh's upload left the stream holding exactly its vertices.
    const std::vector<uint8_t> bytes(stream.capacity, 7);
    // The bytes fill the stream exactly, so the write needs no growth and the last argument
    // forbids it.
    for (auto _ : state)
        benchmark::DoNotOptimize(stream.UpdateRaw(0, bytes.data(), bytes.size(), false));
}
BENCHMARK(BM_VertexStreamUpdateRaw10000Vertices)->Unit(benchmark::kMicrosecond);

void BM_ProceduralSkyPaintingGL(benchmark::State& state)
{
    Stage stage(ke::graphics::AdapterType::GL);
    auto sky = stage.scene->AddSkyComponent(stage.scene->CreateObject(nullptr, "Sky").get());
    sky->Attach();
    sky->SetProcedural(true);
    // The first painting, with whatever it has to set up, is done before timing.
    sky->Render({});
    ke::scene::SkyParams params = sky->GetParams();
    for (auto _ : state)
    {
        // Every round must differ from the one before, or there would be no new sky to paint. The
        // altitude climbs by 1 and falls back once past 40: 39, 40, 41, 20, 21.
        params.sunAltitude = params.sunAltitude > 40.0f ? 20.0f : params.sunAltitude + 1.0f;
        sky->SetParams(params);
        // Painting ends by waiting for the adapter.
        sky->Render({});
    }
}
// The count is fixed at five paintings, so the library does not repeat the benchmark to reach its
// minimum time.
BENCHMARK(BM_ProceduralSkyPaintingGL)->Unit(benchmark::kMillisecond)->Iterations(5);
} // namespace
