/*
 * Draws one object's geometry through the process renderer and turns shader files into adapter
 * shaders. Render asks the derived class for a vertex buffer view, takes the rectangle of the
 * renderer's current eye, lets GetDrawParams fill the draw command and passes it all to
 * Renderer::Draw. The rectangle is read from the top context level at each call, so the views have
 * to be in place before the draw.
 */
#include "Renderer/RenderObject.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/System/Log.h"
#include "Graphics/Adapter.h"
#include "Renderer/Material.h"
#include "Renderer/Objects/VertexBuffers/VertexBuffer.h"
#include "Renderer/Renderer.h"
#include "Renderer/RendererEnums.h"

namespace ke::renderer
{
namespace
{
// The rectangle of the view at `eye` of the top context level; false when
// there is no renderer or no such view.
bool ViewRectangle(uint64_t eye, graphics::Rect& out)
{
    // The stack is tested for emptiness before back() is called on it, since back() on an empty
    // vector is undefined. On failure `out` keeps its former value.
    Renderer* renderer = GetRenderer();
    if (renderer == nullptr || renderer->contextStack.empty() || eye >= renderer->contextStack.back().size())
        return false;
    const Context::Viewport& rectangle = renderer->contextStack.back()[eye].viewport;
    out = {rectangle[0], rectangle[1], rectangle[2], rectangle[3]};
    return true;
}
} // namespace

RenderObject::RenderObject(std::string objectName) : name(std::move(objectName)) {}

RenderObject::RenderObject(std::string objectName, std::shared_ptr<Material> objectMaterial)
    : material(std::move(objectMaterial)), name(std::move(objectName))
{
}

bool RenderObject::UpdateViewport(uint64_t eye)
{
    // The result is dropped: for an eye without a view the previous rectangle stays, and the eye
    // is still accepted. An override returns false to refuse it.
    ViewRectangle(eye, viewport.viewport);
    return true;
}

bool RenderObject::Render()
{
    Renderer* renderer = GetRenderer();
    if (!visible || renderer == nullptr || !renderer->adapter)
        return true;
    // Fetched before the debug region opens, so the early return leaves no region unclosed.
    VertexBufferView* view = GetVertexBuffer();
    if (view == nullptr)
        return true;
    graphics::IAdapter& adapter = *renderer->adapter;
    adapter.BeginRegion(name.c_str());
    ViewRectangle(renderer->currentEye, viewport.viewport);
    adapter.SetViewport(&viewport);
    graphics::DrawCommand params;
    GetDrawParams(*view, params);
    renderer->Draw(*view, material.get(), params, transform);
    adapter.EndRegion();
    return true;
}

void RenderObject::GetDrawParams(const VertexBufferView& view, graphics::DrawCommand& params)
{
    // An indexed quad with 4 vertices and 6 indices draws 6 elements; without an index binding it
    // draws 4.
    params.count = static_cast<int32_t>(view.indexBinding != nullptr ? view.indexBinding->elementCount
                                                                     : view.vertexCount);
}

uint64_t RenderObject::GetMemoryUsage() const
{
    // Counts the base object and its name; the shared material and a derived class's own members
    // are left out.
    return sizeof(*this) + name.capacity();
}

graphics::IShader* RenderObject::LoadShader(const std::filesystem::path& path, graphics::ShaderType stage)
{
    Renderer* renderer = GetRenderer();
    if (renderer == nullptr || !renderer->adapter)
        return nullptr;
    const std::string utf8 = path.generic_string();
    std::string source;
    bool loaded = false;
    // A registered asset takes precedence, and its text is expanded only after ReadText succeeds.
    // If either step fails the file is not tried instead.
    if (Asset* asset = Assets::FindAssetByPath(utf8))
        loaded = asset->ReadText() && renderer->shaderFileLoader.Expand(path, asset->text, source);
    else
        loaded = renderer->shaderFileLoader.Expand(path, source);
    if (!loaded)
    {
        KE_LOG_ERROR("Failed to load shader from file '{}'", utf8);
        return nullptr;
    }
    // Inserted after expansion, so the define stands ahead of everything that came in through
    // includes.
    if (renderer->HasFlags(static_cast<uint64_t>(RendererStateFlags::MultiView)))
        source.insert(0, "#define KE_USE_MULTI_VIEW\n");
    graphics::ShaderDesc desc;
    desc.type = stage;
    return renderer->adapter->CreateShader(&desc, source.c_str(), source.size(), utf8.c_str());
}
} // namespace ke::renderer
