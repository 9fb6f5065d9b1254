#pragma once

// UIMeshObject: the render object that draws one UIDrawList. SetMesh copies
// what changed in the list (vertices interleaved, indices, and the commands
// with the clip-data table when the list was redrawn); Upload, in the
// viewport-update slot, writes the dirty copies into the vertex buffer;
// Render draws the commands' index ranges.
//
// Vertex, 44 bytes: position (2 f32), uv (2 f32), colour, then the words
// P0, P1, P2, P3, the corner codes and P4 (4 bytes each); an empty or short
// optional stream gives 0.
//
// Materials: "ui_basic_material" (the object's own; distance-field text,
// the ranges with the text flag) and "ui_plain_material" (every other
// range; when missing, the basic one draws everything). Both get the
// texture of each texture command as "tex", and the range's clip-data
// record as the uniform array "uiClipData" of 21 vec4: (count, 0, 0, 0),
// then per shape i (0..3) its centre and half extents, x radii, y radii and
// corner shapes at 1 + 4i .. 4 + 4i, then the mask's four at 17..20. Unused
// shapes, an absent mask and a clip index outside the table upload zeros
// with corner shapes (1, 1, 1, 1) (and count 0). The uniform is set again
// only when the material or the record changes from one range to the next.
//
// A range reaching past the uploaded index count is drawn up to it; one
// starting past it is skipped. Rendering thread only.

#include "Renderer/Objects/VertexBuffers/VertexBuffer.h"
#include "Renderer/RenderObject.h"
#include "UI/UIDrawList.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace ke::renderer
{
class Material;
}

namespace ke::ui
{
struct UIVertex
{
    TVector2<float> position;
    TVector2<float> uv;
    uint32_t color;
    uint32_t params0;
    uint32_t params1;
    uint32_t params2;
    uint32_t params3;
    uint32_t corners;
    uint32_t params4;
};
static_assert(sizeof(UIVertex) == 44);

// The nine components of UIVertex, built once.
const std::vector<graphics::VertexComponentLayout>& GetUIVertexLayout();
// Sets a texture-valued property of the material (a null material is
// ignored).
void SetMaterialTexture(renderer::Material* material, const std::string& uniform, const renderer::Texture* texture);

class UIMeshObject : public renderer::RenderObject
{
public:
    static constexpr size_t kClipBlockSize = 21;

    UIMeshObject();

    void SetMesh(UIDrawList& list);
    void Upload();
    bool UpdateViewport(uint64_t eye) override;
    bool Render() override;
    renderer::VertexBufferView* GetVertexBuffer() override;
    uint64_t GetMemoryUsage() const override;
    // Sets "uiClipData" from the record at the clip index unless material
    // and record equal the previous ones; true when it was set.
    bool UpdateClipData(renderer::Material* target, uint16_t clipIndex, const renderer::Material* previousMaterial,
                        const UIClipData* previousRecord);

    std::shared_ptr<renderer::Material> plainMaterial;
    renderer::VertexBuffer vertexBuffer;
    std::vector<UIVertex> vertices;
    bool verticesDirty = false;
    std::vector<uint32_t> indices;
    bool indicesDirty = false;
    std::vector<UIDrawCommand> commands;
    std::vector<UIClipData> clipData;
    std::array<TVector4<float>, kClipBlockSize> clipBlock{};
    uint32_t positionVersion = 0;
    uint32_t uvVersion = 0;
    uint32_t colorVersion = 0;
    uint32_t indexVersion = 0;
    // How many times "uiClipData" was set, for the tools' reports.
    uint64_t clipUploads = 0;

private:
    // The index count of the last upload, which bounds every draw range.
    uint64_t uploadedIndices = 0;
    void DrawRange(renderer::Material* target, uint64_t first, uint64_t count);
};
} // namespace ke::ui
