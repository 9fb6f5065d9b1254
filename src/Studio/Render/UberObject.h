#pragma once

// UberObject: a model file imported in the constructor into vertex and index
// streams of its own (the shared pieces of UberObjectData), one material per
// assimp material on the effect of "uber_object_default_material" carrying
// the model's embedded albedo, normal and ORM textures ("c_albedo",
// "c_normal", "c_orm"), and a red overlay of the model's bounding box.
//
// The object exists whatever the import does: a file that does not import
// logs the warning "loading {} failed by {}" and leaves the object without
// meshes and without the overlay. Without the own material no per-model
// materials are made (the meshes then draw nothing). Render draws every mesh
// with its material (the own material when the scene has none) and then
// the box's twelve edges as 24 line vertices without a vertex buffer;
// it sets no camera, target or viewport of its own. Rendering thread only.

#include "Renderer/MeshManager.h"
#include "Renderer/Objects/VertexBuffers/VertexBuffer.h"
#include "Renderer/RenderObject.h"
#include "Renderer/Textures/Texture.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct aiScene;

namespace ke
{
class CommandLine;
} // namespace ke

namespace ke::studio
{
class UberObject : public renderer::RenderObject
{
public:
    explicit UberObject(const std::string& path);
    ~UberObject() override;

    // The materials, streams and overlay of an imported scene; `path` is
    // the absolute path the streams and log lines name.
    void Build(const aiScene& scene, const std::string& path);

    bool Render() override;
    renderer::VertexBufferView* GetVertexBuffer() override { return nullptr; }

    std::vector<renderer::VertexBufferView> drawViews;
    std::vector<std::unique_ptr<renderer::VertexStream>> vertexStreams;
    std::vector<std::unique_ptr<renderer::VertexStream>> indexStreams;
    std::vector<int32_t> materialIndices;
    std::vector<std::shared_ptr<renderer::Material>> materials;
    std::shared_ptr<renderer::Material> boundingBoxMaterial;
    std::vector<std::unique_ptr<renderer::Texture>> textures;
    renderer::AABB3f bounds;
};

// The test models the "show-uber-object" list names (comma-separated;
// "dragon" when the option is absent): "spider", "bee", "trex" and
// "dragon", read from the data folder's "Studio/TestModels/" (spider.fbx,
// bee.glb, trex.glb, dragon.glb) and named "Spider", "Bee", "T-Rex" and
// "Dragon"; other entries are ignored. Each object goes to `add` in list
// order.
void AddUberObjects(const CommandLine& commandLine,
                    const std::function<void(std::unique_ptr<renderer::RenderObject>)>& add);
} // namespace ke::studio
