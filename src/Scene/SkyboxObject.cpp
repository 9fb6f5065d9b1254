#include "Scene/SkyboxObject.h"

#include "Renderer/Material.h"
#include "Renderer/Renderer.h"

#include <array>
#include <cmath>
#include <vector>

namespace ke::scene
{
namespace
{
using P = TVector3<float>;

// Face by face: -z, -x, +x, +z, +y, -y.
constexpr std::array<P, 36> kCube{
    P{-1, 1, -1}, P{-1, -1, -1}, P{1, -1, -1}, P{1, -1, -1}, P{1, 1, -1},  P{-1, 1, -1},
    P{-1, -1, 1}, P{-1, -1, -1}, P{-1, 1, -1}, P{-1, 1, -1}, P{-1, 1, 1},  P{-1, -1, 1},
    P{1, -1, -1}, P{1, -1, 1},   P{1, 1, 1},   P{1, 1, 1},   P{1, 1, -1},  P{1, -1, -1},
    P{-1, -1, 1}, P{-1, 1, 1},   P{1, 1, 1},   P{1, 1, 1},   P{1, -1, 1},  P{-1, -1, 1},
    P{-1, 1, -1}, P{1, 1, -1},   P{1, 1, 1},   P{1, 1, 1},   P{-1, 1, 1},  P{-1, 1, -1},
    P{-1, -1, -1}, P{-1, -1, 1}, P{1, -1, -1}, P{1, -1, -1}, P{-1, -1, 1}, P{1, -1, 1},
};

const std::vector<graphics::VertexComponentLayout>& CubeLayout()
{
    static const std::vector<graphics::VertexComponentLayout> layout{
        {graphics::GfxVertexComponent::Position0, graphics::GfxVertexComponentFormat::FloatVec3, 0, false}};
    return layout;
}
} // namespace

SkyboxObject::SkyboxObject()
    : RenderObject("SkyboxObject", renderer::Material::Find("skybox_material")),
      vertexBuffer(renderer::GetRenderer(), "VB-SkyBox")
{
    const int64_t slot = vertexBuffer.AddDataStream(0, sizeof(P), graphics::ResourceUsage::Static, false, false,
                                                    CubeLayout(), nullptr);
    vertexBuffer.UpdateStream(slot, 0, kCube.data(), sizeof(kCube), true);
}

void SkyboxObject::Draw(float yRotation)
{
    if (material)
        material->SetProperty("yRotationAngleSinCos", TVector2<float>{std::sin(yRotation), std::cos(yRotation)});
    Render();
}

renderer::VertexBufferView* SkyboxObject::GetVertexBuffer()
{
    return vertexBuffer.IsReady() ? &vertexBuffer.view : nullptr;
}

uint64_t SkyboxObject::GetMemoryUsage() const
{
    return sizeof(*this) + vertexBuffer.GetMemoryUsage();
}
} // namespace ke::scene
