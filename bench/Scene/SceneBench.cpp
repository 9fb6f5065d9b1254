// The scene's hot paths next to yardsticks: a 10,000-object scene file
// loaded and saved, next to pugixml on the same text (the loads also in
// turn, one of each per iteration); world matrices of 10,000 objects after
// their top object moved, next to GLM doing the same products; cloning
// 1,000 objects; the pass list over 1,000 scripts; MarkChanged over 10,000
// descendants; scene files of 20k, 80k and 320k objects loaded and torn
// down, each teardown beside the load of its size.

#include "Scene/Scene.h"
#include "Scene/Script.h"
#include "Support/Ratio.h"

#include <benchmark/benchmark.h>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <pugixml.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using ke::scene::Object;
using ke::scene::Scene;

// A top object with `branches` children of `leaves` children each, all saved.
std::shared_ptr<Object> Build(Scene& scene, int branches, int leaves)
{
    // The tree holds 1 + branches + branches * leaves objects: Build(scene, 10, 99) makes 1 + 10 +
    // 990 = 1,001. Only the top is returned; callers reach the rest through it or through the
    // scene.
    auto top = scene.CreateObject(nullptr, "Top");
    top->SetSaved(true);
    for (int b = 0; b < branches; ++b)
    {
        auto branch = scene.CreateObject(top.get(), "Branch");
        branch->SetSaved(true);
        // Each branch gets its own offset and its own turn about y, and the leaves below differ in
        // y, so world matrices differ across the tree. BM_GlmWorldMatrices builds the same layout
        // by hand; a change here has to be made there too.
        branch->GetTransform()->SetLocalPosition({float(b), 0, 0});
        branch->GetTransform()->SetLocalEulerAngles({0, float(b), 0});
        for (int l = 0; l < leaves; ++l)
        {
            auto leaf = scene.CreateObject(branch.get(), "Leaf");
            leaf->SetSaved(true);
            leaf->GetTransform()->SetLocalPosition({0, float(l), 1});
        }
    }
    return top;
}

// The file is written once per process, inside the initializer of the static, and later calls only
// hand back the path. Benchmarks call this before their loop, so that the first call's build and
// save are not timed.
std::string ScenePath()
{
    static const std::string path = [] {
        const std::string file = (std::filesystem::temp_directory_path() / "kelvora-bench-10k.keScene").string();
        Scene scene("ServerScene", nullptr, nullptr, nullptr, nullptr, true, nullptr);
        Build(scene, 100, 99); // 1 + 100 + 9,900 = 10,001 objects
        scene.SaveToFile(file, false);
        scene.ForceDestroyAllObjects();
        return file;
    }();
    return path;
}

// Opened as binary, so that the text has the file's exact bytes. A file that cannot be opened
// gives an empty string, as there is nothing to insert.
std::string ReadAll(const std::string& path)
{
    std::ifstream stream(path, std::ios::binary);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

// One scene serves all iterations, so its construction is not timed. From the second iteration on,
// LoadFromFile meets a scene that has already been through a load, and what it does about that
// counts in the time. It is handed a path, while the pugixml load gets text already in memory.
void BM_SceneFileLoad(benchmark::State& state)
{
    const std::string path = ScenePath();
    Scene scene("ServerScene", nullptr, nullptr, nullptr, nullptr, true, nullptr);
    for (auto _ : state)
        benchmark::DoNotOptimize(scene.LoadFromFile(path));
    scene.ForceDestroyAllObjects();
}
BENCHMARK(BM_SceneFileLoad)->Unit(benchmark::kMillisecond);

// A scene file of about `objects` objects: a top object with 10 branches of
// equal leaves, made once per size.
std::string SizedScenePath(int objects)
{
    static std::map<int, std::string> paths;
    // A size asked for the first time gets an empty string from operator[], which marks its file
    // as not yet written.
    std::string& path = paths[objects];
    if (path.empty())
    {
        path = (std::filesystem::temp_directory_path() / ("kelvora-bench-" + std::to_string(objects) + ".keScene"))
                   .string();
        Scene scene("ServerScene", nullptr, nullptr, nullptr, nullptr, true, nullptr);
        // For 20,000 objects this gives 20,000 / 10 - 1 = 1,999 leaves per branch, so 1 + 10 +
        // 19,990 = 20,001 objects.
        Build(scene, 10, objects / 10 - 1);
        scene.SaveToFile(path, false);
        scene.ForceDestroyAllObjects();
    }
    return path;
}

// Unlike BM_SceneFileLoad, every iteration loads into a new scene. Constructing it is timed with
// the load, and so is its destructor, which runs after ResumeTiming but finds the objects already
// destroyed.
void BM_SceneLoadSized(benchmark::State& state)
{
    const std::string path = SizedScenePath(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        Scene scene("ServerScene", nullptr, nullptr, nullptr, nullptr, true, nullptr);
        benchmark::DoNotOptimize(scene.LoadFromFile(path));
        state.PauseTiming();
        scene.ForceDestroyAllObjects();
        state.ResumeTiming();
    }
}
// One iteration per size keeps the library from repeating these long loads to fill its minimum
// time.
BENCHMARK(BM_SceneLoadSized)->Arg(20000)->Arg(80000)->Arg(320000)->Unit(benchmark::kMillisecond)->Iterations(1);

// The mirror of BM_SceneLoadSized: construction and load run with the clock stopped, and the
// destruction of the objects is timed.
void BM_SceneTeardownSized(benchmark::State& state)
{
    const std::string path = SizedScenePath(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        state.PauseTiming();
        Scene scene("ServerScene", nullptr, nullptr, nullptr, nullptr, true, nullptr);
        scene.LoadFromFile(path);
        state.ResumeTiming();
        scene.ForceDestroyAllObjects();
    }
}
// The same sizes as the loads, so the rows pair up. Each is four times the one before, so a
// teardown of linear cost should take about four times as long from row to row.
BENCHMARK(BM_SceneTeardownSized)->Arg(20000)->Arg(80000)->Arg(320000)->Unit(benchmark::kMillisecond)->Iterations(1);

// load_buffer parses a private copy of the text, so the same string can be used again each time.
// The document is local, so freeing its tree is part of every timed call.
void LoadWithPugixml(const std::string& text)
{
    pugi::xml_document document;
    benchmark::DoNotOptimize(document.load_buffer(text.data(), text.size()));
}

void BM_PugixmlLoad(benchmark::State& state)
{
    const std::string text = ReadAll(ScenePath());
    for (auto _ : state)
        LoadWithPugixml(text);
}
BENCHMARK(BM_PugixmlLoad)->Unit(benchmark::kMillisecond);

// The two loads above in turn, each timed after an untimed one of its own
// kind: pugixml's load runs about a tenth slower right after a scene load.
// "pugixml_over_scene" is pugixml's time over the scene's.
void BM_SceneFileLoadNextToPugixml(benchmark::State& state)
{
    const std::string path = ScenePath();
    const std::string text = ReadAll(path);
    Scene scene("ServerScene", nullptr, nullptr, nullptr, nullptr, true, nullptr);
    ke::bench::Ratio(
        state, "pugixml_over_scene", [&] { benchmark::DoNotOptimize(scene.LoadFromFile(path)); },
        [&] { LoadWithPugixml(text); }, ke::bench::RatioOrder::AfterItsOwnKind);
    scene.ForceDestroyAllObjects();
}
BENCHMARK(BM_SceneFileLoadNextToPugixml)->Unit(benchmark::kMillisecond);

void BM_SceneFileSave(benchmark::State& state)
{
    Scene scene("ServerScene", nullptr, nullptr, nullptr, nullptr, true, nullptr);
    scene.LoadFromFile(ScenePath());
    // A file of its own, so that saving does not overwrite the one the load benchmarks read.
    const std::string out = ScenePath() + ".out";
    for (auto _ : state)
        benchmark::DoNotOptimize(scene.SaveToFile(out, false));
    scene.ForceDestroyAllObjects();
}
BENCHMARK(BM_SceneFileSave)->Unit(benchmark::kMillisecond);

// The document is parsed once before the loop, so only writing it out is timed, as in
// BM_SceneFileSave.
void BM_PugixmlSave(benchmark::State& state)
{
    const std::string text = ReadAll(ScenePath());
    pugi::xml_document document;
    document.load_buffer(text.data(), text.size());
    const std::string out = ScenePath() + ".pugi";
    for (auto _ : state)
        benchmark::DoNotOptimize(document.save_file(out.c_str()));
}
BENCHMARK(BM_PugixmlSave)->Unit(benchmark::kMillisecond);

void BM_WorldMatricesAfterMove(benchmark::State& state)
{
    Scene scene("ServerScene", nullptr, nullptr, nullptr, nullptr, true, nullptr);
    auto top = Build(scene, 100, 99);
    std::vector<std::shared_ptr<Object>> all;
    // Collected before the loop, so that walking the tree is not timed. Build puts 100 + 9,900 =
    // 10,000 objects below the top.
    top->GetAllDescendants(all);
    float x = 0;
    for (auto _ : state)
    {
        // x grows with every pass, so the top gets a new position each time and the matrices below
        // it have to follow.
        top->GetTransform()->SetLocalPosition({x += 1, 0, 0});
        for (const auto& object : all)
            benchmark::DoNotOptimize(object->GetTransform()->GetWorldMatrix());
    }
    scene.ForceDestroyAllObjects();
}
BENCHMARK(BM_WorldMatricesAfterMove)->Unit(benchmark::kMillisecond);

void BM_GlmWorldMatrices(benchmark::State& state)
{
    // world has a slot for each object below the top: 100 * (1 + 99) = 10,000. The top's own
    // matrix is not stored.
    std::vector<glm::mat4> branchLocal(100), leafLocal(9900), world(10000);
    for (int b = 0; b < 100; ++b)
        branchLocal[b] = glm::translate(glm::mat4(1), glm::vec3(b, 0, 0)) *
                         glm::mat4_cast(glm::quat(glm::vec3(0, glm::radians(float(b)), 0)));
    // Leaves lie in one array, 99 per branch. Leaf 150 is leaf 150 % 99 = 51 of branch 1, which
    // the loop below finds again at 1 * 99 + 51.
    for (int l = 0; l < 9900; ++l)
        leafLocal[l] = glm::translate(glm::mat4(1), glm::vec3(0, float(l % 99), 1));
    float x = 0;
    for (auto _ : state)
    {
        const glm::mat4 top = glm::translate(glm::mat4(1), glm::vec3(x += 1, 0, 0));
        size_t next = 0;
        for (int b = 0; b < 100; ++b)
        {
            const glm::mat4 branch = top * branchLocal[b];
            world[next++] = branch;
            for (int l = 0; l < 99; ++l)
                world[next++] = branch * leafLocal[b * 99 + l];
        }
        benchmark::DoNotOptimize(world.data());
    }
}
BENCHMARK(BM_GlmWorldMatrices)->Unit(benchmark::kMillisecond);

// Each copy is destroyed with the clock stopped, so that copies do not pile up in the scene and
// the time is that of CloneObject. The shared pointer keeps the copy alive through DestroyObject
// and is released after timing resumes.
void BM_Clone1000(benchmark::State& state)
{
    Scene scene("ServerScene", nullptr, nullptr, nullptr, nullptr, true, nullptr);
    auto top = Build(scene, 10, 99); // 1,001 objects
    for (auto _ : state)
    {
        auto copy = scene.CloneObject(top.get(), nullptr, "", false, false);
        state.PauseTiming();
        scene.DestroyObject(copy.get());
        state.ResumeTiming();
    }
    scene.ForceDestroyAllObjects();
}
BENCHMARK(BM_Clone1000)->Unit(benchmark::kMillisecond);

void BM_PassList1000Scripts(benchmark::State& state)
{
    Scene scene("ServerScene", nullptr, nullptr, nullptr, nullptr, true, nullptr);
    auto top = Build(scene, 10, 99);
    std::vector<std::shared_ptr<Object>> all;
    top->GetAllDescendants(all);
    int priority = 0;
    // Priorities run from -6 to 6 in mixed order: the first scripts get -6, -4, -2, 0, 2, 4, 6,
    // -5. With 13 values for 1,000 scripts, about 77 share each one, so the list has many ties to
    // order.
    for (size_t i = 0; i < 1000 && i < all.size(); ++i)
        scene.AddScriptComponent(all[i].get())->priority = (priority++ * 7919) % 13 - 6;
    for (auto _ : state)
        benchmark::DoNotOptimize(scene.CollectScriptsByPriority());
    scene.ForceDestroyAllObjects();
}
BENCHMARK(BM_PassList1000Scripts)->Unit(benchmark::kMicrosecond);

void BM_MarkChanged10k(benchmark::State& state)
{
    Scene scene("ServerScene", nullptr, nullptr, nullptr, nullptr, true, nullptr);
    auto top = Build(scene, 100, 99);
    // Nothing reads a world matrix between calls, so from the second call on the tree has just
    // been marked by the one before.
    for (auto _ : state)
        top->GetTransform()->MarkChanged();
    scene.ForceDestroyAllObjects();
}
BENCHMARK(BM_MarkChanged10k)->Unit(benchmark::kMicrosecond);
} // namespace
