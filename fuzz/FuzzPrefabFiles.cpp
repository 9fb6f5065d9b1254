// Prefab files of a Corvane from outside: the first byte picks the reader.
//   even: a legacy ".prefab" file (with its ".zma" side file) through the
//         conversion a Corvane load runs. Nothing is thrown; the old files go
//         only when the new ".kePrefab" file reads back as a prefab of the
//         old file's id holding what the old file held, and a ".kePrefab"
//         that was there before is never written over.
//   odd:  a ".kePrefab" file through the loader; a prefab that loads, saved
//         and loaded again, saves to the same text.

#include "Core/Asset/Assets.h"
#include "Core/File/Paths.h"
#include "Core/Lua/CoreTypes.h"
#include "Core/XNode/XNode.h"
#include "FuzzCheck.h"
#include "Scene/Prefab.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

namespace
{
namespace fs = std::filesystem;

constexpr const char kKeptPrefab[] = R"(<?xml version="1.0" encoding="utf-8"?>
<kelvora type="Prefab"><Obj><Name>Kept</Name><Prefab>0000000000000001000000000000000c</Prefab></Obj></kelvora>)";

struct Folders
{
    Folders()
    {
        RegisterCoreTypes();
        ke::scene::RegisterSceneTypes();
        ke::scene::RegisterScriptTypes();
        base = fs::temp_directory_path() / ("FuzzPrefabFiles-" + std::to_string(getpid()));
        fs::remove_all(base);
        fs::create_directories(base);
    }
    ~Folders() { fs::remove_all(base); }

    fs::path base;
};

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

fs::path ScratchFile()
{
    return fs::temp_directory_path() / ("FuzzPrefabFiles-" + std::to_string(getpid())) / "scratch.kePrefab";
}

// The prefab's tree as the file form writes it; empty when the tree nests
// too deep to be written.
std::string PrefabText(ke::scene::Prefab& prefab)
{
    XNode node;
    node.Clear(false);
    prefab.XSer(node);
    if (!node.SaveXMLFile(ScratchFile().string(), "Prefab"))
        return {};
    return ReadAll(ScratchFile());
}

// What the conversion is to keep of a legacy file: its object, read from
// "Objects" the way the conversion reads it, in the new file's form; empty
// when the file holds no prefab id or an object the reader refuses (such a
// file is not converted) or nests too deep to be written.
std::string LegacyContent(const fs::path& path, ke::Guid& id)
{
    XNode document;
    if (!document.LoadXMLFile(path.string()))
        return {};
    auto object = std::make_shared<ke::scene::Object>();
    object->SetSelf(object);
    try
    {
        object->XSer(document.GetRoot(), "Objects");
    }
    catch (const std::runtime_error&)
    {
        object->ReleaseDetached();
        return {};
    }
    id = object->GetPrefab();
    ke::scene::Prefab prefab;
    prefab.object = object;
    std::string text = id == ke::Guid{} ? std::string() : PrefabText(prefab);
    return text;
}

void Convert(const fs::path& folder, const std::string& bytes, bool keptBefore)
{
    const fs::path legacy = folder / "Tree.prefab";
    const fs::path side = folder / "Tree.prefab.zma";
    const fs::path target = folder / "Tree.kePrefab";
    WriteAll(legacy, bytes);
    WriteAll(side, "side");
    if (keptBefore)
        WriteAll(target, kKeptPrefab);
    ke::Guid legacyId;
    const std::string expected = LegacyContent(legacy, legacyId);

    KE_FUZZ_CHECK(ke::Assets::AddSource(ke::PathToUtf8(folder), "Corvane", false, false, true, true));
    ke::Guid registered;
    ke::scene::GetAssetHooks().fileAdded = [&](const std::string&, const ke::Guid& id) {
        registered = id;
        return true;
    };
    ke::scene::ConvertOldPrefabs(ke::PathToUtf8(folder));
    ke::scene::GetAssetHooks() = {};
    ke::asset::detail::ResetDatabase();

    const bool legacyKept = fs::exists(legacy);
    KE_FUZZ_CHECK(legacyKept == fs::exists(side));
    if (keptBefore)
        KE_FUZZ_CHECK(ReadAll(target) == kKeptPrefab);
    if (legacyKept)
    {
        KE_FUZZ_CHECK(ReadAll(legacy) == bytes);
        KE_FUZZ_CHECK(keptBefore || !fs::exists(target));
        return;
    }
    KE_FUZZ_CHECK(!keptBefore && !expected.empty());
    KE_FUZZ_CHECK(registered == legacyId);
    const auto converted = ke::scene::Prefab::LoadFile(target.string());
    KE_FUZZ_CHECK(converted && converted->object);
    KE_FUZZ_CHECK(converted->object->GetPrefab() == legacyId);
    KE_FUZZ_CHECK(PrefabText(*converted) == expected);
}

void Load(const fs::path& folder, const std::string& bytes)
{
    const fs::path file = folder / "Tree.kePrefab";
    WriteAll(file, bytes);
    const auto prefab = ke::scene::Prefab::LoadFile(file.string());
    if (!prefab)
        return;
    KE_FUZZ_CHECK(prefab->object != nullptr);
    const std::string text = PrefabText(*prefab);
    if (text.empty())
        return;
    WriteAll(file, text);
    const auto again = ke::scene::Prefab::LoadFile(file.string());
    KE_FUZZ_CHECK(again && again->object);
    KE_FUZZ_CHECK(PrefabText(*again) == text);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Folders folders;
    if (size == 0)
        return 0;
    const fs::path folder = folders.base / "Corvane";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 1) == 0)
        Convert(folder, bytes, (data[0] & 2) != 0);
    else
        Load(folder, bytes);
    fs::remove_all(folder);
    return 0;
}
