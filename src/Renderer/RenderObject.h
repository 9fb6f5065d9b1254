#pragma once

// RenderObject: the base of everything that draws itself through the
// renderer outside the scene graph. It carries a model transform, a
// viewport, a shared material and a debug name; a derived class supplies the
// geometry through GetVertexBuffer. The default Render draws that geometry
// once with the material (element count: the index binding's element count
// when indexed, else the vertex count) inside an adapter debug region named
// after the object, with the viewport of the current eye's view; it draws
// nothing when `visible` is false or there is no geometry, and returns true
// in every case. Owners skip objects that are not `enabled`, whose
// UpdateViewport refuses the eye, or (unless asked for every object) that
// are `excludeFromDefaultPass`.
//
// LoadShader makes an adapter shader from a shader source file (through the
// asset of that path when there is one, else from the file itself), with
// "#define KE_USE_MULTI_VIEW\n" in front while the renderer's MultiView flag
// is set; "Failed to load shader from file '{}'" and null when the source
// does not load. Rendering thread only.

#include "Core/Math/Matrix.h"
#include "Graphics/Enums.h"
#include "Graphics/Resources.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace ke::graphics
{
class IShader;
}

namespace ke::renderer
{
class Material;
struct VertexBufferView;

class RenderObject
{
public:
    explicit RenderObject(std::string objectName);
    RenderObject(std::string objectName, std::shared_ptr<Material> objectMaterial);
    RenderObject(const RenderObject&) = delete;
    RenderObject& operator=(const RenderObject&) = delete;
    virtual ~RenderObject() = default;

    // Copies the rectangle of the view at `eye` of the top context level.
    virtual bool UpdateViewport(uint64_t eye);
    virtual bool Render();
    virtual void GetDrawParams(const VertexBufferView& view, graphics::DrawCommand& params);
    // Null when there is nothing to draw.
    virtual VertexBufferView* GetVertexBuffer() = 0;
    virtual uint64_t GetMemoryUsage() const;

    static graphics::IShader* LoadShader(const std::filesystem::path& path, graphics::ShaderType stage);

    TMatrix4<float> transform;
    graphics::ViewportState viewport;
    std::shared_ptr<Material> material;
    std::string name;
    bool enabled = true;
    bool visible = true;
    bool excludeFromDefaultPass = false;
};
} // namespace ke::renderer
