/*
 * Keeps one UI mesh in CPU arrays and GPU buffers and draws it under a clip that can change from
 * command to command. SetMesh takes over what changed in a draw list and marks it dirty,
 * UpdateViewport sends dirty data to the buffers, and Render walks the commands and draws. The
 * steps need that order, as Render uploads nothing itself and DrawRange stops at the indices last
 * sent. Version numbers, dirty flags and the previous clip record spare repeated copies and
 * uploads.
 */
#include "UI/UIMeshObject.h"

#include "Graphics/Adapter.h"
#include "Renderer/Material.h"
#include "Renderer/Renderer.h"

#include <algorithm>
#include <cstring>

namespace ke::ui
{
namespace
{
using graphics::GfxVertexComponent;
using graphics::GfxVertexComponentFormat;

// Copies the colour's bytes unchanged, so the vertex holds them in memory order, as a component of
// four bytes reads them.
uint32_t Bits(Colori color)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &color, sizeof bits);
    return bits;
}

// A stream shorter than the positions gives default values instead of a read past its end, so a
// list without colours or params still makes whole vertices.
template <typename Stream>
typename Stream::value_type At(const Stream& stream, size_t index)
{
    return index < stream.size() ? stream[index] : typename Stream::value_type{};
}

// Shape slots of the uniform: centre and half extents, x radii, y radii,
// corner shapes.
void WriteShape(TVector4<float>* slot, const UIClipShape& shape)
{
    const auto vec = [](const std::array<float, 4>& v) { return TVector4<float>{v[0], v[1], v[2], v[3]}; };
    slot[0] = {shape.center.x, shape.center.y, shape.halfExtents.x, shape.halfExtents.y};
    slot[1] = vec(shape.radiusX);
    slot[2] = vec(shape.radiusY);
    slot[3] = vec(shape.cornerShape);
}
} // namespace

const std::vector<graphics::VertexComponentLayout>& GetUIVertexLayout()
{
    // The offsets must match UIVertex and follow the order in which SetMesh fills it: two float
    // pairs take 16 bytes, then seven fields of four bytes run from 16 to 44.
    static const std::vector<graphics::VertexComponentLayout> layout{
        {GfxVertexComponent::Position0, GfxVertexComponentFormat::FloatVec2, 0, true},
        {GfxVertexComponent::TexCoord0, GfxVertexComponentFormat::FloatVec2, 8, true},
        {GfxVertexComponent::Color0, GfxVertexComponentFormat::UInt8Vec4, 16, true},
        {GfxVertexComponent::Color1, GfxVertexComponentFormat::UInt8Vec4, 20, true},
        {GfxVertexComponent::Data0, GfxVertexComponentFormat::UInt8Vec4, 24, true},
        {GfxVertexComponent::Data1, GfxVertexComponentFormat::UInt8Vec4, 28, true},
        {GfxVertexComponent::Data2, GfxVertexComponentFormat::UInt8Vec4, 32, true},
        {GfxVertexComponent::Data3, GfxVertexComponentFormat::UInt8Vec4, 36, true},
        {GfxVertexComponent::Data4, GfxVertexComponentFormat::UInt8Vec4, 40, true},
    };
    return layout;
}

void SetMaterialTexture(renderer::Material* material, const std::string& uniform, const renderer::Texture* texture)
{
    // The property only refers to the texture; the material never changes it.
    if (material)
        material->SetProperty(uniform, renderer::ShaderConstantValue(const_cast<renderer::Texture*>(texture)));
}

UIMeshObject::UIMeshObject()
    : RenderObject("UIMeshObject", renderer::Material::Find("ui_basic_material")),
      plainMaterial(renderer::Material::Find("ui_plain_material")),
      vertexBuffer(renderer::GetRenderer(), "ui mesh object")
{
    vertexBuffer.AddDataStream(0, sizeof(UIVertex), graphics::ResourceUsage::Dynamic, false, false,
                               GetUIVertexLayout(), nullptr);
    vertexBuffer.AddIndexStream(0, sizeof(uint32_t), GfxVertexComponentFormat::UInt32,
                                graphics::ResourceUsage::Dynamic, nullptr);
}

void UIMeshObject::SetMesh(UIDrawList& list)
{
    // A change in any of the three versions rebuilds all vertices, and params and corners are
    // copied along with them. The positions set the vertex count.
    if (list.positionVersion != positionVersion || list.uvVersion != uvVersion || list.colorVersion != colorVersion)
    {
        vertices.resize(list.positions.size());
        for (size_t i = 0; i < vertices.size(); ++i)
            vertices[i] = {list.positions[i],
                           At(list.uvs, i),
                           Bits(At(list.colors, i)),
                           At(list.params[0], i),
                           At(list.params[1], i),
                           At(list.params[2], i),
                           At(list.params[3], i),
                           At(list.corners, i),
                           At(list.params[4], i)};
        verticesDirty = !vertices.empty();
        positionVersion = list.positionVersion;
        uvVersion = list.uvVersion;
        colorVersion = list.colorVersion;
    }
    if (list.indexVersion != indexVersion)
    {
        indices.assign(list.indices.begin(), list.indices.end());
        indicesDirty = !indices.empty();
        indexVersion = list.indexVersion;
    }
    if (list.clipTable && !list.clipTable->commands.empty())
    {
        clipData = list.clipTable->clipData;
        // The commands are moved out of the list, so a second call that finds none keeps those
        // taken before. The clip data is copied and stays with the list.
        commands = std::move(list.clipTable->commands);
        list.clipTable->commands.clear();
    }
}

void UIMeshObject::Upload()
{
    // The flag is cleared only when the update succeeds, so a failed upload is tried again at the
    // next UpdateViewport.
    if (verticesDirty && vertexBuffer.UpdateStream(0, 0, vertices.data(), vertices.size() * sizeof(UIVertex), true))
        verticesDirty = false;
    if (indicesDirty && vertexBuffer.indexStream &&
        vertexBuffer.indexStream->UpdateRaw(0, indices.data(), indices.size() * sizeof(uint32_t), true))
    {
        indicesDirty = false;
        // DrawRange is bounded by this count and not by indices.size(), as newer indices may not
        // have reached the buffer yet.
        uploadedIndices = indices.size();
    }
}

bool UIMeshObject::UpdateViewport(uint64_t /*eye*/)
{
    Upload();
    return true;
}

bool UIMeshObject::UpdateClipData(renderer::Material* target, uint16_t clipIndex,
                                  const renderer::Material* previousMaterial, const UIClipData* previousRecord)
{
    static const UIClipData kOutside;
    const UIClipData& record = clipIndex < clipData.size() ? clipData[clipIndex] : kOutside;
    // Skipped only when the same material already holds an equal clip. The property is set per
    // material, so a change of material needs a write even for the same clip.
    if (target == previousMaterial && previousRecord && record.SameClip(*previousRecord))
        return false;
    const int32_t count = std::clamp(record.count, 0, 4);
    // Slot 0 holds the count, slots 1 to 16 four shapes of four slots each, and 17 to 20 the mask;
    // shape 2 starts at 1 + 4 * 2 = 9. Unused shapes are written as default ones.
    clipBlock = {};
    clipBlock[0] = {static_cast<float>(count), 0, 0, 0};
    for (int32_t i = 0; i < 4; ++i)
        WriteShape(&clipBlock[1 + 4 * i], i < count ? record.shapes[i] : UIClipShape{});
    WriteShape(&clipBlock[17], record.hasMask ? record.mask : UIClipShape{});
    ++clipUploads;
    if (target)
        target->SetProperty("uiClipData",
                            renderer::ShaderConstantValue(std::vector<TVector4<float>>(clipBlock.begin(), clipBlock.end())));
    return true;
}

void UIMeshObject::DrawRange(renderer::Material* target, uint64_t first, uint64_t count)
{
    if (first >= uploadedIndices)
        return;
    graphics::DrawCommand command;
    command.first = static_cast<int32_t>(first);
    // first is below uploadedIndices here, so the subtraction cannot wrap. With 300 uploaded,
    // first 290 and count 30, 10 indices are drawn.
    command.count = static_cast<int32_t>(std::min(count, uploadedIndices - first));
    renderer::GetRenderer()->Draw(vertexBuffer.view, target, command, transform);
}

bool UIMeshObject::Render()
{
    renderer::Renderer* const renderer = renderer::GetRenderer();
    if (!enabled || vertices.empty() || indices.empty() || renderer == nullptr || !renderer->adapter)
        return false;
    renderer::Material* const basic = material.get();
    renderer::Material* const plain = plainMaterial.get();
    graphics::IAdapter& adapter = *renderer->adapter;
    adapter.BeginRegion(name.c_str());
    // Names the base version, so the Upload in this class's override does not run here.
    RenderObject::UpdateViewport(renderer->currentEye);
    adapter.SetViewport(&viewport);
    // Without commands the whole mesh is one draw with the basic material and clip record 0.
    if (commands.empty())
    {
        UpdateClipData(basic, 0, nullptr, nullptr);
        DrawRange(basic, 0, uploadedIndices);
        adapter.EndRegion();
        return true;
    }
    const renderer::Material* previousMaterial = nullptr;
    const UIClipData* previousRecord = nullptr;
    static const UIClipData kOutside;
    for (const UIDrawCommand& command : commands)
    {
        if (command.kind == UIDrawCommand::Kind::Texture)
        {
            // The texture is set on both materials because the draws that follow may use either. A
            // null texture leaves the earlier one in place.
            if (command.texture)
            {
                SetMaterialTexture(basic, "tex", command.texture);
                SetMaterialTexture(plain, "tex", command.texture);
            }
            continue;
        }
        // Text is drawn with the basic material, which also stands in for everything else when the
        // plain one is null.
        renderer::Material* const target = command.textFlag || !plain ? basic : plain;
        if (UpdateClipData(target, command.clipIndex, previousMaterial, previousRecord))
        {
            previousMaterial = target;
            previousRecord = command.clipIndex < clipData.size() ? &clipData[command.clipIndex] : &kOutside;
        }
        DrawRange(target, command.firstIndex, command.indexCount);
    }
    adapter.EndRegion();
    return true;
}

renderer::VertexBufferView* UIMeshObject::GetVertexBuffer()
{
    return vertices.empty() || indices.empty() ? nullptr : &vertexBuffer.view;
}

uint64_t UIMeshObject::GetMemoryUsage() const
{
    return vertexBuffer.GetMemoryUsage() + vertices.size() * sizeof(UIVertex) + indices.size() * sizeof(uint32_t) +
           commands.size() * sizeof(UIDrawCommand) + clipData.size() * sizeof(UIClipData) + sizeof(UIMeshObject);
}
} // namespace ke::ui
