// A scene file's text from outside. Loading never throws; a file that does
// not load leaves the live scene as it was, one that loads gives registries
// that hold exactly its tree, and saving it gives a file that loads again.

#include "Core/KEType/KEType.h"
#include "Core/XNode/XNode.h"
#include "FuzzCheck.h"
#include "Scene/Scene.h"

#include <cstdint>
#include <functional>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool names = (KETypeInitNameMaps(), true);
    (void)names;
    std::string text(reinterpret_cast<const char*>(data), size);
    XNode document;
    if (!document.ParseXML(text.data()))
        return 0;
    ke::scene::Scene scene("ServerScene", nullptr, nullptr, nullptr, nullptr, true, nullptr);
    const ke::Guid before = scene.GetRoot()->GetUid();
    XNode* element = document.FindChild("kelvora");
    scene.XSer(element ? *element : document);
    const ke::scene::Object& root = *scene.GetRoot();
    KE_FUZZ_CHECK(scene.ObjectRegistrySize() <= root.CountObjectsRecursive());
    if (root.GetUid() == before)
        KE_FUZZ_CHECK(scene.ObjectRegistrySize() == 1);
    else
        KE_FUZZ_CHECK(scene.ObjectRegistrySize() == root.CountObjectsRecursive() &&
                      scene.ComponentRegistrySize() == root.CountComponentsRecursive());

    XNode saved;
    saved.Clear(false);
    scene.XSer(saved);
    saved.loading = true;
    ke::scene::Scene again("ServerScene", nullptr, nullptr, nullptr, nullptr, true, nullptr);
    const std::function<void(XNode&)> load = [&](XNode& node) {
        node.loading = true;
        for (auto& child : node.children)
            load(*child);
    };
    load(saved);
    again.XSer(*saved.FindChild("Scene"));
    // Saving leaves out every subtree below an unsaved child.
    const std::function<size_t(const ke::scene::Object&)> savedCount = [&](const ke::scene::Object& object) {
        size_t count = 1;
        for (const auto& child : object.GetChildren())
            if (child->IsSaved())
                count += savedCount(*child);
        return count;
    };
    KE_FUZZ_CHECK(again.GetRoot()->CountObjectsRecursive() == savedCount(root));
    again.ForceDestroyAllObjects();
    scene.ForceDestroyAllObjects();
    return 0;
}
