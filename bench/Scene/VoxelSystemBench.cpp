// The client's voxel-system step, once per frame: 1,000 VoxelData objects
// push their flags into their renderer entities, half of them their
// transforms too (the others take the server's). Reported per frame.

#include "Scene/Component.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/Transform.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{
struct EntityTable : ke::scene::IVoxelWorld
{
    ke::scene::VoxelEntity* FindEntity(int32_t id) override
    {
        return id >= 0 && static_cast<size_t>(id) < entities.size() ? &entities[id] : nullptr;
    }
    void SetEntityTransform(int32_t id, const ke::scene::Mat4& transform) override
    {
        transforms[static_cast<size_t>(id)] = transform;
    }
    std::vector<ke::scene::VoxelEntity> entities;
    std::vector<ke::scene::Mat4> transforms;
};

void BM_UpdateVoxelSystem1000(benchmark::State& state)
{
    constexpr int kObjects = 1000;
    ke::scene::ClientScene client("ClientScene", nullptr, nullptr, nullptr, nullptr, false, nullptr);
    EntityTable world;
    world.entities.resize(kObjects);
    world.transforms.resize(kObjects);
    client.SetVoxelScene(&world);
    std::vector<std::shared_ptr<ke::scene::Object>> objects;
    for (int i = 0; i < kObjects; ++i)
    {
        auto object = client.CreateObject(nullptr, "Crate");
        object->mEntityId = i;
        object->GetTransform()->SetLocalPosition({static_cast<float>(i), 1.0f, 2.0f});
        client.AddVoxelDataComponent(object.get(), false)->receiveTransform = (i % 2) == 0;
        objects.push_back(object);
    }
    for (auto _ : state)
    {
        client.SyncVoxelEntities();
        benchmark::DoNotOptimize(world.entities.data());
    }
    for (const auto& object : objects)
        object->mEntityId = -1;
    client.ForceDestroyAllObjects();
}
BENCHMARK(BM_UpdateVoxelSystem1000)->Unit(benchmark::kMicrosecond);
} // namespace
