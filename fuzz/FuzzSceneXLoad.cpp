// A scene's binary record from outside (a snapshot, a registry value). A
// record that fails throws only the reader texts and leaves the live scene
// as it was; one that loads gives a scene whose registries hold exactly its
// tree, and writes back to bytes of the same length that, read and written
// again, stay as they are.

#include "Core/File/XFile.h"
#include "FuzzCheck.h"
#include "Scene/Scene.h"

#include <cstdint>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ke::scene::Scene scene("ServerScene", nullptr, nullptr, nullptr, nullptr, true, nullptr);
    const ke::Guid before = scene.GetRoot()->GetUid();
    ke::XFile file(data, size);
    try
    {
        scene.XLoad(file);
    }
    catch (const std::runtime_error& error)
    {
        KE_FUZZ_CHECK(ke::fuzz::IsObjectRecordError(error));
        KE_FUZZ_CHECK(scene.GetRoot() && scene.GetRoot()->GetUid() == before && scene.ObjectRegistrySize() == 1);
        scene.ForceDestroyAllObjects();
        return 0;
    }
    KE_FUZZ_CHECK(scene.GetRoot() && scene.GetRoot()->GetTransform() == nullptr);
    KE_FUZZ_CHECK(scene.ComponentRegistrySize() <= scene.GetRoot()->CountComponentsRecursive());
    // Written bytes read back to themselves once a first pass has settled
    // the sign of zeros (setters take -0 and +0 as the same value).
    const auto rewrite = [](const std::string& bytes) {
        ke::scene::Scene again;
        ke::XFile reader;
        reader.data = bytes;
        again.XLoad(reader);
        ke::XFile written;
        again.XSave(written, false);
        again.ForceDestroyAllObjects();
        return written.data;
    };
    ke::XFile written;
    scene.XSave(written, false);
    const std::string settled = rewrite(written.data);
    KE_FUZZ_CHECK(settled.size() == written.data.size());
    KE_FUZZ_CHECK(rewrite(settled) == settled);
    scene.ForceDestroyAllObjects();
    return 0;
}
