// Model bytes from outside through assimp's memory import into the model
// objects' builders on the null adapter: the imported-scene object (its
// materials, texture lookups and embedded decoding), the uber object and
// its plain data (vertex layouts, interleaving, index data, embedded
// textures). The first byte picks the format hint; the bytes reach assimp
// as the program's own do (ReadModelFromMemory, which refuses the forms
// assimp falls over on); every builder either takes the scene or logs why
// not, and nothing is read outside the scene's arrays.

#include "FuzzRenderer.h"
#include "Renderer/Material.h"
#include "Studio/Render/ModelImport.h"
#include "Studio/Render/SceneObject.h"
#include "Studio/Render/UberObject.h"
#include "Studio/Render/UberObjectData.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ke::renderer::Renderer* renderer = ke::fuzz::NullRenderer();
    if (!renderer || size < 1)
        return 0;
    static constexpr const char* kHints[] = {"glb", "gltf", "obj", "fbx", ""};
    const char* hint = kHints[data[0] % std::size(kHints)];
    Assimp::Importer importer;
    std::string error;
    const aiScene* scene =
        ke::studio::ReadModelFromMemory(importer, data + 1, size - 1, ke::studio::kUberImportFlags, hint, error);
    if (scene == nullptr || (scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE) != 0 || scene->mRootNode == nullptr)
        return 0;
    // The texture files a model names are looked for in a folder that does
    // not exist.
    const std::string path = "/nonexistent-fuzz-models/model." + std::string(hint);
    // The renderer keeps every material the builders make; this input's are
    // let go with it, so a long run does not grow.
    const size_t keptMaterials = renderer->materials.size();
    {
        ke::studio::SceneObject object("Scene Object");
        // Stand-ins for the base materials, which come from the data folder.
        object.material = std::make_shared<ke::renderer::Material>();
        object.texturedMaterial = std::make_shared<ke::renderer::Material>();
        object.LoadImportedScene(*scene, path, *renderer);

        ke::studio::UberObject uber("");
        uber.Build(*scene, path);
        ke::studio::UberObjectData uberData;
        uberData.Fill(*scene, path);
    }
    renderer->materials.resize(keptMaterials);
    return 0;
}
