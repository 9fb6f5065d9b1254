/*
 * Turns script drawing calls into items and settings on render objects that are looked up by name
 * at each call, so no pointer is kept here across a scene teardown. Billboards and spheres collect
 * in their objects, which ClearScriptDrawItems tells that the frame has ended. The fade functions
 * first change one shared rendering-off flag and then start a transition whose direction follows
 * from it. LuaRegisterScriptDraw exposes the drawing, outline and fade functions to Lua, but not
 * SetScreenColor or StartScreenTransition.
 */
#include "Studio/App/ScriptDrawObjects.h"

#include "Core/Asset/Asset.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/LuaVectorChecks.h"
#include "Core/System/Log.h"
#include "Renderer/Textures/Texture.h"
#include "Studio/App/Context.h"
#include "Studio/Render/PostprocessEffect.h"
#include "Studio/Render/Render.h"

namespace ke::studio
{
namespace
{
constexpr float kDegreesToRadians = 0.017453292f;

bool gRenderingOff = false;

// Null both when no object has the name and when the object found is not a T, so callers need just
// one check.
template <typename T>
T* Find(const char* name)
{
    return dynamic_cast<T*>(FindRenderObjectByName(name));
}
} // namespace

void DestroyScriptDrawObjects()
{
    DestroyRenderObjects();
    // The flag outlives the render objects, so without this reset a scene left faded out would
    // leave the next one undrawn.
    gRenderingOff = false;
}

void ClearScriptDrawItems()
{
    // Objects that take no script items fail the cast and are skipped.
    for (const auto& object : DummyObjects)
        if (auto* items = dynamic_cast<ScriptDrawObject*>(object.get()))
            items->EndFrame();
}

bool IsRenderingOff()
{
    return gRenderingOff;
}

void DrawBillboard(int32_t texture, const TVector3<float>& position, float size, const TVector4<float>& color,
                   float angleDegrees)
{
    if (auto* billboards = Find<BillboardObject>("BillboardObject"))
        billboards->AddBillboard(texture, position.x, position.y, position.z, size, color.x, color.y, color.z, color.w,
                                 angleDegrees * kDegreesToRadians);
}

void DrawBillboards(const lua::Table& entries)
{
    auto* billboards = Find<BillboardObject>("BillboardObject");
    if (billboards == nullptr)
        return;
    const size_t count = entries.Length();
    for (size_t i = 1; i <= count; ++i)
    {
        // All five fields are read before AddBillboard, so an entry that fails on its angle leaves
        // no partly filled billboard.
        const auto entry = entries.Get<lua::Table>(static_cast<int64_t>(i));
        const auto texture = entry.Get<int32_t>("texture");
        const auto position = entry.Get<TVector3<float>>("position");
        const auto size = entry.Get<float>("size");
        const auto color = entry.Get<TVector4<float>>("color");
        const auto angle = entry.Get<float>("angle");
        billboards->AddBillboard(texture, position.x, position.y, position.z, size, color.x, color.y, color.z, color.w,
                                 angle * kDegreesToRadians);
    }
}

void DrawBillboardSphere(const TVector3<float>& position, float radius, const TVector4<float>& color, bool shade)
{
    if (auto* spheres = Find<SphereObjectBase>("BillboardSphereObject"))
        spheres->AddSphere(position.x, position.y, position.z, radius, color.x, color.y, color.z, color.w, shade, 1);
}

void DrawPointSpriteSphere(const TVector3<float>& position, float radius, const TVector4<float>& color, bool shade)
{
    if (auto* spheres = Find<SphereObjectBase>("PointSpriteSphereObject"))
        spheres->AddSphere(position.x, position.y, position.z, radius, color.x, color.y, color.z, color.w, shade, 1);
}

void DrawBillboardTexture(const lua::Object& texture, const TVector3<float>& position, float size,
                          const TVector4<float>& color, float angleDegrees)
{
    // Looked up before the texture is examined: without this object a call neither loads the asset
    // nor logs a warning.
    auto* quads = Find<BillboardTextureObject>("BillboardTextureObject");
    if (quads == nullptr)
        return;
    const std::shared_ptr<Asset> asset = Asset::FromLuaObj(texture);
    if (!asset)
    {
        KE_LOG_WARN("DrawBillboardTexture: the texture argument is no asset");
        return;
    }
    if (!asset->EnsureLoaded() || asset->object.GetType() != renderer::kTextureTypeId)
    {
        KE_LOG_WARN("DrawBillboardTexture: asset '{}' is not a loaded Texture", asset->name);
        return;
    }
    // The type check above is what makes this cast valid, since static_cast checks nothing at run
    // time. The order there matters too: the type is read only once EnsureLoaded has succeeded.
    quads->AddBillboard(*static_cast<const std::shared_ptr<renderer::Texture>*>(asset->object.GetObject()), position.x,
                        position.y, position.z, size, color.x, color.y, color.z, color.w,
                        angleDegrees * kDegreesToRadians);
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

void SetScreenColor(const TVector4<float>& color, bool permanent)
{
    if (auto* screenColor = Find<ScreenColorEffect>("ScreenColorEffect"))
    {
        // The alpha is turned round: a colour of (1, 0, 0, 0.25) is stored with alpha 0.75, and
        // alpha 1 is stored as 0.
        screenColor->color = {color.x, color.y, color.z, 1.0f - color.w};
        screenColor->keepShowing = permanent;
        screenColor->showNow = true;
    }
}

void EnableRenderingWithFade(int32_t type, float duration)
{
    gRenderingOff = false;
    StartScreenTransition(type, duration);
}

void DisableRenderingWithFade(int32_t type, float duration)
{
    // Set before the call, because StartScreenTransition takes the fade direction from the flag.
    // The flag changes even when the transition effect is absent, so rendering is then switched
    // without a fade.
    gRenderingOff = true;
    StartScreenTransition(type, duration);
}

void ToggleRenderingWithFade(int32_t type, float duration)
{
    gRenderingOff = !gRenderingOff;
    StartScreenTransition(type, duration);
}

// Called on its own, this leaves the flag alone and fades towards the current state: in while
// rendering is on, out while it is off.
void StartScreenTransition(int32_t type, float duration)
{
    auto* transition = Find<ScreenTransitionEffect>("ScreenTransitionEffect");
    if (transition == nullptr)
        return;
    transition->SetMode(type);
    transition->duration = duration;
    transition->fadeIn = !gRenderingOff;
    // Comes last so that the animation restarts with the new mode, duration and direction.
    transition->RestartAnimation(GetContext().GetBackgroundColor());
}

// Scripts call these functions by the quoted names, so renaming a C++ function is free but
// changing a string breaks scripts. The three fade functions carry an extra Effect at the end of
// their Lua names.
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
