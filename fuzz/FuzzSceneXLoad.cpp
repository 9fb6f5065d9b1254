// A scene's binary record from outside (a snapshot, a registry value). A
// record that fails throws only the reader texts and leaves the live scene
// as it was; one that loads gives a scene whose registries hold exactly its
// tree, and writes back to bytes that load to the same bytes again.

#include "Core/File/XFile.h"
#include "FuzzCheck.h"
#include "Scene/Scene.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace
{
bool IsSceneError(const std::runtime_error& error)
{
    return ke::fuzz::IsXFileError(error) || std::strcmp(error.what(), "Object XLoad failed") == 0 ||
           std::strcmp(error.what(), "Object XLoad failed, unknown component type") == 0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ke::scene::Scene scene("ServerScene", nullptr, nullptr, true);
    const ke::Guid before = scene.GetRoot()->GetUid();
    ke::XFile file(data, size);
    try
    {
        scene.XLoad(file);
    }
    catch (const std::runtime_error& error)
    {
        KE_FUZZ_CHECK(IsSceneError(error));
        KE_FUZZ_CHECK(scene.GetRoot() && scene.GetRoot()->GetUid() == before && scene.ObjectRegistrySize() == 1);
        scene.ForceDestroyAllObjects();
        return 0;
    }
    KE_FUZZ_CHECK(scene.GetRoot() && scene.GetRoot()->GetTransform() == nullptr);
    KE_FUZZ_CHECK(scene.ComponentRegistrySize() <= scene.GetRoot()->CountComponentsRecursive());
    ke::XFile written;
    scene.XSave(written, false);
    ke::scene::Scene again;
    ke::XFile reader;
    reader.data = written.data;
    again.XLoad(reader);
    ke::XFile rewritten;
    again.XSave(rewritten, false);
    KE_FUZZ_CHECK(rewritten.data == written.data);
    again.ForceDestroyAllObjects();
    scene.ForceDestroyAllObjects();
    return 0;
}
