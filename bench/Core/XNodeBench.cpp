// Load and save speed of the tree's XML and JSON forms on a generated scene
// of 20 MB of JSON text, next to RapidXML's and RapidJSON's own parse
// (and RapidJSON's own write) of the same texts. Throughput is in bytes of
// text per second.
//
// The peers' times depend on what ran before them in the process: glibc's
// malloc moves its thresholds for handing memory back to the system as it
// sees large blocks freed, and a peer that gets its pages back from the
// kernel every run takes up to three times as long. For figures that do not
// depend on the order, run each benchmark in a process of its own with the
// thresholds fixed:
//   GLIBC_TUNABLES=glibc.malloc.mmap_threshold=67108864:glibc.malloc.trim_threshold=1073741824

#include "Core/XNode/XNode.h"
#include "Core/XNode/XNodeInternal.h"

#include <benchmark/benchmark.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <rapidxml/rapidxml.hpp>

#include <cstdint>
#include <memory>
#include <random>
#include <string>

namespace
{
constexpr size_t kTargetJsonBytes = 20'000'000;

// A scene as a saver builds it: objects with an id and type attribute, a
// name, a position of three doubles, flags, counters and a short tag list.
void AddObject(XNode& scene, int64_t id, std::mt19937_64& random)
{
    std::uniform_real_distribution<double> coordinate(-1000.0, 1000.0);
    XNode& object = scene.AddChild("Object");
    object.SetAttribute("type", "Entity");
    object.SetAttribute("id", std::to_string(id));
    object.AddChild("Name").SetValueText("object " + std::to_string(id) + " & co");
    XNode& position = object.AddChild("Position");
    for (const char* axis : {"x", "y", "z"})
        position.AddChild(axis).value.SetDouble(coordinate(random));
    object.AddChild("Scale").value.SetDouble(1.5);
    object.AddChild("Visible").value.SetBool(id % 3 != 0);
    object.AddChild("Layer").value.SetInt64(id % 17);
    object.AddChild("Seed").value.SetInt64(static_cast<int64_t>(random() >> 1));
    XNode& tags = object.AddChild("Tags");
    tags.value.SetArray();
    for (const char* tag : {"static", "lit", "collides"})
        tags.AddArrayItem().SetValueText(tag);
}

struct Documents
{
    XNode tree;
    std::string xml;
    std::string json;
};

const Documents& Sample()
{
    static const std::unique_ptr<Documents> documents = [] {
        auto made = std::make_unique<Documents>();
        std::mt19937_64 random(20240611);
        XNode& scene = made->tree.AddChild("Scene");
        scene.SetAttribute("type", "Scene");
        // A first batch tells the size of one object's text.
        constexpr int64_t kFirstBatch = 1000;
        int64_t id = 0;
        while (id < kFirstBatch)
            AddObject(scene, id++, random);
        const int64_t total =
            kFirstBatch * static_cast<int64_t>(kTargetJsonBytes) / static_cast<int64_t>(made->tree.ToJSONString(false).size());
        while (id < total)
            AddObject(scene, id++, random);
        made->xml = ke::xnode::detail::BuildXmlText(made->tree, "");
        made->json = made->tree.ToJSONString(false);
        return made;
    }();
    return *documents;
}

void SetThroughput(benchmark::State& state, const std::string& text)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}

void BM_XmlLoad(benchmark::State& state)
{
    const std::string& xml = Sample().xml;
    for (auto _ : state)
    {
        XNode tree;
        if (!tree.LoadXMLFileStr(xml, ""))
            state.SkipWithError("the XML text did not load");
        benchmark::DoNotOptimize(tree.children.data());
    }
    SetThroughput(state, xml);
}
BENCHMARK(BM_XmlLoad)->Unit(benchmark::kMillisecond);

// The load alone, the tree freed outside the timed part. Freeing a tree
// walks all its nodes, lists and attribute maps, which any code may have
// given heap strings of their own; the peers' documents give their pools
// back whole.
template <bool xml>
void BM_LoadWithoutFree(benchmark::State& state)
{
    const std::string& text = xml ? Sample().xml : Sample().json;
    for (auto _ : state)
    {
        auto tree = std::make_unique<XNode>();
        if (!(xml ? tree->LoadXMLFileStr(text, "") : tree->LoadJSONFileStr(text, "")))
            state.SkipWithError("the text did not load");
        benchmark::DoNotOptimize(tree->children.data());
        state.PauseTiming();
        tree.reset();
        state.ResumeTiming();
    }
    SetThroughput(state, text);
}
BENCHMARK(BM_LoadWithoutFree<true>)->Name("BM_XmlLoadWithoutFree")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadWithoutFree<false>)->Name("BM_JsonLoadWithoutFree")->Unit(benchmark::kMillisecond);

// RapidXML alone on a copy of the text, as the tree's loader parses it.
void BM_XmlRapidXmlParse(benchmark::State& state)
{
    const std::string& xml = Sample().xml;
    auto document = std::make_unique<rapidxml::xml_document<char>>();
    for (auto _ : state)
    {
        std::string copy = xml;
        document->clear();
        document->parse<rapidxml::parse_validate_closing_tags>(copy.data());
        benchmark::DoNotOptimize(document->first_node());
    }
    SetThroughput(state, xml);
}
BENCHMARK(BM_XmlRapidXmlParse)->Unit(benchmark::kMillisecond);

void BM_XmlSave(benchmark::State& state)
{
    const Documents& sample = Sample();
    for (auto _ : state)
    {
        const std::string text = ke::xnode::detail::BuildXmlText(sample.tree, "");
        benchmark::DoNotOptimize(text.data());
    }
    SetThroughput(state, sample.xml);
}
BENCHMARK(BM_XmlSave)->Unit(benchmark::kMillisecond);

void BM_JsonLoad(benchmark::State& state)
{
    const std::string& json = Sample().json;
    for (auto _ : state)
    {
        XNode tree;
        if (!tree.LoadJSONFileStr(json, ""))
            state.SkipWithError("the JSON text did not load");
        benchmark::DoNotOptimize(tree.children.data());
    }
    SetThroughput(state, json);
}
BENCHMARK(BM_JsonLoad)->Unit(benchmark::kMillisecond);

// RapidJSON's own parse into its document, with its default settings.
void BM_JsonRapidJsonParse(benchmark::State& state)
{
    const std::string& json = Sample().json;
    for (auto _ : state)
    {
        rapidjson::Document document;
        document.Parse(json.data(), json.size());
        if (document.HasParseError())
            state.SkipWithError("RapidJSON refused the text");
        benchmark::DoNotOptimize(&document);
    }
    SetThroughput(state, json);
}
BENCHMARK(BM_JsonRapidJsonParse)->Unit(benchmark::kMillisecond);

void BM_JsonSave(benchmark::State& state)
{
    const Documents& sample = Sample();
    for (auto _ : state)
    {
        const std::string text = sample.tree.ToJSONString(false);
        benchmark::DoNotOptimize(text.data());
    }
    SetThroughput(state, sample.json);
}
BENCHMARK(BM_JsonSave)->Unit(benchmark::kMillisecond);

// RapidJSON's own compact writer on its document of the same text.
void BM_JsonRapidJsonWrite(benchmark::State& state)
{
    const std::string& json = Sample().json;
    rapidjson::Document document;
    document.Parse(json.data(), json.size());
    for (auto _ : state)
    {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        document.Accept(writer);
        benchmark::DoNotOptimize(buffer.GetString());
    }
    SetThroughput(state, json);
}
BENCHMARK(BM_JsonRapidJsonWrite)->Unit(benchmark::kMillisecond);
} // namespace
