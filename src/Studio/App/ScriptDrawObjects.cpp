#include "Studio/App/ScriptDrawObjects.h"

#include "Core/Asset/Asset.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/LuaVectorChecks.h"
#include "Renderer/Textures/Texture.h"
#include "Studio/App/Context.h"
#include "Studio/Render/PostprocessEffect.h"
#include "Studio/Render/Render.h"

#include <cmath>

namespace ke::studio
{
namespace
{
constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kHalfDiagonal = 0.5f * 1.4142135f;

bool gRenderingOff = false;

template <typename T>
T* Find(const char* name)
{
    return dynamic_cast<T*>(FindRenderObjectByName(name));
}

BillboardInstance MakeInstance(int32_t texture, const TVector3<float>& position, float size,
                               const TVector4<float>& color, float angleDegrees)
{
    const float angle = angleDegrees * kDegreesToRadians;
    BillboardInstance instance;
    instance.position[0] = position.x;
    instance.position[1] = position.y;
    instance.position[2] = position.z;
    instance.texture = texture;
    instance.halfDiagonal = size * kHalfDiagonal;
    instance.sine = std::sin(angle);
    instance.cosine = std::cos(angle);
    instance.color[0] = color.x;
    instance.color[1] = color.y;
    instance.color[2] = color.z;
    instance.color[3] = color.w;
    return instance;
}
} // namespace

void DestroyScriptDrawObjects()
{
    DestroyRenderObjects();
    gRenderingOff = false;
}

void ClearScriptDrawItems()
{
    for (const auto& object : DummyObjects)
        if (auto* items = dynamic_cast<ScriptRenderObject*>(object.get()))
            items->ClearFrameItems();
}

bool IsRenderingOff()
{
    return gRenderingOff;
}

void DrawBillboard(int32_t texture, const TVector3<float>& position, float size, const TVector4<float>& color,
                   float angleDegrees)
{
    if (auto* billboards = Find<BillboardObject>("BillboardObject"))
        billboards->instances.push_back(MakeInstance(texture, position, size, color, angleDegrees));
}

void DrawBillboards(const lua::Table& entries)
{
    auto* billboards = Find<BillboardObject>("BillboardObject");
    if (billboards == nullptr)
        return;
    const size_t count = entries.Length();
    for (size_t i = 1; i <= count; ++i)
    {
        const auto entry = entries.Get<lua::Table>(static_cast<int64_t>(i));
        const auto texture = entry.Get<int32_t>("texture");
        const auto position = entry.Get<TVector3<float>>("position");
        const auto size = entry.Get<float>("size");
        const auto color = entry.Get<TVector4<float>>("color");
        const auto angle = entry.Get<float>("angle");
        billboards->instances.push_back(MakeInstance(texture, position, size, color, angle));
    }
}

void DrawBillboardSphere(const TVector3<float>& position, float radius, const TVector4<float>& color, bool shade)
{
    if (auto* spheres = Find<SphereObject>("BillboardSphereObject"))
        spheres->AddSphere(position, radius, color, shade, 1);
}

void DrawPointSpriteSphere(const TVector3<float>& position, float radius, const TVector4<float>& color, bool shade)
{
    if (auto* spheres = Find<SphereObject>("PointSpriteSphereObject"))
        spheres->AddSphere(position, radius, color, shade, 1);
}

void DrawBillboardTexture(const lua::Object& texture, const TVector3<float>& position, float size,
                          const TVector4<float>& color, float angleDegrees)
{
    auto* quads = Find<BillboardTextureObject>("BillboardTextureObject");
    const std::shared_ptr<Asset> asset = Asset::FromLuaObj(texture);
    if (quads == nullptr || !asset || !asset->EnsureLoaded() || asset->object.GetType() != renderer::kTextureTypeId)
        return;
    renderer::Texture* loaded = renderer::GetTextureOfAsset(asset.get());
    graphics::ITexture* resource = loaded != nullptr ? loaded->GetResource() : nullptr;
    if (resource == nullptr)
        return;
    quads->quads.push_back({graphics::RefPtr<graphics::ITexture>(resource), position, size, color,
                            angleDegrees * kDegreesToRadians});
}

void SetOutlineColor(const TVector4<float>& color)
{
    if (auto* outline = Find<OutlineEffect>("OutlineEffect"))
        outline->outlineColor = {color.x, color.y, color.z, color.w};
}

void SetHighlightColor(const TVector4<float>& color)
{
    if (auto* outline = Find<OutlineEffect>("OutlineEffect"))
        outline->highlightColor = {color.x, color.y, color.z, color.w};
}

void EnableRenderingWithFade(int32_t type, float duration)
{
    gRenderingOff = false;
    StartScreenTransition(type, duration);
}

void DisableRenderingWithFade(int32_t type, float duration)
{
    gRenderingOff = true;
    StartScreenTransition(type, duration);
}

void ToggleRenderingWithFade(int32_t type, float duration)
{
    gRenderingOff = !gRenderingOff;
    StartScreenTransition(type, duration);
}

void StartScreenTransition(int32_t type, float duration)
{
    auto* transition = Find<ScreenTransitionEffect>("ScreenTransitionEffect");
    if (transition == nullptr)
        return;
    transition->SetMode(type);
    transition->duration = duration;
    transition->fadeIn = !gRenderingOff;
    transition->RestartAnimation(GetContext().GetBackgroundColor());
}

void LuaRegisterScriptDraw(lua::StateView lua)
{
    lua.SetFunction("DrawBillboard", &DrawBillboard);
    lua.SetFunction("DrawBillboards", [](lua::Table entries) { DrawBillboards(entries); });
    lua.SetFunction("DrawBillboardSphere", &DrawBillboardSphere);
    lua.SetFunction("DrawPointSpriteSphere", &DrawPointSpriteSphere);
    lua.SetFunction("DrawBillboardTexture",
                    [](lua::Object texture, const TVector3<float>& position, float size, const TVector4<float>& color,
                       float angle) { DrawBillboardTexture(texture, position, size, color, angle); });
    lua.SetFunction("SetOutlineColor", &SetOutlineColor);
    lua.SetFunction("SetHighlightColor", &SetHighlightColor);
    lua.SetFunction("EnableRenderingWithFadeEffect", &EnableRenderingWithFade);
    lua.SetFunction("DisableRenderingWithFadeEffect", &DisableRenderingWithFade);
    lua.SetFunction("ToggleRenderingWithFadeEffect", &ToggleRenderingWithFade);
}
} // namespace ke::studio
