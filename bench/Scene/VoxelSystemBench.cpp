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
// Plain fields behind the renderer's interface, so the benchmark times the client's side of the
// step and no real renderer work.
struct Entity : ke::scene::IRendEntity
{
    uint32_t GetIndex() const override { return index; }
    void SetActive(bool on) override { active = on; }
    void SetSelected(bool on) override { selected = on; }
    void SetReceiveTransform(bool on) override { receiveTransform = on; }
    bool GetReceiveTransform() const override { return receiveTransform; }
    uint32_t index = 0;
    bool active = false;
    bool selected = false;
    bool receiveTransform = false;
};

// Entities and transforms are parallel arrays under one index. Both have to be sized before the
// first sync, as SetRendEntityTransform writes straight into its slot.
struct EntityTable : ke::scene::IVoxelWorld
{
    // With 1,000 entities, ids 0 to 999 find one, while -1 or 1000 gives null. The pointer goes
    // into the vector, so it holds only until entities is resized.
    ke::scene::IRendEntity* GetRendEntityByServerIndex(int32_t id) override
    {
        return id >= 0 && static_cast<size_t>(id) < entities.size() ? &entities[id] : nullptr;
    }
    int SetRendEntityTransform(int32_t index, const ke::scene::Mat4& transform) override
    {
        transforms[static_cast<size_t>(index)] = transform;
        return 0;
    }
    std::vector<Entity> entities;
    std::vector<ke::scene::Mat4> transforms;
};

void BM_SyncVoxelEntities1000(benchmark::State& state)
{
    constexpr int kObjects = 1000;
    ke::scene::ClientScene client("ClientScene", nullptr, nullptr, nullptr, nullptr, false, nullptr);
    EntityTable world;
    world.entities.resize(kObjects);
    // Each entity's index equals its slot, so a transform set by that index lands beside its
    // entity.
    for (int i = 0; i < kObjects; ++i)
        world.entities[static_cast<size_t>(i)].index = static_cast<uint32_t>(i);
    world.transforms.resize(kObjects);
    client.SetVoxelScene(&world);
    std::vector<std::shared_ptr<ke::scene::Object>> objects;
    for (int i = 0; i < kObjects; ++i)
    {
        auto object = client.CreateObject(nullptr, "Crate");
        // Ties object i to entities[i] through the lookup by server index.
        object->mEntityId = i;
        object->GetTransform()->SetLocalPosition({static_cast<float>(i), 1.0f, 2.0f});
        // Even objects have receiveTransform set and odd ones do not, which splits the 1,000 into
        // 500 and 500.
        client.AddVoxelDataComponent(object.get(), false)->receiveTransform = (i % 2) == 0;
        objects.push_back(object);
    }
    for (auto _ : state)
    {
        client.SyncVoxelEntities();
        benchmark::DoNotOptimize(world.entities.data());
    }
    // The objects let go of their entities before they are destroyed. Both steps have to come
    // while world exists: it is declared after client, so it goes out of scope first.
    for (const auto& object : objects)
        object->mEntityId = -1;
    client.ForceDestroyAllObjects();
}
BENCHMARK(BM_SyncVoxelEntities1000)->Unit(benchmark::kMicrosecond);
} // namespace
